#include "ThreadLogger.h"
#include "Cp932.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>
#include <gtest/gtest.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits (bounded) until the file holds at least `count` lines.
bool waitForLines(const QString &path, int count)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (fileBytes(path).count("\r\n") >= count)
            return true;
        QThread::msleep(2);
    }
    return false;
}

TEST(ThreadLogger, LineStampedAtQueueingLandsInTheFileOfTheHourItIsWritten)
{
    QTemporaryDir dir;
    const QDateTime before(QDate(2024, 1, 31), QTime(9, 59, 59, 999));
    const QDateTime after(QDate(2024, 1, 31), QTime(10, 0, 0, 5));
    std::atomic<int> calls{0};
    {
        TThreadLogger log(dir.path(), QStringLiteral("peltosms"), QStringLiteral(".txt"), true,
                          QStringLiteral("yyyymmdd_hh"));
        // first call: the stamp taken by Add; every later call: the writer choosing the file
        log.setClock([&] { return calls++ == 0 ? before : after; });
        log.Add(QStringLiteral("境界の行"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("peltosms_20240131_09.txt"))));
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("peltosms_20240131_10.txt"))),
              QByteArray("2024/01/31 09:59:59.999 ") + Cp932::fromUnicode(u"境界の行") + "\r\n");
}

TEST(ThreadLogger, DestroyWritesEveryQueuedLineInOrder)
{
    QTemporaryDir dir;
    {
        TThreadLogger log(dir.path(), QStringLiteral("peltosms_ch2"), QStringLiteral(".txt"), false,
                          QString());
        for (int i = 0; i < 1000; ++i)
            log.Add(QStringLiteral("送信 %1").arg(i));
    }
    const QList<QByteArray> lines = fileBytes(dir.filePath(QStringLiteral("peltosms_ch2.txt"))).split('\n');
    ASSERT_EQ(lines.size(), 1001); // the last split is the empty rest after the final CR LF
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lines[i], Cp932::fromUnicode(QStringLiteral("送信 %1\r").arg(i))) << i;
}

TEST(ThreadLogger, LinesFromManyThreadsAreAllWritten)
{
    QTemporaryDir dir;
    {
        TThreadLogger log(dir.path(), QStringLiteral("mt"), QStringLiteral(".txt"), true, QString());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 500; ++i)
                    log.Add(QStringLiteral("t%1 %2").arg(t).arg(i));
            });
        for (auto &th : threads)
            th.join();
    }
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("mt.txt"))).count("\r\n"), 2000);
}

TEST(ThreadLogger, FolderAndExtensionAreNormalised)
{
    QTemporaryDir dir;
    const QDateTime when(QDate(2024, 1, 31), QTime(9, 0));
    TThreadLogger a(dir.path(), QStringLiteral("peltosms"), QStringLiteral("txt"), true,
                    QStringLiteral("yyyymmdd_hh"));
    TThreadLogger b(dir.path() + QLatin1Char('/'), QStringLiteral("peltosms"), QStringLiteral(".txt"), true,
                    QStringLiteral("yyyymmdd_hh"));
    EXPECT_EQ(a.fileNameAt(when), b.fileNameAt(when));
    EXPECT_EQ(a.fileNameAt(when), dir.path() + QStringLiteral("/peltosms_20240131_09.txt"));
    TThreadLogger plain(dir.path(), QStringLiteral("TelCom60600"), QStringLiteral(".log"), true, QString());
    EXPECT_EQ(plain.fileNameAt(when), dir.path() + QStringLiteral("/TelCom60600.log"));
}

TEST(ThreadLogger, MissingFolderDropsLinesUntilItIsBack)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("log"));
    ASSERT_TRUE(QDir().mkpath(folder));
    TThreadLogger log(folder, QStringLiteral("app"), QStringLiteral(".txt"), false, QString());
    const QString file = folder + QStringLiteral("/app.txt");
    log.Add(QStringLiteral("first"));
    ASSERT_TRUE(waitForLines(file, 1));

    ASSERT_TRUE(QDir(folder).removeRecursively());
    log.Add(QStringLiteral("lost"));
    log.Flush();                         // the writer gives up on the line; nothing reaches the caller
    EXPECT_FALSE(QDir(folder).exists()); // the log never creates its folder

    ASSERT_TRUE(QDir().mkpath(folder));
    log.Add(QStringLiteral("back"));
    ASSERT_TRUE(waitForLines(file, 1));
    EXPECT_EQ(fileBytes(file), QByteArray("back\r\n"));
}

} // namespace
