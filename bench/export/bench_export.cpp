// Send-log export figures: the CSV of a day holding ROWS sends (default 1,000,000) against isql-fb
// printing the same rows from the same file (list mode, to a file), with the peak memory of the
// export; and the workbook of a day holding SHEET_ROWS sends (default 10,000) through LibreOffice.
//
// usage: bench_export [ROWS [SHEET_ROWS]]      (figures only; nothing passes or fails)
#include "DmCmn.h"
#include "Exl.h"
#include "PeltoCmn.h"
#include "SendLogExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

long peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void resetPeakRss()
{
    // Linux: writing 5 resets the peak resident set size to the current one.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// ROWS sends on the given day, one every 86400/ROWS seconds, all of run 1.
void fill(Fb::Database &db, const QString &day, qint64 rows)
{
    const QString message = QStringLiteral("いつもご利用ありがとうございます。ペルト商店です。3月の特売のお知"
                                           "らせです。詳しくは当店ホームページをご覧ください。");
    db.execute(
        QStringLiteral(
            "execute block as declare i integer = 0; declare t timestamp; begin "
            "while (i < %1) do begin "
            "t = dateadd(cast(i as bigint) * 86400000 / %1 millisecond to timestamp '%2 00:00:00'); "
            "insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, CUST_NAME, "
            "ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values ("
            "gen_id(SEQ_LOG_NO, 1), mod(:i, 10) + 1, '08011112222', 1, :t, dateadd(3 second to :t), "
            "'090' || lpad(:i, 8, '0'), '山田 太郎' || :i, '100-0005', '東京都千代田区丸の内1-1-' || :i, "
            "'%3', 1, '成功', 1, 1); i = i + 1; end end")
            .arg(rows)
            .arg(day, message));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const qint64 sheetRows = argc > 2 ? QByteArray(argv[2]).toLongLong() : 10000;
    QTemporaryDir dir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.path() + QStringLiteral("/fblock")));
    Cmn::AppDataDir = dir.path() + QStringLiteral("/app");
    QDir().mkpath(Cmn::AppDataDir);
    Cmn::ExeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    Cmn::DbPath = dir.path() + QStringLiteral("/bench.fdb");
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    TdmCmn dm;
    dm.IBDatabase1.open();
    dm.IBDatabase1.execute(QStringLiteral("insert into HISTORY (HIS_NO, DT_CREATE, TITLE, ORG_NAME) values "
                                          "(1, '2024/03/01 08:00:00', '3月特売', 'C:\\jobs\\特売.qjb')"));
    QElapsedTimer t;
    t.start();
    fill(dm.IBDatabase1, QStringLiteral("2024-03-01"), rows);
    fill(dm.IBDatabase1, QStringLiteral("2024-04-01"), sheetRows);
    std::printf("filled %lld + %lld send-log rows in %.1f s\n", rows, sheetRows, t.elapsed() / 1000.0);
    const QDate day(2024, 3, 1);

    // isql-fb first (the embedded engine opens the file exclusively, so our connection closes).
    dm.IBDatabase1.close();
    const QString sqlFile = dir.path() + QStringLiteral("/q.sql");
    QFile q(sqlFile);
    q.open(QIODevice::WriteOnly);
    q.write(
        QStringLiteral(
            "set list on;\nselect g.*, h.ORG_NAME, h.TITLE from LOG_T g, HISTORY h where g.HIS_NO = h.HIS_NO "
            "and g.DT_FROM >= '2024/03/01' and g.DT_FROM < '2024/03/02' order by g.LOG_NO;\n")
            .toUtf8());
    q.close();
    QProcess isql;
    t.restart();
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                QStringLiteral("masterkey"), QStringLiteral("-i"), sqlFile, QStringLiteral("-o"),
                dir.path() + QStringLiteral("/isql.txt"), Cmn::DbPath});
    isql.waitForFinished(-1);
    const double isqlSec = t.elapsed() / 1000.0;
    std::printf("isql-fb prints %lld rows:   %.2f s (%lld MB of text, exit %d)\n", rows, isqlSec,
                QFileInfo(dir.path() + QStringLiteral("/isql.txt")).size() >> 20, isql.exitCode());
    QFile::remove(dir.path() + QStringLiteral("/isql.txt"));

    dm.IBDatabase1.open();
    const long before = peakRssKb();
    resetPeakRss();
    const long base = peakRssKb();
    t.restart();
    const QString csv = dir.path() + QStringLiteral("/day.csv");
    ExportCsvFile(dm, csv, day, day);
    const double csvSec = t.elapsed() / 1000.0;
    std::printf(
        "ExportCsvFile %lld rows:    %.2f s (%.2f x isql-fb, %lld MB), peak RSS %ld MB during the export "
        "(%ld MB when it began; %ld MB peak before)\n",
        rows, csvSec, csvSec / isqlSec, QFileInfo(csv).size() >> 20, peakRssKb() / 1024, base / 1024,
        before / 1024);
    QFile::remove(csv);

    if (TExl::officeProgram().isEmpty()) {
        std::printf("workbook: LibreOffice Calc is not installed\n");
        return 0;
    }
    const QString xls = dir.path() + QStringLiteral("/day.xls");
    for (int round = 1; round <= 2; ++round) {
        t.restart();
        ExportExcelFile(dm, xls, QDate(2024, 4, 1), QDate(2024, 4, 1), {}, false);
        const double total = t.elapsed() / 1000.0;
        t.restart();
        {
            TExl x;
            x.OpenBook(SendLogExport::TemplatePath());
            x.QuitApp();
        }
        const double office = t.elapsed() / 1000.0;
        std::printf(
            "ExportExcelFile %lld rows (%s profile): %.2f s, of which about %.2f s start and end the office "
            "(%lld KB workbook)\n",
            sheetRows, round == 1 ? "new" : "kept", total, office, QFileInfo(xls).size() >> 10);
    }
    return 0;
}
