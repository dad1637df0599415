#pragma once

#include "FailureMail.h"
#include "JobRun.h"
#include "LineState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TDoNotSendList;
class TLineManager;
class TTelCom;
class TdmCmn;

namespace Engine {

// Texts of the dispatcher's log.
namespace DispatchTexts {
inline const QString EndTimeStop = QStringLiteral("終了時間がきたので停止 frmID=");
inline const QString ExhaustedStop =
    QStringLiteral("全て送信数上限に達しているか有効チャネルなしのため停止 frmID=");
inline const QString Excluded = QStringLiteral("除外処理: frmID=");
inline const QString HasResult = QStringLiteral("結果ありなので送信せず次へ frmID=");
inline const QString Dispatching = QStringLiteral("発信処理: frmID=");
inline const QString Sent = QStringLiteral("送信 frmID=");
inline const QString NotSent = QStringLiteral("送信せず");
inline const QString BadNumber = QStringLiteral("番号不正のため送信せず frmID=");
inline const QString Stopping = QStringLiteral("停止中...");
inline const QString Starting = QStringLiteral("開始中...");
// The status of a run that ended because no row was left to send.
inline const QString Completed = QStringLiteral("送信が完了しました。");
inline const QString CompletedStop = QStringLiteral("送信する行がないので停止 frmID=");
} // namespace DispatchTexts

// The send dispatcher and the run control, with the lines' state: the ten job-window slots, the
// lines (their counts, logs, connections, send-log writers and workers), the one dispatch timer
// TimerProc whose 500 ms pass hands rows to free lines, the start and the stop of a run, and the
// sharing of lines between windows. Main thread only (the workers reach it through blocking calls
// to the main thread); no widgets. Made by TRuntime.
class TSendEngine : public QObject
{
    Q_OBJECT
public:
    // The lines counted at start (ADAPTA/COUNT), each with: its database connection (to DbPath,
    // closed until its send-log writer opens it), its flags and counts, its log in LogDir
    // ("peltosms_ch" + line number + ".txt", hourly files), its send-log writer and its worker.
    // Every job slot is empty (every job stopped).
    TSendEngine(TdmCmn &dm, int lineCount, QObject *parent = nullptr);
    // stopWorkers() and freeLines().
    ~TSendEngine() override;

    TdmCmn &dm() const { return m_dm; }
    // The links of the lines (set by the runtime once they are built); the device list's changes.
    void setLineManager(TLineManager *lines) { m_lineManager = lines; }
    TLineManager *lineManager() const { return m_lineManager; }
    TTelCom *linkOf(int line) const;
    TDoNotSendList *doNotSend = nullptr;
    // The clock (date-time); tests set their own.
    std::function<double()> now;
    // An error that ended a pass (the program's error handler; unset: only logged).
    std::function<void(const QString &)> reportError;

    // The lines.
    int LineCountAtStart() const { return m_lineCount; }
    // Line i (0 <= i < LineCountAtStart()); nullptr outside.
    TLine *Line(int i) const;
    // True while some line is busy (its send or its interval).
    bool AnyLineBusy() const;
    // True while some line has a send whose result is not recorded yet.
    bool AnySendInFlight() const;
    // Every line's send-log writer has nothing to do.
    bool SendLogIdle() const;
    // The day (days since 1899-12-30, whole) on which the day counts are counted; 0 at start.
    double CountDay() const { return m_countDay.load(); }
    TFailureMailSender &mailSender() { return m_mail; }

    // The dispatch timer (500 ms, one pass at a time). startTimer() once the system is up;
    // stopTimer() for good when the program begins to close: it does not start again.
    QTimer *TimerProc() const { return m_timer; }
    void startTimer();
    void stopTimer();
    bool closing() const { return m_closing; }

    void setJob(int n, TJobRun *run);
    TJobRun *job(int n) const;
    // Empties a slot (the window is going); with OneWindowPerLine, releases its lines elsewhere.
    void removeJob(int n);
    // True when no job runs.
    bool AllJobsStopped() const;

    void TimerProcTimer();
    void DispatchPass();
    bool StartSend(TJobRun &w, int row);
    // The message as it goes to the phone: the tags filled in, then CleanSmsMessage, so that no
    // value of the row (a CR in a name) can end the command on the link.
    static QString FillMessageTags(const QString &text, const QString &name, const QString &zip,
                                   const QString &address);
    int ChooseLine(TJobRun &w);
    bool AllLinesExhausted(TJobRun &w);
    // True while a send of job n is in flight (its result not recorded yet).
    bool AnyLineBusyFor(int n) const;
    void StopIfRunning(int n);
    // Ends a run: waits for its sends in flight, saves the job, takes the history copy, writes the
    // history row and settles the journal. Every step is tried whatever an earlier one met; what
    // failed is told through the run's view, and the run is stopped and editable in every case.
    void StopJob(int n);
    bool LineEnabledElsewhere(int line, int n) const;
    void SyncLineElsewhere(int line, int mode, int n);

    // Run control of a window.
    // "開始": the start sequence; true when the job now runs. Refusals and errors are told through
    // the run's view.
    bool btnStartClick(int n);
    // "有効" / "中断" on a line of window n.
    void btnWaitClick(int n, int line);
    void btnStopClick(int n, int line);
    // Frames when a window is shown: lines used elsewhere are paused, the others enabled.
    void buildFrames(int n);
    void SetChanelStopStatus(int n, int line, bool usedElsewhere);
    // Restart kind by the rows' states (asking when there is a choice); -1 on Cancel.
    int SelectCallType(TJobRun &w);
    void UpdateGridAndTotalTabToRestart(TJobRun &w, int kind);

    bool connected(int line) const;
    // True when the last pass stopped consuming finished rows at its time budget: the next pass
    // should follow at once instead of after the 500 ms interval.
    bool morePending() const { return m_morePending; }
    double clock() const { return now ? now() : 0.0; }

    // The end of the engine, in two parts (the runtime disconnects the lines between them):
    // stopWorkers: no pass any more; every worker ends after its send in flight (its interval cut
    // short), events running meanwhile; the failure mail on its way gets MailBoundMs.
    void stopWorkers();
    // freeLines: the send-log writers stop (all at once: the inserts in progress are cut off, the
    // rows still queued stay in their journals), then the per-line logs (each writes its queued
    // lines first) and connections go.
    void freeLines();

    static constexpr int PassIntervalMs = 500;
    // Rows of finished or skipped rows consumed in one pass go on for at most this long.
    static constexpr int SkipBudgetMs = 20;
    static constexpr int SendTimeoutMs = 10000;
    // How long a stop gives the send-log rows of its run to reach LOG_T (while it saves the file
    // and writes the history row); what has not arrived by then stays in the journal.
    static constexpr int StopLogWaitMs = 3000;
    // How long the end of the program waits for a failure mail on its way.
    static constexpr int MailBoundMs = 2000;

private:
    // A row whose number cannot be sent: recorded as a failure "番号不正" (row, totals, journal,
    // send log) without taking a line.
    void RecordBadNumber(TJobRun &w, int row, const QString &number);
    // Waits (letting events run) until the line's send in flight is recorded.
    void waitSendRecorded(int line);
    // The send-log rows of the run whose insert failed go to their lines' writers once more.
    void retrySendLog(TJobRun &w);
    // Waits at most ms for the writers to be done with the run's rows.
    void waitSendLog(TJobRun &w, int ms);
    // Frees a line that was chosen but could not be handed to its worker.
    void releaseLine(int line);

    TdmCmn &m_dm;
    TLineManager *m_lineManager = nullptr;
    std::vector<std::unique_ptr<TLine>> m_lines;
    int m_lineCount = 0;
    std::atomic<double> m_countDay{0.0};
    TFailureMailSender m_mail;
    QTimer *m_timer;
    std::array<QPointer<TJobRun>, MaxJobWindows + 1> m_jobs{};
    bool m_inPass = false;
    bool m_morePending = false;
    bool m_closing = false;
    bool m_workersStopped = false;
};

} // namespace Engine
