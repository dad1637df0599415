// The list of links and the link's log writer.
#include "TelComList.h"
#include "LinkTestUtil.h"
#include "TelComLogger.h"

#include <QPointer>

using namespace LinkTest;

namespace {

// Add returns each new link's index in insertion order. Sort orders the links by port number, so
// 60602, 60600 and 60601 become b, c, a. Both -1 and Count() fall outside the range, and Items
// throws TTelComError with this exact message text for each of them.
TEST(TelComList, AddItemsDeleteSortAndRange)
{
    TTelCom a, b, c;
    a.setPortNo(60602);
    b.setPortNo(60600);
    c.setPortNo(60601);
    TTelComList list;
    EXPECT_EQ(list.Add(&a), 0);
    EXPECT_EQ(list.Add(&b), 1);
    EXPECT_EQ(list.Add(&c), 2);
    EXPECT_EQ(list.Count(), 3);
    list.Sort();
    EXPECT_EQ(list.Items(0), &b);
    EXPECT_EQ(list.Items(1), &c);
    EXPECT_EQ(list.Items(2), &a);
    for (int bad : {-1, 3}) {
        try {
            list.Items(bad);
            FAIL() << bad;
        } catch (const TTelComError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("インデックスがリストの範囲を超えています"));
        }
    }
    // Deleting index 0 moves c to the front. Index 2 is now past the end, so Delete throws just as
    // Items does.
    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0), &c);
    EXPECT_THROW(list.Delete(2), TTelComError);
}

// The list holds links without owning them; the QObject parent owns the link here. If Clear or the
// list's destruction freed the link, the QPointer would become null.
TEST(TelComList, NeverFreesItsLinks)
{
    QObject owner;
    QPointer<TTelCom> link = new TTelCom(&owner);
    {
        TTelComList list;
        list.Add(link);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        list.Add(link);
    }
    EXPECT_FALSE(link.isNull());
}

// fileNameAt joins the folder, the prefix, an underscore, the yyyyMMdd date of the given time and
// the suffix. So 23:59:59.999 and 00:00 the next morning land in different files.
TEST(TelComLogger, DailyFileNamedAfterThePort)
{
    QTemporaryDir dir;
    TTelComLogger log(dir.path(), QStringLiteral("TelCom60600"), QStringLiteral(".log"));
    const QString folder = dir.path() + QLatin1Char('/');
    EXPECT_EQ(log.fileNameAt(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59, 999))),
              folder + QStringLiteral("TelCom60600_20240131.log"));
    // past midnight the next day's file
    EXPECT_EQ(log.fileNameAt(QDateTime(QDate(2024, 2, 1), QTime(0, 0))),
              folder + QStringLiteral("TelCom60600_20240201.log"));
    // A fixed clock makes both the file name and the written timestamp predictable.
    log.setClock([] { return QDateTime(QDate(2024, 1, 31), QTime(9, 0)); });
    log.Add(QStringLiteral("COM60600: 接続"));
    QFile f(folder + QStringLiteral("TelCom60600_20240131.log"));
    // The test waits for the write by pumping events for up to three seconds.
    ASSERT_TRUE(pumpUntil([&] { return f.exists() && f.size() > 0; }, 3000));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The line holds the clock's time to the millisecond, then the message in the log's own byte
    // encoding (two bytes per character here, not UTF-8), and ends in CR LF.
    EXPECT_EQ(f.readAll(), QByteArray("2024/01/31 09:00:00.000 COM60600: \x90\xDA\x91\xB1\r\n"));
}

} // namespace
