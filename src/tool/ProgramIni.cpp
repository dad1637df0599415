#include "ProgramIni.h"

#include "IniFile.h"
#include "Platform.h"

#include <QFileInfo>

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
