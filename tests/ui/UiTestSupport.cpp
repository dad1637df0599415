#include "UiTestSupport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "ThreadLogger.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

namespace {

// One application object and one Firebird lock folder for the whole test process.
class ProcessEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_ui";
        static char *argv[] = {name, nullptr};
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        // Before the first Firebird call of the process: the embedded engine reads it once.
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_dir->path() + QStringLiteral("/fblock")));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(m_dir->path() + QStringLiteral("/common")));
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        // Deliberately never destroyed: tearing Qt down during static destruction crashes.
        new QApplication(argc, argv);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

[[maybe_unused]] ::testing::Environment *const g_env =
    ::testing::AddGlobalTestEnvironment(new ProcessEnvironment);

QString cell(const Fb::Field &f)
{
    return f.isNull() ? QStringLiteral("<null>") : f.asString();
}

QString g_logFolder;

void startLog()
{
    Cmn::AppLog().set(std::make_shared<TThreadLogger>(g_logFolder, QStringLiteral("peltosms"),
                                                      QStringLiteral(".txt"), true,
                                                      QStringLiteral("yyyymmdd_hh")));
}

void stopLog()
{
    Cmn::AppLog().release().reset(); // writes every queued line
}

} // namespace

void UiDbTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    Cmn::AppDataDir = path(QStringLiteral("app"));
    Cmn::DataDir = path(QStringLiteral("data"));
    Cmn::LogDir = Cmn::DataDir + QStringLiteral("/log");
    Cmn::HistoryDir = Cmn::DataDir + QStringLiteral("/history");
    QDir().mkpath(Cmn::AppDataDir);
    QDir().mkpath(Cmn::LogDir);
    QDir().mkpath(Cmn::HistoryDir);
    m_ini = std::make_unique<TIniFile>(Cmn::AppDataDir + QStringLiteral("/peltosms.ini"));
    Cmn::Ini = m_ini.get();
    Cmn::DbPath = path(QStringLiteral("SMSDB.FDB"));
    Cmn::DebugLogEnabled = true;
    g_logFolder = path(QStringLiteral("applog"));
    QDir().mkpath(g_logFolder);
    startLog();
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    m_dm->ReplaceCurrentCtrl(TCtrl::Defaults());
}

void UiDbTest::TearDown()
{
    m_dm.reset();
    stopLog();
    Cmn::Ini = nullptr;
    m_ini.reset();
    Cmn::DebugLogEnabled = false;
}

QStringList UiDbTest::rows(const QString &sql) const
{
    Fb::Database db(TdmCmn::ConnectionParams());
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

void UiDbTest::exec(const QString &sql) const
{
    Fb::Database db(TdmCmn::ConnectionParams());
    db.open();
    db.execute(sql);
}

QString UiDbTest::logText()
{
    stopLog();
    QString text;
    const QFileInfoList files = QDir(g_logFolder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : files) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            text += Cp932::toUnicode(f.readAll());
    }
    startLog();
    return text;
}

void SaveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("PELTO_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

double Days(const char *text)
{
    return DateTimeUtil::fromDateTime(
        QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy/MM/dd hh:mm:ss")));
}
