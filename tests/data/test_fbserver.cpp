// The data module through a Firebird server on 127.0.0.1 that the test starts and stops itself.
#include "DataTestSupport.h"
#include "FbTestServer.h"

#include "DateTimeUtil.h"
#include "IniFile.h"
#include "PeltoCmn.h"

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
