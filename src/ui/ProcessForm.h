#pragma once

#include "ProcessLinesPage.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QDateTime;
class QLabel;
class QMdiArea;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class TJobHost;
namespace Engine {
class TJobRun;
class TSendEngine;
enum class JobPage;
} // namespace Engine
class TJobState;
class TProcessDestinationPage;
class TProcessRunBinding;
class TProcessSettingsPage;
class TProcessTotalsPage;
class TPeltoTelObject;

// A job window: shows and edits one job (its destinations, title, message, schedule and daily
// limit), and shows its lines and totals. The job, its state (destination list, schedule, totals,
// line texts) and its run (file, modified, running) are its TJobRun's, which the send engine drives;
// the window shows them and keeps no copy.
class TfrmProcess : public QWidget
{
    Q_OBJECT
public:
    // Creates the window for the job (which must not be null). path is empty for a new job;
    // fileNameDt becomes the job's FileNameDt.
    static TfrmProcess *Construct(TJobHost *host, const QString &path, double fileNameDt,
                                  std::unique_ptr<TPeltoTelObject> job, int frmId, QWidget *parent = nullptr);
    ~TfrmProcess() override;

    int FfrmID() const { return m_frmId; }
    double FileNameDt() const;
    // The text of the title box.
    QString titleText() const;
    TPeltoTelObject &job();
    TJobState &state();
    Engine::TJobRun *run() const { return m_run.get(); }
    TJobHost *host() const { return m_host; }
    TProcessSettingsPage *settingsPage() const { return m_pageSettings; }

    // The run's file and state, as the window shows them.
    QString filePath() const;
    void setFilePath(const QString &path);
    bool hasFile() const { return !filePath().isEmpty(); }
    bool modified() const;
    void setModified(bool on);
    // While the job runs the window cannot be closed.
    bool isRunning() const;
    void setImportStop(bool on) { m_importStop = on; }

    // Lets the send engine run this window's job: "開始", "停止" and the line buttons go to it.
    // Call before the window is shown.
    void attachEngine(Engine::TSendEngine *engine);
    // "開始" / "停止" through the engine (what the buttons do).
    void btnStartClick();
    void btnAllStopClick();
    bool importStop() const { return m_importStop; }
    // The import's file dialog memory (TELCSV, written when the window is destroyed).
    QString lastImportPath() const { return m_lastImportPath; }
    int lastImportFilter() const { return m_lastImportFilter; }
    void setLastImport(const QString &path, int filter)
    {
        m_lastImportPath = path;
        m_lastImportFilter = filter;
    }

    // Window -> job document (before every save). Throws EJobError when a value cannot be stored.
    void GetPeltoTelData();
    // Job document -> window, after the job was loaded.
    void SetPeltoTelData();
    // Saves the job document (filled by GetPeltoTelData) to path, or to the window's path. Throws
    // EJobError (the job file's stream errors); the window then stays as it was.
    void SaveProcessFile(const QString &path = QString());
    // Copies the saved job file to the history folder; a failure is only logged.
    void CopyToHistory();
    QString GetHistoryFileName() const;

    void showFirstPage();
    void showPage(Engine::JobPage page);
    void ChangeModeTabs(bool editable);
    void SetTelsButtonState(bool busy);
    void SetButtonState(bool running, bool busy);
    int GetTelCount() const;
    int GetLastOrdNo() const;
    // The close query: false keeps the window open. While the program ends on a termination
    // request nobody is asked: CloseAtTermination().
    bool ConfirmClose();
    // A running job is stopped (its results saved as by "停止"), unsaved changes go to a copy
    // beside the job file (RecoveryCopyName), the job file itself and a journal beside it stay.
    // False only while the window is copying rows (the request is repeated).
    bool CloseAtTermination();
    // "<folder>/<name>.recovered-yyyyMMdd_HHmmss.qjb" beside the job file; for a job without a
    // file "<DataDir>/FormNN.recovered-yyyyMMdd_HHmmss.qjb".
    static QString RecoveryCopyName(const QString &jobFile, int frmId, const QDateTime &at);

    // Destination list and totals refreshed after a change of the list (count panel, totals,
    // buttons).
    void refreshAfterListChange();

    // Named controls, for the send engine and tests.
    QTableView *sgdMain() const;
    QTableView *sgdSchedule() const;
    QPlainTextEdit *memMessage() const;
    QLabel *lblCharCount() const;
    QLabel *lblStatus() const { return m_lblStatus; }
    QProgressBar *progressBar() const { return m_progress; }
    TfraChanel *frame(int line) const;

signals:
    // "開始" and "停止" pressed (the send engine runs the job).
    void startRequested();
    void stopRequested();
    // "入力...", "ｲﾝﾎﾟｰﾄ..." and "中止" pressed.
    void entryRequested();
    void importRequested();
    void importStopRequested();
    // "検索" pressed.
    void searchRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend class TProcessRunBinding;

    TfrmProcess(TJobHost *host, const QString &path, double fileNameDt, std::unique_ptr<TPeltoTelObject> job,
                int frmId, QWidget *parent);

    QWidget *createBottomBar();
    void buildFrames();
    // The settings page's controls into the run's settings (what the run asks of its view).
    void collectSettings();
    void showTotals();
    void setCaptionFromPath(const QString &path);
    void processEvents();

    void btnTelsAllDelClick();
    void btnTelsDelClick();
    void btnCloseClick();

    TJobHost *m_host;
    Engine::TSendEngine *m_engine = nullptr;
    std::unique_ptr<Engine::TJobRun> m_run;
    TProcessRunBinding *m_binding = nullptr;
    int m_frmId;
    bool m_loading = false;
    bool m_importStop = false;
    bool m_framesBuilt = false;
    QString m_lastImportPath;
    int m_lastImportFilter = 1;
    QPointer<QMdiArea> m_mdiArea;
    QWidget *m_subWindow = nullptr;

    QTabWidget *m_tabs = nullptr;
    TProcessDestinationPage *m_pageDestinations = nullptr;
    TProcessSettingsPage *m_pageSettings = nullptr;
    TProcessLinesPage *m_pageLines = nullptr;
    TProcessTotalsPage *m_pageTotals = nullptr;
    QLabel *m_lblStatus = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_btnStart = nullptr;
    QPushButton *m_btnStop = nullptr;
    QPushButton *m_btnClose = nullptr;
};
