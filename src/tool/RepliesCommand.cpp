// peltosms-tool replies: the received SMS of a range of days, printed or written to CSV.
#include "DmCmn.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "ProgramIni.h"
#include "Replies.h"
#include "ReplyExport.h"

#include "DateTimeUtil.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <memory>

namespace {

void usage(QTextStream &s)
{
    s << "usage: peltosms-tool replies [--from yyyy/mm/dd] [--to yyyy/mm/dd] [--opt-out-only] [--db PATH] "
         "[FILE.csv]\n\n"
         "  Lists the SMS received from the phones on the days --from to --to (both included; default\n"
         "  from the first reply kept to today), newest first: time, line, sender, \"停止\" for a reply "
         "taken\n"
         "  as a request to send no more, the text (line breaks shown as \" / \") and the title of the run\n"
         "  it answered. With FILE.csv the replies are written there instead, as the replies window's\n"
         "  CSV export does (Shift_JIS, CR LF, every field quoted).\n"
         "  --opt-out-only   only the replies taken as a request to send no more\n"
         "  --db PATH        the database; default PELTO_DB/DB_PATH of peltosms.ini, else SMSDB.FDB in\n"
         "                   the common data folder (both under $PELTOSMS_COMMON_APPDATA when set)\n"
         "  Exit code 0 when listed or written, 1 when the database or the file failed, 2 for wrong\n"
         "  arguments.\n";
}

} // namespace

int runRepliesCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        usage(out);
        return 0;
    }
    QString from, to, db, file;
    bool optOutOnly = false;
    const CommandArgs spec{
        {{QLatin1String("--from"), &from}, {QLatin1String("--to"), &to}, {QLatin1String("--db"), &db}},
        {{QLatin1String("--opt-out-only"), &optOutOnly}},
        &file};
    if (!parseCommandArgs(args, spec)) {
        usage(err);
        return 2;
    }
    TReplyCondition condition;
    condition.First = from.isEmpty() ? QDate(1900, 1, 1) : parseCommandDay(from);
    condition.Last = to.isEmpty() ? QDate::currentDate() : parseCommandDay(to);
    condition.OptOutOnly = optOutOnly;
    if (!condition.First.isValid() || !condition.Last.isValid()) {
        usage(err);
        return 2;
    }
    if (condition.Last < condition.First) {
        err << "peltosms-tool replies: --to is before --from\n";
        return 2;
    }
    if (!file.isEmpty() && QFileInfo(file).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) != 0) {
        err << "peltosms-tool replies: FILE must end in .csv: " << file << '\n';
        return 2;
    }

    // The folders, configuration file and database as the program finds them.
    std::unique_ptr<TIniFile> ini;
    useProgramFolders(db, ini);
    int rc = 0;
    try {
        TdmCmn dm;
        dm.IBDatabase1.open();
        const std::vector<TReplyRow> rows = SearchReplies(dm.IBDatabase1, condition);
        if (!file.isEmpty()) {
            QString error;
            if (WriteRepliesCsv(file, rows, &error)) {
                out << "wrote " << rows.size() << " replies to " << QDir::toNativeSeparators(file) << '\n';
            } else {
                err << "peltosms-tool replies: " << QDir::toNativeSeparators(file) << ": " << error << '\n';
                rc = 1;
            }
        } else {
            for (const TReplyRow &r : rows) {
                QString text = r.Message;
                text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
                out << DateTimeUtil::format(DateTimeUtil::PatDateTime, r.DtRecv) << "  CH" << r.ChNo << "  "
                    << r.TelNo << "  " << (r.OptOut ? QStringLiteral("停止") : QStringLiteral("-")) << "  "
                    << text;
                if (!r.Title.isEmpty())
                    out << "  [" << r.Title << ']';
                out << '\n';
            }
        }
    } catch (const Fb::Error &e) {
        err << "peltosms-tool replies: " << Cmn::DbPath << ": " << e.message() << '\n';
        rc = 1;
    } catch (const std::exception &e) {
        err << "peltosms-tool replies: " << QString::fromUtf8(e.what()) << '\n';
        rc = 1;
    }
    Cmn::Ini = nullptr;
    return rc;
}
