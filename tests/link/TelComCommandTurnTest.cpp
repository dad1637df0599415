// The command turn of a link on its own: workers and the main thread against an in-process phone
// that answers each write from the main thread's events, as the link's receive path does.
#include "TelComCommandTurn.h"
#include "LinkTestUtil.h"

#include <algorithm>
#include <functional>

using namespace LinkTest;

namespace {

// One link's command turn with a phone that echoes each request and answers OK, or ERROR for a
// number starting 080. Only the main thread writes and answers.
struct TurnWithPhone
{
    bool answering = true;
    std::atomic<int> writes{0};
    std::atomic<bool> writeOffMainThread{false};
    int unanswered = 0;    // written and not answered yet (main thread)
    int maxUnanswered = 0; // the most that ever were
    QObject context;
    std::unique_ptr<TTelComCommandTurn> turn;

    TurnWithPhone()
    {
        TTelComCommandTurn::Hooks hooks;
        hooks.write = [this](const QByteArray &bytes, QString &) {
            if (!turn->onOwnerThread())
                writeOffMainThread = true;
            ++writes;
            if (answering) {
                maxUnanswered = std::max(maxUnanswered, ++unanswered);
                QMetaObject::invokeMethod(
                    &context, [this, bytes] { answer(bytes); }, Qt::QueuedConnection);
            }
            return TCommandOutcome::Written;
        };
        hooks.stopChecks = [] {};
        hooks.startChecks = [] {};
        turn = std::make_unique<TTelComCommandTurn>(std::move(hooks));
    }

    void answer(const QByteArray &request)
    {
        --unanswered;
        const QByteArray result = request.startsWith("AT+SMS080") ? "ERROR\r\n" : "OK\r\n";
        turn->withProtocol([&](TTelComProtocol &p) {
            std::vector<TLinkLogLine> logs;
            p.append(QByteArray(request + '\n' + result), logs);
            while (const std::optional<QByteArray> line = p.takeLine())
                p.handleLine(*line, TLinkTransport::Tcp, 0);
        });
        turn->answered();
    }

    TCommandRun send(const QString &telNo, int timeoutMs)
    {
        const QByteArray bytes =
            TTelComProtocol::encodeForPhone(TTelComProtocol::smsRequestText(telNo, QStringLiteral("x")));
        return turn->run(
            turn->session(), ctSendSMS, bytes, timeoutMs, [] {}, telNo);
    }
};

// Two workers on one turn: every write is made on the main thread, none before the previous one
// was answered, and each worker gets the answer to its own request.
TEST(TelComCommandTurn, TwoWorkersTakeTurnsAndTheMainThreadWrites)
{
    TurnWithPhone line;
    constexpr int PerWorker = 40;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    const auto work = [&](const QString &prefix, const QString &expected) {
        for (int n = 0; n < PerWorker; ++n) {
            const TCommandRun run = line.send(prefix + QString::number(n), 5000);
            if (run.write != TCommandOutcome::Written || run.result != expected)
                ++wrong;
        }
        ++finished;
    };
    std::thread a(work, QStringLiteral("0900"), QStringLiteral("OK"));
    std::thread b(work, QStringLiteral("0800"), QStringLiteral("ERROR"));
    EXPECT_TRUE(pumpUntil([&] { return finished.load() == 2; }, 30000));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(line.writes.load(), 2 * PerWorker);
    EXPECT_FALSE(line.writeOffMainThread.load());
    EXPECT_EQ(line.maxUnanswered, 1);
    EXPECT_FALSE(line.turn->outstanding());
}

// What ends a worker's command, with what the main thread does meanwhile. A write the main
// thread has not begun by the deadline is withdrawn and never goes out afterwards.
TEST(TelComCommandTurn, WhatEndsAWorkersCommand)
{
    struct Case
    {
        const char *name;
        bool answering;
        bool holdTurn; // taken as the start-up exchange takes it
        std::function<void(TurnWithPhone &, std::atomic<bool> &)> main; // while the worker runs
        TCommandOutcome outcome;
        std::optional<QString> result;
        int writes;
        bool early; // ends well before the worker's timeout
    };
    constexpr int TimeoutMs = 1000;
    const auto pumpToEnd = [](TurnWithPhone &, std::atomic<bool> &done) {
        pumpUntil([&] { return done.load(); }, 5000);
    };
    const Case cases[] = {
        {"main thread busy past the deadline", true, false,
         [](TurnWithPhone &, std::atomic<bool> &done) {
             while (!done.load())
                 QThread::msleep(5); // no events run: the queued write waits
         },
         TCommandOutcome::TimedOut, std::nullopt, 0, false},
        {"turn held past the deadline", true, true, pumpToEnd, TCommandOutcome::TimedOut, std::nullopt, 0,
         false},
        {"session ended while waiting for the turn", true, true,
         [](TurnWithPhone &line, std::atomic<bool> &done) {
             pumpFor(50);
             line.turn->endSession();
             pumpUntil([&] { return done.load(); }, 5000);
         },
         TCommandOutcome::Ended, std::nullopt, 0, true},
        {"turn given back in time", true, true,
         [](TurnWithPhone &line, std::atomic<bool> &done) {
             pumpFor(50);
             line.turn->release();
             pumpUntil([&] { return done.load(); }, 5000);
         },
         TCommandOutcome::Written, QStringLiteral("OK"), 1, true},
        {"no answer", false, false, pumpToEnd, TCommandOutcome::Written, std::nullopt, 1, false},
        {"session ended while waiting for the answer", false, false,
         [](TurnWithPhone &line, std::atomic<bool> &done) {
             pumpUntil([&] { return line.writes.load() == 1; }, 5000);
             line.turn->endSession();
             pumpUntil([&] { return done.load(); }, 5000);
         },
         TCommandOutcome::Ended, std::nullopt, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TurnWithPhone line;
        line.answering = c.answering;
        if (c.holdTurn) {
            ASSERT_TRUE(line.turn->tryTake());
        }
        std::atomic<bool> done{false};
        TCommandRun run;
        QElapsedTimer took;
        took.start();
        std::thread worker([&] {
            run = line.send(QStringLiteral("09012345678"), TimeoutMs);
            done = true;
        });
        c.main(line, done);
        worker.join();
        const qint64 elapsed = took.elapsed();
        pumpFor(50); // a withdrawn write would go out now
        EXPECT_EQ(run.write, c.outcome);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(line.writes.load(), c.writes);
        if (c.early) {
            EXPECT_LT(elapsed, TimeoutMs / 2);
        } else {
            EXPECT_GE(elapsed, TimeoutMs - 50);
        }
        EXPECT_EQ(line.turn->outstanding(), c.holdTurn && c.outcome != TCommandOutcome::Written);
    }
}

} // namespace
