/*
 * Test helpers that open a fresh Fb::Database for each call with the program's connection
 * parameters, or another database when one is named, run one statement and return its rows, its
 * first column or its first value as bytes. Nothing is shared between calls.
 */
#include "TestDatabase.h"

#include "DmCmn.h"
#include "FbClient.h"

namespace TestSupport {

namespace {
// Starts from TdmCmn::ConnectionParams() and replaces only the database; an empty name keeps the
// program's database.
Fb::ConnectParams paramsFor(const QString &database)
{
    Fb::ConnectParams p = TdmCmn::ConnectionParams();
    if (!database.isEmpty())
        p.database = database;
    return p;
}

// Calls f for every row, from the first until eof, then closes the query.
template <typename F> void eachRow(const QString &sql, const QString &database, F f)
{
    Fb::Database db(paramsFor(database));
    db.open();
    Fb::Query q(db);
    q.setSql(sql);
    q.open();
    for (; !q.eof(); q.next())
        f(q);
    q.close();
}
} // namespace

QStringList rows(const QString &sql, const QString &database)
{
    QStringList out;
    eachRow(sql, database, [&](Fb::Query &q) {
        QStringList cols;
        for (int i = 0; i < q.fieldCount(); ++i)
            cols << (q.field(i).isNull() ? QStringLiteral("<null>") : q.field(i).asString());
        out << cols.join(QLatin1Char('|'));
    });
    return out;
}

QStringList column(const QString &sql, const QString &database)
{
    QStringList out;
    eachRow(sql, database, [&](Fb::Query &q) { out << q.field(0).asString(); });
    return out;
}

QByteArray firstBytes(const QString &sql, const QString &database)
{
    Fb::Database db(paramsFor(database));
    db.open();
    Fb::Query q(db);
    q.setSql(sql);
    q.open();
    // An empty QByteArray when the query returns no row.
    return q.eof() ? QByteArray() : q.field(0).asBytes();
}

void exec(const QString &sql, const QString &database)
{
    Fb::Database db(paramsFor(database));
    db.open();
    db.execute(sql);
}

} // namespace TestSupport
