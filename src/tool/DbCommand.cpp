// peltosms-tool db: the database file.
#include "DmCmn.h"
#include "IniFile.h"

#include "PeltoCmn.h"
#include "Platform.h"
#include "ProgramIni.h"
#include "SchemaUpgrade.h"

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
         "                file is missing. An existing database (the default one, or the one DB_PATH\n"
         "                names) is brought up to date as the program does when it starts: what a\n"
         "                database of an earlier version lacks (a column, an index) is added, nothing\n"
         "                else is changed. A configured DB_PATH is never created. <common> is\n"
         "                $PELTOSMS_COMMON_APPDATA when set, else $XDG_DATA_HOME or ~/.local/share.\n"
         "                The desktop launcher runs it at every start.\n\n"
         "Exit status: 0 done (or nothing to do), 1 a folder or the database could not be created, or\n"
         "an existing database could not be opened or brought up to date, 2 wrong arguments.\n";
}

Fb::ConnectParams credentials(const TIniFile *ini)
{
    Fb::ConnectParams params;
    const QByteArray user = qgetenv("ISC_USER");
    const QByteArray password = qgetenv("ISC_PASSWORD");
    params.user = !user.isEmpty() ? QString::fromLocal8Bit(user)
                  : ini           ? ini->read(IniKeys::DbUser)
                                  : IniKeys::DbUser.defaultValue;
    params.password = !password.isEmpty() ? QString::fromLocal8Bit(password)
                      : ini               ? ini->read(IniKeys::DbPassword)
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

// Brings an existing database up to date with the program's schema upgrade; false (and the reason
// on the error stream) when it cannot be opened or a step it needs fails.
bool upgradeDatabase(Fb::ConnectParams params, const QString &path, QTextStream &out, QTextStream &err)
{
    params.database = path;
    try {
        Fb::Database db(params);
        db.open();
        const TSchemaUpgradeResult result = UpgradeSchema(db);
        db.close();
        if (!result.added.isEmpty())
            out << "brought up to date: " << result.added.join(QStringLiteral(", ")) << '\n';
        for (const QString &failed : result.failed)
            err << "peltosms-tool db init: " << path
                << ": not added (the program tries again at its start): " << failed << '\n';
        return true;
    } catch (const std::exception &e) {
        err << "peltosms-tool db init: " << path << ": " << QString::fromUtf8(e.what()) << '\n';
        return false;
    }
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
        const QString configured = ini->read(IniKeys::DbPath);
        out << "database: " << configured << " (PELTO_DB/DB_PATH)\n";
        // A local file that is not there (a drive not mounted yet) is the program's to report.
        if (Fb::isLocalPath(configured) && !QFileInfo::exists(configured))
            return 0;
        return upgradeDatabase(credentials(ini.get()), configured, out, err) ? 0 : 1;
    }
    const QString dbPath = commonData + QLatin1Char('/') + Cmn::DbFileName;
    if (QFileInfo::exists(dbPath)) {
        out << "database: " << dbPath << '\n';
        return upgradeDatabase(credentials(ini.get()), dbPath, out, err) ? 0 : 1;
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
