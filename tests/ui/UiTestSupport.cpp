/*
 * Gives every database window test a private setup: SetUp points the shared Cmn folders, ini file
 * and database path into the fixture's temporary folder, starts the application log there, creates
 * a new database, connects and loads default control settings, and TearDown undoes this in
 * reverse. rows() and exec() hand SQL to TestSupport. SaveShot saves widget pictures only when
 * PELTO_SHOTS_DIR is set. Days turns a local time string into DateTimeUtil's double.
 */
#include "UiTestSupport.h"

#include "DateTimeUtil.h"
#include "TestDatabase.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

namespace {

// One application object and one Firebird lock folder for the whole test process.
[[maybe_unused]] ::testing::Environment *const g_env =
    TestSupport::AddProcessEnvironment({"test_ui", true, [](int &argc, char **argv) -> QCoreApplication * {
                                            // A QApplication rather than a core application, since
                                            // the tests create widgets.
                                            return new QApplication(argc, argv);
                                        }});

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
    m_log.start(path(QStringLiteral("applog")));
    // The database file must exist before ConnectAtStart can open it.
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    m_dm->ReplaceCurrentCtrl(TCtrl::Defaults());
}

void UiDbTest::TearDown()
{
    // The connection closes first, before the log stops and the ini the globals point at is
    // released.
    m_dm.reset();
    m_log.stop();
    Cmn::Ini = nullptr;
    m_ini.reset();
    Cmn::DebugLogEnabled = false;
}

QStringList UiDbTest::rows(const QString &sql) const
{
    return TestSupport::rows(sql);
}

void UiDbTest::exec(const QString &sql) const
{
    TestSupport::exec(sql);
}

QString UiDbTest::logText()
{
    return m_log.text();
}

void SaveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("PELTO_SHOTS_DIR");
    // Unset means no pictures, and the widget is not even grabbed.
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
