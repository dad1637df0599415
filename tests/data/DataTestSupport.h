#pragma once

#include "DmCmn.h"
#include "PeltoCmn.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Every test process gets its own Firebird lock folder (so that tests never meet the machine's
// /tmp/firebird or each other) and a Qt application object.
namespace DataTest {

// The application log of the test, in the test's folder. Text of every line written so far.
QString logText();
// Restarts the application log (its earlier lines are kept by logText()).
void restartLog();

// Rows of a query on a connection of its own: each row's columns as text joined by "|", null as
// "<null>".
QStringList rows(const QString &database, const QString &sql);
// Raw bytes of one column of the first row.
QByteArray firstBytes(const QString &database, const QString &sql);
// Runs one statement on a connection of its own.
void exec(const QString &database, const QString &sql);

// `threads` threads at once, each with a line connection of its own, insert `perThread` send-log
// rows each (CH_NO = thread number from 1). Returns how many inserts reported success.
int insertFromThreads(const Fb::ConnectParams &params, int threads, int perThread, const TDiaLog &row);

} // namespace DataTest

// A fresh database from the schema in a temporary folder, the data module connected to it, and
// the application log, the settings and AppDataDir in the same folder.
class DbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the database (with CreateDatabase) and connects the data module.
    void createAndConnect();
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QStringList rows(const QString &sql) const { return DataTest::rows(Cmn::DbPath, sql); }
    void exec(const QString &sql) const { DataTest::exec(Cmn::DbPath, sql); }

    QTemporaryDir m_dir;
    std::unique_ptr<TdmCmn> m_dm;
};
