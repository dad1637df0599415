// The line manager against real phones: the phone simulator on loopback ports, a port held by
// another program, serial ports that do not exist.
#include "EngineTestSupport.h"

#include "Dialogs.h"
#include "LineManager.h"
#include "Platform.h"

#include <QTcpServer>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class LineManagerTest : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        Platform::setSerialPortPattern(path(QStringLiteral("no-such-tty%1")));
    }
    void TearDown() override
    {
        Platform::setSerialPortPattern(QString());
        World::TearDown();
    }
    static bool phoneOn(const TLineManager &m, int i) { return m.Item(i)->ClientConnecting(); }
    static QString portList(std::initializer_list<int> ports)
    {
        QStringList s;
        for (int p : ports)
            s << QString::number(p);
        return s.join(QLatin1Char(','));
    }
};

TEST_F(LineManagerTest, NoDeviceConfiguredReadsNotConfiguredAndAsksNothing)
{
    Dialogs::Script script;
    TLineManager lines;
    int changes = 0;
    QObject::connect(&lines, &TLineManager::lineStateChanged, &lines, [&] { ++changes; });
    EXPECT_TRUE(lines.LoadDeviceList());
    lines.AndroidTimerTimer();
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_EQ(lines.LineStateText(), QStringLiteral("     通信未設定"));
    EXPECT_EQ(lines.LampFile(), QStringLiteral("LED1ON.BMP"));
    EXPECT_EQ(changes, 0); // the start-up state already says so
    EXPECT_TRUE(script.shown().empty());
}

// Three devices, the second unusable in one of three ways; the first and third phones connect.
struct SecondDeviceCase
{
    const char *name;
    int index;          // device index written for the second device
    bool portHeld;      // its Wi-Fi port is taken by another program
    int ownPort;        // its PortNo (0: the simulator's second port)
    bool connectRaises; // the single error message and the log line follow
    friend void PrintTo(const SecondDeviceCase &c, std::ostream *os) { *os << c.name; }
};

class SecondDeviceFails : public LineManagerTest, public ::testing::WithParamInterface<SecondDeviceCase>
{
};

TEST_P(SecondDeviceFails, LinesKeepTheirNumbersAndOnlyTheSecondIsListed)
{
    const SecondDeviceCase c = GetParam();
    const int base = LinkTest::freePorts(3);
    ASSERT_GT(base, 0);
    QTcpServer holder;
    if (c.portHeld) {
        ASSERT_TRUE(holder.listen(QHostAddress::Any, quint16(base + 1)));
    }
    const int second = c.ownPort ? c.ownPort : base + 1;
    writeDevices({{base, 0, QStringLiteral("本店")},
                  {second, c.index, QStringLiteral("支店")},
                  {base + 2, 0, QStringLiteral("倉庫")}});

    LinkTest::PhoneSim sim(
        {QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"), QStringLiteral("3")});
    ASSERT_PHONES(sim);
    Dialogs::Script script;
    TLineManager lines;
    EXPECT_EQ(lines.LoadDeviceList(), !c.connectRaises);
    ASSERT_EQ(lines.Count(), 3);
    EXPECT_EQ(lines.Item(1)->PortNo(), second);
    EXPECT_EQ(lines.Item(1)->DispName(), QStringLiteral("支店"));
    EXPECT_EQ(lines.Item(1)->Tag(), c.index);
    if (c.connectRaises) {
        EXPECT_EQ(script.texts(), QStringList{TLineManager::MsgConnectFailed});
        EXPECT_TRUE(logText().contains(QStringLiteral("Android Connectエラー port=") +
                                       QString::number(second) + QStringLiteral(" E.Message=")));
    } else {
        EXPECT_TRUE(script.shown().empty());
    }

    ASSERT_TRUE(pumpUntil([&] { return phoneOn(lines, 0) && phoneOn(lines, 2); }, 20000));
    lines.AndroidTimerTimer();
    EXPECT_EQ(lines.GetTelComStatus(1), TLineManager::StatusUnusable);
    EXPECT_EQ(lines.LineStateText(),
              QStringLiteral("     通信無効(") + QString::number(second) + QLatin1Char(')'));
    EXPECT_EQ(lines.LampFile(), QStringLiteral("LED1ON.BMP"));
    if (c.connectRaises) { // every refresh tries again
        EXPECT_TRUE(logText().contains(QStringLiteral("スマホ・ポート:") + QString::number(second) +
                                       QStringLiteral(" 接続エラー: ")));
    }
    EXPECT_EQ(script.texts().size(), c.connectRaises ? 1 : 0); // the refresh never shows anything
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondDeviceFails,
                         ::testing::Values(SecondDeviceCase{"PortHeldByAnotherProgram", 0, true, 0, false},
                                           SecondDeviceCase{"ComPortMissing", 1, false, 97, true},
                                           SecondDeviceCase{"UnknownDeviceIndex", 7, false, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineManagerTest, AllConnectedThenAPhoneLeaves)
{
    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("一号機")}, {base + 1, 0, QStringLiteral("二号機")}});
    LinkTest::PhoneSim first({QStringLiteral("--port"), QString::number(base), QStringLiteral("--own-number"),
                              QStringLiteral("09011110001")});
    auto second = std::make_unique<LinkTest::PhoneSim>(
        QStringList{QStringLiteral("--port"), QString::number(base + 1), QStringLiteral("--own-number"),
                    QStringLiteral("09011110002")});
    ASSERT_PHONES(first);
    ASSERT_PHONES(*second);

    TLineManager lines;
    QStringList events;
    int changes = 0;
    QObject::connect(&lines, &TLineManager::eventText, &lines, [&](const QString &t) { events << t; });
    QObject::connect(&lines, &TLineManager::lineStateChanged, &lines, [&] { ++changes; });
    EXPECT_TRUE(lines.LoadDeviceList());
    const auto connectedText = [](int port) -> QString {
        return QStringLiteral("PORT:") + QString::number(port) +
               QStringLiteral(" のTCP通信が接続されました。 ");
    };
    ASSERT_TRUE(pumpUntil(
        [&] { return events.contains(connectedText(base)) && events.contains(connectedText(base + 1)); },
        20000))
        << events.join(QStringLiteral("|")).toStdString();
    // Each phone's number is known when its connection is reported.
    EXPECT_EQ(lines.Item(0)->SelfTelNo(), QStringLiteral("09011110001"));
    EXPECT_EQ(lines.Item(1)->SelfTelNo(), QStringLiteral("09011110002"));
    lines.AndroidTimerTimer();
    EXPECT_EQ(lines.LineStateText(), QStringLiteral("     通信有効"));
    EXPECT_EQ(lines.LampFile(), QStringLiteral("LED2ON.BMP"));
    EXPECT_TRUE(events.contains(QStringLiteral("PORT:") + QString::number(base) +
                                QStringLiteral(" のTCP通信が接続されました。 ")));
    EXPECT_TRUE(logText().contains(QStringLiteral("のTCP通信が接続されました。 TEL:")));

    const int before = changes;
    lines.AndroidTimerTimer(); // nothing changed: panel and lamp untouched
    EXPECT_EQ(changes, before);

    second.reset(); // the phone leaves; its handler asks for a refresh, which follows at once
    const QString left =
        QStringLiteral("PORT:") + QString::number(base + 1) + QStringLiteral(" のTCP通信が切断されました。 ");
    const QString listed = QStringLiteral("     通信無効(") + QString::number(base + 1) + QLatin1Char(')');
    ASSERT_TRUE(pumpUntil([&] { return events.contains(left) && lines.LineStateText() == listed; }, 10000))
        << lines.LineStateText().toStdString();
    EXPECT_EQ(lines.LastEventText(), left);
    EXPECT_EQ(lines.LampFile(), QStringLiteral("LED1ON.BMP"));
    // the number the link still knows at that moment, then the name and the device index
    const QString log = logText();
    const qsizetype at = log.indexOf(left + QStringLiteral("TEL:"));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at)
                    .endsWith(QStringLiteral("名称:二号機　MyDevIdx:0　\r")))
        << log.mid(at, 120).toStdString();
}

TEST_F(LineManagerTest, ExitDisconnectsEveryLinkAndNothingReconnects)
{
    const int base = LinkTest::freePorts(3);
    ASSERT_GT(base, 0);
    QTcpServer holder; // the third port is taken: that link is active but not listening
    ASSERT_TRUE(holder.listen(QHostAddress::Any, quint16(base + 2)));
    writeDevices({{base, 0, QStringLiteral("A")},
                  {base + 1, 0, QStringLiteral("B")},
                  {base + 2, 0, QStringLiteral("C")}});
    LinkTest::PhoneSim sim(
        {QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_PHONES(sim);
    TLineManager lines;
    lines.LoadDeviceList();
    ASSERT_TRUE(pumpUntil([&] { return phoneOn(lines, 0) && phoneOn(lines, 1); }, 20000));

    lines.DisConnectTelComList();
    LinkTest::pumpFor(800); // the phones notice, try to come back, and the handlers run
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(lines.Item(i)->Connecting()) << i;
        EXPECT_FALSE(lines.Item(i)->Active()) << i;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("TfrmMain.DisConnectTelComList")));
    QTcpSocket probe; // nobody listens on the line ports any more
    probe.connectToHost(QHostAddress::LocalHost, quint16(base));
    EXPECT_FALSE(probe.waitForConnected(1000));
}

// A manager that goes away with its phones still connected tells nobody about them leaving: the
// receivers of its notices may be gone already (a window's members, a caller's locals).
TEST_F(LineManagerTest, DestroyedWithPhonesConnectedItNotifiesNobody)
{
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("A")}});
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base)});
    ASSERT_PHONES(sim);
    auto lines = std::make_unique<TLineManager>();
    bool destroying = false;
    int heardWhileDestroying = 0;
    const auto count = [&] { heardWhileDestroying += destroying ? 1 : 0; };
    QObject::connect(lines.get(), &TLineManager::eventText, count);
    QObject::connect(lines.get(), &TLineManager::lineStateChanged, count);
    lines->LoadDeviceList();
    ASSERT_TRUE(pumpUntil([&] { return phoneOn(*lines, 0); }, 20000));
    destroying = true;
    lines.reset();
    EXPECT_EQ(heardWhileDestroying, 0);
}

} // namespace
