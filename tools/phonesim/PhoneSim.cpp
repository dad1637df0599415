/*
 * Implements the simulated phones that the command-line tool drives. Each Phone owns either a
 * serial port or a TCP socket and collects incoming bytes into CR-terminated lines. It answers
 * keep-alives, AT+CNUM, AT+CLIP=1 and AT+SMS requests according to the Options shared by all
 * phones. Every SMS request is recorded through the Journal first, then answered at once, after a
 * delay, or not at all. Failed opens and drops go through scheduleReconnect, which arms one timer
 * that calls open again unless once is set. unescape and numberFor serve the console and the
 * numbering of phones.
 */
#include "PhoneSim.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace PhoneSim {

namespace {

// Keep-alive and its answer without the ending CR, because handleLine sees lines after the CR is
// stripped; writers append '\r'. The explicit lengths keep the byte sequences exact.
const QByteArray KeepAlive("\t\n\t", 3);           // + CR
const QByteArray KeepAliveAnswer("\t\n\t\x06", 4); // + CR
const QByteArray Crlf("\r\n");

// Makes bytes readable for traces. CR, LF and TAB become backslash escapes, while other control
// bytes and DEL become \xHH with two lowercase hex digits (byte 1 gives \x01). Everything else,
// including bytes of 0x80 and above, passes unchanged.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

} // namespace

bool Journal::open(const QString &path)
{
    // "-" writes to the existing standard output stream; any other path is opened for appending,
    // so the journal grows across runs.
    if (path == QLatin1String("-"))
        return m_file.open(stdout, QIODevice::WriteOnly);
    m_file.setFileName(path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void Journal::write(const QByteArray &jsonLine)
{
    // Each call adds one line and flushes, so callers pass a single-line document; answerSms uses
    // the compact JSON form.
    m_file.write(jsonLine);
    m_file.write("\n");
    m_file.flush();
}

QByteArray unescape(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        const char c = in[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += "\\x";
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Index 0 keeps the base as written. A numeric base is incremented and zero-padded back to its
// width: 09000000001 with index 2 gives 09000000003. A sum needing more digits comes out wider. A
// base that does not parse as a number gets the index appended: abc with index 1 gives abc1.
QString numberFor(const QString &base, int index)
{
    if (index == 0)
        return base;
    bool ok = false;
    const qulonglong v = base.toULongLong(&ok);
    if (!ok)
        return base + QString::number(index);
    return QString::number(v + qulonglong(index)).rightJustified(base.size(), QLatin1Char('0'));
}

Phone::Phone(int index, const Options &options, Journal &journal, QObject *parent)
    : QObject(parent)
    , m_index(index)
    , m_options(options)
    , m_journal(journal)
    , m_own(numberFor(options.ownNumber, index))
{
    // The first serialDevices.size() indexes are serial phones, one per device. The rest are TCP
    // phones whose port counts up from options.port: with two devices and port 60600, index 2 uses
    // 60600 and index 3 uses 60601.
    if (index < options.serialDevices.size()) {
        m_device = options.serialDevices.at(index);
        m_serial = new QSerialPort(this);
        m_serial->setPortName(m_device);
        m_serial->setBaudRate(256000);
        m_serial->setDataBits(QSerialPort::Data8);
        m_serial->setParity(QSerialPort::NoParity);
        m_serial->setStopBits(QSerialPort::OneStop);
        m_serial->setFlowControl(QSerialPort::NoFlowControl);
        connect(m_serial, &QSerialPort::readyRead, this, &Phone::onReadyRead);
        connect(m_serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            // Only resource and read errors on an open port count as losing the device. Closing
            // first means a repeated error finds the port closed and is ignored; onDropped then
            // schedules the reopen.
            if ((e == QSerialPort::ResourceError || e == QSerialPort::ReadError) && m_serial->isOpen()) {
                say(QStringLiteral("serial device lost: ") + m_serial->errorString());
                m_serial->close();
                onDropped();
            }
        });
    } else {
        m_port = options.port + index - int(options.serialDevices.size());
        m_tcp = new QTcpSocket(this);
        connect(m_tcp, &QTcpSocket::connected, this, &Phone::onConnected);
        connect(m_tcp, &QTcpSocket::readyRead, this, &Phone::onReadyRead);
        connect(m_tcp, &QTcpSocket::disconnected, this, &Phone::onDropped);
        connect(m_tcp, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            // A refused or failed attempt leaves the socket unconnected, so the next attempt is
            // scheduled here. A remote close is left to the disconnected handler.
            if (e != QAbstractSocket::RemoteHostClosedError &&
                m_tcp->state() == QAbstractSocket::UnconnectedState)
                scheduleReconnect();
        });
        // Only TCP phones get a keep-alive timer; onConnected starts it and onDropped stops it.
        if (options.keepAliveMs > 0) {
            m_keepAlive = new QTimer(this);
            m_keepAlive->setInterval(options.keepAliveMs);
            connect(m_keepAlive, &QTimer::timeout, this, [this] { write(KeepAlive + '\r'); });
        }
    }
}

QString Phone::where() const
{
    if (m_serial)
        return m_device;
    return m_options.host + QLatin1Char(':') + QString::number(m_port);
}

void Phone::say(const QString &text) const
{
    // The number in the prefix counts from 1, matching @N on the console and the journal's phone
    // field.
    const QByteArray line = "phonesim[" + QByteArray::number(m_index + 1) + "] " + text.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

void Phone::trace(const char *direction, const QByteArray &bytes) const
{
    if (m_options.verbose)
        say(QString::fromLatin1(direction) + QLatin1Char(' ') + QString::fromUtf8(printable(bytes)));
}

void Phone::start()
{
    open();
}

void Phone::open()
{
    // Cleared first so that a failure during this attempt can schedule the next one. A serial port
    // that opens counts as connected at once. A TCP attempt is asynchronous and reports through
    // connected or errorOccurred; abort first resets whatever state an earlier attempt left.
    m_reconnectPending = false;
    if (m_serial) {
        if (m_serial->open(QIODevice::ReadWrite)) {
            onConnected();
        } else {
            if (m_options.verbose)
                say(QStringLiteral("cannot open ") + m_device + QStringLiteral(": ") +
                    m_serial->errorString());
            scheduleReconnect();
        }
        return;
    }
    m_tcp->abort();
    m_tcp->connectToHost(m_options.host, quint16(m_port));
}

void Phone::onConnected()
{
    // Discards a partial line left from an earlier connection. LowDelayOption turns off
    // small-write batching, so short answers leave at once.
    m_buffer.clear();
    if (m_tcp)
        m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    say(QStringLiteral("connected ") + where() + QStringLiteral(" own=") + m_own);
    if (m_keepAlive)
        m_keepAlive->start();
}

void Phone::onDropped()
{
    if (m_keepAlive)
        m_keepAlive->stop();
    say(QStringLiteral("disconnected ") + where());
    scheduleReconnect();
}

void Phone::scheduleReconnect()
{
    // The pending flag folds several triggers into one timer until open runs and clears it; with
    // once set, a lost phone stays down.
    if (m_options.once || m_reconnectPending)
        return;
    m_reconnectPending = true;
    QTimer::singleShot(m_options.reconnectMs, this, &Phone::open);
}

void Phone::drop()
{
    // A serial port emits no drop signal when closed here, so onDropped is called directly. A
    // closed serial port is left as it is.
    if (m_tcp)
        m_tcp->abort(); // emits disconnected when it was connected
    else if (m_serial->isOpen()) {
        m_serial->close();
        onDropped();
    }
}

void Phone::write(const QByteArray &bytes)
{
    QIODevice *io = m_tcp ? static_cast<QIODevice *>(m_tcp) : m_serial;
    // Without an open link, including a TCP socket that is still connecting, the bytes are
    // discarded silently; keep-alive ticks and delayed answers that fire then go nowhere.
    if (!io->isOpen() || (m_tcp && m_tcp->state() != QAbstractSocket::ConnectedState))
        return;
    trace(">", bytes);
    io->write(bytes);
    if (m_tcp)
        m_tcp->flush();
    else
        m_serial->flush();
}

void Phone::sendRaw(const QByteArray &bytes)
{
    write(bytes);
}

void Phone::onReadyRead()
{
    QIODevice *io = m_tcp ? static_cast<QIODevice *>(m_tcp) : m_serial;
    const QByteArray data = io->readAll();
    trace("<", data);
    m_buffer += data;
    // The PC ends every command with a single CR.
    for (qsizetype cr; (cr = m_buffer.indexOf('\r')) >= 0;) {
        const QByteArray line = m_buffer.left(cr);
        m_buffer.remove(0, cr + 1);
        handleLine(line);
    }
}

void Phone::handleLine(const QByteArray &line)
{
    // An incoming keep-alive gets the answer; an incoming answer is swallowed.
    if (line == KeepAlive) {
        write(KeepAliveAnswer + '\r');
        return;
    }
    if (line == KeepAliveAnswer)
        return;
    // Echo and answer leave in one write. In Silent mode only the echo goes, and with echo off as
    // well, the write is empty.
    const QByteArray echo = m_options.echo ? line + Crlf : QByteArray();
    if (line.startsWith("AT+CNUM")) {
        QByteArray answer;
        if (m_options.cnum == AnswerMode::Ok)
            answer = "+CNUM: \"\",\"" + m_own.toUtf8() + "\",129" + Crlf;
        else if (m_options.cnum == AnswerMode::Error)
            answer = "ERROR" + Crlf;
        write(echo + answer);
        return;
    }
    if (line.startsWith("AT+CLIP=1")) {
        QByteArray answer;
        if (m_options.clip == AnswerMode::Ok)
            answer = "OK" + Crlf;
        else if (m_options.clip == AnswerMode::Error)
            answer = "ERROR" + Crlf;
        write(echo + answer);
        return;
    }
    if (line.startsWith("AT+SMS")) {
        answerSms(line);
        return;
    }
    if (m_options.verbose)
        say(QStringLiteral("ignored line ") + QString::fromUtf8(printable(line)));
}

void Phone::answerSms(const QByteArray &line)
{
    // The count rises for each request, so errorEvery 3 fails the 3rd, 6th and later requests. The
    // part after the six-byte AT+SMS prefix is split at the first comma into number and message;
    // without a comma, all of it is the number and the message is empty.
    ++m_smsCount;
    const QByteArray body = line.mid(6);
    const qsizetype comma = body.indexOf(',');
    const QByteArray to = comma >= 0 ? body.left(comma) : body;
    const QByteArray message = comma >= 0 ? body.mid(comma + 1) : QByteArray();
    const QString toText = QString::fromUtf8(to);

    QByteArray result = "OK";
    // Silent rules are checked before error rules, so a request matching both gets no result. An
    // empty pattern means no rule.
    if ((m_options.silentEvery > 0 && m_smsCount % m_options.silentEvery == 0) ||
        (m_options.silentMatch.isValid() && !m_options.silentMatch.pattern().isEmpty() &&
         m_options.silentMatch.match(toText).hasMatch()))
        result.clear();
    else if ((m_options.errorEvery > 0 && m_smsCount % m_options.errorEvery == 0) ||
             (m_options.errorMatch.isValid() && !m_options.errorMatch.pattern().isEmpty() &&
              m_options.errorMatch.match(toText).hasMatch()))
        result = "ERROR";

    // Written before any answer goes out. raw is the hex of the line with its CR put back.
    QJsonObject o;
    o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("phone"), m_index + 1);
    o.insert(QStringLiteral("at"), where());
    o.insert(QStringLiteral("own"), m_own);
    o.insert(QStringLiteral("to"), toText);
    o.insert(QStringLiteral("message"), QString::fromUtf8(message));
    o.insert(QStringLiteral("result"),
             result.isEmpty() ? QStringLiteral("none") : QString::fromLatin1(result));
    o.insert(QStringLiteral("raw"), QString::fromLatin1(QByteArray(line + '\r').toHex()));
    m_journal.write(QJsonDocument(o).toJson(QJsonDocument::Compact));

    if (result.isEmpty()) {
        write(m_options.echo ? line + Crlf : QByteArray());
        return;
    }
    if (m_options.delayMs <= 0) {
        write((m_options.echo ? line + Crlf : QByteArray()) + result + Crlf);
        return;
    }
    // With a delay, the echo goes now and the result later. The timer is tied to this phone, and
    // write discards the result if the link is down when it fires.
    if (m_options.echo)
        write(line + Crlf);
    QTimer::singleShot(m_options.delayMs, this, [this, result] { write(result + Crlf); });
}

} // namespace PhoneSim
