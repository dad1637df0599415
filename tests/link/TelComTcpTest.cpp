// The link over real TCP on 127.0.0.1, with the phone simulator and with a raw socket as the phone.
#include "LinkTestUtil.h"
#include "TelComTexts.h"

#include <QDate>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace LinkTest;

namespace {

const QString OwnNumber = QStringLiteral("09012345678");

class TelComTcp : public ::testing::Test
{
protected:
    void connectLink(int checkMs = 30000)
    {
        port = freePort();
        link.Connect(port, dtAndroidWifi, true, checkMs, logDir.path(), true);
    }
    bool phoneReady(int timeoutMs = 5000)
    {
        return pumpUntil([&] { return link.ClientConnecting() && !link.SelfTelNo().isEmpty(); }, timeoutMs);
    }
    QString prefix() const { return QStringLiteral("COM") + QString::number(port) + QStringLiteral(": "); }

    QTemporaryDir logDir;
    TTelCom link;
    int port = 0;
};

// A message typed in CP932 with Japanese text and the wave dash leaves the PC byte for byte.
TEST_F(TelComTcp, WorkerSendsCp932JapaneseByteExactToTheSimulator)
{
    connectLink();
    PhoneSim sim(
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--own-number"), OwnNumber});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(phoneReady());
    EXPECT_EQ(link.SelfTelNo(), OwnNumber);

    // "テスト～です" CR LF "２行目" in CP932, as a job file holds it
    const QByteArray cp932 = "\x83\x65\x83\x58\x83\x67\x81\x60\x82\xC5\x82\xB7\r\n\x82\x51\x8D\x73\x96\xDA";
    const QString message = Cp932::toUnicode(cp932);
    bool sent = false;
    onWorker([&] { sent = link.SendSMS(QStringLiteral("09087654321"), message, 10000); });
    EXPECT_TRUE(sent);

    const auto journal = sim.journal();
    ASSERT_EQ(journal.size(), 1u);
    const QByteArray expected = "AT+SMS09087654321,"
                                "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x9C\xE3\x81\xA7\xE3\x81\x99\n"
                                "\xEF\xBC\x92\xE8\xA1\x8C\xE7\x9B\xAE\r";
    EXPECT_EQ(QByteArray::fromHex(journal[0].value(QStringLiteral("raw")).toString().toLatin1()).toHex(' '),
              expected.toHex(' '));
    EXPECT_EQ(journal[0].value(QStringLiteral("to")).toString(), QStringLiteral("09087654321"));
    EXPECT_EQ(journal[0].value(QStringLiteral("own")).toString(), OwnNumber);
    EXPECT_EQ(journal[0].value(QStringLiteral("message")).toString().toUtf8(),
              expected.mid(18, expected.size() - 19));

    // the link's log shows the exchange
    EXPECT_TRUE(logContains(link, prefix() + QStringLiteral("FSMSSendResult=OK")));
    EXPECT_TRUE(readLog(link).contains(prefix() + QStringLiteral("sms send message:AT+SMS09087654321,")));
}

// The simulator's answer rules: OK, ERROR (at once), no result line and no echo (timeouts).
TEST_F(TelComTcp, SimulatorAnswerRules)
{
    connectLink();
    PhoneSim sim({QStringLiteral("--port"), QString::number(port), QStringLiteral("--error-match"),
                  QStringLiteral("^080"), QStringLiteral("--silent-match"), QStringLiteral("^070"),
                  QStringLiteral("--error-every"), QStringLiteral("4")});
    ASSERT_TRUE(phoneReady());
    struct Case
    {
        const char *to;
        bool ok;
        bool quick;
    };
    const Case cases[] = {
        {"09011110001", true, true},   {"08011110002", false, true}, // ERROR
        {"07011110003", false, false},                               // echo, then nothing: ends by timeout
        {"09011110004", false, true},                                // every 4th answers ERROR
        {"09011110005", true, true},
    };
    for (const Case &c : cases) {
        QElapsedTimer t;
        t.start();
        bool sent = true;
        // the answered cases end with their answer, long before their (generous) timeout
        const int timeoutMs = c.quick ? 10000 : 700;
        onWorker([&] { sent = link.SendSMS(QLatin1String(c.to), QStringLiteral("x"), timeoutMs); });
        EXPECT_EQ(sent, c.ok) << c.to;
        if (c.quick)
            EXPECT_LT(t.elapsed(), 5000) << c.to;
        else
            EXPECT_GE(t.elapsed(), 690) << c.to;
    }
    EXPECT_EQ(sim.journal().size(), 5u);
}

// Reports from the phone reach the owner's signals.
TEST_F(TelComTcp, ReportsFromTheSimulator)
{
    connectLink();
    PhoneSim sim({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(phoneReady());
    QSignalSpy received(&link, &TTelCom::OnReceiveSMSRecieve);
    QSignalSpy response(&link, &TTelCom::OnReceiveSMSResponse);
    QSignalSpy call(&link, &TTelCom::OnReceivedTelNo);
    sim.command(QStringLiteral("sms-receive 09033334444 hello\\nworld"));
    sim.command(QStringLiteral("sms-response 09011112222 24/01/31,09:00 delivered"));
    sim.command(QStringLiteral("clip 0312345678"));
    sim.command(QStringLiteral("clip 0312345678"));
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 1 && call.size() >= 1; }, 5000));
    pumpFor(200);
    EXPECT_EQ(received[0][1].toString(), QStringLiteral("09033334444"));
    EXPECT_EQ(received[0][2].toString(), QStringLiteral("hello\r\nworld"));
    // the time holds no comma: "24/01/31" is the time and "09:00,delivered" the message
    ASSERT_EQ(response.size(), 1);
    EXPECT_EQ(response[0][1].toString(), QStringLiteral("09011112222"));
    EXPECT_EQ(response[0][2].toString(), QStringLiteral("24/01/31"));
    EXPECT_EQ(response[0][3].toString(), QStringLiteral("09:00,delivered"));
    ASSERT_EQ(call.size(), 1); // the second call within 5 s is a duplicate
    EXPECT_EQ(call[0][1].toString(), QStringLiteral("0312345678"));
    EXPECT_EQ(call[0][2].value<qint16>(), 1);
    EXPECT_TRUE(
        logContains(link, prefix() + TelComTexts::LogDuplicateCall + QStringLiteral("0312345678---")));
}

TEST_F(TelComTcp, StartUpExchangeAndKeepAlive)
{
    connectLink(200);
    EXPECT_TRUE(link.Active());
    EXPECT_TRUE(link.Connecting());
    EXPECT_FALSE(link.ClientConnecting());
    QSignalSpy connected(&link, &TTelCom::OnTcpClientConnect);

    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(pumpUntil([&] { return connected.size() == 1; }, 3000));
    EXPECT_TRUE(link.ClientConnecting());
    EXPECT_EQ(link.SelfTelNo(), OwnNumber);

    // with the number known, each check sends the keep-alive and nothing else
    EXPECT_EQ(phone.nextRequest(1000), QByteArray("\t\n\t\r"));
    // the phone's keep-alive is answered on the same connection, and nothing else happens
    phone.send("\t\n\t\r");
    const QByteArray answer = phone.receivedWithin(150);
    EXPECT_TRUE(answer.startsWith(QByteArray("\t\n\t\x06\r")) ||
                answer.startsWith(QByteArray("\t\n\t\r\t\n\t\x06\r")))
        << answer.toHex(' ').toStdString();
    EXPECT_FALSE(answer.contains("AT+"));
    // the phone's answer to the PC's keep-alive is dropped
    phone.send("\t\n\t\x06\r");
    pumpFor(50);
    EXPECT_FALSE(readLog(link).contains(QStringLiteral("DelimiterRecieve temp=\t")));
}

TEST_F(TelComTcp, SecondPhoneReplacesTheFirst)
{
    connectLink();
    QSignalSpy disconnected(&link, &TTelCom::OnTcpClientDisconnect);
    RawPhone first;
    first.answerOwnNumberWith("09011111111");
    ASSERT_TRUE(first.connectTo(port));
    ASSERT_TRUE(phoneReady());

    RawPhone second;
    second.answerOwnNumberWith("09022222222");
    ASSERT_TRUE(second.connectTo(port));
    EXPECT_TRUE(first.waitDisconnected());
    ASSERT_TRUE(pumpUntil(
        [&] { return link.SelfTelNo() == QStringLiteral("09022222222") && link.ClientConnecting(); }, 3000));
    EXPECT_EQ(disconnected.size(), 1);
    EXPECT_EQ(link.ClientCount(), 1);

    // commands go to the new phone
    std::atomic<bool> sent{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0903"), QStringLiteral("to the second"), 3000);
        done = true;
    });
    const QByteArray request = second.nextRequest();
    EXPECT_EQ(request, QByteArray("AT+SMS0903,to the second\r"));
    second.send(request + "\nOK\r\n");
    pumpUntil([&] { return done.load(); }, 3000);
    worker.join();
    EXPECT_TRUE(sent);
}

// Late answers, echoes without results, results without echoes, ERROR, and echoes whose message
// holds a report tag. The message sent is the case's name.
TEST_F(TelComTcp, AnswerTimingWithARawPhone)
{
    connectLink();
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(phoneReady());

    struct Case
    {
        const char *name;
        QByteArray echo;   // sent right after the request ("" for none)
        int resultAfterMs; // -1: no result line
        QByteArray result;
        bool ok;
        bool timesOut;
    };
    const Case cases[] = {
        {"OK", "ECHO", 0, "OK\r\n", true, false},
        {"ERROR fails at once", "ECHO", 0, "ERROR\r\n", false, false},
        {"late answer", "ECHO", 700, "OK\r\n", false, true},
        // the late OK of the previous case must not count for this one
        {"echo without result", "ECHO", -1, "", false, true},
        {"result without echo", "", 0, "OK\r\n", false, true},
        {"back to normal", "ECHO", 0, "OK\r\n", true, false},
        {"a message with +SMS:\"1\",2,3 in it is still sent", "ECHO", 0, "OK\r\n", true, false},
        {"+CLIP: \"0312\" too", "ECHO", 0, "OK\r\n", true, false},
        {"ERROR next to OK", "ECHO", 0, "+CMS ERROR: NOT OK\r\n", false, false},
    };
    for (const Case &c : cases) {
        std::atomic<bool> done{false};
        bool sent = !c.ok;
        QElapsedTimer t;
        t.start();
        // Generous for the answered cases: they end with the answer, long before their timeout.
        const int timeoutMs = c.timesOut ? 400 : 10000;
        std::thread worker([&] {
            sent = link.SendSMS(QStringLiteral("0901"), QLatin1String(c.name), timeoutMs);
            done = true;
        });
        const QByteArray request = phone.nextRequest();
        ASSERT_TRUE(request.startsWith("AT+SMS0901,")) << c.name;
        if (!c.echo.isEmpty())
            phone.send(request + '\n');
        if (c.resultAfterMs > 0)
            pumpFor(c.resultAfterMs);
        if (c.resultAfterMs >= 0)
            phone.send(c.result);
        pumpUntil([&] { return done.load(); }, 15000);
        worker.join();
        EXPECT_EQ(sent, c.ok) << c.name;
        if (c.timesOut)
            EXPECT_GE(t.elapsed(), 390) << c.name;
        else
            EXPECT_LT(t.elapsed(), 5000) << c.name;
    }
    // control characters of a line are escaped in the log
    EXPECT_TRUE(logContains(link, prefix() + TelComTexts::LogNotSmsEcho + QStringLiteral("OK\\r\\n")));
}

TEST_F(TelComTcp, PhoneLeavesDuringSendSms)
{
    connectLink();
    QSignalSpy disconnected(&link, &TTelCom::OnTcpClientDisconnect);
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(phoneReady());

    std::atomic<bool> done{false};
    bool sent = true;
    QElapsedTimer t;
    t.start();
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("bye"), 800);
        done = true;
    });
    ASSERT_FALSE(phone.nextRequest().isEmpty());
    phone.send("AT+SMS0901,bye\r\n");
    phone.close();
    ASSERT_TRUE(pumpUntil([&] { return disconnected.size() == 1; }, 3000));
    EXPECT_FALSE(link.ClientConnecting());
    pumpUntil([&] { return done.load(); }, 3000);
    worker.join();
    EXPECT_FALSE(sent);
    EXPECT_GE(t.elapsed(), 790); // the call ends by its timeout
    // the number stays until the next phone's exchange
    EXPECT_EQ(link.SelfTelNo(), OwnNumber);
    EXPECT_TRUE(link.Connecting());
}

TEST_F(TelComTcp, NoPhoneConnectedFailsAtOnce)
{
    connectLink();
    QElapsedTimer t;
    t.start();
    bool sent = true;
    onWorker([&] { sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("x"), 10000); });
    EXPECT_FALSE(sent);
    EXPECT_EQ(link.GetOwnTellNo(10000), QString());
    EXPECT_FALSE(link.MobileRequestCTI(10000));
    EXPECT_LT(t.elapsed(), 5000); // none of them waits
    EXPECT_TRUE(logContains(
        link, prefix() + QStringLiteral("cannnot sms send message:AT+SMS(reason=client disconnected.)")));
    EXPECT_TRUE(logContains(
        link, prefix() + QStringLiteral("cannnot send message:AT+CNUM(reason=client disconnected.)")));
    EXPECT_TRUE(logContains(
        link, prefix() + QStringLiteral("cannnot send message:AT+CLIP=1(reason=client disconnected.)")));
}

TEST_F(TelComTcp, OwnNumberErrorEndsAtOnce)
{
    connectLink();
    PhoneSim sim(
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--cnum"), QStringLiteral("error")});
    ASSERT_TRUE(pumpUntil([&] { return link.ClientConnecting(); }, 5000));
    EXPECT_EQ(link.SelfTelNo(), QString());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.GetOwnTellNo(10000), QString());
    EXPECT_LT(t.elapsed(), 5000); // the ERROR ends it, not the timeout
    EXPECT_TRUE(logContains(link, prefix() + TelComTexts::LogOwnNumberFailed));
}

// A phone that never answers "AT+CNUM" counts as connected after the 10 s wait; each check then
// asks again and sends no keep-alive.
TEST_F(TelComTcp, SilentPhoneCountsAsConnectedAfterTenSeconds)
{
    connectLink(300);
    std::vector<QByteArray> seen;
    QElapsedTimer t;
    t.start();
    ThreadPhone phone(port, [&](ThreadPhone &p) {
        seen.push_back(p.readRequest());      // the start-up exchange's request, left unanswered
        seen.push_back(p.readRequest(15000)); // a check asks again
        p.answerOwnNumber("09055556666");
        seen.push_back(p.readRequest(3000)); // now the checks send keep-alives
    });
    ASSERT_TRUE(pumpUntil([&] { return link.ClientConnecting(); }, 12000));
    EXPECT_GE(t.elapsed(), 9900);
    EXPECT_TRUE(pumpUntil([&] { return phone.done(); }, 20000));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], QByteArray("AT+CNUM\r"));
    EXPECT_EQ(seen[1], QByteArray("AT+CNUM\r"));
    EXPECT_EQ(seen[2], QByteArray("\t\n\t\r"));
    EXPECT_EQ(link.SelfTelNo(), QStringLiteral("09055556666"));
    const QString log = readLog(link);
    EXPECT_TRUE(log.contains(prefix() + QStringLiteral("GetOwnTellNo timeout")));
    EXPECT_TRUE(log.contains(prefix() + TelComTexts::LogOwnNumberFailed));
}

TEST_F(TelComTcp, PortTakenIsRetriedByTheCheck)
{
    port = freePort();
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::Any, quint16(port)));
    link.Connect(port, dtAndroidWifi, true, 200, logDir.path(), true);
    EXPECT_TRUE(link.Active());
    EXPECT_FALSE(link.Connecting());
    EXPECT_TRUE(logContains(link, prefix() + QStringLiteral("server socket open error 1. Message=")));
    blocker.reset();
    ASSERT_TRUE(pumpUntil([&] { return link.Connecting(); }, 3000));
    RawPhone phone;
    phone.answerOwnNumberWith("09012340000");
    EXPECT_TRUE(phone.connectTo(port));
    EXPECT_TRUE(phoneReady());
}

TEST_F(TelComTcp, ConnectAgainClearsTheNumberAndStartsANewLog)
{
    connectLink();
    PhoneSim sim({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(phoneReady());
    const QString firstLog = link.LogFileName();
    QTemporaryDir other;
    const int newPort = freePort();
    link.setPortNo(newPort);
    link.Connect(newPort, dtAndroidWifi, true, 30000, other.path(), true);
    EXPECT_EQ(link.SelfTelNo(), QString());
    EXPECT_FALSE(link.ClientConnecting());
    EXPECT_NE(link.LogFileName(), firstLog);
    EXPECT_TRUE(link.LogFileName().startsWith(other.path()));
    // the first writer wrote everything before it ended
    QFile f(firstLog);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = Cp932::toUnicode(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("TTelCom.Connect begin")));
    EXPECT_TRUE(text.contains(QStringLiteral("TTelCom.ClosePort begin")));
    link.Disconnect();
    EXPECT_FALSE(link.Active());
    EXPECT_FALSE(link.Connecting());
}

TEST_F(TelComTcp, LogFileNameFolderAndLines)
{
    connectLink();
    const QString expected =
        QDir(logDir.path())
            .filePath(QStringLiteral("TelCom%1_%2.log")
                          .arg(port)
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    EXPECT_EQ(QDir::cleanPath(link.LogFileName()), QDir::cleanPath(expected));
    ASSERT_TRUE(logContains(link, QStringLiteral("connected.")));
    const QString log = readLog(link);
    // the lines before the port was stored carry no prefix (the link had port 0)
    EXPECT_TRUE(log.contains(QStringLiteral(" TelCom Version=3.2.3.39\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" DeviceType=dtAndroidWifi\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" AvailableLogDir=") + logDir.path() + QStringLiteral("\r\n")));
    EXPECT_TRUE(log.contains(prefix() + QStringLiteral("FConnecting=true\r\n")));
    EXPECT_TRUE(log.contains(prefix() + QStringLiteral("connected.\r\n")));
    // every line starts with its time stamp
    for (const QString &line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "))
                        .match(line)
                        .hasMatch())
            << line.toStdString();
}

TEST_F(TelComTcp, LogDirRules)
{
    // a folder one level below an existing one is created
    const QString fresh = QDir(logDir.path()).filePath(QStringLiteral("new"));
    EXPECT_EQ(TTelCom::ResolveLogDir(fresh), fresh);
    EXPECT_TRUE(QFileInfo(fresh).isDir());
    // an empty folder is the program's folder
    EXPECT_EQ(QDir::cleanPath(TTelCom::ResolveLogDir(QString())),
              QDir::cleanPath(QCoreApplication::applicationDirPath()));
    // two missing levels cannot be created
    const QString deep = QDir(logDir.path()).filePath(QStringLiteral("a/b"));
    try {
        link.Connect(freePort(), dtAndroidWifi, true, 30000, deep, true);
        FAIL() << "Connect did not raise";
    } catch (const TTelComError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("ログディレクトリが無効です。"));
    }
    EXPECT_FALSE(link.Active());
}

// Only one command is outstanding per link: the main thread's own-number request waits for a
// worker's send to end, then goes out.
TEST_F(TelComTcp, CommandsOnOneLinkTakeTurns)
{
    connectLink();
    std::atomic<bool> smsSeen{false};
    bool quietWhileSmsOutstanding = false;
    QByteArray afterSms;
    ThreadPhone phone(port, [&](ThreadPhone &p) {
        if (p.readRequest() != "AT+CNUM\r")
            return;
        p.answerOwnNumber(OwnNumber.toLatin1());
        const QByteArray sms = p.readRequest();
        smsSeen = true;
        // the main thread asks for the number now; nothing may come while the send is outstanding
        quietWhileSmsOutstanding = p.silentFor(300);
        p.send(sms + "\nOK\r\n");
        afterSms = p.readRequest();
        p.answerOwnNumber("09077778888");
        p.readRequest(500);
    });
    ASSERT_TRUE(phoneReady());

    std::atomic<bool> done{false};
    bool sent = false;
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("first"), 3000);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return smsSeen.load(); }, 3000));
    const QString number = link.GetOwnTellNo(3000);
    pumpUntil([&] { return done.load() && phone.done(); }, 5000);
    worker.join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(quietWhileSmsOutstanding);
    EXPECT_EQ(afterSms, QByteArray("AT+CNUM\r"));
    EXPECT_EQ(number, QStringLiteral("09077778888"));
}

} // namespace

namespace {

// Disconnect ends the line for good: a worker waiting for its answer fails at once, and neither
// the end of its command nor the check timer opens the line again.
TEST_F(TelComTcp, DisconnectWakesAWaitingWorkerAndTheLineStaysClosed)
{
    connectLink(100);
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(phoneReady());

    std::atomic<bool> done{false};
    bool sent = true;
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("never answered"), 30000);
        done = true;
    });
    ASSERT_FALSE(phone.nextRequest().isEmpty());
    QElapsedTimer t;
    t.start();
    link.Disconnect();
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 15000));
    worker.join();
    EXPECT_FALSE(sent);
    EXPECT_LT(t.elapsed(), 15000); // not its 30 s timeout

    pumpFor(600); // several check intervals
    EXPECT_FALSE(link.Active());
    EXPECT_FALSE(link.Connecting());
    EXPECT_FALSE(link.CheckTimerActive());
    RawPhone again;
    EXPECT_FALSE(again.connectTo(port, 500));
    EXPECT_TRUE(
        logContains(link, prefix() + QStringLiteral("SendSMS error. Message=") + TelComTexts::LogLinkEnded));
}

// Destroying a link while a worker waits in SendSMS wakes the worker; the destructor returns
// once the worker has left the link, whose log still takes the worker's last line.
TEST(TelComLifetime, DestroyingTheLinkWithAWorkerInMidSend)
{
    QTemporaryDir logDir;
    auto link = std::make_unique<TTelCom>();
    const int port = freePort();
    link->Connect(port, dtAndroidWifi, true, 30000, logDir.path(), true);
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(pumpUntil([&] { return link->ClientConnecting(); }, 5000));
    const QString logFile = link->LogFileName();

    TTelCom *raw = link.get();
    std::atomic<bool> done{false};
    bool sent = true;
    std::thread worker([&] {
        sent = raw->SendSMS(QStringLiteral("0901"), QStringLiteral("never answered"), 30000);
        done = true;
    });
    ASSERT_FALSE(phone.nextRequest().isEmpty());
    QElapsedTimer t;
    t.start();
    link.reset();
    EXPECT_LT(t.elapsed(), 15000);
    worker.join();
    EXPECT_FALSE(sent);
    EXPECT_LT(t.elapsed(), 15000);
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(Cp932::toUnicode(f.readAll())
                    .contains(QStringLiteral("SendSMS error. Message=") + TelComTexts::LogLinkEnded));
}

// A command started on the main thread inside the wait of another main-thread command fails at
// once; it neither goes out nor disturbs the waiting command, which waited for a worker's send.
TEST_F(TelComTcp, NestedMainThreadCommandFailsAtOnce)
{
    connectLink();
    std::atomic<bool> smsSeen{false};
    std::atomic<bool> cnumSeen{false};
    QByteArray afterSms = "none";
    QByteArray whileCnumWaits = "none";
    ThreadPhone phone(port, [&](ThreadPhone &p) {
        if (p.readRequest() != "AT+CNUM\r")
            return;
        p.answerOwnNumber(OwnNumber.toLatin1());
        const QByteArray sms = p.readRequest();
        smsSeen = true;
        p.silentFor(300); // the main thread's request waits for its turn meanwhile
        p.send(sms + "\nOK\r\n");
        afterSms = p.readRequest();
        cnumSeen = true;
        whileCnumWaits = p.readRequest(1500);
        p.answerOwnNumber("09077778888");
    });
    ASSERT_TRUE(phoneReady());

    std::atomic<bool> done{false};
    bool sent = false;
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("first"), 10000);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return smsSeen.load(); }, 5000));

    bool nested = true;
    qint64 nestedMs = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (!cnumSeen.load() || nestedMs >= 0)
            return;
        QElapsedTimer n;
        n.start();
        nested = link.SendSMS(QStringLiteral("0902"), QStringLiteral("nested"), 10000);
        nestedMs = n.elapsed();
    });
    poll.start(5);
    const QString number = link.GetOwnTellNo(10000);
    poll.stop();
    pumpUntil([&] { return done.load() && phone.done(); }, 10000);
    worker.join();

    EXPECT_TRUE(sent);
    EXPECT_EQ(afterSms, QByteArray("AT+CNUM\r"));
    EXPECT_FALSE(nested);
    EXPECT_GE(nestedMs, 0);
    EXPECT_LT(nestedMs, 1000);
    EXPECT_EQ(whileCnumWaits, QByteArray()); // the nested send never went out
    EXPECT_EQ(number, QStringLiteral("09077778888"));
}

// The answer to a send whose wait has ended is not taken for the next send's answer: the
// phone's late echo names the earlier destination, and the result line after it is dropped.
TEST_F(TelComTcp, LateAnswerOfAnEarlierSendIsNotTheNextOnes)
{
    connectLink();
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(phoneReady());

    bool first = true;
    onWorker([&] { first = link.SendSMS(QStringLiteral("0901"), QStringLiteral("first"), 300); });
    EXPECT_FALSE(first);
    const QByteArray firstRequest = phone.nextRequest();
    ASSERT_EQ(firstRequest, QByteArray("AT+SMS0901,first\r"));

    std::atomic<bool> done{false};
    bool second = true;
    std::thread worker([&] {
        second = link.SendSMS(QStringLiteral("0902"), QStringLiteral("second"), 10000);
        done = true;
    });
    const QByteArray secondRequest = phone.nextRequest();
    ASSERT_EQ(secondRequest, QByteArray("AT+SMS0902,second\r"));
    // only now does the phone answer the first request, and a while later the second
    phone.send(firstRequest + "\nOK\r\n");
    pumpFor(500);
    EXPECT_FALSE(done.load());
    phone.send(secondRequest + "\nERROR\r\n");
    pumpUntil([&] { return done.load(); }, 15000);
    worker.join();
    EXPECT_FALSE(second);
    EXPECT_TRUE(logContains(link, prefix() + TelComTexts::LogLateAnswer + QStringLiteral("OK\\r\\n")));
}

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Thousands of connections in a row to one port (any host can make them): each new phone
// cancels the previous one's start-up exchange instead of nesting a wait inside it, so the stack
// and the memory stay bounded, and the last phone wins.
TEST_F(TelComTcp, ConnectionStormLastPhoneWins)
{
    connectLink();
    constexpr int Storm = 6000;
    const qint64 rssBefore = residentKb();
    std::atomic<int> made{0};
    std::atomic<bool> over{false};
    std::thread storm([&] {
        for (int i = 0; i < Storm; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (s.waitForConnected(5000))
                ++made;
            s.abort();
        }
        over = true;
    });
    // a plain event loop (no pause between looks), as in the program
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (over.load())
            loop.quit();
    });
    check.start(20);
    loop.exec();
    storm.join();
    EXPECT_EQ(made.load(), Storm);

    RawPhone last;
    last.answerOwnNumberWith("09099990000");
    ASSERT_TRUE(last.connectTo(port));
    EXPECT_TRUE(pumpUntil(
        [&] { return link.ClientConnecting() && link.SelfTelNo() == QStringLiteral("09099990000"); }, 15000));
    pumpFor(200); // lets the closed connections be deleted
    EXPECT_EQ(link.ClientCount(), 1);
    EXPECT_LT(residentKb() - rssBefore, 100 * 1024);
}

// A phone flooding the link with empty lines (50 MB of bare CRs) neither delays the answer to a
// waiting send past its timeout nor fills the log with a multiple of the flood.
TEST_F(TelComTcp, FloodOfEmptyLines)
{
    connectLink();
    RawPhone phone;
    phone.answerOwnNumberWith(OwnNumber.toLatin1());
    ASSERT_TRUE(phone.connectTo(port));
    ASSERT_TRUE(phoneReady());

    std::atomic<bool> done{false};
    bool sent = false;
    std::thread worker([&] {
        sent = link.SendSMS(QStringLiteral("0901"), QStringLiteral("after the flood"), 10000);
        done = true;
    });
    const QByteArray request = phone.nextRequest();
    ASSERT_FALSE(request.isEmpty());
    constexpr qsizetype Flood = 50 * 1024 * 1024;
    phone.send(QByteArray(Flood, '\r'));
    phone.send(request + "\nOK\r\n");
    pumpUntil([&] { return done.load(); }, 20000);
    worker.join();
    EXPECT_TRUE(sent);
    ASSERT_TRUE(logContains(link, QStringLiteral("FSMSSendResult=OK"), 10000));
    EXPECT_LT(QFileInfo(link.LogFileName()).size(), Flood / 20);
}

} // namespace
