#pragma once

#include "DmCmn.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class TResultJournal;
class TThreadLogger;

namespace Engine {

// One send-log row on its way to LOG_T, and the journal of the run it belongs to (which hears
// whether it arrived).
struct TSendLogItem
{
    TDiaLog log;
    std::shared_ptr<TResultJournal> journal; // may be empty
    std::uint64_t generation = 0;
    int row = 0;
};

// The send log of one line: a thread of its own inserts the rows the line's sends hand over,
// through the line's own connection, in order. A send never waits for the database: the worker
// hands its row over and goes on. Each insert gives up after TdmCmn::AnswerBoundMs; a failure is
// written to the application log (with the statement) and the line's log, and the row stays
// unwritten in the run's journal, which the stop tries again.
class TSendLogWriter
{
public:
    // Seconds a line's connection waits for a server to answer a new connection. Short: a row that
    // cannot be written stays in the journal and the stop tries it again, and while the database
    // hangs the writer goes through its rows quickly instead of holding each of them (and the end
    // of the program) for the whole bound.
    static constexpr int ConnectTimeoutSeconds = 1;

    TSendLogWriter(TLineConnection &connection, TThreadLogger *lineLog);
    ~TSendLogWriter(); // requestStop() and join()
    TSendLogWriter(const TSendLogWriter &) = delete;
    TSendLogWriter &operator=(const TSendLogWriter &) = delete;

    void enqueue(TSendLogItem item);
    // Nothing queued and no insert in progress.
    bool idle() const;

    // Ends the thread without waiting for it: the insert in progress is cut off, the rows still
    // queued are dropped (their journals keep them), and the connection is closed.
    void requestStop();
    void join();

private:
    void run();
    void write(TSendLogItem &item);

    TLineConnection &m_connection;
    TThreadLogger *m_lineLog;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TSendLogItem> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Engine
