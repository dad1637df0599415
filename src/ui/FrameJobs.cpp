// The main window's job windows: new, open, save, and the rules on their numbers.
#include "FrameForm.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "FileKind.h"
#include "JobFileLock.h"
#include "LineState.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ResultJournal.h"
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
    for (TfrmProcess *w : JobWindows)
        if (w && static_cast<QWidget *>(w) == sub->widget())
            return w;
    return nullptr;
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

    if (Cmn::OneWindowPerLine && Engine::LineCountAtStart() == 0) {
        Dialogs::warning(MsgNoChannel, this);
        return;
    }
    int id = -1;
    for (int n = 1; n <= MaxJobWindows && id < 0; ++n)
        if (!JobWindows[size_t(n)])
            id = n;
    if (id < 0) {
        Dialogs::warning(MsgTooManyWindows, this);
        return;
    }
    TfrmProcess *form =
        TfrmProcess::Construct(this, QString(), DateTimeUtil::now(), std::make_unique<TPeltoTelObject>(), id);
    form->attachEngine(m_engine);
    JobWindows[size_t(id)] = form;
    AddToArea(m_mdi, form);
}

int TfrmFrame::GetSameProcessFormId(const TPeltoTelObject &job) const
{
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId begin"));
    int found = -1;
    for (int n = 1; n <= MaxJobWindows && found < 0; ++n) {
        TfrmProcess *w = JobWindows[size_t(n)];
        if (w && w->titleText() == job.Title && w->job().FileNameDt == job.FileNameDt)
            found = n;
    }
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId end"));
    return found;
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
        TfrmProcess *w = JobWindows[size_t(same)];
        for (QMdiSubWindow *sub : m_mdi->subWindowList())
            if (sub->widget() == static_cast<QWidget *>(w)) {
                sub->showNormal();
                m_mdi->setActiveSubWindow(sub);
            }
        return -1;
    }
    const int id = GetNewProcessFormId();
    if (id < 0) {
        Dialogs::warning(Engine::LineCountAtStart() > 0 ? MsgMaxLines : MsgNoChannel, this);
        return -1;
    }
    const double created = DateTimeUtil::now();
    // A run of this job that broke off (crash, power cut) is put back from its journal first.
    const TJournalRecovery recovery = RecoverJournal(*job, path, Engine::LineCountAtStart());
    TfrmProcess *form = TfrmProcess::Construct(this, path, created, std::move(job), id);
    form->attachEngine(m_engine);
    JobWindows[size_t(id)] = form;
    form->SetPeltoTelData();
    form->showFirstPage();
    form->setFilePath(path);
    form->setHasFile(true);
    form->setModified(recovery.found && !recovery.stopped);
    bool restored = false;
    int inserted = 0;
    if (recovery.found) {
        const TPeltoTelObject &j = form->job();
        if (dmCmn)
            Guard([&] {
                if (!recovery.stopped && recovery.hisNo > 0)
                    dmCmn->UpdateHistory(
                        {j.FileNameDt, j.DtFrom, j.DtTo, j.Title, j.TotalCnt, j.CallCnt, j.NotCallCnt},
                        recovery.hisNo);
                inserted = RestoreSendLog(j, recovery);
                restored = true;
            });
        // A journal whose send-log rows are not all in LOG_T yet stays for a later try (the stop or
        // the start of this window, or the next opening); the others go with the next save.
        if (Engine::TJobRun *run = form->run())
            run->journal().adopt(path, dmCmn && !restored);
        if (recovery.stopped && restored) {
            if (Engine::TJobRun *run = form->run())
                run->journal().finish();
        }
    }
    form->SetTelsButtonState(false);
    AddToArea(m_mdi, form);
    LogAlways(QStringLiteral("formId=") + QString::number(id) + QStringLiteral(" FileNameDt=") +
              DateTimeUtil::format(DateTimeUtil::PatDateTime, created));
    // Told once the window is in place: while the notice shows, the window is there to see, and a
    // close of the program (a termination request) reaches it like every other one.
    if (recovery.found && recovery.stopped) {
        if (restored)
            Dialogs::information(JournalTexts::MsgSendLogRestored.arg(inserted), this);
    } else if (recovery.found) {
        Dialogs::warning(RecoveryText(recovery), this);
    }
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
