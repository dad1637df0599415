// The result journal's figures:
//  1. one send's records (the "about to send" and the answer, each on disk before the worker goes
//     on) with 1, 4 and 10 workers writing at once, in a folder of the temporary location (the
//     same disk as a job folder is likely to be, not a memory file system);
//  2. the replay of the journal of a 100,000-row run into its job: intact, and with a record in
//     the middle spoilt (every unreadable part is searched for the job's numbers).
#include "DateTimeUtil.h"
#include "PeltoTelObject.h"
#include "ResultJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

QString numberOf(int row)
{
    return QStringLiteral("090%1").arg(row, 8, 10, QLatin1Char('0'));
}

void writers(const QString &dir, int workers, int sendsEach)
{
    const QString file = dir + QStringLiteral("/w%1.qjb").arg(workers);
    TResultJournal j;
    j.begin(file, 1, DateTimeUtil::now(), workers);
    std::vector<double> perSendMs(size_t(workers * sendsEach));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int k = 0; k < sendsEach; ++k) {
                const int row = w * sendsEach + k;
                QElapsedTimer t;
                t.start();
                const double now = DateTimeUtil::now();
                j.sending(row, row + 1, numberOf(row), w + 1, now);
                j.result(row, row + 1, numberOf(row), 1, now, 1, QStringLiteral("1"), w + 1,
                         QStringLiteral("08012345678"), now);
                perSendMs[size_t(row)] = double(t.nsecsElapsed()) / 1e6;
            }
        });
    for (std::thread &t : threads)
        t.join();
    j.finish();
    std::sort(perSendMs.begin(), perSendMs.end());
    std::printf("journal records of one send, %2d workers: median %.2f ms, 95%% %.2f ms, max %.2f ms\n",
                workers, perSendMs[perSendMs.size() / 2], perSendMs[perSendMs.size() * 95 / 100],
                perSendMs.back());
}

void replay(const QString &dir, bool spoil)
{
    constexpr int Rows = 100000;
    const QString file = dir + QStringLiteral("/big.qjb");
    TPeltoTelObject job;
    for (int i = 0; i < Rows; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = numberOf(i);
    }
    {
        TResultJournal j;
        j.begin(file, 1, 46000.5, 10);
        for (int i = 0; i < Rows; ++i) {
            // unsynced: only the bytes matter here
            j.doNotSend(i, i + 1, numberOf(i));
        }
    }
    if (spoil) {
        QFile f(TResultJournal::PathFor(file));
        f.open(QIODevice::ReadWrite);
        QByteArray b = f.readAll();
        b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
        f.seek(0);
        f.write(b);
    }
    QElapsedTimer t;
    t.start();
    const TJournalRecovery rec = RecoverJournal(job, file, 10);
    std::printf("replay of a %d-row journal (%s): %lld ms, %d marks put back, damaged %d\n", Rows,
                spoil ? "one record spoilt" : "intact", t.elapsed(), rec.doNotSend, rec.damaged ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench-journal-XXXXXX"));
    for (const int workers : {1, 4, 10})
        writers(dir.path(), workers, 200);
    replay(dir.path(), false);
    replay(dir.path(), true);
    return 0;
}
