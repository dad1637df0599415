// SendSMS from several worker threads at once while the main thread runs the links' events.
#include "LinkTestUtil.h"

#include <QJsonArray>

#include <map>
#include <set>

using namespace LinkTest;

namespace {

// Four links on four ports, four simulated phones, one worker per link sending at the same time:
// every message arrives once, at the phone of its own link, and every send succeeds.
TEST(TelComThreads, FourWorkersOnFourLinks)
{
    constexpr int Links = 4;
    constexpr int PerLink = 40;
    const int base = freePorts(Links);
    ASSERT_GT(base, 0);
    QTemporaryDir logDir;
    std::vector<std::unique_ptr<TTelCom>> links;
    for (int i = 0; i < Links; ++i) {
        links.push_back(std::make_unique<TTelCom>());
        links.back()->setPortNo(base + i);
        links.back()->Connect(base + i, dtAndroidWifi, true, 30000, logDir.path(), true);
    }
    PhoneSim sim({QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
                  QString::number(Links), QStringLiteral("--own-number"), QStringLiteral("09000000010")});
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const auto &l : links)
                if (!l->ClientConnecting() || l->SelfTelNo().isEmpty())
                    return false;
            return true;
        },
        5000));

    std::atomic<int> ok{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < Links; ++i) {
        workers.emplace_back([&, i] {
            for (int n = 0; n < PerLink; ++n) {
                const QString text = QStringLiteral("回線%1 通番%2 ～").arg(i + 1).arg(n);
                if (links[size_t(i)]->SendSMS(
                        QStringLiteral("090%1").arg(i * 1000 + n, 8, 10, QLatin1Char('0')), text, 5000))
                    ++ok;
            }
            ++finished;
        });
    }
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == Links; }, 60000));
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(ok.load(), Links * PerLink);

    // each phone received exactly its own link's messages, each once
    std::map<QString, std::set<QString>> byPhone;
    size_t count = 0;
    for (const QJsonObject &o : sim.journal()) {
        ++count;
        const int phone = o.value(QStringLiteral("phone")).toInt() - 1;
        const QString own = o.value(QStringLiteral("own")).toString();
        EXPECT_EQ(own, links[size_t(phone)]->SelfTelNo());
        const QString message = o.value(QStringLiteral("message")).toString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("回線%1 ").arg(phone + 1))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QChar(0x301C)));
        EXPECT_TRUE(byPhone[own].insert(message).second) << "twice: " << message.toStdString();
    }
    EXPECT_EQ(count, size_t(Links * PerLink));
    EXPECT_EQ(byPhone.size(), size_t(Links));
}

// Two workers on the same link take turns: one command is outstanding at a time, so every
// answer is matched to its own request.
TEST(TelComThreads, TwoWorkersOnOneLinkTakeTurns)
{
    const int port = freePort();
    QTemporaryDir logDir;
    TTelCom link;
    link.setPortNo(port);
    link.Connect(port, dtAndroidWifi, true, 30000, logDir.path(), true);
    PhoneSim sim({QStringLiteral("--port"), QString::number(port), QStringLiteral("--delay"),
                  QStringLiteral("2"), QStringLiteral("--error-match"), QStringLiteral("^0800")});
    ASSERT_TRUE(pumpUntil([&] { return link.ClientConnecting() && !link.SelfTelNo().isEmpty(); }, 5000));

    constexpr int PerWorker = 25;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    auto work = [&](const QString &prefix, bool expectOk) {
        for (int n = 0; n < PerWorker; ++n)
            if (link.SendSMS(prefix + QString::number(n), QStringLiteral("x"), 5000) != expectOk)
                ++wrong;
        ++finished;
    };
    std::thread a(work, QStringLiteral("0900"), true);  // always OK
    std::thread b(work, QStringLiteral("0800"), false); // always ERROR
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == 2; }, 60000));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(sim.journal().size(), size_t(2 * PerWorker));
}

} // namespace
