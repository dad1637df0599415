#pragma once

#include "FbClient.h"
#include "Replies.h"

#include <QFile>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Stores the received SMS: a thread of its own inserts them through a connection of its own, so
// that the main thread never waits for the database. No reply is lost: each is written to a
// journal file before it is queued and marked there once stored; while the database is gone the
// replies wait (in memory and in the journal) and are tried again every RetryMs; at the end of the
// program what is not stored stays in the journal, and the next writer on the same journal (the
// program or the tool) stores it first.
class TReplyWriter
{
public:
    // How long one reply's statements may take before they are given up (and tried again).
    static constexpr int AnswerBoundMs = 5000;
    // The pause before a reply that could not be stored is tried again.
    static constexpr int RetryMs = 2000;

    // The journal's file name in the folder given to the writer.
    static const QString JournalName;

    TReplyWriter(const Fb::ConnectParams &params, const QString &journalFolder);
    ~TReplyWriter(); // stop(0)
    TReplyWriter(const TReplyWriter &) = delete;
    TReplyWriter &operator=(const TReplyWriter &) = delete;

    // Reads the journal (the replies a former writer left unstored are queued first) and starts
    // the thread. Returns how many replies were taken over.
    int start();
    // Main thread (any thread): journals the reply and queues it. Never waits for the database.
    void post(TReply reply);
    // Replies not stored yet.
    int pending() const;
    // True once every reply handed over so far is stored.
    bool idle() const { return pending() == 0; }
    // Waits (this thread blocked, at most ms) until idle or the database keeps failing. True when
    // idle.
    bool waitIdle(int ms);

    // Ends the thread: the statement in progress gets at most boundMs, then it is cut off; what is
    // not stored stays in the journal.
    void stop(int boundMs);

    // The journal's path.
    QString journalPath() const { return m_journalPath; }

private:
    struct Item
    {
        qint64 key = 0;
        TReply reply;
        qsizetype done = 0; // statements of ReplySql already run
    };
    void run();
    bool store(Item &item, QString &error);
    void journalLine(const QByteArray &line);
    void markStored(qint64 key);
    int readJournal();

    Fb::Database m_db;
    QString m_journalPath;
    QFile m_journal;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    int m_inFlight = 0;
    qint64 m_nextKey = 1;
    bool m_stop = false;
    bool m_failing = false; // the last attempt failed (logged once until one succeeds)
    std::thread m_thread;
};
