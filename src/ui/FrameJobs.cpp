// The main window's job windows: new, open, save, and the rules on their numbers.
#include "FrameForm.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "FileKind.h"
#include "JobFileLock.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ResultJournal.h"
#include "Runtime.h"
#include "SendEngine.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace {
const QString SaveDialogFilter = TfrmFrame::JobFileFilter;

// True when the path is a regular file or nothing yet; otherwise the warning (logged) and false.
bool RegularOrMissing(const QString &path, const QString &operation, QWidget *parent)
{
    const FileKind::Kind kind = FileKind::of(path);
    if (kind == FileKind::Kind::Regular || kind == FileKind::Kind::Missing)
        return true;
    const QString text = FileKind::notRegularMessage(QDir::toNativeSeparators(path), kind);
    LogAlways(QStringLiteral("TfrmFrame.") + operation + QStringLiteral(" error. Message=") + text);
    Dialogs::warning(text, parent);
    return false;
}

// Shows the new window as an MDI child of the area.
void AddToArea(QMdiArea *area, TfrmProcess *form)
{
    QMdiSubWindow *sub = area->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    sub->show();
    area->setActiveSubWindow(sub);
}
} // namespace

TfrmProcess *TfrmFrame::ActiveJobWindow() const
{
    QMdiSubWindow *sub = m_mdi->activeSubWindow();
    if (!sub)
        return nullptr;
    return JobWindows.windowOf(sub->widget());
}

void TfrmFrame::FileNew1Execute()
{
    LogAlways(QStringLiteral("TfrmFrame.FileNew1Execute begin"));
    QAction *cmd = action(QStringLiteral("FileNew1"));
    cmd->setEnabled(false);
    struct Enable
    {
        QAction *a;
        ~Enable() { a->setEnabled(true); }
    } enableAgain{cmd};

    if (Cmn::OneWindowPerLine && m_runtime.lineCount() == 0) {
        Dialogs::warning(MsgNoChannel, this);
        return;
    }
    const int id = JobWindows.lowestFree();
    if (id < 0) {
        Dialogs::warning(MsgTooManyWindows, this);
        return;
    }
    TfrmProcess *form =
        TfrmProcess::Construct(this, QString(), DateTimeUtil::now(), std::make_unique<TPeltoTelObject>(), id);
    form->attachEngine(engine());
    JobWindows.set(id, form);
    AddToArea(m_mdi, form);
}

int TfrmFrame::GetSameProcessFormId(const TPeltoTelObject &job) const
{
    return JobWindows.GetSameProcessFormId(job);
}

int TfrmFrame::PeltoTelFileOpen(const QString &path)
{
    LogAlways(QStringLiteral("TfrmFrame.PeltoTelFileOpen FileName=") + path);
    if (!path.endsWith(JobFileExtension, Qt::CaseSensitive)) {
        Dialogs::warning(MsgWrongType, this);
        return -1;
    }
    // A named pipe, a folder or a device is no job file: said before anything opens it (reading a
    // pipe would hold the window until someone writes to it).
    if (!RegularOrMissing(path, QStringLiteral("PeltoTelFileOpen"), this))
        return -1;
    std::unique_ptr<TPeltoTelObject> job = TPeltoTelObject::Load(path); // a read error reaches AppException

    const int same = GetSameProcessFormId(*job);
    if (same > 0) {
        Dialogs::warning(MsgAlreadyOpen, this);
        TfrmProcess *w = JobWindows.window(same);
        for (QMdiSubWindow *sub : m_mdi->subWindowList())
            if (sub->widget() == static_cast<QWidget *>(w)) {
                sub->showNormal();
                m_mdi->setActiveSubWindow(sub);
            }
        return -1;
    }
    const int id = GetNewProcessFormId();
    if (id < 0) {
        Dialogs::warning(m_runtime.lineCount() > 0 ? MsgMaxLines : MsgNoChannel, this);
        return -1;
    }
    const double created = DateTimeUtil::now();
    // A run of this job that broke off (crash, power cut), or that could not write its send log,
    // is recovered first: the runtime's one recovery, which the window's run adopts.
    const Engine::TJobRecovery recovery = m_runtime.recoverJob(*job, path);
    TfrmProcess *form = TfrmProcess::Construct(this, path, created, std::move(job), id);
    form->attachEngine(engine());
    JobWindows.set(id, form);
    form->SetPeltoTelData();
    form->showFirstPage();
    form->setFilePath(path);
    form->setModified(false);
    form->run()->adoptRecovery(recovery);
    form->SetTelsButtonState(false);
    AddToArea(m_mdi, form);
    LogAlways(QStringLiteral("formId=") + QString::number(id) + QStringLiteral(" FileNameDt=") +
              DateTimeUtil::format(DateTimeUtil::PatDateTime, created));
    // Told once the window is in place: while the notice shows, the window is there to see, and a
    // close of the program (a termination request) reaches it like every other one.
    form->run()->notice(recovery.kind, recovery.text);
    return id;
}

void TfrmFrame::FileSave(TfrmProcess *window, bool saveAs)
{
    LogAlways(QStringLiteral("TfrmFrame.FileSave begin"));
    if (!window)
        return;
    QAction *save = action(QStringLiteral("FileSave1"));
    save->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct Restore
    {
        QAction *a;
        ~Restore()
        {
            QGuiApplication::restoreOverrideCursor();
            a->setEnabled(true);
        }
    } restore{save};

    try {
        if (!window->hasFile() || window->filePath().isEmpty() || saveAs) {
            QGuiApplication::restoreOverrideCursor();
            QString chosen = Dialogs::saveFile(QString(), window->filePath(), SaveDialogFilter, this);
            if (!chosen.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
                chosen += JobFileExtension;
            if (!chosen.isEmpty() && !RegularOrMissing(chosen, QStringLiteral("FileSave"), this))
                chosen.clear();
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            if (chosen.isEmpty())
                return;
            window->GetPeltoTelData();
            window->SaveProcessFile(chosen);
            AddRecentFile(chosen);
        } else {
            window->GetPeltoTelData();
            window->SaveProcessFile();
            AddRecentFile(window->filePath());
        }
    } catch (const EJobFileBusy &e) {
        // another window's or the tool's run holds that file: nothing was written
        QGuiApplication::restoreOverrideCursor();
        Dialogs::warning(e.Message(), this);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    LogAlways(QStringLiteral("TfrmFrame.FileSave end"));
}
