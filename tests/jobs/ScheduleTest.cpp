// IsOutOfSchedule: one entry on 2024/01/05 from 09:00 to 17:00 with a lunch stop 12:00-13:00.
#include "JobTestUtil.h"

#include "DateTimeUtil.h"

namespace {

double at(int day, int h, int n)
{
    return DateTimeUtil::fromDateTime(QDateTime(QDate(2024, 1, day), QTime(h, n)));
}

// Entry `index` is the one of 2024/01/05; the entries before it belong to earlier dates.
void schedule(TPeltoTelObject &job, qint32 mode, int index)
{
    job.ScheduleMode = mode;
    for (int i = 1; i < index; ++i) {
        job.SetSchStart(i, at(1, 0, 0) - (index - i));
        job.SetSchEnd(i, at(1, 23, 59) - (index - i));
    }
    job.SetSchStart(index, at(5, 9, 0));
    job.SetSchEnd(index, at(5, 17, 0));
    job.SetSchStopStart(index, at(5, 12, 0));
    job.SetSchStopEnd(index, at(5, 13, 0));
}

} // namespace

TEST(IsOutOfSchedule, Table)
{
    const struct
    {
        int day, h, n;
        bool out;
    } cases[] = {
        {5, 8, 59, true}, {5, 9, 0, false},  {5, 11, 59, false}, {5, 12, 0, true}, {5, 12, 30, true},
        {5, 13, 0, true}, {5, 13, 1, false}, {5, 17, 0, false},  {5, 17, 1, true}, {6, 0, 0, true},
        {6, 9, 0, true},  {6, 12, 30, true}, {6, 23, 59, true},  {4, 10, 0, true},
    };
    for (int index : {1, 7, 100}) {
        TPeltoTelObject byTable, atOnce;
        schedule(byTable, 1, index);
        schedule(atOnce, 0, index);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "entry " << index << ", " << c.day << " " << c.h << ":" << c.n);
            EXPECT_EQ(IsOutOfSchedule(byTable, at(c.day, c.h, c.n)), c.out);
            EXPECT_FALSE(IsOutOfSchedule(atOnce, at(c.day, c.h, c.n)));
        }
    }
}

TEST(IsOutOfSchedule, SecondsAroundTheEdges)
{
    TPeltoTelObject job;
    schedule(job, 1, 1);
    const double second = 1.0 / 86400.0;
    EXPECT_TRUE(IsOutOfSchedule(job, at(5, 9, 0) - second));
    EXPECT_FALSE(IsOutOfSchedule(job, at(5, 17, 0) + 0.4 * second / 1000)); // the same millisecond
    EXPECT_TRUE(IsOutOfSchedule(job, at(5, 17, 0) + second));
    EXPECT_FALSE(IsOutOfSchedule(job, at(5, 12, 0) - second));
    EXPECT_FALSE(IsOutOfSchedule(job, at(5, 13, 0) + second));
}

TEST(IsOutOfSchedule, WithoutLunchStopAndWithoutEntries)
{
    TPeltoTelObject job;
    schedule(job, 1, 1);
    job.SetSchStopStart(1, 0.0);
    job.SetSchStopEnd(1, 0.0);
    EXPECT_FALSE(IsOutOfSchedule(job, at(5, 12, 30)));
    job.SetSchStopStart(1, at(5, 12, 0)); // a stop needs both ends
    EXPECT_FALSE(IsOutOfSchedule(job, at(5, 12, 30)));

    TPeltoTelObject empty;
    empty.ScheduleMode = 1;
    EXPECT_TRUE(IsOutOfSchedule(empty, at(5, 12, 30)));
    empty.ScheduleMode = 0;
    EXPECT_FALSE(IsOutOfSchedule(empty, at(5, 12, 30)));
}

TEST(IsOutOfSchedule, TheFirstEntryOfTheDateDecides)
{
    TPeltoTelObject job;
    schedule(job, 1, 1);
    job.SetSchStart(2, at(5, 18, 0)); // a second entry of the same date is never looked at
    job.SetSchEnd(2, at(5, 20, 0));
    EXPECT_TRUE(IsOutOfSchedule(job, at(5, 19, 0)));
}
