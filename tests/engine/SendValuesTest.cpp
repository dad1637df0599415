// What of a job's data reaches the phone and the records: values that hold line ends, numbers
// written every which way, numbers that cannot be sent, and values longer than their columns,
// through the dispatcher, real workers, the phone simulator and a Firebird file.
#include "SendEngineFixture.h"

#include "DoNotSendList.h"

using namespace EngineTest;
using namespace Engine;
using namespace Qt::StringLiterals;

namespace {

// A CR inside an imported name would end the send request: the rest of the name would reach the
// phone as a command of its own, an SMS to a number on the do-not-send list that is no
// destination. The phone sees one request, to the destination, with the whole message.
TEST_F(SendEngineTest, ACarriageReturnInAValueNeverEndsTheRequest)
{
    startPhones(1);
    doNotSend().add(u"09088888888"_s);
    Dialogs::Script script;
    const QString name = u"山田\rAT+SMS09088888888,当選しました\r\n"_s;
    TJobRun &run = addJob(1, {{u"09011112222"_s, -99, name}}, u"<#名前#>様\r\nご案内です。\x1B\0"_s);
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    const QString sent = u"山田\nAT+SMS09088888888,当選しました\n様\nご案内です。"_s;
    const auto sms = m_sim->journal();
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].value(u"to"_s).toString(), u"09011112222"_s);
    EXPECT_EQ(sms[0].value(u"message"_s).toString(), sent);
    EXPECT_EQ(cell(run, 0, TDestModel::ColResult), u"成功"_s);
    // the send log holds the message as it was sent
    EXPECT_EQ(column(u"select MESSAGE from LOG_T"_s), QStringList{sent});
}

// Do-not-send numbers match whatever way the destination or the stored number is written: blanks,
// full-width digits, hyphens in the job, and a number stored with hyphens before the list was
// normalised. Only the one other destination is sent, in its normal form.
TEST_F(SendEngineTest, DoNotSendNumbersMatchInTheirNormalForm)
{
    startPhones(1);
    exec(u"insert into REMOVENO (TEL_NO, TEL_NAME) values ('090-7777-7777', '以前の登録')"_s);
    EXPECT_EQ(RegisterDoNotSend(m_runtime->dm(), u"０８０ ６６６６－６６６６"_s, u"新規"_s, QString(),
                                DateTimeUtil::now()),
              u"08066666666"_s);
    m_runtime->reloadDoNotSend();
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{u"090 7777 7777"_s},
                              {u"０９０７７７７７７７７"_s},
                              {u"09077777777"_s},
                              {u"080-6666-6666"_s},
                              {u"090 1111 2222"_s}});
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(run, r, TDestModel::ColResult), u"禁止番号"_s) << r;
    EXPECT_EQ(run.state().Totals.DoNotSend, 4);
    const auto sms = m_sim->journal();
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].value(u"to"_s).toString(), u"09011112222"_s);
    EXPECT_EQ(column(u"select TEL_NO from LOG_T"_s), QStringList{u"09011112222"_s});
}

// An empty number and "abc" are never sent: each is a failure "番号不正" without a line, counted
// and logged like one, and the run goes on. Corrected, a restart from the failures sends it once.
TEST_F(SendEngineTest, NumbersThatCannotBeSentFailWithoutALine)
{
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{QString()}, {u"abc"_s}, {u"09011112222"_s}, {u"０９０ ２２２２ ３３３３"_s}});
    ASSERT_TRUE(m_engine->btnStartClick(1));
    EXPECT_TRUE(runUntilStopped(1));
    auto sms = m_sim->journal();
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_EQ(sms[0].value(u"to"_s).toString(), u"09011112222"_s);
    EXPECT_EQ(sms[1].value(u"to"_s).toString(), u"09022223333"_s);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(run, r, TDestModel::ColResult), u"番号不正"_s) << r;
        EXPECT_EQ(cell(run, r, TDestModel::ColState), u"2"_s) << r;
        EXPECT_EQ(cell(run, r, TDestModel::ColExecNum), u"1"_s) << r;
        EXPECT_EQ(cell(run, r, TDestModel::ColChNo), QString()) << r;
    }
    EXPECT_EQ(run.state().Totals.Failures, 2);
    EXPECT_EQ(run.state().Totals.Successes, 2);
    EXPECT_EQ(run.state().Totals.Sent, 4);
    EXPECT_EQ(run.state().Totals.Unsent, 0);
    EXPECT_EQ(column(u"select TEL_NO || '|' || CH_NO || '|' || RESULT_CD || '|' || RESULT_NM from LOG_T "
                     "order by LOG_NO"_s),
              (QStringList{u"|0|2|番号不正"_s, u"abc|0|2|番号不正"_s, u"09011112222|1|1|成功"_s,
                           u"09022223333|1|1|成功"_s}));
    EXPECT_TRUE(logText().contains(DispatchTexts::BadNumber + u"1Row=2, OrdNo=2, TelNo=abc"_s));

    // The number corrected in the list: a restart from the failures sends it, and only it.
    TDestRow corrected = run.state().Dest.row(1);
    corrected.TelNo = u"09033334444"_s;
    run.state().Dest.setRow(1, corrected);
    run.setModified(false);
    viewOf(run).choose = [](const TCallTypeOffer &) { return CallTypes::FromFailures; };
    ASSERT_TRUE(m_engine->btnStartClick(1)) << script.texts().join(u'|').toStdString();
    EXPECT_TRUE(runUntilStopped(1));
    sms = m_sim->journal();
    ASSERT_EQ(sms.size(), 3u);
    EXPECT_EQ(sms[2].value(u"to"_s).toString(), u"09033334444"_s);
    EXPECT_EQ(cell(run, 1, TDestModel::ColResult), u"成功"_s);
    EXPECT_EQ(cell(run, 0, TDestModel::ColResult), u"番号不正"_s);
    EXPECT_EQ(cell(run, 0, TDestModel::ColExecNum), u"2"_s);
}

// A title far longer than its HISTORY column does not refuse the run: the row holds its prefix.
TEST_F(SendEngineTest, AnOverlongTitleStillStartsTheRun)
{
    startPhones(1);
    Dialogs::Script script;
    TJobRun &run = addJob(1, {{u"09011112222"_s}});
    run.state().Settings.Title = u"件"_s.repeated(4050); // 8,100 bytes
    ASSERT_TRUE(m_engine->btnStartClick(1)) << script.texts().join(u'|').toStdString();
    EXPECT_TRUE(runUntilStopped(1));
    EXPECT_EQ(column(u"select octet_length(TITLE) from HISTORY"_s), QStringList{u"400"_s});
    EXPECT_EQ(column(u"select TITLE from HISTORY"_s), QStringList{u"件"_s.repeated(200)});
    EXPECT_EQ(m_sim->journal().size(), 1u);
}

} // namespace
