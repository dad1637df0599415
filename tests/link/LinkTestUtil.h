#pragma once

// Real peers for the link tests: the phone simulator, a raw TCP phone, a socat pseudo-terminal
// pair, and waits that keep the event loop running.

#include "Cp932.h"
#include "TelComMain.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace LinkTest {

// Child processes (the simulator, socat) end with the test process, even when it crashes.
inline void endWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Lets events run until the condition holds or the time is up; returns the condition.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// A TCP port nobody listens on right now.
inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// n consecutive free ports (for the simulator's --count).
inline int freePorts(int n)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + int(QRandomGenerator::global()->bounded(40000));
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            ok = held.back()->listen(QHostAddress::Any, quint16(base + i));
        }
        if (ok)
            return base;
    }
    return 0;
}

// The link's log file as text (it is written in CP932 by a writer thread).
inline QString readLog(const TTelCom &link)
{
    QFile f(link.LogFileName());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return Cp932::toUnicode(f.readAll());
}

// Waits until the link's log holds the text.
inline bool logContains(const TTelCom &link, const QString &text, int timeoutMs = 3000)
{
    return pumpUntil([&] { return readLog(link).contains(text); }, timeoutMs);
}

// The phone simulator as a child process; its SMS journal goes to a file of its own.
class PhoneSim
{
public:
    explicit PhoneSim(const QStringList &args)
    {
        m_journal = m_dir.filePath(QStringLiteral("sms.jsonl"));
        m_process.setProgram(QStringLiteral(PHONESIM_PATH));
        m_process.setArguments(args + QStringList{QStringLiteral("--out"), m_journal,
                                                  QStringLiteral("--reconnect"), QStringLiteral("100")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithParent(m_process);
        m_process.start();
        m_started = m_process.waitForStarted(5000);
    }
    ~PhoneSim()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    bool started() const { return m_started; }
    // Ends the simulator at once, as a phone that loses power: its connections close without a
    // word. The journal stays readable.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // A command line on the simulator's standard input.
    void command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
    }
    std::vector<QJsonObject> journal() const
    {
        std::vector<QJsonObject> out;
        QFile f(m_journal);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out.push_back(QJsonDocument::fromJson(line).object());
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_journal;
    QProcess m_process;
    bool m_started = false;
};

// The phone's side of a connection on the main thread, driven by the test request by request.
// Received requests are collected by the device's notification, so they also arrive while the
// link waits inside one of its commands; the own-number request can be answered right there.
template <typename Device> class Peer
{
public:
    Peer()
    {
        QObject::connect(&m_io, &QIODevice::readyRead, &m_io, [this] { onData(); });
    }
    // From now on "AT+CNUM" is answered at once with this number (and not queued).
    void answerOwnNumberWith(const QByteArray &number) { m_ownNumber = number; }
    // The next CR-terminated request from the PC (CR included); empty on timeout.
    QByteArray nextRequest(int timeoutMs = 3000)
    {
        if (!pumpUntil([&] { return !m_requests.empty(); }, timeoutMs))
            return QByteArray();
        const QByteArray line = m_requests.front();
        m_requests.erase(m_requests.begin());
        return line;
    }
    // Everything received within the time and not taken yet.
    QByteArray receivedWithin(int ms)
    {
        pumpFor(ms);
        QByteArray all;
        for (const QByteArray &r : m_requests)
            all += r;
        m_requests.clear();
        all += m_buffer;
        m_buffer.clear();
        return all;
    }
    void send(const QByteArray &bytes)
    {
        m_io.write(bytes);
        m_io.waitForBytesWritten(0);
    }

private:
    void onData()
    {
        m_buffer += m_io.readAll();
        for (qsizetype cr; (cr = m_buffer.indexOf('\r')) >= 0;) {
            const QByteArray line = m_buffer.left(cr + 1);
            m_buffer.remove(0, cr + 1);
            if (line == "AT+CNUM\r" && !m_ownNumber.isEmpty())
                send("AT+CNUM\r\n+CNUM: \"\",\"" + m_ownNumber + "\",129\r\n");
            else
                m_requests.push_back(line);
        }
    }

protected:
    Device m_io;

private:
    QByteArray m_buffer;
    QByteArray m_ownNumber;
    std::vector<QByteArray> m_requests;
};

// A phone made of a plain TCP socket.
class RawPhone : public Peer<QTcpSocket>
{
public:
    bool connectTo(int port, int timeoutMs = 3000)
    {
        m_io.connectToHost(QHostAddress::LocalHost, quint16(port));
        return pumpUntil([&] { return m_io.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
    }
    bool waitDisconnected(int timeoutMs = 3000)
    {
        return pumpUntil([&] { return m_io.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }
    void close() { m_io.abort(); }
};

// The phone's end of a pseudo-terminal pair.
class SerialPeer : public Peer<QSerialPort>
{
public:
    bool open(const QString &device)
    {
        m_io.setPortName(device);
        return m_io.open(QIODevice::ReadWrite);
    }
};

// A phone on a thread of its own with a blocking socket, for exchanges that must go on while the
// main thread is inside one of the link's waits. The script runs on that thread.
class ThreadPhone
{
public:
    using Script = std::function<void(ThreadPhone &)>;

    ThreadPhone(int port, Script script)
        : m_thread([this, port, script = std::move(script)] {
            QTcpSocket socket;
            m_socket = &socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (socket.waitForConnected(3000))
                script(*this);
            socket.abort();
            m_socket = nullptr;
            m_done = true;
        })
    {}
    ~ThreadPhone() { m_thread.join(); }
    bool done() const { return m_done.load(); }

    // Script side: the next CR-terminated request (empty on timeout).
    QByteArray readRequest(int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype cr = m_buffer.indexOf('\r');
            if (cr >= 0) {
                const QByteArray line = m_buffer.left(cr + 1);
                m_buffer.remove(0, cr + 1);
                return line;
            }
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0 || !m_socket->waitForReadyRead(int(left)))
                return QByteArray();
            m_buffer += m_socket->readAll();
        }
    }
    // Script side: true when nothing at all arrives within the time.
    bool silentFor(int ms)
    {
        if (!m_buffer.isEmpty())
            return false;
        return !m_socket->waitForReadyRead(ms);
    }
    void send(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->waitForBytesWritten(1000);
    }
    void answerOwnNumber(const QByteArray &number)
    {
        send("AT+CNUM\r\n+CNUM: \"\",\"" + number + "\",129\r\n");
    }

private:
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Runs f on a worker thread while this thread keeps the events running; returns when f is done.
template <typename F> void onWorker(F &&f, int timeoutMs = 60000)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    pumpUntil([&] { return done.load(); }, timeoutMs);
    t.join();
}

// A host on the network that connects to a line's port and goes again at once, count times in a
// row: with a plain close (FIN), or with a reset (SO_LINGER 0, RST). Runs on the calling thread
// with blocking sockets; returns how many connections were made.
inline int hostileConnections(int port, int count, bool reset)
{
    int made = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            ++made;
            if (reset) {
                const linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
        }
        ::close(fd);
    }
    return made;
}

// hostileConnections on a thread of its own while this thread keeps the events running.
inline int hostileConnectionsWhilePumping(int port, int count, bool reset, int timeoutMs = 300000)
{
    std::atomic<int> made{0};
    onWorker([&] { made = hostileConnections(port, count, reset); }, timeoutMs);
    return made.load();
}

// A socat pseudo-terminal pair: <dir>/ttyPC<n> for the link, <dir>/ttyPhone<n> for the phone.
class PtyPair
{
public:
    explicit PtyPair(int n)
    {
        m_pc = m_dir.filePath(QStringLiteral("ttyPC%1").arg(n));
        m_phone = m_dir.filePath(QStringLiteral("ttyPhone%1").arg(n));
        m_process.setProgram(QStringLiteral("socat"));
        m_process.setArguments({QStringLiteral("pty,raw,echo=0,link=") + m_pc,
                                QStringLiteral("pty,raw,echo=0,link=") + m_phone});
        endWithParent(m_process);
        m_process.start();
        m_ready = m_process.waitForStarted(5000) &&
                  pumpUntil([&] { return QFileInfo::exists(m_pc) && QFileInfo::exists(m_phone); }, 5000);
    }
    ~PtyPair() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    bool ready() const { return m_ready; }
    QString pattern() const { return m_dir.filePath(QStringLiteral("ttyPC%1")); }
    QString pcEnd() const { return m_pc; }
    QString phoneEnd() const { return m_phone; }

private:
    QTemporaryDir m_dir;
    QString m_pc, m_phone;
    QProcess m_process;
    bool m_ready = false;
};

} // namespace LinkTest
