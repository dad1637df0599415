// peltosms-tool export: the send log of a range of days to CSV or to a workbook.
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "Exl.h"
#include "FileKind.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "ProgramIni.h"
#include "SendLogExport.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <memory>

namespace {

void usage(QTextStream &s)
{
    s << "usage: peltosms-tool export --from yyyy/mm/dd --to yyyy/mm/dd [--kind csv|xls] FILE [--db PATH]\n\n"
         "  Writes the send log of the days --from to --to (both included) to FILE, as the program's\n"
         "  export does: FILE.csv as CSV (Shift_JIS, CR LF, every field quoted), FILE.xls as an\n"
         "  Excel 97-2003 workbook made from temp/export_list.xls beside the program (needs\n"
         "  LibreOffice Calc). The format follows the extension of FILE; --kind adds its extension to\n"
         "  a FILE that has none.\n"
         "  --db PATH   the database; default PELTO_DB/DB_PATH of peltosms.ini, else SMSDB.FDB in the\n"
         "              common data folder (both under $PELTOSMS_COMMON_APPDATA when set)\n"
         "  Exit code 0 when written, 1 when the export failed, 2 for wrong arguments.\n";
}

} // namespace

int runExportCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        usage(out);
        return 0;
    }
    QString from, to, kind, db, file;
    const CommandArgs spec{{{QLatin1String("--from"), &from},
                            {QLatin1String("--to"), &to},
                            {QLatin1String("--kind"), &kind},
                            {QLatin1String("--db"), &db}},
                           {},
                           &file};
    if (!parseCommandArgs(args, spec)) {
        usage(err);
        return 2;
    }
    const QDate first = parseCommandDay(from);
    const QDate last = parseCommandDay(to);
    if (file.isEmpty() || !first.isValid() || !last.isValid() ||
        !(kind.isEmpty() || kind == QLatin1String("csv") || kind == QLatin1String("xls"))) {
        usage(err);
        return 2;
    }
    if (last < first) {
        err << "peltosms-tool export: --to is before --from\n";
        return 2;
    }
    const SendLogExport::Target target =
        SendLogExport::ResolveTarget(file, kind == QLatin1String("xls") ? 2 : 1);
    if (!target.ok) {
        err << ExportText::MsgBadExtension.arg(target.ext) << '\n';
        return 2;
    }
    // The export replaces a regular file only (a named pipe would hold the tool until read).
    if (const FileKind::Kind k = FileKind::of(target.path);
        k != FileKind::Kind::Regular && k != FileKind::Kind::Missing) {
        err << "peltosms-tool export: "
            << FileKind::notRegularMessage(QDir::toNativeSeparators(target.path), k) << '\n';
        return 1;
    }

    // The folders, configuration file and database as the program finds them.
    std::unique_ptr<TIniFile> ini;
    useProgramFolders(db, ini);
    Cmn::ExeDir = Platform::exeDir();

    // Warnings go to the error stream instead of a window; nobody is asked to open the file.
    Dialogs::Script script;
    qint64 rows = 0;
    ExportProgress progress;
    progress.step = [&rows](qint64 position) { rows = position; };
    int rc = 0;
    try {
        TdmCmn dm;
        dm.IBDatabase1.open();
        bool written = false;
        if (target.kind == SendLogExport::Kind::Excel)
            written = ExportExcelFile(dm.IBDatabase1, target.path, first, last, progress);
        else
            written = ExportCsvFile(dm.IBDatabase1, target.path, first, last, progress);
        if (written)
            out << "wrote " << rows << " rows to " << QDir::toNativeSeparators(target.path) << '\n';
        rc = written ? 0 : 1;
    } catch (const ExportError &e) {
        err << e.message() << '\n';
        rc = 1;
    } catch (const ExlError &e) {
        err << e.message() << '\n';
        rc = 1;
    } catch (const Fb::Error &e) {
        err << "peltosms-tool export: " << Cmn::DbPath << ": " << e.message() << '\n';
        rc = 1;
    } catch (const std::exception &e) {
        err << "peltosms-tool export: " << QString::fromUtf8(e.what()) << '\n';
        rc = 1;
    }
    for (const QString &text : script.texts())
        err << text << '\n';
    Cmn::Ini = nullptr;
    return rc;
}
