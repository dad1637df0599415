#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Helpers, SecondsBetweenTimes)
{
    const double base = 45322.375; // 2024/01/31 09:00:00
    const double sec = 1.0 / 86400;
    EXPECT_EQ(SecondsBetweenTimes(base, base + 3 * sec), 3);
    EXPECT_EQ(SecondsBetweenTimes(base, base + 2.999 * sec), 2); // truncated
    EXPECT_EQ(SecondsBetweenTimes(base, base + 86400 * sec), 86400);
    EXPECT_EQ(SecondsBetweenTimes(base, base), 0);
    EXPECT_EQ(SecondsBetweenTimes(base + sec, base), 0); // start after end
    EXPECT_EQ(SecondsBetweenTimes(0.0, base), 0);        // start not set
}

TEST(Helpers, DeviceKindsAndCountingKinds)
{
    // 9 and 7 are the values the configuration file stores.
    EXPECT_EQ(DeviceIndexToType(0), 9);
    EXPECT_EQ(DeviceIndexToType(1), 7);
    EXPECT_EQ(DeviceIndexToType(2), -1);
    EXPECT_EQ(DeviceIndexToType(-1), -1);
    EXPECT_EQ(DeviceKindNames(0), QStringLiteral("Android（Wi-Fi）"));
    EXPECT_EQ(DeviceKindNames(1), QStringLiteral("Android（Bluetooth）"));
    EXPECT_EQ(DeviceKindNames(2), QString());
    EXPECT_EQ(BoolToText(true), QStringLiteral("1"));
    EXPECT_TRUE(TextToBool(QStringLiteral("1")));
    EXPECT_FALSE(TextToBool(QStringLiteral("-1")));
}

TEST(Helpers, MessageBoxTextIsShortenedPerLineAndInLines)
{
    using Dialogs::MaxLineLength;
    using Dialogs::MaxLines;
    const QString ok = QStringLiteral("フォルダを作成できません。\r\n/data/log");
    EXPECT_EQ(Dialogs::shortened(ok), ok);
    const QString exact(MaxLineLength, QLatin1Char('x'));
    EXPECT_EQ(Dialogs::shortened(exact), exact);

    const QString cut = Dialogs::shortened(QStringLiteral("見出し\r\n") + QString(100000, QLatin1Char('x')));
    const QStringList lines = cut.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("見出し"));
    EXPECT_EQ(lines[1].size(), MaxLineLength);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));

    // A character outside the BMP at the cut is dropped whole, never halved.
    QString astral(MaxLineLength - 2, QLatin1Char('y'));
    astral += QStringLiteral("𠮷𠮷𠮷");
    const QString noHalf = Dialogs::shortened(astral);
    EXPECT_FALSE(noHalf.at(noHalf.size() - 2).isHighSurrogate());

    QStringList many;
    for (int i = 0; i < 1000; ++i)
        many << QString::number(i);
    const QStringList kept =
        Dialogs::shortened(many.join(QStringLiteral("\r\n"))).split(QStringLiteral("\r\n"));
    EXPECT_EQ(kept.size(), MaxLines + 1);
    EXPECT_EQ(kept.last(), QString(QChar(0x2026)));
}

TEST(Helpers, WindowsNames)
{
    struct Case
    {
        int major, minor;
        bool nt;
        const char *sp;
        const char *name;
    };
    const Case cases[] = {
        {3, 51, true, "", "WinNT"},
        {4, 0, false, "", "Win95"},
        {4, 10, false, "", "Win98"},
        {4, 90, false, "", "WinME"},
        {4, 0, true, "", "WinNT"},
        {5, 0, true, "", "Win2000"},
        {5, 1, true, "Service Pack 3", "WinXP Service Pack 3"},
        {6, 0, true, "", "Vista"},
        {6, 1, true, "Service Pack 1", "Win7 Service Pack 1"},
        {6, 2, true, "", "Win8"},
        {6, 3, true, "", "Next Win8"},
        {10, 0, true, "", "Unknown"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Platform::windowsOsName(c.major, c.minor, c.nt, QString::fromLatin1(c.sp)),
                  QString::fromLatin1(c.name));
    EXPECT_FALSE(Platform::osName().isEmpty());
}

} // namespace
