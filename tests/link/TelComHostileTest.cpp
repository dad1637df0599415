// Hosts on the network other than the line's phone: connections that come and go at once, an
// owner whose handlers let events run, and newcomers that must prove the registered number
// before they take a line.
#include "LinkTestUtil.h"
#include "TelComTexts.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <thread>

using namespace LinkTest;

namespace {

const QString OwnNumber = QStringLiteral("09012345678");

class TelComHostile : public ::testing::Test
{
protected:
    void connectLink()
    {
        port = freePort();
        link.Connect(port, dtAndroidWifi, true, 30000, logDir.path(), true);
    }
    bool phoneReady(const QString &number = OwnNumber, int timeoutMs = 10000)
    {
        return pumpUntil([&] { return link.ClientConnecting() && link.SelfTelNo() == number; }, timeoutMs);
    }
    PhoneSim *startPhone(const QStringList &extra = {}, const QString &number = OwnNumber)
    {
        phones.push_back(
            std::make_unique<PhoneSim>(QStringList{QStringLiteral("--port"), QString::number(port),
                                                   QStringLiteral("--own-number"), number} +
                                       extra));
        return phones.back().get();
    }
    // One send on a worker while this thread keeps the events running.
    bool send(const QString &to, int timeoutMs = 10000)
    {
        bool ok = false;
        onWorker([&] { ok = link.SendSMS(to, QStringLiteral("msg"), timeoutMs); });
        return ok;
    }

    QTemporaryDir logDir;
    TTelCom link;
    int port = 0;
    std::vector<std::unique_ptr<PhoneSim>> phones;
};

// An owner that lets events run inside its connect and disconnect handlers (as a status refresh
// that keeps the windows alive would): a thousand hosts that connect and close, and a thousand
// that reset their connection, end the connection the link is starting up with inside those
// handlers. The link never uses a connection that is gone; the phone comes back and sends.
TEST_F(TelComHostile, OwnerThatLetsEventsRunInItsHandlersCannotFreeAConnectionInUse)
{
    connectLink();
    const auto letEventsRun = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    QObject::connect(&link, &TTelCom::OnTcpClientDisconnect, &link, letEventsRun);
    QObject::connect(&link, &TTelCom::OnTcpClientConnect, &link, letEventsRun);
    QObject::connect(&link, &TTelCom::OnTcpClientError, &link, letEventsRun);
    PhoneSim *phone = startPhone();
    ASSERT_TRUE(phone->started());
    ASSERT_TRUE(phoneReady());

    int events = 0;
    const auto count = [&events] { ++events; };
    QObject::connect(&link, &TTelCom::OnTcpClientDisconnect, &link, count);
    QObject::connect(&link, &TTelCom::OnTcpClientConnect, &link, count);
    for (const bool reset : {false, true})
        EXPECT_EQ(hostileConnectionsWhilePumping(port, 1000, reset), 1000) << reset;

    // Connections the kernel's full queue put off arrive up to seconds after the flood (each takes
    // the line: it has no registered number): the send waits until the port has been quiet for
    // two seconds.
    QElapsedTimer quiet;
    quiet.start();
    int seen = events;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (events != seen) {
                seen = events;
                quiet.restart();
            }
            return quiet.elapsed() >= 2000;
        },
        60000));
    // the simulator connects again whenever it was put off the line
    ASSERT_TRUE(phoneReady(OwnNumber, 20000));
    EXPECT_TRUE(send(QStringLiteral("09011112222")));
    pumpFor(200);
    EXPECT_EQ(link.ClientCount(), 1);
}

// A line with a registered number keeps its phone through a thousand connect-and-close and a
// thousand connect-and-reset: the phone is never put off the line, and every send made meanwhile
// reaches it and succeeds.
TEST_F(TelComHostile, FloodLeavesTheRegisteredPhoneItsLineAndItsSends)
{
    link.setReadName(QStringLiteral("090-1234-5678"));
    connectLink();
    PhoneSim *phone = startPhone();
    ASSERT_TRUE(phone->started());
    ASSERT_TRUE(phoneReady());
    QSignalSpy disconnected(&link, &TTelCom::OnTcpClientDisconnect);
    QSignalSpy connected(&link, &TTelCom::OnTcpClientConnect);

    std::atomic<bool> floodOver{false};
    std::atomic<int> sends{0};
    std::atomic<int> failures{0};
    std::thread sender([&] {
        while (!floodOver.load()) {
            const QString to = QStringLiteral("0907%1").arg(sends.load(), 7, 10, QLatin1Char('0'));
            if (!link.SendSMS(to, QStringLiteral("during the flood"), 10000))
                ++failures;
            ++sends;
        }
    });
    int made = 0;
    for (const bool reset : {false, true})
        made += hostileConnectionsWhilePumping(port, 1000, reset);
    floodOver = true;
    onWorker([&] { sender.join(); });

    EXPECT_EQ(made, 2000);
    EXPECT_GT(sends.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(disconnected.size(), 0);
    EXPECT_EQ(connected.size(), 0);
    EXPECT_TRUE(link.ClientConnecting());
    EXPECT_EQ(link.SelfTelNo(), OwnNumber);
    EXPECT_EQ(int(phone->journal().size()), sends.load());
    pumpFor(200);
    EXPECT_EQ(link.ClientCount(), 1);
}

// The registered number and a newcomer's answer are compared as digits.
TEST(TelComRegisteredNumber, ComparedAsDigitsOnly)
{
    const struct
    {
        const char *text;
        const char *digits;
    } cases[] = {
        {"09012345678", "09012345678"},
        {"090-1234-5678", "09012345678"},
        {"090 1234\t5678 ", "09012345678"},
        // full-width "０９０－" and an ideographic blank
        {"\xEF\xBC\x90\xEF\xBC\x99\xEF\xBC\x90\xEF\xBC\x8D"
         "1234\xE3\x80\x80"
         "5678",
         "09012345678"},
        {"", ""},
        {"\xE6\x9C\xAA\xE5\x8F\x96\xE5\xBE\x97", ""}, // no digit at all: no registered number
    };
    for (const auto &c : cases)
        EXPECT_EQ(TTelComProtocol::normalizedTelNo(QString::fromUtf8(c.text)), QLatin1String(c.digits))
            << c.text;
}

// A second phone on a line with a registered number: only one that names that number takes the
// line; any other is closed with one line in the log (with its address), and the first phone
// keeps the line and sends on.
struct NewcomerCase
{
    const char *name;
    QStringList options; // of the second simulator
    QString number;      // its own number
    bool takesLine;
    QString reason;
    friend void PrintTo(const NewcomerCase &c, std::ostream *os) { *os << c.name; }
};

class Newcomers : public TelComHostile, public ::testing::WithParamInterface<NewcomerCase>
{
};

TEST_P(Newcomers, OnlyTheRegisteredNumberTakesTheLine)
{
    const NewcomerCase c = GetParam();
    link.setReadName(QStringLiteral("090-1234-5678"));
    connectLink();
    PhoneSim *first = startPhone({QStringLiteral("--once")});
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(phoneReady());
    QSignalSpy disconnected(&link, &TTelCom::OnTcpClientDisconnect);
    QSignalSpy connected(&link, &TTelCom::OnTcpClientConnect);

    PhoneSim *second = startPhone(c.options + QStringList{QStringLiteral("--once")}, c.number);
    ASSERT_TRUE(second->started());
    if (c.takesLine) {
        ASSERT_TRUE(pumpUntil([&] { return connected.size() == 1; }, 10000));
        EXPECT_EQ(disconnected.size(), 1);
        EXPECT_TRUE(logContains(link, TelComTexts::LogNewcomerProved + QStringLiteral("127.0.0.1:")));
    } else {
        ASSERT_TRUE(logContains(link, TelComTexts::LogNewcomerClosed + QStringLiteral("127.0.0.1:"), 10000));
        EXPECT_TRUE(readLog(link).contains(c.reason)) << readLog(link).toStdString();
        EXPECT_EQ(disconnected.size(), 0);
        EXPECT_EQ(connected.size(), 0);
    }
    EXPECT_TRUE(link.ClientConnecting());
    EXPECT_EQ(link.SelfTelNo(), OwnNumber);
    EXPECT_EQ(link.NewcomerCount(), 0);

    EXPECT_TRUE(send(QStringLiteral("09011112222")));
    EXPECT_EQ(first->journal().size(), c.takesLine ? 0u : 1u);
    EXPECT_EQ(second->journal().size(), c.takesLine ? 1u : 0u);
    pumpFor(100);
    EXPECT_EQ(link.ClientCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Newcomers,
                         ::testing::Values(NewcomerCase{"SameNumber", {}, OwnNumber, true, {}},
                                           NewcomerCase{"OtherNumber",
                                                        {},
                                                        QStringLiteral("09099998888"),
                                                        false,
                                                        TelComTexts::ReasonOtherNumber +
                                                            QStringLiteral("09099998888")},
                                           NewcomerCase{"AnswersError",
                                                        {QStringLiteral("--cnum"), QStringLiteral("error")},
                                                        OwnNumber,
                                                        false,
                                                        TelComTexts::ReasonError}),
                         [](const auto &info) { return std::string(info.param.name); });

// A newcomer that never answers is closed after the own-number timeout; the phone's sends go on
// meanwhile as if it were not there, and it never receives any of them.
TEST_F(TelComHostile, SilentNewcomerIsClosedAfterTheTimeoutWhileSendsGoOn)
{
    link.setReadName(OwnNumber);
    connectLink();
    PhoneSim *first = startPhone();
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(phoneReady());
    PhoneSim *silent =
        startPhone({QStringLiteral("--cnum"), QStringLiteral("silent"), QStringLiteral("--once")});
    ASSERT_TRUE(silent->started());
    ASSERT_TRUE(pumpUntil([&] { return link.NewcomerCount() == 1; }, 5000));

    QElapsedTimer underProbe;
    underProbe.start();
    int sends = 0;
    qint64 slowest = 0;
    while (link.NewcomerCount() == 1 && underProbe.elapsed() < 15000) {
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(send(QStringLiteral("0906%1").arg(sends, 7, 10, QLatin1Char('0'))));
        slowest = std::max(slowest, t.elapsed());
        ++sends;
    }
    EXPECT_EQ(link.NewcomerCount(), 0);
    EXPECT_GE(underProbe.elapsed(), 8000); // the own-number timeout, counted from its arrival
    EXPECT_GT(sends, 5);
    EXPECT_LT(slowest, 5000); // no send waited for the newcomer
    EXPECT_EQ(int(first->journal().size()), sends);
    EXPECT_TRUE(silent->journal().empty());
    EXPECT_TRUE(logContains(link, TelComTexts::LogNewcomerClosed + QStringLiteral("127.0.0.1:")));
    EXPECT_TRUE(readLog(link).contains(TelComTexts::ReasonTimeout));
    EXPECT_TRUE(link.ClientConnecting());
}

// At most eight newcomers are asked at a time; the ninth and later are closed at once.
TEST_F(TelComHostile, AtMostEightNewcomersAreAskedAtATime)
{
    link.setReadName(OwnNumber);
    connectLink();
    std::vector<std::unique_ptr<RawPhone>> silent;
    for (int i = 0; i < TTelCom::MaxNewcomers; ++i) {
        silent.push_back(std::make_unique<RawPhone>());
        ASSERT_TRUE(silent.back()->connectTo(port));
        EXPECT_EQ(silent.back()->nextRequest(), QByteArray("AT+CNUM\r")) << i;
    }
    EXPECT_EQ(link.NewcomerCount(), TTelCom::MaxNewcomers);
    RawPhone ninth;
    ninth.connectTo(port, 500); // it may be closed again before this sees it connected
    EXPECT_TRUE(ninth.waitDisconnected(2000));
    EXPECT_TRUE(logContains(link, TelComTexts::ReasonTooMany));
    EXPECT_EQ(link.NewcomerCount(), TTelCom::MaxNewcomers);
    for (const auto &p : silent)
        EXPECT_FALSE(p->waitDisconnected(0));

    // one of them answers with the registered number and gets the (free) line
    silent.front()->send("AT+CNUM\r\n+CNUM: \"\",\"" + OwnNumber.toLatin1() + "\",129\r\n");
    EXPECT_TRUE(phoneReady());
    EXPECT_EQ(link.NewcomerCount(), TTelCom::MaxNewcomers - 1);
}

// With no phone on the line, a line with a registered number is still given only to that number:
// another phone is closed and no connection is reported; the registered phone then connects.
TEST_F(TelComHostile, FreeLineIsGivenOnlyToTheRegisteredNumber)
{
    link.setReadName(OwnNumber);
    connectLink();
    QSignalSpy connected(&link, &TTelCom::OnTcpClientConnect);
    PhoneSim *other = startPhone({QStringLiteral("--once")}, QStringLiteral("08011112222"));
    ASSERT_TRUE(other->started());
    ASSERT_TRUE(logContains(link, TelComTexts::ReasonOtherNumber + QStringLiteral("08011112222"), 10000));
    EXPECT_FALSE(link.ClientConnecting());
    EXPECT_EQ(link.SelfTelNo(), QString());
    EXPECT_EQ(connected.size(), 0);
    EXPECT_FALSE(send(QStringLiteral("09011112222"))); // no phone: fails at once
    EXPECT_TRUE(other->journal().empty());

    PhoneSim *phone = startPhone();
    ASSERT_TRUE(phone->started());
    ASSERT_TRUE(phoneReady());
    ASSERT_TRUE(pumpUntil([&] { return connected.size() == 1; }, 3000));
    EXPECT_TRUE(send(QStringLiteral("09011113333")));
    EXPECT_EQ(phone->journal().size(), 1u);
}

} // namespace
