#include "TelComTransport.h"

#include "DeviceType.h"
#include "Platform.h"
#include "TelComLog.h"
#include "TelComTexts.h"

#include <QHostAddress>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace TelComTexts;

namespace {

constexpr int ListenBacklog = 256;
// What a newcomer may send before its number answer: a phone's answer is a few dozen bytes.
constexpr qint64 MaxNewcomerBytes = 4096;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString whatText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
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

TTelComTransport::TTelComTransport(TTelComLog &log, std::function<QString()> registeredTelNo, QObject *parent)
    : QObject(parent)
    , FLog(log)
    , FRegisteredTelNo(std::move(registeredTelNo))
{
    FVaComm = new QSerialPort(this);
    connect(FVaComm, &QSerialPort::readyRead, this,
            [this] { emit serialReadyRead(FVaComm->bytesAvailable()); });
    connect(FVaComm, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { emit serialError(int(error)); });

    FTcpServer = new QTcpServer(this);
    // Connections that arrive while the main thread is busy wait in the kernel's queue rather
    // than being refused and retried a second later.
    FTcpServer->setListenBacklogSize(ListenBacklog);
    connect(FTcpServer, &QTcpServer::newConnection, this, &TTelComTransport::newConnection);
}

TTelComTransport::~TTelComTransport()
{
    // Nothing is reported from here on: the owner is going away.
    for (const auto &n : FNewcomers)
        n->socket->disconnect(this);
    FNewcomers.clear();
    for (QTcpSocket *socket : std::as_const(FPhones)) {
        socket->disconnect(this);
        socket->abort();
    }
    FPhones.clear();
    FTcpServer->disconnect(this);
    delete FTcpServer; // with it every connection it accepted
    FVaComm->disconnect(this);
    delete FVaComm;
}

// ---- TCP

bool TTelComTransport::listen(int port, QString &reason)
{
    bool listening = false;
    if (port < 0 || port > 65535)
        reason = QStringLiteral("invalid port ") + QString::number(port);
    else if (!(listening = FTcpServer->listen(QHostAddress::Any, quint16(port))))
        reason = FTcpServer->errorString();
    return listening;
}

bool TTelComTransport::isListening() const
{
    return FTcpServer->isListening();
}

void TTelComTransport::newConnection()
{
    while (QTcpSocket *socket = FTcpServer->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (FRegisteredTelNo().isEmpty()) {
            attachPhone(socket);
            emit phoneConnected(socket);
        } else {
            checkNewcomer(socket);
        }
    }
}

void TTelComTransport::attachPhone(QTcpSocket *socket)
{
    FPhones.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { emit phoneReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        FPhones.removeAll(socket);
        emit phoneDisconnected(socket);
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { emit phoneError(socket, error); });
}

void TTelComTransport::abortPhonesExcept(QTcpSocket *keep)
{
    const QList<QTcpSocket *> phones = FPhones; // each abort removes its socket
    for (QTcpSocket *other : phones)
        if (other != keep && FPhones.contains(other))
            other->abort(); // reported as the phone leaving
}

void TTelComTransport::writeKeepAlive()
{
    QTcpSocket *socket = FPhones.constFirst();
    socket->write(KeepAliveCommand.data(), KeepAliveCommand.size());
    socket->flush();
}

// ---- newcomers on a line with a registered number

void TTelComTransport::checkNewcomer(QTcpSocket *socket)
{
    const QString peer = peerText(socket);
    if (int(FNewcomers.size()) >= MaxNewcomers) {
        FLog.write(LogNewcomerClosed + peer + ReasonTooMany);
        socket->abort();
        socket->deleteLater();
        return;
    }
    FLog.writeDebug(LogNewcomerAsked + peer);
    auto entry = std::make_unique<Newcomer>();
    entry->socket = socket;
    entry->peer = peer;
    entry->protocol.setDebugLines(false);
    entry->protocol.beginCommand(ctGetOwnTellNo);
    entry->timer = new QTimer(socket);
    entry->timer->setSingleShot(true);
    // The lambdas below die with the socket (their sender), so the pointer they hold is alive
    // whenever they run; it is only a key into FNewcomers.
    connect(entry->timer, &QTimer::timeout, this, [this, socket] { closeNewcomer(socket, ReasonTimeout); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { newcomerRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { closeNewcomer(socket, ReasonLeft); });
    entry->timer->start(TTelComProtocol::OwnNumberTimeoutMs);
    FNewcomers.push_back(std::move(entry));
    // Written when the main thread is back in its loop (no flush): a write error closes the
    // socket then, and its notification finds the entry.
    socket->write(TTelComProtocol::commandBytes(ctGetOwnTellNo));
}

std::unique_ptr<TTelComTransport::Newcomer> TTelComTransport::takeNewcomer(QTcpSocket *socket)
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

void TTelComTransport::closeNewcomer(QTcpSocket *socket, const QString &reason)
{
    const std::unique_ptr<Newcomer> entry = takeNewcomer(socket);
    if (!entry)
        return;
    FLog.write(LogNewcomerClosed + entry->peer + reason);
    entry->timer->stop();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TTelComTransport::closeNewcomers()
{
    while (!FNewcomers.empty())
        closeNewcomer(FNewcomers.front()->socket, ReasonLineClosed);
}

void TTelComTransport::newcomerRead(QTcpSocket *socket)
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
        return closeNewcomer(socket, ReasonTooMuch);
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
            return closeNewcomer(socket, ReasonError);
        const QString number = TTelComProtocol::trimmed(entry->protocol.selfTelNo());
        if (TTelComProtocol::normalizedTelNo(number) != FRegisteredTelNo())
            return closeNewcomer(socket, ReasonOtherNumber + number);
        return newcomerProvedNow(socket);
    }
}

void TTelComTransport::newcomerProvedNow(QTcpSocket *socket)
{
    const std::unique_ptr<Newcomer> entry = takeNewcomer(socket);
    entry->timer->stop();
    socket->disconnect(this);
    const QString number = entry->protocol.selfTelNo();
    // What came after the answer is the line's from now on.
    QByteArray rest;
    while (const std::optional<QByteArray> line = entry->protocol.takeLine())
        rest += *line;
    rest += entry->protocol.pendingBytes();
    FLog.write(LogNewcomerProved + entry->peer + QStringLiteral(" TelNo=") +
               TTelComProtocol::trimmed(number));
    emit newcomerProved(socket, number, rest);
}

// ---- serial

bool TTelComTransport::openSerial(int portNo, int deviceType, QString &error)
{
    applySerialSettings(FVaComm, deviceType);
    FVaComm->setPortName(Platform::serialPortName(portNo));
    if (!FVaComm->open(QIODevice::ReadWrite)) {
        error = FVaComm->errorString() + QStringLiteral(" (") + FVaComm->portName() + QLatin1Char(')');
        return false;
    }
    // DTR and RTS off; a pseudo terminal has neither, which is fine.
    FVaComm->setDataTerminalReady(false);
    FVaComm->setRequestToSend(false);
    return true;
}

bool TTelComTransport::serialOpen() const
{
    return FVaComm->isOpen();
}

bool TTelComTransport::serialDataSetReady() const
{
    return FVaComm->pinoutSignals().testFlag(QSerialPort::DataSetReadySignal);
}

QByteArray TTelComTransport::readSerial()
{
    return FVaComm->readAll();
}

QString TTelComTransport::serialErrorString() const
{
    return FVaComm->errorString();
}

void TTelComTransport::clearSerialError()
{
    FVaComm->clearError();
}

// ---- both

TTelComTransport::WriteResult TTelComTransport::write(const QByteArray &bytes, bool tcp, QString &error)
{
    if (tcp) {
        if (FPhones.isEmpty())
            return WriteResult::NoPhone;
        QTcpSocket *socket = FPhones.constFirst();
        if (socket->write(bytes) != bytes.size()) {
            error = socket->errorString();
            return WriteResult::Failed;
        }
        socket->flush();
        return WriteResult::Written;
    }
    if (!FVaComm->isOpen()) {
        error = QStringLiteral("port ") + FVaComm->portName() + QStringLiteral(" is not open");
        return WriteResult::Failed;
    }
    if (FVaComm->write(bytes) != bytes.size()) {
        error = FVaComm->errorString();
        return WriteResult::Failed;
    }
    FVaComm->flush();
    return WriteResult::Written;
}

void TTelComTransport::close()
{
    closeNewcomers();
    try {
        FTcpServer->close();
        const QList<QTcpSocket *> phones = FPhones; // each abort removes its socket
        for (QTcpSocket *socket : phones)
            socket->abort();
    } catch (const std::exception &e) {
        FLog.write(QStringLiteral("Close TCP Server error. Message=") + whatText(e));
    }
    try {
        if (FVaComm->isOpen())
            FVaComm->close();
    } catch (const std::exception &e) {
        FLog.write(QStringLiteral("Close COM Port error. Message=") + whatText(e));
    }
}
