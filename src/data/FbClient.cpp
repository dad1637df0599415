#include "FbClient.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "PeltoCmn.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <firebird/Interface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace Firebird;

namespace Fb {

namespace {

// The embedded engine keeps its lock files in $FIREBIRD_LOCK, by default /tmp/firebird, a folder
// that belongs to the database server's account: an ordinary user could not open a local file.
// Unless the environment names a folder, the engine gets one of the user's own, inside the
// user's runtime folder (owner only). Set before the client library first starts, which reads it once.
void useOwnLockFolder()
{
    if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        return;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return;
    const QString folder = runtime + QStringLiteral("/peltosms-firebird");
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("FIREBIRD_LOCK", QFile::encodeName(folder));
}

IMaster *master()
{
    static IMaster *const m = [] {
        useOwnLockFolder();
        return fb_get_master_interface();
    }();
    return m;
}

// Days from 1858-11-17 (Firebird's day zero) to 1899-12-30 (the program's).
constexpr int DayOffset = 15018;
// Firebird's time of day counts 1/10000 s.
constexpr double TimeUnitsPerDay = 86400.0 * 10000.0;

// A status vector for one call into the client library; checked after the call.
class Status
{
public:
    Status()
        : m_wrapper(master()->getStatus())
    {}
    ~Status() { m_wrapper.dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    CheckStatusWrapper *get() { return &m_wrapper; }
    // Empties the vector for the next call (a status kept for many calls).
    void reset() { m_wrapper.init(); }
    bool failed() const { return (m_wrapper.getState() & IStatus::STATE_ERRORS) != 0; }
    QString text()
    {
        char buffer[2048];
        const unsigned n = master()->getUtilInterface()->formatStatus(buffer, sizeof buffer, &m_wrapper);
        QString t = Cp932::toUnicode(QByteArrayView(buffer, qsizetype(std::min<unsigned>(n, sizeof buffer))));
        while (t.endsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\0')))
            t.chop(1);
        return t.isEmpty() ? QStringLiteral("Firebird error") : t;
    }
    void check()
    {
        if (failed())
            throw Error(text());
    }

private:
    CheckStatusWrapper m_wrapper;
};

QByteArray pathBytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Read committed, record versions, read-write, waits for a lock at most 30 s.
const unsigned char TransactionParams[] = {
    isc_tpb_version3,
    isc_tpb_write,
    isc_tpb_read_committed,
    isc_tpb_rec_version,
    isc_tpb_wait,
    isc_tpb_lock_timeout,
    4,
    30,
    0,
    0,
    0,
};

} // namespace

bool isLocalPath(const QString &path)
{
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    return colon < 0 || (colon == 1 && path.at(0).isLetter());
}

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{}

// ---------------------------------------------------------------------------------------------

struct Database::Impl
{
    // Set and cleared by the connection's own thread under attMutex; the watchdog reads it under
    // the same lock. While set, the connection holds a reference of its own to the attachment, so
    // that the attachment outlives a detach that the watchdog may be cutting off at that moment.
    IAttachment *att = nullptr;
    std::mutex attMutex;
    bool remote = false;
    bool reopen = false; // closed after a cut-off: the next statement connects again
    ITransaction *tra = nullptr;
    int openCursors = 0;
    std::vector<Query *> queries;

    ITransaction *transaction()
    {
        if (!att)
            throw Error(QStringLiteral("Database not open"));
        if (!tra) {
            Status st;
            tra = att->startTransaction(st.get(), sizeof TransactionParams, TransactionParams);
            st.check();
        }
        return tra;
    }

    // Ends the transaction when no result set keeps it open: commit after success, rollback
    // after a failure (the failed statement has already been undone by the engine).
    void statementDone(bool ok)
    {
        if (openCursors > 0 || !tra)
            return;
        Status st;
        if (ok) {
            tra->commit(st.get());
            if (!st.failed()) {
                tra = nullptr; // commit released it
                return;
            }
            const QString text = st.text();
            rollbackQuietly();
            throw Error(text);
        }
        rollbackQuietly();
    }

    void rollbackQuietly() noexcept
    {
        if (!tra)
            return;
        Status st;
        tra->rollback(st.get());
        if (st.failed())
            tra->release();
        tra = nullptr;
    }

    // Ends the transaction with a commit; when that fails the transaction is rolled back and the
    // commit's error text returned (empty after success).
    QString commitOrRollback() noexcept
    {
        if (!tra)
            return QString();
        Status st;
        tra->commit(st.get());
        if (!st.failed()) {
            tra = nullptr; // commit released it
            return QString();
        }
        const QString text = st.text();
        rollbackQuietly(); // the transaction must not outlive the connection
        return text;
    }

    void adopt(IAttachment *a, bool isRemote)
    {
        a->addRef(); // the connection's own reference, released in forget()
        std::lock_guard lock(attMutex);
        att = a;
        remote = isRemote;
    }
    // After the attachment was detached (or its detach failed and its reference was released).
    void forget() noexcept
    {
        IAttachment *a = nullptr;
        {
            std::lock_guard lock(attMutex);
            a = att;
            att = nullptr;
        }
        if (a)
            a->release();
    }

    IXpbBuilder *dpb(Status &st, const ConnectParams &p, bool forCreate)
    {
        IXpbBuilder *b = master()->getUtilInterface()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
        st.check();
        if (!p.user.isEmpty())
            b->insertString(st.get(), isc_dpb_user_name, p.user.toUtf8().constData());
        if (!p.password.isEmpty())
            b->insertString(st.get(), isc_dpb_password, p.password.toUtf8().constData());
        b->insertString(st.get(), isc_dpb_lc_ctype, p.charset.toLatin1().constData());
        b->insertInt(st.get(), isc_dpb_sql_dialect, p.dialect);
        if (isLocalPath(p.database)) {
            // A local file opens in-process; the network provider (and its authentication) is not
            // asked first.
            b->insertString(st.get(), isc_dpb_config, "Providers = Engine12");
        } else if (p.connectTimeout > 0) {
            // Bounds the wait for the server's first answer (a server that is there but does not
            // answer); the calls after that are bounded by CallBound.
            b->insertInt(st.get(), isc_dpb_connect_timeout, p.connectTimeout);
        }
        if (forCreate) {
            b->insertInt(st.get(), isc_dpb_page_size, 8192);
            b->insertString(st.get(), isc_dpb_set_db_charset, "NONE");
        }
        if (st.failed()) {
            const QString text = st.text();
            b->dispose();
            throw Error(text);
        }
        return b;
    }
};

Database::Database()
    : d(std::make_unique<Impl>())
{}

Database::Database(const ConnectParams &params)
    : Database()
{
    m_params = params;
}

Database::~Database()
{
    closeQuietly();
    for (Query *q : d->queries)
        q->m_db = nullptr;
}

void Database::setParams(const ConnectParams &params)
{
    m_params = params;
}

bool Database::connected() const
{
    return d->att != nullptr;
}

void Database::open()
{
    if (d->att)
        return;
    Status st;
    IXpbBuilder *b = d->dpb(st, m_params, false);
    IProvider *provider = master()->getDispatcher();
    IAttachment *att = provider->attachDatabase(st.get(), pathBytes(m_params.database).constData(),
                                                b->getBufferLength(st.get()), b->getBuffer(st.get()));
    b->dispose();
    provider->release();
    st.check();
    d->adopt(att, !isLocalPath(m_params.database));
    d->reopen = false;
}

void Database::create()
{
    if (d->att)
        throw Error(QStringLiteral("Database already open"));
    Status st;
    IXpbBuilder *b = d->dpb(st, m_params, true);
    IProvider *provider = master()->getDispatcher();
    IAttachment *att = provider->createDatabase(st.get(), pathBytes(m_params.database).constData(),
                                                b->getBufferLength(st.get()), b->getBuffer(st.get()));
    b->dispose();
    provider->release();
    st.check();
    d->adopt(att, !isLocalPath(m_params.database));
}

void Database::drop()
{
    if (!d->att)
        throw Error(QStringLiteral("Database not open"));
    for (Query *q : d->queries)
        q->releaseCursor();
    d->openCursors = 0;
    d->rollbackQuietly();
    Status st;
    d->att->dropDatabase(st.get());
    st.check();
    d->forget(); // a successful drop released the caller's reference
}

void Database::close()
{
    for (Query *q : d->queries)
        q->releaseCursor();
    d->openCursors = 0;
    const QString failure = d->commitOrRollback();
    if (d->att) {
        Status st;
        d->att->detach(st.get()); // a successful detach releases the caller's reference
        if (st.failed())
            d->att->release();
        d->forget();
    }
    if (!failure.isEmpty())
        throw Error(failure);
}

void Database::cutOff() noexcept
{
    IAttachment *a = nullptr;
    bool remote = false;
    {
        std::lock_guard lock(d->attMutex);
        a = d->att;
        remote = d->remote;
        if (a)
            a->addRef();
    }
    if (!a)
        return;
    // A server that does not answer never sees a cancel request: its connection is closed on this
    // side. An in-process call is asked to stop.
    Status st;
    a->cancelOperation(st.get(), remote ? fb_cancel_abort : fb_cancel_raise);
    a->release();
}

void Database::closeQuietly() noexcept
{
    try {
        close();
    } catch (const Error &e) {
        LogAlways(QStringLiteral("Fb.Database.Close error. Message=") + e.message());
    }
}

void Database::closeAfterCutOff() noexcept
{
    closeQuietly();
    d->reopen = true;
}

void Database::reopenIfCutOff()
{
    if (!d->att && d->reopen)
        open();
}

void Database::execute(const QString &sql)
{
    reopenIfCutOff();
    ITransaction *tra = d->transaction();
    const QByteArray bytes = Cp932::fromUnicode(sql);
    Status st;
    d->att->execute(st.get(), tra, unsigned(bytes.size()), bytes.constData(), unsigned(m_params.dialect),
                    nullptr, nullptr, nullptr, nullptr);
    if (st.failed()) {
        const QString text = st.text();
        d->statementDone(false);
        throw Error(text);
    }
    d->statementDone(true);
}

QStringList Database::splitScript(const QString &script)
{
    QStringList out;
    QString cur;
    const qsizetype n = script.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = script[i];
        const QChar next = i + 1 < n ? script[i + 1] : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            cur += c;
            for (++i; i < n; ++i) {
                cur += script[i];
                if (script[i] == c)
                    break;
            }
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && script[i] != QLatin1Char('\n'))
                ++i;
            cur += QLatin1Char('\n');
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = script.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 1;
            cur += QLatin1Char(' ');
        } else if (c == QLatin1Char(';')) {
            if (!cur.trimmed().isEmpty())
                out << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.trimmed().isEmpty())
        out << cur.trimmed();
    return out;
}

void Database::executeScript(const QString &script)
{
    for (const QString &statement : splitScript(script))
        execute(statement);
}

// ---------------------------------------------------------------------------------------------

QString Field::asString() const
{
    switch (m_kind) {
    case Kind::Null:
        return QString();
    case Kind::Text:
        return Cp932::toUnicode(m_bytes);
    default:
        return QString::fromLatin1(asBytes());
    }
}

QByteArray Field::asBytes() const
{
    switch (m_kind) {
    case Kind::Null:
        return QByteArray();
    case Kind::Text:
        return m_bytes;
    case Kind::Integer: {
        if (m_scale >= 0)
            return QByteArray::number(m_int);
        QByteArray digits = QByteArray::number(m_int < 0 ? -m_int : m_int);
        const int places = -m_scale;
        if (digits.size() <= places)
            digits.prepend(QByteArray(places - digits.size() + 1, '0'));
        digits.insert(digits.size() - places, '.');
        return m_int < 0 ? '-' + digits : digits;
    }
    case Kind::Float:
        return QByteArray::number(m_double, 'g', 15);
    case Kind::DateTime:
        return DateTimeUtil::format(DateTimeUtil::PatDateTime, m_double).toLatin1();
    case Kind::Boolean:
        return m_int ? QByteArray("True") : QByteArray("False");
    }
    return QByteArray();
}

void Field::setBytes(const unsigned char *data, qsizetype size)
{
    m_bytes.resize(size); // keeps the storage when nobody else holds it
    if (size > 0)
        std::memcpy(m_bytes.data(), data, size_t(size));
}

qint64 Field::asInteger() const
{
    switch (m_kind) {
    case Kind::Null:
        return 0;
    case Kind::Integer: {
        qint64 v = m_int;
        for (int s = m_scale; s < 0; ++s)
            v /= 10;
        for (int s = 0; s < m_scale; ++s)
            v *= 10;
        return v;
    }
    case Kind::Float:
        return qint64(std::llround(m_double));
    case Kind::Boolean:
        return m_int;
    case Kind::DateTime:
        return qint64(m_double);
    case Kind::Text: {
        bool ok = false;
        const qint64 v = m_bytes.trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    }
    return 0;
}

double Field::asDateTime() const
{
    switch (m_kind) {
    case Kind::DateTime:
    case Kind::Float:
        return m_double;
    case Kind::Integer:
        return double(asInteger());
    default:
        return 0.0;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

struct Column
{
    QString name;  // field name
    QString alias; // output name
    unsigned type = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

} // namespace

// The longest VARCHAR a message can carry.
constexpr qsizetype MaxVarcharBytes = 32765;

struct Query::Impl
{
    IStatement *stmt = nullptr;
    IResultSet *rs = nullptr;
    IMessageMetadata *meta = nullptr;
    std::vector<Column> columns;
    std::vector<unsigned char> buffer;
    std::vector<Field> row;
    Status fetchStatus; // kept for the fetches of the result set: a status per row costs time

    void release() noexcept
    {
        if (rs) {
            Status st;
            rs->close(st.get());
            if (st.failed())
                rs->release();
            rs = nullptr;
        }
        if (meta) {
            meta->release();
            meta = nullptr;
        }
        if (stmt) {
            Status st;
            stmt->free(st.get());
            if (st.failed())
                stmt->release();
            stmt = nullptr;
        }
        columns.clear();
        row.clear();
    }
};

Query::Query(Database &db)
    : d(std::make_unique<Impl>())
    , m_db(&db)
{
    m_db->d->queries.push_back(this);
}

Query::~Query()
{
    if (!m_db) {
        d->release();
        return;
    }
    try {
        close();
    } catch (const Error &e) {
        LogAlways(QStringLiteral("Fb.Query.Close error. Message=") + e.message());
    }
    auto &qs = m_db->d->queries;
    qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
}

Database &Query::db() const
{
    if (!m_db)
        throw Error(QStringLiteral("The query's database no longer exists"));
    return *m_db;
}

void Query::setSql(const QString &sql)
{
    close();
    m_sql = sql;
    m_params.clear();
}

bool Query::active() const
{
    return d->rs != nullptr;
}

void Query::releaseCursor() noexcept
{
    const bool wasOpen = d->rs != nullptr;
    d->release();
    m_eof = true;
    if (wasOpen && m_db && m_db->d->openCursors > 0)
        --m_db->d->openCursors;
}

void Query::close()
{
    const bool wasOpen = d->rs != nullptr;
    releaseCursor();
    if (wasOpen && m_db)
        m_db->d->statementDone(true); // raises a failed commit
}

QueryCloser::~QueryCloser()
{
    try {
        m_q.close();
    } catch (const Error &e) {
        LogAlways(m_operation + QStringLiteral(" error. Message=") + e.message());
    }
}

void Query::open()
{
    close();
    Database &database = db();
    database.reopenIfCutOff();
    ITransaction *tra = database.d->transaction();
    const QByteArray bytes = Cp932::fromUnicode(m_sql);
    Status st;
    auto fail = [&](const QString &text) {
        d->release();
        m_eof = true;
        if (d->rs == nullptr && database.d->openCursors == 0)
            database.d->statementDone(false);
        throw Error(text);
    };
    d->stmt =
        database.d->att->prepare(st.get(), tra, unsigned(bytes.size()), bytes.constData(),
                                 unsigned(database.m_params.dialect), IStatement::PREPARE_PREFETCH_METADATA);
    if (st.failed())
        fail(st.text());
    d->meta = d->stmt->getOutputMetadata(st.get());
    if (st.failed())
        fail(st.text());
    const unsigned count = d->meta->getCount(st.get());
    d->columns.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        Column &c = d->columns[i];
        c.name = QString::fromUtf8(d->meta->getField(st.get(), i)).trimmed();
        c.alias = QString::fromUtf8(d->meta->getAlias(st.get(), i)).trimmed();
        c.type = d->meta->getType(st.get(), i) & ~1u;
        c.subType = d->meta->getSubType(st.get(), i);
        c.scale = d->meta->getScale(st.get(), i);
        c.length = d->meta->getLength(st.get(), i);
        c.offset = d->meta->getOffset(st.get(), i);
        c.nullOffset = d->meta->getNullOffset(st.get(), i);
    }
    d->buffer.assign(d->meta->getMessageLength(st.get()), 0);
    if (st.failed())
        fail(st.text());
    // Parameters go as VARCHAR of their CP932 bytes in character set NONE; the engine converts
    // them to the type each marker needs.
    IMessageMetadata *inMeta = nullptr;
    std::vector<unsigned char> inBuffer;
    if (!m_params.isEmpty()) {
        IMessageMetadata *described = d->stmt->getInputMetadata(st.get());
        if (st.failed())
            fail(st.text());
        const unsigned markers = described->getCount(st.get());
        if (markers != unsigned(m_params.size())) {
            described->release();
            fail(QStringLiteral("The statement has ") + QString::number(markers) +
                 QStringLiteral(" parameters, ") + QString::number(m_params.size()) +
                 QStringLiteral(" were given"));
        }
        IMetadataBuilder *builder = described->getBuilder(st.get());
        described->release();
        if (st.failed())
            fail(st.text());
        std::vector<QByteArray> values;
        for (unsigned i = 0; i < markers; ++i) {
            values.push_back(Cp932::fromUnicode(m_params[qsizetype(i)]));
            if (values.back().size() > MaxVarcharBytes) {
                builder->release();
                fail(QStringLiteral("Parameter ") + QString::number(i + 1) + QStringLiteral(" is too long"));
            }
            builder->setType(st.get(), i, SQL_VARYING + 1);
            builder->setSubType(st.get(), i, 0);
            builder->setScale(st.get(), i, 0);
            builder->setCharSet(st.get(), i, 0);
            builder->setLength(st.get(), i, unsigned(std::max<qsizetype>(1, values.back().size())));
        }
        inMeta = builder->getMetadata(st.get());
        builder->release();
        if (st.failed())
            fail(st.text());
        inBuffer.assign(inMeta->getMessageLength(st.get()), 0);
        for (unsigned i = 0; i < markers; ++i) {
            unsigned char *p = inBuffer.data() + inMeta->getOffset(st.get(), i);
            const QByteArray &v = values[i];
            const auto len = static_cast<unsigned short>(v.size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, v.constData(), size_t(v.size()));
            const short notNull = 0;
            std::memcpy(inBuffer.data() + inMeta->getNullOffset(st.get(), i), &notNull, sizeof notNull);
        }
    }
    d->rs = d->stmt->openCursor(st.get(), tra, inMeta, inMeta ? inBuffer.data() : nullptr, d->meta, 0);
    if (inMeta)
        inMeta->release();
    if (st.failed()) {
        d->rs = nullptr;
        fail(st.text());
    }
    ++database.d->openCursors;
    m_eof = false;
    try {
        next();
    } catch (const Error &) {
        releaseCursor();
        database.d->statementDone(false);
        throw;
    }
}

void Query::next()
{
    if (!d->rs || m_eof)
        return;
    Status &st = d->fetchStatus;
    st.reset();
    const int rc = d->rs->fetchNext(st.get(), d->buffer.data());
    st.check();
    if (rc != IStatus::RESULT_OK) {
        m_eof = true;
        d->row.clear();
        return;
    }
    const unsigned char *buf = d->buffer.data();
    // The fields of the previous row are reused: a text keeps its bytes' storage (unless a copy of
    // the field still shares it), so reading a row allocates nothing in the common case.
    d->row.resize(d->columns.size());
    for (size_t i = 0; i < d->columns.size(); ++i) {
        const Column &c = d->columns[i];
        Field &f = d->row[i];
        f.m_kind = Field::Kind::Null;
        f.m_null = true;
        if (*reinterpret_cast<const short *>(buf + c.nullOffset) != 0)
            continue;
        f.m_null = false;
        const unsigned char *p = buf + c.offset;
        switch (c.type) {
        case SQL_VARYING: {
            const unsigned short len = *reinterpret_cast<const unsigned short *>(p);
            f.m_kind = Field::Kind::Text;
            f.setBytes(p + 2, len);
            break;
        }
        case SQL_TEXT: {
            // Fixed-width text: the padding blanks are not part of the value.
            qsizetype len = c.length;
            while (len > 0 && p[len - 1] == ' ')
                --len;
            f.m_kind = Field::Kind::Text;
            f.setBytes(p, len);
            break;
        }
        case SQL_SHORT:
            f.m_kind = Field::Kind::Integer;
            f.m_int = *reinterpret_cast<const ISC_SHORT *>(p);
            f.m_scale = c.scale;
            break;
        case SQL_LONG:
            f.m_kind = Field::Kind::Integer;
            f.m_int = *reinterpret_cast<const ISC_LONG *>(p);
            f.m_scale = c.scale;
            break;
        case SQL_INT64:
            f.m_kind = Field::Kind::Integer;
            f.m_int = *reinterpret_cast<const ISC_INT64 *>(p);
            f.m_scale = c.scale;
            break;
        case SQL_FLOAT:
            f.m_kind = Field::Kind::Float;
            f.m_double = *reinterpret_cast<const float *>(p);
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            f.m_kind = Field::Kind::Float;
            f.m_double = *reinterpret_cast<const double *>(p);
            break;
        case SQL_TIMESTAMP: {
            const auto *ts = reinterpret_cast<const ISC_TIMESTAMP *>(p);
            f.m_kind = Field::Kind::DateTime;
            f.m_double =
                double(ts->timestamp_date - DayOffset) + double(ts->timestamp_time) / TimeUnitsPerDay;
            break;
        }
        case SQL_TYPE_DATE:
            f.m_kind = Field::Kind::DateTime;
            f.m_double = double(*reinterpret_cast<const ISC_DATE *>(p) - DayOffset);
            break;
        case SQL_TYPE_TIME:
            f.m_kind = Field::Kind::DateTime;
            f.m_double = double(*reinterpret_cast<const ISC_TIME *>(p)) / TimeUnitsPerDay;
            break;
        case SQL_BOOLEAN:
            f.m_kind = Field::Kind::Boolean;
            f.m_int = *p ? 1 : 0;
            break;
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            Status bst;
            IBlob *blob = db().d->att->openBlob(bst.get(), db().d->tra, &id, 0, nullptr);
            bst.check();
            QByteArray data;
            char chunk[8192];
            for (;;) {
                unsigned got = 0;
                const int r = blob->getSegment(bst.get(), sizeof chunk, chunk, &got);
                if (bst.failed()) {
                    const QString text = bst.text();
                    blob->release();
                    throw Error(text);
                }
                if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                    data.append(chunk, got);
                else
                    break;
            }
            blob->close(bst.get());
            if (bst.failed())
                blob->release();
            f.m_kind = Field::Kind::Text;
            f.m_bytes = data;
            break;
        }
        default: // arrays and anything newer read as null
            f.m_null = true;
            break;
        }
    }
}

void Query::execSql()
{
    close();
    db().execute(m_sql);
}

int Query::fieldCount() const
{
    return int(d->columns.size());
}

QString Query::fieldName(int index) const
{
    if (index < 0 || size_t(index) >= d->columns.size())
        return QString();
    const Column &c = d->columns[size_t(index)];
    return c.alias.isEmpty() ? c.name : c.alias;
}

Field Query::field(int index) const
{
    if (index < 0 || size_t(index) >= d->columns.size())
        throw Error(QStringLiteral("Field index out of range: ") + QString::number(index));
    if (m_eof || size_t(index) >= d->row.size())
        return Field();
    return d->row[size_t(index)];
}

Field Query::fieldByName(const QString &name) const
{
    // The output name (alias) decides; a column's underlying field name is looked at only when no
    // output name matches, so in "select B as C, A as B" the name B means the second column.
    for (size_t i = 0; i < d->columns.size(); ++i) {
        if (d->columns[i].alias.compare(name, Qt::CaseInsensitive) == 0)
            return field(int(i));
    }
    for (size_t i = 0; i < d->columns.size(); ++i) {
        if (d->columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return field(int(i));
    }
    throw Error(QStringLiteral("Field '") + name + QStringLiteral("' not found"));
}

// ---------------------------------------------------------------------------------------------
// Bounded calls

struct CallWatch
{
    Database *db = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool firing = false; // the watchdog is cutting the connection off right now
    bool fired = false;
};

// One thread for every bounded call of the process: it cuts off the connection of a call whose
// time ran out, and again every second while the call still runs.
class Watchdog
{
public:
    static Watchdog &instance()
    {
        static Watchdog w;
        return w;
    }

    void add(CallWatch *w)
    {
        std::lock_guard lock(m_mutex);
        m_watches.push_back(w);
        m_changed.notify_all();
    }
    // Returns once the watchdog no longer uses w (or its connection).
    void remove(CallWatch *w)
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [w] { return !w->firing; });
        m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), w), m_watches.end());
    }
    void fireNow(const Database *db)
    {
        std::lock_guard lock(m_mutex);
        for (CallWatch *w : m_watches)
            if (w->db == db)
                w->deadline = std::chrono::steady_clock::now();
        m_changed.notify_all();
    }
    bool fired(const CallWatch *w)
    {
        std::lock_guard lock(m_mutex);
        return w->fired;
    }

private:
    Watchdog()
        : m_thread([this] { run(); })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            CallWatch *due = nullptr;
            Clock::time_point next = Clock::time_point::max();
            for (CallWatch *w : m_watches) {
                if (w->deadline <= now) {
                    due = w;
                    break;
                }
                next = std::min(next, w->deadline);
            }
            if (!due) {
                if (next == Clock::time_point::max())
                    m_changed.wait(lock);
                else
                    m_changed.wait_until(lock, next);
                continue;
            }
            due->firing = true;
            due->fired = true;
            due->deadline = now + std::chrono::seconds(1);
            Database *db = due->db;
            lock.unlock();
            db->cutOff();
            lock.lock();
            due->firing = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_idle;
    std::vector<CallWatch *> m_watches;
    bool m_stop = false;
    std::thread m_thread;
};

CallBound::CallBound(Database &db, int ms)
{
    if (ms <= 0)
        return;
    m_watch = std::make_unique<CallWatch>();
    m_watch->db = &db;
    m_watch->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Watchdog::instance().add(m_watch.get());
}

CallBound::~CallBound()
{
    if (!m_watch)
        return;
    Watchdog::instance().remove(m_watch.get());
    if (m_watch->fired)
        m_watch->db->closeAfterCutOff(); // what it did can only fail now, quickly
}

bool CallBound::cutOff() const
{
    return m_watch && Watchdog::instance().fired(m_watch.get());
}

void cutOffNow(Database &db)
{
    Watchdog::instance().fireNow(&db);
}

} // namespace Fb
