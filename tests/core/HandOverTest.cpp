#include "Cp932.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "TestMain.h"
#include "ThreadLogger.h"

#include <QDir>
#include <QFile>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(HandOver, MessageBytes)
{
    const QByteArray msg = HandOver::encode(1, QStringLiteral("C:/ジョブ/a.qjb"));
    const QByteArray path = Cp932::fromUnicode(u"C:/ジョブ/a.qjb");
    EXPECT_EQ(qFromLittleEndian<quint32>(msg.constData()), 1u);
    EXPECT_EQ(qFromLittleEndian<quint32>(msg.constData() + 4), quint32(path.size() + 1));
    EXPECT_EQ(msg.mid(8), path + '\0');

    QByteArray buffer = msg + HandOver::encode(7, QStringLiteral("x"));
    quint32 id = 0;
    QString decoded;
    bool bad = false;
    ASSERT_TRUE(HandOver::decode(buffer, id, decoded, bad));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(decoded, QStringLiteral("C:/ジョブ/a.qjb"));
    ASSERT_TRUE(HandOver::decode(buffer, id, decoded, bad));
    EXPECT_EQ(id, 7u);
    EXPECT_TRUE(buffer.isEmpty());

    QByteArray partial = msg.left(10);
    EXPECT_FALSE(HandOver::decode(partial, id, decoded, bad));
    EXPECT_FALSE(bad);
    QByteArray huge = msg.left(4) + QByteArray("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(HandOver::decode(huge, id, decoded, bad));
    EXPECT_TRUE(bad);
}

class HandOverServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        qputenv("PELTOSMS_COMMON_APPDATA", m_tmp.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("PELTOSMS_COMMON_APPDATA"); }
    QTemporaryDir m_tmp;
};

TEST_F(HandOverServer, PassesOnlyIdentifierOne)
{
    THandOverServer server;
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &THandOverServer::pathReceived);

    QLocalSocket raw;
    raw.connectToServer(HandOver::serverName());
    ASSERT_TRUE(raw.waitForConnected(2000));
    raw.write(HandOver::encode(2, QStringLiteral("/ignored.qjb")));
    raw.write(HandOver::encode(1, QStringLiteral("/jobs/案内.qjb")));
    raw.flush();
    QElapsedTimer t;
    t.start();
    while (spy.isEmpty() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("/jobs/案内.qjb"));
}

template <typename Pred> bool waitEvents(Pred pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// A sender that stalls in the middle of its message is cut off, and a server whose accepting
// failed (no file descriptor free) logs it and listens again: later hand-overs still arrive.
TEST_F(HandOverServer, StalledSenderIsCutOffAndAFailedAcceptListensAgain)
{
    Cmn::AppLog().set(std::make_shared<TThreadLogger>(m_tmp.path(), QStringLiteral("peltosms"),
                                                      QStringLiteral(".txt"), true, QStringLiteral("yyyymmdd")));
    THandOverServer server;
    ASSERT_TRUE(server.listen());
    QSignalSpy spy(&server, &THandOverServer::pathReceived);

    QLocalSocket stalled;
    stalled.connectToServer(HandOver::serverName());
    ASSERT_TRUE(stalled.waitForConnected(2000));
    stalled.write(HandOver::encode(1, QStringLiteral("/jobs/a.qjb")).left(10));
    stalled.flush();
    EXPECT_TRUE(waitEvents([&] { return stalled.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(spy.isEmpty());

    // A connection waits in the backlog while every descriptor is taken: accepting it fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    QLocalSocket refused;
    refused.connectToServer(HandOver::serverName());
    ASSERT_TRUE(refused.waitForConnected(2000));
    std::vector<int> fds;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fds.push_back(fd);
    EXPECT_TRUE(waitEvents([&] { return !server.isListening(); }, 5000));
    for (int fd : fds)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_TRUE(waitEvents([&] { return server.isListening(); }));
    QLocalSocket later;
    later.connectToServer(HandOver::serverName());
    ASSERT_TRUE(later.waitForConnected(2000));
    later.write(HandOver::encode(1, QStringLiteral("/jobs/後で.qjb")));
    later.flush();
    ASSERT_TRUE(waitEvents([&] { return !spy.isEmpty(); }));
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("/jobs/後で.qjb"));

    Cmn::AppLog().release().reset(); // writes every queued line
    QString log;
    for (const QFileInfo &fi :
         QDir(m_tmp.path()).entryInfoList({QStringLiteral("peltosms*.txt")}, QDir::Files)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            log += Cp932::toUnicode(f.readAll());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("THandOverServer.Accept error. Message=")));
    EXPECT_TRUE(log.contains(QStringLiteral("THandOverServer.Listen again")));
    EXPECT_TRUE(log.contains(QStringLiteral("THandOverServer.Receive error.")));
}

TEST_F(HandOverServer, NobodyListeningFailsQuickly)
{
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(HandOver::send(QStringLiteral("/jobs/a.qjb"), 2000));
    EXPECT_LT(t.elapsed(), 2000);
}

} // namespace
