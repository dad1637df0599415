#include "ThreadLogger.h"
#include "Cp932.h"
#include "PeltoCmn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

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

// Control characters in a value cannot start a line of their own in the file.
TEST(ThreadLogger, ControlCharactersAreEscaped)
{
    struct Case
    {
        QString message;
        QByteArray written;
    };
    const Case cases[] = {
        {QStringLiteral("path=C:\\data\r\n2024/01/31 09:00:00.000 forged"),
         "path=C:\\data\\r\\n2024/01/31 09:00:00.000 forged\r\n"},
        {QStringLiteral("lone\rCR and lone\nLF"), "lone\\rCR and lone\\nLF\r\n"},
        {QString::fromUtf16(u"esc\x1B[31m nul\0 del\x7F ls\u2028 nel\u0085", 27),
         "esc\\x1B[31m nul\\x00 del\\x7F ls\\u2028 nel\\x85\r\n"},
        {QStringLiteral("tab\tstays 日本語"), "tab\tstays " + Cp932::fromUnicode(u"日本語") + "\r\n"},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        {
            TThreadLogger log(dir.path(), QStringLiteral("x"), QStringLiteral(".txt"), false, QString());
            log.Add(c.message);
        }
        EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("x.txt"))), c.written) << c.message.toStdString();
    }
}

// While the writer is stuck (a slow disk), the queue stops at its bound: further lines are
// dropped at once and counted, and the writer then says in one line how many were lost.
TEST(ThreadLogger, FullQueueDropsAndCountsTheLostLines)
{
    QTemporaryDir dir;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> writerHeld{false};
    {
        TThreadLogger log(dir.path(), QStringLiteral("q"), QStringLiteral(".txt"), false, QString());
        log.setCapacity(10);
        // without time stamps only the writer asks the clock (for the file name): hold it there
        log.setClock([&] {
            std::unique_lock lock(m);
            writerHeld = true;
            cv.wait(lock, [&] { return open; });
            return QDateTime::currentDateTime();
        });
        log.Add(QStringLiteral("first"));
        QElapsedTimer t;
        t.start();
        while (!writerHeld.load() && t.elapsed() < 10000)
            QThread::msleep(1);
        ASSERT_TRUE(writerHeld.load());
        for (int i = 0; i < 100; ++i)
            log.Add(QStringLiteral("line %1").arg(i));
        EXPECT_EQ(log.droppedCount(), 90u);
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
    QByteArray expected = "first\r\n";
    for (int i = 0; i < 10; ++i)
        expected += "line " + QByteArray::number(i) + "\r\n";
    expected += "TThreadLogger lines dropped (queue full). Count=90\r\n";
    EXPECT_EQ(fileBytes(dir.filePath(QStringLiteral("q.txt"))), expected);
}

// Threads that still log while the application log is released (shutdown) have their lines
// written or dropped; none reaches a freed logger (the thread sanitizer build checks this).
TEST(ThreadLogger, LoggingWhileTheApplicationLogIsReleased)
{
    QTemporaryDir dir;
    Cmn::AppLog().set(std::make_shared<TThreadLogger>(dir.path(), QStringLiteral("app"),
                                                      QStringLiteral(".txt"), false, QString()));
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                LogAlways(QStringLiteral("worker"));
                ++added;
            }
        });
    while (added.load() < 1000)
        QThread::msleep(1);
    Cmn::AppLog().release().reset(); // as the shutdown does
    const int atRelease = added.load();
    while (added.load() < atRelease + 1000)
        QThread::msleep(1); // logging after the release is dropped
    stop = true;
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(Cmn::AppLog().get(), nullptr);
    const qsizetype written = fileBytes(dir.filePath(QStringLiteral("app.txt"))).count("\r\n");
    EXPECT_GE(written, 1000);
    EXPECT_LT(written, added.load());
}

} // namespace
