#include "IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(IniFile, MissingEmptyAndIntegerSemantics)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peltosms.ini"));
    writeBytes(path, "[OPTION]\r\nOPEN_FILE_LIMIT=\r\nLIMIT_START_TIME=10:00:00\r\n"
                     "[ADAPTA]\r\nCOUNT=abc\r\nPORT_NO_1= 60600 \r\nPORT_NO_2=\r\n"
                     "[FILE]\r\nFILE_DIR=\"/data/sms\"\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.read(IniKeys::CanGridEdit), QStringLiteral("0")); // missing: default
    EXPECT_EQ(ini.read(IniKeys::OpenFileLimit), QString());         // present but empty
    EXPECT_EQ(ini.read(IniKeys::LimitStartTime), QStringLiteral("10:00:00"));
    EXPECT_EQ(ini.read(IniKeys::LimitEndTime), QStringLiteral("21:00:00"));
    EXPECT_EQ(ini.readInt(IniKeys::AdaptaCount), 0); // no number: default
    EXPECT_EQ(ini.readInt(IniKeys::AdaptaPortNo(1)), 60600);
    EXPECT_EQ(ini.readInt(IniKeys::AdaptaPortNo(2)), -1);
    EXPECT_EQ(ini.readInt(IniKeys::AdaptaDeviceIndex(1)), -1);
    EXPECT_EQ(ini.read(IniKeys::FileDir), QStringLiteral("/data/sms")); // quotes dropped
    EXPECT_EQ(ini.ReadString(QStringLiteral("option"), QStringLiteral("limit_start_time")),
              QStringLiteral("10:00:00")); // names are not case-sensitive
    EXPECT_EQ(ini.read(IniKeys::ScheduleStopStartTime), QStringLiteral("12:00"));
    EXPECT_EQ(ini.read(IniKeys::TelCsvFilterIndex), QStringLiteral("1"));
}

TEST(IniFile, EveryWriteReachesTheFileInCp932)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("peltosms.ini"));
    TIniFile ini(path);
    ASSERT_TRUE(ini.write(IniKeys::AdaptaDispName(1), QStringLiteral("営業部～1")));
    EXPECT_EQ(fileBytes(path), QByteArray("[ADAPTA]\r\nDISP_NAME_1=\x89\x63\x8B\xC6\x95\x94\x81\x60"
                                          "1\r\n"));
    ASSERT_TRUE(ini.write(IniKeys::AdaptaCount, QStringLiteral("1")));
    ASSERT_TRUE(ini.write(IniKeys::FileSaveNo(0), QStringLiteral("/jobs/案内.qjb")));

    // a second reader (another object, as another process would) sees every value
    TIniFile other(path);
    EXPECT_EQ(other.read(IniKeys::AdaptaDispName(1)), QStringLiteral("営業部～1"));
    EXPECT_EQ(other.readInt(IniKeys::AdaptaCount), 1);
    EXPECT_EQ(other.read(IniKeys::FileSaveNo(0)), QStringLiteral("/jobs/案内.qjb"));
    EXPECT_EQ(other.read(IniKeys::FileSaveNo(1)), QString());

    // an edit made outside the program is read back
    writeBytes(path, "[ADAPTA]\r\nCOUNT=3\r\n");
    EXPECT_EQ(ini.readInt(IniKeys::AdaptaCount), 3);
}

TEST(IniFile, AWriteThatCannotReachTheFileFails)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath(QStringLiteral("missing-folder/peltosms.ini")));
    EXPECT_FALSE(ini.write(IniKeys::LogDebug, QStringLiteral("-1")));
}

TEST(IniFile, NumberAndBooleanText)
{
    struct Case
    {
        const char *text;
        int number;
        bool boolean;
        bool isNumber;
    };
    const Case cases[] = {
        {"0", 0, false, true},
        {"1", 1, true, true},
        {"-1", -1, true, true},
        {" 42 ", 42, true, true},
        {"$1F", 31, true, true},
        {"True", 0, true, false},
        {"FALSE", 0, false, false},
        {"true", 0, true, false},
        {"", 0, false, false},
        {"12abc", 0, false, false},
        {"99999999999", 0, false, false},
    };
    for (const Case &c : cases) {
        const QString t = QString::fromLatin1(c.text);
        EXPECT_EQ(parseIniInt(t).has_value(), c.isNumber) << c.text;
        if (c.isNumber) {
            EXPECT_EQ(*parseIniInt(t), c.number) << c.text;
        }
        EXPECT_EQ(parseIniBool(t), c.boolean) << c.text;
    }
}

} // namespace
