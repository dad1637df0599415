#pragma once

#include "SendLogExport.h"

#include <QString>

#include <functional>

class QWidget;
class TdmCmn;
class TfrmExportDlg;

// What the main window gives the export command.
struct ExportCommandHooks
{
    // False while a job runs: the export is refused.
    std::function<bool()> allJobsStopped;
    // The main window's progress bar.
    ExportProgress progress;
    // Shows the condition dialog; true for OK. Empty: the dialog runs modally.
    std::function<bool(TfrmExportDlg &)> runDialog;
};

// The main window's export command: the condition dialog, the save dialog, the export of the
// chosen kind and the offer to open the file. lastPath is the save dialog's file name, proposed
// again next time (EXPORT/EXP_FILE_LAST_PATH, saved by the main window at exit). Errors are logged
// and shown; nothing raises out of here.
void RunExportCommand(QWidget *parent, TdmCmn &dm, QString &lastPath, const ExportCommandHooks &hooks);
