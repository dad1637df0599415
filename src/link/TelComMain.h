#pragma once

#include "DeviceType.h"
#include "TelComProtocol.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QTimer;
class TTelComLogger;
class TTelComLog;
class TTelComCommandTurn;
class TTelComTransport;
class TTelComStartupExchange;
enum class TCommandOutcome;
struct TCommandRun;

// The kind of socket operation that failed, passed with OnTcpClientError.
enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// An error raised by the link or the link list; Message is the text for the operator.
class TTelComError : public std::runtime_error
{
public:
    explicit TTelComError(const QString &message);
    QString Message() const { return FMessage; }

private:
    QString FMessage;
};

// The link to one phone: a TCP server the phone's app connects to (dtAndroidWifi) or a serial
// port (dtAndroid). Runs the phone protocol over it, keeps the state the windows show, checks
// the connection periodically (keep-alive, reconnection) and writes its own log.
//
// Threads: the link, its sockets, serial port and timer live on the thread that created it (the
// main thread). SendSMS, GetOwnTellNo and MobileRequestCTI may be called from any thread: from a
// worker the write is handed to the main thread and the worker sleeps on a condition variable
// until the answer; on the main thread the wait lets events run between 1 ms sleeps. One command
// is outstanding per link at a time; a second caller waits for the first to end, except a
// command started on the main thread inside the wait of another main-thread command, which
// fails at once. The start-up exchange with a newly connected phone runs on events, never as a
// wait inside the connection notification. Disconnect and the destructor end every command at
// once (a waiting worker fails); the destructor returns only when no worker is inside the link.
// The signals are emitted on the main thread; connect them directly (OnTcpClientError passes its
// error code by pointer so that the handler can set it to 0). A handler that lets events run
// cannot free a connection the link still works with: the link looks at its connections again
// after every notification it raises from inside its own work.
//
// Who gets the line (TCP): without a registered number (ReadName holds no digit) the newest
// connection takes it, as the phone app expects when it connects again. With a registered
// number, a new connection is a newcomer: it is asked for its own number on its own socket, with
// a protocol state of its own and without taking the line's command turn, so the connected phone
// keeps its line and its sends meanwhile. A newcomer whose number is the registered one (compared
// as digits only) then takes the line, already knowing its number; one that names another
// number, answers ERROR, does not answer within the own-number timeout or leaves is closed with
// one line in the link's log. At most MaxNewcomers are asked at a time; further ones are closed
// at once. This holds also while no phone has the line: a line with a registered number is only
// ever given to that number.
//
// The link is put together from parts, each in a file of its own: the log (TTelComLog), the
// command turn with the protocol state (TTelComCommandTurn), the transport with the newcomers
// (TTelComTransport) and the start-up exchange (TTelComStartupExchange). The link itself keeps
// the state the windows show, runs the commands and the connection check, hands the received
// lines to the protocol and raises the signals.
class TTelCom : public QObject
{
    Q_OBJECT
public:
    explicit TTelCom(QObject *Owner = nullptr);
    ~TTelCom() override;

    int PortNo() const { return FPortNo.load(); }
    void setPortNo(int value) { FPortNo.store(value); }
    // The phone's own number as last reported, untrimmed; empty until known.
    QString SelfTelNo() const;
    // TCP: the server is listening. Serial: the port is open.
    bool Connecting() const { return FConnecting.load(); }
    // True from the end of a completed Connect until Disconnect.
    bool Active() const { return FActive.load(); }
    QString Version() const;
    QString DispName() const { return FDispName; }
    void setDispName(const QString &value) { FDispName = value; }
    QString ReadName() const { return FReadName; }
    void setReadName(const QString &value) { FReadName = value; }
    // TCP: a phone is connected and its start-up exchange has finished. Serial: the port is open.
    bool ClientConnecting() const { return FClientConnecting.load(); }
    void setClientConnecting(bool value) { FClientConnecting.store(value); }
    // Kept for the owner (the device index of the line); the link never reads it.
    int Tag() const { return FTag; }
    void setTag(int value) { FTag = value; }
    TDeviceType DeviceType() const { return TDeviceType(FDeviceType.load()); }

    // Closes what was open and opens the transport again with these settings. Raises
    // TTelComError when the log folder or the serial port cannot be used.
    void Connect(int PortNo, TDeviceType DeviceType, bool SkipRequestCTI, int ConnectingCheckInterval,
                 const QString &LogDir, bool DetailLog);
    void Disconnect();
    // The phone's number, trimmed, or empty.
    QString GetOwnTellNo(int Timeout);
    bool MobileRequestCTI(int Timeout);
    // Message: CR LF line breaks. True when the phone answered "OK".
    bool SendSMS(const QString &TelNo, const QString &Message, int Timeout);

    // The file a log line written now goes to ("" before the first Connect).
    QString LogFileName() const;
    // Number of phone connections open on the TCP server (main thread).
    int ClientCount() const;
    // Connections being asked for their number before they may take the line (main thread).
    int NewcomerCount() const;
    static constexpr int MaxNewcomers = 8;
    bool CheckTimerActive() const;

    // An empty LogDir gives the program's folder; a missing folder is created (one level).
    static QString ResolveLogDir(const QString &LogDir);
    // "dtAndroidWifi" and the other names of the device kinds; the number for any other value.
    static QString DeviceTypeName(TDeviceType type);

signals:
    void OnReceivedTelNo(TTelCom *Sender, const QString &TelNo, qint16 SubPort);
    void OnError(TTelCom *Sender, int Errors);
    void OnTcpClientConnect(TTelCom *Sender, QTcpSocket *Socket);
    void OnTcpClientDisconnect(TTelCom *Sender, QTcpSocket *Socket);
    void OnTcpClientError(TTelCom *Sender, QTcpSocket *Socket, TErrorEvent ErrorEvent, int *ErrorCode);
    void OnReceiveSMSResponse(TTelCom *Sender, const QString &PhoneNo, const QString &CenterTime,
                              const QString &SMSMessage);
    void OnReceiveSMSRecieve(TTelCom *Sender, const QString &PhoneNo, const QString &SMSMessage);

private:
    void ClosePort(bool ClearOwnNumber);
    // Starts listening on PortNo on every local address; sets FConnecting.
    bool Listen(QString &reason);
    void TcpClientConnIni(QTcpSocket *Socket, bool fromConnect);
    void ConnectingCheckTimerTimer();
    bool GetConnecting();
    bool TcpIsServerActive();
    bool TcpIsClientActive();
    QString RegisteredTelNo() const;
    void TcpClientConnect(QTcpSocket *Socket);
    void TcpClientDisconnect(QTcpSocket *Socket);
    void TcpClientError(QTcpSocket *Socket, TErrorEvent ErrorEvent, int ErrorCode);
    void TcpClientRead(QTcpSocket *Socket);
    // A newcomer named the registered number: it takes the line, already knowing its number.
    void NewcomerProved(QTcpSocket *Socket, const QString &Number, const QByteArray &Rest);
    // The start-up exchange begun at a connection is over.
    void PhoneExchanged(QTcpSocket *Socket);
    void VaCommRxChar(qint64 Count);
    void VaCommError(int Errors);
    void GetMobileTelNo(const QByteArray &bytes, qint64 Count);
    void DelimiterRecieve(TLinkTransport transport, QTcpSocket *from);
    void WriteLog(const QString &text);
    void WriteDebugLog(const QString &text);

    // Runs one command of the current session unless the link is not active.
    TCommandRun RunCommand(TCommandType kind, const QByteArray &bytes, int Timeout,
                           const std::function<void()> &afterWrite, const QString &telNo = QString());
    // The command's answer, or nothing after writing the log line of what went wrong.
    std::optional<QString> AnswerOf(const TCommandRun &run, const QString &noClientLog,
                                    const QString &operation, const QString &timeoutLog);
    TCommandOutcome WriteNow(const QByteArray &bytes, QString &error);
    // The check timer, from any thread: a worker's stop and start are handed to the main thread.
    void StopCheckTimer();
    void StartCheckTimer();

    std::atomic<int> FPortNo{0};
    std::atomic<int> FDeviceType{dtAlohaUSB};
    std::atomic<bool> FConnecting{false};
    std::atomic<bool> FActive{false};
    std::atomic<bool> FClientConnecting{false};
    std::atomic<bool> FSkipRequestCTI{false};
    QString FDispName;
    QString FReadName;
    int FTag = 0;
    bool FDestroying = false;

    // The parts, in the order they are made; the destructor takes them apart in reverse.
    std::unique_ptr<TTelComLog> FLog; // the link's log, written from any thread
    QTimer *FCheckTimer;              // the connection check (keep-alive, reconnection)
    TTelComCommandTurn *FTurn;        // one command at a time, the protocol state
    TTelComTransport *FTransport;     // the TCP server and its connections, the serial port
    TTelComStartupExchange *FStartup; // own number and incoming-call request, on events
};
