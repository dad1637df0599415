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
#include <QFileInfo>

namespace {

int storedFileType()
{
    bool ok = false;
    const int kind = ReadIniString(IniKeys::ExpFileType.section, IniKeys::ExpFileType.key,
                                   IniKeys::ExpFileType.defaultValue)
                         .trimmed()
                         .toInt(&ok);
    return ok && (kind == 0 || kind == 1) ? kind : 1;
}

} // namespace

void RunExportCommand(QWidget *parent, TdmCmn &dm, QString &lastPath, const ExportCommandHooks &hooks)
{
    if (hooks.allJobsStopped && !hooks.allJobsStopped()) {
        Dialogs::warning(ExportText::MsgJobsRunning, parent);
        return;
    }
    TfrmExportDlg dlg(parent);
    dlg.setFileType(storedFileType());
    const bool accepted = hooks.runDialog ? hooks.runDialog(dlg) : dlg.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    const QDate first = dlg.fromDate();
    const QDate last = dlg.toDate();
    const int kind = dlg.fileType();
    int filterIndex = kind + 1;
    WriteIniString(IniKeys::ExpFileType.section, IniKeys::ExpFileType.key, QString::number(kind));

    const QString folder = lastPath.isEmpty() ? QString() : QFileInfo(lastPath).absolutePath();
    const QString proposed = SendLogExport::DefaultName + SendLogExport::FilterExtension(filterIndex);
    const QString chosen = Dialogs::saveFile(
        SendLogExport::SaveTitle, folder.isEmpty() ? proposed : QDir(folder).filePath(proposed),
        SendLogExport::SaveFilter, parent, &filterIndex, &SendLogExport::WithFilterExtension);
    if (chosen.isEmpty())
        return;
    lastPath = chosen;

    const SendLogExport::Target target = SendLogExport::ResolveTarget(chosen, filterIndex);
    if (!target.ok) {
        Dialogs::error(ExportText::MsgBadExtension.arg(target.ext), parent);
        return;
    }
    // The export replaces a regular file only (a named pipe would hold the window until read).
    if (const FileKind::Kind k = FileKind::of(target.path);
        k != FileKind::Kind::Regular && k != FileKind::Kind::Missing) {
        Dialogs::error(FileKind::notRegularMessage(QDir::toNativeSeparators(target.path), k), parent);
        return;
    }
    try {
        if (target.kind == SendLogExport::Kind::Excel) {
            ExportExcelFile(dm, target.path, first, last, hooks.progress);
        } else if (ExportCsvFile(dm, target.path, first, last, hooks.progress)) {
            if (Dialogs::message(Dialogs::Icon::Information, ExportText::MsgDoneOpen,
                                 Dialogs::Yes | Dialogs::No, parent) == Dialogs::Yes)
                DesktopOpen::open(target.path);
        }
    } catch (const std::exception &e) {
        // ExportError and ExlError carry their text as UTF-8, Fb::Error is taken apart by the box.
        ShowAppException(e, parent);
    }
}
