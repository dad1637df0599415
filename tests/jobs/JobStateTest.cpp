// The state a job window shows, without any window: destination list, totals, schedule, sorting and
// the copies between that state and the job document.
#include "JobState.h"
#include "DateTimeUtil.h"
#include "JobTestUtil.h"
#include "PeltoTelObject.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::vector<TDestRow> numbered(int count, int first = 1)
{
    std::vector<TDestRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(TDestRow::make(first + i, QStringLiteral("090%1").arg(i, 8, 10, QLatin1Char('0')),
                                      QStringLiteral("名前%1").arg(i)));
    return rows;
}

QStringList column(const QAbstractItemModel &m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.data(m.index(r, c)).toString();
    return out;
}

QStringList numbers(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::number(i);
    return out;
}

double at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return DateTimeUtil::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Destination list

TEST(DestModel, EmptyListIsOneBlankRowThatDoesNotCount)
{
    TDestModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.columnCount(), 12);
    EXPECT_EQ(m.GetTelCount(), 0);
    EXPECT_EQ(m.GetLastOrdNo(), 0);
    EXPECT_EQ(column(m, TDestModel::ColNo), QStringList{QString()});
    EXPECT_EQ(column(m, TDestModel::ColState), QStringList{QString()});

    // A save of such a list stores no row.
    TCallDataList list;
    list.Add();
    m.saveTo(list);
    EXPECT_EQ(list.Count(), 0);

    // Appending replaces the blank row.
    m.appendRows(numbered(2));
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.GetTelCount(), 2);
    EXPECT_EQ(column(m, TDestModel::ColState), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
}

TEST(DestModel, DeletingRowsRenumbersFromTheRemovedTopRow)
{
    TDestModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.resetRows(numbered(10));
    m.deleteRows(2, 4); // grid rows 3..5
    EXPECT_EQ(m.rowCount(), 7);
    EXPECT_EQ(column(m, TDestModel::ColNo), numbers(1, 7));
    // The rows after the removed block moved up with their data.
    EXPECT_EQ(m.row(2).CustName, QStringLiteral("名前5"));
    EXPECT_EQ(m.GetLastOrdNo(), 7);

    // A list numbered from 11: the rows after the block continue from the top row's number.
    m.resetRows(numbered(5, 11));
    m.deleteRows(1, 1);
    EXPECT_EQ(column(m, TDestModel::ColNo), numbers(11, 14));

    // Every row selected: one blank row, nothing counted.
    m.resetRows(numbered(3));
    m.deleteRows(0, 2);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_TRUE(m.row(0).isBlank());
    EXPECT_EQ(m.GetTelCount(), 0);

    // A single row is blanked.
    m.resetRows(numbered(1));
    m.deleteRows(0, 0);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.GetTelCount(), 0);
}

TEST(DestModel, InsertingRowsRenumbersTheRest)
{
    TDestModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.insertRowsAt(0, numbered(2, 99)); // into the empty list: numbered from 1
    EXPECT_EQ(column(m, TDestModel::ColNo), numbers(1, 2));
    m.appendRows(numbered(2, 50)); // numbered on from the last row
    EXPECT_EQ(column(m, TDestModel::ColNo), numbers(1, 4));
    m.insertRowsAt(1, numbered(2, 0));
    EXPECT_EQ(column(m, TDestModel::ColNo), numbers(1, 6));
    EXPECT_EQ(column(m, TDestModel::ColName),
              (QStringList{QStringLiteral("名前0"), QStringLiteral("名前0"), QStringLiteral("名前1"),
                           QStringLiteral("名前1"), QStringLiteral("名前0"), QStringLiteral("名前1")}));
}

TEST(DestModel, InPlaceEditsRefuseValuesTheColumnCannotHold)
{
    TDestModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.resetRows(numbered(1));
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    m.setEditable(true);
    EXPECT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);

    struct Case
    {
        int column;
        const char *text;
        bool accepted;
        const char *shown;
    };
    const Case cases[] = {
        {TDestModel::ColNo, "12", true, "12"},
        {TDestModel::ColNo, "", false, "12"},
        {TDestModel::ColNo, "1a", false, "12"},
        {TDestModel::ColNo, "99999999999", false, "12"},
        {TDestModel::ColProcSec, " 30 ", true, "30"},
        {TDestModel::ColProcSec, "3.5", false, "30"},
        {TDestModel::ColProcSec, "", true, ""},
        {TDestModel::ColChNo, "2", true, "2"},
        {TDestModel::ColChNo, "70000", false, "2"},
        {TDestModel::ColChNo, "x", false, "2"},
        {TDestModel::ColDtFrom, "2024/01/05 09:30:12", true, "2024/01/05 09:30:12"},
        {TDestModel::ColDtFrom, "2024/1/5 9:30", true, "2024/01/05 09:30:00"},
        {TDestModel::ColDtFrom, "2024/02/30 09:30:12", false, "2024/01/05 09:30:00"},
        {TDestModel::ColDtFrom, "yesterday", false, "2024/01/05 09:30:00"},
        {TDestModel::ColDtFrom, "", true, ""},
        {TDestModel::ColExecNum, "abc", true, "abc"}, // a text column takes any text
        {TDestModel::ColTelNo, "０９０-1234　5678", true, "09012345678"}, // normalised
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(testing::Message() << "column " << c.column << " text " << c.text);
        EXPECT_EQ(m.checkCell(c.column, text).isEmpty(), c.accepted);
        EXPECT_EQ(m.setData(m.index(0, c.column), text), c.accepted);
        EXPECT_EQ(m.data(m.index(0, c.column)).toString(), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(TDestModel::checkCell(TDestModel::ColNo, QStringLiteral("x")),
              QStringLiteral("「No.」には整数を入力してください。"));
    EXPECT_EQ(TDestModel::checkCell(TDestModel::ColDtFrom, QStringLiteral("x")),
              QStringLiteral("「開始日時」には日時を yyyy/mm/dd hh:nn:ss の形で入力してください。"));
}

// ---------------------------------------------------------------------------------------------
// Sorting

TEST(SortGrid, TwoKeysFirstIsMainKeyEqualKeysKeepTheirOrder)
{
    TDestModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Column 8 (name) descending, then column 7 (number) ascending.
    const char *rows[][2] = {{"b", "03"}, {"a", "02"}, {"b", "01"}, {"c", "05"}, {"a", "04"}, {"B", "00"}};
    std::vector<TDestRow> data;
    int n = 1;
    for (const auto &r : rows)
        data.push_back(TDestRow::make(n++, QString::fromLatin1(r[1]), QString::fromLatin1(r[0])));
    m.resetRows(std::move(data));
    const QPersistentModelIndex kept = m.index(3, TDestModel::ColTelNo); // "05"
    SortGrid(m, QStringLiteral("8 DESC, 7"));
    EXPECT_EQ(column(m, TDestModel::ColName),
              (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("a"),
                           QStringLiteral("a"), QStringLiteral("B")}));
    EXPECT_EQ(column(m, TDestModel::ColTelNo),
              (QStringList{QStringLiteral("05"), QStringLiteral("01"), QStringLiteral("03"),
                           QStringLiteral("02"), QStringLiteral("04"), QStringLiteral("00")}));
    EXPECT_EQ(kept.row(), 0);

    // Ascending ignores case; equal names keep the order the rows had.
    SortGrid(m, QStringLiteral("8 asc"));
    EXPECT_EQ(column(m, TDestModel::ColTelNo),
              (QStringList{QStringLiteral("02"), QStringLiteral("04"), QStringLiteral("01"),
                           QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("05")}));
    // Items naming no column change nothing.
    SortGrid(m, QStringLiteral("x DESC, 40"));
    EXPECT_EQ(column(m, TDestModel::ColTelNo).first(), QStringLiteral("02"));
}

// ---------------------------------------------------------------------------------------------
// Totals

TEST(JobTotals, CountsResultsAndShowsThemWithTwoBlanks)
{
    TJobTotals t;
    t.ClearTotalTab(10);
    t.AddTotalCount(1);
    t.AddTotalCount(2);
    t.AddTotalCount(-1);
    t.AddTotalCount(7); // not a result: nothing counted
    EXPECT_EQ((std::array{t.Successes, t.Failures, t.Sent, t.DoNotSend, t.Unsent, t.Total}),
              (std::array{1, 1, 2, 1, 7, 10}));
    EXPECT_EQ(TJobTotals::panelText(t.Unsent), QStringLiteral("7  "));
    EXPECT_EQ(TJobTotals::panelText(1234567), QStringLiteral("1,234,567  "));

    // Recount from the rows' states.
    TDestModel m;
    auto rows = numbered(5);
    rows[0].ResultCd = 1;
    rows[1].ResultCd = 2;
    rows[2].ResultCd = -1;
    rows[3].ResultCd = 1;
    m.resetRows(std::move(rows));
    t.ClearTotalTab(m.GetTelCount());
    t.UpdateTotalCount(m);
    EXPECT_EQ((std::array{t.Successes, t.Failures, t.Sent, t.DoNotSend, t.Unsent, t.Total}),
              (std::array{2, 1, 3, 1, 1, 5}));
}

// ---------------------------------------------------------------------------------------------
// Schedule

TEST(Schedule, ChecksOfTheDialogInOrder)
{
    const double limitStart = *DateTimeUtil::parseTime(QStringLiteral("09:00:00"));
    const double limitEnd = *DateTimeUtil::parseTime(QStringLiteral("21:00:00"));
    struct Case
    {
        const char *start, *end;
        bool lunch;
        const char *lunchStart, *lunchEnd;
        const char *message;
    };
    const Case cases[] = {
        {"08:59", "17:00", false, "12:00", "13:00",
         "開始時間の設定が無効です。09:00 以上の時刻にしてください。"},
        {"09:00", "21:01", false, "12:00", "13:00",
         "停止時間の設定が無効です。21:00 以下の時刻にしてください。"},
        {"09:00", "21:00", false, "12:00", "13:00", ""},
        {"10:00", "10:00", false, "12:00", "13:00", ""}, // equal times pass
        {"12:00", "10:00", false, "12:00", "13:00", "開始時間と停止時間を入れ替えてください。"},
        {"08:00", "07:00", false, "12:00", "13:00",
         "開始時間の設定が無効です。09:00 以上の時刻にしてください。"},
        {"09:00", "17:00", true, "13:00", "12:00", "お昼休の開始時間と停止時間を入れ替えてください。"},
        {"09:00", "17:00", true, "08:00", "09:00", "②の開始時間よりお昼休みの開始時間を大きくしてください。"},
        {"09:00", "17:00", true, "16:00", "17:30", "②の停止時間よりお昼休みの停止時間を小さくしてください。"},
        {"09:00", "17:00", true, "12:00", "13:00", ""},
        {"09:00", "17:00", true, "09:00", "17:00", ""},  // a lunch stop may touch both ends
        {"09:00", "17:00", false, "13:00", "12:00", ""}, // lunch times unchecked without the box
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.start << "-" << c.end << " lunch " << c.lunchStart << "-" << c.lunchEnd);
        const auto t = [](const char *s) {
            return QTime::fromString(QString::fromLatin1(s), QStringLiteral("HH:mm"));
        };
        EXPECT_EQ(CheckScheduleTimes(t(c.start), t(c.end), c.lunch, t(c.lunchStart), t(c.lunchEnd),
                                     limitStart, limitEnd),
                  QString::fromUtf8(c.message));
    }
}

TEST(Schedule, ApplyingDaysAddsOverwritesAndSorts)
{
    TScheduleModel s;
    QAbstractItemModelTester tester(&s, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QTime nine(9, 0), five(17, 0), noon(12, 0), one(13, 0);
    EXPECT_TRUE(s.applyDays(QDate(2024, 3, 1), QDate(2024, 3, 7), nine, five, true, noon, one));
    EXPECT_EQ(s.rowCount(), 7);
    EXPECT_EQ(
        column(s, TScheduleModel::ColWeekday),
        (QStringList{QStringLiteral("金"), QStringLiteral("土"), QStringLiteral("日"), QStringLiteral("月"),
                     QStringLiteral("火"), QStringLiteral("水"), QStringLiteral("木")}));
    EXPECT_EQ(s.cellText(0, TScheduleModel::ColDate), QStringLiteral("2024/03/01"));
    EXPECT_EQ(s.cellText(0, TScheduleModel::ColLunch), QStringLiteral("12:00-13:00"));

    // 3 March again, other times, no lunch: only that row changes.
    EXPECT_TRUE(
        s.applyDays(QDate(2024, 3, 3), QDate(2024, 3, 3), QTime(10, 0), QTime(11, 30), false, noon, one));
    EXPECT_EQ(s.rowCount(), 7);
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColStart), QStringLiteral("10:00"));
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColLunch), QString());
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColEnd), QStringLiteral("11:30"));
    EXPECT_EQ(s.cellText(3, TScheduleModel::ColStart), QStringLiteral("09:00"));

    // Days added in reverse order end up sorted.
    s.deleteAll();
    s.applyDays(QDate(2024, 3, 10), QDate(2024, 3, 10), nine, five, false, noon, one);
    s.applyDays(QDate(2024, 3, 5), QDate(2024, 3, 5), nine, five, false, noon, one);
    EXPECT_EQ(column(s, TScheduleModel::ColDate),
              (QStringList{QStringLiteral("2024/03/05"), QStringLiteral("2024/03/10")}));
}

TEST(Schedule, AtMostOneHundredEntries)
{
    TScheduleModel s;
    QAbstractItemModelTester tester(&s, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QTime nine(9, 0), five(17, 0);
    // 98 days from 10 January; then five new days before them: two are added.
    EXPECT_TRUE(s.applyDays(QDate(2024, 1, 10), QDate(2024, 1, 10).addDays(97), nine, five, false, {}, {}));
    EXPECT_EQ(s.entryCount(), 98);
    EXPECT_FALSE(s.applyDays(QDate(2024, 1, 1), QDate(2024, 1, 5), nine, five, false, {}, {}));
    EXPECT_EQ(s.entryCount(), 100);
    EXPECT_EQ(s.cellText(0, TScheduleModel::ColDate), QStringLiteral("2024/01/01"));
    EXPECT_EQ(s.cellText(1, TScheduleModel::ColDate), QStringLiteral("2024/01/02"));
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColDate), QStringLiteral("2024/01/10"));
    // A full schedule still takes changes to its own days.
    EXPECT_TRUE(s.applyDays(QDate(2024, 1, 2), QDate(2024, 1, 2), QTime(10, 0), five, false, {}, {}));
    EXPECT_EQ(s.cellText(1, TScheduleModel::ColStart), QStringLiteral("10:00"));
    EXPECT_EQ(ScheduleTexts::MsgTooMany, QStringLiteral("最大100件しか登録できません。登録を中断しました。"));

    // Row deletes never leave the grid without its blank row.
    s.deleteRows(0, 99);
    EXPECT_EQ(s.rowCount(), 1);
    EXPECT_EQ(s.entryCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Document <-> state

TEST(JobStateCopy, ScheduleOfModeAtOnceIsDroppedAndEntriesKeepTheirSeconds)
{
    TPeltoTelObject job;
    job.ScheduleMode = ScheduleModes::AtOnce;
    job.SetSchStart(1, at(2024, 3, 1, 9, 0, 30));
    job.SetSchEnd(1, at(2024, 3, 1, 17, 0));
    TJobState state;
    SetPeltoTelData(state, job);
    EXPECT_EQ(state.Schedule.entryCount(), 0);
    GetPeltoTelData(state, job);
    EXPECT_EQ(job.SchStart(1), 0.0);
    EXPECT_EQ(job.SchEnd(1), 0.0);

    job.ScheduleMode = ScheduleModes::BySchedule;
    job.SetSchStart(1, at(2024, 3, 1, 9, 0, 30));
    job.SetSchEnd(1, at(2024, 3, 1, 17, 0));
    job.SetSchStopStart(1, at(2024, 3, 1, 12, 0));
    job.SetSchStopEnd(1, 0.0); // half a lunch stop is no lunch stop
    job.SetSchStart(3, at(2024, 3, 2, 9, 0));
    job.SetSchEnd(3, at(2024, 3, 2, 10, 0));
    SetPeltoTelData(state, job);
    EXPECT_EQ(state.Schedule.entryCount(), 2);
    EXPECT_EQ(state.Schedule.cellText(0, TScheduleModel::ColLunch), QString());
    GetPeltoTelData(state, job);
    EXPECT_EQ(job.SchStart(1), at(2024, 3, 1, 9, 0, 30));
    EXPECT_EQ(job.SchStopStart(1), 0.0);
    EXPECT_EQ(job.SchStart(2), at(2024, 3, 2, 9, 0)); // entries close up
    EXPECT_EQ(job.SchStart(3), 0.0);
}

TEST(JobStateCopy, CountersComeOnlyFromAJobThatHasRun)
{
    TPeltoTelObject job;
    for (int i = 0; i < 3; ++i)
        job.Add()->OrdNo = i + 1;
    job.TelCount = 3;
    job.ConOKCnt = 2;
    job.TotalCnt = 3;
    {
        TJobState state;
        state.Totals.ClearTotalTab(0);
        SetPeltoTelData(state, job);
        EXPECT_EQ(state.Totals.Successes, 0);
        EXPECT_TRUE(state.Totals.StartText.isEmpty());
    }
    job.DtFrom = at(2024, 1, 5, 9, 30, 12);
    job.DtTo = 0.0; // saved while running
    TJobState state;
    SetPeltoTelData(state, job);
    EXPECT_EQ(state.Totals.Successes, 2);
    EXPECT_EQ(state.Totals.StartText, QStringLiteral("2024/01/05 09:30"));
    EXPECT_EQ(state.Totals.StopText, QStringLiteral("1899/12/30 00:00"));
}

TEST(JobStateCopy, LoadAndSaveGiveTheSameBytes)
{
    TPeltoTelObject job;
    job.Title = QStringLiteral("タイトル");
    job.Message = QStringLiteral("あいう\r\n<#名前#>");
    job.ScheduleMode = ScheduleModes::BySchedule;
    job.SetSchStart(1, at(2024, 3, 1, 9, 0));
    job.SetSchEnd(1, at(2024, 3, 1, 17, 0));
    job.SetSchStopStart(1, at(2024, 3, 1, 12, 0));
    job.SetSchStopEnd(1, at(2024, 3, 1, 13, 0));
    job.BasicHasCount = true;
    job.BasicCountKind = 1;
    job.BasicCount = 50;
    job.DtFrom = at(2024, 3, 1, 9, 1, 2) + 0.123 / 86400.0;
    job.DtTo = at(2024, 3, 1, 12, 0);
    for (int i = 0; i < 4; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0901234567%1").arg(i);
        r->CustName = QStringLiteral("山田");
        if (i == 1) {
            r->DtFrom = at(2024, 3, 1, 9, 1, 2) + 0.5 / 86400.0; // milliseconds survive
            r->ProcSec = 3;
            r->ExecNum = QStringLiteral("1");
            r->ResultNm = QStringLiteral("成功");
            r->ResultCd = 1;
            r->ChNo = 2;
            r->MyTelNo = QStringLiteral("08011112222");
            r->ExtraItems[4] = QStringLiteral("extra"); // kept although no column shows it
        }
    }
    job.TelCount = 4;
    job.ConOKCnt = 1;
    job.CallCnt = 1;
    job.NonCnt = 3;
    job.TotalCnt = 4;
    job.FileVersion = TPeltoTelObject::CurrentFileVersion;
    const QByteArray before = savedBytes(job);

    TJobState state;
    SetPeltoTelData(state, job);
    // Everything the copy back writes is wiped first; the run times stay with the document.
    job.Clear();
    job.Title.clear();
    job.Message.clear();
    job.SetSchStart(1, 0.0);
    job.SetSchStopEnd(1, 0.0);
    job.BasicCount = 0;
    job.TelCount = job.ConOKCnt = job.TotalCnt = 0;
    GetPeltoTelData(state, job);
    EXPECT_EQ(savedBytes(job), before);
}

TEST(JobStateCopy, HistoryCopyName)
{
    EXPECT_EQ(GetHistoryFileName(QStringLiteral("/h"), at(2024, 1, 5, 9, 30, 12), 3),
              QStringLiteral("/h/20240105_093012_Form03.qjb"));
    EXPECT_EQ(GetHistoryFileName(QStringLiteral("/h"), at(2024, 12, 31, 23, 59, 59), 10),
              QStringLiteral("/h/20241231_235959_Form10.qjb"));
}
