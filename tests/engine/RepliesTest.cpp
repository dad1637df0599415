// What comes back from the phones, through the system as the program builds it: replies kept in
// RECV_T, opt-outs honoured by the running job from its next pass on, and a line that went quiet
// during a run mailed about, and mailed again when it is back.
#include "SendEngineFixture.h"

#include "MailServers.h"
#include "QuietLineWatch.h"
#include "ReplyDesk.h"
#include "ReplyWriter.h"

#include <QJsonDocument>

namespace EngineTest {
namespace {

class RepliesTest : public SendEngineTest
{
protected:
    int sendsTo(const QString &number) const
    {
        int n = 0;
        for (const QJsonObject &o : m_sim->journal())
            if (o.value(QStringLiteral("to")).toString() == number)
                ++n;
        return n;
    }
    QStringList resultsOf(TJobRun &run, const QString &number)
    {
        QStringList out;
        for (int r = 0; r < run.state().Dest.GetTelCount(); ++r)
            if (cell(run, r, TDestModel::ColTelNo) == number)
                out << cell(run, r, TDestModel::ColResult);
        return out;
    }
};

// A run of 1,000 rows on two lines. Four senders of early rows, whose numbers come again later in
// the list, reply while it runs: "停止" and "ｽﾄｯﾌﾟ" encoded once, "配信停止してください" encoded twice
// by the phone; "停止しないでください" is no opt-out. The three opt-outs are on the do-not-send list
// at once: their later rows show "禁止番号" and never reach a phone; the fourth number is sent to
// again. Every reply is kept with the run it answered, and REMOVENO has the three numbers with the
// names of their job rows and the reply as memo.
TEST_F(RepliesTest, OptOutsDuringARunStopTheLaterRowsForTheirNumbers)
{
    startPhones(2);
    const QString x = QStringLiteral("09055550001"), y = QStringLiteral("09055550002"),
                  z = QStringLiteral("09055550003"), w = QStringLiteral("09055550004");
    std::vector<RowSpec> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({QStringLiteral("0800000%1").arg(i, 4, 10, QLatin1Char('0'))});
    const QString repliers[] = {x, y, z, w};
    for (int k = 0; k < 4; ++k) {
        rows[size_t(5 + k)] = {repliers[k], -99, QStringLiteral("返信者") + QString::number(k + 1)};
        rows[size_t(600 + 100 * k)] = {repliers[k], -99, QStringLiteral("返信者") + QString::number(k + 1)};
    }
    rows[990] = {x, -99, QStringLiteral("返信者1")};
    Dialogs::Script script;
    TJobRun &run = addJob(1, rows);
    ASSERT_TRUE(m_engine->btnStartClick(1));

    bool replied = false;
    QDeadlineTimer deadline(240000);
    while (!jobStopped(1) && !deadline.hasExpired()) {
        m_engine->DispatchPass();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (!replied && run.state().CurRow > 40) {
            // A reply answers a send already in the send log (its writer may lag behind under load).
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return column(QStringLiteral("select count(*) from LOG_T where TEL_NO in ('%1', '%2', "
                                                 "'%3', '%4')")
                                      .arg(x, y, z, w)) == QStringList{QStringLiteral("4")};
                },
                15000));
            m_sim->command(QStringLiteral("@1 sms-receive ") + x + QStringLiteral(" 停止"));
            m_sim->command(QStringLiteral("@2 sms-receive ") + y + QStringLiteral(" ｽﾄｯﾌﾟ"));
            m_sim->command(QStringLiteral("@1 sms-receive --twice ") + z +
                           QStringLiteral(" 配信停止してください"));
            m_sim->command(QStringLiteral("@2 sms-receive ") + w + QStringLiteral(" 停止しないでください"));
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return m_runtime->replyWriter().idle() &&
                           column(QStringLiteral("select count(*) from RECV_T")) ==
                               QStringList{QStringLiteral("4")};
                },
                15000));
            replied = true;
        }
    }
    ASSERT_TRUE(jobStopped(1)) << "the run did not end";
    waitLinesFree();

    for (const QString &n : {x, y, z}) {
        EXPECT_EQ(sendsTo(n), 1) << n.toStdString();
        EXPECT_TRUE(doNotSend().contains(n)) << n.toStdString();
    }
    EXPECT_EQ(resultsOf(run, x),
              (QStringList{QStringLiteral("成功"), QStringLiteral("禁止番号"), QStringLiteral("禁止番号")}));
    EXPECT_EQ(resultsOf(run, z), (QStringList{QStringLiteral("成功"), QStringLiteral("禁止番号")}));
    EXPECT_EQ(resultsOf(run, w), (QStringList{QStringLiteral("成功"), QStringLiteral("成功")}));
    EXPECT_EQ(sendsTo(w), 2);
    EXPECT_FALSE(doNotSend().contains(w));

    const QString hisNo = column(QStringLiteral("select max(HIS_NO) from HISTORY")).value(0);
    EXPECT_EQ(
        column(QStringLiteral("select TEL_NO || '|' || MESSAGE || '|' || OPT_OUT || '|' || HIS_NO || '|' || "
                              "(select TEL_NO from LOG_T l where l.LOG_NO = r.LOG_NO) from RECV_T r order "
                              "by TEL_NO")),
        (QStringList{x + QStringLiteral("|停止|1|") + hisNo + QLatin1Char('|') + x,
                     y + QStringLiteral("|ｽﾄｯﾌﾟ|1|") + hisNo + QLatin1Char('|') + y,
                     z + QStringLiteral("|配信停止してください|1|") + hisNo + QLatin1Char('|') + z,
                     w + QStringLiteral("|停止しないでください|0|") + hisNo + QLatin1Char('|') + w}));
    EXPECT_EQ(
        column(QStringLiteral(
            "select TEL_NO || '|' || TEL_NAME || '|' || TEL_MEMO from REMOVENO order by TEL_NO")),
        (QStringList{x + QStringLiteral("|返信者1|受信: 停止"), y + QStringLiteral("|返信者2|受信: ｽﾄｯﾌﾟ"),
                     z + QStringLiteral("|返信者3|受信: 配信停止してください")}));
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("配信停止の受信")), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("配信停止の受信 CH=1 TEL=") + x +
                             QStringLiteral(" 語=停止 禁止番号に登録")));
}

// A line whose phone is gone for more than the configured minutes while a job runs: one mail to
// the failure mail's recipients naming the line, its port, its number and since when, and one more
// when the phone is back. A quiet line while nothing runs is not mailed about.
TEST_F(RepliesTest, AQuietLineIsMailedAboutOnceAndAgainWhenItIsBack)
{
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    // Phone 1 only; line 2 waits for its phone.
    m_sim = std::make_unique<LinkTest::PhoneSim>(QStringList{QStringLiteral("--port"), QString::number(base),
                                                             QStringLiteral("--own-number"),
                                                             QStringLiteral("09011110001")});
    ASSERT_PHONES(*m_sim);
    writeDevices({{base, 0, QStringLiteral("電話1")}, {base + 1, 0, QStringLiteral("電話2")}});
    WriteIniString(ReplyKeys::Section, ReplyKeys::QuietLineMinutes, QStringLiteral("5"));
    m_runtime = std::make_unique<TRuntime>();
    ASSERT_TRUE(m_runtime->open());
    m_engine = &m_runtime->engine();
    m_lines = &m_runtime->lines();
    ASSERT_TRUE(pumpUntil([&] { return m_lines->Item(0)->ClientConnecting(); }, 15000));
    TCtrl c = ctrl();
    c.MailServer.SenderMail = QStringLiteral("pelto@example.com");
    c.MailServer.SmtpServer = QStringLiteral("127.0.0.1");
    c.MailServer.SmtpPort = QString::number(smtp.port());
    c.MailServer.SmtpAuthType = 0;
    c.MAIL_ERROR_TO = QStringLiteral("admin@example.com");
    setCtrl(c);
    TQuietLineWatch &watch = m_runtime->quietLines();
    double clock = DateTimeUtil::now();
    watch.now = [&clock] { return clock; };
    const double minute = 1.0 / 1440;

    watch.check();
    clock += 10 * minute;
    watch.check(); // nothing runs: no mail
    EXPECT_EQ(watch.mailsPosted(), 0);

    Dialogs::Script script;
    std::vector<RowSpec> rows(200, RowSpec{QStringLiteral("08000000001")});
    addJob(1, rows);
    ASSERT_TRUE(m_engine->btnStartClick(1));
    clock += minute;
    watch.check(); // runs now; quiet for 11 minutes: mailed
    clock += 10 * minute;
    watch.check(); // once
    EXPECT_EQ(watch.mailsPosted(), 1);

    LinkTest::PhoneSim second({QStringLiteral("--port"), QString::number(base + 1),
                               QStringLiteral("--own-number"), QStringLiteral("09022220002")});
    ASSERT_TRUE(pumpUntil([&] { return m_lines->Item(1)->ClientConnecting(); }, 15000));
    clock += minute;
    watch.check();
    watch.check();
    EXPECT_EQ(watch.mailsPosted(), 2);
    ASSERT_TRUE(pumpUntil([&] { return smtp.events(QStringLiteral("message")).size() == 2; }, 15000));
    const auto mails = smtp.events(QStringLiteral("message"));
    EXPECT_EQ(mails[0].value(QStringLiteral("subject")).toString(), QStringLiteral("SMS回線切断通知 (CH2)"));
    EXPECT_EQ(mails[1].value(QStringLiteral("subject")).toString(), QStringLiteral("SMS回線復旧通知 (CH2)"));
    const QString down = mails[0].value(QStringLiteral("body")).toString();
    const QStringList parts = {
        QStringLiteral("回線: ﾁｬﾈﾙ2 電話2"), QStringLiteral("ポート: ") + QString::number(base + 1),
        QStringLiteral("切断: ") + DateTimeUtil::format(DateTimeUtil::PatDateTime, clock - 22 * minute)};
    for (const QString &part : parts)
        EXPECT_TRUE(down.contains(part)) << part.toStdString() << "\n" << down.toStdString();
    EXPECT_TRUE(
        mails[1].value(QStringLiteral("body")).toString().contains(QStringLiteral("電話番号: 09022220002")));
    m_engine->StopIfRunning(1);
}

// peltosms-tool job run stands on the same system: a reply "停止" that arrives while it sends is
// kept, and the number's later row is not sent to.
class RepliesToTheTool : public World
{
};

TEST_F(RepliesToTheTool, AReplyWhileTheToolRunsIsKeptAndHonoured)
{
    ASSERT_TRUE(createDatabaseForTheTool());
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 1);
    const QString x = QStringLiteral("09077770003");
    TPeltoTelObject job;
    job.Title = QStringLiteral("返信テスト");
    job.Message = QStringLiteral("ご案内");
    const int count = 24; // a row a pass (500 ms)
    for (int i = 0; i < count; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = (i == 2 || i == count - 1) ? x : QStringLiteral("0901%1").arg(i, 7, 10, QLatin1Char('0'));
        r->CustName = QStringLiteral("客%1").arg(i + 1);
    }
    const QString file = path(QStringLiteral("reply.qjb"));
    job.SaveToFile(file);
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base)});
    ASSERT_PHONES(sim);
    auto run = startJobRun(common, file, {});
    ASSERT_TRUE(run->waitForStarted(5000));
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 5; }, 60000)) << run->readAll().toStdString();
    sim.command(QStringLiteral("sms-receive ") + x + QStringLiteral(" 停止"));
    ASSERT_TRUE(run->waitForFinished(120000));
    ASSERT_EQ(run->exitCode(), 0) << run->readAll().toStdString();

    int sends = 0;
    for (const QJsonObject &o : sim.journal())
        sends += o.value(QStringLiteral("to")).toString() == x;
    EXPECT_EQ(sends, 1);
    auto saved = TPeltoTelObject::Load(file);
    EXPECT_EQ(saved->Items(count - 1)->ResultCd, -1);
    EXPECT_EQ(column(QStringLiteral("select TEL_NO || '|' || MESSAGE || '|' || OPT_OUT from RECV_T")),
              QStringList{x + QStringLiteral("|停止|1")});
    EXPECT_EQ(column(QStringLiteral("select TEL_NO || '|' || TEL_NAME from REMOVENO")),
              QStringList{x + QStringLiteral("|客3")});
}

} // namespace
} // namespace EngineTest
