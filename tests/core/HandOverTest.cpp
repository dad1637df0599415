#include "Cp932.h"
#include "Platform.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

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

TEST_F(HandOverServer, NobodyListeningFailsQuickly)
{
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(HandOver::send(QStringLiteral("/jobs/a.qjb"), 2000));
    EXPECT_LT(t.elapsed(), 2000);
}

} // namespace
