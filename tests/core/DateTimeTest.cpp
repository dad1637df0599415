#include "DateTimeUtil.h"

#include <gtest/gtest.h>

using namespace DateTimeUtil;

namespace {

TEST(DateTime, DaysSince1899)
{
    struct Case
    {
        double days;
        const char *text;
    };
    const Case cases[] = {
        {0.0, "1899/12/30 00:00:00"},
        {1.5, "1899/12/31 12:00:00"},
        {45322.375, "2024/01/31 09:00:00"},
        {45322.999988426, "2024/01/31 23:59:59"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format(PatDateTime, c.days), QString::fromLatin1(c.text)) << c.days;
        const QDateTime dt =
            QDateTime::fromString(QString::fromLatin1(c.text), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        EXPECT_NEAR(fromDateTime(dt), c.days, 1e-8) << c.text;
    }
    EXPECT_EQ(toMs(fromDateTime(toDateTime(45322.123456))), toMs(45322.123456));
}

TEST(DateTime, Patterns)
{
    const QDateTime dt(QDate(2024, 1, 31), QTime(9, 5, 7, 42));
    EXPECT_EQ(format(PatFileHour, dt), QStringLiteral("20240131_09"));
    EXPECT_EQ(format(PatHourMin, dt), QStringLiteral("09:05"));
    EXPECT_EQ(format(PatLogStamp, dt), QStringLiteral("2024/01/31 09:05:07.042"));
    EXPECT_EQ(format(PatDate, dt), QStringLiteral("2024/01/31"));
    // "mm" right after an hour is minutes
    EXPECT_EQ(format(u"hh:mm", dt), QStringLiteral("09:05"));
    EXPECT_EQ(format(u"yyyy-mm-dd", dt), QStringLiteral("2024-01-31"));
    EXPECT_EQ(format(u"'at' hh", dt), QStringLiteral("at 09"));
}

TEST(DateTime, CountPattern)
{
    EXPECT_EQ(formatCount(0), QStringLiteral("0"));
    EXPECT_EQ(formatCount(999), QStringLiteral("999"));
    EXPECT_EQ(formatCount(1000), QStringLiteral("1,000"));
    EXPECT_EQ(formatCount(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(formatCount(-1234), QStringLiteral("-1,234"));
}

TEST(DateTime, TimeOfDayParsing)
{
    struct Case
    {
        const char *text;
        double expected;
    }; // -1: refused
    const Case cases[] = {
        {"09:00:00", 9.0 / 24},
        {"21:00:00", 21.0 / 24},
        {"9:30", 9.5 / 24},
        {"23:59:59", 86399.0 / 86400},
        {"00:00:00", 0.0},
        {"24:00:00", -1},
        {"12:60:00", -1},
        {"12:00:60", -1},
        {"abc", -1},
        {"", -1},
        {"9", -1},
        {"09:00:00x", -1},
    };
    for (const Case &c : cases) {
        const auto t = parseTime(QString::fromLatin1(c.text));
        if (c.expected < 0) {
            EXPECT_FALSE(t.has_value()) << c.text;
        } else {
            ASSERT_TRUE(t.has_value()) << c.text;
            EXPECT_NEAR(*t, c.expected, 1e-9) << c.text;
        }
    }
}

} // namespace
