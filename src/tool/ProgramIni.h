#pragma once

#include <QString>

#include <memory>

class TIniFile;

// The program's configuration file as the program finds it:
// <common application data>/qarvo/peltosms/peltosms.ini.
QString programIniPath();
// That file; null when there is none.
std::unique_ptr<TIniFile> programIni();
// The storage folder as the program's start-up takes it: FILE/FILE_DIR of ini, else the folder of
// the configuration file (also when there is no file).
QString programDataDir(const TIniFile *ini);
