// The job-window side of the main window until the job window itself is part of the program:
// every rule that does not need a job window applies, and the opening says it is not available.
#include "FrameForm.h"

#include "Dialogs.h"
#include "LineState.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"

#include <QAction>

TfrmProcess *TfrmFrame::ActiveJobWindow() const
{
    return nullptr;
}

void TfrmFrame::FileNew1Execute()
{
    LogAlways(QStringLiteral("TfrmFrame.FileNew1Execute begin"));
    QAction *cmd = action(QStringLiteral("FileNew1"));
    cmd->setEnabled(false);
    if (Cmn::OneWindowPerLine && Engine::LineCountAtStart() == 0) {
        Dialogs::warning(MsgNoChannel, this);
    } else if (!JobWindow(1) && ProcessFormCnt() < MaxJobWindows) {
        NotAvailableYet(QStringLiteral("FileNew1Execute"));
    } else {
        Dialogs::warning(MsgTooManyWindows, this);
    }
    cmd->setEnabled(true);
}

int TfrmFrame::GetSameProcessFormId(const TPeltoTelObject &) const
{
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId begin"));
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId end"));
    return -1;
}

int TfrmFrame::PeltoTelFileOpen(const QString &path)
{
    LogAlways(QStringLiteral("TfrmFrame.PeltoTelFileOpen FileName=") + path);
    if (!path.endsWith(JobFileExtension, Qt::CaseSensitive)) {
        Dialogs::warning(MsgWrongType, this);
        return -1;
    }
    std::unique_ptr<TPeltoTelObject> job = TPeltoTelObject::Load(path);
    if (GetSameProcessFormId(*job) > 0)
        return -1;
    if (GetNewProcessFormId() < 0) {
        Dialogs::warning(Engine::LineCountAtStart() > 0 ? MsgMaxLines : MsgNoChannel, this);
        return -1;
    }
    NotAvailableYet(QStringLiteral("PeltoTelFileOpen"));
    return -1;
}

void TfrmFrame::FileSave(TfrmProcess *, bool)
{
    LogAlways(QStringLiteral("TfrmFrame.FileSave begin"));
    LogAlways(QStringLiteral("TfrmFrame.FileSave end"));
}
