#pragma once

#include "TelComProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// How a command's write went; the turn adds what can keep a command from being written.
enum class TCommandOutcome {
    Written,  // written; the result (if any) is in TCommandRun::result
    NoClient, // no phone to write to (TCP)
    Failed,   // the write failed; TCommandRun::error says why
    TimedOut, // the turn or the write did not come before the deadline
    Busy,     // a command of the same thread (the main thread) is waiting on the link
    Ended,    // the link was disconnected (or is being destroyed)
};

struct TCommandRun
{
    TCommandOutcome write = TCommandOutcome::TimedOut;
    std::optional<QString> result; // empty: no answer before the deadline
    QString error;
};

// The command turn of one link: one command is outstanding at a time. It holds the link's
// protocol state under the link's lock, so that a waiting thread and the main thread's receive
// path see one consistent state.
//
// A command may run on any thread. On the main thread (the thread the turn lives on) its waits
// let events run between 1 ms sleeps, which is how the answer reaches it; a command started
// there inside the wait of another one of its commands fails at once (Busy). A worker's write
// is handed to the main thread, and the worker sleeps on the condition variable until the write
// is done and the answer is in; a write the main thread did not begin before the deadline is
// withdrawn and never goes out. The start-up exchange takes the turn without any thread owning
// it and gives it back from its own events.
//
// A session is the time between two endSession() calls (Connect, Disconnect, the destructor): a
// command of an ended session stops waiting at once and reports Ended.
class TTelComCommandTurn : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    struct Hooks
    {
        // Writes to the phone; called on the main thread only.
        std::function<TCommandOutcome(const QByteArray &bytes, QString &error)> write;
        // Stop and start the link's connection check; called on the thread of the command.
        std::function<void()> stopChecks;
        std::function<void()> startChecks;
    };

    // Lives on the calling thread, the link's main thread.
    explicit TTelComCommandTurn(Hooks hooks, QObject *parent = nullptr);

    // Runs f(protocol) under the link's lock. Never emit, write to a socket or let events run in f.
    template <typename F> decltype(auto) withProtocol(F &&f)
    {
        std::lock_guard lock(FLock);
        return f(FProtocol);
    }
    template <typename F> decltype(auto) withProtocol(F &&f) const
    {
        std::lock_guard lock(FLock);
        return f(std::as_const(FProtocol));
    }

    bool onOwnerThread() const;
    quint64 session() const;
    // Ends every command of the current session: waiting threads give up at once.
    void endSession();
    // A command (or the start-up exchange) holds the turn.
    bool outstanding() const;

    // One command of the given session: takes the turn (waiting for it until the timeout),
    // starts the command in the protocol, stops the checks, writes, calls afterWrite once the
    // bytes are out, waits for the result slot until the same deadline, gives the turn back and
    // starts the checks again.
    TCommandRun run(quint64 session, TCommandType kind, const QByteArray &bytes, int timeoutMs,
                    const std::function<void()> &afterWrite, const QString &telNo = QString());

    // The start-up exchange (main thread): takes the turn only when it is free, for no thread, and
    // stops the checks; release() gives it back and starts them again.
    bool tryTake();
    void release();
    // Writes on the main thread at once (the start-up exchange, which holds the turn).
    TCommandOutcome writeNow(const QByteArray &bytes, QString &error);
    // The receive path filled a result slot: wakes the waiting thread.
    void answered() { FChanged.notify_all(); }

    // Counts a command running on a thread other than the main thread, for waitForWorkers().
    class WorkerCall
    {
    public:
        explicit WorkerCall(TTelComCommandTurn &turn);
        ~WorkerCall();
        WorkerCall(const WorkerCall &) = delete;
        WorkerCall &operator=(const WorkerCall &) = delete;

    private:
        TTelComCommandTurn *m_turn;
    };
    // Returns when no worker is inside a command (end the session first so that they leave).
    void waitForWorkers();

private:
    // A write handed from a worker to the main thread.
    struct QueuedWrite
    {
        enum class State { Idle, Queued, Writing, Done, Cancelled };
        State state = State::Idle;
        QByteArray bytes;
        TCommandOutcome outcome = TCommandOutcome::Failed;
        QString error;
    };

    TCommandOutcome acquire(Clock::time_point deadline, quint64 session);
    TCommandOutcome write(const QByteArray &bytes, Clock::time_point deadline, quint64 session,
                          QString &error);
    void performQueuedWrite();
    std::optional<QString> waitResult(TCommandType kind, Clock::time_point deadline, quint64 session);

    const Hooks FHooks;
    // Guards the protocol state, the turn and the queued write. Never held while a signal is
    // emitted or events run.
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    TTelComProtocol FProtocol;
    std::thread::id FCommandOwner; // none while the start-up exchange holds the turn
    int FCommandDepth = 0;
    quint64 FSession = 0;
    int FWorkerCalls = 0;
    QueuedWrite FQueuedWrite;
};
