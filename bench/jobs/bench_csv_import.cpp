// Destination import throughput: a Shift_JIS CSV file with every value quoted, a header line and
// one number in ten repeated, imported with duplicate skipping into a job (reading the file
// included), against Python's csv module only reading the same file (cp932, every row into a
// list), both timed inside their own process in the same run, as processor time (user + system). Two sizes
// show whether the cost grows with the square of the rows. "job" imports into a job's rows (as peltosms-tool
// does), "window" into a job window's destination list (TDestModel) handed over every 20 ms as the window
// does it, "no-rows" into a target that only counts the destinations (reading, splitting, numbers and
// duplicates without storing rows).
//   bench_csv_import [lines...] [--rounds N]        (default: 50000 500000, 3 rounds, best taken)
#include "Cp932.h"
#include "CsvImport.h"
#include "DestEntry.h"
#include "DestModel.h"
#include "PeltoTelObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

const char16_t *const Surnames[] = {u"佐藤", u"鈴木", u"高橋", u"田中", u"伊藤", u"渡辺", u"山本", u"中村",
                                    u"小林", u"加藤", u"吉田", u"山田", u"佐々木", u"山口", u"松本", u"井上"};
const char16_t *const GivenNames[] = {u"太郎", u"花子", u"翔太", u"陽菜", u"大翔", u"結衣", u"蓮", u"美咲"};
const char16_t *const Prefectures[] = {u"東京都", u"神奈川県", u"大阪府", u"愛知県", u"福岡県", u"北海道"};
const char16_t *const Cities[] = {u"新宿区西新宿", u"横浜市中区本町", u"大阪市北区梅田", u"名古屋市中区栄",
                                  u"福岡市博多区博多駅前", u"札幌市中央区北一条西"};

QByteArray makeCsv(int lines)
{
    std::mt19937 rng(20261213);
    QString text = QStringLiteral("\"電話番号\",\"氏名\",\"郵便番号\",\"都道府県\",\"市区町村番地\"\r\n");
    text.reserve(qsizetype(lines) * 64);
    for (int i = 1; i < lines; ++i) {
        // One line in ten repeats an earlier number, some numbers lost their leading zero.
        const int n = (i % 10 == 0) ? int(rng() % unsigned(i)) : i;
        const QString tel = (n % 7 == 0 ? QStringLiteral("90-") : QStringLiteral("090-")) +
                            QString::number(1000 + n / 10000).right(4) + QLatin1Char('-') +
                            QString::number(n % 10000).rightJustified(4, QLatin1Char('0'));
        const int p = int(rng() % 6);
        text += QLatin1Char('"') + tel + QStringLiteral("\",\"") + QString::fromUtf16(Surnames[rng() % 16]) +
                QStringLiteral(" ") + QString::fromUtf16(GivenNames[rng() % 8]) + QStringLiteral("\",\"") +
                QString::number(100 + int(rng() % 900)) + QLatin1Char('-') + QString::number(1000 + int(rng() % 9000)) +
                QStringLiteral("\",\"") + QString::fromUtf16(Prefectures[p]) + QStringLiteral("\",\"") +
                QString::fromUtf16(Cities[p]) + QString::number(1 + int(rng() % 30)) + QStringLiteral("-") +
                QString::number(1 + int(rng() % 20)) + QStringLiteral("\"\r\n");
    }
    return Cp932::fromUnicode(text);
}

// Takes the destinations and keeps only their count: the import without the job's row storage.
class CountingTarget : public TDestinationTarget
{
public:
    int destinationCount() const override { return 0; }
    qint32 lastOrdNo() const override { return 0; }
    void collectTelNos(TTelNoSet &) const override {}
    void appendDestination(TDestination &&) override { ++count; }
    qint64 count = 0;
};

// Processor time of this process in milliseconds: on a shared machine the wall clock also counts
// the time other programs hold the processor. Python's side is timed the same way.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

const char *const PythonReader = R"(
import csv, sys, time
path, rounds = sys.argv[1], int(sys.argv[2])
best = None
for _ in range(rounds):
    t = time.process_time()
    with open(path, encoding='cp932', newline='') as f:
        rows = list(csv.reader(f))
    e = time.process_time() - t
    best = e if best is None else min(best, e)
print('%.3f %d' % (best * 1000.0, len(rows)))
)";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    int rounds = 3;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args.at(++i).toInt());
        else if (args.at(i).toInt() > 1)
            sizes.append(args.at(i).toInt());
    }
    if (sizes.isEmpty())
        sizes = {50000, 500000};

    QTemporaryDir dir;
    std::printf("%-9s %8s %11s %11s %11s %11s %9s %9s %14s\n", "lines", "MB", "job ms", "window ms", "no-rows ms",
                "python ms", "job/py", "window/py", "job ns/line");
    for (const int lines : sizes) {
        const QString path = dir.filePath(QStringLiteral("list.csv"));
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(makeCsv(lines)) < 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        TCsvImportSettings s;
        s.columns = {0, 1, 2, 3};
        s.addrNum = 2;
        s.kakomu = true;
        s.dedup = true;
        s.hasTitle = true;
        double best = -1;
        double bestParse = -1;
        double bestModel = -1;
        for (int r = 0; r < rounds; ++r) {
            TDestModel model;
            const double t = cpuMs();
            TCsvSource source;
            if (!source.load(path, nullptr))
                return 1;
            TDestModelTarget target(model);
            QElapsedTimer sinceFlush;
            sinceFlush.start();
            ImportCsv(source, s, target, [&](qint64 linesRead) {
                if ((linesRead & 63) == 0 && sinceFlush.elapsed() >= 20) {
                    target.flush();
                    sinceFlush.restart();
                }
                return true;
            });
            target.flush();
            const double ms = cpuMs() - t;
            bestModel = bestModel < 0 ? ms : std::min(bestModel, ms);
        }
        TCsvImportResult last;
        for (int r = 0; r < rounds; ++r) {
            const double t = cpuMs();
            TCsvSource source;
            if (!source.load(path, nullptr))
                return 1;
            CountingTarget target;
            ImportCsv(source, s, target);
            const double ms = cpuMs() - t;
            bestParse = bestParse < 0 ? ms : std::min(bestParse, ms);
        }
        for (int r = 0; r < rounds; ++r) {
            TPeltoTelObject job;
            const double t = cpuMs();
            TCsvSource source;
            if (!source.load(path, nullptr))
                return 1;
            TJobDestinations target(job);
            last = ImportCsv(source, s, target);
            const double ms = cpuMs() - t;
            best = best < 0 ? ms : std::min(best, ms);
        }

        QProcess py;
        py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(PythonReader), path,
                                              QString::number(rounds)});
        double pyMs = -1;
        if (py.waitForFinished(600000) && py.exitCode() == 0)
            pyMs = QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char(' ')).value(0).toDouble();
        else
            std::fprintf(stderr, "python3 failed: %s\n", py.readAllStandardError().constData());

        std::printf("%-9d %8.1f %11.1f %11.1f %11.1f %11.1f %9.2f %9.2f %14.0f   (imported %lld, duplicates %lld)\n",
                    lines, double(QFile(path).size()) / 1e6, best, bestModel, bestParse, pyMs,
                    pyMs > 0 ? best / pyMs : 0.0, pyMs > 0 ? bestModel / pyMs : 0.0, best * 1e6 / lines,
                    static_cast<long long>(last.imported), static_cast<long long>(last.duplicates));
        std::fflush(stdout);
    }
    return 0;
}
