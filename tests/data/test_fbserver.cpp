// The data module through a Firebird server on 127.0.0.1 that the test starts and stops itself.
#include "DataTestSupport.h"
#include "FbTestServer.h"

#include "DateTimeUtil.h"
#include "IniFile.h"
#include "PeltoCmn.h"

#include <QElapsedTimer>

TEST_F(DbTest, ThroughALocalServer)
{
    FbTestServer server;
    QString error;
    ASSERT_TRUE(server.start(path(QStringLiteral("server")), IniKeys::DbUser.defaultValue,
                             IniKeys::DbPassword.defaultValue, &error))
        << qPrintable(error);
    Cmn::DbPath = server.databasePath(path(QStringLiteral("SMSDB.FDB")));
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());

    TCtrl c = TCtrl::Defaults();
    c.MAIL_ERROR_SUBJECT = QStringLiteral("～異常～ ① '件名'");
    c.MailServer.SmtpPwd = QStringLiteral("ServerSecret-5150");
    m_dm->SaveCtrl(c);
    TCtrl read;
    ASSERT_TRUE(m_dm->GetCtrl(read));
    EXPECT_EQ(read.MAIL_ERROR_SUBJECT, c.MAIL_ERROR_SUBJECT);
    EXPECT_EQ(read.MailServer.SmtpPwd, c.MailServer.SmtpPwd);

    TDiaLog row;
    row.DT_FROM = DateTimeUtil::now();
    row.TEL_NO = QStringLiteral("09012345678");
    row.MESSAGE = QStringLiteral("お知らせ～ 'テスト'");
    row.RESULT_CD = 1;
    row.RESULT_NM = QStringLiteral("成功");
    const Fb::ConnectParams params = m_dm->IBDatabase1.params();
    EXPECT_EQ(DataTest::insertFromThreads(params, 10, 20, row), 200);
    EXPECT_EQ(
        rows(QStringLiteral("select count(*), count(distinct LOG_NO), count(distinct CH_NO) from LOG_T")),
        QStringList{QStringLiteral("200|200|10")});
    EXPECT_EQ(rows(QStringLiteral("select distinct MESSAGE from LOG_T")), QStringList{row.MESSAGE});

    // The user and password come from the configuration file.
    Cmn::Ini = new TIniFile(path(QStringLiteral("peltosms.ini")));
    Cmn::Ini->write(IniKeys::DbPassword, QStringLiteral("not-the-password"));
    {
        TdmCmn other;
        QString message;
        EXPECT_FALSE(other.ConnectAtStart(&message));
        EXPECT_TRUE(message.contains(QStringLiteral("user name and password are not defined")))
            << qPrintable(message);
    }
    delete Cmn::Ini;
    Cmn::Ini = nullptr;

    // With the server gone a send-log insert fails, is logged with its statement, and the caller goes on.
    m_dm.reset();
    server.stop();
    TLineConnection line(params);
    EXPECT_FALSE(TdmCmn::InsertDialLog(line, row));
    const QString log = DataTest::logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral(" dmCmn.InsertDialLog ERROR: Unable to complete network request")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("\\r\\n★SQL=insert into LOG_T (LOG_NO,")));
    EXPECT_FALSE(log.contains(QStringLiteral("ServerSecret-5150")));
}

// A server that hangs (SIGSTOP) holds no caller beyond its bound: a statement on an open
// connection is cut off and fails, with the reason before the database's own text; a new
// connection gives up after its connect timeout; once the server answers again, the same data
// module goes on (its connection is made anew), and nothing of the statement that was cut off was
// stored.
TEST_F(DbTest, AServerThatHangsHoldsNoCallerBeyondTheBound)
{
    FbTestServer server;
    QString error;
    ASSERT_TRUE(server.start(path(QStringLiteral("server")), IniKeys::DbUser.defaultValue,
                             IniKeys::DbPassword.defaultValue, &error))
        << qPrintable(error);
    Cmn::DbPath = server.databasePath(path(QStringLiteral("SMSDB.FDB")));
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    const THistoryJob run{DateTimeUtil::now(), DateTimeUtil::now(), 0.0, QStringLiteral("凍結"), 3, 0, 0};
    const qint32 hisNo = m_dm->InsertHistory(run, QStringLiteral("a.qjb"), QStringLiteral("/b.qjb"));

    ASSERT_TRUE(server.freeze());
    QElapsedTimer t;
    t.start();
    QString message;
    try {
        m_dm->UpdateHistory({run.FileNameDt, run.DtFrom, run.DtFrom, run.Title, 3, 2, 1}, hisNo);
    } catch (const Fb::Error &e) {
        message = e.message();
    }
    EXPECT_GE(t.elapsed(), TdmCmn::AnswerBoundMs - 100);
    EXPECT_LT(t.elapsed(), TdmCmn::AnswerBoundMs + 2500);
    EXPECT_TRUE(
        message.startsWith(DmCmnText::MsgNoAnswer.arg(TdmCmn::AnswerBoundMs / 1000) + QStringLiteral("\r\n")))
        << qPrintable(message);

    Fb::ConnectParams quick = TdmCmn::ConnectionParams();
    quick.connectTimeout = 1;
    TLineConnection line(quick);
    TDiaLog row;
    row.DT_FROM = DateTimeUtil::now();
    row.TEL_NO = QStringLiteral("09012345678");
    t.restart();
    EXPECT_FALSE(TdmCmn::InsertDialLog(line, row, true));
    EXPECT_LT(t.elapsed(), 3000);

    ASSERT_TRUE(server.thaw());
    m_dm->UpdateHistory({run.FileNameDt, run.DtFrom, run.DtFrom, run.Title, 3, 2, 1}, hisNo);
    EXPECT_TRUE(TdmCmn::InsertDialLog(line, row, true));
    line.database.close();
    EXPECT_EQ(DataTest::rows(Cmn::DbPath, QStringLiteral("select CALL_NUM from HISTORY")),
              QStringList{QStringLiteral("3")});
    EXPECT_EQ(DataTest::rows(Cmn::DbPath, QStringLiteral("select count(*) from LOG_T")),
              QStringList{QStringLiteral("1")});
    m_dm.reset();
}
