// The link over a serial port: one end of a socat pseudo-terminal pair is the link's port, the
// other end is the phone (the simulator or the test itself).
#include "LinkTestUtil.h"
#include "Platform.h"
#include "TelComTexts.h"

#include <QSignalSpy>

using namespace LinkTest;

namespace {

constexpr int PortNo = 5;

class TelComSerial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ready()) << "socat did not start";
        Platform::setSerialPortPattern(pty.pattern());
    }
    void TearDown() override { Platform::setSerialPortPattern(QString()); }
    QString prefix() const { return QStringLiteral("COM%1: ").arg(PortNo); }

    PtyPair pty{PortNo};
    QTemporaryDir logDir;
    TTelCom link;
};

TEST(SerialPortName, PatternRules)
{
    Platform::setSerialPortPattern(QString());
    qunsetenv("PELTOSMS_SERIAL_PATTERN");
    EXPECT_EQ(Platform::serialPortName(3), QStringLiteral("/dev/rfcomm3"));
    qputenv("PELTOSMS_SERIAL_PATTERN", "/dev/ttyS%1");
    EXPECT_EQ(Platform::serialPortName(3), QStringLiteral("/dev/ttyS3"));
    qputenv("PELTOSMS_SERIAL_PATTERN", "/dev/ttyUSB");
    EXPECT_EQ(Platform::serialPortName(0), QStringLiteral("/dev/ttyUSB0"));
    Platform::setSerialPortPattern(QStringLiteral("/tmp/x/pc%1-%1"));
    EXPECT_EQ(Platform::serialPortName(12), QStringLiteral("/tmp/x/pc12-12"));
    Platform::setSerialPortPattern(QString());
    qunsetenv("PELTOSMS_SERIAL_PATTERN");
}

TEST_F(TelComSerial, SimulatorOverBluetoothSerial)
{
    const QString own = QStringLiteral("09011223344");
    PhoneSim sim({QStringLiteral("--serial"), pty.phoneEnd(), QStringLiteral("--own-number"), own});
    ASSERT_TRUE(sim.started());
    link.setPortNo(PortNo);
    link.Connect(PortNo, dtAndroid, true, 200, logDir.path(), true);
    EXPECT_TRUE(link.Active());
    EXPECT_TRUE(link.Connecting());
    EXPECT_TRUE(link.ClientConnecting());
    EXPECT_EQ(link.SelfTelNo(), QString()); // asked for at the first check, not at Connect

    ASSERT_TRUE(pumpUntil([&] { return link.SelfTelNo() == own; }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return !link.CheckTimerActive(); }, 2000));
    EXPECT_TRUE(logContains(
        link, prefix() + QStringLiteral("dtAndroidのConnectingCheckTimer解除 FOwnTellNo=") + own));

    const QString message = Cp932::toUnicode("\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x60\r\nBluetooth");
    bool sent = false;
    onWorker([&] { sent = link.SendSMS(QStringLiteral("08012345678"), message, 5000); });
    EXPECT_TRUE(sent);
    const auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].value(QStringLiteral("message")).toString(),
              QString::fromUtf8(
                  "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x9C\nBluetooth"));
    EXPECT_EQ(journal[0].value(QStringLiteral("own")).toString(), own);
    // the send started the check timer again (handed to this thread)
    EXPECT_TRUE(pumpUntil([&] { return link.CheckTimerActive(); }, 1000));
}

TEST_F(TelComSerial, RawPeerSeesExactlyWhatTheLinkWrites)
{
    SerialPeer phone;
    ASSERT_TRUE(phone.open(pty.phoneEnd()));
    link.setPortNo(PortNo);
    link.Connect(PortNo, dtAndroid, true, 300, logDir.path(), true);
    // nothing is sent at Connect
    EXPECT_EQ(phone.receivedWithin(150), QByteArray());
    // the first check asks for the number (the peer answers it as it arrives)
    phone.answerOwnNumberWith("07012345678");
    ASSERT_TRUE(pumpUntil([&] { return link.SelfTelNo() == QStringLiteral("07012345678"); }, 3000));
    // once the number is known the checks send nothing, and there is no keep-alive on serial
    EXPECT_EQ(phone.receivedWithin(900), QByteArray());

    // a keep-alive line from the phone is an ordinary line here: taken as the failed result
    std::atomic<bool> done{false};
    bool sent = true;
    QElapsedTimer t;
    t.start();
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("x"), 10000);
        done = true;
    });
    const QByteArray request = phone.nextRequest();
    EXPECT_EQ(request, QByteArray("AT+SMS0901,x\r"));
    phone.send(request + "\n\t\n\t\r");
    pumpUntil([&] { return done.load(); }, 15000);
    worker.join();
    EXPECT_FALSE(sent);
    EXPECT_LT(t.elapsed(), 5000); // the keep-alive line is the failed result, not the timeout
    EXPECT_EQ(phone.receivedWithin(100), QByteArray()); // and it is not answered

    // the request is written even when no phone answers; the call ends by its timeout
    t.restart();
    onWorker([&] { sent = link.SendSMS(QStringLiteral("0902"), QStringLiteral("y"), 400); });
    EXPECT_FALSE(sent);
    EXPECT_GE(t.elapsed(), 390);
    EXPECT_EQ(phone.nextRequest(), QByteArray("AT+SMS0902,y\r"));
}

TEST_F(TelComSerial, MissingDeviceRaises)
{
    link.setPortNo(77);
    try {
        link.Connect(77, dtAndroid, true, 30000, logDir.path(), true);
        FAIL() << "Connect did not raise";
    } catch (const TTelComError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("77 ポートをオープンできませんでした。"));
    }
    EXPECT_FALSE(link.Active());
    EXPECT_FALSE(link.Connecting());
    EXPECT_TRUE(logContains(link, QStringLiteral("COM77: Connect Port Open error. Message=")));
}

TEST_F(TelComSerial, OlderDeviceKindsOpenTheirPortButCannotSend)
{
    SerialPeer phone;
    ASSERT_TRUE(phone.open(pty.phoneEnd()));
    link.setPortNo(PortNo);
    link.Connect(PortNo, dtDocomo, true, 30000, logDir.path(), true);
    EXPECT_TRUE(link.Active());
    EXPECT_TRUE(link.Connecting());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(link.SendSMS(QStringLiteral("0901"), QStringLiteral("x"), 10000));
    EXPECT_LT(t.elapsed(), 5000); // at once, not after its 10 s
    EXPECT_TRUE(
        logContains(link, prefix() + QStringLiteral("この機種ではSMS送信要求をサポートしていません。")));
    EXPECT_EQ(phone.receivedWithin(100), QByteArray());
}

TEST_F(TelComSerial, LostDeviceLeavesTheLinkInactive)
{
    link.setPortNo(PortNo);
    QSignalSpy errors(&link, &TTelCom::OnError);
    link.Connect(PortNo, dtAndroid, true, 30000, logDir.path(), true);
    ASSERT_TRUE(link.Active());
    pty.stop(); // the Bluetooth link drops
    ASSERT_TRUE(pumpUntil([&] { return !link.Active(); }, 5000));
    EXPECT_FALSE(link.Connecting());
    EXPECT_FALSE(link.ClientConnecting());
    EXPECT_GE(errors.size(), 1);
    EXPECT_TRUE(logContains(link, prefix() + QStringLiteral("Called  Error Event. Errors=")));
}

} // namespace
