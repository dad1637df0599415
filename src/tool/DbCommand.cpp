// peltosms-tool db: the database file.
#include "DmCmn.h"
#include "IniFile.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

void usage(QTextStream &s)
{
    s << "usage: peltosms-tool db create PATH\n\n"
         "  create PATH   creates an empty PeltoSMS database at PATH (a local file, or host[/port]:path\n"
         "                on a Firebird server) from the program's schema; an existing file is never\n"
         "                overwritten. The user and password are $ISC_USER and $ISC_PASSWORD when set,\n"
         "                otherwise the defaults of PELTO_DB/DB_USER and DB_PASSWORD.\n";
}

} // namespace

int runDbCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        usage(out);
        return 0;
    }
    if (args.size() != 2 || args[0] != QLatin1String("create")) {
        usage(err);
        return 2;
    }
    const QString path = args[1];
    if (Fb::isLocalPath(path) && QFileInfo::exists(path)) {
        err << "peltosms-tool db create: " << path << " already exists; it is left as it is\n";
        return 1;
    }
    Fb::ConnectParams params;
    params.database = path;
    const QByteArray user = qgetenv("ISC_USER");
    const QByteArray password = qgetenv("ISC_PASSWORD");
    params.user = user.isEmpty() ? IniKeys::DbUser.defaultValue : QString::fromLocal8Bit(user);
    params.password =
        password.isEmpty() ? IniKeys::DbPassword.defaultValue : QString::fromLocal8Bit(password);
    try {
        TdmCmn::CreateDatabase(params);
    } catch (const std::exception &e) {
        err << "peltosms-tool db create: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    out << "created " << path << '\n';
    return 0;
}
