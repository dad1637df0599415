// The send engine's figures:
//  1. the cost of one dispatcher pass over 10 running jobs of 100,000 rows each (no line free, so
//     every pass looks at each job's next row and finds no line);
//  2. resuming a 100,000-row job whose rows are all done but the last 100: time until the pass
//     reaches the first row to send;
//  3. the achieved send rate with 10 instant simulated phones, SEND_INTERVAL 0 and 10 jobs, against
//     the design bound of one row per job per pass (10 rows every 500 ms plus the pass time).
#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "IniFile.h"
#include "JobState.h"
#include "LineManager.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "TelComMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Engine;

namespace {

// Owns the job run; the engine only gets its raw pointer through setJob, so a Job must outlive the
// engine's use of it.
struct Job
{
    std::unique_ptr<TJobRun> run;
};

// A running job of n rows; rows before firstOpen are done (state 1).
std::unique_ptr<Job> runningJob(TSendEngine &engine, int slot, int rows, int firstOpen, const QString &dir)
{
    // Rows get OrdNo i+1; those before firstOpen are marked done with ResultCd 1. CurRow is reset
    // to 0 and the job is unstopped only after the engine holds the job and its frames are built.
    auto j = std::make_unique<Job>();
    j->run = std::make_unique<TJobRun>(slot, std::make_unique<TPeltoTelObject>());
    TJobState &state = j->run->state();
    std::vector<TDestRow> list;
    list.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        // Numbers are unique across slots: slot 2, i 5 gives 2000005, padded to "02000005", so the
        // number is "09002000005".
        TDestRow r =
            TDestRow::make(i + 1, QStringLiteral("090%1").arg(slot * 1000000 + i, 8, 10, QLatin1Char('0')));
        if (i < firstOpen) {
            r.ResultCd = 1;
            r.ResultNm = QStringLiteral("成功");
        }
        list.push_back(std::move(r));
    }
    state.Dest.resetRows(std::move(list));
    state.Settings.Message = QStringLiteral("ベンチ<#名前#>");
    state.Settings.BasicHasCount = false;
    state.Totals.ClearTotalTab(rows);
    j->run->setFilePath(dir + QStringLiteral("/job%1.qjb").arg(slot));
    engine.setJob(slot, j->run.get());
    engine.buildFrames(slot);
    state.CurRow = 0;
    state.PeriodEnd = 2958465.0;
    j->run->setJobStopped(false);
    return j;
}

// Declared ahead because bringUp's callers, passCost and resume, use it before its definition
// further down.
int freePorts(int n);

// The system as the program brings it up, with n lines on the ports from base on.
std::unique_ptr<TRuntime> bringUp(int n, int base)
{
    // Line i gets port base+i-1, so base 31000 with n 3 gives ports 31000, 31001 and 31002. These
    // settings are written before the runtime is created and opened.
    Cmn::Ini->WriteString(QStringLiteral("ADAPTA"), QStringLiteral("COUNT"), QString::number(n));
    for (int i = 1; i <= n; ++i) {
        Cmn::Ini->WriteString(QStringLiteral("ADAPTA"), QStringLiteral("PORT_NO_%1").arg(i),
                              QString::number(base + i - 1));
        Cmn::Ini->WriteString(QStringLiteral("ADAPTA"), QStringLiteral("DEVICE_INDEX_%1").arg(i),
                              QStringLiteral("0"));
    }
    auto runtime = std::make_unique<TRuntime>(TRuntime::Options{false});
    runtime->open();
    return runtime;
}

void passCost(const QString &dir)
{
    auto runtime = bringUp(10, freePorts(10)); // no phone: no line is ever free
    TSendEngine &engine = runtime->engine();
    std::vector<std::unique_ptr<Job>> jobs;
    for (int n = 1; n <= 10; ++n)
        jobs.push_back(runningJob(engine, n, 100000, 0, dir));
    // The time per pass is the total nanoseconds / 1000 / 2000, so 2,000 calls even out timer
    // noise.
    const int passes = 2000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < passes; ++i)
        engine.DispatchPass();
    const double us = double(t.nsecsElapsed()) / 1000.0 / passes;
    std::printf("pass over 10 running jobs x 100,000 rows: %.1f us per pass (%d passes)\n", us, passes);
    // Jobs are stopped before shutdown so the engine is not left holding running jobs whose Job
    // objects are about to be destroyed.
    for (auto &j : jobs)
        j->run->setJobStopped(true);
    runtime->shutdown(TRuntime::ShutdownKind::Exit);
}

void resume(const QString &dir)
{
    auto runtime = bringUp(1, freePorts(1));
    TSendEngine &engine = runtime->engine();
    // Rows 0 to 99,899 are done, so the loop below ends once CurRow reaches 99,900, the first row
    // still to send.
    auto j = runningJob(engine, 1, 100000, 99900, dir);
    QElapsedTimer t;
    t.start();
    engine.startTimer();
    // The 30 s cap stops the wait; if it is hit, the printed time is about 30,000 ms rather than a
    // resume time.
    while (j->run->state().CurRow < 99900 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 ms = t.elapsed();
    engine.TimerProc()->stop();
    std::printf("resume of 100,000 rows done but the last 100: first row to send reached after %lld ms\n",
                static_cast<long long>(ms));
    j->run->setJobStopped(true);
    runtime->shutdown(TRuntime::ShutdownKind::Exit);
}

int freePorts(int n)
{
    // Bases step by 37 from 31000 while below 60000. A base qualifies when n consecutive ports all
    // accept listen(). The servers close when `held` goes out of scope, so the ports are free when
    // checked but not reserved; 0 means none was found.
    for (int base = 31000; base < 60000; base += 37) {
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            ok = held.back()->listen(QHostAddress::Any, quint16(base + i));
        }
        if (ok)
            return base;
    }
    return 0;
}

void sendRate(const QString &dir, int seconds)
{
    const int base = freePorts(10);
    QProcess sim;
    // The simulator serves 10 phones from the first free port and writes what it receives to
    // sms.jsonl in the temporary folder.
    sim.start(QStringLiteral(PHONESIM_PATH),
              {QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
               QStringLiteral("10"), QStringLiteral("--out"), dir + QStringLiteral("/sms.jsonl")});
    sim.waitForStarted();
    {
        auto runtime = bringUp(10, base);
        TLineManager &lines = runtime->lines();
        QElapsedTimer w;
        w.start();
        auto all = [&] {
            for (int i = 0; i < 10; ++i)
                if (!lines.Item(i)->ClientConnecting())
                    return false;
            return true;
        };
        // The wait lasts up to 20 s; the measurement goes on even if some lines never connected.
        while (!all() && w.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        TSendEngine &engine = runtime->engine();
        TCtrl ctrl = TCtrl::Defaults();
        ctrl.SEND_INTERVAL = 0;
        runtime->dm().ReplaceCurrentCtrl(ctrl);
        // The global is saved here and restored after shutdown, so the change does not outlast
        // this measurement.
        const bool shared = Cmn::OneWindowPerLine;
        Cmn::OneWindowPerLine = false; // every job may use every line
        std::vector<std::unique_ptr<Job>> jobs;
        for (int n = 1; n <= 10; ++n)
            jobs.push_back(runningJob(engine, n, 100000, 0, dir));
        int passes = 0;
        // Each timer timeout counts as one pass; the count gives the design bound below.
        QObject::connect(engine.TimerProc(), &QTimer::timeout, &engine, [&] { ++passes; });
        QElapsedTimer t;
        t.start();
        engine.startTimer();
        while (t.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        engine.TimerProc()->stop();
        // Once the timer stops, sends already in flight finish and are counted. This wait has no
        // time limit.
        while (engine.AnyLineBusy())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double elapsed = double(t.elapsed()) / 1000.0;
        int sent = 0;
        for (auto &j : jobs)
            sent += j->run->state().Totals.Sent;
        // Example: 40 passes in 20 s gives 10 × 40 / 20 = 20 rows/s, the same as the printed
        // 10/0.5 for passes of exactly 500 ms.
        const double bound = 10.0 * passes / elapsed; // one row per job per pass
        std::printf("send rate, 10 phones, 10 jobs, SEND_INTERVAL 0: %d sends in %.1f s = %.1f/s; "
                    "%d passes, design bound %.1f/s (%.1f/s at exactly 500 ms): %.1f %%\n",
                    sent, elapsed, sent / elapsed, passes, bound, 10.0 / 0.5, 100.0 * sent / elapsed / bound);
        for (auto &j : jobs)
            j->run->setJobStopped(true);
        runtime->shutdown(TRuntime::ShutdownKind::Exit);
        Cmn::OneWindowPerLine = shared;
    }
    sim.terminate();
    sim.waitForFinished(3000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // A lock folder inside the temporary folder keeps this run's engine state apart from other
    // Firebird users.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.path() + QStringLiteral("/fblock")));
    Cmn::LogDir = dir.path() + QStringLiteral("/log");
    Cmn::HistoryDir = dir.path();
    Cmn::DbPath = dir.path() + QStringLiteral("/SMSDB.FDB");
    QDir().mkpath(Cmn::LogDir);
    TIniFile ini(dir.path() + QStringLiteral("/peltosms.ini"));
    // The global points at this local object; it is cleared before `ini` is destroyed at the end
    // of main.
    Cmn::Ini = &ini;
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    // The first argument sets how many seconds the send-rate measurement runs, 20 by default.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    passCost(dir.path());
    resume(dir.path());
    sendRate(dir.path(), seconds);
    Cmn::Ini = nullptr;
    return 0;
}
