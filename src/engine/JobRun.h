#pragma once

#include "DmCmn.h"
#include "JobFileLock.h"
#include "JobState.h"
#include "ResultJournal.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class TPeltoTelObject;

namespace Engine {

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

// What a run asks of the one who shows it (the job window, or the tool): the run keeps every piece
// of its state itself and tells through its signals; this is only for what it must ask or say.
class TJobRunView
{
public:
    enum class Notice { Information, Warning, Error };

    virtual ~TJobRunView() = default;
    // The edits of the controls that are not kept in the run's state as they change (title,
    // message, schedule choice, daily limit) into its settings.
    virtual void collectEdits() = 0;
    // A question with OK and Cancel (a warning); true for OK.
    virtual bool confirm(const QString &question) = 0;
    // The restart question: the kind chosen, or -1 for Cancel.
    virtual int selectCallType(const TCallTypeOffer &offer) = 0;
    // A refusal shows the page it concerns.
    virtual void showPage(JobPage page) = 0;
    // What the operator is told (lines joined by CR LF).
    virtual void notice(Notice kind, const QString &text) = 0;
};

// What the opening of a job file found of a run that broke off or could not write its send log,
// and what was done about it (TRuntime::recoverJob): the job holds the recovered results, the
// run that shows it adopts it (TJobRun::adoptRecovery).
struct TJobRecovery
{
    TJournalRecovery journal;       // journal.found false: there was nothing to recover
    int restored = 0;               // send-log rows written now
    std::vector<TDiaLog> unwritten; // send-log rows the database did not take
    QString error;                  // the database's error, when there was one
    QString text;                   // what the operator is told; empty: nothing
    TJobRunView::Notice kind = TJobRunView::Notice::Information;
};

// One job window's job and its run: the job document, the state that its window shows (rows,
// totals, lines, CurRow, the period, HisNo), its file (path, modified, the lock while it runs), the
// journal of its results, and whether it runs. The one owner of all of it: a window or the tool
// shows it through the signals and asks through the view; the send engine drives it. Lives on the
// main thread.
class TJobRun : public QObject
{
    Q_OBJECT
public:
    TJobRun(int frmId, std::unique_ptr<TPeltoTelObject> job, QObject *parent = nullptr);
    ~TJobRun() override;

    int FfrmID() const { return m_frmId; }
    TJobState &state() { return *m_state; }
    const TJobState &state() const { return *m_state; }
    TPeltoTelObject &job() { return *m_job; }
    const TPeltoTelObject &job() const { return *m_job; }
    TResultJournal &journal() { return *m_journal; }
    std::shared_ptr<TResultJournal> journalPtr() const { return m_journal; }
    int telCount() const;

    // The one who shows the run; without one the notices go to the dialog facade and the log, the
    // questions take their preselected answer.
    void setView(TJobRunView *view) { m_view = view; }
    TJobRunView *view() const { return m_view; }
    void notice(TJobRunView::Notice kind, const QString &text);
    bool confirm(const QString &question);
    void collectEdits();
    int selectCallType(const TCallTypeOffer &offer);
    void showPage(JobPage page);

    // The job file.
    const QString &FilePath() const { return m_filePath; }
    void setFilePath(const QString &path);
    bool Modified() const { return m_modified; }
    void setModified(bool modified);
    double FileNameDt() const;

    // True while the job does not run (JobStopped of its window number). The send engine sets it
    // at the start and the stop of a run (and tells runningChanged once the start or the stop is
    // complete).
    bool JobStopped() const { return m_jobStopped; }
    void setJobStopped(bool stopped) { m_jobStopped = stopped; }
    // A start or a stop is in progress.
    bool busy() const { return m_busy; }
    // Rows are being copied into the job document.
    bool copying() const { return m_copying; }

    // Progress bar and status label.
    int ProgressMax() const { return m_progressMax; }
    int ProgressPos() const { return m_progressPos; }
    bool ProgressVisible() const { return m_progressVisible; }
    const QString &StatusText() const { return m_statusText; }
    void stepProgress();
    void setProgress(int max, int pos, bool visible);
    void setStatusText(const QString &text);

    // The state (and the view's edits) into the job document, letting events run between rows.
    // Raises EJobError when a value cannot be stored.
    void GetPeltoTelData();
    // The job document into the state, after it was loaded.
    void SetPeltoTelData(const TRowProgress &progress = {});
    // Saves the job document (filled by GetPeltoTelData) to path, or to its file. A file that
    // another run holds is refused (EJobFileBusy); a stream error raises EJobError and changes
    // nothing. Afterwards the path is the job's file and it is not modified. A clean save while
    // the job does not run settles a journal of that file (TResultJournal::settle). A save under
    // another name while the job runs takes the run with it: the new file's lock, and the journal
    // moves beside it.
    void SaveProcessFile(const QString &path = QString());
    QString GetHistoryFileName() const;
    // Copies the job file to the history folder (through a temporary beside the copy, so that a
    // failed copy leaves the previous one); a failure is only logged.
    void CopyToHistory();

    // Takes what the opening of the job file recovered: a run that broke off leaves the job
    // modified, and its journal goes with the next clean save (rewritten with the send-log rows
    // the database did not take, when there are any); a stopped run's journal goes now when its
    // rows are written, otherwise it stays for the next try.
    void adoptRecovery(const TJobRecovery &recovery);
    // Writes the send-log rows that the journal on disk still holds and deletes it. Returns how
    // many rows it inserted. Raises the database error; the journal then stays.
    int catchUpSendLog(int lines);

    // The lock of the job file, held from the start of a run to the end of its stop's save.
    TJobFileLock::Result lockFile();
    void releaseFileLock();
    bool holdsFileLock(const QString &path) const;
    // A lock the holder took before the run (the tool holds it from before it reads the job).
    void adoptFileLock(std::unique_ptr<TJobFileLock> lock);

signals:
    void filePathChanged(const QString &path);
    void modifiedChanged(bool modified);
    // The run started (true) or its stop is complete (false).
    void runningChanged(bool running);
    void busyChanged(bool busy);
    void progressChanged();
    void statusChanged();
    // After a stop has done every step it could (told after runningChanged(false)).
    void stopped();
    // The run ended because no row was left to send (told after stopped()).
    void completed();

private:
    friend class TSendEngine;
    // The engine's part: what the start and the stop tell.
    void tellRunning();
    void setBusy(bool busy);

    int m_frmId;
    std::unique_ptr<TPeltoTelObject> m_job;
    std::unique_ptr<TJobState> m_state;
    std::shared_ptr<TResultJournal> m_journal;
    std::unique_ptr<TJobFileLock> m_fileLock;
    TJobRunView *m_view = nullptr;
    QString m_filePath;
    bool m_modified = false;
    bool m_jobStopped = true;
    bool m_busy = false;
    bool m_copying = false;
    bool m_inStop = false; // a stop saves: it settles the journal itself
    int m_progressMax = 0;
    int m_progressPos = 0;
    bool m_progressVisible = false;
    QString m_statusText;
};

} // namespace Engine
