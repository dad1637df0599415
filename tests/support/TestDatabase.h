#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The tests' look into a database, each on a connection of its own (the program's connection
// parameters: Cmn::DbPath unless another database is given).
namespace TestSupport {

// Rows of a query: each row's columns as text joined by "|", null as "<null>".
QStringList rows(const QString &sql, const QString &database = QString());
// The first column of every row as text (null as an empty text).
QStringList column(const QString &sql, const QString &database = QString());
// Raw bytes of the first column of the first row.
QByteArray firstBytes(const QString &sql, const QString &database = QString());
// Runs one statement.
void exec(const QString &sql, const QString &database = QString());

} // namespace TestSupport
