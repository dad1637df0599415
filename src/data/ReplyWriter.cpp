#include "ReplyWriter.h"

#include "PeltoCmn.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <chrono>

const QString TReplyWriter::JournalName = QStringLiteral("replies.journal");

namespace {

QByteArray itemLine(qint64 key, const TReply &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("k"), key);
    o.insert(QStringLiteral("t"), r.DtRecv);
    o.insert(QStringLiteral("ch"), r.ChNo);
    o.insert(QStringLiteral("my"), r.MyTelNo);
    o.insert(QStringLiteral("tel"), r.TelNo);
    o.insert(QStringLiteral("msg"), r.Message);
    o.insert(QStringLiteral("opt"), r.OptOut);
    o.insert(QStringLiteral("reg"), r.Register);
    o.insert(QStringLiteral("name"), r.Name);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray doneLine(qint64 key)
{
    return QByteArrayLiteral("{\"done\":") + QByteArray::number(key) + QByteArrayLiteral("}\n");
}

} // namespace

TReplyWriter::TReplyWriter(const Fb::ConnectParams &params, const QString &journalFolder)
    : m_db(params)
    , m_journalPath(QDir(journalFolder).filePath(JournalName))
    , m_journal(m_journalPath)
{}

TReplyWriter::~TReplyWriter()
{
    stop(0);
}

int TReplyWriter::readJournal()
{
    QFile f(m_journalPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    std::vector<Item> items;
    QSet<qint64> done;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // A line cut short by the end of a former program is no reply: it was never queued.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QStringLiteral("done"))) {
            done.insert(qint64(o.value(QStringLiteral("done")).toDouble()));
            continue;
        }
        if (!o.contains(QStringLiteral("k")))
            continue;
        Item item;
        item.key = qint64(o.value(QStringLiteral("k")).toDouble());
        TReply &r = item.reply;
        r.DtRecv = o.value(QStringLiteral("t")).toDouble();
        r.ChNo = o.value(QStringLiteral("ch")).toInt();
        r.MyTelNo = o.value(QStringLiteral("my")).toString();
        r.TelNo = o.value(QStringLiteral("tel")).toString();
        r.Message = o.value(QStringLiteral("msg")).toString();
        r.OptOut = o.value(QStringLiteral("opt")).toBool();
        r.Register = o.value(QStringLiteral("reg")).toBool();
        r.Name = o.value(QStringLiteral("name")).toString();
        items.push_back(std::move(item));
    }
    f.close();
    int taken = 0;
    for (Item &item : items) {
        m_nextKey = std::max(m_nextKey, item.key + 1);
        if (done.contains(item.key))
            continue;
        m_queue.push_back(std::move(item));
        ++taken;
    }
    return taken;
}

int TReplyWriter::start()
{
    std::unique_lock lock(m_mutex);
    if (m_thread.joinable() || m_stop)
        return 0;
    const int taken = readJournal();
    // The journal starts anew with what is still to be stored.
    if (m_journal.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (const Item &item : m_queue)
            m_journal.write(itemLine(item.key, item.reply));
        m_journal.flush();
    } else {
        LogAlways(QStringLiteral("TReplyWriter.start error. Message=cannot write ") + m_journalPath);
    }
    if (taken > 0)
        LogAlways(QStringLiteral("TReplyWriter.start 未登録の受信を引き継ぎました 件数=") +
                  QString::number(taken));
    m_thread = std::thread([this] { run(); });
    return taken;
}

void TReplyWriter::journalLine(const QByteArray &line)
{
    if (!m_journal.isOpen())
        return;
    m_journal.write(line);
    m_journal.flush();
}

void TReplyWriter::post(TReply reply)
{
    std::lock_guard lock(m_mutex);
    Item item{m_nextKey++, std::move(reply), 0};
    journalLine(itemLine(item.key, item.reply));
    m_queue.push_back(std::move(item));
    m_wake.notify_all();
}

int TReplyWriter::pending() const
{
    std::lock_guard lock(m_mutex);
    return int(m_queue.size()) + m_inFlight;
}

void TReplyWriter::markStored(qint64 key)
{
    if (m_queue.empty() && m_inFlight == 0 && m_journal.isOpen()) {
        // Everything is stored: the journal starts empty again instead of growing for ever.
        m_journal.resize(0);
        m_journal.seek(0);
        return;
    }
    journalLine(doneLine(key));
}

bool TReplyWriter::store(Item &item, QString &error)
{
    try {
        // Statement by statement: a reply whose row is stored and whose registration failed is
        // not stored twice when it is tried again.
        const QStringList statements = ReplySql(item.reply);
        const Fb::CallBound bound(m_db, AnswerBoundMs);
        m_db.open();
        for (; item.done < statements.size(); ++item.done) {
            LogDebug(QStringLiteral("TReplyWriter.InsertReply SQL=") + statements[item.done]);
            m_db.execute(statements[item.done]);
        }
        return true;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    m_db.closeQuietly(); // the next attempt connects anew
    return false;
}

void TReplyWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        m_inFlight = 1;
        lock.unlock();
        QString error;
        const bool ok = store(item, error);
        lock.lock();
        m_inFlight = 0;
        m_wake.notify_all(); // stop() may wait for it
        if (ok) {
            markStored(item.key);
            if (m_failing) {
                m_failing = false;
                LogAlways(QStringLiteral("TReplyWriter 受信の登録を再開しました 残り=") +
                          QString::number(m_queue.size()));
            }
            continue;
        }
        // Kept, behind the others: one reply the database refuses does not hold the rest.
        m_queue.push_back(std::move(item));
        if (!m_failing) {
            m_failing = true;
            LogAlways(QStringLiteral("TReplyWriter.InsertReply error. Message=") + error +
                      QStringLiteral(" (保留して再試行します)"));
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(RetryMs), [this] { return m_stop; });
    }
    m_db.closeQuietly();
}

bool TReplyWriter::waitIdle(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                           [this] { return (m_queue.empty() && m_inFlight == 0) || m_failing || m_stop; }) &&
           m_queue.empty() && m_inFlight == 0;
}

void TReplyWriter::stop(int boundMs)
{
    {
        std::unique_lock lock(m_mutex);
        if (m_stop && !m_thread.joinable())
            return;
        m_stop = true;
        m_wake.notify_all();
    }
    if (!m_thread.joinable())
        return;
    {
        // The statement in progress may finish within the bound; then it is cut off.
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(std::max(boundMs, 0)),
                        [this] { return m_inFlight == 0; });
    }
    Fb::cutOffNow(m_db);
    m_thread.join();
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty())
        LogAlways(QStringLiteral("TReplyWriter.stop 未登録の受信はジャーナルに残しました 件数=") +
                  QString::number(m_queue.size()) + QStringLiteral(" File=") + m_journalPath);
    m_journal.close();
}
