#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// One key of peltosms.ini with the value it reads as when missing.
struct IniKey
{
    QString section;
    QString key;
    QString defaultValue;
};

// Every section and key of peltosms.ini.
namespace IniKeys {
inline const QString SecFile = QStringLiteral("FILE");
inline const QString SecPeltoDb = QStringLiteral("PELTO_DB");
inline const QString SecLog = QStringLiteral("LOG");
inline const QString SecOption = QStringLiteral("OPTION");
inline const QString SecAdapta = QStringLiteral("ADAPTA");
inline const QString SecExport = QStringLiteral("EXPORT");
inline const QString SecFileSave = QStringLiteral("FILE_SAVE");
inline const QString SecTelCsv = QStringLiteral("TELCSV");
inline const QString SecCsv = QStringLiteral("CSV");
inline const QString SecSchedule = QStringLiteral("SCHEDULE");

// The first-run test reads FILE_DIR with an empty default; DataDir falls back to AppDataDir.
inline const IniKey FileDir{SecFile, QStringLiteral("FILE_DIR"), QString()};
inline const IniKey DbPath{SecPeltoDb, QStringLiteral("DB_PATH"), QString()};
// The database user and password of every connection (the server's built-in administrator).
inline const IniKey DbUser{SecPeltoDb, QStringLiteral("DB_USER"), QStringLiteral("SYSDBA")};
inline const IniKey DbPassword{SecPeltoDb, QStringLiteral("DB_PASSWORD"), QStringLiteral("pq7vdz2nw")};
inline const IniKey LogDebug{SecLog, QStringLiteral("DEBUG"), QStringLiteral("0")};
inline const IniKey CanGridEdit{SecOption, QStringLiteral("CAN_GRID_EDIT"), QStringLiteral("0")};
inline const IniKey OpenFileLimit{SecOption, QStringLiteral("OPEN_FILE_LIMIT"), QStringLiteral("1")};
inline const IniKey LimitStartTime{SecOption, QStringLiteral("LIMIT_START_TIME"), QStringLiteral("09:00:00")};
inline const IniKey LimitEndTime{SecOption, QStringLiteral("LIMIT_END_TIME"), QStringLiteral("21:00:00")};
inline const IniKey AdaptaCount{SecAdapta, QStringLiteral("COUNT"), QStringLiteral("0")};
IniKey AdaptaPortNo(int n);      // PORT_NO_n, default -1
IniKey AdaptaDispName(int n);    // DISP_NAME_n, default empty
IniKey AdaptaReadName(int n);    // READ_NAME_n, default empty
IniKey AdaptaDeviceIndex(int n); // DEVICE_INDEX_n, default -1
inline const IniKey ExpFileLastPath{SecExport, QStringLiteral("EXP_FILE_LAST_PATH"), QString()};
inline const IniKey PelFileLastPath{SecExport, QStringLiteral("PEL_FILE_LAST_PATH"), QString()};
inline const IniKey ExpFileType{SecExport, QStringLiteral("EXP_FILE_TYPE"), QStringLiteral("1")};
IniKey FileSaveNo(int i); // No.0 .. No.9, recent job files, newest first
inline constexpr int RecentFileCount = 10;
inline const IniKey TelCsvFileLastPath{SecTelCsv, QStringLiteral("FILE_LAST_PATH"), QString()};
inline const IniKey TelCsvFilterIndex{SecTelCsv, QStringLiteral("FILTER_INDEX"), QStringLiteral("1")};
inline const IniKey CsvSelected{SecCsv, QStringLiteral("SELECTED"), QString()};
inline const IniKey CsvAddrNum{SecCsv, QStringLiteral("ADDR_NUM"), QString()};
inline const IniKey CsvJufukuTel{SecCsv, QStringLiteral("JUFUKU_TEL"), QString()};
inline const IniKey CsvKakomu{SecCsv, QStringLiteral("KAKOMU"), QString()};
inline const IniKey CsvHasTitle{SecCsv, QStringLiteral("HAS_TITLE"), QString()};
inline const IniKey ScheduleStartTime{SecSchedule, QStringLiteral("START_TIME"), QStringLiteral("09:00")};
inline const IniKey ScheduleEndTime{SecSchedule, QStringLiteral("END_TIME"), QStringLiteral("17:00")};
inline const IniKey ScheduleStopStartTime{SecSchedule, QStringLiteral("STOP_START_TIME"),
                                          QStringLiteral("12:00")};
inline const IniKey ScheduleStopEndTime{SecSchedule, QStringLiteral("STOP_END_TIME"),
                                        QStringLiteral("13:00")};
} // namespace IniKeys

// peltosms.ini: an INI file in CP932. A missing key reads as its default, a present key reads as
// written (also when empty), and every write reaches the file at once (written to a temporary
// file and renamed over the old one, so a crash never leaves half a file).
class TIniFile
{
public:
    explicit TIniFile(const QString &path);
    ~TIniFile();

    QString path() const { return m_path; }

    QString ReadString(const QString &section, const QString &key, const QString &def = {}) const;
    // The value when it holds a whole number, otherwise the default.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    // False when the file could not be written.
    bool WriteString(const QString &section, const QString &key, const QString &value);
    bool WriteInteger(const QString &section, const QString &key, int value);

    QString read(const IniKey &k) const { return ReadString(k.section, k.key, k.defaultValue); }
    int readInt(const IniKey &k) const;
    bool write(const IniKey &k, const QString &value) { return WriteString(k.section, k.key, value); }

private:
    void reloadIfChanged() const;
    bool save();

    struct Impl;
    std::unique_ptr<Impl> d;
    const QString m_path;
    mutable std::mutex m_mutex;
};

// Whole-number text as the INI and settings readers take it ("12", " -3", "$1F", "0x1F").
std::optional<int> parseIniInt(const QString &text);
// Boolean text: "0" is false, any other number true, "True"/"False" in any case themselves;
// anything else reads as the default.
bool parseIniBool(const QString &text, bool def = false);
