#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class QIODevice;
class QSerialPort;
class QTcpSocket;
class QTimer;

namespace PhoneSim {

// How the phone answers a command: with its answer, with ERROR, or not at all (the echo still
// comes unless echoes are off).
enum class AnswerMode { Ok, Error, Silent };

struct Options
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    int count = 1;
    QStringList serialDevices;
    QString ownNumber = QStringLiteral("09000000001");
    QString outPath = QStringLiteral("-");
    int errorEvery = 0;
    QRegularExpression errorMatch;
    int silentEvery = 0;
    QRegularExpression silentMatch;
    int delayMs = 0;
    bool echo = true;
    AnswerMode cnum = AnswerMode::Ok;
    AnswerMode clip = AnswerMode::Ok;
    int keepAliveMs = 0;
    int reconnectMs = 1000;
    bool once = false;
    bool verbose = false;
};

// One JSON line per SMS request the phone received, flushed at once, so a reader sees it before
// the PC gets the answer.
class Journal
{
public:
    bool open(const QString &path);
    void write(const QByteArray &jsonLine);

private:
    QFile m_file;
};

// "\r", "\n", "\t", "\\" and "\xHH" in a command argument.
QByteArray unescape(const QString &text);
// The own number of phone i: the base number plus i, keeping its width.
QString numberFor(const QString &base, int index);

// One simulated phone: connects to the PC's port (Wi-Fi) or opens a serial device (Bluetooth),
// answers the PC's commands and reconnects when dropped.
class Phone : public QObject
{
    Q_OBJECT
public:
    Phone(int index, const Options &options, Journal &journal, QObject *parent = nullptr);

    void start();
    // Writes bytes to the PC as they are.
    void sendRaw(const QByteArray &bytes);
    // Closes the connection; it is made again after the reconnect delay unless --once is set.
    void drop();
    int index() const { return m_index; }
    QString ownNumber() const { return m_own; }
    QString where() const;

private:
    void open();
    void onConnected();
    void onDropped();
    void onReadyRead();
    void handleLine(const QByteArray &line);
    void answerSms(const QByteArray &line);
    void write(const QByteArray &bytes);
    void scheduleReconnect();
    void say(const QString &text) const;
    void trace(const char *direction, const QByteArray &bytes) const;

    const int m_index;
    const Options &m_options;
    Journal &m_journal;
    QString m_own;
    int m_port = 0;
    QString m_device;
    QTcpSocket *m_tcp = nullptr;
    QSerialPort *m_serial = nullptr;
    QTimer *m_keepAlive = nullptr;
    QByteArray m_buffer;
    int m_smsCount = 0;
    bool m_reconnectPending = false;
};

} // namespace PhoneSim
