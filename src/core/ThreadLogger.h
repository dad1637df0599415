#pragma once

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A log writer with a thread of its own. Add() only queues the line and returns; the writer
// thread appends queued lines to an hourly (or otherwise dated) text file in CP932, each line
// ending CR LF. A line that cannot be written is dropped; nothing ever reaches the caller.
//
// The queue is bounded: while it is full, lines are dropped and counted, and the writer then
// writes one line saying how many were lost. Control characters in a message are written as
// escapes (\r, \n, \x1B), so that no value can start a line of its own in the file.
class TThreadLogger
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qsizetype DefaultMaxLines = 20000;
    static constexpr qsizetype DefaultMaxChars = 8 * 1024 * 1024;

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
    // The bound of the queue: lines, and characters of all queued lines together.
    void setCapacity(qsizetype maxLines, qsizetype maxChars = DefaultMaxChars);
    // Lines dropped because the queue was full, since the logger started.
    quint64 droppedCount() const;

    // The message as it is written: every control character but TAB (and the Unicode line
    // and paragraph separators) replaced by a visible escape.
    static QString escapeControls(const QString &message);

private:
    void run();
    void writeBatch(std::vector<QString> &lines);
    QDateTime currentTime() const;
    QString stamped(const QString &message) const;

    const QString m_folder;
    const QString m_prefix;
    const QString m_extension;
    const bool m_timeStamps;
    const QString m_datePattern;

    mutable std::mutex m_clockMutex;
    Clock m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::vector<QString> m_queue;
    qsizetype m_queuedChars = 0;
    qsizetype m_maxLines = DefaultMaxLines;
    qsizetype m_maxChars = DefaultMaxChars;
    quint64 m_droppedPending = 0; // dropped since the writer last reported it
    quint64 m_droppedTotal = 0;
    quint64 m_queuedCount = 0;  // lines ever queued
    quint64 m_writtenCount = 0; // lines ever taken and written (or dropped)
    bool m_stop = false;
    std::thread m_thread;
};

// A logger that several threads use while it may be installed, replaced or released: each
// caller holds it for the length of one Add, so releasing it never frees a logger in use, and a
// line added after the release is dropped. The logger ends (writing its queued lines) when the
// last holder lets go of it.
class TLoggerSlot
{
public:
    void set(std::shared_ptr<TThreadLogger> logger);
    // Takes the logger out of the slot; it ends when the returned pointer and every caller still
    // inside Add have let go of it.
    std::shared_ptr<TThreadLogger> release();
    std::shared_ptr<TThreadLogger> get() const;
    // Adds to the installed logger; drops the line when there is none.
    void Add(const QString &message) noexcept;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TThreadLogger> m_logger;
};
