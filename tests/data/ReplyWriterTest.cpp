// The received SMS on their way to RECV_T: the last send to the number, the registration of an
// opt-out, texts of every shape, and nothing lost while the database is gone.
#include "DataTestSupport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "Replies.h"
#include "ReplyWriter.h"
#include "SchemaUpgrade.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace {

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

TReply reply(const QString &tel, const QString &text, double at = DateTimeUtil::now())
{
    TReply r;
    r.DtRecv = at;
    r.ChNo = 1;
    r.MyTelNo = QStringLiteral("09000000001");
    r.TelNo = tel;
    r.Message = text;
    return r;
}

} // namespace

class ReplyWriterTest : public DbTest
{
protected:
    void TearDown() override
    {
        m_writer.reset();
        DbTest::TearDown();
    }
    TReplyWriter &startWriter()
    {
        m_writer = std::make_unique<TReplyWriter>(TdmCmn::ConnectionParams(), Cmn::AppDataDir);
        m_writer->start();
        return *m_writer;
    }
    std::unique_ptr<TReplyWriter> m_writer;
};

// A reply names the run and the send-log row of the last send to its number; an opt-out puts the
// number on REMOVENO once (with the name of that send and the memo "受信: " + text), a second one
// leaves the row alone; a number never sent to has neither. The window's reading lists them newest
// first with the run's title and filters by number, text and opt-out.
TEST_F(ReplyWriterTest, RepliesNameTheirLastSendAndOptOutsRegisterOnce)
{
    createAndConnect();
    exec(QStringLiteral("insert into HISTORY (HIS_NO, TITLE) values (7, '夏の案内')"));
    for (const auto &[logNo, hisNo] : {std::pair{10, 6}, std::pair{11, 7}, std::pair{12, 7}})
        exec(QStringLiteral(
                 "insert into LOG_T (LOG_NO, TEL_NO, CUST_NAME, HIS_NO) values (%1, '%2', '山田', %3)")
                 .arg(logNo)
                 .arg(logNo == 12 ? QStringLiteral("08011112222") : QStringLiteral("09012345678"))
                 .arg(hisNo));
    TReplyWriter &w = startWriter();
    const double t = DateTimeUtil::now();
    TReply stop = reply(QStringLiteral("09012345678"), QStringLiteral("停止"), t);
    stop.OptOut = stop.Register = true;
    w.post(stop);
    TReply again = reply(QStringLiteral("09012345678"), QStringLiteral("停止してください"), t + 1.0 / 86400);
    again.OptOut = again.Register = true;
    again.Name = QStringLiteral("別名");
    w.post(again);
    w.post(reply(QStringLiteral("07000000000"), QStringLiteral("どなたですか"), t + 2.0 / 86400));
    ASSERT_TRUE(waitFor([&] { return w.idle(); }, 10000));

    EXPECT_EQ(
        rows(QStringLiteral("select TEL_NO, MESSAGE, OPT_OUT, HIS_NO, LOG_NO from RECV_T order by RECV_NO")),
        (QStringList{QStringLiteral("09012345678|停止|1|7|11"),
                     QStringLiteral("09012345678|停止してください|1|7|11"),
                     QStringLiteral("07000000000|どなたですか|0|<null>|<null>")}));
    EXPECT_EQ(rows(QStringLiteral("select TEL_NO, TEL_NAME, TEL_MEMO from REMOVENO")),
              QStringList{QStringLiteral("09012345678|山田|受信: 停止")});

    Fb::Database db(TdmCmn::ConnectionParams());
    db.open();
    TReplyCondition all{QDate::currentDate(), QDate::currentDate(), QString(), false};
    std::vector<TReplyRow> listed = SearchReplies(db, all);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].TelNo, QStringLiteral("07000000000")); // newest first
    EXPECT_EQ(listed[2].Title, QStringLiteral("夏の案内"));
    EXPECT_EQ(listed[0].Title, QString());
    struct Filter
    {
        QString text;
        bool optOut;
        size_t count;
    };
    for (const Filter &f :
         {Filter{QStringLiteral("0901234"), false, 2}, Filter{QStringLiteral("ください"), false, 1},
          Filter{QStringLiteral("どなた"), true, 0}, Filter{QString(), true, 2}}) {
        TReplyCondition c = all;
        c.Filter = f.text;
        c.OptOutOnly = f.optOut;
        EXPECT_EQ(SearchReplies(db, c).size(), f.count) << f.text.toStdString() << f.optOut;
    }
    // Another day: nothing.
    TReplyCondition tomorrow{QDate::currentDate().addDays(1), QDate::currentDate().addDays(1), QString(),
                             false};
    EXPECT_TRUE(SearchReplies(db, tomorrow).empty());
}

// Texts of every shape are stored: 10,000 double-byte characters whole, a longer one cut on a
// character boundary with a log line, quotes, an empty text, a sender that is no phone number.
TEST_F(ReplyWriterTest, EveryShapeOfReplyIsStored)
{
    createAndConnect();
    TReplyWriter &w = startWriter();
    const QString tenThousand = QStringLiteral("あ").repeated(10000);
    const QString longer = QStringLiteral("い").repeated(10001);
    const QStringList texts = {tenThousand, longer, QStringLiteral("it's \"ok\"; --"), QString(),
                               QStringLiteral("a\nb")};
    for (const QString &text : texts)
        w.post(reply(QStringLiteral("NTT-Info"), text));
    ASSERT_TRUE(waitFor([&] { return w.idle(); }, 10000));
    EXPECT_EQ(rows(QStringLiteral("select octet_length(MESSAGE) from RECV_T order by RECV_NO")),
              (QStringList{QStringLiteral("20000"), QStringLiteral("20000"), QStringLiteral("13"),
                           QStringLiteral("0"), QStringLiteral("3")}));
    EXPECT_EQ(rows(QStringLiteral("select distinct TEL_NO from RECV_T")),
              QStringList{QStringLiteral("NTT-Info")});
    EXPECT_TRUE(DataTest::logText().contains(QStringLiteral("RECV_T.MESSAGE cut to 20000 of 20002 bytes")));
}

// While the database is not there the replies wait (posting never waits for it); they are stored
// once it is back. What a writer could not store before its end stays in the journal, and the next
// writer stores it first: every reply once, none twice.
TEST_F(ReplyWriterTest, NothingIsLostWhileTheDatabaseIsGone)
{
    TReplyWriter &w = startWriter(); // no database file yet
    for (int i = 0; i < 500; ++i)
        w.post(
            reply(QStringLiteral("0901111%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("a%1").arg(i)));
    QThread::msleep(300);
    EXPECT_EQ(w.pending(), 500);
    createAndConnect(); // the database comes (back)
    ASSERT_TRUE(waitFor([&] { return w.idle(); }, 20000));
    EXPECT_EQ(rows(QStringLiteral("select count(*) from RECV_T")), QStringList{QStringLiteral("500")});

    // 1,000 replies in a burst, and the writer ends at once: the rest waits in the journal.
    for (int i = 500; i < 1500; ++i)
        w.post(
            reply(QStringLiteral("0901111%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("a%1").arg(i)));
    m_writer->stop(TReplyWriter::AnswerBoundMs);
    m_writer.reset();
    TReplyWriter &next = startWriter();
    ASSERT_TRUE(waitFor([&] { return next.idle(); }, 30000));
    EXPECT_EQ(rows(QStringLiteral("select count(*), count(distinct MESSAGE) from RECV_T")),
              QStringList{QStringLiteral("1500|1500")});
    m_writer.reset();
    EXPECT_EQ(QFile(Cmn::AppDataDir + QLatin1Char('/') + TReplyWriter::JournalName).size(), 0);
}

// An existing database gets the table, its numbers and indexes from the schema upgrade, one step
// each, and the retention deletes the replies before the cut-off's day.
TEST_F(ReplyWriterTest, AnOlderDatabaseGetsTheTableAndTheRetentionDeletesOldReplies)
{
    createAndConnect();
    m_dm.reset();
    for (const char *sql : {"drop table RECV_T", "drop generator SEQ_RECV_NO", "drop index IX_LOG_T_TEL_NO"})
        exec(QString::fromLatin1(sql));
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    for (const QString &step : {QStringLiteral("SEQ_RECV_NO"), QStringLiteral("RECV_T"),
                                QStringLiteral("IX_RECV_T_DT_RECV_DESC"), QStringLiteral("IX_LOG_T_TEL_NO")})
        EXPECT_TRUE(DataTest::logText().contains(QStringLiteral("SchemaUpgrade step=") + step +
                                                 QStringLiteral(" end")))
            << step.toStdString();
    TReplyWriter &w = startWriter();
    const double today = DateTimeUtil::now();
    w.post(reply(QStringLiteral("0901"), QStringLiteral("old"), today - 40));
    w.post(reply(QStringLiteral("0902"), QStringLiteral("new"), today - 2));
    ASSERT_TRUE(waitFor([&] { return w.idle(); }, 10000));
    m_dm->DbDeleteOldLog(today - 30);
    EXPECT_EQ(rows(QStringLiteral("select MESSAGE from RECV_T")), QStringList{QStringLiteral("new")});
}


// peltosms-tool replies: the replies printed newest first, the opt-outs alone, the CSV as the
// send-log export writes it (CP932, every field quoted, a formula-like text neutralised), and the
// exit codes of a bad range, a bad file name and a database that is not there.
TEST_F(ReplyWriterTest, TheToolListsAndWritesTheReplies)
{
    createAndConnect();
    exec(QStringLiteral("insert into HISTORY (HIS_NO, TITLE) values (3, '秋の案内')"));
    exec(QStringLiteral("insert into LOG_T (LOG_NO, TEL_NO, HIS_NO) values (1, '09012345678', 3)"));
    TReplyWriter &w = startWriter();
    const double t = DateTimeUtil::fromDateTime(QDateTime(QDate(2026, 5, 1), QTime(10, 0)));
    TReply stop = reply(QStringLiteral("09012345678"), QStringLiteral("停止"), t);
    stop.OptOut = true;
    w.post(stop);
    w.post(reply(QStringLiteral("09087654321"), QStringLiteral("=1+2\n\"はい\""), t + 1.0 / 24));
    ASSERT_TRUE(waitFor([&] { return w.idle(); }, 10000));
    m_writer.reset();
    m_dm.reset(); // the embedded database is the tool's now

    const auto tool = [this](const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), path(QStringLiteral("common")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELTO_TOOL_PATH), QStringList{QStringLiteral("replies")} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                          QString::fromUtf8(p.readAllStandardError())};
    };
    const QStringList db = {QStringLiteral("--db"), Cmn::DbPath};
    auto [rc, out, err] = tool(db + QStringList{QStringLiteral("--from"), QStringLiteral("2026/05/01"),
                                                QStringLiteral("--to"), QStringLiteral("2026-05-01")});
    EXPECT_EQ(rc, 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("2026/05/01 11:00:00  CH1  09087654321  -  =1+2 / \"はい\"\n"
                                  "2026/05/01 10:00:00  CH1  09012345678  停止  停止  [秋の案内]\n"));
    std::tie(rc, out, err) = tool(db + QStringList{QStringLiteral("--opt-out-only")});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.count(QLatin1Char('\n')), 1);
    const QString csv = path(QStringLiteral("replies.csv"));
    std::tie(rc, out, err) = tool(db + QStringList{csv});
    EXPECT_EQ(rc, 0) << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("wrote 2 replies to ") + csv + QLatin1Char('\n'));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(Cp932::toUnicode(f.readAll()),
              QStringLiteral(
                  "\"受信日時\",\"ﾁｬﾝﾈﾙ\",\"受信番号\",\"送信元番号\",\"本文\",\"停止\",\"履歴No.\","
                  "\"送信No.\",\"タイトル\"\r\n"
                  "\"2026/05/01 11:00:00\",\"1\",\"09000000001\",\"09087654321\",\"'=1+2\n\"\"はい\"\"\","
                  "\"\",\"\",\"\",\"\"\r\n"
                  "\"2026/05/01 10:00:00\",\"1\",\"09000000001\",\"09012345678\",\"停止\",\"停止\",\"3\","
                  "\"1\",\"秋の案内\"\r\n"));
    struct Bad
    {
        QStringList args;
        int rc;
    };
    for (const Bad &b : {Bad{{QStringLiteral("--from"), QStringLiteral("2026/13/01")}, 2},
                         Bad{{QStringLiteral("--from"), QStringLiteral("2026/05/02"), QStringLiteral("--to"),
                              QStringLiteral("2026/05/01")},
                             2},
                         Bad{{QStringLiteral("out.txt")}, 2}, Bad{{QStringLiteral("--bogus")}, 2},
                         Bad{{QStringLiteral("--db"), path(QStringLiteral("none/SMSDB.FDB"))}, 1}}) {
        const QStringList args = b.args.contains(QStringLiteral("--db")) ? b.args : db + b.args;
        EXPECT_EQ(std::get<0>(tool(args)), b.rc) << b.args.join(QLatin1Char(' ')).toStdString();
    }
}
