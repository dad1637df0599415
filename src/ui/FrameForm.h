#pragma once

#include "JobHost.h"
#include "JobWindows.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class THandOverServer;
class TRecentFiles;
class TLineManager;
class TPeltoTelObject;
class TfrmDeviceStatus;
class TfrmDialParamSet;
class TfrmHistory;
class TfrmReplies;
class TfrmNotCallTel;
namespace Engine {
class TRuntime;
class TSendEngine;
} // namespace Engine

// The main window: the frame that holds the job windows. At its creation it brings the system
// (the runtime that main() owns: database, lines, engine) up and shows it; at its end it ends it.
class TfrmFrame : public QMainWindow, public TJobHost
{
    Q_OBJECT
public:
    static constexpr int MaxJobWindows = TJobWindows::MaxJobWindows;

    explicit TfrmFrame(Engine::TRuntime &runtime, QWidget *parent = nullptr);
    // Deletes the job windows, then runs FormDestroy when FormCreate has run.
    ~TfrmFrame() override;

    // Brings the system up in order (TRuntime::open), then the window's own parts, the device
    // status window and the timers; false when the database could not be opened (the error has
    // been shown and the program must end).
    bool FormCreate();
    // Removes the tray icon and ends the system (TRuntime::shutdown: lines, retention, per-line
    // logs; bounded on a termination request). Runs once.
    void FormDestroy();

    // Commands.
    void FileNew1Execute();
    void FileOpen1Execute(QAction *sender = nullptr);
    void FileSave1Execute();
    void FileSaveAs1Execute();
    void FileExit1Execute();
    void btnCloseClick();
    void ExportActionExecute();
    void HistoryExecute();
    void RepliesExecute();
    void actDialParamExecute();
    void actNotCallTelExecute();
    void actFileSetExecute();
    void actFileDeleteExecute();
    void actDeviceSetupExecute();
    void actHelpOpenExecute();
    void HelpAbout1Execute();
    void MenuItem1Click();
    void Open1Click();
    void Exit1Click();
    void imgLogoBigClick();
    void imgLogoBig2Click();

    // Queries and operations used by other windows.
    int ProcessFormCnt() const;
    // Opens a job file in a new job window; its number, or -1.
    int PeltoTelFileOpen(const QString &path);
    int GetSameProcessFormId(const TPeltoTelObject &job) const;
    int GetNewProcessFormId() const;
    void FileSave(TfrmProcess *window, bool saveAs);
    void AddRecentFile(const QString &path);
    QStringList recentFiles() const;
    // Receiver of a job file path handed over by a second start.
    void OnCopyData(const QString &path);
    // Files dropped on the window, in the order given.
    void OnDropFiles(const QStringList &paths);
    // Every error no code caught: logged and shown, the program goes on.
    void AppException(const QString &message);
    // Reloads the do-not-send list (after the do-not-send window changed it).
    void ReloadDoNotSendList();

    // TJobHost
    int lineCount() const override;
    bool anyLineBusy() const override;
    void saveJobWindow(TfrmProcess *window, bool saveAs) override;
    void setSaveCommandEnabled(bool enabled) override;
    void jobWindowClosed(TfrmProcess *window) override;
    void jobCompleted(TfrmProcess *window, const QString &text) override;

    TfrmProcess *JobWindow(int n) const;
    Engine::TRuntime &runtime() const { return m_runtime; }
    // The runtime's parts once it is open, else null.
    TLineManager *lines() const;
    Engine::TSendEngine *engine() const;
    QLabel *statusPanel(int index) const;
    QToolButton *sbtnLine() const { return m_sbtnLine; }
    QString lampFile() const { return m_lampFile; }
    QMdiArea *mdiArea() const { return m_mdi; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QAction *action(const QString &objectName) const;
    // The dispatcher's timer (the engine's), null before the system is up.
    QTimer *TimerProc() const;
    bool Closing() const { return FClosing; }
    bool created() const { return m_created; }
    QLabel *imgLogoBig() const { return m_imgLogoBig; }
    QLabel *imgLogoBig2() const { return m_imgLogoBig2; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // The maintenance windows while they are open (MDI children), else null.
    TfrmDialParamSet *dialParamWindow() const;
    TfrmNotCallTel *notCallTelWindow() const;
    TfrmHistory *historyWindow() const;
    TfrmReplies *repliesWindow() const;
    // The export's save dialog file name (EXPORT/EXP_FILE_LAST_PATH).
    QString exportFileName() const { return m_exportFileName; }

    // Folder that MenuItem1Click copies into (desktop + "ペルトSMS調査").
    static QString SurveyFolder();
    // The command that restarts the program after a storage-folder move (tests replace it).
    std::function<void()> restartProgram;

    static const QString MsgNoJobWindowSelected;
    static const QString MsgCloseJobsForSettings;
    static const QString MsgCloseJobsForDoNotSend;
    static const QString MsgCloseJobsForDelete;
    static const QString MsgHelpMissing;
    static const QString MsgStartFailed;
    static const QString MsgAskDeviceSetup;
    static const QString MsgNoChannel;
    static const QString MsgTooManyWindows;
    static const QString MsgMaxLines;
    static const QString MsgWrongType;
    static const QString MsgAlreadyOpen;
    static const QString MsgCopied;
    static const QString JobFileExtension;
    static const QString JobFileFilter;

signals:
    void jobFileHandedOver(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createLogos();
    void placeLogos();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void ShowLineState(const QString &text, const QString &lampFile);
    // Job windows: true when none is open; otherwise the warning.
    bool NoJobWindowOpen(const QString &refusal);
    // Shows a maintenance window as an MDI child at the top left corner of the workspace; the
    // sub-window goes when the window destroys itself on closing.
    void AddMaintenanceWindow(QWidget *form);
    // Puts the MDI child of the window in front.
    void BringToFront(QWidget *form);
    // Runs a command; an error it does not handle goes to AppException.
    void Guard(const std::function<void()> &command);
    // Asks every job window to close; false when one refused.
    bool CloseJobWindows();
    void RestartAfterFolderMove();
    // The job window of the active MDI child, or nullptr.
    TfrmProcess *ActiveJobWindow() const;

    QMdiArea *m_mdi;
    QLabel *m_panels[3];
    QProgressBar *m_progressBar = nullptr;
    QToolButton *m_sbtnLine = nullptr;
    QPixmap m_lampNotUsable;
    QPixmap m_lampAllUsable;
    QString m_lampFile;
    QLabel *m_imgLogoBig = nullptr;
    QLabel *m_imgLogoBig2 = nullptr;
    Engine::TRuntime &m_runtime;
    THandOverServer *m_handOver;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_statusMenu = nullptr;
    QMenu *m_setupMenu = nullptr;
    QToolButton *m_btnSetup = nullptr;
    TRecentFiles *m_recentFiles = nullptr;
    TJobWindows JobWindows;
    QString m_exportFileName;
    QString m_jobSaveFileName;
    TfrmDeviceStatus *m_statusWindow = nullptr;
    QPointer<TfrmDialParamSet> m_dialParam;
    QPointer<TfrmNotCallTel> m_notCallTel;
    QPointer<TfrmHistory> m_history;
    QPointer<TfrmReplies> m_replies;
    qint64 m_progressScale = 1; // export rows per step of the progress bar (its range is int)
    bool FClosing = false;
    bool m_created = false;
    bool m_destroyed = false;
    bool m_closeAccepted = false;
};
