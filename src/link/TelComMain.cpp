#include "TelComMain.h"

#include "PeltoCmn.h"
#include "Platform.h"
#include "TelComLogger.h"
#include "TelComTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace TelComTexts;

namespace {

constexpr int OwnNumberTimeoutMs = 10000;
constexpr int RequestCtiTimeoutMs = 10000;
constexpr int CtiPauseMs = 500;
constexpr int ListenBacklog = 256;
// What a newcomer may send before its number answer: a phone's answer is a few dozen bytes.
constexpr qint64 MaxNewcomerBytes = 4096;
// Lines of one read whose handling is logged line by line; the rest are counted.
constexpr int LoggedLinesPerRead = 64;
// Received text in a debug line is cut to this length.
constexpr qsizetype LoggedChunkChars = 2000;

QString shortened(const QByteArray &data)
{
    if (data.size() <= LoggedChunkChars)
        return QString::fromUtf8(data);
    return QString::fromUtf8(data.left(LoggedChunkChars)) + QStringLiteral("...(") +
           QString::number(data.size()) + QStringLiteral(" bytes)");
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString whatText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The Windows socket error number of a socket error, as the operator knows it from the log of
// the Windows program; -1 where there is none.
int socketErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 10061;
    case QAbstractSocket::RemoteHostClosedError:
        return 10054;
    case QAbstractSocket::HostNotFoundError:
        return 11001;
    case QAbstractSocket::SocketAccessError:
        return 10013;
    case QAbstractSocket::SocketResourceError:
        return 10055;
    case QAbstractSocket::SocketTimeoutError:
        return 10060;
    case QAbstractSocket::DatagramTooLargeError:
        return 10040;
    case QAbstractSocket::NetworkError:
        return 10050;
    case QAbstractSocket::AddressInUseError:
        return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return 10045;
    default:
        return -1;
    }
}

// "address:port" of the other end, an IPv4 address as such also on a dual-stack socket. A
// connection reset before it was accepted has no address any more.
QString peerText(const QTcpSocket *socket)
{
    QHostAddress address = socket->peerAddress();
    if (address.isNull())
        return QStringLiteral("(unknown)");
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ip4);
    return address.toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}

TErrorEvent socketErrorEvent(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return eeConnect;
    case QAbstractSocket::HostNotFoundError:
        return eeLookup;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
        return eeReceive;
    default:
        return eeGeneral;
    }
}

// Line settings per device kind: the Android phone's Bluetooth serial profile, the older mobile
// phones, and a plain setting for the other older devices.
void applySerialSettings(QSerialPort *port, int type)
{
    qint32 rate = 9600;
    if (type == dtAndroid)
        rate = 256000;
    else if (type == dtDocomo || type == dtSoftBank)
        rate = 19200;
    port->setBaudRate(rate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
}

} // namespace

TTelComError::TTelComError(const QString &message)
    : std::runtime_error(message.toStdString())
    , FMessage(message)
{}

TTelCom::TTelCom(QObject *Owner)
    : QObject(Owner)
{
    WriteDebugLog(QStringLiteral("TTelCom.Create begin")); // no log writer yet: discarded
    static const bool registered = [] {
        qRegisterMetaType<TTelCom *>();
        qRegisterMetaType<QTcpSocket *>();
        qRegisterMetaType<TErrorEvent>();
        return true;
    }();
    Q_UNUSED(registered);
    FCheckTimer = new QTimer(this);
    connect(FCheckTimer, &QTimer::timeout, this, &TTelCom::ConnectingCheckTimerTimer);
    FExchangeTimer = new QTimer(this);
    FExchangeTimer->setSingleShot(true);
    FExchangeTimer->setTimerType(Qt::PreciseTimer);
    connect(FExchangeTimer, &QTimer::timeout, this, &TTelCom::ExchangeStep);

    FVaComm = new QSerialPort(this);
    connect(FVaComm, &QSerialPort::readyRead, this, [this] { VaCommRxChar(FVaComm->bytesAvailable()); });
    connect(FVaComm, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { VaCommError(int(error)); });

    FTcpServer = new QTcpServer(this);
    // Connections that arrive while the main thread is busy wait in the kernel's queue rather
    // than being refused and retried a second later.
    FTcpServer->setListenBacklogSize(ListenBacklog);
    connect(FTcpServer, &QTcpServer::newConnection, this, &TTelCom::TcpNewConnection);
}

TTelCom::~TTelCom()
{
    FDestroying = true;
    WriteDebugLog(QStringLiteral("Destroy"));
    FActive.store(false);
    CancelExchange();
    CloseNewcomers();
    EndSession();
    {
        // A worker inside SendSMS has been woken and fails now; it must be out of the link
        // before anything of the link is freed.
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FWorkerCalls == 0; });
    }
    delete FCheckTimer;
    delete FExchangeTimer;
    for (QTcpSocket *socket : std::as_const(FClients)) {
        socket->disconnect(this);
        socket->abort();
    }
    FClients.clear();
    FTcpServer->disconnect(this);
    delete FTcpServer;
    FVaComm->disconnect(this);
    delete FVaComm;
    std::unique_ptr<TTelComLogger> logger;
    {
        std::lock_guard lock(FLogMutex);
        logger = std::move(FLogger);
    }
    // the log writer writes its queued lines before it ends
}

void TTelCom::EndSession()
{
    {
        std::lock_guard lock(FLock);
        ++FSession;
    }
    FChanged.notify_all();
}

QString TTelCom::SelfTelNo() const
{
    std::lock_guard lock(FLock);
    return FProtocol.selfTelNo();
}

QString TTelCom::Version() const
{
    return TelComTexts::Version;
}

QString TTelCom::LogFileName() const
{
    std::lock_guard lock(FLogMutex);
    return FLogger ? FLogger->fileNameAt(QDateTime::currentDateTime()) : QString();
}

bool TTelCom::CheckTimerActive() const
{
    return FCheckTimer->isActive();
}

QString TTelCom::DeviceTypeName(TDeviceType type)
{
    static const char *const names[] = {"dtAlohaUSB",       "dtAlohaND3",   "dtAlohaND4", "dtV30Slim",
                                        "dtAtermIT31L_21L", "dtDocomo",     "dtSoftBank", "dtAndroid",
                                        "dtTeleCoder",      "dtAndroidWifi"};
    const int i = int(type);
    if (i >= 0 && i < int(std::size(names)))
        return QLatin1String(names[i]);
    return QString::number(i);
}

QString TTelCom::ResolveLogDir(const QString &LogDir)
{
    if (LogDir.isEmpty())
        return Platform::exeDir();
    if (QFileInfo(LogDir).isDir())
        return LogDir;
    if (!QDir().mkdir(LogDir) || !QFileInfo(LogDir).isDir())
        throw TTelComError(ErrLogDirInvalid);
    return LogDir;
}

// ---- logging

void TTelCom::WriteLog(const QString &text)
{
    const int port = FPortNo.load();
    const QString line =
        port > 0 ? QStringLiteral("COM") + QString::number(port) + QStringLiteral(": ") + text : text;
    std::lock_guard lock(FLogMutex);
    if (FLogger)
        FLogger->Add(line);
}

void TTelCom::WriteDebugLog(const QString &text)
{
    if (FDetailLog.load())
        WriteLog(text);
}

void TTelCom::WriteLogLines(const std::vector<TLinkLogLine> &lines)
{
    for (const TLinkLogLine &l : lines) {
        if (l.debug)
            WriteDebugLog(l.text);
        else
            WriteLog(l.text);
    }
}

// ---- connect and close

void TTelCom::Connect(int PortNo, TDeviceType DeviceType, bool SkipRequestCTI, int ConnectingCheckInterval,
                      const QString &LogDir, bool DetailLog)
{
    WriteDebugLog(QStringLiteral("TTelCom.Connect begin"));
    // Whatever ran on the previous connection ends here, and does not start the timer again.
    FActive.store(false);
    FCheckTimer->stop();
    EndSession();
    ClosePort(true);
    const QString available = ResolveLogDir(LogDir);
    FDetailLog.store(DetailLog);
    {
        auto fresh =
            std::make_unique<TTelComLogger>(available, LogPrefix + QString::number(PortNo), LogExtension);
        std::unique_ptr<TTelComLogger> previous;
        {
            std::lock_guard lock(FLogMutex);
            previous = std::move(FLogger);
            FLogger = std::move(fresh);
        }
        // the previous writer ends here, after writing its queued lines
    }
    WriteDebugLog(QStringLiteral("TelCom Version=") + Version());
    WriteDebugLog(QStringLiteral("PortNo=") + QString::number(PortNo));
    WriteDebugLog(QStringLiteral("DeviceType=") + DeviceTypeName(DeviceType));
    WriteDebugLog(QStringLiteral("ConnectingCheckInterval=") + QString::number(ConnectingCheckInterval));
    WriteDebugLog(QStringLiteral("LogDir=") + LogDir);
    WriteDebugLog(QStringLiteral("AvailableLogDir=") + available);
    WriteDebugLog(QStringLiteral("connecting..."));

    FPortNo.store(PortNo);
    FDeviceType.store(int(DeviceType));
    FSkipRequestCTI.store(SkipRequestCTI);

    if (DeviceType == dtAndroidWifi) {
        QString reason;
        const bool listening = Listen(reason);
        if (!listening)
            WriteLog(QStringLiteral("server socket open error 1. Message=") + reason);
        WriteDebugLog(QStringLiteral("FConnecting=") + boolText(listening));
    } else {
        applySerialSettings(FVaComm, DeviceType);
        FVaComm->setPortName(Platform::serialPortName(PortNo));
        if (!FVaComm->open(QIODevice::ReadWrite)) {
            WriteLog(QStringLiteral("Connect Port Open error. Message=") + FVaComm->errorString() +
                     QStringLiteral(" (") + FVaComm->portName() + QLatin1Char(')'));
            throw TTelComError(QString::number(PortNo) + ErrPortOpen);
        }
        // DTR and RTS off; a pseudo terminal has neither, which is fine.
        FVaComm->setDataTerminalReady(false);
        FVaComm->setRequestToSend(false);
        FConnecting.store(true);
        FClientConnecting.store(true);
    }
    FCheckTimer->setInterval(ConnectingCheckInterval);
    FCheckTimer->start();
    FActive.store(true);
    WriteDebugLog(QStringLiteral("connected."));
}

bool TTelCom::Listen(QString &reason)
{
    const int port = FPortNo.load();
    bool listening = false;
    if (port < 0 || port > 65535)
        reason = QStringLiteral("invalid port ") + QString::number(port);
    else if (!(listening = FTcpServer->listen(QHostAddress::Any, quint16(port))))
        reason = FTcpServer->errorString();
    FConnecting.store(listening);
    return listening;
}

void TTelCom::Disconnect()
{
    WriteDebugLog(QStringLiteral("disconnecting..."));
    FActive.store(false);
    FCheckTimer->stop();
    EndSession();
    ClosePort(true);
    WriteDebugLog(QStringLiteral("disconnected."));
}

void TTelCom::ClosePort(bool ClearOwnNumber)
{
    WriteDebugLog(QStringLiteral("TTelCom.ClosePort begin"));
    if (ClearOwnNumber) {
        std::lock_guard lock(FLock);
        FProtocol.clearSelfTelNo();
    }
    FClientConnecting.store(false);
    FConnecting.store(false);
    CancelExchange();
    CloseNewcomers();
    try {
        FTcpServer->close();
        const QList<QTcpSocket *> clients = FClients; // each abort removes its socket
        for (QTcpSocket *socket : clients)
            socket->abort();
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("Close TCP Server error. Message=") + whatText(e));
    }
    try {
        if (FVaComm->isOpen())
            FVaComm->close();
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("Close COM Port error. Message=") + whatText(e));
    }
    WriteDebugLog(QStringLiteral("Closed Port"));
}

// ---- commands

bool TTelCom::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

bool TTelCom::CommandOutstanding() const
{
    std::lock_guard lock(FLock);
    return FCommandDepth > 0;
}

TTelCom::WriteOutcome TTelCom::AcquireCommand(Clock::time_point deadline, quint64 session)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    if (onOwnerThread()) {
        // A command started inside the wait of another command of this thread cannot wait for
        // its turn (the other one can only end after this one has returned): it fails at once,
        // and leaves the waiting command and its result alone.
        if (FCommandDepth > 0 && FCommandOwner == me)
            return WriteOutcome::Busy;
        while (FCommandDepth > 0) {
            if (FSession != session)
                return WriteOutcome::Ended;
            if (Clock::now() >= deadline)
                return WriteOutcome::TimedOut;
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
            lock.lock();
        }
    } else if (!FChanged.wait_until(lock, deadline,
                                    [&] { return FCommandDepth == 0 || FSession != session; })) {
        return WriteOutcome::TimedOut;
    }
    if (FSession != session)
        return WriteOutcome::Ended;
    FCommandOwner = me;
    FCommandDepth = 1;
    return WriteOutcome::Written;
}

void TTelCom::ReleaseCommand()
{
    {
        std::lock_guard lock(FLock);
        FCommandDepth = 0;
        FCommandOwner = std::thread::id();
    }
    FChanged.notify_all();
}

TTelCom::WriteOutcome TTelCom::WriteNow(const QByteArray &bytes, QString &error)
{
    if (FDeviceType.load() == dtAndroidWifi) {
        if (FClients.isEmpty())
            return WriteOutcome::NoClient;
        QTcpSocket *socket = FClients.constFirst();
        if (socket->write(bytes) != bytes.size()) {
            error = socket->errorString();
            return WriteOutcome::Failed;
        }
        socket->flush();
        return WriteOutcome::Written;
    }
    if (!FVaComm->isOpen()) {
        error = QStringLiteral("port ") + FVaComm->portName() + QStringLiteral(" is not open");
        return WriteOutcome::Failed;
    }
    if (FVaComm->write(bytes) != bytes.size()) {
        error = FVaComm->errorString();
        return WriteOutcome::Failed;
    }
    FVaComm->flush();
    return WriteOutcome::Written;
}

TTelCom::WriteOutcome TTelCom::WriteCommand(const QByteArray &bytes, Clock::time_point deadline,
                                            quint64 session, QString &error)
{
    if (onOwnerThread())
        return WriteNow(bytes, error);

    std::unique_lock lock(FLock);
    if (FSession != session)
        return WriteOutcome::Ended;
    FQueuedWrite.state = QueuedWrite::State::Queued;
    FQueuedWrite.bytes = bytes;
    FQueuedWrite.error.clear();
    lock.unlock();
    QMetaObject::invokeMethod(this, "PerformQueuedWrite", Qt::QueuedConnection);
    lock.lock();
    const auto settled = [this] { return FQueuedWrite.state == QueuedWrite::State::Done; };
    const bool done =
        FChanged.wait_until(lock, deadline, [&] { return settled() || FSession != session; }) && settled();
    if (!done) {
        if (FQueuedWrite.state == QueuedWrite::State::Queued) {
            // The main thread never got to it: it must not go out after the caller has given up.
            FQueuedWrite.state = QueuedWrite::State::Cancelled;
            FQueuedWrite.bytes.clear();
            return FSession != session ? WriteOutcome::Ended : WriteOutcome::TimedOut;
        }
        FChanged.wait(lock, settled); // the main thread is writing it right now
    }
    FQueuedWrite.state = QueuedWrite::State::Idle;
    error = FQueuedWrite.error;
    if (FSession != session)
        return WriteOutcome::Ended;
    return FQueuedWrite.outcome;
}

void TTelCom::PerformQueuedWrite()
{
    QByteArray bytes;
    {
        std::lock_guard lock(FLock);
        if (FQueuedWrite.state != QueuedWrite::State::Queued)
            return;
        FQueuedWrite.state = QueuedWrite::State::Writing;
        bytes = FQueuedWrite.bytes;
    }
    QString error;
    WriteOutcome outcome = WriteOutcome::Failed;
    try {
        outcome = WriteNow(bytes, error);
    } catch (const std::exception &e) {
        error = whatText(e);
    }
    {
        std::lock_guard lock(FLock);
        FQueuedWrite.outcome = outcome;
        FQueuedWrite.error = error;
        FQueuedWrite.bytes.clear();
        FQueuedWrite.state = QueuedWrite::State::Done;
    }
    FChanged.notify_all();
}

std::optional<QString> TTelCom::WaitResult(TCommandType kind, Clock::time_point deadline, quint64 session)
{
    if (onOwnerThread()) {
        for (;;) {
            {
                std::lock_guard lock(FLock);
                const QString r = FProtocol.result(kind);
                if (!r.isEmpty())
                    return r;
                if (FSession != session)
                    return std::nullopt;
            }
            if (Clock::now() > deadline)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            {
                std::lock_guard lock(FLock);
                const QString r = FProtocol.result(kind);
                if (!r.isEmpty())
                    return r;
            }
            QThread::msleep(1);
        }
    }
    std::unique_lock lock(FLock);
    FChanged.wait_until(lock, deadline,
                        [&] { return !FProtocol.result(kind).isEmpty() || FSession != session; });
    if (FSession == session && !FProtocol.result(kind).isEmpty())
        return FProtocol.result(kind);
    return std::nullopt;
}

void TTelCom::StopCheckTimer()
{
    if (onOwnerThread())
        FCheckTimer->stop();
    else
        QMetaObject::invokeMethod(this, "StopCheckTimerNow", Qt::QueuedConnection);
}

void TTelCom::StartCheckTimer()
{
    // A link that was disconnected (or is being destroyed) stays stopped.
    if (!FActive.load())
        return;
    if (onOwnerThread())
        FCheckTimer->start();
    else
        QMetaObject::invokeMethod(this, "StartCheckTimerNow", Qt::QueuedConnection);
}

void TTelCom::StopCheckTimerNow()
{
    FCheckTimer->stop();
}

void TTelCom::StartCheckTimerNow()
{
    if (FActive.load() && !CommandOutstanding())
        FCheckTimer->start();
}

TTelCom::CommandRun TTelCom::RunCommand(TCommandType kind, const QByteArray &bytes, int Timeout,
                                        const std::function<void()> &afterWrite, const QString &telNo)
{
    CommandRun run;
    quint64 session;
    {
        std::lock_guard lock(FLock);
        session = FSession;
    }
    if (!FActive.load()) {
        run.write = WriteOutcome::Ended;
        return run;
    }
    const auto timeout = std::chrono::milliseconds(std::max(0, Timeout));
    run.write = AcquireCommand(Clock::now() + timeout, session);
    if (run.write != WriteOutcome::Written)
        return run; // another command kept the link, or the link was disconnected
    struct Turn
    {
        TTelCom *link;
        ~Turn()
        {
            link->ReleaseCommand();
            link->StartCheckTimer();
        }
    } turn{this};

    {
        std::lock_guard lock(FLock);
        FProtocol.beginCommand(kind, telNo);
    }
    StopCheckTimer();
    const Clock::time_point deadline = Clock::now() + timeout;
    run.write = WriteCommand(bytes, deadline, session, run.error);
    if (run.write == WriteOutcome::Written) {
        afterWrite();
        run.result = WaitResult(kind, deadline, session);
        std::lock_guard lock(FLock);
        if (!run.result && FSession != session)
            run.write = WriteOutcome::Ended;
    }
    return run;
}

std::optional<QString> TTelCom::AnswerOf(const CommandRun &run, const QString &noClientLog,
                                         const QString &operation, const QString &timeoutLog)
{
    switch (run.write) {
    case WriteOutcome::NoClient:
        WriteLog(noClientLog);
        return std::nullopt;
    case WriteOutcome::Failed:
        WriteLog(operation + QStringLiteral(" error. Message=") + run.error);
        return std::nullopt;
    case WriteOutcome::TimedOut:
        WriteLog(timeoutLog);
        return std::nullopt;
    case WriteOutcome::Busy:
        WriteLog(operation + QStringLiteral(" error. Message=") + LogCommandBusy);
        return std::nullopt;
    case WriteOutcome::Ended:
        WriteLog(operation + QStringLiteral(" error. Message=") + LogLinkEnded);
        return std::nullopt;
    case WriteOutcome::Written:
        break;
    }
    if (!run.result)
        WriteLog(timeoutLog);
    return run.result;
}

// Counts a command running on a worker, so that the destructor waits until it has left.
class TTelCom::WorkerCall
{
public:
    explicit WorkerCall(TTelCom *link)
        : m_link(link->onOwnerThread() ? nullptr : link)
    {
        if (m_link) {
            std::lock_guard lock(m_link->FLock);
            ++m_link->FWorkerCalls;
        }
    }
    ~WorkerCall()
    {
        if (m_link) {
            // Notified under the lock: the destructor may free the link as soon as it sees 0.
            std::lock_guard lock(m_link->FLock);
            --m_link->FWorkerCalls;
            m_link->FChanged.notify_all();
        }
    }

private:
    TTelCom *m_link;
};

QString TTelCom::OwnNumberOf(const std::optional<QString> &result)
{
    if (!result)
        return QString();
    const QString self = SelfTelNo();
    WriteDebugLog(QStringLiteral("GetOwnTellNo FGetOwnTellNoResult=") + *result +
                  QStringLiteral(" FOwnTellNo=") + self);
    return *result == ResultOk ? TTelComProtocol::trimmed(self) : QString();
}

QString TTelCom::GetOwnTellNo(int Timeout)
{
    const WorkerCall call(this);
    QString number;
    WriteDebugLog(QStringLiteral("GetOwnTellNo begin"));
    try {
        const QByteArray bytes = FDeviceType.load() == dtAlohaND3
                                     ? AlohaOwnNumberRequest.toByteArray()
                                     : TTelComProtocol::commandBytes(ctGetOwnTellNo);
        const CommandRun run = RunCommand(ctGetOwnTellNo, bytes, Timeout, [this] {
            WriteDebugLog(QStringLiteral("SendMsg=") + CmdGetOwnTellNo);
        });
        number =
            OwnNumberOf(AnswerOf(run, LogCannotSend + CmdGetOwnTellNo + LogNoClient,
                                 QStringLiteral("GetOwnTellNo"), QStringLiteral("GetOwnTellNo timeout")));
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("GetOwnTellNo error. Message=") + whatText(e));
        number.clear();
    }
    return number;
}

bool TTelCom::MobileRequestCTI(int Timeout)
{
    const WorkerCall call(this);
    bool ok = false;
    WriteDebugLog(QStringLiteral("MobileRequestCTI begin"));
    try {
        const CommandRun run =
            RunCommand(ctMobileReqCti, TTelComProtocol::commandBytes(ctMobileReqCti), Timeout,
                       [this] { WriteDebugLog(QStringLiteral("SendMsg=") + CmdRequestCti); });
        if (const std::optional<QString> result =
                AnswerOf(run, LogCannotSend + CmdRequestCti + LogNoClient, QStringLiteral("MobileRequestCTI"),
                         QStringLiteral("MobileRequestCTI TimeOut"))) {
            WriteDebugLog(QStringLiteral("SendEchoOn FRequestCTIResult=") + *result);
            ok = *result == ResultOk;
        }
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("MobileRequestCTI error. Message=") + whatText(e));
        ok = false;
    }
    return ok;
}

bool TTelCom::SendSMS(const QString &TelNo, const QString &Message, int Timeout)
{
    const WorkerCall call(this);
    const int type = FDeviceType.load();
    if (type != dtAndroidWifi && type != dtAndroid) {
        WriteLog(LogSmsNotSupported);
        return false;
    }
    bool ok = false;
    try {
        WriteDebugLog(QStringLiteral("SMS送信要求 tellNo=") + TelNo + QStringLiteral(", message=") + Message);
        const QString text = TTelComProtocol::smsRequestText(TelNo, Message);
        const CommandRun run = RunCommand(
            ctSendSMS, TTelComProtocol::encodeForPhone(text), Timeout,
            [&] { WriteDebugLog(QStringLiteral("sms send message:") + text); }, TelNo);
        if (const std::optional<QString> result = AnswerOf(run, LogCannotSendSms + CmdSendSms + LogNoClient,
                                                           QStringLiteral("SendSMS"), LogSmsTimeout)) {
            WriteDebugLog(QStringLiteral("FSMSSendResult=") + *result);
            ok = *result == ResultOk;
        }
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("SendSMS error. Message=") + whatText(e));
        ok = false;
    }
    return ok;
}

// ---- connection check

// The start-up exchange runs as steps on the main thread's events: each step writes a command
// or arms the exchange timer and returns, so that a slow phone never holds a wait open inside a
// notification (where every further connection would nest one more wait), and the other lines
// and the windows go on meanwhile. A newer phone on the port cancels it and starts its own.
void TTelCom::TcpClientConnIni(QTcpSocket *Socket, bool fromConnect)
{
    CancelExchange();
    WriteDebugLog(QStringLiteral("TTelCom.TcpClientConnIni begin"));
    WriteDebugLog(QStringLiteral("GetOwnTellNo begin"));
    Exchange ex;
    ex.socket = Socket;
    ex.fromConnect = fromConnect;
    ex.step = Exchange::Step::OwnNumberTurn;
    ex.deadline = Clock::now() + std::chrono::milliseconds(OwnNumberTimeoutMs);
    FExchange = ex;
    ExchangeStep();
}

bool TTelCom::TryTakeTurnForExchange()
{
    {
        std::lock_guard lock(FLock);
        if (FCommandDepth > 0)
            return false;
        FCommandDepth = 1;
        FCommandOwner = std::thread::id();
    }
    FExchange->holdsTurn = true;
    FCheckTimer->stop();
    return true;
}

void TTelCom::ReleaseExchangeTurn()
{
    if (!FExchange || !FExchange->holdsTurn)
        return;
    FExchange->holdsTurn = false;
    ReleaseCommand();
    StartCheckTimer();
}

void TTelCom::ExchangeStep()
{
    if (!FExchange)
        return;
    Exchange &ex = *FExchange;
    const auto retryOrGiveUp = [&](const QString &timeoutLog) {
        if (Clock::now() >= ex.deadline) {
            WriteLog(timeoutLog);
            ExchangeCommandEnded(std::nullopt);
        } else {
            FExchangeTimer->start(10); // the link is busy with another command: try again soon
        }
    };
    const auto write = [&](TCommandType kind, const QString &keyword, int timeoutMs) {
        {
            std::lock_guard lock(FLock);
            FProtocol.beginCommand(kind);
        }
        QString error;
        const WriteOutcome outcome = WriteNow(TTelComProtocol::commandBytes(kind), error);
        if (outcome != WriteOutcome::Written) {
            const QString operation =
                kind == ctGetOwnTellNo ? QStringLiteral("GetOwnTellNo") : QStringLiteral("MobileRequestCTI");
            if (outcome == WriteOutcome::NoClient)
                WriteLog(LogCannotSend + keyword + LogNoClient);
            else
                WriteLog(operation + QStringLiteral(" error. Message=") + error);
            ExchangeCommandEnded(std::nullopt);
            return;
        }
        WriteDebugLog(QStringLiteral("SendMsg=") + keyword);
        ex.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        FExchangeTimer->start(timeoutMs);
    };
    switch (ex.step) {
    case Exchange::Step::OwnNumberTurn:
        if (!TryTakeTurnForExchange())
            return retryOrGiveUp(QStringLiteral("GetOwnTellNo timeout"));
        ex.step = Exchange::Step::OwnNumber;
        return write(ctGetOwnTellNo, CmdGetOwnTellNo, OwnNumberTimeoutMs);
    case Exchange::Step::OwnNumber:
        WriteLog(QStringLiteral("GetOwnTellNo timeout"));
        return ExchangeCommandEnded(std::nullopt);
    case Exchange::Step::Pause:
        WriteDebugLog(QStringLiteral("MobileRequestCTI begin"));
        ex.step = Exchange::Step::CtiTurn;
        ex.deadline = Clock::now() + std::chrono::milliseconds(RequestCtiTimeoutMs);
        [[fallthrough]];
    case Exchange::Step::CtiTurn:
        if (!TryTakeTurnForExchange())
            return retryOrGiveUp(QStringLiteral("MobileRequestCTI TimeOut"));
        ex.step = Exchange::Step::Cti;
        return write(ctMobileReqCti, CmdRequestCti, RequestCtiTimeoutMs);
    case Exchange::Step::Cti:
        WriteLog(QStringLiteral("MobileRequestCTI TimeOut"));
        return ExchangeCommandEnded(std::nullopt);
    }
}

// The command of the current step has its answer, timed out or could not be written.
void TTelCom::ExchangeCommandEnded(std::optional<QString> result)
{
    if (!FExchange)
        return;
    FExchangeTimer->stop();
    ReleaseExchangeTurn();
    Exchange &ex = *FExchange;
    const bool ownNumber = ex.step == Exchange::Step::OwnNumberTurn || ex.step == Exchange::Step::OwnNumber;
    if (ownNumber) {
        if (OwnNumberOf(result).isEmpty()) {
            WriteLog(LogOwnNumberFailed);
            return FinishExchange(false);
        }
        if (ex.serialCheck) {
            // The serial link asks only until it knows the number; its checks stop here. The
            // answer came in the port's receive notification, which starts the timer again when
            // it ends: the stop follows it.
            WriteLog(LogSerialCheckDone + SelfTelNo());
            FExchange.reset();
            QMetaObject::invokeMethod(
                this, [this] { FCheckTimer->stop(); }, Qt::QueuedConnection);
            return;
        }
        if (FSkipRequestCTI.load())
            return FinishExchange(true);
        ex.step = Exchange::Step::Pause;
        FExchangeTimer->start(CtiPauseMs);
        return;
    }
    if (result)
        WriteDebugLog(QStringLiteral("SendEchoOn FRequestCTIResult=") + *result);
    if (!result || *result != ResultOk)
        WriteLog(LogCtiFailed);
    FinishExchange(true);
}

void TTelCom::FinishExchange(bool completed)
{
    const Exchange ex = *FExchange;
    FExchange.reset();
    if (completed)
        WriteDebugLog(QStringLiteral("TTelCom.TcpClientConnIni end"));
    if (!ex.fromConnect)
        return;
    // A phone that left during the exchange has already been reported as disconnected.
    QTcpSocket *socket = ex.socket.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !FClients.contains(socket))
        return;
    FClientConnecting.store(true);
    // The exchange may end inside the socket's read notification, where the socket reports no
    // further reads: an owner that asks the phone something from its handler would wait for an
    // answer it cannot get. The notification is raised from an event of its own.
    QPointer<QTcpSocket> guard(socket);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            if (FDestroying || !guard || guard->state() != QAbstractSocket::ConnectedState ||
                !FClients.contains(guard.data()))
                return;
            emit OnTcpClientConnect(this, guard.data());
        },
        Qt::QueuedConnection);
}

void TTelCom::CancelExchange()
{
    if (!FExchange)
        return;
    FExchangeTimer->stop();
    ReleaseExchangeTurn();
    FExchange.reset();
}

void TTelCom::ConnectingCheckTimerTimer()
{
    WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer begin"));
    if (!FActive.load() || CommandOutstanding()) {
        // A tick that slipped in before a worker's timer stop reached this thread.
        WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer end"));
        return;
    }
    const int type = FDeviceType.load();
    if (type == dtAndroidWifi) {
        try {
            if (!GetConnecting()) {
                ClosePort(true);
                QString reason;
                const bool listening = Listen(reason);
                WriteDebugLog(QStringLiteral("FConnecting=") + boolText(listening));
                if (!listening)
                    throw TTelComError(reason);
            } else if (!SelfTelNo().isEmpty()) {
                if (TcpIsClientActive()) {
                    WriteDebugLog(QStringLiteral("send KEEP_ALIVE_COMMAND begin"));
                    QTcpSocket *socket = FClients.constFirst();
                    socket->write(KeepAliveCommand.data(), KeepAliveCommand.size());
                    socket->flush();
                }
            } else if (TcpIsClientActive() && !FExchange) {
                TcpClientConnIni(FClients.constFirst(), false);
            }
        } catch (const std::exception &e) {
            FConnecting.store(false);
            WriteLog(QStringLiteral("server socket open error2. Message=") + whatText(e));
        }
    } else if (type == dtAndroid) {
        // The own-number request runs on events like the TCP start-up exchange: a check never
        // waits inside the timer's notification.
        if (SelfTelNo().isEmpty() && !FExchange) {
            WriteDebugLog(QStringLiteral("GetOwnTellNo begin"));
            Exchange ex;
            ex.serialCheck = true;
            ex.deadline = Clock::now() + std::chrono::milliseconds(OwnNumberTimeoutMs);
            FExchange = ex;
            ExchangeStep();
        }
    }
    WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer end"));
}

bool TTelCom::GetConnecting()
{
    if (!FCheckTimer->isActive()) {
        WriteDebugLog(QStringLiteral("TTelCom.GetConnecting タイマー停止中なので処理スルー"));
        return true;
    }
    WriteDebugLog(QStringLiteral("TTelCom.GetConnecting begin"));
    bool connecting = false;
    const int type = FDeviceType.load();
    if (type == dtAndroidWifi) {
        connecting = TcpIsServerActive();
    } else if (FVaComm->isOpen()) {
        if (type == dtAtermIT31L_21L) {
            connecting = FVaComm->pinoutSignals().testFlag(QSerialPort::DataSetReadySignal);
            WriteDebugLog(QStringLiteral("GetConnecting=") +
                          (connecting ? QStringLiteral("True") : QStringLiteral("False")));
        } else {
            connecting = true;
            WriteDebugLog(QStringLiteral("GetConnecting=true"));
        }
    }
    WriteDebugLog(QStringLiteral("TTelCom.GetConnecting end"));
    return connecting;
}

bool TTelCom::TcpIsServerActive()
{
    const bool active = FTcpServer->isListening();
    WriteDebugLog(QStringLiteral("FTcpServer.Active=") + boolText(active));
    return active;
}

bool TTelCom::TcpIsClientActive()
{
    if (!FTcpServer->isListening()) {
        WriteDebugLog(QStringLiteral("TTelCom.TcpIsClientActive1=false"));
        return false;
    }
    const bool active = !FClients.isEmpty();
    WriteDebugLog(QStringLiteral("TTelCom.TcpIsClientActive2=") + boolText(active));
    return active;
}

// ---- TCP notifications

void TTelCom::TcpNewConnection()
{
    while (QTcpSocket *socket = FTcpServer->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (RegisteredTelNo().isEmpty())
            AcceptPhone(socket);
        else
            CheckNewcomer(socket);
    }
}

void TTelCom::AttachPhone(QTcpSocket *socket)
{
    FClients.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { TcpClientRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { TcpClientDisconnect(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // A phone closing its end (or resetting it) is a disconnect, not an error.
        if (error != QAbstractSocket::RemoteHostClosedError)
            TcpClientError(socket, socketErrorEvent(error), socketErrorCode(error));
    });
}

void TTelCom::AcceptPhone(QTcpSocket *socket)
{
    AttachPhone(socket);
    TcpClientConnect(socket);
}

void TTelCom::TcpClientConnect(QTcpSocket *Socket)
{
    WriteDebugLog(QStringLiteral("called TcpClientConnect event."));
    const QPointer<QTcpSocket> socket(Socket);
    CancelExchange(); // the exchange with an earlier phone ends with its connection
    if (FClients.size() > 1) {
        const QList<QTcpSocket *> clients = FClients;
        for (QTcpSocket *other : clients)
            if (other != Socket && FClients.contains(other))
                other->abort();
    }
    // Each close above reported the phone leaving; an owner that let events run there may have
    // seen this connection close as well (and freed it): it then has been reported gone already.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !FClients.contains(socket.data()))
        return;
    // ClientConnecting and OnTcpClientConnect follow when the exchange is over.
    TcpClientConnIni(socket.data(), true);
}

// ---- newcomers on a line with a registered number

QString TTelCom::RegisteredTelNo() const
{
    return TTelComProtocol::normalizedTelNo(FReadName);
}

void TTelCom::CheckNewcomer(QTcpSocket *socket)
{
    const QString peer = peerText(socket);
    if (int(FNewcomers.size()) >= MaxNewcomers) {
        WriteLog(LogNewcomerClosed + peer + ReasonTooMany);
        socket->abort();
        socket->deleteLater();
        return;
    }
    WriteDebugLog(LogNewcomerAsked + peer);
    auto entry = std::make_unique<Newcomer>();
    entry->socket = socket;
    entry->peer = peer;
    entry->protocol.setDebugLines(false);
    entry->protocol.beginCommand(ctGetOwnTellNo);
    entry->timer = new QTimer(socket);
    entry->timer->setSingleShot(true);
    // The lambdas below die with the socket (their sender), so the pointer they hold is alive
    // whenever they run; it is only a key into FNewcomers.
    connect(entry->timer, &QTimer::timeout, this, [this, socket] { CloseNewcomer(socket, ReasonTimeout); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { NewcomerRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { CloseNewcomer(socket, ReasonLeft); });
    entry->timer->start(OwnNumberTimeoutMs);
    FNewcomers.push_back(std::move(entry));
    // Written when the main thread is back in its loop (no flush): a write error closes the
    // socket then, and its notification finds the entry.
    socket->write(TTelComProtocol::commandBytes(ctGetOwnTellNo));
}

std::unique_ptr<TTelCom::Newcomer> TTelCom::TakeNewcomer(QTcpSocket *socket)
{
    for (auto it = FNewcomers.begin(); it != FNewcomers.end(); ++it) {
        if ((*it)->socket == socket) {
            std::unique_ptr<Newcomer> entry = std::move(*it);
            FNewcomers.erase(it);
            return entry;
        }
    }
    return nullptr;
}

void TTelCom::CloseNewcomer(QTcpSocket *socket, const QString &reason)
{
    const std::unique_ptr<Newcomer> entry = TakeNewcomer(socket);
    if (!entry)
        return;
    WriteLog(LogNewcomerClosed + entry->peer + reason);
    entry->timer->stop();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TTelCom::CloseNewcomers()
{
    while (!FNewcomers.empty())
        CloseNewcomer(FNewcomers.front()->socket, ReasonLineClosed);
}

void TTelCom::NewcomerRead(QTcpSocket *socket)
{
    Newcomer *entry = nullptr;
    for (const auto &n : FNewcomers)
        if (n->socket == socket)
            entry = n.get();
    if (!entry)
        return;
    const QByteArray data = socket->readAll();
    entry->received += data.size();
    if (entry->received > MaxNewcomerBytes)
        return CloseNewcomer(socket, ReasonTooMuch);
    std::vector<TLinkLogLine> framing; // a newcomer's lines are not the line's: not logged
    entry->protocol.append(data, framing);
    while (const std::optional<QByteArray> line = entry->protocol.takeLine()) {
        const TLineOutcome out = entry->protocol.handleLine(*line, TLinkTransport::Tcp, steadyMs());
        if (!out.reply.isEmpty()) {
            socket->write(out.reply); // a keep-alive; sent from the event loop
            if (!std::any_of(FNewcomers.begin(), FNewcomers.end(),
                             [&](const auto &n) { return n.get() == entry; }))
                return;
        }
        if (out.handling != TLineOutcome::Handling::Answer || out.answered != ctGetOwnTellNo)
            continue;
        if (entry->protocol.result(ctGetOwnTellNo) != ResultOk)
            return CloseNewcomer(socket, ReasonError);
        const QString number = TTelComProtocol::trimmed(entry->protocol.selfTelNo());
        if (TTelComProtocol::normalizedTelNo(number) != RegisteredTelNo())
            return CloseNewcomer(socket, ReasonOtherNumber + number);
        return NewcomerProved(socket);
    }
}

// The newcomer named the registered number: it takes the line now, as a phone that has just
// finished its start-up exchange.
void TTelCom::NewcomerProved(QTcpSocket *socket)
{
    const std::unique_ptr<Newcomer> entry = TakeNewcomer(socket);
    entry->timer->stop();
    socket->disconnect(this);
    const QString number = entry->protocol.selfTelNo();
    // What came after the answer is the line's from now on.
    QByteArray rest;
    while (const std::optional<QByteArray> line = entry->protocol.takeLine())
        rest += *line;
    rest += entry->protocol.pendingBytes();
    WriteLog(LogNewcomerProved + entry->peer + QStringLiteral(" TelNo=") + TTelComProtocol::trimmed(number));

    const QPointer<QTcpSocket> guard(socket);
    CancelExchange();
    const QList<QTcpSocket *> previous = FClients;
    for (QTcpSocket *other : previous)
        if (FClients.contains(other))
            other->abort(); // reported to the owner as the phone leaving
    if (!guard)
        return;
    if (guard->state() != QAbstractSocket::ConnectedState) {
        guard->deleteLater(); // it left while the previous phone was put off
        return;
    }
    AttachPhone(socket);
    {
        std::lock_guard lock(FLock);
        FProtocol.setSelfTelNo(number);
    }
    Exchange ex;
    ex.socket = socket;
    ex.fromConnect = true;
    ex.step = Exchange::Step::Pause;
    FExchange = ex;
    if (FSkipRequestCTI.load())
        FinishExchange(true);
    else
        FExchangeTimer->start(CtiPauseMs);
    if (!rest.isEmpty() && guard && FClients.contains(socket)) {
        std::vector<TLinkLogLine> logs;
        {
            std::lock_guard lock(FLock);
            FProtocol.append(rest, logs);
        }
        WriteLogLines(logs);
        DelimiterRecieve(TLinkTransport::Tcp, socket);
    }
    // Bytes that arrived while the connection was between the two sets of notifications.
    if (guard && FClients.contains(socket) && guard->bytesAvailable() > 0)
        TcpClientRead(socket);
}

void TTelCom::TcpClientDisconnect(QTcpSocket *Socket)
{
    if (FExchange && FExchange->socket == Socket)
        CancelExchange();
    FClients.removeAll(Socket);
    FClientConnecting.store(false);
    if (!FDestroying)
        emit OnTcpClientDisconnect(this, Socket);
    WriteDebugLog(QStringLiteral("called TcpClientDisconnect event."));
    Socket->deleteLater();
}

void TTelCom::TcpClientError(QTcpSocket *Socket, TErrorEvent ErrorEvent, int ErrorCode)
{
    WriteDebugLog(QStringLiteral("TTelCom.TcpClientError ErrorCode=") + QString::number(ErrorCode));
    int code = ErrorCode;
    const QString reason = Socket->errorString(); // the socket may be gone after the handler
    if (!FDestroying)
        emit OnTcpClientError(this, Socket, ErrorEvent, &code);
    WriteDebugLog(QStringLiteral("called TcpClientError event."));
    if (code != 0)
        WriteLog(QStringLiteral("TTelCom.TcpClientError error. Message=") + reason +
                 QStringLiteral(" ErrorCode=") + QString::number(code));
}

void TTelCom::TcpClientRead(QTcpSocket *Socket)
{
    try {
        const QByteArray data = Socket->readAll();
        if (FDetailLog.load())
            WriteDebugLog(QStringLiteral("TcpClientRead recieve message:") + shortened(data));
        std::vector<TLinkLogLine> logs;
        {
            std::lock_guard lock(FLock);
            FProtocol.append(data, logs);
        }
        WriteLogLines(logs);
        DelimiterRecieve(TLinkTransport::Tcp, Socket);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TcpClientRead error. Message=") + whatText(e));
    }
}

// ---- serial notifications

void TTelCom::VaCommRxChar(qint64 Count)
{
    FCheckTimer->stop();
    try {
        const QByteArray data = FVaComm->readAll();
        if (FDeviceType.load() == dtAndroid)
            GetMobileTelNo(data, Count);
        else
            WriteDebugLog(QStringLiteral("VaCommRxChar ReadSize=") + QString::number(data.size()));
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TTelCom.VaCommRxChar error. Message=") + whatText(e));
    }
    if (FActive.load() && !CommandOutstanding())
        FCheckTimer->start();
}

void TTelCom::VaCommError(int Errors)
{
    if (Errors == QSerialPort::NoError || !FVaComm->isOpen())
        return; // errors of opening are reported by Connect
    if (Errors == QSerialPort::UnsupportedOperationError) {
        WriteDebugLog(QStringLiteral("VaCommError ") + FVaComm->errorString());
        FVaComm->clearError();
        return;
    }
    const QString reason = FVaComm->errorString();
    if (!FDestroying)
        emit OnError(this, Errors);
    WriteLog(QStringLiteral("Called  Error Event. Errors=") + QString::number(Errors));
    if (Errors == QSerialPort::ReadError || Errors == QSerialPort::ResourceError) {
        // The device went away (the Bluetooth link dropped); reading it again would only fail
        // again at once. Close it and leave the link inactive, so that the owner's reconnection
        // opens it again when it is back.
        WriteLog(QStringLiteral("TTelCom.VaCommError port lost. Message=") + reason);
        FActive.store(false);
        FCheckTimer->stop();
        ClosePort(false);
    }
}

void TTelCom::GetMobileTelNo(const QByteArray &bytes, qint64 Count)
{
    std::vector<TLinkLogLine> logs;
    {
        std::lock_guard lock(FLock);
        FProtocol.append(bytes, logs);
    }
    if (FDetailLog.load())
        WriteDebugLog(QStringLiteral("GetMobileTelNo. temp=\"") + shortened(bytes) +
                      QStringLiteral("\" ReadSize=") + QString::number(Count));
    WriteLogLines(logs);
    DelimiterRecieve(TLinkTransport::Serial, nullptr);
}

// ---- received lines

void TTelCom::DelimiterRecieve(TLinkTransport transport, QTcpSocket *from)
{
    const QPointer<QTcpSocket> socket(from);
    // A phone that floods the link with lines gets the first lines of each read logged, then one
    // line with the count of the others; the lines themselves are all handled.
    int logged = 0;
    qint64 notLogged = 0;
    qint64 blank = 0;
    {
        std::lock_guard lock(FLock);
        blank = FProtocol.takeBlankLines();
        FProtocol.setDebugLines(FDetailLog.load());
    }
    if (blank > 0)
        WriteDebugLog(LogBlankLines + QString::number(blank));
    const auto finish = [&] {
        if (notLogged > 0)
            WriteLog(LogLinesNotLogged + QString::number(notLogged));
    };
    for (;;) {
        TLineOutcome out;
        {
            std::lock_guard lock(FLock);
            std::optional<QByteArray> line = FProtocol.takeLine();
            if (!line)
                return finish();
            if (logged == LoggedLinesPerRead)
                FProtocol.setDebugLines(false);
            out = FProtocol.handleLine(*line, transport, steadyMs());
        }
        if (!out.reply.isEmpty() && socket) {
            socket->write(out.reply);
            socket->flush();
        }
        const bool writeLogs = logged < LoggedLinesPerRead;
        if (writeLogs) {
            ++logged;
            WriteLogLines(out.logs);
        } else {
            ++notLogged;
        }
        if (out.handling == TLineOutcome::Handling::Answer) {
            FChanged.notify_all();
            if (FExchange && FExchange->holdsTurn &&
                out.answered == (FExchange->step == Exchange::Step::Cti ? ctMobileReqCti : ctGetOwnTellNo)) {
                std::optional<QString> result;
                {
                    std::lock_guard lock(FLock);
                    result = FProtocol.result(out.answered);
                }
                ExchangeCommandEnded(result);
            }
        }
        if (!FDestroying) {
            switch (out.report) {
            case TLineOutcome::Report::SmsResponse:
                emit OnReceiveSMSResponse(this, out.phoneNo, out.centerTime, out.message);
                break;
            case TLineOutcome::Report::SmsRecieve:
                emit OnReceiveSMSRecieve(this, out.phoneNo, out.message);
                break;
            case TLineOutcome::Report::ReceivedTelNo:
                emit OnReceivedTelNo(this, out.phoneNo, out.subPort);
                break;
            case TLineOutcome::Report::None:
                break;
            }
        }
        if (writeLogs)
            WriteLogLines(out.logsAfter);
    }
}
