// Application log throughput: lines per second from Add() into the file, and the time Add() takes.
#include "ThreadLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The first argument sets the number of lines, 200,000 by default; std::atoi turns text that
    // is not a number into 0.
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir dir;
    const QString msg =
        QStringLiteral("TTddThread.Execute 送信結果=成功 TelNo=09012345678 ch=3 所要時間=2秒");

    std::vector<qint64> addNs;
    // Reserving up front keeps push_back from reallocating inside the timed loop, so the Add()
    // times are not inflated by vector growth.
    addNs.reserve(size_t(lines));
    QElapsedTimer total;
    total.start();
    {
        TThreadLogger log(dir.path(), QStringLiteral("peltosms"), QStringLiteral(".txt"), true,
                          QStringLiteral("yyyymmdd_hh"));
        QElapsedTimer t;
        for (int i = 0; i < lines; ++i) {
            t.start();
            log.Add(msg);
            addNs.push_back(t.nsecsElapsed());
        }
        // This is read inside the block, before the logger's destructor runs, so it counts only
        // the time to hand the lines to Add().
        const qint64 queuedMs = total.elapsed();
        std::printf("queued %d lines in %lld ms\n", lines, static_cast<long long>(queuedMs));
    } // destructor writes every queued line
    // Clamping to 1 ms keeps the rate division finite when the whole run takes under a
    // millisecond.
    const qint64 ms = std::max<qint64>(1, total.elapsed());
    // Sorting makes the percentiles plain indexes: with 200,000 samples the median is element
    // 100,000 and p99 is element 198,000.
    std::sort(addNs.begin(), addNs.end());
    qint64 bytes = 0;
    // Every file in the temporary folder is summed, whatever names the logger gives them.
    for (const QFileInfo &fi : QDir(dir.path()).entryInfoList(QDir::Files))
        bytes += fi.size();
    std::printf("written: %d lines, %lld bytes in %lld ms = %.0f lines/s\n", lines,
                static_cast<long long>(bytes), static_cast<long long>(ms), lines * 1000.0 / double(ms));
    std::printf("Add(): median %lld ns, p99 %lld ns, max %lld ns\n",
                static_cast<long long>(addNs[addNs.size() / 2]),
                static_cast<long long>(addNs[addNs.size() * 99 / 100]), static_cast<long long>(addNs.back()));
    return 0;
}
