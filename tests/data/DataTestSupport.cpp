/*
 * Implements the shared data-test helpers. A process environment is registered once at static
 * initialisation, and one application log object, g_log, is started and stopped per test. The
 * query helpers forward to TestSupport with the database argument moved last. DbTest::SetUp points
 * AppDataDir and DbPath into the test's temporary folder, turns on debug logging and starts the
 * log there, while TearDown releases the data module before stopping the log.
 */
#include "DataTestSupport.h"

#include "PeltoCmn.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"
#include "TestLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] ::testing::Environment *const g_env =
    TestSupport::AddProcessEnvironment({"test_data", false, {}});

TestSupport::TestLog g_log;

} // namespace

namespace DataTest {

QString logText()
{
    return g_log.text();
}

void restartLog()
{
    g_log.stop();
    // The log restarts in the folder it already used.
    g_log.start(g_log.folder());
}

QStringList rows(const QString &database, const QString &sql)
{
    return TestSupport::rows(sql, database);
}

QByteArray firstBytes(const QString &database, const QString &sql)
{
    return TestSupport::firstBytes(sql, database);
}

void exec(const QString &database, const QString &sql)
{
    TestSupport::exec(sql, database);
}

// Each thread opens its own line connection. For example, 3 threads with 4 rows each try 12
// inserts: CH_NO runs 1 to 3 and EXEC_NUM runs 0 to 3. Only inserts that return true are counted.
int insertFromThreads(const Fb::ConnectParams &params, int threads, int perThread, const TDiaLog &row)
{
    std::atomic<int> ok{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            TLineConnection line(params);
            for (int i = 0; i < perThread; ++i) {
                TDiaLog l = row;
                l.CH_NO = t + 1;
                l.EXEC_NUM = i;
                if (TdmCmn::InsertDialLog(line, l))
                    ++ok;
            }
        });
    }
    for (auto &w : workers)
        w.join();
    return ok.load();
}

} // namespace DataTest

void DbTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    Cmn::AppDataDir = path(QStringLiteral("app"));
    QDir().mkpath(Cmn::AppDataDir);
    Cmn::DbPath = path(QStringLiteral("SMSDB.FDB"));
    Cmn::DebugLogEnabled = true;
    g_log.start(path(QStringLiteral("log")));
}

void DbTest::TearDown()
{
    m_dm.reset();
    g_log.stop();
    Cmn::DebugLogEnabled = false;
}

void DbTest::createAndConnect()
{
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
}
