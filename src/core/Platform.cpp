#include "Platform.h"

#include "Cp932.h"
#include "PeltoCmn.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace Platform {

QString commonAppDataFolder()
{
    QString dir = qEnvironmentVariable("PELTOSMS_COMMON_APPDATA");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))))
        dir.chop(1);
    return dir;
}

QString desktopFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString computerName()
{
    return QSysInfo::machineHostName();
}

QString userName()
{
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString windowsOsName(int major, int minor, bool ntPlatform, const QString &servicePack)
{
    QString name;
    if (major == 3)
        name = QStringLiteral("WinNT");
    else if (major == 4 && !ntPlatform)
        name = minor == 0    ? QStringLiteral("Win95")
               : minor == 10 ? QStringLiteral("Win98")
               : minor == 90 ? QStringLiteral("WinME")
                             : QStringLiteral("Unknown");
    else if (major == 4)
        name = QStringLiteral("WinNT");
    else if (major == 5 && minor == 0)
        name = QStringLiteral("Win2000");
    else if (major == 5 && minor == 1)
        name = QStringLiteral("WinXP");
    else if (major == 6 && minor == 0)
        name = QStringLiteral("Vista");
    else if (major == 6 && minor == 1)
        name = QStringLiteral("Win7");
    else if (major == 6 && minor == 2)
        name = QStringLiteral("Win8");
    else if (major == 6 && minor == 3)
        name = QStringLiteral("Next Win8");
    else
        name = QStringLiteral("Unknown");
    if (!servicePack.isEmpty())
        name += QLatin1Char(' ') + servicePack;
    return name;
}

QString osName()
{
#ifdef Q_OS_WIN
    const QStringList v = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    return windowsOsName(v.value(0).toInt(), v.value(1).toInt(), true, QString());
#else
    return QSysInfo::prettyProductName();
#endif
}

QString exeDir()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

namespace {
int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_defaultWhenUnhandled{false};
std::atomic<int> g_receivers{0};
std::atomic<int> g_lastSignal{0};

// One byte per request: the signal number, 0 for requestTermination().
bool fileRequest(char what)
{
    if (g_signalPipe[1] < 0)
        return false;
    const int savedErrno = errno;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &what, 1);
    errno = savedErrno;
    return true;
}

// The signal's own default action, for a request nobody in the process listens to.
[[noreturn]] void endByDefaultAction(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig); // not reached
}
} // namespace

bool requestTermination()
{
    return fileRequest(0);
}

void disableCoreDumps()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// The signals are blocked in every thread (threads inherit the mask, so the database client's
// threads never see them either) and taken by one thread that waits for them and files the
// request; no thread is ever interrupted in the middle of a system call by them.
void installTerminationSignals(UnhandledTermination unhandled)
{
    g_defaultWhenUnhandled.store(unhandled == UnhandledTermination::Default);
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            if (g_receivers.load() == 0 && g_defaultWhenUnhandled.load())
                endByDefaultAction(sig);
            fileRequest(char(sig));
        }
    }).detach();
}

void onTerminationRequest(QObject *context, std::function<void()> onRequest)
{
    installTerminationSignals(g_defaultWhenUnhandled.load() ? UnhandledTermination::Default
                                                            : UnhandledTermination::Keep);
    if (g_signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    g_receivers.fetch_add(1);
    QObject::connect(notifier, &QObject::destroyed, notifier, [] { g_receivers.fetch_sub(1); });
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onRequest = std::move(onRequest)] {
        char buf[16];
        const auto n = ::read(g_signalPipe[0], buf, sizeof buf);
        if (n > 0)
            g_lastSignal.store(buf[n - 1]);
        onRequest();
    });
}

int lastTerminationSignal()
{
    return g_lastSignal.load();
}

namespace {
std::mutex serialPatternMutex;
QString serialPatternOverride;
} // namespace

QString serialPortName(int portNo)
{
    const QString number = QString::number(portNo);
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + number;
#else
    QString pattern;
    {
        std::lock_guard lock(serialPatternMutex);
        pattern = serialPatternOverride;
    }
    if (pattern.isEmpty())
        pattern = qEnvironmentVariable("PELTOSMS_SERIAL_PATTERN");
    if (pattern.isEmpty())
        pattern = QStringLiteral("/dev/rfcomm%1");
    if (!pattern.contains(QLatin1String("%1")))
        return pattern + number;
    return pattern.replace(QLatin1String("%1"), number);
#endif
}

void setSerialPortPattern(const QString &pattern)
{
    std::lock_guard lock(serialPatternMutex);
    serialPatternOverride = pattern;
}

} // namespace Platform

namespace HandOver {

QByteArray encode(quint32 id, const QString &path)
{
    const QByteArray bytes = Cp932::fromUnicode(path);
    QByteArray msg(8, '\0');
    qToLittleEndian<quint32>(id, msg.data());
    qToLittleEndian<quint32>(quint32(bytes.size() + 1), msg.data() + 4);
    msg += bytes;
    msg += '\0';
    return msg;
}

bool decode(QByteArray &buffer, quint32 &id, QString &path, bool &bad)
{
    bad = false;
    if (buffer.size() < 8)
        return false;
    id = qFromLittleEndian<quint32>(buffer.constData());
    const quint32 len = qFromLittleEndian<quint32>(buffer.constData() + 4);
    if (len > MaxLength) {
        bad = true;
        return false;
    }
    if (quint64(buffer.size()) < 8 + quint64(len))
        return false;
    QByteArrayView body(buffer.constData() + 8, len);
    // the path ends at its terminating zero
    const qsizetype zero = body.indexOf('\0');
    if (zero >= 0)
        body = body.first(zero);
    path = Cp932::toUnicode(body);
    buffer.remove(0, 8 + len);
    return true;
}

QString serverName()
{
    const QByteArray key =
        (Platform::commonAppDataFolder() + QLatin1Char('|') + Platform::userName()).toUtf8();
    return QStringLiteral("peltosms-") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
}

bool send(const QString &path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encode(HandOverId, path));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // the receiver answers one byte once it has taken the path
    if (!socket.waitForReadyRead(timeoutMs))
        return false;
    socket.disconnectFromServer();
    return true;
}

} // namespace HandOver

THandOverServer::THandOverServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_watch(new QTimer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &THandOverServer::onNewConnection);
    m_watch->setInterval(WatchIntervalMs);
    connect(m_watch, &QTimer::timeout, this, &THandOverServer::watch);
}

THandOverServer::~THandOverServer() = default;

bool THandOverServer::open()
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(HandOver::serverName()))
        return true;
    // a name left behind by a process that crashed
    QLocalServer::removeServer(HandOver::serverName());
    return m_server->listen(HandOver::serverName());
}

bool THandOverServer::listen()
{
    const bool ok = open();
    if (ok)
        m_watch->start();
    return ok;
}

bool THandOverServer::isListening() const
{
    return m_server->isListening();
}

void THandOverServer::watch()
{
    if (m_server->isListening())
        return;
    // QLocalServer closes itself when accepting a connection fails.
    if (!m_reopenFailed)
        LogAlways(QStringLiteral("THandOverServer.Accept error. Message=") + m_server->errorString());
    if (open()) {
        LogAlways(QStringLiteral("THandOverServer.Listen again"));
        m_reopenFailed = false;
    } else {
        if (!m_reopenFailed)
            LogAlways(QStringLiteral("THandOverServer.Listen error. Message=") + m_server->errorString());
        m_reopenFailed = true; // logged once; tried again at every check
    }
}

void THandOverServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        // A sender that stalls before its message is complete is cut off.
        auto *stall = new QTimer(socket);
        stall->setSingleShot(true);
        stall->start(HandOver::StallTimeoutMs);
        connect(stall, &QTimer::timeout, socket, [socket] {
            LogAlways(QStringLiteral("THandOverServer.Receive error. Message=no complete message in time"));
            socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, [socket, stall] {
            stall->stop();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, stall] {
            *buffer += socket->readAll();
            quint32 id = 0;
            QString path;
            bool bad = false;
            while (HandOver::decode(*buffer, id, path, bad)) {
                socket->write("\x01", 1);
                socket->flush();
                stall->start(HandOver::StallTimeoutMs); // a complete message: the sender goes on
                if (id == HandOver::HandOverId)
                    emit pathReceived(path);
            }
            if (bad)
                socket->abort();
        });
    }
}

TSingleInstance::TSingleInstance() = default;

TSingleInstance::~TSingleInstance()
{
    release();
}

bool TSingleInstance::tryAcquire()
{
    const QString dir = Platform::commonAppDataFolder();
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    m_lock = std::make_unique<QLockFile>(dir + QLatin1Char('/') + name + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // only a dead owner makes the lock stale
    m_held = m_lock->tryLock(0);
    if (!m_held)
        m_lock.reset();
    return m_held;
}

void TSingleInstance::release()
{
    if (m_lock && m_held)
        m_lock->unlock();
    m_lock.reset();
    m_held = false;
}
