#pragma once

#include "DmCmn.h"
#include "JobFileLock.h"
#include "ResultJournal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QTimer;
class TDoNotSendList;
class TJobState;
class TPeltoTelObject;
class TTelCom;

namespace Engine {

class TTddThread;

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
} // namespace DispatchTexts

// Refusals and questions of the start of a run.
namespace StartTexts {
inline const QString MsgDeviceChanged =
    QStringLiteral("通信設定が変更されたので再起動しないと開始できません。");
inline const QString MsgNoLine = QStringLiteral("有効なチャネルがありません。");
inline const QString MsgNoNumbers = QStringLiteral("電話番号が登録されていません。");
inline const QString MsgNoSchedule = QStringLiteral("送信時間が登録されていません。");
inline const QString MsgNoMessage = QStringLiteral("送信メッセージが登録されていません。");
inline const QString MsgSaveFirst = QStringLiteral("先にファイル保存してください。");
inline const QString MsgSaveBeforeStart =
    QStringLiteral("編集されています。保存してから開始してよろしいですか？");
inline const QString MsgBadPeriod = QStringLiteral("送信時間が無効です。");
inline const QString MsgSwapTimes = QStringLiteral("開始時間と停止時間を入れ替えてください。");
inline const QString MsgLineUsedElsewhere =
    QStringLiteral("この回線は他画面で使用中です。他画面の使用を中断してよいですか？");
} // namespace StartTexts

// Restart kinds (CallType).
namespace CallTypes {
inline constexpr int FromStart = 0;
inline constexpr int FromFailures = 1;
inline constexpr int FromUnsent = 2;
} // namespace CallTypes

// What the restart question offers: which choices are usable and which is preselected.
struct TCallTypeOffer
{
    bool failuresUsable = true;
    bool unsentUsable = true;
    int preselected = CallTypes::FromStart;
};

// Pages of a job window a refusal shows.
enum class JobPage { Destinations, Settings };

// The engine-side object of one job window: its number, its state (destinations, totals, lines,
// CurRow, period, HisNo), its job document and file, the progress and status texts, and the hooks
// through which a window (or the tool) saves it and shows its buttons. Lives on the main thread.
class TJobRun : public QObject
{
    Q_OBJECT
public:
    TJobRun(int frmId, TJobState &state, TPeltoTelObject &job, QObject *parent = nullptr);
    ~TJobRun() override;

    int FfrmID() const { return m_frmId; }
    TJobState &state() const { return m_state; }
    TPeltoTelObject &job() const { return m_job; }
    TResultJournal &journal() { return *m_journal; }
    std::shared_ptr<TResultJournal> journalPtr() const { return m_journal; }

    QString FilePath;
    bool Modified = false;
    double FileNameDt = 0.0;
    // True while a stop saves the job: the stop settles the journal itself, when its send log is done.
    bool inStop = false;

    // Progress bar and status label.
    int ProgressMax = 0;
    int ProgressPos = 0;
    bool ProgressVisible = false;
    QString StatusText;
    void stepProgress();
    void setProgress(int max, int pos, bool visible);
    void setStatusText(const QString &text);

    // Window (or tool) hooks; unset ones do the GUI-free default.
    std::function<void()> getData;                     // window -> job (default GetPeltoTelData)
    std::function<void(const QString &path)> saveFile; // job -> file (default SaveToFile)
    std::function<void()> copyToHistory;               // default: copy the file
    std::function<void(bool running, bool busy)> setButtonState;
    std::function<void(bool editable)> changeModeTabs;
    std::function<void(bool busy)> setTelsButtonState;
    std::function<void(JobPage)> showPage;
    // The restart question; returns the chosen kind, or -1 for Cancel.
    std::function<int(const TCallTypeOffer &)> selectCallType;
    // Told after the run stopped (the tool ends on it).
    std::function<void()> stopped;
    // What the operator is told besides the errors (unset: a warning box).
    std::function<void(const QString &text)> notice;
    void tell(const QString &text);

    QString GetHistoryFileName() const;
    // GetPeltoTelData, SaveProcessFile (the window's path), and the journal settled after a
    // clean save while idle (TResultJournal::settle).
    void getAndSave(bool settleJournal = true);
    // Told after the window saved the job to path (the main window's save): when the job is idle
    // and path is the file of its journal, that file now holds every result and the journal is
    // settled. A save during a run, or to another file, keeps it.
    void fileSaved(const QString &path);
    // Writes the send-log rows that the journal on disk still holds (a stop that could not write
    // them, or a journal whose rows could not be restored when the job was opened) and deletes
    // it. Returns how many rows it inserted. Raises the database error; the journal then stays.
    int catchUpSendLog();
    void doCopyToHistory();

    // The lock of the job file, held from the start of a run to the end of its stop's save.
    // lockFile() takes it for FilePath (Taken at once when it is held already).
    TJobFileLock::Result lockFile();
    void releaseFileLock();
    // True while this run holds the lock of that file: its own saves need not take it.
    bool holdsFileLock(const QString &path) const;
    // A lock the holder took before the run (the tool holds it from before it reads the job).
    void adoptFileLock(std::unique_ptr<TJobFileLock> lock);

    // Data rows.
    int telCount() const;

signals:
    void progressChanged();
    void statusChanged();

private:
    int m_frmId;
    TJobState &m_state;
    TPeltoTelObject &m_job;
    std::shared_ptr<TResultJournal> m_journal;
    std::unique_ptr<TJobFileLock> m_fileLock;
};

// The send dispatcher and the run control: the ten job-window slots, the 500 ms pass that hands
// rows to free lines, the start and the stop of a run, and the sharing of lines between windows.
// Main thread only; no widgets.
class TSendEngine : public QObject
{
    Q_OBJECT
public:
    explicit TSendEngine(QObject *parent = nullptr);
    // Waits for every worker still running.
    ~TSendEngine() override;

    // The link of a line (nullptr when there is none).
    std::function<TTelCom *(int line)> linkOf;
    // The clock (date-time); tests set their own.
    std::function<double()> now;
    TDoNotSendList *doNotSend = nullptr;
    TdmCmn *dm = nullptr;
    // True once the holder begins to close: the timer is not started again.
    std::function<bool()> closing;
    // An error that ended a pass (the program's error handler; unset: only logged).
    std::function<void(const QString &)> reportError;

    QTimer *TimerProc() const { return m_timer; }
    // Connects TimerProc (500 ms, single pass at a time) and starts it.
    void startTimer();

    void setJob(int n, TJobRun *run);
    TJobRun *job(int n) const;
    // Empties a slot (the window is going); with OneWindowPerLine, releases its lines elsewhere.
    void removeJob(int n);

    void TimerProcTimer();
    void DispatchPass();
    bool StartSend(TJobRun &w, int row);
    // The message as it goes to the phone: the tags filled in, then CleanSmsMessage, so that no
    // value of the row (a CR in a name) can end the command on the link.
    static QString FillMessageTags(const QString &text, const QString &name, const QString &zip,
                                   const QString &address);
    int ChooseLine(TJobRun &w);
    bool AllLinesExhausted(TJobRun &w);
    bool AnyLineBusyFor(int n) const;
    void StopIfRunning(int n);
    void StopJob(int n);
    bool LineEnabledElsewhere(int line, int n) const;
    void SyncLineElsewhere(int line, int mode, int n);

    // Run control of a window.
    // "開始": the start sequence; true when the job now runs.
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
    static constexpr int PassIntervalMs = 500;
    double clock() const { return now ? now() : 0.0; }

    // Rows of finished or skipped rows consumed in one pass go on for at most this long.
    static constexpr int SkipBudgetMs = 20;
    static constexpr int SendTimeoutMs = 10000;
    // How long a stop gives the send-log rows of its run to reach LOG_T (while it saves the file
    // and writes the history row); what has not arrived by then stays in the journal.
    static constexpr int StopLogWaitMs = 3000;

private:
    // A row whose number cannot be sent: recorded as a failure "番号不正" (row, totals, journal,
    // send log) without taking a line.
    void RecordBadNumber(TJobRun &w, int row, const QString &number);
    void waitLineFree(int line);
    // The send-log rows of the run whose insert failed go to their lines' writers once more.
    void retrySendLog(TJobRun &w);
    // Waits at most ms for the writers to be done with the run's rows.
    void waitSendLog(TJobRun &w, int ms);
    void workerEnded(TTddThread *worker);

    QTimer *m_timer;
    std::array<QPointer<TJobRun>, 11> m_jobs{};
    bool m_inPass = false;
    bool m_morePending = false;
    std::vector<QPointer<TTddThread>> m_workers;
};

} // namespace Engine
