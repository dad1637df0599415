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
    int ClientCount() const { return int(FClients.size()); }
    // Connections being asked for their number before they may take the line (main thread).
    int NewcomerCount() const { return int(FNewcomers.size()); }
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
    using Clock = std::chrono::steady_clock;

    enum class WriteOutcome { Written, NoClient, Failed, TimedOut, Busy, Ended };
    struct CommandRun
    {
        WriteOutcome write = WriteOutcome::TimedOut;
        std::optional<QString> result; // empty: no answer before the deadline
        QString error;
    };
    // A write handed from a worker to the main thread.
    struct QueuedWrite
    {
        enum class State { Idle, Queued, Writing, Done, Cancelled };
        State state = State::Idle;
        QByteArray bytes;
        WriteOutcome outcome = WriteOutcome::Failed;
        QString error;
    };

    // The start-up exchange with a phone (own number, then the incoming-call request unless
    // skipped), driven by the exchange timer and the phone's answers.
    struct Exchange
    {
        enum class Step { OwnNumberTurn, OwnNumber, Pause, CtiTurn, Cti };
        QPointer<QTcpSocket> socket;
        bool fromConnect = false; // count the phone as connected and report it when done
        bool serialCheck = false; // the serial link's check: the own number only
        Step step = Step::OwnNumberTurn;
        Clock::time_point deadline;
        bool holdsTurn = false;
    };
    // A connection asked for its number before it may take a line with a registered number.
    struct Newcomer
    {
        QTcpSocket *socket = nullptr; // the key; alive as long as the entry
        QString peer;                 // address:port for the log
        TTelComProtocol protocol;     // its own framing and answer matching
        qint64 received = 0;
        QTimer *timer = nullptr; // the own-number timeout; a child of the socket
    };

    void ClosePort(bool ClearOwnNumber);
    // Starts listening on PortNo on every local address; sets FConnecting.
    bool Listen(QString &reason);
    void TcpClientConnIni(QTcpSocket *Socket, bool fromConnect);
    void ExchangeStep();
    void ExchangeCommandEnded(std::optional<QString> result);
    void FinishExchange(bool completed);
    void CancelExchange();
    bool TryTakeTurnForExchange();
    void ReleaseExchangeTurn();
    QString OwnNumberOf(const std::optional<QString> &result);
    // Ends every command of the current session: waiting workers fail at once.
    void EndSession();
    void ConnectingCheckTimerTimer();
    bool GetConnecting();
    bool TcpIsServerActive();
    bool TcpIsClientActive();
    void TcpNewConnection();
    // The newest connection takes the line (no registered number).
    void AcceptPhone(QTcpSocket *socket);
    // Attaches the line's notifications to a connection that has the line now.
    void AttachPhone(QTcpSocket *socket);
    QString RegisteredTelNo() const;
    void CheckNewcomer(QTcpSocket *socket);
    void NewcomerRead(QTcpSocket *socket);
    void NewcomerProved(QTcpSocket *socket);
    void CloseNewcomer(QTcpSocket *socket, const QString &reason);
    std::unique_ptr<Newcomer> TakeNewcomer(QTcpSocket *socket);
    void CloseNewcomers();
    void TcpClientConnect(QTcpSocket *Socket);
    void TcpClientDisconnect(QTcpSocket *Socket);
    void TcpClientError(QTcpSocket *Socket, TErrorEvent ErrorEvent, int ErrorCode);
    void TcpClientRead(QTcpSocket *Socket);
    void VaCommRxChar(qint64 Count);
    void VaCommError(int Errors);
    void GetMobileTelNo(const QByteArray &bytes, qint64 Count);
    void DelimiterRecieve(TLinkTransport transport, QTcpSocket *from);
    void WriteLog(const QString &text);
    void WriteDebugLog(const QString &text);
    void WriteLogLines(const std::vector<TLinkLogLine> &lines);

    class WorkerCall;
    friend class WorkerCall;
    bool onOwnerThread() const;
    // Runs one command: takes the link's command turn, starts the command, stops the check
    // timer, writes, waits for the result slot and starts the check timer again.
    CommandRun RunCommand(TCommandType kind, const QByteArray &bytes, int Timeout,
                          const std::function<void()> &afterWrite, const QString &telNo = QString());
    // The command's answer, or nothing after writing the log line of what went wrong.
    std::optional<QString> AnswerOf(const CommandRun &run, const QString &noClientLog,
                                    const QString &operation, const QString &timeoutLog);
    WriteOutcome AcquireCommand(Clock::time_point deadline, quint64 session);
    void ReleaseCommand();
    WriteOutcome WriteCommand(const QByteArray &bytes, Clock::time_point deadline, quint64 session,
                              QString &error);
    WriteOutcome WriteNow(const QByteArray &bytes, QString &error);
    std::optional<QString> WaitResult(TCommandType kind, Clock::time_point deadline, quint64 session);
    void StopCheckTimer();
    void StartCheckTimer();
    bool CommandOutstanding() const;
    Q_INVOKABLE void PerformQueuedWrite();
    Q_INVOKABLE void StopCheckTimerNow();
    Q_INVOKABLE void StartCheckTimerNow();

    std::atomic<int> FPortNo{0};
    std::atomic<int> FDeviceType{dtAlohaUSB};
    std::atomic<bool> FConnecting{false};
    std::atomic<bool> FActive{false};
    std::atomic<bool> FClientConnecting{false};
    std::atomic<bool> FDetailLog{false};
    std::atomic<bool> FSkipRequestCTI{false};
    QString FDispName;
    QString FReadName;
    int FTag = 0;

    QTimer *FCheckTimer;
    QSerialPort *FVaComm;
    QTcpServer *FTcpServer;
    QList<QTcpSocket *> FClients;                      // oldest first; commands go to the first
    std::vector<std::unique_ptr<Newcomer>> FNewcomers; // main thread only
    bool FDestroying = false;
    QTimer *FExchangeTimer;
    std::optional<Exchange> FExchange; // main thread only

    mutable std::mutex FLogMutex; // guards the log writer, which Connect replaces
    std::unique_ptr<TTelComLogger> FLogger;

    // Guards the protocol state, the command turn and the queued write. Never held while a
    // signal is emitted or events run.
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    TTelComProtocol FProtocol;
    std::thread::id FCommandOwner; // none while the start-up exchange holds the turn
    int FCommandDepth = 0;
    quint64 FSession = 0; // moved on by Connect, Disconnect and the destructor
    int FWorkerCalls = 0; // commands running on threads other than the main thread
    QueuedWrite FQueuedWrite;
};
