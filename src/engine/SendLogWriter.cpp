#include "SendLogWriter.h"

#include "PeltoCmn.h"
#include "ResultJournal.h"
#include "ThreadLogger.h"

namespace Engine {

namespace {
// The close of the connection when the writer stops: a server that does not answer is not waited
// for any longer (the program is ending).
constexpr int CloseBoundMs = 1000;
} // namespace

TSendLogWriter::TSendLogWriter(TLineConnection &connection, TThreadLogger *lineLog)
    : m_connection(connection)
    , m_lineLog(lineLog)
    , m_thread([this] { run(); })
{}

TSendLogWriter::~TSendLogWriter()
{
    requestStop();
    join();
}

void TSendLogWriter::enqueue(TSendLogItem item)
{
    std::lock_guard lock(m_mutex);
    if (m_stop) {
        if (item.journal)
            item.journal->logFailed(item.generation, item.row);
        return;
    }
    m_queue.push_back(std::move(item));
    m_wake.notify_all();
}

bool TSendLogWriter::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_busy;
}

void TSendLogWriter::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    Fb::cutOffNow(m_connection.database);
}

void TSendLogWriter::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TSendLogWriter::run()
{
    for (;;) {
        TSendLogItem item;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        write(item);
    }
    std::deque<TSendLogItem> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
        m_busy = false;
    }
    for (TSendLogItem &item : dropped)
        if (item.journal)
            item.journal->logFailed(item.generation, item.row);
    const Fb::CallBound bound(m_connection.database, CloseBoundMs);
    m_connection.database.closeQuietly();
}

void TSendLogWriter::write(TSendLogItem &item)
{
    // A row of a run that has been settled (its stop gave up on it and kept it in the journal) is
    // left to whoever catches up from the journal: written here as well, it could be there twice.
    if (item.journal && !item.journal->wantsLog(item.generation))
        return;
    // The line keeps its connection between sends: an attach per send would cost far more than the
    // insert itself.
    if (TdmCmn::InsertDialLog(m_connection, item.log, true)) {
        if (item.journal)
            item.journal->logWritten(item.generation, item.row);
        return;
    }
    if (item.journal)
        item.journal->logFailed(item.generation, item.row);
    if (m_lineLog)
        m_lineLog->Add(
            QStringLiteral("UpdateResultStatus_DB Message=InsertDialLog failed (see the application log)"));
}

} // namespace Engine
