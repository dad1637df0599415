#pragma once

#include "TelComProtocol.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QTimer;
class TTelComLog;

// What a link speaks over: a TCP server that the phone's app connects to, or a serial port.
// Keeps the server's connections (the one that has the line and, on a line with a registered
// number, the newcomers being asked for their number), writes and reads, and reports what
// happens on them through its signals. Main thread only.
//
// The signals are raised from the sockets' and the port's notifications and from the calls
// below that close connections; their handlers may let events run, so a caller looks at the
// connections again after such a call.
//
// Newcomers (TCP): with a registered number, a new connection is asked for its own number on
// its own socket, with a protocol state of its own, before it may take the line. One that names
// the registered number (digits only) is handed to the owner through newcomerProved; one that
// names another number, answers ERROR, does not answer within the own-number timeout, sends too
// much or leaves is closed with one line in the link's log. At most MaxNewcomers are asked at a
// time; further ones are closed at once.
class TTelComTransport : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxNewcomers = 8;
    enum class WriteResult { Written, NoPhone, Failed };

    // registeredTelNo: the line's registered number as digits, empty for none; asked at each new
    // connection and at each newcomer's answer.
    TTelComTransport(TTelComLog &log, std::function<QString()> registeredTelNo, QObject *parent = nullptr);
    // Closes everything without raising a signal.
    ~TTelComTransport() override;

    // TCP: listens on the port on every local address.
    bool listen(int port, QString &reason);
    bool isListening() const;
    // Connections that have the line (commands go to the first), newest last.
    int phoneCount() const { return int(FPhones.size()); }
    bool hasPhone(QTcpSocket *socket) const { return FPhones.contains(socket); }
    QTcpSocket *firstPhone() const { return FPhones.isEmpty() ? nullptr : FPhones.constFirst(); }
    int newcomerCount() const { return int(FNewcomers.size()); }
    // Closes every connection that has the line but keep (each reported by phoneDisconnected).
    void abortPhonesExcept(QTcpSocket *keep);
    // A proved newcomer takes the line: the line's notifications are attached to it.
    void attachPhone(QTcpSocket *socket);
    // The keep-alive to the first connection.
    void writeKeepAlive();

    // Serial: opens the port of that number with the settings of the device kind; error names
    // the reason and the port.
    bool openSerial(int portNo, int deviceType, QString &error);
    bool serialOpen() const;
    // The DSR line of the port.
    bool serialDataSetReady() const;
    QByteArray readSerial();
    QString serialErrorString() const;
    void clearSerialError();

    // Writes to the first connection (tcp) or to the serial port, and flushes.
    WriteResult write(const QByteArray &bytes, bool tcp, QString &error);
    // Closes the server, every connection (those with the line are reported by
    // phoneDisconnected), every newcomer and the serial port.
    void close();
    void closeNewcomers();

signals:
    // The newest connection took the line (no registered number).
    void phoneConnected(QTcpSocket *socket);
    // A connection with the line has gone; it is no longer counted and is freed later.
    void phoneDisconnected(QTcpSocket *socket);
    void phoneError(QTcpSocket *socket, QAbstractSocket::SocketError error);
    void phoneReadyRead(QTcpSocket *socket);
    // The newcomer named the registered number: its own notifications are detached; number is
    // the answer's number untrimmed, rest what it sent after the answer. The owner attaches it
    // (or frees it when it has gone meanwhile).
    void newcomerProved(QTcpSocket *socket, const QString &number, const QByteArray &rest);
    void serialReadyRead(qint64 count);
    void serialError(int errors);

private:
    // A connection asked for its number before it may take a line with a registered number.
    struct Newcomer
    {
        QTcpSocket *socket = nullptr; // the key; alive as long as the entry
        QString peer;                 // address:port for the log
        TTelComProtocol protocol;     // its own framing and answer matching
        qint64 received = 0;
        QTimer *timer = nullptr; // the own-number timeout; a child of the socket
    };

    void newConnection();
    void checkNewcomer(QTcpSocket *socket);
    void newcomerRead(QTcpSocket *socket);
    void newcomerProvedNow(QTcpSocket *socket);
    void closeNewcomer(QTcpSocket *socket, const QString &reason);
    std::unique_ptr<Newcomer> takeNewcomer(QTcpSocket *socket);

    TTelComLog &FLog;
    const std::function<QString()> FRegisteredTelNo;
    QTcpServer *FTcpServer;
    QSerialPort *FVaComm;
    QList<QTcpSocket *> FPhones;                       // oldest first; commands go to the first
    std::vector<std::unique_ptr<Newcomer>> FNewcomers; // main thread only
};
