// The send engine when its surroundings fail in mid-run: a phone that goes away during a send, the
// database server that stops and comes back, a failure mail whose server is gone, and a job file
// that cannot be written at the start or at the stop of a run. Real parts throughout: the phone
// simulator, a Firebird server of the test's own, an SMTP server, a folder made read-only.
#include "SendEngineFixture.h"

#include "FbTestServer.h"
#include "MailServers.h"
#include "Platform.h"
#include "ResultJournal.h"
#include "ServiceSkip.h"
#include "TelComTexts.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>

#include <csignal>
#include <map>

using namespace EngineTest;

namespace {

// Every SMS request the simulators received, by destination.
std::map<QString, int> requestsByNumber(const std::vector<const LinkTest::PhoneSim *> &phones)
{
    std::map<QString, int> out;
    for (const LinkTest::PhoneSim *p : phones)
        if (p)
            for (const QJsonObject &r : p->journal())
                ++out[r.value(QStringLiteral("to")).toString()];
    return out;
}

std::vector<RowSpec> numberedRows(int count)
{
    std::vector<RowSpec> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({QStringLiteral("090000000%1").arg(i, 2, 10, QLatin1Char('0'))});
    return rows;
}

// ---------------------------------------------------------------------------------------------
// A phone that goes away while a send waits for its answer.

enum class Loss {
    Killed,  // the phone is gone for good; the test brings a new one up on the port
    Dropped, // the phone closes its connection and connects again by itself
};

class PhoneLost : public SendEngineTest, public ::testing::WithParamInterface<Loss>
{
};

// The row on its way gets "失敗" when the send's wait runs out, once, in the grid, the totals, the
// journal and the send log; the other line goes on meanwhile; the line shows that it has no phone;
// when the phone is back the line takes the next rows; every number reaches a phone once.
TEST_P(PhoneLost, TheRowOnItsWayFailsAndTheLineResumes)
{
    const Loss loss = GetParam();
    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    const QString unanswered = QStringLiteral("09000000002");
    std::unique_ptr<LinkTest::PhoneSim> back; // the phone that comes back after a kill
    auto first = std::make_unique<LinkTest::PhoneSim>(
        QStringList{QStringLiteral("--port"), QString::number(base), QStringLiteral("--own-number"),
                    QStringLiteral("08011110001"), QStringLiteral("--silent-match"),
                    QStringLiteral("^") + unanswered + QStringLiteral("$")});
    LinkTest::PhoneSim second({QStringLiteral("--port"), QString::number(base + 1),
                               QStringLiteral("--own-number"), QStringLiteral("08022220002")});
    ASSERT_PHONES(*first);
    ASSERT_PHONES(second);
    connectLines(base, 2);
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(6));
    ASSERT_TRUE(m_engine->btnStartClick(1));

    m_engine->DispatchPass(); // row 1 -> line 1
    waitLinesFree();
    m_engine->DispatchPass(); // row 2 -> line 1, whose phone never answers it
    ASSERT_TRUE(pumpUntil([&] { return first->journal().size() == 2; }, 10000));
    if (loss == Loss::Killed)
        first->kill();
    else
        first->command(QStringLiteral("drop"));
    ASSERT_TRUE(pumpUntil([&] { return !m_lines->Item(0)->ClientConnecting(); }, 10000));

    m_engine->DispatchPass(); // row 3 -> line 2, while line 1 still waits
    ASSERT_TRUE(pumpUntil([&] { return cell(run, 2, TDestModel::ColState) == QLatin1String("1"); }, 10000));
    EXPECT_EQ(cell(run, 2, TDestModel::ColChNo), QStringLiteral("2"));

    ASSERT_TRUE(pumpUntil([this] { return Line(0)->LineBusy.load() == 0; }, 30000));
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), QStringLiteral("失敗"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColState), QStringLiteral("2"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColChNo), QStringLiteral("1"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColExecNum), QStringLiteral("1"));
    EXPECT_EQ(run.state().Totals.Failures, 1);
    EXPECT_EQ(run.state().Totals.Successes, 2);
    EXPECT_TRUE(LinkTest::logContains(*m_lines->Item(0), TelComTexts::LogSmsTimeout));
    EXPECT_EQ(run.state().Lines.line(0).Status, WorkerTexts::Waiting);
    if (loss == Loss::Killed) {
        // no phone on the line: the idle image, and the rows go to line 2
        EXPECT_EQ(run.state().Lines.line(0).Img, TLineView::Image::Idle);
        m_engine->DispatchPass();
        waitLinesFree();
        EXPECT_EQ(cell(run, 3, TDestModel::ColChNo), QStringLiteral("2"));
        back = std::make_unique<LinkTest::PhoneSim>(
            QStringList{QStringLiteral("--port"), QString::number(base), QStringLiteral("--own-number"),
                        QStringLiteral("08011110001")});
        ASSERT_PHONES(*back);
    }
    ASSERT_TRUE(pumpUntil([&] { return m_lines->Item(0)->ClientConnecting(); }, 30000))
        << "the phone did not come back";
    const int next = run.state().CurRow; // 0-based index of the next row
    m_engine->DispatchPass();
    waitLinesFree();
    EXPECT_EQ(cell(run, next, TDestModel::ColChNo), QStringLiteral("1"));
    EXPECT_EQ(cell(run, next, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_TRUE(runUntilStopped(1));

    EXPECT_EQ(run.state().Totals.Successes, 5);
    EXPECT_EQ(run.state().Totals.Failures, 1);
    EXPECT_EQ(run.state().Totals.Unsent, 0);
    const std::map<QString, int> requests = requestsByNumber({first.get(), &second, back.get()});
    EXPECT_EQ(requests.size(), 6u);
    for (const auto &[to, n] : requests)
        EXPECT_EQ(n, 1) << to.toStdString() << " went out " << n << " times";
    EXPECT_EQ(column(QStringLiteral("select TEL_NO || ':' || RESULT_CD || ':' || CH_NO from LOG_T where "
                                    "RESULT_CD = 2")),
              QStringList{unanswered + QStringLiteral(":2:1")});
    EXPECT_EQ(column(QStringLiteral("select count(*) || '/' || count(distinct TEL_NO) from LOG_T")),
              QStringList{QStringLiteral("6/6")});
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->Items(1)->ResultCd, 2);
    EXPECT_EQ(saved->ConOKCnt, 5);
    EXPECT_EQ(saved->ConNGCnt, 1);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, PhoneLost, ::testing::Values(Loss::Killed, Loss::Dropped),
                         [](const ::testing::TestParamInfo<Loss> &info) {
                             return info.param == Loss::Killed ? std::string("Killed")
                                                               : std::string("Dropped");
                         });

// The same over Bluetooth: the serial device goes away while a send waits (the link closes its
// port); the row fails once, and when the device is back the line manager's check opens it again
// and the line takes the next row.
TEST_F(SendEngineTest, BluetoothDeviceLostInMidSend)
{
    constexpr int ComPort = 7;
    auto pty = std::make_unique<LinkTest::PtyPair>(ComPort);
    ASSERT_TRUE(pty->ready()) << "socat did not start";
    Platform::setSerialPortPattern(pty->pattern());
    const auto resetPattern = qScopeGuard([] { Platform::setSerialPortPattern(QString()); });
    const QString unanswered = QStringLiteral("09000000002");
    auto phone = std::make_unique<LinkTest::PhoneSim>(QStringList{QStringLiteral("--serial"), pty->phoneEnd(),
                                                                  QStringLiteral("--silent-match"),
                                                                  QStringLiteral("^") + unanswered});
    ASSERT_PHONES(*phone);
    connectLines({{ComPort, 1, QStringLiteral("BT電話")}});
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(3));
    ASSERT_TRUE(m_engine->btnStartClick(1));
    m_engine->DispatchPass();
    waitLinesFree();
    m_engine->DispatchPass();
    ASSERT_TRUE(pumpUntil([&] { return phone->journal().size() == 2; }, 10000));
    phone->kill();
    pty->stop();
    ASSERT_TRUE(pumpUntil([this] { return Line(0)->LineBusy.load() == 0; }, 30000));
    EXPECT_FALSE(m_lines->Item(0)->ClientConnecting());
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), QStringLiteral("失敗"));
    EXPECT_EQ(run.state().Totals.Failures, 1);
    m_engine->DispatchPass(); // no usable line: the row waits
    EXPECT_EQ(run.state().CurRow, 2);

    pty = std::make_unique<LinkTest::PtyPair>(ComPort);
    ASSERT_TRUE(pty->ready()) << "socat did not start";
    Platform::setSerialPortPattern(pty->pattern());
    phone = std::make_unique<LinkTest::PhoneSim>(QStringList{QStringLiteral("--serial"), pty->phoneEnd()});
    ASSERT_PHONES(*phone);
    m_lines->AndroidTimerTimer(); // the line manager's check: reconnects the link that is not active
    ASSERT_TRUE(pumpUntil([&] { return m_lines->Item(0)->ClientConnecting(); }, 10000));
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_EQ(cell(run, 2, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_EQ(run.state().Totals.Successes, 2);
    EXPECT_EQ(run.state().Totals.Failures, 1);
    ASSERT_EQ(phone->journal().size(), 1u);
    EXPECT_EQ(phone->journal()[0].value(QStringLiteral("to")).toString(), QStringLiteral("09000000003"));
    EXPECT_EQ(column(QStringLiteral("select count(*) || '/' || sum(RESULT_CD) from LOG_T")),
              QStringList{QStringLiteral("3/4")});
}

// The operator stops a run while a send waits on a phone that has gone: the stop waits for that
// send's end (its timeout), records it, and saves; nothing hangs.
TEST_F(SendEngineTest, StopWhileTheLostPhoneIsAwaitedEndsWithTheSendRecorded)
{
    startPhones(1, {QStringLiteral("--silent-match"), QStringLiteral("^09000000001$")});
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(2));
    ASSERT_TRUE(m_engine->btnStartClick(1));
    m_engine->DispatchPass();
    ASSERT_TRUE(pumpUntil([&] { return m_sim->journal().size() == 1; }, 10000));
    m_sim->kill();
    m_engine->StopJob(1); // returns once the send has ended and its result is recorded
    EXPECT_TRUE(jobStopped(1));
    EXPECT_EQ(Line(0)->LineSending.load(), 0);
    EXPECT_EQ(cell(run, 0, TDestModel::ColResult), QStringLiteral("失敗"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColState), QStringLiteral("0"));
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(run.FilePath())));
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->Items(0)->ResultCd, 2);
    EXPECT_EQ(saved->NonCnt, 1);
    EXPECT_EQ(column(QStringLiteral("select CALL_NUM from HISTORY")), QStringList{QStringLiteral("1")});
}

// ---------------------------------------------------------------------------------------------
// The line's worker: its interval, and a worker that is not there.

// A line keeps its send interval before it takes the next row; neither the stop of the run nor the
// end of the program waits for it: the stop waits for the send in flight only (its result is in the
// file), and the end cuts the interval short.
TEST_F(SendEngineTest, TheIntervalHoldsTheLineButNeitherTheStopNorTheEnd)
{
    startPhones(1);
    TCtrl c = ctrl();
    c.SEND_INTERVAL = 60;
    setCtrl(c);
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(2));
    ASSERT_TRUE(m_engine->btnStartClick(1));
    m_engine->DispatchPass();
    ASSERT_TRUE(pumpUntil([&] { return run.state().Totals.Sent == 1; }, 15000));
    ASSERT_TRUE(pumpUntil([this] { return Line(0)->LineSending.load() == 0; }, 15000));
    EXPECT_EQ(Line(0)->LineBusy.load(), 1); // in its interval
    m_engine->DispatchPass();
    EXPECT_EQ(run.state().CurRow, 1); // the second row waits for the line
    EXPECT_EQ(m_sim->journal().size(), 1u);

    QElapsedTimer waited;
    waited.start();
    m_engine->StopJob(1);
    EXPECT_LT(waited.elapsed(), 5000);
    EXPECT_TRUE(jobStopped(1));
    EXPECT_EQ(TPeltoTelObject::Load(run.FilePath())->CallCnt, 1);
    EXPECT_EQ(Line(0)->LineBusy.load(), 1);

    waited.restart();
    m_runtime->shutdown(TRuntime::ShutdownKind::Exit);
    EXPECT_LT(waited.elapsed(), 5000);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
}

// A line whose worker has ended (or never started) takes no row: the line is never left busy for
// it, the row is not counted as handed on, and the other line sends it.
TEST_F(SendEngineTest, ALineWithoutItsWorkerTakesNoRow)
{
    startPhones(2);
    Dialogs::Script script;
    Cmn::OneWindowPerLine = false;
    TJobRun &run = addJob(1, numberedRows(2));
    ASSERT_TRUE(m_engine->btnStartClick(1));
    Line(0)->LineWorker->requestExit();
    ASSERT_TRUE(pumpUntil([this] { return Line(0)->LineWorker->ended(); }, 5000));
    // handed to the worker directly: refused, nothing changes
    TSendOrder order;
    EXPECT_FALSE(Line(0)->LineWorker->handOver(order));
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_EQ(Line(0)->LineBusy.load(), 0);
    EXPECT_EQ(run.state().Totals.Sent, 2);
    EXPECT_EQ(cell(run, 0, TDestModel::ColChNo), QStringLiteral("2"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColChNo), QStringLiteral("2"));
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
}

// ---------------------------------------------------------------------------------------------
// The clock jumps.

// The clock jumps past the end of a scheduled job's period while its send is on its way, and a
// second job still runs on another line (lines not kept to one window): the stop waits for that
// send, so the saved file holds its result; a jump back before the schedule hands out nothing and
// stops nothing; the other job goes on.
TEST_F(SendEngineTest, ClockJumpsPastThePeriodWhileASendIsOnItsWay)
{
    startPhones(2, {QStringLiteral("--delay"), QStringLiteral("1500")});
    Cmn::OneWindowPerLine = false;
    const QDate day = QDate::currentDate().addDays(3);
    std::atomic<double> now{at(day, 10, 30)};
    m_clock = [&now] { return now.load(); };
    Dialogs::Script script;
    TJobRun &scheduled = addJob(1, numberedRows(3));
    scheduled.state().Settings.ScheduleMode = ScheduleModes::BySchedule;
    scheduled.state().Schedule.append({at(day, 10, 0), at(day, 12, 0), 0.0, 0.0});
    std::vector<RowSpec> otherRows;
    for (int i = 1; i <= 6; ++i)
        otherRows.push_back({QStringLiteral("0910000000") + QString::number(i)});
    TJobRun &other = addJob(2, otherRows);
    ASSERT_TRUE(m_engine->btnStartClick(1));
    ASSERT_TRUE(m_engine->btnStartClick(2));

    m_engine->DispatchPass(); // job 1 -> line 1, job 2 -> line 2, both answered after 1.5 s
    waitLinesFree();
    now = at(day, 9, 0); // back before the schedule: job 1 idles
    m_engine->DispatchPass();
    EXPECT_EQ(scheduled.state().CurRow, 1);
    EXPECT_FALSE(jobStopped(1));
    waitLinesFree();
    now = at(day, 11, 0);
    m_engine->DispatchPass(); // row 2 of job 1 -> line 1
    EXPECT_EQ(scheduled.state().CurRow, 2);
    now = at(day, 12, 30); // past the period while row 2 is on its way
    m_engine->DispatchPass();
    EXPECT_TRUE(jobStopped(1));
    EXPECT_FALSE(jobStopped(2));
    EXPECT_TRUE(logText().contains(DispatchTexts::EndTimeStop + QStringLiteral("1")));
    auto saved = TPeltoTelObject::Load(scheduled.FilePath());
    EXPECT_EQ(saved->Items(1)->ResultCd, 1);
    EXPECT_EQ(saved->ConOKCnt, 2);
    EXPECT_EQ(saved->NonCnt, 1);
    EXPECT_TRUE(runUntilStopped(2));
    EXPECT_EQ(other.state().Totals.Successes, 6);
}

// ---------------------------------------------------------------------------------------------
// The database server stops in mid-run and comes back.

class DatabaseLost : public SendEngineTest
{
protected:
    void chooseDatabase() override
    {
        m_serverUp = m_server.start(path(QStringLiteral("fbserver")), IniKeys::DbUser.defaultValue,
                                    IniKeys::DbPassword.defaultValue, &m_serverError);
        if (m_serverUp)
            Cmn::DbPath = m_server.databasePath(path(QStringLiteral("SMSDB.FDB")));
    }
    void TearDown() override
    {
        SendEngineTest::TearDown();
        m_server.stop();
    }
    QStringList loggedNumbers() const
    {
        return column(QStringLiteral("select TEL_NO from LOG_T order by LOG_NO"));
    }

    FbTestServer m_server;
    bool m_serverUp = false;
    QString m_serverError;
};

// Sends go on while the database is away; each result still reaches the grid, the totals and the
// journal; the failed send-log rows are logged with their statements and are not in the database;
// once the server is back the following sends are recorded again, the stop writes the two rows
// that had failed, and it saves every result.
TEST_F(DatabaseLost, SendsGoOnAndAreRecordedAgainWhenItIsBack)
{
    if (!m_serverUp)
        SKIP_UNLESS_CI(m_serverError.toStdString());
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(5));
    ASSERT_TRUE(m_engine->btnStartClick(1));
    const auto sendOne = [&] {
        m_engine->DispatchPass();
        waitLinesFree();
    };
    sendOne();
    EXPECT_EQ(loggedNumbers(), QStringList{QStringLiteral("09000000001")});

    m_server.stop();
    sendOne();
    sendOne();
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_EQ(cell(run, 2, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_EQ(run.state().Totals.Successes, 3);
    {
        QFile journal(TResultJournal::PathFor(run.FilePath()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        EXPECT_EQ(journal.readAll().count("\nR\t"), 3);
    }
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("dmCmn.InsertDialLog ERROR: ")), 2) << log.toStdString();
    for (const QString &number : {QStringLiteral("09000000002"), QStringLiteral("09000000003")})
        EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("★SQL=insert into LOG_T .*'") + number)))
            << number.toStdString();
    EXPECT_EQ(lineLog(0).count(QStringLiteral("UpdateResultStatus_DB Message=")), 2);

    QString error;
    ASSERT_TRUE(m_server.restart(&error)) << error.toStdString();
    sendOne();
    EXPECT_EQ(loggedNumbers(), (QStringList{QStringLiteral("09000000001"), QStringLiteral("09000000004")}));
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_EQ(loggedNumbers(), (QStringList{QStringLiteral("09000000001"), QStringLiteral("09000000004"),
                                            QStringLiteral("09000000005"), QStringLiteral("09000000002"),
                                            QStringLiteral("09000000003")}));
    EXPECT_EQ(run.state().Totals.Successes, 5);
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->ConOKCnt, 5);
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(run.FilePath())));
    // The run's history row goes through the main connection, opened once at the start and broken
    // by the server's restart: the stop tells that failure after the save, and the row is left
    // as the start wrote it rather than shown as updated.
    ASSERT_EQ(viewOf(run).errors.size(), 1);
    EXPECT_FALSE(viewOf(run).errors[0].isEmpty());
    EXPECT_EQ(column(QStringLiteral("select coalesce(CALL_NUM, -1) from HISTORY")),
              QStringList{QStringLiteral("-1")});
    EXPECT_EQ(script.texts(), viewOf(run).errors);
}

class JobRunDatabaseLost : public World
{
protected:
    FbTestServer m_server;
};

// The command-line run whose database server stops while the last send waits: that send's
// send-log row fails (also when the stop tries it again), the stop saves every result into the
// file, keeps the row in the journal and says so, and the history update that fails makes the
// tool end with status 1 while it tells, rightly, that the file is saved. The next run, with the
// server back, writes that row first.
TEST_F(JobRunDatabaseLost, TheToolTellsWhatWasSaved)
{
    QString error;
    if (!m_server.start(path(QStringLiteral("fbserver")), IniKeys::DbUser.defaultValue,
                        IniKeys::DbPassword.defaultValue, &error))
        SKIP_UNLESS_CI(error.toStdString());
    Cmn::DbPath = m_server.databasePath(path(QStringLiteral("SMSDB.FDB")));
    ASSERT_TRUE(createDatabaseForTheTool());
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 1);
    TPeltoTelObject job;
    job.Message = QStringLiteral("お知らせ");
    for (int i = 1; i <= 3; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i;
        r->TelNo = QStringLiteral("0900000000") + QString::number(i);
    }
    const QString file = path(QStringLiteral("run.qjb"));
    job.SaveToFile(file);
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base), QStringLiteral("--silent-match"),
                            QStringLiteral("^09000000003$")});
    ASSERT_PHONES(sim);

    auto tool = startJobRun(common, file, {});
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() == 3; }, 60000)) << tool->readAll().toStdString();
    m_server.stop();
    ASSERT_TRUE(tool->waitForFinished(60000));
    const QString output = QString::fromUtf8(tool->readAll());
    EXPECT_EQ(tool->exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("\nsaved ") + file)) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("NOT saved"))) << output.toStdString();
    EXPECT_TRUE(output.contains(JournalTexts::MsgSendLogPending.arg(1))) << output.toStdString();
    auto saved = TPeltoTelObject::Load(file);
    EXPECT_EQ(saved->ConOKCnt, 2);
    EXPECT_EQ(saved->ConNGCnt, 1);
    EXPECT_TRUE(QFile::exists(TResultJournal::PathFor(file)));

    ASSERT_TRUE(m_server.restart(&error)) << error.toStdString();
    EXPECT_EQ(column(QStringLiteral("select TEL_NO from LOG_T order by LOG_NO")),
              (QStringList{QStringLiteral("09000000001"), QStringLiteral("09000000002")}));
    auto again = startJobRun(common, file, {QStringLiteral("--from-unsent")});
    ASSERT_TRUE(again->waitForFinished(60000));
    const QString second = QString::fromUtf8(again->readAll());
    EXPECT_EQ(again->exitCode(), 2) << second.toStdString(); // nothing is left unsent
    EXPECT_TRUE(second.contains(JournalTexts::MsgSendLogRestored.arg(1))) << second.toStdString();
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_EQ(column(QStringLiteral("select TEL_NO from LOG_T order by LOG_NO")),
              (QStringList{QStringLiteral("09000000001"), QStringLiteral("09000000002"),
                           QStringLiteral("09000000003")}));
    EXPECT_EQ(column(QStringLiteral("select coalesce(CALL_NUM, -1) from HISTORY")),
              QStringList{QStringLiteral("-1")});
}

// ---------------------------------------------------------------------------------------------
// The database server hangs (SIGSTOP): it keeps its connections and answers nothing.

class DatabaseFrozen : public DatabaseLost
{
protected:
    // LOG_T rows by destination: number -> rows.
    std::map<QString, int> loggedCounts() const
    {
        std::map<QString, int> out;
        for (const QString &n : loggedNumbers())
            ++out[n];
        return out;
    }
};

// Sends go on while the database does not answer: each line is free again after its send, not after
// the database. The stop is bounded: it saves every result, keeps the journal with the send-log
// rows that did not arrive, and says how many. Once the server answers again the next stop writes
// exactly those rows, none twice, and the journal goes.
TEST_F(DatabaseFrozen, SendsGoOnTheStopIsBoundedAndTheNextStopWritesWhatWasMissing)
{
    if (!m_serverUp)
        SKIP_UNLESS_CI(m_serverError.toStdString());
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(5));
    QStringList &told = viewOf(run).told;
    ASSERT_TRUE(m_engine->btnStartClick(1));
    m_engine->DispatchPass();
    waitLinesFree();
    EXPECT_EQ(loggedNumbers(), QStringList{QStringLiteral("09000000001")});

    ASSERT_TRUE(m_server.freeze());
    QElapsedTimer sends;
    sends.start();
    for (int i = 0; i < 3; ++i) {
        m_engine->DispatchPass();
        ASSERT_TRUE(pumpUntil([this] { return !AnyLineBusy(); }, 15000));
    }
    EXPECT_LT(sends.elapsed(), TdmCmn::AnswerBoundMs) << "a send waited for the database";
    for (int row = 1; row <= 3; ++row)
        EXPECT_EQ(cell(run, row, TDestModel::ColResult), QStringLiteral("成功"));

    QElapsedTimer stop;
    stop.start();
    m_engine->StopJob(1);
    const qint64 stopMs = stop.elapsed();
    RecordProperty("StopMs", int(stopMs));
    EXPECT_LT(stopMs, TdmCmn::AnswerBoundMs + 3000);
    // the history row could not be written: the database's error, after the bound; and the rows
    // the send log is missing
    ASSERT_EQ(viewOf(run).errors.size(), 1);
    EXPECT_TRUE(viewOf(run).errors[0].startsWith(DmCmnText::MsgNoAnswer.arg(TdmCmn::AnswerBoundMs / 1000)))
        << viewOf(run).errors[0].toStdString();
    EXPECT_TRUE(jobStopped(1));
    EXPECT_EQ(told, (QStringList{JournalTexts::MsgSendLogPending.arg(3), viewOf(run).errors[0]}));
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->ConOKCnt, 4);
    const QString journal = TResultJournal::PathFor(run.FilePath());
    ASSERT_TRUE(QFile::exists(journal));
    {
        const TJournalRecovery kept = ReadJournal(*saved, run.FilePath(), 1);
        EXPECT_TRUE(kept.stopped);
        EXPECT_FALSE(kept.damaged);
        QStringList pending;
        for (const TDiaLog &l : kept.pendingLog)
            pending << l.TEL_NO;
        EXPECT_EQ(pending, (QStringList{QStringLiteral("09000000002"), QStringLiteral("09000000003"),
                                        QStringLiteral("09000000004")}));
    }

    ASSERT_TRUE(m_server.thaw());
    ASSERT_TRUE(pumpUntil([this] { return SendLogIdle(); }, 15000));
    told.clear();
    m_engine->StopJob(1); // on the idle window: the rows the journal kept go to LOG_T
    // (an insert that was on its way when the stop gave up may have arrived after all: the catch-up
    // finds it there and writes the others)
    ASSERT_EQ(told.size(), 1);
    bool toldRestored = false;
    for (int rows = 0; rows <= 3; ++rows)
        toldRestored |= told[0] == JournalTexts::MsgSendLogRestored.arg(rows);
    EXPECT_TRUE(toldRestored) << told[0].toStdString();
    EXPECT_FALSE(QFile::exists(journal));
    const std::map<QString, int> logged = loggedCounts();
    EXPECT_EQ(logged.size(), 4u);
    for (const auto &[number, rows] : logged)
        EXPECT_EQ(rows, 1) << number.toStdString() << " is in the send log " << rows << " times";
    // the history row, given up at the first stop, is written by this one
    EXPECT_EQ(column(QStringLiteral("select CALL_NUM from HISTORY")), QStringList{QStringLiteral("4")});
    EXPECT_EQ(script.texts().size(), 3) << script.texts().join(QLatin1Char('|')).toStdString();
}

// The start of a run while the database does not answer gives up after the bound with the
// database's error (the history row's insert); nothing is sent. Once the server answers, the same
// window starts and runs.
TEST_F(DatabaseFrozen, TheStartGivesUpAfterTheBound)
{
    if (!m_serverUp)
        SKIP_UNLESS_CI(m_serverError.toStdString());
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, numberedRows(2));
    ASSERT_TRUE(m_server.freeze());
    QElapsedTimer start;
    start.start();
    EXPECT_FALSE(m_engine->btnStartClick(1));
    EXPECT_LT(start.elapsed(), TdmCmn::AnswerBoundMs + 3000);
    ASSERT_EQ(viewOf(run).errors.size(), 1);
    EXPECT_TRUE(viewOf(run).errors[0].startsWith(DmCmnText::MsgNoAnswer.arg(TdmCmn::AnswerBoundMs / 1000)))
        << viewOf(run).errors[0].toStdString();
    EXPECT_TRUE(jobStopped(1));
    m_engine->DispatchPass();
    EXPECT_TRUE(m_sim->journal().empty());

    ASSERT_TRUE(m_server.thaw());
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_EQ(run.state().Totals.Successes, 2);
    EXPECT_EQ(loggedNumbers().size(), 2);
}

class JobRunDatabaseFrozen : public World
{
protected:
    FbTestServer m_server;
};

// The command-line run whose database server hangs in mid-run: the sends go on, SIGTERM ends the
// tool within 10 s with status 4, and the journal keeps the send-log rows that did not arrive. With
// the server answering again, the next run writes exactly those rows, none twice.
TEST_F(JobRunDatabaseFrozen, SigtermEndsItWithinTenSecondsAndTheNextRunWritesTheMissingRows)
{
    QString error;
    if (!m_server.start(path(QStringLiteral("fbserver")), IniKeys::DbUser.defaultValue,
                        IniKeys::DbPassword.defaultValue, &error))
        SKIP_UNLESS_CI(error.toStdString());
    Cmn::DbPath = m_server.databasePath(path(QStringLiteral("SMSDB.FDB")));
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
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 2; }, 60000)) << tool->readAll().toStdString();
    ASSERT_TRUE(m_server.freeze());
    const size_t atFreeze = sim.journal().size();
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= atFreeze + 3; }, 15000))
        << "the sends stopped with the database";
    QElapsedTimer ending;
    ending.start();
    ASSERT_EQ(::kill(pid_t(tool->processId()), SIGTERM), 0);
    const bool ended = tool->waitForFinished(30000);
    const qint64 endMs = ending.elapsed();
    RecordProperty("SigtermToExitMs", int(endMs));
    const QString output = QString::fromUtf8(tool->readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_LT(endMs, 10000) << output.toStdString();
    EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool->exitCode(), 4) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("\nsaved ") + file)) << output.toStdString();
    const QString journal = TResultJournal::PathFor(file);
    ASSERT_TRUE(QFile::exists(journal));
    auto saved = TPeltoTelObject::Load(file);
    const TJournalRecovery kept = ReadJournal(*saved, file, 1);
    EXPECT_TRUE(kept.stopped);
    EXPECT_GE(kept.pendingLog.size(), 3u);
    EXPECT_TRUE(output.contains(JournalTexts::MsgSendLogPending.arg(kept.pendingLog.size())))
        << output.toStdString();
    const size_t sentFirst = sim.journal().size();
    EXPECT_EQ(saved->CallCnt, int(sentFirst));

    ASSERT_TRUE(m_server.thaw());
    auto again = startJobRun(common, file, {QStringLiteral("--from-unsent")});
    ASSERT_TRUE(again->waitForFinished(120000));
    const QString second = QString::fromUtf8(again->readAll());
    EXPECT_EQ(again->exitCode(), 0) << second.toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("前回の送信で送信ログに登録できなかった")))
        << second.toStdString();
    EXPECT_FALSE(QFile::exists(journal));
    // every number went out once, and is in the send log once
    EXPECT_EQ(sim.journal().size(), 30u);
    EXPECT_EQ(column(QStringLiteral("select count(*) || '/' || count(distinct TEL_NO) from LOG_T")),
              QStringList{QStringLiteral("30/30")});
}

// ---------------------------------------------------------------------------------------------
// The failure mail is due and its server is gone.

enum class MailServerState {
    Gone,   // it was there and has ended: nothing listens on its port
    Silent, // it takes the connection and never says a word
};

class FailureMailServer : public SendEngineTest, public ::testing::WithParamInterface<MailServerState>
{
};

// The mail fails, which the line's log tells once; no line waits for it, and the run ends with every
// result in the grid, the totals and the send log, and nothing is shown. A mail server that never
// answers does not hold the end of the program either.
TEST_P(FailureMailServer, DoesNotHoldTheRun)
{
    int port = 0;
    QTcpServer silent;
    if (GetParam() == MailServerState::Gone) {
        SmtpTestServer smtp;
        if (!smtp.isRunning())
            SKIP_UNLESS_CI(smtp.startError().toStdString());
        port = smtp.port();
    } else {
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
    }
    startPhones(2, {QStringLiteral("--error-match"), QStringLiteral("^0700")});
    TCtrl c = ctrl();
    c.MailServer.SenderMail = QStringLiteral("pelto@example.com");
    c.MailServer.SmtpServer = QStringLiteral("127.0.0.1");
    c.MailServer.SmtpPort = QString::number(port);
    c.MAIL_ERROR_TO = QStringLiteral("admin@example.com");
    c.MAIL_ERROR_COUNT_TALK = 1;
    setCtrl(c);
    Dialogs::Script script;
    std::vector<RowSpec> rows = {{QStringLiteral("07000000001")}};
    for (int i = 2; i <= 5; ++i)
        rows.push_back({QStringLiteral("0900000000") + QString::number(i)});
    TJobRun &run = addJob(1, rows);
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    // the mail went to the mail sender: line 1 took the next row at once
    EXPECT_EQ(cell(run, 1, TDestModel::ColChNo), QStringLiteral("1"));
    EXPECT_EQ(run.state().Totals.Failures, 1);
    EXPECT_EQ(run.state().Totals.Successes, 4);
    EXPECT_EQ(run.state().Totals.Unsent, 0);
    EXPECT_EQ(column(QStringLiteral("select count(*) from LOG_T")), QStringList{QStringLiteral("5")});
    EXPECT_EQ(Line(0)->LineErrorMailState.load(), -1);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
    if (GetParam() == MailServerState::Silent) {
        // the end of the program does not wait for a server that never answers
        ASSERT_FALSE(m_engine->mailSender().idle());
        QElapsedTimer ending;
        ending.start();
        m_runtime->shutdown(TRuntime::ShutdownKind::Exit);
        EXPECT_LT(ending.elapsed(), TSendEngine::MailBoundMs + 3000);
        return;
    }
    ASSERT_TRUE(pumpUntil([this] { return m_engine->mailSender().idle(); }, 30000));
    const QString log = lineLog(0);
    EXPECT_EQ(log.count(QStringLiteral("SenderMail=")), 1) << log.toStdString();
    EXPECT_EQ(log.count(WorkerTexts::MailSuffix), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(WorkerTexts::MailSent));
}

INSTANTIATE_TEST_SUITE_P(States, FailureMailServer,
                         ::testing::Values(MailServerState::Gone, MailServerState::Silent),
                         [](const ::testing::TestParamInfo<MailServerState> &info) {
                             return info.param == MailServerState::Gone ? std::string("Gone")
                                                                        : std::string("Silent");
                         });

// ---------------------------------------------------------------------------------------------
// The job's folder cannot be written at the start or at the stop of a run.

class JobFileReadOnly : public SendEngineTest
{
protected:
    void SetUp() override
    {
        SendEngineTest::SetUp();
        m_jobFolder = QStringLiteral("jobs/");
        QDir().mkpath(path(QStringLiteral("jobs")));
    }
};

// At the stop: the stream error reaches the operator, the run is over, and every result stays in
// the window and in the journal; the rest of the stop is done all the same (the history row
// written, the run told as stopped, the job file's lock released). Once the folder can be written
// again, a save keeps the results and the journal goes.
TEST_F(JobFileReadOnly, AtTheStopTheResultsStayInTheWindowAndTheJournal)
{
    startPhones(1, {QStringLiteral("--error-match"), QStringLiteral("^0700")});
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000001")}, {QStringLiteral("07000000002")}});
    int stopped = 0;
    std::vector<bool> running;
    QObject::connect(&run, &TJobRun::stopped, &run, [&] { ++stopped; });
    QObject::connect(&run, &TJobRun::runningChanged, &run, [&](bool r) { running.push_back(r); });
    ASSERT_TRUE(m_engine->btnStartClick(1));
    ReadOnlyFolder readOnly(path(QStringLiteral("jobs")));
    if (!readOnly.done())
        SKIP_UNLESS_CI("the folder could not be made read-only");
    EXPECT_TRUE(runUntilStopped(1));
    const QStringList &reported = viewOf(run).errors;
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].startsWith(QStringLiteral("Error opening \"") +
                                       QDir::toNativeSeparators(run.FilePath()) + QStringLiteral("\" - ")))
        << reported[0].toStdString();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    EXPECT_FALSE(run.holdsFileLock(run.FilePath()));
    EXPECT_TRUE(run.Modified());
    EXPECT_EQ(run.state().CurRow, -1);
    EXPECT_EQ(cell(run, 0, TDestModel::ColResult), QStringLiteral("成功"));
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), QStringLiteral("失敗"));
    EXPECT_EQ(run.state().Totals.Sent, 2);
    // the file on disk is the one saved at the start
    EXPECT_EQ(TPeltoTelObject::Load(run.FilePath())->CallCnt, 0);
    {
        // what opening the job now would put back
        auto job = TPeltoTelObject::Load(run.FilePath());
        const TJournalRecovery recovery = RecoverJournal(*job, run.FilePath(), 1);
        EXPECT_EQ(recovery.results, 2);
        EXPECT_EQ(job->ConOKCnt, 1);
        EXPECT_EQ(job->ConNGCnt, 1);
    }
    EXPECT_EQ(column(QStringLiteral("select CALL_NUM from HISTORY")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(column(QStringLiteral("select count(*) from LOG_T")), QStringList{QStringLiteral("2")});

    readOnly.release();
    run.GetPeltoTelData();
    run.SaveProcessFile();
    auto saved = TPeltoTelObject::Load(run.FilePath());
    EXPECT_EQ(saved->ConOKCnt, 1);
    EXPECT_EQ(saved->ConNGCnt, 1);
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(run.FilePath())));
}

// At the start: the stream error reaches the operator, nothing runs, and neither a history row nor
// a journal is made; the file keeps its results.
TEST_F(JobFileReadOnly, AtTheStartNothingRuns)
{
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000001"), 1}, {QStringLiteral("09000000002")}});
    ReadOnlyFolder readOnly(path(QStringLiteral("jobs")));
    if (!readOnly.done())
        SKIP_UNLESS_CI("the folder could not be made read-only");
    EXPECT_FALSE(m_engine->btnStartClick(1));
    const QString error = viewOf(run).errors.value(0);
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Error opening \"") + QDir::toNativeSeparators(run.FilePath())))
        << error.toStdString();
    EXPECT_TRUE(jobStopped(1));
    m_engine->DispatchPass();
    EXPECT_TRUE(m_sim->journal().empty());
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(run.FilePath())));
    EXPECT_EQ(column(QStringLiteral("select count(*) from HISTORY")), QStringList{QStringLiteral("0")});
    EXPECT_EQ(TPeltoTelObject::Load(run.FilePath())->Items(0)->ResultCd, 1);
}

} // namespace
