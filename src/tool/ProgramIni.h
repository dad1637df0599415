#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class TIniFile;

// The program's configuration file as the program finds it:
// <common application data>/qarvo/peltosms/peltosms.ini.
QString programIniPath();
// That file; null when there is none.
std::unique_ptr<TIniFile> programIni();
// The storage folder as the program's start-up takes it: FILE/FILE_DIR of ini, else the folder of
// the configuration file (also when there is no file).
QString programDataDir(const TIniFile *ini);
// The folders, the configuration file and the database as the program finds them, without starting
// the program: Cmn::AppDataDir, Cmn::CommonDataDir, Cmn::Ini (the file kept in ini, when there is one)
// and Cmn::DbPath (dbOption when given, else PELTO_DB/DB_PATH of the file, else the common database).
void useProgramFolders(const QString &dbOption, std::unique_ptr<TIniFile> &ini);
// A day on the command line: yyyy/mm/dd or yyyy-mm-dd; an invalid date otherwise.
QDate parseCommandDay(const QString &text);

// The arguments of a command: "--name VALUE" for the names in values, "--name" for the names in flags,
// and at most one argument that is no option (into positional). False on anything else.
struct CommandArgs
{
    std::vector<std::pair<QLatin1String, QString *>> values;
    std::vector<std::pair<QLatin1String, bool *>> flags;
    QString *positional = nullptr;
};
bool parseCommandArgs(const QStringList &args, const CommandArgs &spec);
