// The send engine end to end: job objects driven by the dispatcher and real workers, the phone
// simulator on loopback ports, a Firebird file, aiosmtpd for the failure mail, and the command-line
// run killed in mid-run and resumed.
#include "SendEngineFixture.h"

#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "JobFileLock.h"
#include "JobState.h"
#include "LineManager.h"
#include "LineState.h"
#include "MailServers.h"
#include "PeltoTelObject.h"
#include "ResultJournal.h"
#include "SendEngine.h"
#include "TddThread.h"

#include <QDate>
#include <QProcess>
#include <QSet>
#include <QTime>
#include <QTimer>

#include <csignal>
#include <map>

using namespace EngineTest;
using namespace Engine;
using LinkTest::pumpUntil;

namespace {

// Two running jobs and three lines: on each pass job 1 takes the lowest free line first, then job 2
// the next; a job whose last row is out waits for its sends in flight before it stops.
TEST_F(SendEngineTest, JobsTakeTheLowestFreeLineInWindowOrder)
{
    // the phones answer after 300 ms: the sends are in flight across the passes below
    startPhones(3, {QStringLiteral("--delay"), QStringLiteral("300")});
    TCtrl c = ctrl();
    c.SEND_INTERVAL = 1; // lines stay busy across the passes below
    setCtrl(c);
    Dialogs::Script script;
    TJobRun &a = addJob(1, {{QStringLiteral("09011110001")}, {QStringLiteral("09011110002")}});
    Cmn::OneWindowPerLine = false;
    TJobRun &b = addJob(2, {{QStringLiteral("09022220001")}, {QStringLiteral("09022220002")}});
    ASSERT_TRUE(m_engine->btnStartClick(1));
    ASSERT_TRUE(m_engine->btnStartClick(2));

    m_engine->DispatchPass(); // job 1 -> line 1, job 2 -> line 2
    m_engine->DispatchPass(); // job 1 -> line 3, job 2 finds no line
    EXPECT_EQ(a.state().CurRow, 2);
    EXPECT_EQ(b.state().CurRow, 1);
    m_engine->DispatchPass(); // job 1: every row out, two sends in flight: still running
    EXPECT_FALSE(jobStopped(1));
    waitLinesFree();
    EXPECT_EQ(cell(a, 0, TDestModel::ColChNo), QStringLiteral("1"));
    EXPECT_EQ(cell(b, 0, TDestModel::ColChNo), QStringLiteral("2"));
    EXPECT_EQ(cell(a, 1, TDestModel::ColChNo), QStringLiteral("3"));
    EXPECT_EQ(cell(b, 1, TDestModel::ColState), QStringLiteral("0"));
    m_engine->DispatchPass(); // job 1 stops; job 2 hands out its second row
    EXPECT_TRUE(jobStopped(1));
    EXPECT_FALSE(jobStopped(2));
    EXPECT_TRUE(runUntilStopped(2));
    EXPECT_EQ(m_sim->journal().size(), 4u);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
}

// Rows already done and do-not-send rows cost no pass of their own; the do-not-send row is marked
// and counted once, and only the real send reaches the phone and the send log.
TEST_F(SendEngineTest, DoneAndDoNotSendRowsAreConsumedInTheSamePass)
{
    startPhones(1);
    doNotSend().add(QStringLiteral("09000009999"));
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000100"), 1},
                              {QStringLiteral("09000009999")},
                              {QStringLiteral("09000000200"), 0}});
    viewOf(run).choose = [](const TCallTypeOffer &o) {
        EXPECT_EQ(o.preselected, CallTypes::FromUnsent);
        return CallTypes::FromFailures; // keeps row 1, starts at row 1
    };
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_EQ(run.state().CurRow, 0);
    m_engine->DispatchPass();
    EXPECT_EQ(run.state().CurRow, 3);
    waitLinesFree();
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), QStringLiteral("禁止番号"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColState), QStringLiteral("-1"));
    EXPECT_EQ(cell(run, 2, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_EQ(run.state().Totals.DoNotSend, 1);
    EXPECT_EQ(run.state().Totals.Successes, 2);
    EXPECT_EQ(run.state().Totals.Unsent, 0);
    m_engine->DispatchPass();
    EXPECT_TRUE(jobStopped(1));
    ASSERT_EQ(m_sim->journal().size(), 1u);
    EXPECT_EQ(m_sim->journal()[0].value(QStringLiteral("to")).toString(), QStringLiteral("09000000200"));
    EXPECT_EQ(m_sim->journal()[0].value(QStringLiteral("message")).toString(), QStringLiteral("本日は客3様"));
    EXPECT_EQ(column(QStringLiteral("select TEL_NO from LOG_T")), QStringList{QStringLiteral("09000000200")});
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("除外処理: frmID=1Row=2, OrdNo=2, TelNo=09000009999")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("結果ありなので送信せず次へ frmID=1Row=1, OrdNo=1, TelNo=09000000100")));
    // the stop saved the results and finished the journal
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(run.FilePath())));
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->Items(1)->ResultCd, -1);
    EXPECT_EQ(saved->Items(2)->ResultCd, 1);
    EXPECT_EQ(saved->NotCallCnt, 1);
}

// A daily limit of 2 successes on one line: at once, the job stops with the log line; following a
// schedule, it idles until the day changes and then sends again.
class DailyLimit : public SendEngineTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(DailyLimit, BySuccesses)
{
    const int mode = GetParam();
    startPhones(1);
    const QDate day = QDate::currentDate().addDays(1);
    std::atomic<double> now{at(day, 10, 0)};
    m_clock = [&now] { return now.load(); };
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000001")},
                              {QStringLiteral("09000000002")},
                              {QStringLiteral("09000000003")},
                              {QStringLiteral("09000000004")}});
    run.state().Settings.BasicHasCount = true;
    run.state().Settings.BasicCountKind = 1;
    run.state().Settings.BasicCount = 2;
    run.state().Settings.ScheduleMode = mode;
    if (mode == ScheduleModes::BySchedule)
        for (int d = 0; d < 2; ++d)
            run.state().Schedule.append({at(day.addDays(d), 9, 0), at(day.addDays(d), 18, 0), 0.0, 0.0});
    ASSERT_TRUE(m_engine->btnStartClick(1)) << script.texts().join(QLatin1Char('|')).toStdString();
    for (int pass = 0; pass < 6 && !jobStopped(1); ++pass) {
        m_engine->DispatchPass();
        waitLinesFree();
    }
    EXPECT_EQ(run.state().Totals.Successes, 2);
    if (mode == ScheduleModes::AtOnce) {
        EXPECT_TRUE(jobStopped(1));
        EXPECT_TRUE(logText().contains(DispatchTexts::ExhaustedStop + QStringLiteral("1")));
    } else {
        EXPECT_FALSE(jobStopped(1));
        now = at(day.addDays(1), 10, 0); // a new day: the counts start again
        m_engine->DispatchPass();
        waitLinesFree();
        EXPECT_EQ(run.state().Totals.Successes, 3);
        m_engine->StopJob(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DailyLimit,
                         ::testing::Values(ScheduleModes::AtOnce, ScheduleModes::BySchedule));

// One schedule entry 10:00-12:00 with a stop 11:00-11:30: rows go out at 10:30 and 11:45, none at
// 11:15; before the entry nothing goes out either.
TEST_F(SendEngineTest, ScheduleWindowWithLunchStop)
{
    startPhones(1);
    const QDate day = QDate::currentDate().addDays(2);
    std::atomic<double> now{at(day, 9, 0)};
    m_clock = [&now] { return now.load(); };
    Dialogs::Script script;
    TJobRun &run = addJob(
        1,
        {{QStringLiteral("09000000001")}, {QStringLiteral("09000000002")}, {QStringLiteral("09000000003")}});
    run.state().Settings.ScheduleMode = ScheduleModes::BySchedule;
    run.state().Settings.BasicHasCount = false;
    run.state().Schedule.append({at(day, 10, 0), at(day, 12, 0), at(day, 11, 0), at(day, 11, 30)});
    ASSERT_TRUE(m_engine->btnStartClick(1)) << script.texts().join(QLatin1Char('|')).toStdString();
    const std::vector<std::pair<QTime, int>> steps = {
        {QTime(9, 30), 0}, {QTime(10, 30), 1}, {QTime(11, 15), 1}, {QTime(11, 45), 2}};
    for (const auto &[time, expectedRow] : steps) {
        now = DateTimeUtil::fromDateTime(QDateTime(day, time));
        m_engine->DispatchPass();
        waitLinesFree();
        EXPECT_EQ(run.state().CurRow, expectedRow) << time.toString().toStdString();
    }
    now = at(day, 12, 1); // past the period: the run ends
    m_engine->DispatchPass();
    EXPECT_TRUE(jobStopped(1));
    EXPECT_TRUE(logText().contains(DispatchTexts::EndTimeStop + QStringLiteral("1")));
}

// Threshold 3: failures F F S F F F F on one line send exactly one mail, after the sixth send, with
// the row's tags filled in and the line in the subject.
TEST_F(SendEngineTest, RunOfFailuresSendsOneMail)
{
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    startPhones(1, {QStringLiteral("--error-match"), QStringLiteral("^0700")});
    TCtrl c = ctrl();
    c.MailServer.SenderMail = QStringLiteral("pelto@example.com");
    c.MailServer.SmtpServer = QStringLiteral("127.0.0.1");
    c.MailServer.SmtpPort = QString::number(smtp.port());
    c.MailServer.SmtpAuthType = 0;
    c.MAIL_ERROR_TO = QStringLiteral("admin@example.com");
    c.MAIL_ERROR_SUBJECT = QStringLiteral("送信異常 <#名前#>");
    c.MAIL_ERROR_BODY = QStringLiteral("宛先 <#送信先番号#> 結果 <#結果#>");
    c.MAIL_ERROR_COUNT_TALK = 3;
    setCtrl(c);
    Dialogs::Script script;
    std::vector<RowSpec> rows;
    const QString pattern = QStringLiteral("FFSFFFF");
    for (int i = 0; i < pattern.size(); ++i)
        rows.push_back({(pattern[i] == QLatin1Char('F') ? QStringLiteral("0700") : QStringLiteral("0900")) +
                            QStringLiteral("000000") + QString::number(i),
                        -99, QStringLiteral("山田") + QString::number(i + 1)});
    addJob(1, rows);
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    ASSERT_TRUE(pumpUntil([&] { return !smtp.events(QStringLiteral("message")).isEmpty(); }, 10000));
    LinkTest::pumpFor(500);
    const auto mails = smtp.events(QStringLiteral("message"));
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].value(QStringLiteral("subject")).toString(), QStringLiteral("送信異常 山田6 (CH1)"));
    EXPECT_TRUE(mails[0]
                    .value(QStringLiteral("body"))
                    .toString()
                    .contains(QStringLiteral("宛先 07000000005 結果 失敗")))
        << QJsonDocument(mails[0]).toJson().toStdString();
    ASSERT_TRUE(pumpUntil([this] { return m_engine->mailSender().idle(); }, 10000));
    Line(0)->LineLogs->Flush();
    QString chLog;
    for (const QFileInfo &fi :
         QDir(Cmn::LogDir).entryInfoList({QStringLiteral("peltosms_ch1*")}, QDir::Files)) {
        QFile f(fi.filePath());
        f.open(QIODevice::ReadOnly);
        chLog += Cp932::toUnicode(f.readAll());
    }
    EXPECT_EQ(chLog.count(QStringLiteral("送信成功(異常通知メール)")), 1) << chLog.toStdString();
    EXPECT_EQ(chLog.count(QStringLiteral("ErrorMailSubject = 送信異常 <#名前#>")), 1);
    EXPECT_FALSE(chLog.contains(QStringLiteral("SmtpPwd")));
    EXPECT_EQ(Line(0)->LineErrorMailState.load(), -1);
}

// The restart question's offer and what each choice does to the rows and the totals.
TEST_F(SendEngineTest, RestartChoices)
{
    startPhones(1);
    Dialogs::Script script;
    struct Case
    {
        std::vector<int> states;
        bool failuresUsable, unsentUsable;
        int preselected, chosen;
        std::vector<QString> after; // states after the reset
        int successes, failures, doNotSend;
    };
    const std::vector<Case> cases = {
        {{1, 2, 0, -1},
         true,
         true,
         CallTypes::FromUnsent,
         CallTypes::FromFailures,
         {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("-1")},
         1,
         0,
         1},
        {{1, 2, 0, -1},
         true,
         true,
         CallTypes::FromUnsent,
         CallTypes::FromUnsent,
         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("-1")},
         1,
         1,
         1},
        {{1, 2, 1, 1},
         true,
         false,
         CallTypes::FromFailures,
         CallTypes::FromStart,
         {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")},
         0,
         0,
         0},
        {{1, 1, -1, 1},
         false,
         false,
         CallTypes::FromStart,
         CallTypes::FromStart,
         {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")},
         0,
         0,
         0},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const Case &c = cases[k];
        std::vector<RowSpec> rows;
        for (int s : c.states)
            rows.push_back({QStringLiteral("0900000000") + QString::number(rows.size()), s});
        m_engine->removeJob(1);
        TJobRun &run = addJob(1, rows);
        TCallTypeOffer seen;
        viewOf(run).choose = [&](const TCallTypeOffer &o) {
            seen = o;
            return c.chosen;
        };
        ASSERT_EQ(m_engine->SelectCallType(run), c.chosen);
        EXPECT_EQ(seen.failuresUsable, c.failuresUsable);
        EXPECT_EQ(seen.unsentUsable, c.unsentUsable);
        EXPECT_EQ(seen.preselected, c.preselected);
        m_engine->UpdateGridAndTotalTabToRestart(run, c.chosen);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(cell(run, r, TDestModel::ColState), c.after[size_t(r)]) << r;
        EXPECT_EQ(run.state().Totals.Successes, c.successes);
        EXPECT_EQ(run.state().Totals.Failures, c.failures);
        EXPECT_EQ(run.state().Totals.DoNotSend, c.doNotSend);
        if (c.chosen == CallTypes::FromFailures) {
            EXPECT_EQ(cell(run, 1, TDestModel::ColExecNum), QStringLiteral("1")); // the count stays
        }
    }
    // A job with nothing sent starts without asking.
    m_engine->removeJob(1);
    TJobRun &fresh = addJob(1, {{QStringLiteral("09000000001")}, {QStringLiteral("09000000002"), -1}});
    bool asked = false;
    viewOf(fresh).choose = [&](const TCallTypeOffer &) {
        asked = true;
        return 0;
    };
    EXPECT_EQ(m_engine->SelectCallType(fresh), 0);
    EXPECT_FALSE(asked);
}

// The start's refusals, in their order.
TEST_F(SendEngineTest, StartRefusals)
{
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000001")}});
    // no usable line comes first, even for an empty list
    run.state().Lines.SetChanelStopStatus(0, false);
    run.state().Dest.deleteAll();
    EXPECT_FALSE(m_engine->btnStartClick(1));
    run.state().Lines.enableLine(0);
    EXPECT_FALSE(m_engine->btnStartClick(1));
    run.state().Dest.appendRows({TDestRow::make(1, QStringLiteral("09000000001"))});
    const QString saved = run.FilePath();
    run.setFilePath(QString());
    EXPECT_FALSE(m_engine->btnStartClick(1));
    run.setFilePath(saved);
    // a schedule that has ended: refused after the save and the history copy
    run.state().Settings.ScheduleMode = ScheduleModes::BySchedule;
    const QDate yesterday = QDate::currentDate().addDays(-1);
    run.state().Schedule.append({at(yesterday, 9, 0), at(yesterday, 10, 0), 0.0, 0.0});
    EXPECT_FALSE(m_engine->btnStartClick(1));
    EXPECT_EQ(script.texts(), (QStringList{StartTexts::MsgNoLine, StartTexts::MsgNoNumbers,
                                           StartTexts::MsgSaveFirst, StartTexts::MsgBadPeriod}));
    EXPECT_TRUE(QFile::exists(run.GetHistoryFileName()));
    EXPECT_TRUE(jobStopped(1));
}

// With one window per line: a second window finds the line used elsewhere, takes it after the
// question, and pausing a line that the other window uses leaves that window alone.
TEST_F(SendEngineTest, LineSharingBetweenWindows)
{
    startPhones(2);
    Dialogs::Script script;
    TJobRun &one = addJob(1, {{QStringLiteral("09000000001")}});
    TJobRun &two = addJob(2, {{QStringLiteral("09000000002")}});
    EXPECT_TRUE(one.state().Lines.line(1).Enabled);
    EXPECT_FALSE(two.state().Lines.line(1).Enabled);
    EXPECT_EQ(two.state().Lines.line(1).Status, LineTexts::UsedElsewhere);
    EXPECT_TRUE(two.state().Lines.line(1).StatusUsedElsewhere);

    script.answer(Dialogs::Cancel);
    m_engine->btnWaitClick(2, 1);
    EXPECT_FALSE(two.state().Lines.line(1).Enabled);
    EXPECT_TRUE(one.state().Lines.line(1).Enabled);

    script.answer(Dialogs::Ok);
    m_engine->btnWaitClick(2, 1);
    EXPECT_TRUE(two.state().Lines.line(1).Enabled);
    EXPECT_FALSE(one.state().Lines.line(1).Enabled);
    EXPECT_EQ(one.state().Lines.line(1).Status, LineTexts::UsedElsewhere);
    EXPECT_EQ(script.texts(),
              (QStringList{StartTexts::MsgLineUsedElsewhere, StartTexts::MsgLineUsedElsewhere}));

    // window 1 pauses line 0, which window 2 never had: window 2 now reads "中断中"
    m_engine->btnStopClick(1, 0);
    EXPECT_EQ(two.state().Lines.line(0).Status, LineTexts::Paused);
    // window 1 pauses line 1, which window 2 uses: window 2 is left as it is
    m_engine->btnStopClick(1, 1);
    EXPECT_TRUE(two.state().Lines.line(1).Enabled);
    EXPECT_EQ(two.state().Lines.line(1).Status, LineTexts::Ready);
}

// A journal with results, a send that never got its answer, a do-not-send mark and a send-log
// mark: every value is put back, and only the answered sends without their mark are for the send log.
TEST(ResultJournalTest, ReplayPutsBackWhatWasRecorded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("j.qjb"));
    TPeltoTelObject job;
    for (int i = 0; i < 5; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0900000000") + QString::number(i);
    }
    {
        TResultJournal j;
        j.begin(file, 7, 46000.5, 3);
        j.sending(0, 1, QStringLiteral("09000000000"), 1, 46000.51);
        j.result(0, 1, QStringLiteral("09000000000"), 1, 46000.51, 2, QStringLiteral("1"), 1,
                 QStringLiteral("080 1"), 46000.511);
        TDiaLog logged;
        logged.TEL_NO = QStringLiteral("09000000000");
        logged.DT_FROM = 46000.51;
        j.logWritten(j.logHandedOver(0, 1, logged), 0);
        j.sending(1, 2, QStringLiteral("09000000001"), 2, 46000.52);
        j.result(1, 2, QStringLiteral("09000000001"), 2, 46000.52, 10, QStringLiteral("3"), 2,
                 QStringLiteral("0802"), 46000.521);
        j.doNotSend(2, 3, QStringLiteral("09000000002"));
        j.sending(3, 4, QStringLiteral("09000000003"), 3, 46000.53);
    }
    const TJournalRecovery rec = RecoverJournal(job, file, 3);
    EXPECT_TRUE(rec.found);
    EXPECT_FALSE(rec.damaged);
    EXPECT_FALSE(rec.stopped);
    EXPECT_EQ(rec.hisNo, 7);
    EXPECT_EQ(rec.results, 2);
    EXPECT_EQ(rec.doNotSend, 1);
    EXPECT_EQ(rec.unknown, 1);
    EXPECT_EQ(rec.mismatched, 0);
    ASSERT_EQ(rec.recovered.size(), 2u);
    EXPECT_TRUE(rec.recovered[0].logged);
    EXPECT_FALSE(rec.recovered[1].logged);
    EXPECT_EQ(job.Items(0)->ResultCd, 1);
    EXPECT_EQ(job.Items(0)->MyTelNo, QStringLiteral("080 1"));
    EXPECT_EQ(job.Items(1)->ResultCd, 2);
    EXPECT_EQ(job.Items(1)->ExecNum, QStringLiteral("3"));
    EXPECT_EQ(job.Items(2)->ResultCd, -1);
    EXPECT_EQ(job.Items(3)->ResultCd, 2);
    EXPECT_EQ(job.Items(3)->ResultNm, JournalTexts::UnknownResult);
    EXPECT_EQ(job.Items(3)->ChNo, 3);
    EXPECT_EQ(job.Items(4)->ResultCd, 0);
    EXPECT_EQ(job.ConOKCnt, 1);
    EXPECT_EQ(job.ConNGCnt, 2);
    EXPECT_EQ(job.NotCallCnt, 1);
    EXPECT_EQ(job.NonCnt, 1);
    EXPECT_DOUBLE_EQ(job.DtTo, 46000.53);
    EXPECT_FALSE(RecoverJournal(job, dir.filePath(QStringLiteral("other.qjb")), 3).found);
}

TEST(SendWorkerTexts, CommaTextAndRowTags)
{
    EXPECT_EQ(TTddThread::CommaText({QStringLiteral("1"), QStringLiteral("2026/01/02 03:04:05"),
                                     QStringLiteral("a,b"), QStringLiteral("say \"hi\""), QString(),
                                     QStringLiteral("名前")}),
              QStringLiteral("1,\"2026/01/02 03:04:05\",\"a,b\",\"say \"\"hi\"\"\",,名前"));
    QStringList cells;
    for (int c = 0; c < 12; ++c)
        cells << QStringLiteral("c") + QString::number(c);
    EXPECT_EQ(TTddThread::ReplaceRowTags(QStringLiteral("<#No.#>/<#送信先番号#>/<#名前#>/<#ﾁｬﾝﾈﾙ#>"), cells),
              QStringLiteral("<#No.#>/c7/c8/c6"));
    EXPECT_EQ(TSendEngine::FillMessageTags(QStringLiteral("<#名前#>様 〒<#郵便番号#> <#住所#> <#名前#>"),
                                           QStringLiteral("田中"), QStringLiteral("100-0001"),
                                           QStringLiteral("東京")),
              QStringLiteral("田中様 〒100-0001 東京 田中"));
}

// ---------------------------------------------------------------------------------------------
// The command-line run, killed in mid-run and resumed: nothing that succeeded is sent twice.

class JobRunToolTest : public World
{
};

TEST_F(JobRunToolTest, RunKilledInMidRunResumesWithoutSendingTwice)
{
    ASSERT_TRUE(createDatabaseForTheTool());

    // the tool's own configuration, under its common application-data folder
    const int base = LinkTest::freePorts(3);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 3);
    // 40 rows; the phones fail every third send, and one number never gets an answer
    const QString message = QStringLiteral("ご案内：<#名前#>様～①");
    TPeltoTelObject job;
    job.Message = message;
    job.Title = QStringLiteral("再開");
    for (int i = 0; i < 40; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0901234%1").arg(i, 4, 10, QLatin1Char('0'));
        r->CustName = QStringLiteral("客%1").arg(i + 1);
    }
    const QString file = path(QStringLiteral("run.qjb"));
    job.SaveToFile(file);

    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
                            QStringLiteral("3"), QStringLiteral("--error-every"), QStringLiteral("3"),
                            QStringLiteral("--silent-match"), QStringLiteral("09012340030")});
    ASSERT_PHONES(sim);
    const auto tool = [&](const QStringList &args) { return startJobRun(common, file, args); };

    auto first = tool({});
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 10; }, 60000))
        << first->readAll().toStdString();
    first->kill();
    first->waitForFinished(5000);
    ASSERT_TRUE(QFile::exists(TResultJournal::PathFor(file)));
    // the killed run's lock of the job file is left behind: stale, the next run takes it over
    EXPECT_TRUE(QFile::exists(TJobFileLock::PathFor(file)));
    const size_t sentBefore = sim.journal().size();

    auto second = tool({QStringLiteral("--from-unsent")});
    ASSERT_TRUE(second->waitForFinished(120000));
    const QString output = QString::fromUtf8(second->readAll());
    EXPECT_EQ(second->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(JournalTexts::MsgRecovered)) << output.toStdString();
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_FALSE(QFile::exists(TJobFileLock::PathFor(file)));

    // every destination reached the phones at most once, and the message went out byte for byte
    std::map<QString, int> requests;
    for (const QJsonObject &r : sim.journal()) {
        const QString to = r.value(QStringLiteral("to")).toString();
        ++requests[to];
        const int i = to.right(4).toInt();
        // the job file holds CP932 81 60 for "～"; the phone gets it as WAVE DASH U+301C
        const QString sent = QStringLiteral("ご案内：客%1様\u301C①").arg(i + 1);
        const QByteArray expected = "AT+SMS" + to.toLatin1() + "," + sent.toUtf8() + "\r";
        EXPECT_EQ(r.value(QStringLiteral("raw")).toString().toStdString(), expected.toHex().toStdString())
            << to.toStdString();
    }
    for (const auto &[to, n] : requests)
        EXPECT_EQ(n, 1) << to.toStdString() << " was sent " << n << " times";
    EXPECT_GT(sim.journal().size(), sentBefore);

    // the file: every row has a result that matches what the phone answered
    auto saved = TPeltoTelObject::Load(file);
    std::map<QString, QString> answer;
    for (const QJsonObject &r : sim.journal())
        answer[r.value(QStringLiteral("to")).toString()] = r.value(QStringLiteral("result")).toString();
    int unknown = 0;
    for (int i = 0; i < saved->Count(); ++i) {
        const TCallDataObject *r = saved->Items(i);
        ASSERT_TRUE(answer.count(r->TelNo)) << r->TelNo.toStdString() << " never went out";
        if (r->ResultNm == JournalTexts::UnknownResult) {
            ++unknown;
            continue;
        }
        EXPECT_EQ(r->ResultCd, answer[r->TelNo] == QLatin1String("OK") ? 1 : 2) << r->TelNo.toStdString();
    }
    EXPECT_LE(unknown, 3); // at most the sends in flight when it was killed
    EXPECT_EQ(saved->ConOKCnt + saved->ConNGCnt, 40);
    // the send log holds one row per answered send; the history one row per run, both updated
    const QStringList okRows = column(QStringLiteral("select count(*) from LOG_T where RESULT_CD = 1"));
    EXPECT_EQ(okRows, QStringList{QString::number(saved->ConOKCnt)});
    const QStringList hist = column(QStringLiteral("select CALL_NUM from HISTORY order by HIS_NO"));
    ASSERT_EQ(hist.size(), 2);
    EXPECT_EQ(hist[1], QString::number(saved->CallCnt + saved->NotCallCnt));
    EXPECT_NE(hist[0], QStringLiteral("0")); // the broken run's row got its figures at the recovery
}

// SIGTERM stops the command-line run as the stop button does, the database's work included: the
// sends in flight end, the file, the history row and every send-log row are written, the journal
// goes, and the tool ends with status 4. (The database client must never hear of the signal: it
// would shut its connections down before the stop writes.)
TEST_F(JobRunToolTest, SigtermStopsTheRunAsTheStopButtonDoes)
{
    ASSERT_TRUE(createDatabaseForTheTool());
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 1);
    TPeltoTelObject job;
    job.Message = QStringLiteral("お知らせ");
    for (int i = 1; i <= 30; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i;
        r->TelNo = QStringLiteral("0900000%1").arg(i, 4, 10, QLatin1Char('0'));
    }
    const QString file = path(QStringLiteral("run.qjb"));
    job.SaveToFile(file);
    LinkTest::PhoneSim sim(
        {QStringLiteral("--port"), QString::number(base), QStringLiteral("--delay"), QStringLiteral("200")});
    ASSERT_PHONES(sim);

    auto tool = startJobRun(common, file, {});
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 3; }, 60000)) << tool->readAll().toStdString();
    ASSERT_EQ(::kill(pid_t(tool->processId()), SIGTERM), 0);
    ASSERT_TRUE(tool->waitForFinished(30000));
    const QString output = QString::fromUtf8(tool->readAll());
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 4) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("\nsaved ") + file)) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("peltosms-tool job run: "))) << output.toStdString();
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    auto saved = TPeltoTelObject::Load(file);
    EXPECT_EQ(saved->CallCnt, int(sim.journal().size()));
    EXPECT_LT(saved->CallCnt, 30);
    EXPECT_EQ(column(QStringLiteral("select count(*) from LOG_T")),
              QStringList{QString::number(saved->CallCnt)});
    EXPECT_EQ(column(QStringLiteral("select CALL_NUM from HISTORY")),
              QStringList{QString::number(saved->CallCnt)});
}

} // namespace
