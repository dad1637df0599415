#pragma once

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A log writer with a thread of its own. Add() only queues the line and returns; the writer
// thread appends queued lines to an hourly (or otherwise dated) text file in CP932, each line
// ending CR LF. A line that cannot be written is dropped; nothing ever reaches the caller.
class TThreadLogger
{
public:
    using Clock = std::function<QDateTime()>;

    TThreadLogger(const QString &folder, const QString &namePrefix, const QString &extension, bool timeStamps,
                  const QString &fileDatePattern);
    // Writes every line still queued, then stops the thread.
    ~TThreadLogger();

    TThreadLogger(const TThreadLogger &) = delete;
    TThreadLogger &operator=(const TThreadLogger &) = delete;

    void Add(const QString &message) noexcept;
    // Waits until every line queued before the call has been written (or dropped).
    void Flush();

    // The file a line written at that moment goes to.
    QString fileNameAt(const QDateTime &when) const;
    QString folder() const { return m_folder; }
    QString extension() const { return m_extension; }

    // Replaces the clock used for time stamps and file names (tests).
    void setClock(Clock clock);

private:
    void run();
    void writeBatch(std::vector<QString> &lines);
    QDateTime currentTime() const;

    const QString m_folder;
    const QString m_prefix;
    const QString m_extension;
    const bool m_timeStamps;
    const QString m_datePattern;

    mutable std::mutex m_clockMutex;
    Clock m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::vector<QString> m_queue;
    quint64 m_queuedCount = 0;  // lines ever queued
    quint64 m_writtenCount = 0; // lines ever taken and written (or dropped)
    bool m_stop = false;
    std::thread m_thread;
};
