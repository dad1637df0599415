/*
 * Drives one export from the main window's command to its end. The condition dialog and the save
 * dialog run first under the m_preparing flag. A TExportJob is then started, and a QTimer polls
 * its row count and position into the progress hooks. When the job finishes, jobFinished shows the
 * outcome, clears m_busy through setRunning and emits finished. The cancel button is a child of
 * the progress bar; an event filter on the bar keeps it at the bar's right end.
 */
#include "ExportCommand.h"

#include "AppException.h"
#include "DesktopOpen.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "ExportDlg.h"
#include "FileKind.h"
#include "IniFile.h"
#include "PeltoCmn.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QProgressBar>
#include <QToolButton>

namespace {

// In milliseconds. Each tick copies the job's maximum and position into the progress hooks.
constexpr int PollMs = 100; // how often the progress bar follows the export

// The file kind last chosen in the export dialog, read from the ini file. Only 0 and 1 pass;
// anything else falls back to 1. Example: " 0 " trims to 0, "2" becomes 1, and "abc" fails toInt
// and becomes 1.
int storedFileType()
{
    bool ok = false;
    const int kind = ReadIniString(IniKeys::ExpFileType.section, IniKeys::ExpFileType.key,
                                   IniKeys::ExpFileType.defaultValue)
                         .trimmed()
                         .toInt(&ok);
    return ok && (kind == 0 || kind == 1) ? kind : 1;
}

// Clears a flag when the scope ends.
struct FlagScope
{
    // Held by reference, so the owner's member itself is set on entry and cleared on exit, on
    // every return path.
    bool &flag;
    explicit FlagScope(bool &f)
        : flag(f)
    {
        flag = true;
    }
    ~FlagScope() { flag = false; }
};

} // namespace

// m_job and m_poll are members, so both are connected once here. Every export reuses the same job
// object and timer.
TExportCommand::TExportCommand(TdmCmn &dm, ExportCommandHooks hooks, QWidget *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_hooks(std::move(hooks))
    , m_parent(parent)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &TExportCommand::poll);
    connect(&m_job, &TExportJob::finished, this, &TExportCommand::jobFinished);
}

TExportCommand::~TExportCommand()
{
    if (m_busy)
        LogAlways(QStringLiteral("TExportCommand cancelled at exit"));
    // m_job's destructor stops the export and waits for its worker.
}

// m_preparing covers the dialogs and m_busy covers the running job. Between them, a second call is
// refused at every stage of a first one.
void TExportCommand::execute(QString &lastPath)
{
    // One export at a time, also while the dialogs of a second one would be open.
    if (m_preparing || m_busy) {
        Dialogs::warning(ExportText::MsgExportRunning, m_parent);
        return;
    }
    if (m_hooks.allJobsStopped && !m_hooks.allJobsStopped()) {
        Dialogs::warning(ExportText::MsgJobsRunning, m_parent);
        return;
    }
    // Cleared on each return below, and also after the job starts. By then m_busy has been set, so
    // the refusal above still holds.
    FlagScope preparing(m_preparing);
    TfrmExportDlg dlg(m_parent);
    dlg.setFileType(storedFileType());
    // The runningDialog hook lets a caller drive the dialog without a modal loop. Without the hook
    // the dialog runs modally.
    const bool accepted = m_hooks.runDialog ? m_hooks.runDialog(dlg) : dlg.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    const QDate first = dlg.fromDate();
    const QDate last = dlg.toDate();
    const int kind = dlg.fileType();
    // The save dialog's filters count from 1, and the file kinds count from 0. So CSV (kind 0)
    // proposes filter 1 and the workbook (kind 1) proposes filter 2. The save dialog may change
    // this index.
    int filterIndex = kind + 1;
    // The kind is stored as soon as the condition dialog is accepted, even if the save dialog is
    // then cancelled.
    WriteIniString(IniKeys::ExpFileType.section, IniKeys::ExpFileType.key, QString::number(kind));

    // Only the folder of the last path is reused. The file name is always the default name with
    // the chosen filter's extension.
    const QString folder = lastPath.isEmpty() ? QString() : QFileInfo(lastPath).absolutePath();
    const QString proposed = SendLogExport::DefaultName + SendLogExport::FilterExtension(filterIndex);
    const QString chosen = Dialogs::saveFile(
        SendLogExport::SaveTitle, folder.isEmpty() ? proposed : QDir(folder).filePath(proposed),
        SendLogExport::SaveFilter, m_parent, &filterIndex, &SendLogExport::WithFilterExtension);
    if (chosen.isEmpty())
        return;
    // Written back to the caller's string before the target is checked. The next export proposes
    // this folder even if this one is refused below.
    lastPath = chosen;

    // The target is resolved from the typed name together with the filter index the dialog
    // returned. target.kind, not the dialog's kind, decides what the job writes.
    const SendLogExport::Target target = SendLogExport::ResolveTarget(chosen, filterIndex);
    if (!target.ok) {
        Dialogs::error(ExportText::MsgBadExtension.arg(target.ext), m_parent);
        return;
    }
    // The export replaces a regular file only (a named pipe would hold the export until read).
    if (const FileKind::Kind k = FileKind::of(target.path);
        k != FileKind::Kind::Regular && k != FileKind::Kind::Missing) {
        Dialogs::error(FileKind::notRegularMessage(QDir::toNativeSeparators(target.path), k), m_parent);
        return;
    }

    TExportJob::Request request;
    request.database = m_dm.IBDatabase1.params();
    request.path = target.path;
    request.kind = target.kind;
    request.first = first;
    request.last = last;
    LogAlways(QStringLiteral("TExportCommand.Start FileName=") + target.path);
    m_job.start(request);
    // -1 matches no maximum the job reports. The first non-negative maximum in poll therefore
    // always calls begin again.
    m_shownMaximum = -1;
    setRunning(true);
    if (m_hooks.progress.begin)
        m_hooks.progress.begin(0); // at work before the rows are counted
    // Started after the job so that the first tick already has a job to read.
    m_poll.start();
}

void TExportCommand::cancel()
{
    // Nothing happens when no job runs, so a late click after the end is ignored.
    if (!m_job.running())
        return;
    LogAlways(QStringLiteral("TExportCommand.Cancel"));
    m_job.cancel();
    // Disabled so a second click cannot cancel twice. setRunning hides the button once the outcome
    // arrives.
    if (m_cancel)
        m_cancel->setEnabled(false);
}

void TExportCommand::wait()
{
    m_job.wait();
}

void TExportCommand::poll()
{
    // A negative maximum means no count is known yet. The bar keeps the at-work state that
    // begin(0) gave it.
    const qint64 maximum = m_job.maximum();
    if (maximum < 0)
        return;
    // begin is called again only when the count changes. Calling it on every tick would reset the
    // bar's value to 0.
    if (maximum != m_shownMaximum) {
        m_shownMaximum = maximum;
        if (m_hooks.progress.begin)
            m_hooks.progress.begin(maximum);
    }
    if (m_hooks.progress.step)
        m_hooks.progress.step(m_job.position());
}

void TExportCommand::jobFinished(const TExportJob::Outcome &outcome)
{
    // The timer stops first, then one last poll. The bar reaches the job's final position before
    // end() resets and hides it.
    m_poll.stop();
    poll();
    if (m_hooks.progress.end)
        m_hooks.progress.end();
    // The end of an export comes whenever it comes: a box of it never opens inside another one.
    Dialogs::OutsideEvent outside;
    switch (outcome.status) {
    case TExportJob::Status::Written: {
        LogAlways(QStringLiteral("TExportCommand.End rows=") + QString::number(outcome.rows) +
                  QStringLiteral(" FileName=") + outcome.path);
        if (Dialogs::message(Dialogs::Icon::Information, ExportText::MsgDoneOpen, Dialogs::Yes | Dialogs::No,
                             m_parent) == Dialogs::Yes) {
            const QString path = outcome.path;
            DesktopOpen::open(path, this, [this, path](const QString &) {
                Dialogs::OutsideEvent later;
                Dialogs::warning(ExportText::MsgNoProgram.arg(QDir::toNativeSeparators(path)), m_parent);
            });
        }
        break;
    }
    case TExportJob::Status::Refused:
        Dialogs::warning(outcome.message, m_parent);
        break;
    case TExportJob::Status::Cancelled:
        LogAlways(QStringLiteral("TExportCommand.End cancelled. FileName=") + outcome.path);
        break;
    case TExportJob::Status::Failed:
        ShowAppException(outcome.message, m_parent);
        break;
    }
    // Cleared only after any outcome box has closed. running() stays true until the outcome has
    // been shown, and only then does finished go out.
    setRunning(false);
    emit finished(outcome);
}

void TExportCommand::setRunning(bool running)
{
    m_busy = running;
    // m_cancel is a QPointer, so a button deleted with its bar reads as null here.
    if (m_cancel) {
        m_cancel->setEnabled(running);
        m_cancel->setVisible(running);
        // The bar may have been resized while the button was hidden, so its place is computed
        // again when it shows.
        if (running)
            placeCancelButton();
    }
    if (m_hooks.runningChanged)
        m_hooks.runningChanged(running);
}

void TExportCommand::attachCancelButton(QProgressBar *bar)
{
    // Attaches only once. A later call with another bar is ignored while the first button lives.
    if (!bar || m_cancel)
        return;
    m_bar = bar;
    // A child of the bar, so it is deleted with the bar.
    m_cancel = new QToolButton(bar);
    m_cancel->setObjectName(QStringLiteral("btnExportCancel"));
    m_cancel->setText(ExportCommandText::Cancel);
    m_cancel->setVisible(m_busy);
    connect(m_cancel, &QToolButton::clicked, this, &TExportCommand::cancel);
    // The bar's resize events pass through eventFilter and keep the button at the bar's right end.
    bar->installEventFilter(this);
    placeCancelButton();
}

bool TExportCommand::eventFilter(QObject *watched, QEvent *event)
{
    // Only the attached bar's resizes are acted on. Every event is still passed on to the base
    // filter and never consumed.
    if (watched == m_bar && event->type() == QEvent::Resize)
        placeCancelButton();
    return QObject::eventFilter(watched, event);
}

void TExportCommand::placeCancelButton()
{
    if (!m_bar || !m_cancel)
        return;
    const int width = m_cancel->sizeHint().width();
    // The button takes its preferred width and the bar's full height at the bar's right edge.
    // Example: with a bar 300 wide and a hint width of 40, the button covers x 260 to 300.
    m_cancel->setGeometry(m_bar->width() - width, 0, width, m_bar->height());
}
