/*
 * Builds the fixture every export test runs on. SetUp points the program's globals (data folder,
 * configuration, executable folder and database path) into a fresh temporary folder. It then
 * creates the database there, connects, and inserts one HISTORY row and five sends around
 * 2024/03/01. addFormulaLikeSends adds a second day on demand, and TearDown releases the module
 * and the configuration again. The static helpers read files back, have a Python reader script
 * describe a workbook as JSON, and look for the office and its running processes.
 */
#include "ExportTestSupport.h"

#include "Exl.h"
#include "PeltoCmn.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace {

// Registered at load time, so the whole test program runs under a QApplication named test_export.
[[maybe_unused]] ::testing::Environment *const g_env = TestSupport::AddProcessEnvironment(
    {"test_export", false,
     [](int &argc, char **argv) -> QCoreApplication * { return new QApplication(argc, argv); }});

} // namespace

const QDate ExportTest::Day(2024, 3, 1);
const QDate ExportTest::FormulaDay(2024, 4, 1);

void ExportTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // Each test gets a new temporary folder, so every global is pointed there anew.
    Cmn::AppDataDir = path(QStringLiteral("app"));
    QDir().mkpath(Cmn::AppDataDir);
    // The trailing slash lets other code append a file name to ExeDir directly.
    Cmn::ExeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    m_ini = std::make_unique<TIniFile>(Cmn::AppDataDir + QStringLiteral("/peltosms.ini"));
    Cmn::Ini = m_ini.get();
    Cmn::DbPath = path(QStringLiteral("SMSDB.FDB"));
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    const QString cols = QStringLiteral(
        "insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, "
        "CUST_NAME, ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values ");
    // '3月''案内' stores one apostrophe, and "\\" in C++ stores one backslash in ORG_NAME.
    // ascii_char(13) and ascii_char(10) put a real CR LF into the message. LOG_NO 3 names HIS_NO
    // 2, which has no HISTORY row. LOG_NO 4's end lies a second before its start.
    const QString statements[] = {
        QStringLiteral(
            "insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, CALL_NUM, FILE_NAME, ORG_NAME) "
            "values (1, '2024/02/29 09:00:00', '2024/02/29 09:00:00', '3月''案内', 4, 4, 'a.qjb', "
            "'C:\\jobs\\案内.qjb')"),
        cols + QStringLiteral(
                   "(1, 1, '08011112222', 1, '2024/02/29 23:59:59', '2024/02/29 23:59:59', '09000000001', "
                   "'前日', '100-0001', '東京', 'before', 1, '成功', 1, 1)"),
        cols + QStringLiteral("(2, 1, '08011112222', 1, '2024/03/01 00:00:00', '2024/03/01 00:00:12.900', "
                              "'09012345678', '山田 太郎', '100-0005', '千代田区丸の内1-1', "
                              "'お知らせ \"特売\" です' || ascii_char(13) || ascii_char(10) || '2行目～', "
                              "1, '成功', 1, 1)"),
        cols + QStringLiteral("(3, 2, '08033334444', 1, '2024/03/01 12:00:00', null, '09087654321', '佐藤', "
                              "'530-0001', '大阪', 'run gone', 2, '失敗', 2, 2)"),
        cols + QStringLiteral("(4, 12, '08011112222', 1, '2024/03/01 23:59:59', '2024/03/01 23:59:58', "
                              "'0311112222', null, null, null, 'last', 1, '成功', 1, 1)"),
        cols + QStringLiteral(
                   "(5, 1, '08011112222', 1, '2024/03/02 00:00:00', '2024/03/02 00:00:01', '09000000005', "
                   "'翌日', '100-0001', '東京', 'after', 1, '成功', 1, 1)"),
    };
    for (const QString &sql : statements)
        m_dm->IBDatabase1.execute(sql);
}

void ExportTest::addFormulaLikeSends()
{
    const QString cols = QStringLiteral(
        "insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, "
        "CUST_NAME, ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values ");
    // HIS_NO 3 has a title starting with a TAB and an ORG_NAME starting with @. In SQL, '''=1'
    // stores "'=1" with its apostrophe. LOG_NO 10's message starts with a CR built by
    // ascii_char(13).
    const QString statements[] = {
        QStringLiteral(
            "insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, CALL_NUM, FILE_NAME, ORG_NAME) "
            "values (3, '2024/04/01 08:00:00', '2024/04/01 08:00:00', ascii_char(9) || '=1+1', 2, 2, "
            "'f.qjb', '@f.qjb')"),
        cols + QStringLiteral("(10, -1, '+819012345678', 1, '2024/04/01 09:00:00', '2024/04/01 09:00:05', "
                              "'=1+1', '=HYPERLINK(\"http://example.com/x\",\"click\")', '-100', '@SUM(1)', "
                              "ascii_char(13) || '=1+1', 2, '-', 1, 3)"),
        cols +
            QStringLiteral("(11, 2, '08011112222', 1, '2024/04/01 10:00:00', null, '09012345678', ' =1+1', "
                           "'''=1', 'a=b', '+1+2', 1, '成功', 1, 3)"),
    };
    for (const QString &sql : statements)
        m_dm->IBDatabase1.execute(sql);
}

void ExportTest::TearDown()
{
    // Cmn::Ini is cleared before m_ini is destroyed, so the global never points at a freed object.
    m_dm.reset();
    Cmn::Ini = nullptr;
    m_ini.reset();
}

QByteArray ExportTest::readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject ExportTest::readWorkbook(const QString &path)
{
    QProcess p;
    // The reader script prints one JSON object on standard output. A failed exit is recorded, yet
    // its output is still parsed; output that is not JSON gives an empty object.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELTO_EXPORT_TEST_DIR "/read_xls.py"), path});
    p.waitForFinished(60000);
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QJsonDocument::fromJson(out).object();
}

bool ExportTest::officeAvailable()
{
    if (TExl::officeProgram().isEmpty())
        return false;
    QProcess p;
    // Both the uno bridge and the xlrd reader must import, because the export drives the office
    // and readWorkbook reads the result.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import uno, xlrd")});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

bool ExportTest::officeRunningWith(const QString &text)
{
    // Scans every process's command line; this works only where /proc exists.
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QFile f(it.next() + QStringLiteral("/cmdline"));
        // Entries that are not processes, or processes that have already ended, have no readable
        // cmdline and are skipped.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmd = f.readAll();
        // The arguments are separated by NUL bytes and matched as raw bytes, so the text may match
        // inside any argument.
        if (cmd.contains("office") && cmd.contains(text.toUtf8()))
            return true;
    }
    return false;
}
