// The history search over a large HISTORY table: total time, the time until the first row (the
// count and the sorted list; the window reads on a worker, so this is how long its progress bar
// waits) and the memory the listed rows take.
// Usage: bench_history_search [rows, default 100000]
#include "DmCmn.h"
#include "HistorySearch.h"
#include "PeltoCmn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Resident memory of the process in KiB (Linux), 0 when unknown.
long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The machine's load over the last minute (other programs share the processors).
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.path() + QStringLiteral("/fblock")));
    Cmn::DbPath = dir.path() + QStringLiteral("/SMSDB.FDB");
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    TdmCmn dm;
    if (!dm.ConnectAtStart())
        return 1;
    dm.IBDatabase1.execute(
        QStringLiteral("execute block as declare i integer = 0; begin while (i < ") + QString::number(rows) +
        QStringLiteral(
            ") do begin insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, DT_TO, TITLE, TOTAL, "
            "FILE_NAME) values (:i + 1, '2024/03/01 09:00:00', '2024/03/01 09:00:00', "
            "'2024/03/01 18:00:00', '定期案内 第' || :i || '回', 5000, '定期案内_' || :i || '.qjb'); "
            "i = i + 1; end end"));

    // First as databases without the descending HIS_NO index hold the history (the engine sorts
    // whole rows), then along the index.
    for (const bool indexed : {false, true}) {
        dm.IBDatabase1.execute(QStringLiteral("alter index IX_HISTORY_HIS_NO_DESC ") +
                               (indexed ? QStringLiteral("active") : QStringLiteral("inactive")));
        for (const char *title : {"", "案内"}) {
            TSearchCondition condition;
            condition.Title = QString::fromUtf8(title);
            const long before = residentKiB();
            QElapsedTimer total;
            QElapsedTimer gap;
            qint64 firstRowNs = -1;
            total.start();
            gap.start();
            const auto progress = [&](int position, int) {
                if (position == 1)
                    firstRowNs = gap.nsecsElapsed();
                return true;
            };
            const std::vector<THistoryRow> found = SearchHistory(dm, condition, progress);
            const double seconds = double(total.nsecsElapsed()) / 1e9;
            THistoryModel model;
            model.setRows(found);
            const long after = residentKiB();
            std::printf("%s, title '%s': %zu rows in %.2f s (%.0f rows/s); first row after %.1f ms; "
                        "memory of the list about %.1f MiB; load average %s\n",
                        indexed ? "along the HIS_NO index" : "without the HIS_NO index", title, found.size(),
                        seconds, double(found.size()) / seconds, double(firstRowNs) / 1e6,
                        double(after - before) / 1024.0, loadAverage().constData());
        }
    }
    return 0;
}
