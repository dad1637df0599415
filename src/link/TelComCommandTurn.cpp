#include "TelComCommandTurn.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

TTelComCommandTurn::TTelComCommandTurn(Hooks hooks, QObject *parent)
    : QObject(parent)
    , FHooks(std::move(hooks))
{}

bool TTelComCommandTurn::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

quint64 TTelComCommandTurn::session() const
{
    std::lock_guard lock(FLock);
    return FSession;
}

void TTelComCommandTurn::endSession()
{
    {
        std::lock_guard lock(FLock);
        ++FSession;
    }
    FChanged.notify_all();
}

bool TTelComCommandTurn::outstanding() const
{
    std::lock_guard lock(FLock);
    return FCommandDepth > 0;
}

TCommandOutcome TTelComCommandTurn::acquire(Clock::time_point deadline, quint64 session)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    if (onOwnerThread()) {
        // A command started inside the wait of another command of this thread cannot wait for
        // its turn (the other one can only end after this one has returned): it fails at once,
        // and leaves the waiting command and its result alone.
        if (FCommandDepth > 0 && FCommandOwner == me)
            return TCommandOutcome::Busy;
        while (FCommandDepth > 0) {
            if (FSession != session)
                return TCommandOutcome::Ended;
            if (Clock::now() >= deadline)
                return TCommandOutcome::TimedOut;
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::msleep(1);
            lock.lock();
        }
    } else if (!FChanged.wait_until(lock, deadline,
                                    [&] { return FCommandDepth == 0 || FSession != session; })) {
        return TCommandOutcome::TimedOut;
    }
    if (FSession != session)
        return TCommandOutcome::Ended;
    FCommandOwner = me;
    FCommandDepth = 1;
    return TCommandOutcome::Written;
}

bool TTelComCommandTurn::tryTake()
{
    {
        std::lock_guard lock(FLock);
        if (FCommandDepth > 0)
            return false;
        FCommandDepth = 1;
        FCommandOwner = std::thread::id();
    }
    FHooks.stopChecks();
    return true;
}

void TTelComCommandTurn::release()
{
    {
        std::lock_guard lock(FLock);
        FCommandDepth = 0;
        FCommandOwner = std::thread::id();
    }
    FChanged.notify_all();
    FHooks.startChecks();
}

TCommandOutcome TTelComCommandTurn::writeNow(const QByteArray &bytes, QString &error)
{
    return FHooks.write(bytes, error);
}

TCommandOutcome TTelComCommandTurn::write(const QByteArray &bytes, Clock::time_point deadline,
                                          quint64 session, QString &error)
{
    if (onOwnerThread())
        return writeNow(bytes, error);

    std::unique_lock lock(FLock);
    if (FSession != session)
        return TCommandOutcome::Ended;
    FQueuedWrite.state = QueuedWrite::State::Queued;
    FQueuedWrite.bytes = bytes;
    FQueuedWrite.error.clear();
    lock.unlock();
    QMetaObject::invokeMethod(this, &TTelComCommandTurn::performQueuedWrite, Qt::QueuedConnection);
    lock.lock();
    const auto settled = [this] { return FQueuedWrite.state == QueuedWrite::State::Done; };
    const bool done =
        FChanged.wait_until(lock, deadline, [&] { return settled() || FSession != session; }) && settled();
    if (!done) {
        if (FQueuedWrite.state == QueuedWrite::State::Queued) {
            // The main thread never got to it: it must not go out after the caller has given up.
            FQueuedWrite.state = QueuedWrite::State::Cancelled;
            FQueuedWrite.bytes.clear();
            return FSession != session ? TCommandOutcome::Ended : TCommandOutcome::TimedOut;
        }
        FChanged.wait(lock, settled); // the main thread is writing it right now
    }
    FQueuedWrite.state = QueuedWrite::State::Idle;
    error = FQueuedWrite.error;
    if (FSession != session)
        return TCommandOutcome::Ended;
    return FQueuedWrite.outcome;
}

void TTelComCommandTurn::performQueuedWrite()
{
    QByteArray bytes;
    {
        std::lock_guard lock(FLock);
        if (FQueuedWrite.state != QueuedWrite::State::Queued)
            return;
        FQueuedWrite.state = QueuedWrite::State::Writing;
        bytes = FQueuedWrite.bytes;
    }
    QString error;
    TCommandOutcome outcome = TCommandOutcome::Failed;
    try {
        outcome = writeNow(bytes, error);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    {
        std::lock_guard lock(FLock);
        FQueuedWrite.outcome = outcome;
        FQueuedWrite.error = error;
        FQueuedWrite.bytes.clear();
        FQueuedWrite.state = QueuedWrite::State::Done;
    }
    FChanged.notify_all();
}

std::optional<QString> TTelComCommandTurn::waitResult(TCommandType kind, Clock::time_point deadline,
                                                      quint64 session)
{
    if (onOwnerThread()) {
        for (;;) {
            {
                std::lock_guard lock(FLock);
                const QString r = FProtocol.result(kind);
                if (!r.isEmpty())
                    return r;
                if (FSession != session)
                    return std::nullopt;
            }
            if (Clock::now() > deadline)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            {
                std::lock_guard lock(FLock);
                const QString r = FProtocol.result(kind);
                if (!r.isEmpty())
                    return r;
            }
            QThread::msleep(1);
        }
    }
    std::unique_lock lock(FLock);
    FChanged.wait_until(lock, deadline,
                        [&] { return !FProtocol.result(kind).isEmpty() || FSession != session; });
    if (FSession == session && !FProtocol.result(kind).isEmpty())
        return FProtocol.result(kind);
    return std::nullopt;
}

TCommandRun TTelComCommandTurn::run(quint64 session, TCommandType kind, const QByteArray &bytes,
                                    int timeoutMs, const std::function<void()> &afterWrite,
                                    const QString &telNo)
{
    TCommandRun run;
    const auto timeout = std::chrono::milliseconds(std::max(0, timeoutMs));
    run.write = acquire(Clock::now() + timeout, session);
    if (run.write != TCommandOutcome::Written)
        return run; // another command kept the link, or the link was disconnected
    struct Turn
    {
        TTelComCommandTurn *turn;
        ~Turn() { turn->release(); }
    } turn{this};

    {
        std::lock_guard lock(FLock);
        FProtocol.beginCommand(kind, telNo);
    }
    FHooks.stopChecks();
    const Clock::time_point deadline = Clock::now() + timeout;
    run.write = write(bytes, deadline, session, run.error);
    if (run.write == TCommandOutcome::Written) {
        afterWrite();
        run.result = waitResult(kind, deadline, session);
        std::lock_guard lock(FLock);
        if (!run.result && FSession != session)
            run.write = TCommandOutcome::Ended;
    }
    return run;
}

TTelComCommandTurn::WorkerCall::WorkerCall(TTelComCommandTurn &turn)
    : m_turn(turn.onOwnerThread() ? nullptr : &turn)
{
    if (m_turn) {
        std::lock_guard lock(m_turn->FLock);
        ++m_turn->FWorkerCalls;
    }
}

TTelComCommandTurn::WorkerCall::~WorkerCall()
{
    if (m_turn) {
        // Notified under the lock: the link may be freed as soon as waitForWorkers() sees 0.
        std::lock_guard lock(m_turn->FLock);
        --m_turn->FWorkerCalls;
        m_turn->FChanged.notify_all();
    }
}

void TTelComCommandTurn::waitForWorkers()
{
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FWorkerCalls == 0; });
}
