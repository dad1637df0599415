#pragma once

#include "ExportJob.h"
#include "SendLogExport.h"

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <QToolButton>

#include <functional>

class QWidget;
class TdmCmn;
class TfrmExportDlg;

// What the main window gives the export command.
struct ExportCommandHooks
{
    // False while a job runs: the export is refused.
    std::function<bool()> allJobsStopped;
    // The main window's progress bar, on the main thread: begin(0) when the export starts (the bar
    // shows that it works), begin(rows) once the rows are counted, then the rows read; end() when
    // the export has ended, however it ended.
    ExportProgress progress;
    // Shows the condition dialog; true for OK. Empty: the dialog runs modally.
    std::function<bool(TfrmExportDlg &)> runDialog;
    // True when an export starts on its worker, false once it has ended and its outcome has been
    // shown (the main window disables its export command meanwhile).
    std::function<void(bool running)> runningChanged;
};

// The main window's export command: the condition dialog, the save dialog, then the export of the
// chosen kind on a worker thread with a database connection of its own (TExportJob), while the
// main window goes on answering; at its end the offer to open the file, or the error. One export
// at a time: a second one is refused while one runs. "中止" stops it; the target stays as it was.
class TExportCommand : public QObject
{
    Q_OBJECT
public:
    // parent: the window the dialogs belong to.
    TExportCommand(TdmCmn &dm, ExportCommandHooks hooks, QWidget *parent = nullptr);
    // Stops a running export and waits for its worker (nothing more is shown).
    ~TExportCommand() override;

    // Runs the command up to the start of the export and returns; nothing raises out of here.
    // lastPath is the save dialog's file name, proposed again next time (EXPORT/EXP_FILE_LAST_PATH,
    // saved by the main window at exit).
    void execute(QString &lastPath);
    // From the start of the export until its outcome has been shown.
    bool running() const { return m_busy; }
    // "中止": the running export stops; nothing is shown for it.
    void cancel();
    // Waits until the running export has ended and its outcome has been shown (tests, shutdown).
    void wait();

    // A "中止" button at the right end of the progress bar, shown while an export runs.
    void attachCancelButton(QProgressBar *bar);
    QToolButton *cancelButton() const { return m_cancel; }

signals:
    // After the outcome has been shown.
    void finished(const TExportJob::Outcome &outcome);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void poll();
    void jobFinished(const TExportJob::Outcome &outcome);
    void setRunning(bool running);
    void placeCancelButton();

    TdmCmn &m_dm;
    ExportCommandHooks m_hooks;
    QPointer<QWidget> m_parent;
    TExportJob m_job;
    QTimer m_poll;
    qint64 m_shownMaximum = -1;
    bool m_preparing = false;
    bool m_busy = false;
    QPointer<QProgressBar> m_bar;
    QPointer<QToolButton> m_cancel;
};

namespace ExportCommandText {
inline const QString Cancel = QStringLiteral("中止");
} // namespace ExportCommandText
