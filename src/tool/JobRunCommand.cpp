// peltosms-tool job run: runs one job file through the configured lines with the program's own
// send engine and database, without a window.
#include "JobRunCommand.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "FileKind.h"
#include "IniFile.h"
#include "JobFileLock.h"
#include "JobState.h"
#include "LineManager.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "Platform.h"
#include "ProgramIni.h"
#include "ResultJournal.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "StreamErrors.h"
#include "ThreadLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

namespace {

const char *const Usage =
    R"(usage: peltosms-tool job run FILE [--from-start | --from-failures | --from-unsent] [--wait SECONDS]

Runs the job file FILE (.qjb) through the lines configured in peltosms.ini, with the program's own
send engine, database and logs, and without a window: waits for the phones, starts the job as the
job window's start button does, prints the progress and the totals, and at the end of the run
saves the results into FILE, takes the history copy and updates the run's history row.
SIGINT, SIGTERM or SIGHUP stop the run like the stop button (the sends in flight are finished
first and the results saved); while it still waits for the phones they end it with nothing sent.

  --from-start     send every row again
  --from-failures  send the rows that failed, and those not sent yet
  --from-unsent    send the rows not sent yet
                   (without one: the choice the restart question preselects; from the start when
                   the job has no result yet)
  --wait SECONDS   how long to wait for the configured phones before the first send (default 60)

A job whose last run did not stop cleanly (the program or the tool ended in mid-run) is first
recovered from its result journal (FILE.journal): every recorded result is put back, and the sends
that were on their way are marked "送信不明" (state 2, failure). A journal that cannot be read in
full is told as such, and every row it cannot account for is marked "送信不明" as well. Send-log
rows that an earlier stop could not write (the database did not answer) are written first.

The database is given at most a few seconds for each statement of a send and of the stop: sends
go on while it does not answer, and what could not be written stays in the journal.

It refuses to run while the program runs (the single-instance lock), on a job file it cannot
write back (read-only, or in a folder it cannot write), and while another run holds the job file
(FILE.lock beside it; the lock of a run that was killed is taken over).
Exit status: 0 the run ended normally, 1 the job could not be run or saved, 2 wrong arguments,
3 no phone came, 4 stopped by a signal (also when the stop then met an error).
)";

// The folders, the configuration file and the application log as the program's start-up sets them.
bool useProgramConfiguration(std::unique_ptr<TIniFile> &ini, QTextStream &err)
{
    const QString common = Platform::commonAppDataFolder();
    Cmn::AppDataDir = common + QStringLiteral("/qarvo/peltosms");
    Cmn::CommonDataDir = common + QStringLiteral("/qarvo/common");
    const QString iniPath = programIniPath();
    if (!QFileInfo::exists(iniPath)) {
        err << "peltosms-tool job run: " << iniPath << " does not exist: start the program once first\n";
        return false;
    }
    ini = std::make_unique<TIniFile>(iniPath);
    Cmn::Ini = ini.get();
    Cmn::DataDir = programDataDir(ini.get());
    Cmn::LogDir = Cmn::DataDir + QStringLiteral("/log");
    Cmn::HistoryDir = Cmn::DataDir + QStringLiteral("/history");
    QDir().mkpath(Cmn::LogDir);
    QDir().mkpath(Cmn::HistoryDir);
    const QString dbPath = ini->read(IniKeys::DbPath);
    Cmn::DbPath = dbPath.isEmpty() ? Cmn::CommonDataDir + QLatin1Char('/') + Cmn::DbFileName : dbPath;
    Cmn::DebugLogEnabled = ini->read(IniKeys::LogDebug) == QLatin1String("1");
    Cmn::OneWindowPerLine = ini->read(IniKeys::OpenFileLimit) == QLatin1String("1");
    Cmn::ExeDir = Platform::exeDir();
    return true;
}

QString totalsLine(const TJobTotals &t)
{
    return QStringLiteral("送信済 %1 (成功 %2 / 失敗 %3)  禁止番号 %4  未送信 %5  合計 %6")
        .arg(t.Sent)
        .arg(t.Successes)
        .arg(t.Failures)
        .arg(t.DoNotSend)
        .arg(t.Unsent)
        .arg(t.Total);
}

void printLines(QTextStream &out, const QString &text)
{
    if (text.isEmpty())
        return;
    for (const QString &line : text.split(QStringLiteral("\r\n")))
        out << line << '\n';
    out.flush();
}

// The job file must be one the run can write back at its stop: checked before anything waits.
bool writableJobFile(const QString &file, QTextStream &err)
{
    const QString prefix = QStringLiteral("peltosms-tool job run: ");
    const FileKind::Kind kind = FileKind::of(file);
    if (kind != FileKind::Kind::Regular && kind != FileKind::Kind::Missing) {
        err << prefix << FileKind::notRegularMessage(QDir::toNativeSeparators(file), kind) << '\n';
        return false;
    }
    if (kind == FileKind::Kind::Missing)
        return true; // reading it says why
    if (!FileKind::writable(file)) {
        err << prefix << file << ": the job file cannot be written (" << qt_error_string(errno)
            << "): the run could not save its results; nothing was sent\n";
        return false;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!FileKind::writable(folder)) {
        err << prefix << folder << ": the folder of the job file cannot be written ("
            << qt_error_string(errno) << "): the run could not save its results; nothing was sent\n";
        return false;
    }
    return true;
}

// The tool's side of the run: the restart choice from its option, what the run says printed.
class ToolRunView : public Engine::TJobRunView
{
public:
    ToolRunView(int wantedKind, QTextStream &out, QTextStream &err)
        : m_wantedKind(wantedKind)
        , m_out(out)
        , m_err(err)
    {}
    bool badChoice = false;
    bool failed = false;

    void collectEdits() override {}
    bool confirm(const QString &) override { return true; }
    int selectCallType(const Engine::TCallTypeOffer &offer) override
    {
        if (m_wantedKind < 0)
            return offer.preselected;
        if ((m_wantedKind == Engine::CallTypes::FromUnsent && !offer.unsentUsable) ||
            (m_wantedKind == Engine::CallTypes::FromFailures && !offer.failuresUsable)) {
            badChoice = true;
            return -1;
        }
        return m_wantedKind;
    }
    void showPage(Engine::JobPage) override {}
    void notice(Notice kind, const QString &text) override
    {
        if (kind != Notice::Error) {
            printLines(m_out, text);
            return;
        }
        failed = true;
        for (const QString &line : text.split(QStringLiteral("\r\n")))
            m_err << "peltosms-tool job run: " << line << '\n';
        m_err.flush();
    }

private:
    int m_wantedKind;
    QTextStream &m_out;
    QTextStream &m_err;
};

int runJob(const QString &file, int wantedKind, int waitSeconds, QTextStream &out, QTextStream &err)
{
    if (!writableJobFile(file, err))
        return 1;
    std::unique_ptr<TIniFile> ini;
    if (!useProgramConfiguration(ini, err))
        return 1;
    const auto releaseIni = qScopeGuard([] { Cmn::Ini = nullptr; });

    // The program's single-instance lock: while we hold it the program cannot start either.
    QLockFile instance(Platform::commonAppDataFolder() + QStringLiteral("/peltosms.lock"));
    instance.setStaleLockTime(0);
    if (!instance.tryLock(0)) {
        err << Cmn::MsgAlreadyRunning << '\n';
        return 1;
    }

    Cmn::AppLog().set(std::make_shared<TThreadLogger>(
        Cmn::LogDir, QStringLiteral("peltosms"), QStringLiteral(".txt"), true, DateTimeUtil::PatFileHour));
    const auto releaseLog = qScopeGuard([] { Cmn::AppLog().release().reset(); }); // writes every queued line
    LogAlways(QStringLiteral("peltosms-tool job run begin File=") + file);

    // SIGINT, SIGTERM, SIGHUP (taken over in main() before the database client could install
    // handlers of its own): while the tool waits for the phones they end it with nothing sent,
    // during the run they stop it like the stop button. onStop says what a request does now.
    int stopSignal = 0;
    std::function<void()> onStop;
    QObject signalReceiver;
    Platform::onTerminationRequest(&signalReceiver, [&] {
        if (stopSignal != 0)
            return; // one stop is enough
        const int sig = Platform::lastTerminationSignal();
        stopSignal = sig > 0 ? sig : SIGTERM;
        LogAlways(QStringLiteral("peltosms-tool job run termination requested. Signal=") +
                  QString::number(stopSignal));
        if (onStop)
            onStop();
    });
    const auto stopRequested = [&] {
        QCoreApplication::processEvents();
        return stopSignal != 0;
    };
    const auto stoppedBeforeTheRun = [&] {
        out << "stopped (signal " << stopSignal << ") before the run began; nothing was sent\n";
        out.flush();
        LogAlways(QStringLiteral("peltosms-tool job run end"));
        return 4;
    };

    // The job file is this run's from before it is read until its stop has saved it.
    auto fileLock = std::make_unique<TJobFileLock>(file);
    if (fileLock->tryLock() == TJobFileLock::Result::Busy) {
        err << "peltosms-tool job run: " << file << ": another run sends this job (" << fileLock->holder()
            << " holds " << fileLock->lockFile() << ")\n";
        return 1;
    }

    // The system the program stands on (without the program's retention at exit): the database,
    // the lines and their phones, the send engine.
    Engine::TRuntime runtime(Engine::TRuntime::Options{false});
    QStringList bringUpErrors;
    runtime.reportError = [&](const QString &text) { bringUpErrors << text; };
    QString connectError;
    if (!runtime.open(&connectError)) {
        err << "peltosms-tool job run: " << connectError << '\n';
        return 1;
    }
    if (!bringUpErrors.isEmpty()) {
        err << "peltosms-tool job run: " << bringUpErrors.join(QLatin1Char('\n')) << '\n';
        return 1;
    }
    if (stopRequested())
        return stoppedBeforeTheRun();

    // The job, recovered first when its last run broke off (the program's one recovery).
    Engine::TRuntime::TJobOpening opening;
    try {
        opening = runtime.openJob(file);
    } catch (const EJobError &e) {
        err << "peltosms-tool job run: " << file << ": " << e.Message() << '\n';
        return 1;
    }
    printLines(out, opening.recovery.text);
    if (opening.job->FileNameDt == 0.0)
        opening.job->FileNameDt = DateTimeUtil::now();
    Engine::TSendEngine &engine = runtime.engine();
    Engine::TJobRun run(1, std::move(opening.job));
    run.setFilePath(file);
    run.adoptFileLock(std::move(fileLock)); // let go at the end of the stop's save
    run.SetPeltoTelData();
    run.adoptRecovery(opening.recovery);
    ToolRunView view(wantedKind, out, err);
    run.setView(&view);
    if (run.Modified()) {
        // The results of a run that broke off go into the file at once (the tool's clean save),
        // whether this run starts or not; the journal goes with it.
        try {
            run.GetPeltoTelData();
            run.SaveProcessFile();
        } catch (const EJobError &e) {
            err << "peltosms-tool job run: " << file << ": " << e.Message() << '\n';
            return 1;
        }
    }

    // The phones, before the first pass.
    TLineManager &lines = runtime.lines();
    out << "waiting for " << lines.Count() << " phone(s) (at most " << waitSeconds << " s)\n";
    out.flush();
    QElapsedTimer waited;
    waited.start();
    const auto connectedCount = [&] {
        int c = 0;
        for (int i = 0; i < lines.Count(); ++i)
            c += lines.Item(i)->ClientConnecting() ? 1 : 0;
        return c;
    };
    while (connectedCount() < lines.Count() && waited.elapsed() < qint64(waitSeconds) * 1000 &&
           stopSignal == 0)
        PumpWait(20);
    if (stopRequested())
        return stoppedBeforeTheRun();
    for (int i = 0; i < lines.Count(); ++i)
        out << "  ﾁｬﾈﾙ" << (i + 1) << " port " << lines.Item(i)->PortNo() << ": "
            << (lines.Item(i)->ClientConnecting()
                    ? QStringLiteral("接続中 ") + lines.Item(i)->SelfTelNo().trimmed()
                    : QStringLiteral("未接続"))
            << '\n';
    out.flush();
    if (connectedCount() == 0) {
        err << "peltosms-tool job run: no phone connected\n";
        return 3;
    }

    // The sends in flight end, the lines disconnect, the per-line logs go, before the run goes.
    engine.setJob(1, &run);
    engine.buildFrames(1);
    const auto endSystem = qScopeGuard([&] {
        runtime.shutdown(stopSignal != 0 ? Engine::TRuntime::ShutdownKind::Termination
                                         : Engine::TRuntime::ShutdownKind::Exit);
    });
    // With no result in the job the restart question is not asked: every row is sent.
    if (wantedKind >= 0)
        run.state().CallType = qint16(wantedKind);

    QEventLoop loop;
    int rc = 0;
    bool ended = false;
    QObject::connect(&run, &Engine::TJobRun::stopped, &loop, [&] {
        ended = true;
        loop.quit();
    });
    runtime.reportError = [&](const QString &text) {
        err << "peltosms-tool job run: " << text << '\n';
        err.flush();
        rc = 1;
        loop.quit();
    };

    if (stopRequested())
        return stoppedBeforeTheRun();
    if (!engine.btnStartClick(1)) {
        if (view.badChoice)
            err << "peltosms-tool job run: the job has no rows for that choice\n";
        return view.badChoice ? 2 : 1;
    }
    out << "started: HIS_NO " << run.state().HisNo << ", " << run.telCount() << " rows, from row "
        << (run.state().CurRow + 1) << '\n';
    out.flush();

    // Progress: at most one line a second, and the last one.
    QElapsedTimer shown;
    shown.start();
    QObject::connect(&run.state().Totals, &TJobTotals::changed, &loop, [&] {
        if (shown.elapsed() >= 1000) {
            shown.restart();
            out << totalsLine(run.state().Totals) << '\n';
            out.flush();
        }
    });

    // A request stops the run as the stop button does, from the event loop (never inside the
    // notification that brought it: the stop waits for the sends in flight).
    bool stopping = false;
    const auto stopTheRun = [&] {
        if (ended || stopping)
            return;
        stopping = true;
        out << "stopping (signal " << stopSignal << ")\n";
        out.flush();
        LogAlways(QStringLiteral("TfrmProcess.btnAllStopClick"));
        engine.StopJob(1);
        loop.quit(); // also when the stop could not finish: its results stay in the journal
    };
    onStop = [&] { QMetaObject::invokeMethod(&loop, stopTheRun, Qt::QueuedConnection); };
    if (stopSignal != 0) // came while the run was being started
        onStop();
    runtime.startTimers();
    loop.exec();
    onStop = nullptr;
    runtime.stopTimers();

    // The file holds the results once the stop has saved it, also when a later step of the stop
    // (the history row) failed; until then they are in the journal.
    const bool saved = run.JobStopped() && !run.Modified();
    out << totalsLine(run.state().Totals) << '\n';
    out << (saved ? "saved " : "NOT saved (the results are kept in the journal) ") << file << '\n';
    out.flush();
    LogAlways(QStringLiteral("peltosms-tool job run end"));
    if (view.failed)
        rc = 1;
    if (stopSignal != 0)
        return 4;
    return rc;
}

} // namespace

int runJobRunCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QString file;
    int kind = -1;
    int waitSeconds = 60;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        int k = -1;
        if (a == QLatin1String("--from-start"))
            k = Engine::CallTypes::FromStart;
        else if (a == QLatin1String("--from-failures"))
            k = Engine::CallTypes::FromFailures;
        else if (a == QLatin1String("--from-unsent"))
            k = Engine::CallTypes::FromUnsent;
        if (k >= 0) {
            if (kind >= 0) {
                err << "peltosms-tool job run: give at most one of --from-start, --from-failures, "
                       "--from-unsent\n";
                return 2;
            }
            kind = k;
        } else if (a == QLatin1String("--wait") && i + 1 < args.size()) {
            bool ok = false;
            waitSeconds = args[++i].toInt(&ok);
            if (!ok || waitSeconds < 0) {
                err << "peltosms-tool job run: bad --wait\n";
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            out << Usage;
            return 0;
        } else if (!a.startsWith(QLatin1String("--")) && file.isEmpty()) {
            file = a;
        } else {
            err << "peltosms-tool job run: unknown argument " << a << "\n\n" << Usage;
            return 2;
        }
    }
    if (file.isEmpty()) {
        err << "peltosms-tool job run: FILE is missing\n\n" << Usage;
        return 2;
    }
    return runJob(QFileInfo(file).absoluteFilePath(), kind, waitSeconds, out, err);
}
