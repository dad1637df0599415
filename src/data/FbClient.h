#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// A thin layer over Firebird's own client interface (firebird/Interface.h): a connection with one
// transaction that starts on demand and commits as soon as a statement has completed and no result
// set of it is still open, and queries that run plain SQL text. Whoever ends the transaction hears
// of a commit that fails: the statement (autocommit), Query::close() (the last result set) or
// Database::close(); the transaction is rolled back then, so nothing of it is stored. Text goes to and comes
// from the database as the program's CP932 bytes; the connection declares the character set NONE, so the
// bytes are stored and returned unchanged. Every failure raises Fb::Error with Firebird's own text.
//
// One Database and its queries belong to one thread at a time; different Database objects may be
// used by different threads at once.
namespace Fb {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct ConnectParams
{
    QString database; // a local file path, or "host[/port]:path" for a server
    QString user;
    QString password;
    QString charset = QStringLiteral("NONE"); // lc_ctype
    int dialect = 3;
    // Seconds a server may take to answer a new connection before the attempt fails; 0: the
    // client library's default (minutes). No effect on a local file.
    int connectTimeout = 0;
};

// True for a file path ("/data/x.fdb", "C:\\data\\x.fdb"), false for a server's database
// ("host:/data/x.fdb", "host/3050:x.fdb"). A local file is opened in-process (embedded).
bool isLocalPath(const QString &path);

class Query;
class Watchdog;
struct CallWatch;

class Database
{
public:
    Database();
    explicit Database(const ConnectParams &params);
    ~Database(); // closes the connection (as closeQuietly); queries that outlive it can only fail
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void setParams(const ConnectParams &params);
    const ConnectParams &params() const { return m_params; }

    // Attaches to the database; raises when it cannot. Opening an open connection does nothing.
    void open();
    // Closes every open query, ends the transaction (commit) and detaches. The connection is closed
    // afterwards in any case; a commit that failed (its work rolled back) is raised then.
    void close();
    // As close(), for cleanup paths that already report an error of their own: a failed commit is
    // only written to the application log.
    void closeQuietly() noexcept;
    bool connected() const;

    // Runs one statement that returns no rows, in the connection's transaction.
    void execute(const QString &sql);

    // Creates a new database file with these parameters and leaves the connection open on it.
    // Firebird refuses to create over an existing file.
    void create();
    // Deletes the database of the open connection (the connection ends with it).
    void drop();

    // Runs a script: statements separated by ";" (outside quotes), "--" line comments and
    // "/* */" comments ignored. Each statement commits on completion.
    void executeScript(const QString &script);
    static QStringList splitScript(const QString &script);

private:
    friend class Query;
    friend class Watchdog;
    friend class CallBound;
    // Makes the call running on the connection return with an error: a server's connection is
    // closed on this side, an in-process one is cancelled. From the watchdog's thread.
    void cutOff() noexcept;
    // A connection that was cut off is closed, and opened again by the next statement.
    void closeAfterCutOff() noexcept;
    void reopenIfCutOff();
    struct Impl;
    std::unique_ptr<Impl> d;
    ConnectParams m_params;
};

// Bounds the calls made on one connection while it lives (on the connection's own thread): a
// call still running after `ms` milliseconds is cut off (Database::cutOff by a watchdog thread) and
// returns with an error, and so does every later call that would wait again. When the bound ran
// out, the connection is closed as the bound ends, and the next statement on it connects anew.
// ms <= 0: no bound.
class CallBound
{
public:
    CallBound(Database &db, int ms);
    ~CallBound();
    CallBound(const CallBound &) = delete;
    CallBound &operator=(const CallBound &) = delete;

    // True once the bound ran out.
    bool cutOff() const;

private:
    std::unique_ptr<CallWatch> m_watch;
};

// Cuts off now the calls of db that run under a CallBound (from any thread).
void cutOffNow(Database &db);

// One column value of the current row.
class Field
{
public:
    bool isNull() const { return m_null; }
    // Text columns as stored (CP932 decoded); numbers in decimal; date-times as
    // "yyyy/mm/dd hh:nn:ss". Null reads as empty text.
    QString asString() const;
    // The stored bytes of a text column (numbers and dates: their text in ASCII).
    QByteArray asBytes() const;
    // Whole numbers (text columns are parsed); null and unreadable text read as 0.
    qint64 asInteger() const;
    // Days since 1899-12-30 local time; null reads as 0.0.
    double asDateTime() const;

private:
    friend class Query;
    enum class Kind { Null, Text, Integer, Float, DateTime, Boolean };
    void setBytes(const unsigned char *data, qsizetype size);
    Kind m_kind = Kind::Null;
    bool m_null = true;
    QByteArray m_bytes;
    qint64 m_int = 0;
    int m_scale = 0;
    double m_double = 0.0;
};

class Query
{
public:
    explicit Query(Database &db);
    // Closes; when its result set kept the transaction open, the transaction ends here (a failed
    // commit is rolled back and logged). Safe after the database has been destroyed.
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Also forgets the parameters.
    void setSql(const QString &sql);
    QString sql() const { return m_sql; }
    // Text values for the "?" markers of the statement, in order, used by open(). They reach the
    // database as data (CP932 bytes), never as part of the statement's text.
    void setParams(const QStringList &values) { m_params = values; }
    QStringList params() const { return m_params; }

    // Runs the statement as a query and moves to its first row (eof() when there is none).
    void open();
    bool active() const;
    bool eof() const { return m_eof; }
    void next();
    // Frees the result set; when it was the connection's last one the transaction commits, and a
    // commit that fails (the work of the transaction rolled back) is raised.
    void close();

    // Runs the statement as one that returns no rows.
    void execSql();

    int fieldCount() const;
    QString fieldName(int index) const;
    // By output name (alias), else by the underlying column name, ignoring case; raises when the
    // query has no such column.
    Field fieldByName(const QString &name) const;
    Field field(int index) const;

private:
    friend class Database;
    // Frees the result set without ending the transaction.
    void releaseCursor() noexcept;
    Database &db() const;

    struct Impl;
    std::unique_ptr<Impl> d;
    Database *m_db; // null once the database has been destroyed
    QString m_sql;
    QStringList m_params;
    bool m_eof = true;
};

// Closes a query when the scope ends, also after an error: the error that ended the scope is the
// one the caller hears of, and a close that fails then (its transaction's end) is only logged, as
// operation + " error. Message=" + the reason (a destructor must not raise). The normal path closes
// the query itself and hears of a failed commit.
class QueryCloser
{
public:
    QueryCloser(Query &q, QString operation)
        : m_q(q)
        , m_operation(std::move(operation))
    {}
    ~QueryCloser();
    QueryCloser(const QueryCloser &) = delete;
    QueryCloser &operator=(const QueryCloser &) = delete;

private:
    Query &m_q;
    QString m_operation;
};

} // namespace Fb
