#include "ProgramIni.h"

#include "IniFile.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QFileInfo>

#include <algorithm>

QString programIniPath()
{
    return Platform::commonAppDataFolder() + QStringLiteral("/qarvo/peltosms/peltosms.ini");
}

std::unique_ptr<TIniFile> programIni()
{
    const QString path = programIniPath();
    if (!QFileInfo::exists(path))
        return nullptr;
    return std::make_unique<TIniFile>(path);
}

QString programDataDir(const TIniFile *ini)
{
    const QString fileDir = ini ? ini->read(IniKeys::FileDir) : QString();
    return fileDir.isEmpty() ? QFileInfo(programIniPath()).path() : fileDir;
}

void useProgramFolders(const QString &dbOption, std::unique_ptr<TIniFile> &ini)
{
    const QString common = Platform::commonAppDataFolder();
    Cmn::AppDataDir = common + QStringLiteral("/qarvo/peltosms");
    Cmn::CommonDataDir = common + QStringLiteral("/qarvo/common");
    const QString iniPath = Cmn::AppDataDir + QStringLiteral("/peltosms.ini");
    if (QFileInfo::exists(iniPath)) {
        ini = std::make_unique<TIniFile>(iniPath);
        Cmn::Ini = ini.get();
    }
    const QString configured = ini ? ini->read(IniKeys::DbPath) : QString();
    Cmn::DbPath = !dbOption.isEmpty()     ? dbOption
                  : !configured.isEmpty() ? configured
                                          : Cmn::CommonDataDir + QLatin1Char('/') + Cmn::DbFileName;
}

QDate parseCommandDay(const QString &text)
{
    for (const QString &pattern : {QStringLiteral("yyyy/MM/dd"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate d = QDate::fromString(text, pattern);
        if (d.isValid())
            return d;
    }
    return {};
}

bool parseCommandArgs(const QStringList &args, const CommandArgs &spec)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const auto value = std::find_if(spec.values.begin(), spec.values.end(),
                                        [&a](const auto &option) { return a == option.first; });
        if (value != spec.values.end()) {
            if (i + 1 >= args.size())
                return false;
            *value->second = args[++i];
            continue;
        }
        const auto flag = std::find_if(spec.flags.begin(), spec.flags.end(),
                                       [&a](const auto &option) { return a == option.first; });
        if (flag != spec.flags.end())
            *flag->second = true;
        else if (a.startsWith(QLatin1String("--")) || !spec.positional || !spec.positional->isEmpty())
            return false;
        else
            *spec.positional = a;
    }
    return true;
}
