#pragma once

#include "DeviceType.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>

class TIniFile;
class TLoggerSlot;
class TThreadLogger;
class TSingleInstance;

// Process-wide values, set during start-up and read everywhere afterwards. Only DataDir and
// DebugLogEnabled change later, both on the main thread.
namespace Cmn {
inline bool QuitAtStart = false;
// The exit status when the start-up ends the program: 0 when it ends as asked (the first-run
// window cancelled, a job file handed over), 1 after an error or a refused start.
inline int ExitCodeAtStart = 0;
inline QString AppDataDir;    // common application data + "/qarvo/peltosms"; holds peltosms.ini
inline QString CommonDataDir; // common application data + "/qarvo/common"; default database home
inline QString ComputerName;
inline QString UserName;
inline QString ExeDir;  // with trailing separator
inline QString ImgDir;  // ExeDir + "img/"
inline QString DataDir; // storage folder
inline QString LogDir;
inline QString HistoryDir;
inline QString DbPath;
inline std::atomic<bool> DebugLogEnabled{false};
inline bool CanGridEdit = false;
inline bool OneWindowPerLine = true;
inline double LimitStartTime = 0.0; // time of day, fraction of a day
inline double LimitEndTime = 0.0;
inline QString HostAddress;
inline bool RestartNeeded = false;

inline TIniFile *Ini = nullptr;
inline TSingleInstance *Instance = nullptr;

// The application log. The start-up installs it and the shutdown releases it; a thread that logs
// before, during or after that has its line written or dropped, never handed to a freed logger.
// The slot itself is never destroyed.
TLoggerSlot &AppLog();

// The texts of start-up and the common unit.
inline const QString AppTitle = QStringLiteral("ペルトSMS");
inline const QString MsgAlreadyRunning = QStringLiteral("ペルトSMSはすでに実行しています。");
inline const QString MsgOpenMainFirst = QStringLiteral("先にメイン画面を開いておいてください。");
inline const QString MsgBadStartTime =
    QStringLiteral("開始時間の設定が不正です。設定ファイルを見直してください。");
inline const QString MsgBadEndTime =
    QStringLiteral("停止時間の設定が不正です。設定ファイルを見直してください。");
inline const QString MsgCannotCreateFolder = QStringLiteral("フォルダを作成できません。");
inline const QString DbFileName = QStringLiteral("SMSDB.FDB");
} // namespace Cmn

// The program's version, from the build.
struct TVersion
{
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;
    QString Text;
    static const TVersion &current();
};

struct TEndCountElement
{
    qint16 Kind;
    QString Name;
};
// Daily-limit counting kinds: 0 counts every attempt, 1 successes only.
extern const std::array<TEndCountElement, 2> EndCountTable;

// Device kind index of a line: 0 Wi-Fi, 1 Bluetooth.
QString DeviceKindNames(int index);
// 0 gives dtAndroidWifi, 1 dtAndroid, anything else -1.
int DeviceIndexToType(int index);

QString ReadIniString(const QString &section, const QString &key, const QString &def = {});
void WriteIniString(const QString &section, const QString &key, const QString &value);

void LogAlways(const QString &message);
void LogDebug(const QString &message);

// Waits the given milliseconds while letting pending events run (1 ms sleeps in between).
void PumpWait(int ms);

// First IPv4 address of the host's own name as dotted text; empty on failure (logged).
QString GetIPAddress();
// What the device windows show after "IP: " (the address to enter in the phone app): every IPv4
// address of the network interfaces that are up and running, loopback ones left out, joined by
// ", " (the host name often resolves to 127.0.0.1 only); when there is none, the address of the
// start-up (HostAddress) or GetIPAddress.
QString HostAddressText();
// The folder the job-file open dialog starts in: the folder of the newest entry of the recent job
// files (FILE_SAVE) whose folder still exists; empty when none does.
QString JobFileDialogFolder();
// Whole seconds from start to end (date-times), truncated; 0 when start is unset or after end.
qint64 SecondsBetweenTimes(double start, double end);

struct TExeInfo
{
    QString ProductName;
    QString ProductVersion;
};
// Product name and version; logs "ProductName=" and "Version=".
TExeInfo GetExeInfo();

inline QString BoolToText(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
inline bool TextToBool(const QString &t)
{
    return t == QLatin1String("1");
}

// Start-up and shutdown of the process (before any window exists / after the last one is gone).
struct StartupHooks
{
    // Shows the storage-folder window in its first-run form; false when cancelled.
    std::function<bool()> showFirstRunFolderWindow;
    // Loads the line images (the windows' part, LoadLineImages); false when one is missing (its
    // error is shown). Unset: nothing to load.
    std::function<bool()> loadLineImages;
};
// Runs the start-up sequence; returns false (and sets QuitAtStart and ExitCodeAtStart) when the
// program must end.
bool RunStartup(const QStringList &arguments, const StartupHooks &hooks);
// Releases the configuration file, the application log (after writing every queued line) and the
// single-instance lock, in this order. The program releases the line images before.
void RunShutdown();
