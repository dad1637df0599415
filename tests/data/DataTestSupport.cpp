#include "DataTestSupport.h"

#include "Cp932.h"
#include "PeltoCmn.h"
#include "ThreadLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class ProcessEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_data";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        // Before the first Firebird call of the process: the embedded engine reads it once.
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_dir->path() + QStringLiteral("/fblock")));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(m_dir->path() + QStringLiteral("/common")));
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
    }
    void TearDown() override
    {
        m_dir.reset();
        m_app.reset();
    }

private:
    std::unique_ptr<QCoreApplication> m_app;
    std::unique_ptr<QTemporaryDir> m_dir;
};

[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

QString g_logDir;
QString g_logSoFar;

QString readLogFiles()
{
    QString text;
    const QFileInfoList files = QDir(g_logDir).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            text += Cp932::toUnicode(f.readAll());
    }
    return text;
}

void startLog(const QString &folder)
{
    g_logDir = folder;
    QDir().mkpath(folder);
    Cmn::AppLog().set(std::make_shared<TThreadLogger>(folder, QStringLiteral("peltosms"), QStringLiteral(".txt"),
                                                      true, QStringLiteral("yyyymmdd_hh")));
}

void stopLog()
{
    Cmn::AppLog().release().reset(); // writes every queued line
}

QString cell(const Fb::Field &f)
{
    return f.isNull() ? QStringLiteral("<null>") : f.asString();
}

} // namespace

namespace DataTest {

QString logText()
{
    restartLog();
    return g_logSoFar;
}

void restartLog()
{
    stopLog();
    g_logSoFar = readLogFiles();
    startLog(g_logDir);
}

QStringList rows(const QString &database, const QString &sql)
{
    Fb::ConnectParams p = TdmCmn::ConnectionParams();
    p.database = database;
    Fb::Database db(p);
    db.open();
    Fb::Query q(db);
    q.setSql(sql);
    q.open();
    QStringList out;
    for (; !q.eof(); q.next()) {
        QStringList cols;
        for (int i = 0; i < q.fieldCount(); ++i)
            cols << cell(q.field(i));
        out << cols.join(QLatin1Char('|'));
    }
    q.close();
    return out;
}

QByteArray firstBytes(const QString &database, const QString &sql)
{
    Fb::ConnectParams p = TdmCmn::ConnectionParams();
    p.database = database;
    Fb::Database db(p);
    db.open();
    Fb::Query q(db);
    q.setSql(sql);
    q.open();
    return q.eof() ? QByteArray() : q.field(0).asBytes();
}

void exec(const QString &database, const QString &sql)
{
    Fb::ConnectParams p = TdmCmn::ConnectionParams();
    p.database = database;
    Fb::Database db(p);
    db.open();
    db.execute(sql);
}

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
    g_logSoFar.clear();
    startLog(path(QStringLiteral("log")));
}

void DbTest::TearDown()
{
    m_dm.reset();
    stopLog();
    Cmn::DebugLogEnabled = false;
}

void DbTest::createAndConnect()
{
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
}
