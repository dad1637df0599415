/*
 * Drives one phone link, serial or TCP, and turns its traffic into Qt signals for the owner.
 * Connect resets the previous session, installs a new log writer, opens the serial port or starts
 * listening, and starts the check timer, whose ticks listen again, send keep-alives or restart the
 * start-up exchange. Owner commands run through TTelComCommandTurn, which writes via WriteNow and
 * stops and starts the check timer through hooks. Bytes from either transport go into the turn's
 * protocol and are drained line by line in DelimiterRecieve. FActive and FDestroying keep a
 * disconnected or dying link from restarting its timer or emitting signals.
 */
#include "TelComMain.h"

#include "PeltoCmn.h"
#include "Platform.h"
#include "TelComCommandTurn.h"
#include "TelComLog.h"
#include "TelComLogger.h"
#include "TelComStartupExchange.h"
#include "TelComTexts.h"
#include "TelComTransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace TelComTexts;

// The two newcomer limits must agree; the build fails if one is changed alone.
static_assert(TTelCom::MaxNewcomers == TTelComTransport::MaxNewcomers);

namespace {

// Lines of one read whose handling is logged line by line; the rest are counted.
constexpr int LoggedLinesPerRead = 64;
// Received text in a debug line is cut to this length.
constexpr qsizetype LoggedChunkChars = 2000;

QString shortened(const QByteArray &data)
{
    // A read of up to 2000 bytes is returned whole; a 5000-byte read becomes its first 2000 bytes
    // followed by "...(5000 bytes)".
    if (data.size() <= LoggedChunkChars)
        return QString::fromUtf8(data);
    return QString::fromUtf8(data.left(LoggedChunkChars)) + QStringLiteral("...(") +
           QString::number(data.size()) + QStringLiteral(" bytes)");
}

// Monotonic milliseconds that are unaffected by wall-clock changes; passed to handleLine as the
// time of each line.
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
    // Errors without an entry, including unknown ones, give -1.
    default:
        return -1;
    }
}

// Sorts a socket error into the event kind handed to OnTcpClientError: a refusal is a connect
// failure, a missing host is a lookup failure, a timeout or network error is a receive failure,
// and anything else is general.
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

} // namespace

// Keeps the message both as the UTF-8 text behind what() and as a QString.
TTelComError::TTelComError(const QString &message)
    : std::runtime_error(message.toStdString())
    , FMessage(message)
{}

TTelCom::TTelCom(QObject *Owner)
    : QObject(Owner)
    , FLog(std::make_unique<TTelComLog>(FPortNo))
{
    WriteDebugLog(QStringLiteral("TTelCom.Create begin")); // no log writer yet: discarded
    // The static initializer runs once per process, so the types are registered once; this lets
    // them travel through queued connections.
    static const bool registered = [] {
        qRegisterMetaType<TTelCom *>();
        qRegisterMetaType<QTcpSocket *>();
        qRegisterMetaType<TErrorEvent>();
        return true;
    }();
    Q_UNUSED(registered);

    // Parented to the link; Connect sets its interval and starts it.
    FCheckTimer = new QTimer(this);
    connect(FCheckTimer, &QTimer::timeout, this, &TTelCom::ConnectingCheckTimerTimer);

    // The command turn reaches the transport and the check timer only through these hooks, which
    // call back into this link.
    TTelComCommandTurn::Hooks hooks;
    hooks.write = [this](const QByteArray &bytes, QString &error) { return WriteNow(bytes, error); };
    hooks.stopChecks = [this] { StopCheckTimer(); };
    hooks.startChecks = [this] { StartCheckTimer(); };
    FTurn = new TTelComCommandTurn(std::move(hooks), this);

    // The transport asks for the registered number through this callback, which normalizes
    // FReadName afresh at each call.
    FTransport = new TTelComTransport(
        *FLog, [this] { return RegisteredTelNo(); }, this);
    connect(FTransport, &TTelComTransport::phoneConnected, this, &TTelCom::TcpClientConnect);
    connect(FTransport, &TTelComTransport::phoneDisconnected, this, &TTelCom::TcpClientDisconnect);
    // Every other socket error becomes a TcpClientError carrying the event kind and code computed
    // above.
    connect(FTransport, &TTelComTransport::phoneError, this,
            [this](QTcpSocket *socket, QAbstractSocket::SocketError error) {
                // A phone closing its end (or resetting it) is a disconnect, not an error.
                if (error != QAbstractSocket::RemoteHostClosedError)
                    TcpClientError(socket, socketErrorEvent(error), socketErrorCode(error));
            });
    connect(FTransport, &TTelComTransport::phoneReadyRead, this, &TTelCom::TcpClientRead);
    connect(FTransport, &TTelComTransport::newcomerProved, this, &TTelCom::NewcomerProved);
    // Serial reads and serial errors go to the handlers in the serial section.
    connect(FTransport, &TTelComTransport::serialReadyRead, this, &TTelCom::VaCommRxChar);
    connect(FTransport, &TTelComTransport::serialError, this, &TTelCom::VaCommError);

    // The start-up exchange sends its questions through the same command turn as the owner's
    // commands.
    FStartup = new TTelComStartupExchange(*FTurn, *FLog, this);
    connect(FStartup, &TTelComStartupExchange::phoneExchanged, this, &TTelCom::PhoneExchanged);
    connect(FStartup, &TTelComStartupExchange::serialNumberKnown, this, [this] {
        // The serial link asks only until it knows the number; its checks stop here. The answer
        // came in the port's receive notification, which starts the timer again when it ends:
        // the stop follows it.
        QMetaObject::invokeMethod(
            this, [this] { FCheckTimer->stop(); }, Qt::QueuedConnection);
    });
}

TTelCom::~TTelCom()
{
    // Set first, so that no handler reached during teardown emits a signal to the owner.
    FDestroying = true;
    WriteDebugLog(QStringLiteral("Destroy"));
    // With FActive false, StartCheckTimer does nothing, so no worker can start the timer again
    // while the parts below are freed.
    FActive.store(false);
    FStartup->cancel();
    FTransport->closeNewcomers();
    FTurn->endSession();
    // A worker inside SendSMS has been woken and fails now; it must be out of the link before
    // anything of the link is freed.
    FTurn->waitForWorkers();
    // The start-up exchange holds references to the turn and the log, so it is deleted before
    // both. The log goes last because the parts deleted before it may still write to it while
    // closing.
    delete FStartup;
    delete FTransport; // closes the connections and the port without a notification
    delete FTurn;
    delete FCheckTimer;
    FLog.reset(); // the log writer writes its queued lines before it ends
}

// Empty until the number is learnt; ClosePort(true) clears it again.
QString TTelCom::SelfTelNo() const
{
    return FTurn->withProtocol([](const TTelComProtocol &p) { return p.selfTelNo(); });
}

QString TTelCom::Version() const
{
    return TelComTexts::Version;
}

// Asked at this moment, so after midnight it names the next day's file; it is empty before the
// first Connect installs a writer.
QString TTelCom::LogFileName() const
{
    return FLog->fileNameAt(QDateTime::currentDateTime());
}

int TTelCom::ClientCount() const
{
    return FTransport->phoneCount();
}

int TTelCom::NewcomerCount() const
{
    return FTransport->newcomerCount();
}

bool TTelCom::CheckTimerActive() const
{
    return FCheckTimer->isActive();
}

// The names follow the enum order, so index 0 is dtAlohaUSB. A value outside the ten names, such
// as 12, is shown as "12".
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

// An empty setting means the executable's folder, and an existing folder is used as it is.
// Otherwise mkdir creates only the last level, so a path whose parent is missing, or one that
// names a file, raises ErrLogDirInvalid.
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

void TTelCom::WriteLog(const QString &text)
{
    FLog->write(text);
}

void TTelCom::WriteDebugLog(const QString &text)
{
    FLog->writeDebug(text);
}

// ---- connect and close

void TTelCom::Connect(int PortNo, TDeviceType DeviceType, bool SkipRequestCTI, int ConnectingCheckInterval,
                      const QString &LogDir, bool DetailLog)
{
    WriteDebugLog(QStringLiteral("TTelCom.Connect begin"));
    // Whatever ran on the previous connection ends here, and does not start the timer again.
    FActive.store(false);
    FCheckTimer->stop();
    FTurn->endSession();
    // ClearOwnNumber true also forgets the own number, so the new connection must learn it again.
    ClosePort(true);
    // Resolved before anything new is opened: a bad folder throws here and leaves the link closed
    // and inactive.
    const QString available = ResolveLogDir(LogDir);
    FLog->setDetailed(DetailLog);
    // the previous writer ends here, after writing its queued lines
    FLog->replaceWriter(
        std::make_unique<TTelComLogger>(available, LogPrefix + QString::number(PortNo), LogExtension));
    // These lines already go to the new file but still carry the previous port's prefix, or none
    // on the first Connect, because FPortNo is stored only below.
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

    // The Wi-Fi type listens for the phone, and a failed listen is only logged; the timer's ticks
    // try again. Every other type opens the serial port and throws on failure, leaving the link
    // inactive with the timer stopped.
    if (DeviceType == dtAndroidWifi) {
        QString reason;
        const bool listening = Listen(reason);
        if (!listening)
            WriteLog(QStringLiteral("server socket open error 1. Message=") + reason);
        WriteDebugLog(QStringLiteral("FConnecting=") + boolText(listening));
    } else {
        QString error;
        if (!FTransport->openSerial(PortNo, DeviceType, error)) {
            WriteLog(QStringLiteral("Connect Port Open error. Message=") + error);
            throw TTelComError(QString::number(PortNo) + ErrPortOpen);
        }
        // A serial link counts as connected and client-connected as soon as the port opens. The
        // TCP link sets FClientConnecting only after a phone's exchange, in PhoneExchanged.
        FConnecting.store(true);
        FClientConnecting.store(true);
    }
    // The timer runs for both transports; with an interval of 0, Qt fires it whenever the event
    // loop is idle.
    FCheckTimer->setInterval(ConnectingCheckInterval);
    FCheckTimer->start();
    // Set last: until here RunCommand answers Ended and StartCheckTimer does nothing, so no
    // command runs on a half-set-up link.
    FActive.store(true);
    WriteDebugLog(QStringLiteral("connected."));
}

bool TTelCom::Listen(QString &reason)
{
    // FConnecting mirrors whether the server listens; GetConnecting asks the transport directly
    // instead.
    const bool listening = FTransport->listen(FPortNo.load(), reason);
    FConnecting.store(listening);
    return listening;
}

void TTelCom::Disconnect()
{
    // Same teardown as the start of Connect. The link becomes inactive first, so no worker starts
    // the timer again; then the session ends and the port closes.
    WriteDebugLog(QStringLiteral("disconnecting..."));
    FActive.store(false);
    FCheckTimer->stop();
    FTurn->endSession();
    ClosePort(true);
    WriteDebugLog(QStringLiteral("disconnected."));
}

void TTelCom::ClosePort(bool ClearOwnNumber)
{
    WriteDebugLog(QStringLiteral("TTelCom.ClosePort begin"));
    // Connect and Disconnect clear the own number; VaCommError keeps it when the port is lost.
    if (ClearOwnNumber)
        FTurn->withProtocol([](TTelComProtocol &p) { p.clearSelfTelNo(); });
    FClientConnecting.store(false);
    FConnecting.store(false);
    FStartup->cancel();
    FTransport->close();
    WriteDebugLog(QStringLiteral("Closed Port"));
}

// ---- commands

TCommandOutcome TTelCom::WriteNow(const QByteArray &bytes, QString &error)
{
    // The flag is true only for dtAndroidWifi, the one type that Connect sets up over TCP. NoPhone
    // becomes NoClient, which AnswerOf logs with the caller's no-client text.
    switch (FTransport->write(bytes, FDeviceType.load() == dtAndroidWifi, error)) {
    case TTelComTransport::WriteResult::Written:
        return TCommandOutcome::Written;
    case TTelComTransport::WriteResult::NoPhone:
        return TCommandOutcome::NoClient;
    case TTelComTransport::WriteResult::Failed:
        break;
    }
    return TCommandOutcome::Failed;
}

void TTelCom::StopCheckTimer()
{
    // A QTimer can only be stopped from its own thread, so a request from a worker is queued to
    // the link's thread.
    if (FTurn->onOwnerThread())
        FCheckTimer->stop();
    else
        QMetaObject::invokeMethod(
            this, [this] { FCheckTimer->stop(); }, Qt::QueuedConnection);
}

void TTelCom::StartCheckTimer()
{
    // A link that was disconnected (or is being destroyed) stays stopped.
    if (!FActive.load())
        return;
    if (FTurn->onOwnerThread())
        FCheckTimer->start();
    else
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, because the link may have been
                // disconnected, or another command begun, since the worker asked.
                if (FActive.load() && !FTurn->outstanding())
                    FCheckTimer->start();
            },
            Qt::QueuedConnection);
}

TCommandRun TTelCom::RunCommand(TCommandType kind, const QByteArray &bytes, int Timeout,
                                const std::function<void()> &afterWrite, const QString &telNo)
{
    // An inactive link answers Ended without touching the turn. Otherwise the turn runs the
    // command for the session read here.
    const quint64 session = FTurn->session();
    if (!FActive.load()) {
        TCommandRun run;
        run.write = TCommandOutcome::Ended;
        return run;
    }
    return FTurn->run(session, kind, bytes, Timeout, afterWrite, telNo);
}

std::optional<QString> TTelCom::AnswerOf(const TCommandRun &run, const QString &noClientLog,
                                         const QString &operation, const QString &timeoutLog)
{
    // Every unsuccessful outcome logs exactly one line and yields no answer. For example, Busy for
    // SendSMS logs "SendSMS" + LogErrorMessage + LogCommandBusy.
    switch (run.write) {
    case TCommandOutcome::NoClient:
        WriteLog(noClientLog);
        return std::nullopt;
    case TCommandOutcome::Failed:
        WriteLog(operation + LogErrorMessage + run.error);
        return std::nullopt;
    case TCommandOutcome::TimedOut:
        WriteLog(timeoutLog);
        return std::nullopt;
    case TCommandOutcome::Busy:
        WriteLog(operation + LogErrorMessage + LogCommandBusy);
        return std::nullopt;
    case TCommandOutcome::Ended:
        WriteLog(operation + LogErrorMessage + LogLinkEnded);
        return std::nullopt;
    case TCommandOutcome::Written:
        break;
    }
    // A write that succeeded but produced no result is logged with the timeout text and yields no
    // answer.
    if (!run.result)
        WriteLog(timeoutLog);
    return run.result;
}

QString TTelCom::GetOwnTellNo(int Timeout)
{
    // Registers this call with the turn until the method returns; the destructor's waitForWorkers
    // waits for such calls to leave.
    const TTelComCommandTurn::WorkerCall call(*FTurn);
    QString number;
    WriteDebugLog(LogOwnNumberBegin);
    try {
        // The ND3 type takes its own request bytes; every other type uses the protocol's bytes for
        // ctGetOwnTellNo.
        const QByteArray bytes = FDeviceType.load() == dtAlohaND3
                                     ? AlohaOwnNumberRequest.toByteArray()
                                     : TTelComProtocol::commandBytes(ctGetOwnTellNo);
        const TCommandRun run = RunCommand(ctGetOwnTellNo, bytes, Timeout,
                                           [this] { WriteDebugLog(LogSendMsg + CmdGetOwnTellNo); });
        // The start-up exchange receives the answer, or nullopt after a failure that AnswerOf has
        // already logged, and yields the number from it.
        number = FStartup->ownNumberOf(AnswerOf(run, LogCannotSend + CmdGetOwnTellNo + LogNoClient,
                                                OpGetOwnTellNo, LogOwnNumberTimeout));
    } catch (const std::exception &e) {
        // An exception from the request is logged and turned into an empty number.
        WriteLog(OpGetOwnTellNo + LogErrorMessage + whatText(e));
        number.clear();
    }
    return number;
}

bool TTelCom::MobileRequestCTI(int Timeout)
{
    const TTelComCommandTurn::WorkerCall call(*FTurn);
    bool ok = false;
    WriteDebugLog(LogRequestCtiBegin);
    try {
        const TCommandRun run = RunCommand(ctMobileReqCti, TTelComProtocol::commandBytes(ctMobileReqCti),
                                           Timeout, [this] { WriteDebugLog(LogSendMsg + CmdRequestCti); });
        if (const std::optional<QString> result = AnswerOf(run, LogCannotSend + CmdRequestCti + LogNoClient,
                                                           OpRequestCti, LogRequestCtiTimeout)) {
            WriteDebugLog(LogRequestCtiResult + *result);
            // Only the exact text ResultOk counts as success; any other answer is logged in debug
            // and gives false.
            ok = *result == ResultOk;
        }
    } catch (const std::exception &e) {
        WriteLog(OpRequestCti + LogErrorMessage + whatText(e));
        ok = false;
    }
    return ok;
}

bool TTelCom::SendSMS(const QString &TelNo, const QString &Message, int Timeout)
{
    const TTelComCommandTurn::WorkerCall call(*FTurn);
    const int type = FDeviceType.load();
    // Only the two Android types carry SMS. Other types are refused before anything is sent.
    if (type != dtAndroidWifi && type != dtAndroid) {
        WriteLog(LogSmsNotSupported);
        return false;
    }
    bool ok = false;
    try {
        WriteDebugLog(QStringLiteral("SMS送信要求 tellNo=") + TelNo + QStringLiteral(", message=") + Message);
        const QString text = TTelComProtocol::smsRequestText(TelNo, Message);
        // The phone receives the encoded request, tagged with TelNo for the turn; the after-write
        // hook logs the plain text rather than the encoded bytes.
        const TCommandRun run = RunCommand(
            ctSendSMS, TTelComProtocol::encodeForPhone(text), Timeout,
            [&] { WriteDebugLog(QStringLiteral("sms send message:") + text); }, TelNo);
        if (const std::optional<QString> result = AnswerOf(run, LogCannotSendSms + CmdSendSms + LogNoClient,
                                                           QStringLiteral("SendSMS"), LogSmsTimeout)) {
            WriteDebugLog(QStringLiteral("FSMSSendResult=") + *result);
            // As for CTI, only ResultOk means the phone accepted the message.
            ok = *result == ResultOk;
        }
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("SendSMS") + LogErrorMessage + whatText(e));
        ok = false;
    }
    return ok;
}

// ---- connection check

void TTelCom::TcpClientConnIni(QTcpSocket *Socket, bool fromConnect)
{
    // fromConnect is true when a phone has just connected, and false when a timer tick retries a
    // connected phone that still has no own number.
    FStartup->start(Socket, fromConnect, FSkipRequestCTI.load());
}

void TTelCom::ConnectingCheckTimerTimer()
{
    WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer begin"));
    // Nothing runs while the link is inactive or a command is outstanding, so a check never writes
    // between a command and its answer.
    if (!FActive.load() || FTurn->outstanding()) {
        // A tick that slipped in before a worker's timer stop reached this thread.
        WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer end"));
        return;
    }
    const int type = FDeviceType.load();
    // On a Wi-Fi tick, a server that stopped listening is closed and started again. With a known
    // own number, a connected phone gets a keep-alive. Without one, a connected phone with no
    // exchange running gets the start-up exchange again.
    if (type == dtAndroidWifi) {
        try {
            if (!GetConnecting()) {
                ClosePort(true);
                QString reason;
                const bool listening = Listen(reason);
                WriteDebugLog(QStringLiteral("FConnecting=") + boolText(listening));
                // A failed listen throws into the catch below, which logs it and clears
                // FConnecting; the next tick tries again.
                if (!listening)
                    throw TTelComError(reason);
            } else if (!SelfTelNo().isEmpty()) {
                if (TcpIsClientActive()) {
                    WriteDebugLog(QStringLiteral("send KEEP_ALIVE_COMMAND begin"));
                    FTransport->writeKeepAlive();
                }
            } else if (TcpIsClientActive() && !FStartup->running()) {
                TcpClientConnIni(FTransport->firstPhone(), false);
            }
        } catch (const std::exception &e) {
            FConnecting.store(false);
            WriteLog(QStringLiteral("server socket open error2. Message=") + whatText(e));
        }
    } else if (type == dtAndroid) {
        // The own-number request runs on events like the TCP start-up exchange: a check never
        // waits inside the timer's notification.
        if (SelfTelNo().isEmpty() && !FStartup->running())
            FStartup->startSerialCheck();
    }
    WriteDebugLog(QStringLiteral("TTelCom.ConnectingCheckTimerTimer end"));
}

bool TTelCom::GetConnecting()
{
    // A stopped timer short-circuits to true, so a caller that sees it does not close the port and
    // listen again.
    if (!FCheckTimer->isActive()) {
        WriteDebugLog(QStringLiteral("TTelCom.GetConnecting タイマー停止中なので処理スルー"));
        return true;
    }
    WriteDebugLog(QStringLiteral("TTelCom.GetConnecting begin"));
    bool connecting = false;
    const int type = FDeviceType.load();
    // For Wi-Fi, connected means the server listens. For serial, the port must be open; the Aterm
    // type also needs Data Set Ready from the device, while other types count an open port as
    // connected.
    if (type == dtAndroidWifi) {
        connecting = TcpIsServerActive();
    } else if (FTransport->serialOpen()) {
        if (type == dtAtermIT31L_21L) {
            connecting = FTransport->serialDataSetReady();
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
    const bool active = FTransport->isListening();
    WriteDebugLog(QStringLiteral("FTcpServer.Active=") + boolText(active));
    return active;
}

bool TTelCom::TcpIsClientActive()
{
    // True only while the server listens and at least one phone is attached.
    if (!FTransport->isListening()) {
        WriteDebugLog(QStringLiteral("TTelCom.TcpIsClientActive1=false"));
        return false;
    }
    const bool active = FTransport->phoneCount() > 0;
    WriteDebugLog(QStringLiteral("TTelCom.TcpIsClientActive2=") + boolText(active));
    return active;
}

// ---- TCP notifications

void TTelCom::TcpClientConnect(QTcpSocket *Socket)
{
    WriteDebugLog(QStringLiteral("called TcpClientConnect event."));
    // Guarded because the aborts below run disconnect handlers, and an owner's handler may free
    // this socket.
    const QPointer<QTcpSocket> socket(Socket);
    FStartup->cancel(); // the exchange with an earlier phone ends with its connection
    // Only one phone is kept: the newest connection aborts all the others.
    if (FTransport->phoneCount() > 1)
        FTransport->abortPhonesExcept(Socket);
    // Each close above reported the phone leaving; an owner that let events run there may have
    // seen this connection close as well (and freed it): it then has been reported gone already.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || !FTransport->hasPhone(socket.data()))
        return;
    // ClientConnecting and OnTcpClientConnect follow when the exchange is over.
    TcpClientConnIni(socket.data(), true);
}

void TTelCom::PhoneExchanged(QTcpSocket *Socket)
{
    // A phone that left during the exchange has already been reported as disconnected.
    if (!Socket || Socket->state() != QAbstractSocket::ConnectedState || !FTransport->hasPhone(Socket))
        return;
    // Only now, with the exchange over, does the TCP link count as client-connected.
    FClientConnecting.store(true);
    // The exchange may end inside the socket's read notification, where the socket reports no
    // further reads: an owner that asks the phone something from its handler would wait for an
    // answer it cannot get. The notification is raised from an event of its own.
    QPointer<QTcpSocket> guard(Socket);
    QMetaObject::invokeMethod(
        this,
        [this, guard] {
            // Checked again when the queued call runs, because the link may be tearing down or the
            // phone may be gone by then.
            if (FDestroying || !guard || guard->state() != QAbstractSocket::ConnectedState ||
                !FTransport->hasPhone(guard.data()))
                return;
            emit OnTcpClientConnect(this, guard.data());
        },
        Qt::QueuedConnection);
}

QString TTelCom::RegisteredTelNo() const
{
    // Normalized at each call, so a new FReadName takes effect at the next newcomer check.
    return TTelComProtocol::normalizedTelNo(FReadName);
}

// The newcomer named the registered number: it takes the line now, as a phone that has just
// finished its start-up exchange.
void TTelCom::NewcomerProved(QTcpSocket *Socket, const QString &Number, const QByteArray &Rest)
{
    const QPointer<QTcpSocket> guard(Socket);
    FStartup->cancel();
    // With no socket excepted, every attached phone is dropped.
    FTransport->abortPhonesExcept(nullptr); // reported to the owner as the phone leaving
    if (!guard)
        return;
    if (guard->state() != QAbstractSocket::ConnectedState) {
        guard->deleteLater(); // it left while the previous phone was put off
        return;
    }
    // The socket is attached first, then the proved number is set, then the exchange starts past
    // its own-number step, so it does not ask again for the number just proved.
    FTransport->attachPhone(Socket);
    FTurn->withProtocol([&](TTelComProtocol &p) { p.setSelfTelNo(Number); });
    FStartup->startAfterOwnNumber(Socket, FSkipRequestCTI.load());
    // Bytes that came in with the proof are fed to the protocol as if read from the socket.
    // Handling them may close the socket, so the state is checked again before reading more.
    if (!Rest.isEmpty() && guard && FTransport->hasPhone(Socket)) {
        std::vector<TLinkLogLine> logs;
        FTurn->withProtocol([&](TTelComProtocol &p) { p.append(Rest, logs); });
        FLog->writeLines(logs);
        DelimiterRecieve(TLinkTransport::Tcp, Socket);
    }
    // Bytes that arrived while the connection was between the two sets of notifications.
    if (guard && FTransport->hasPhone(Socket) && guard->bytesAvailable() > 0)
        TcpClientRead(Socket);
}

void TTelCom::TcpClientDisconnect(QTcpSocket *Socket)
{
    // Only an exchange with this socket is cancelled, but FClientConnecting clears on any phone's
    // disconnect.
    if (FStartup->isWith(Socket))
        FStartup->cancel();
    FClientConnecting.store(false);
    if (!FDestroying)
        emit OnTcpClientDisconnect(this, Socket);
    WriteDebugLog(QStringLiteral("called TcpClientDisconnect event."));
}

void TTelCom::TcpClientError(QTcpSocket *Socket, TErrorEvent ErrorEvent, int ErrorCode)
{
    WriteDebugLog(QStringLiteral("TTelCom.TcpClientError ErrorCode=") + QString::number(ErrorCode));
    // The owner's handler gets the code by pointer: setting it to 0 keeps the error out of the
    // log, and any other value is logged.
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
        // The protocol buffers the bytes, and DelimiterRecieve then takes out the complete lines.
        const QByteArray data = Socket->readAll();
        // Checked first so that the shortened text is not built when the debug line would be
        // dropped.
        if (FLog->detailed())
            WriteDebugLog(QStringLiteral("TcpClientRead recieve message:") + shortened(data));
        std::vector<TLinkLogLine> logs;
        FTurn->withProtocol([&](TTelComProtocol &p) { p.append(data, logs); });
        FLog->writeLines(logs);
        DelimiterRecieve(TLinkTransport::Tcp, Socket);
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TcpClientRead error. Message=") + whatText(e));
    }
}

// ---- serial notifications

void TTelCom::VaCommRxChar(qint64 Count)
{
    // Stopped while the read is handled, so no tick runs a check in between. It is started again
    // at the end only if the link is active and no command is outstanding.
    FCheckTimer->stop();
    try {
        const QByteArray data = FTransport->readSerial();
        // Only the Android serial type parses what it receives; other types log the size, and
        // their bytes go no further.
        if (FDeviceType.load() == dtAndroid)
            GetMobileTelNo(data, Count);
        else
            WriteDebugLog(QStringLiteral("VaCommRxChar ReadSize=") + QString::number(data.size()));
    } catch (const std::exception &e) {
        WriteLog(QStringLiteral("TTelCom.VaCommRxChar error. Message=") + whatText(e));
    }
    if (FActive.load() && !FTurn->outstanding())
        FCheckTimer->start();
}

void TTelCom::VaCommError(int Errors)
{
    if (Errors == QSerialPort::NoError || !FTransport->serialOpen())
        return; // errors of opening are reported by Connect
    // An unsupported operation is logged as debug and cleared, with no signal to the owner.
    if (Errors == QSerialPort::UnsupportedOperationError) {
        WriteDebugLog(QStringLiteral("VaCommError ") + FTransport->serialErrorString());
        FTransport->clearSerialError();
        return;
    }
    const QString reason = FTransport->serialErrorString();
    // The owner receives the raw QSerialPort error value.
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
        // ClosePort(false) keeps the own number across the reconnection.
        ClosePort(false);
    }
}

void TTelCom::GetMobileTelNo(const QByteArray &bytes, qint64 Count)
{
    std::vector<TLinkLogLine> logs;
    FTurn->withProtocol([&](TTelComProtocol &p) { p.append(bytes, logs); });
    // Logged before the protocol's own lines, so the log shows what came in before what was made
    // of it.
    if (FLog->detailed())
        WriteDebugLog(QStringLiteral("GetMobileTelNo. temp=\"") + shortened(bytes) +
                      QStringLiteral("\" ReadSize=") + QString::number(Count));
    FLog->writeLines(logs);
    DelimiterRecieve(TLinkTransport::Serial, nullptr);
}

// ---- received lines

void TTelCom::DelimiterRecieve(TLinkTransport transport, QTcpSocket *from)
{
    // Guarded because the owner's handlers, run by the signals below, may free the socket; later
    // replies are then dropped.
    const QPointer<QTcpSocket> socket(from);
    // A phone that floods the link with lines gets the first lines of each read logged, then one
    // line with the count of the others; the lines themselves are all handled.
    int logged = 0;
    qint64 notLogged = 0;
    // The protocol counts blank lines, and they are logged as a single number.
    const qint64 blank = FTurn->withProtocol([&](TTelComProtocol &p) {
        p.setDebugLines(FLog->detailed());
        return p.takeBlankLines();
    });
    if (blank > 0)
        WriteDebugLog(LogBlankLines + QString::number(blank));
    // Runs when the loop ends, so the count of unlogged lines is written once per read.
    const auto finish = [&] {
        if (notLogged > 0)
            WriteLog(LogLinesNotLogged + QString::number(notLogged));
    };
    for (;;) {
        const std::optional<TLineOutcome> taken =
            FTurn->withProtocol([&](TTelComProtocol &p) -> std::optional<TLineOutcome> {
                const std::optional<QByteArray> line = p.takeLine();
                if (!line)
                    return std::nullopt;
                // Once 64 lines have been logged, the protocol stops producing debug lines as
                // well. For example, a read of 100 lines logs 64 and ends with the count 36.
                if (logged == LoggedLinesPerRead)
                    p.setDebugLines(false);
                return p.handleLine(*line, transport, steadyMs());
            });
        if (!taken)
            return finish();
        const TLineOutcome &out = *taken;
        // A reply goes back on the socket the line came from. Serial lines pass nullptr, so no
        // reply is sent for them.
        if (!out.reply.isEmpty() && socket) {
            socket->write(out.reply);
            socket->flush();
        }
        const bool writeLogs = logged < LoggedLinesPerRead;
        if (writeLogs) {
            ++logged;
            FLog->writeLines(out.logs);
        } else {
            ++notLogged;
        }
        // An answer ends the waiting command, and the start-up exchange is told of it too.
        if (out.handling == TLineOutcome::Handling::Answer) {
            FTurn->answered();
            FStartup->answered(out.answered);
        }
        // The owner's handler runs after this line's logs and before logsAfter.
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
            FLog->writeLines(out.logsAfter);
    }
}
