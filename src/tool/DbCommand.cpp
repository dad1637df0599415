// peltosms-tool db: the database file.
#include "DmCmn.h"
#include "IniFile.h"

#include "PeltoCmn.h"
#include "Platform.h"
#include "ProgramIni.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <memory>

namespace {

void usage(QTextStream &s)
{
    s << "usage: peltosms-tool db create PATH\n"
         "       peltosms-tool db init\n\n"
         "  create PATH   creates an empty PeltoSMS database at PATH (a local file, or host[/port]:path\n"
         "                on a Firebird server) from the program's schema; an existing file is never\n"
         "                overwritten. The user and password are $ISC_USER and $ISC_PASSWORD when set,\n"
         "                otherwise PELTO_DB/DB_USER and DB_PASSWORD of peltosms.ini (or their defaults).\n"
         "  init          prepares the current user's folders and database: creates <common>/qarvo and\n"
         "                <common>/qarvo/common when missing, and the database\n"
         "                <common>/qarvo/common/SMSDB.FDB when PELTO_DB/DB_PATH is not set and that\n"
         "                file is missing. An existing database is never touched and a configured\n"
         "                DB_PATH is left alone. <common> is $PELTOSMS_COMMON_APPDATA when set, else\n"
         "                $XDG_DATA_HOME or ~/.local/share. The desktop launcher runs it at every start.\n\n"
         "Exit status: 0 done (or nothing to do), 1 a folder or the database could not be created,\n"
         "2 wrong arguments.\n";
}

Fb::ConnectParams credentials(const TIniFile *ini)
{
    Fb::ConnectParams params;
    const QByteArray user = qgetenv("ISC_USER");
    const QByteArray password = qgetenv("ISC_PASSWORD");
    params.user = !user.isEmpty() ? QString::fromLocal8Bit(user)
                  : ini          ? ini->read(IniKeys::DbUser)
                                 : IniKeys::DbUser.defaultValue;
    params.password = !password.isEmpty() ? QString::fromLocal8Bit(password)
                      : ini              ? ini->read(IniKeys::DbPassword)
                                         : IniKeys::DbPassword.defaultValue;
    return params;
}

bool createDatabase(Fb::ConnectParams params, const QString &path, QTextStream &err, const char *command)
{
    params.database = path;
    try {
        TdmCmn::CreateDatabase(params);
    } catch (const std::exception &e) {
        err << "peltosms-tool " << command << ": " << QString::fromUtf8(e.what()) << '\n';
        return false;
    }
    return true;
}

// What an installer does once per machine on the platform the program came from: the folders the
// program expects to find, and an empty database at its default place.
int initUserData(QTextStream &out, QTextStream &err)
{
    const QString common = Platform::commonAppDataFolder();
    const QString qarvo = common + QStringLiteral("/qarvo");
    const QString commonData = qarvo + QStringLiteral("/common");
    if (!QDir().mkpath(commonData)) {
        err << "peltosms-tool db init: cannot create the folder " << commonData << '\n';
        return 1;
    }
    std::unique_ptr<TIniFile> ini = programIni();
    if (ini && !ini->read(IniKeys::DbPath).isEmpty()) {
        out << "database: " << ini->read(IniKeys::DbPath) << " (PELTO_DB/DB_PATH; left as it is)\n";
        return 0;
    }
    const QString dbPath = commonData + QLatin1Char('/') + Cmn::DbFileName;
    if (QFileInfo::exists(dbPath)) {
        out << "database: " << dbPath << '\n';
        return 0;
    }
    if (!createDatabase(credentials(ini.get()), dbPath, err, "db init"))
        return 1;
    out << "created " << dbPath << '\n';
    return 0;
}

} // namespace

int runDbCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        usage(out);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("init"))
        return initUserData(out, err);
    if (args.size() != 2 || args[0] != QLatin1String("create")) {
        usage(err);
        return 2;
    }
    const QString path = args[1];
    if (Fb::isLocalPath(path) && QFileInfo::exists(path)) {
        err << "peltosms-tool db create: " << path << " already exists; it is left as it is\n";
        return 1;
    }
    std::unique_ptr<TIniFile> ini = programIni();
    if (!createDatabase(credentials(ini.get()), path, err, "db create"))
        return 1;
    out << "created " << path << '\n';
    return 0;
}
