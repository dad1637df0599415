#pragma once

#include "JobRun.h"

#include <QObject>
#include <QString>

#include <memory>

class TDoNotSendList;
class TLineManager;
class TPeltoTelObject;
class TdmCmn;

namespace Engine {

class TSendEngine;

// The system the program's main window and `peltosms-tool job run` both stand on, without any
// window. It brings up, in this order, and owns:
//   1. the data module: the main connection and the schema upgrade;
//   2. the send engine: the job slots and run flags, the lines counted in ADAPTA/COUNT with their
//      state (logs, connections, send-log writers, workers) and the one dispatch timer;
//   3. the do-not-send set;
//   4. the settings record CurrentCtrl (kept by the data module);
//   5. the line manager: the links built from section ADAPTA and connected.
// They go in the reverse order: the links, the do-not-send set, the send engine, the data module.
// The end of the system (shutdown) is: no pass and no line check any more; the workers end after
// their sends in flight; the links disconnect; the retention at exit; the lines' writers, logs and
// connections go. It runs once, also from the destructor.
//
// It also holds the one recovery of a job whose run broke off (recoverJob).
class TRuntime : public QObject
{
    Q_OBJECT
public:
    enum class ShutdownKind {
        Exit,        // the program ends as the operator asked
        Termination, // the system asked: nothing waits long (the database may hang)
    };
    struct Options
    {
        // The retention at exit (the program's). The command-line tool runs without it.
        bool retentionAtExit = true;
    };

    // Builds nothing yet.
    explicit TRuntime(Options options, QObject *parent = nullptr);
    explicit TRuntime(QObject *parent = nullptr)
        : TRuntime(Options(), parent)
    {}
    ~TRuntime() override;

    // Brings the system up in the order above. False when the database cannot be opened: nothing
    // after it is built, and *error holds the operator's message. The do-not-send list and the
    // settings record that cannot be read are told through reportError (the program goes on with
    // an empty list and the settings' defaults).
    bool open(QString *error = nullptr);
    bool isOpen() const { return m_opened; }
    // The line check (AndroidTimer, 10 s) and the dispatch timer (TimerProc, 500 ms).
    void startTimers();
    // No pass and no line check any more (the program begins to close).
    void stopTimers();
    void shutdown(ShutdownKind kind);

    TdmCmn &dm() const { return *m_dm; }
    TSendEngine &engine() const { return *m_engine; }
    TDoNotSendList &doNotSend() const { return *m_doNotSend; }
    TLineManager &lines() const { return *m_lines; }
    // Lines counted at start (0 before open()).
    int lineCount() const;

    // Reads the do-not-send list again (after the do-not-send window changed it). Raises the
    // database error; the list is then empty.
    void reloadDoNotSend();
    // Reads the settings record again. Raises the database error; CurrentCtrl then stays.
    void reloadCtrl();

    // Errors of the bring-up that do not end it, and of the dispatcher's passes (the program's error
    // handler). Unset: only logged.
    std::function<void(const QString &)> reportError;

    // The job file read, and recovered. Raises EJobError when the file cannot be read.
    struct TJobOpening
    {
        std::unique_ptr<TPeltoTelObject> job;
        TJobRecovery recovery;
    };
    TJobOpening openJob(const QString &path);
    // The one recovery of a job whose last run broke off or could not write its send log: the
    // journal beside the file replayed into the job, the run's history row updated and the missing
    // send-log rows written (each statement bounded). Nothing happens without a journal. The run
    // that shows the job takes the result (TJobRun::adoptRecovery).
    TJobRecovery recoverJob(TPeltoTelObject &job, const QString &path);

    // Bounds of the retention at exit: the database's deletion may take long on a large send log;
    // on a termination request the database is given little time (it may hang).
    static constexpr int RetentionBoundMs = 60000;
    static constexpr int TerminationRetentionBoundMs = 3000;

signals:
    // The line manager's events for the status bar (panel 0; panel 1 and the lamp).
    void lineEvent(const QString &text);
    void lineStateChanged(const QString &text, const QString &lampFile);

private:
    void report(const QString &text);

    Options m_options;
    bool m_opened = false;
    bool m_shutDown = false;
    // In the order of construction.
    std::unique_ptr<TdmCmn> m_dm;
    std::unique_ptr<TSendEngine> m_engine;
    std::unique_ptr<TDoNotSendList> m_doNotSend;
    std::unique_ptr<TLineManager> m_lines;
};

} // namespace Engine
