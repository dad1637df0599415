// Round trip of one SendSMS over loopback TCP against an instant phone simulator, from a worker
// thread while the main thread runs the link's events, as the send engine does. The baseline is
// the same exchange made with a bare blocking socket: what the phone (and the loopback) takes.
// The difference is what the program adds. Last, the same sends on a line with a registered
// number while another host connects to its port and goes again without pause (every other time
// with a reset): what such a flood costs the phone's sends.
#include "TelComMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString Message = QStringLiteral("ご予約ありがとうございます。１月３１日１０時～お待ちしております。");

struct Stats
{
    double median, p99, max;
};

Stats stats(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    auto us = [](qint64 v) { return double(v) / 1000.0; };
    return {us(ns[ns.size() / 2]), us(ns[ns.size() * 99 / 100]), us(ns.back())};
}

void print(const char *name, const Stats &s)
{
    std::printf("%-34s median %8.1f us   p99 %8.1f us   max %8.1f us\n", name, s.median, s.p99, s.max);
}

QProcess *startPhone(int port)
{
    auto *p = new QProcess;
    p->setProgram(QStringLiteral(PHONESIM_PATH));
    p->setArguments({QStringLiteral("--port"), QString::number(port), QStringLiteral("--out"),
                     QStringLiteral("/dev/null"), QStringLiteral("--reconnect"), QStringLiteral("50"),
                     QStringLiteral("--once")});
    p->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }); // ends with the benchmark
    p->start();
    p->waitForStarted();
    return p;
}

void stopPhone(QProcess *p)
{
    p->terminate();
    p->waitForFinished(3000);
    delete p;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// The exchange with a bare socket on one thread: write the request, read until the result line.
std::vector<qint64> baseline(int n)
{
    const int port = freePort();
    std::vector<qint64> ns;
    std::thread t([&] {
        QTcpServer server;
        server.listen(QHostAddress::Any, quint16(port));
        QProcess *phone = nullptr;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { phone = startPhone(port); }, Qt::BlockingQueuedConnection);
        if (!server.waitForNewConnection(5000))
            return;
        QTcpSocket *s = server.nextPendingConnection();
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray request = QByteArray("AT+SMS09012345678,") + Message.toUtf8() + '\r';
        QElapsedTimer clock;
        for (int i = 0; i < n; ++i) {
            QByteArray got;
            clock.start();
            s->write(request);
            s->flush();
            while (!got.endsWith("OK\r\n")) {
                if (!s->waitForReadyRead(5000))
                    return;
                got += s->readAll();
            }
            ns.push_back(clock.nsecsElapsed());
        }
        s->abort();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { stopPhone(phone); }, Qt::BlockingQueuedConnection);
    });
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        t.join();
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    waiter.join();
    return ns;
}

// One connection to the port that closes at once, with a reset when asked.
bool connectAndGo(int port, bool reset)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool made = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (made && reset) {
        const linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
    return made;
}

std::vector<qint64> throughLink(int n, bool detailLog, int *flooded = nullptr)
{
    QTemporaryDir logDir;
    const int port = freePort();
    TTelCom link;
    if (flooded)
        link.setReadName(QStringLiteral("09000000001")); // the simulator's number
    link.setPortNo(port);
    link.Connect(port, dtAndroidWifi, true, 30000, logDir.path(), detailLog);
    QProcess *phone = startPhone(port);
    QElapsedTimer wait;
    wait.start();
    while (!(link.ClientConnecting() && !link.SelfTelNo().isEmpty()) && wait.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    std::vector<qint64> ns;
    QEventLoop loop;
    std::atomic<bool> sendsOver{false};
    std::atomic<int> made{0};
    std::thread flood;
    if (flooded)
        flood = std::thread([&] {
            for (int i = 0; !sendsOver.load(); ++i)
                made += connectAndGo(port, i % 2 == 1) ? 1 : 0;
        });
    std::thread worker([&] {
        QElapsedTimer clock;
        for (int i = 0; i < n; ++i) {
            clock.start();
            const bool ok = link.SendSMS(QStringLiteral("09012345678"), Message, 10000);
            const qint64 took = clock.nsecsElapsed();
            if (!ok)
                break;
            ns.push_back(took);
        }
        sendsOver = true;
        if (flood.joinable())
            flood.join(); // while the main thread still takes the connections
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    link.Disconnect();
    stopPhone(phone);
    if (flooded)
        *flooded = made.load();
    return ns;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    std::printf("SendSMS round trip over loopback against an instant phone simulator, %d sends each\n", n);
    const std::vector<qint64> bare = baseline(n);
    const std::vector<qint64> logged = throughLink(n, true);
    const std::vector<qint64> quiet = throughLink(n, false);
    int flooded = 0;
    const std::vector<qint64> underFlood = throughLink(n, true, &flooded);
    if (bare.size() < size_t(n) || logged.size() < size_t(n) || quiet.size() < size_t(n) ||
        underFlood.size() < size_t(n)) {
        std::printf("incomplete run: %zu / %zu / %zu / %zu\n", bare.size(), logged.size(), quiet.size(),
                    underFlood.size());
        return 1;
    }
    const Stats b = stats(bare), l = stats(logged), q = stats(quiet), f = stats(underFlood);
    print("bare socket (the phone's share)", b);
    print("SendSMS, detailed log (as shipped)", l);
    print("SendSMS, no detailed log", q);
    print("SendSMS, other hosts flooding", f);
    std::printf("other hosts' connections during those sends: %d\n", flooded);
    std::printf("added by the program: median %.1f us, p99 %.1f us (detailed log)\n", l.median - b.median,
                l.p99 - b.p99);
    return 0;
}
