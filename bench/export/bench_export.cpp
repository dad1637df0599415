// Send-log export figures: the CSV of a day holding ROWS sends (default 1,000,000) against isql-fb
// printing the same rows from the same file (list mode, to a file), with the peak memory of the
// export and the peak temporary space the database engine used for it (its sort files in
// $FIREBIRD_TMP, a folder of the benchmark's own; the engine may unlink them while they are open, so
// the open files of the process are measured); and the workbook of a day holding SHEET_ROWS sends
// (default 10,000) through LibreOffice, with the time of each office operation (the helper's trace)
// and of the office's start and end. OTHER_ROWS (default 0) sends spread over the 30 days before
// stand for the rest of a send log that keeps 100 days.
//
// usage: bench_export [ROWS [SHEET_ROWS [OTHER_ROWS]]]      (figures only; nothing passes or fails)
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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// User and system time of the process so far.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's load over the last minute (other programs share the processors).
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

// Bytes of the files under `folder` that the process has open (deleted ones included) or that lie
// in it.
qint64 tempBytes(const QByteArray &folder)
{
    qint64 total = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0 || !QByteArray(target, n).startsWith(folder))
            continue;
        struct stat st
        {
        };
        if (::stat(link.constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    for (const QFileInfo &fi : QDir(QFile::decodeName(folder)).entryInfoList(QDir::Files | QDir::Hidden)) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(fi.absoluteFilePath()).constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

// The peak of tempBytes() while it lives, sampled every 20 ms.
class TempSampler
{
public:
    explicit TempSampler(const QString &folder)
        : m_folder(QFile::encodeName(folder))
        , m_thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), tempBytes(m_folder));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {}
    ~TempSampler() { stop(); }
    qint64 stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        return m_peak;
    }

private:
    QByteArray m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_peak{0};
    std::thread m_thread;
};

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
    const qint64 otherRows = argc > 3 ? QByteArray(argv[3]).toLongLong() : 0;
    QTemporaryDir dir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.path() + QStringLiteral("/fblock")));
    const QString fbTmp = dir.path() + QStringLiteral("/fbtmp");
    QDir().mkpath(fbTmp);
    qputenv("FIREBIRD_TMP", QFile::encodeName(fbTmp));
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
    for (int d = 30; d >= 1 && otherRows > 0; --d)
        fill(dm.IBDatabase1, QDate(2024, 3, 1).addDays(-d).toString(Qt::ISODate), otherRows / 30);
    fill(dm.IBDatabase1, QStringLiteral("2024-03-01"), rows);
    fill(dm.IBDatabase1, QStringLiteral("2024-04-01"), sheetRows);
    std::printf("filled %lld + %lld (+ %lld on other days) send-log rows in %.1f s\n", rows, sheetRows,
                otherRows / 30 * 30, t.elapsed() / 1000.0);
    const QDate day(2024, 3, 1);

    // isql-fb first (the embedded engine opens the file exclusively, so our connection closes). It
    // runs the export's own two statements (as the application log shows them): the count with the
    // range of LOG_NO, then the rows between those numbers in LOG_NO order.
    const QString countSql = SendLogExport::CountSql(day, day);
    qint64 firstLogNo = 0, lastLogNo = 0;
    {
        Fb::Query count(dm.IBDatabase1);
        count.setSql(countSql);
        count.open();
        firstLogNo = count.fieldByName(QStringLiteral("LOG_NO_MIN")).asInteger();
        lastLogNo = count.fieldByName(QStringLiteral("LOG_NO_MAX")).asInteger();
        count.close();
    }
    dm.IBDatabase1.close();
    const QString sqlFile = dir.path() + QStringLiteral("/q.sql");
    QFile q(sqlFile);
    q.open(QIODevice::WriteOnly);
    q.write((QStringLiteral("set list on;\n") + countSql + QStringLiteral(";\n") +
             SendLogExport::DataSql(day, day, firstLogNo, lastLogNo) + QStringLiteral(";\n"))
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
    TempSampler sampler(fbTmp);
    const double cpuBefore = cpuSeconds();
    ExportCsvFile(dm.IBDatabase1, csv, day, day);
    const double cpu = cpuSeconds() - cpuBefore;
    const double csvSec = t.elapsed() / 1000.0;
    const qint64 temp = sampler.stop();
    std::printf(
        "ExportCsvFile %lld rows:    %.2f s (%.2f x isql-fb, %lld MB; processor time %.2f s, load average "
        "%s), peak RSS %ld MB during the export (%ld MB when it began; %ld MB peak before), engine temporary "
        "files at most %lld MB\n",
        rows, csvSec, csvSec / isqlSec, QFileInfo(csv).size() >> 20, cpu, loadAverage().constData(),
        peakRssKb() / 1024, base / 1024, before / 1024, temp >> 20);
    QFile::remove(csv);

    if (TExl::officeProgram().isEmpty()) {
        std::printf("workbook: LibreOffice Calc is not installed\n");
        return 0;
    }
    const QString xls = dir.path() + QStringLiteral("/day.xls");
    const QString trace = dir.path() + QStringLiteral("/exl-trace.txt");
    qputenv("PELTOSMS_EXL_TRACE", QFile::encodeName(trace));
    for (int round = 1; round <= 2; ++round) {
        QFile::remove(trace);
        t.restart();
        ExportExcelFile(dm.IBDatabase1, xls, QDate(2024, 4, 1), QDate(2024, 4, 1));
        const double total = t.elapsed() / 1000.0;
        QFile traced(trace);
        traced.open(QIODevice::ReadOnly);
        std::printf("  office operations (time in the office, size of the request):\n");
        for (const QByteArray &line : traced.readAll().split('\n'))
            if (!line.isEmpty())
                std::printf("    %s\n", line.constData());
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
