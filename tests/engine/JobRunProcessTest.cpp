// The run of a job beside other writers of its file and under termination signals: the lock of
// the job file (the tool's job run against job import and job write, a window's start against a
// run elsewhere), SIGINT and SIGTERM while the tool waits for the phones and while it sends, and a
// job file the run could not write back.
#include "SendEngineFixture.h"

#include "JobFileLock.h"
#include "PeltoTelObject.h"
#include "ResultJournal.h"
#include "ServiceSkip.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class JobRunProcess : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        ASSERT_TRUE(createDatabaseForTheTool());
        m_base = LinkTest::freePorts(1);
        ASSERT_GT(m_base, 0);
        m_common = writeToolConfig(m_base, 1);
    }

    // A job of `rows` numbers saved under the name.
    QString makeJob(const QString &name, int rows) const
    {
        TPeltoTelObject job;
        job.Title = name;
        job.Message = QStringLiteral("ご案内 <#名前#>様");
        for (int i = 0; i < rows; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i + 1;
            r->TelNo = QStringLiteral("0901%1").arg(i, 7, 10, QLatin1Char('0'));
            r->CustName = QStringLiteral("客%1").arg(i + 1);
        }
        const QString file = path(name + QStringLiteral(".qjb"));
        job.SaveToFile(file);
        return file;
    }

    // peltosms-tool with the tool configuration; its exit code (-1: crashed or still running after
    // the time), output and errors merged into *output.
    int tool(const QStringList &args, QString *output = nullptr, const QByteArray &input = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), m_common);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(PELTOSMS_TOOL), args);
        if (!p.waitForStarted(10000))
            return -1;
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        const bool finished = p.waitForFinished(30000);
        if (output)
            *output = QString::fromUtf8(p.readAll());
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Reads what the process wrote until the text shows (or the time is up).
    static bool waitForOutput(QProcess &p, QByteArray &seen, const QByteArray &text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!seen.contains(text) && t.elapsed() < ms && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(100);
            seen += p.readAll();
        }
        seen += p.readAll();
        return seen.contains(text);
    }

    int m_base = 0;
    QString m_common;
};

// While job run sends a job, job import and job write refuse it and leave the file as it is; the
// run's stop saves every row with its result, and afterwards the file can be written again.
TEST_F(JobRunProcess, OtherWritersAreRefusedWhileItRunsAndNoRowIsLost)
{
    const int rows = 30; // a row a pass (500 ms) on one line: long enough for the writers
    const QString file = makeJob(QStringLiteral("lock"), rows);
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(m_base), QStringLiteral("--count"),
                            QStringLiteral("1"), QStringLiteral("--delay"), QStringLiteral("40")});
    ASSERT_PHONES(sim);
    auto run = startJobRun(m_common, file, {});
    ASSERT_TRUE(run->waitForStarted(5000));
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 5; }, 60000)) << run->readAll().toStdString();
    ASSERT_EQ(run->state(), QProcess::Running);
    const QByteArray atTheStart = fileBytes(file);

    const QString csv = path(QStringLiteral("more.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("08011112222\r\n08011113333\r\n08011114444\r\n");
    }
    const QString json = path(QStringLiteral("job.json"));
    {
        QFile f(json);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"Title": "上書き", "Message": "x"})");
    }
    const struct
    {
        const char *name;
        QStringList args;
    } writers[] = {
        {"job import",
         {QStringLiteral("job"), QStringLiteral("import"), file, csv, QStringLiteral("--map"),
          QStringLiteral("0")}},
        {"job write", {QStringLiteral("job"), QStringLiteral("write"), json, file}},
    };
    for (const auto &w : writers) {
        SCOPED_TRACE(w.name);
        QString output;
        EXPECT_EQ(tool(w.args, &output), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("the job is being sent"))) << output.toStdString();
        EXPECT_EQ(fileBytes(file), atTheStart);
    }
    ASSERT_EQ(run->state(), QProcess::Running) << "the run ended before the writers were tried";

    ASSERT_TRUE(run->waitForFinished(120000));
    const QString output = QString::fromUtf8(run->readAll());
    ASSERT_EQ(run->exitCode(), 0) << output.toStdString();
    auto saved = TPeltoTelObject::Load(file);
    ASSERT_EQ(saved->Count(), rows);
    EXPECT_EQ(saved->ConOKCnt, rows);
    for (int i = 0; i < rows; ++i)
        EXPECT_EQ(saved->Items(i)->ResultCd, 1) << "row " << i + 1;
    EXPECT_FALSE(QFile::exists(TJobFileLock::PathFor(file)));

    // the run is over: the import goes in
    QString importOutput;
    EXPECT_EQ(tool(writers[0].args, &importOutput), 0) << importOutput.toStdString();
    EXPECT_EQ(TPeltoTelObject::Load(file)->Count(), rows + 3);
}

// SIGINT and SIGTERM end the run with status 4 within seconds: while it waits for the phones
// nothing is sent and the file stays as it was; while it sends, the stop saves the results.
TEST_F(JobRunProcess, SignalsEndItWithStatusFourAndTheResultsSaved)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const bool sending : {false, true}) {
            const QString name = QStringLiteral("sig%1_%2")
                                     .arg(sig)
                                     .arg(sending ? QStringLiteral("sending") : QStringLiteral("waiting"));
            SCOPED_TRACE(name.toStdString());
            const QString file = makeJob(name, 100);
            const QByteArray before = fileBytes(file);
            std::unique_ptr<LinkTest::PhoneSim> sim;
            if (sending) {
                sim = std::make_unique<LinkTest::PhoneSim>(
                    QStringList{QStringLiteral("--port"), QString::number(m_base), QStringLiteral("--count"),
                                QStringLiteral("1"), QStringLiteral("--delay"), QStringLiteral("40")});
                ASSERT_PHONES(*sim);
            }
            auto run = startJobRun(m_common, file, {});
            ASSERT_TRUE(run->waitForStarted(5000));
            QByteArray output;
            if (sending) {
                ASSERT_TRUE(pumpUntil([&] { return sim->journal().size() >= 3; }, 60000))
                    << run->readAll().toStdString();
            } else {
                ASSERT_TRUE(waitForOutput(*run, output, "waiting for", 30000)) << output.toStdString();
                QThread::msleep(300);
            }
            ASSERT_EQ(run->state(), QProcess::Running);
            ::kill(pid_t(run->processId()), sig);
            QElapsedTimer t;
            t.start();
            const bool ended = run->waitForFinished(10000);
            output += run->readAll();
            ASSERT_TRUE(ended) << "still running 10 s after the signal\n" << output.toStdString();
            EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_EQ(run->exitCode(), 4) << output.toStdString();
            EXPECT_FALSE(QFile::exists(TJobFileLock::PathFor(file)));
            if (!sending) {
                EXPECT_EQ(fileBytes(file), before);
                EXPECT_TRUE(output.contains("nothing was sent")) << output.toStdString();
                continue;
            }
            // every answer the phone gave is in the saved file; the journal went with the clean save
            const auto saved = TPeltoTelObject::Load(file);
            // (the simulator's own record of the last answer may follow it by a moment)
            EXPECT_TRUE(pumpUntil([&] { return size_t(saved->CallCnt) == sim->journal().size(); }, 3000))
                << saved->CallCnt << " saved, " << sim->journal().size() << " answered\n"
                << output.toStdString();
            EXPECT_GE(saved->CallCnt, 3);
            EXPECT_LT(saved->CallCnt, 100);
            EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
            EXPECT_TRUE(output.contains("saved ")) << output.toStdString();
        }
    }
}

// Sets or clears the immutable attribute of a file (what makes it read-only also for root).
bool setImmutable(const QString &file, bool on)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A job file the run could not write back is refused at once, before the tool waits for a phone
// (none comes here) and with the file untouched.
TEST_F(JobRunProcess, AReadOnlyJobFileIsRefusedAtTheStart)
{
    const QString file = makeJob(QStringLiteral("readonly"), 3);
    const QByteArray before = fileBytes(file);
    const bool immutable = setImmutable(file, true);
    const auto undo = qScopeGuard([&] {
        setImmutable(file, false);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    });
    if (!immutable && !(::geteuid() != 0 && QFile::setPermissions(file, QFile::ReadOwner)))
        SKIP_UNLESS_CI("the job file could not be made read-only");
    auto run = startJobRun(m_common, file, {});
    ASSERT_TRUE(run->waitForFinished(10000)) << "it waited instead of refusing";
    const QString output = QString::fromUtf8(run->readAll());
    EXPECT_EQ(run->exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("the job file cannot be written"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("waiting for"))) << output.toStdString();
    EXPECT_EQ(fileBytes(file), before);
}

// A window's start on a job file that another run holds (the tool, another program on a shared
// folder) is refused with the warning, and nothing of the start happens.
TEST_F(SendEngineTest, AStartOnAJobFileAnotherRunHoldsIsRefused)
{
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QStringLiteral("09000000001")}, {QStringLiteral("09000000002")}});
    const QByteArray before = fileBytes(run.FilePath());
    {
        TJobFileLock other(run.FilePath());
        ASSERT_EQ(other.tryLock(), TJobFileLock::Result::Taken);
        EXPECT_FALSE(m_engine->btnStartClick(1));
        EXPECT_EQ(script.texts(), QStringList{JobLockTexts::MsgBusyStart});
        EXPECT_TRUE(jobStopped(1));
        EXPECT_EQ(fileBytes(run.FilePath()), before);
        EXPECT_EQ(column(QStringLiteral("select count(*) from HISTORY")), QStringList{QStringLiteral("0")});
    }
    // let go: the start goes through, holds the file until its stop has saved it
    script.clear();
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(run.holdsFileLock(run.FilePath()));
    TJobFileLock writer(run.FilePath());
    EXPECT_EQ(writer.tryLock(), TJobFileLock::Result::Busy);
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_FALSE(run.holdsFileLock(run.FilePath()));
    EXPECT_EQ(writer.tryLock(), TJobFileLock::Result::Taken);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(u'|').toStdString();
}

} // namespace
