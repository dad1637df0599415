#include "PeltoCmn.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoVersion.h"
#include "Platform.h"
#include "ThreadLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QThread>

#include <cmath>

const std::array<TEndCountElement, 2> EndCountTable = {{
    {0, QStringLiteral("送信件数")},
    {1, QStringLiteral("成功件数")},
}};

const TVersion &TVersion::current()
{
    static const TVersion v{PELTO_VERSION_MAJOR, PELTO_VERSION_MINOR, PELTO_VERSION_PATCH,
                            PELTO_VERSION_TWEAK, QStringLiteral(PELTO_VERSION_TEXT)};
    return v;
}

QString DeviceKindNames(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("Android（Wi-Fi）");
    case 1:
        return QStringLiteral("Android（Bluetooth）");
    default:
        return QString();
    }
}

int DeviceIndexToType(int index)
{
    switch (index) {
    case 0:
        return dtAndroidWifi;
    case 1:
        return dtAndroid;
    default:
        return -1;
    }
}

QString ReadIniString(const QString &section, const QString &key, const QString &def)
{
    return Cmn::Ini ? Cmn::Ini->ReadString(section, key, def) : def;
}

void WriteIniString(const QString &section, const QString &key, const QString &value)
{
    if (Cmn::Ini && !Cmn::Ini->WriteString(section, key, value))
        LogAlways(QStringLiteral("WriteIniString error. Message=") + Cmn::Ini->path() + QLatin1Char(' ') +
                  section + QLatin1Char('/') + key);
}

TLoggerSlot &Cmn::AppLog()
{
    static TLoggerSlot *const slot = new TLoggerSlot; // outlives every thread that may still log
    return *slot;
}

void LogAlways(const QString &message)
{
    Cmn::AppLog().Add(message);
}

void LogDebug(const QString &message)
{
    if (Cmn::DebugLogEnabled.load(std::memory_order_relaxed))
        LogAlways(message);
}

void PumpWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
}

QString GetIPAddress()
{
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    if (info.error() != QHostInfo::NoError) {
        LogAlways(QStringLiteral("GetIPAddress error:") + info.errorString());
        return QString();
    }
    for (const QHostAddress &a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    return QString();
}

QString HostAddressText()
{
    QStringList addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = i.addressEntries();
        for (const QNetworkAddressEntry &e : entries) {
            const QHostAddress a = e.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() &&
                !addresses.contains(a.toString()))
                addresses << a.toString();
        }
    }
    if (!addresses.isEmpty())
        return addresses.join(QStringLiteral(", "));
    return Cmn::HostAddress.isEmpty() ? GetIPAddress() : Cmn::HostAddress;
}

QString JobFileDialogFolder()
{
    for (int k = 0; k < IniKeys::RecentFileCount; ++k) {
        const QString path = ReadIniString(IniKeys::FileSaveNo(k).section, IniKeys::FileSaveNo(k).key);
        if (path.isEmpty())
            continue;
        const QFileInfo file(path);
        if (file.dir().exists())
            return file.absolutePath();
    }
    return {};
}

qint64 SecondsBetweenTimes(double start, double end)
{
    if (start <= 0.0 || start > end)
        return 0;
    return (DateTimeUtil::toMs(end) - DateTimeUtil::toMs(start)) / 1000;
}

TExeInfo GetExeInfo()
{
    TExeInfo info{QStringLiteral("ペルトSMS"), TVersion::current().Text};
    LogAlways(QStringLiteral("ProductName=") + info.ProductName);
    LogAlways(QStringLiteral("Version=") + info.ProductVersion);
    return info;
}

namespace {

bool quit(int exitCode = 1)
{
    Cmn::QuitAtStart = true;
    Cmn::ExitCodeAtStart = exitCode;
    return false;
}

bool checkSingleInstance(const QStringList &arguments)
{
    auto *instance = new TSingleInstance;
    const bool acquired = instance->tryAcquire();
    if (acquired && arguments.isEmpty()) {
        Cmn::Instance = instance;
        return true;
    }
    delete instance;
    if (acquired) {
        Dialogs::warning(Cmn::MsgOpenMainFirst);
        return quit();
    }
    if (arguments.isEmpty()) {
        Dialogs::warning(Cmn::MsgAlreadyRunning);
        return quit();
    }
    // silently, whether or not anyone listens; the exit status tells a script
    return quit(HandOver::send(arguments.constFirst()) ? 0 : 1);
}

bool ensureFolder(const QString &path, bool lastLevelOnly)
{
    QDir dir;
    if (dir.exists(path))
        return true;
    const bool ok = lastLevelOnly ? dir.mkdir(path) : dir.mkpath(path);
    if (!ok)
        Dialogs::error(Cmn::MsgCannotCreateFolder + QStringLiteral("\r\n") + QDir::toNativeSeparators(path));
    return ok;
}

void writeEnvironmentDump()
{
    LogAlways(QStringLiteral("ComputerName=") + Cmn::ComputerName);
    LogAlways(QStringLiteral("UserName=") + Cmn::UserName);
    LogAlways(QStringLiteral("OS=") + Platform::osName());
    GetExeInfo();
    LogAlways(QStringLiteral("LogDir=") + Cmn::LogDir);
    LogAlways(QStringLiteral("HistoryDir=") + Cmn::HistoryDir);
}

} // namespace

bool RunStartup(const QStringList &arguments, const StartupHooks &hooks)
{
    Cmn::QuitAtStart = false;
    Cmn::ExitCodeAtStart = 0;
    if (!checkSingleInstance(arguments))
        return false;

    const QString common = Platform::commonAppDataFolder();
    Cmn::AppDataDir = common + QStringLiteral("/qarvo/peltosms");
    Cmn::CommonDataDir = common + QStringLiteral("/qarvo/common");
    if (!ensureFolder(Cmn::AppDataDir, true))
        return quit();

    Cmn::Ini = new TIniFile(Cmn::AppDataDir + QStringLiteral("/peltosms.ini"));
    Cmn::ComputerName = Platform::computerName().toUpper();
    Cmn::UserName = Platform::userName().toUpper();
    Cmn::ExeDir = Platform::exeDir();
    Cmn::ImgDir = Cmn::ExeDir + QStringLiteral("img/");

    const QString fileDir = Cmn::Ini->read(IniKeys::FileDir);
    Cmn::DataDir = fileDir.isEmpty() ? Cmn::AppDataDir : fileDir;
    Cmn::LogDir = Cmn::DataDir + QStringLiteral("/log");
    Cmn::HistoryDir = Cmn::DataDir + QStringLiteral("/history");
    if (!ensureFolder(Cmn::LogDir, false) || !ensureFolder(Cmn::HistoryDir, false))
        return quit();

    if (fileDir.isEmpty()) {
        if (!hooks.showFirstRunFolderWindow || !hooks.showFirstRunFolderWindow())
            return quit(0); // the operator cancelled
    }

    const QString dbPath = Cmn::Ini->read(IniKeys::DbPath);
    Cmn::DbPath = dbPath.isEmpty() ? Cmn::CommonDataDir + QLatin1Char('/') + Cmn::DbFileName : dbPath;
    Cmn::DebugLogEnabled = parseIniBool(Cmn::Ini->read(IniKeys::LogDebug), false);

    Cmn::AppLog().set(std::make_shared<TThreadLogger>(
        Cmn::LogDir, QStringLiteral("peltosms"), QStringLiteral(".txt"), true, DateTimeUtil::PatFileHour));
    writeEnvironmentDump();

    Cmn::CanGridEdit = Cmn::Ini->read(IniKeys::CanGridEdit) == QLatin1String("1");
    Cmn::OneWindowPerLine = Cmn::Ini->read(IniKeys::OpenFileLimit) == QLatin1String("1");

    if (hooks.loadLineImages && !hooks.loadLineImages())
        return quit();

    Cmn::HostAddress = GetIPAddress();

    const auto start = DateTimeUtil::parseTime(Cmn::Ini->read(IniKeys::LimitStartTime));
    if (!start) {
        Dialogs::error(Cmn::MsgBadStartTime);
        return quit();
    }
    Cmn::LimitStartTime = *start;
    const auto end = DateTimeUtil::parseTime(Cmn::Ini->read(IniKeys::LimitEndTime));
    if (!end) {
        Dialogs::error(Cmn::MsgBadEndTime);
        return quit();
    }
    Cmn::LimitEndTime = *end;
    return true;
}

void RunShutdown()
{
    delete Cmn::Ini;
    Cmn::Ini = nullptr;
    // Ends the log after its queued lines are written, unless a thread is adding a line right now:
    // then that thread ends it when its line is queued.
    Cmn::AppLog().release().reset();
    delete Cmn::Instance;
    Cmn::Instance = nullptr;
}
