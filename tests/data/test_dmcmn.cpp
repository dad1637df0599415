// The data module against real database files in a temporary folder (embedded engine).
#include "DataTestSupport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "PeltoCmn.h"
#include "SecretBox.h"
#include "ThreadLogger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <iterator>

using DataTest::logText;

namespace {

// Builds a value in DateTimeUtil's double form from calendar fields. The hour, minute and second
// default to zero, so at(2024, 3, 10) is the start of that day. Tests use it both for inputs and
// for expected values, so the expectations follow whatever scale fromDateTime uses.
double at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return DateTimeUtil::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
}

// Several fields differ from what GetCtrl fills in for an empty table (LOG_DAY_NUM 30 against 100,
// SEND_INTERVAL 5 against 2, DEBUG_FLG false, SmtpPort "587" against "25"), so a test can see that
// they were overwritten. The subject holds a quote and the body a CRLF, so the statements show
// quote doubling and the log shows control-character escaping.
TCtrl sampleCtrl()
{
    TCtrl c;
    c.LOG_DAY_NUM = 30;
    c.SEND_INTERVAL = 5;
    c.DEBUG_FLG = false;
    c.MailServer.SenderMail = QStringLiteral("sender@example.jp");
    c.MailServer.SmtpServer = QStringLiteral("smtp.example.jp");
    c.MailServer.SmtpPort = QStringLiteral("587");
    c.MailServer.SmtpAuthType = 2;
    c.MailServer.SmtpUserId = QStringLiteral("user");
    c.MailServer.PopBeforeFlg = true;
    c.MailServer.SleepMsec = QStringLiteral("300");
    c.MailServer.PopServer = QStringLiteral("pop.example.jp");
    c.MailServer.PopPort = QStringLiteral("110");
    c.MailServer.PopAuthType = 1;
    c.MailServer.PopUserId = QStringLiteral("popuser");
    c.MAIL_ERROR_TO = QStringLiteral("a@example.jp, b@example.jp");
    c.MAIL_ERROR_CC = QStringLiteral("c@example.jp");
    c.MAIL_ERROR_SUBJECT = QStringLiteral("件名'テスト");
    c.MAIL_ERROR_BODY = QStringLiteral("本文\r\n2行目");
    c.MAIL_ERROR_COUNT_TALK = 4;
    return c;
}

// DT_TO stays 0.0, the unset time, which must be written as an unquoted null. The quote in
// CUST_NAME, the percent sign in ADDRESS and the quote-and-semicolon text in MESSAGE must all come
// back from the table exactly as written.
TDiaLog sampleLog()
{
    TDiaLog l;
    l.CH_NO = 3;
    l.DT_FROM = at(2024, 3, 10, 18, 30, 5);
    l.DT_TO = 0.0;
    l.TEL_TYPE = 1;
    l.MY_TEL_NO = QStringLiteral("08011112222");
    l.TEL_NO = QStringLiteral("09012345678");
    l.CUST_NAME = QStringLiteral("山田'太郎");
    l.ZIP_CD = QStringLiteral("100-0001");
    l.ADDRESS = QStringLiteral("東京都千代田区１－１ 50%");
    l.MESSAGE = QStringLiteral("<#名前#>様 '; drop table LOG_T; --");
    l.RESULT_CD = 1;
    l.RESULT_NM = QStringLiteral("成功");
    l.EXEC_NUM = 1;
    l.HIS_NO = 7;
    return l;
}

} // namespace

// QuotedSql doubles every embedded quote and leaves '%' alone. Both a null and an empty QString
// become the empty literal '', never null. SqlDateOrNull maps 0.0 to a bare null and otherwise
// formats with the given pattern. SqlBool writes the characters '1' and '0' as quoted text.
TEST(SqlLiterals, QuotingAndDates)
{
    EXPECT_EQ(QuotedSql(QString()), QStringLiteral("''"));
    EXPECT_EQ(QuotedSql(QStringLiteral("it's 50% 'x'")), QStringLiteral("'it''s 50% ''x'''"));
    EXPECT_EQ(SqlDateOrNull(DateTimeUtil::PatDateTime, 0.0), QStringLiteral("null"));
    EXPECT_EQ(SqlDateOrNull(DateTimeUtil::PatDateTime, at(2024, 3, 9, 7, 5, 9)),
              QStringLiteral("'2024/03/09 07:05:09'"));
    EXPECT_EQ(SqlDateOrNull(DateTimeUtil::PatDate, at(2024, 3, 9, 7, 5, 9)), QStringLiteral("'2024/03/09'"));
    EXPECT_EQ(SqlDateTime(at(2024, 12, 31, 23, 59, 59)), QStringLiteral("'2024/12/31 23:59:59'"));
    EXPECT_EQ(SqlBool(true), QStringLiteral("'1'"));
    EXPECT_EQ(SqlBool(false), QStringLiteral("'0'"));
}

TEST_F(DbTest, EmptySettingsGiveDefaultsThenFirstSaveInsertsAndLaterSavesUpdate)
{
    createAndConnect();
    // Switched off first so the test can see GetCtrl turn detailed logging back on when no
    // settings row exists.
    Cmn::DebugLogEnabled = false;
    TCtrl c = sampleCtrl();
    // With CTRL_T empty, GetCtrl returns false and overwrites the fields checked below with
    // defaults. Values from sampleCtrl do not survive: SEND_INTERVAL goes from 5 to 2 and SmtpPort
    // from "587" to "25".
    EXPECT_FALSE(m_dm->GetCtrl(c));
    EXPECT_EQ(c.LOG_DAY_NUM, 100);
    EXPECT_EQ(c.SEND_INTERVAL, 2);
    EXPECT_TRUE(c.DEBUG_FLG);
    EXPECT_TRUE(Cmn::DebugLogEnabled); // detailed logging stays on until the settings are saved
    EXPECT_EQ(c.MailServer.SmtpPort, QStringLiteral("25"));
    EXPECT_EQ(c.MailServer.SleepMsec, QStringLiteral("300"));
    EXPECT_EQ(c.MailServer.PopPort, QStringLiteral("110"));
    EXPECT_EQ(c.MailServer.SmtpAuthType, 0);
    EXPECT_FALSE(c.MailServer.PopBeforeFlg);
    EXPECT_TRUE(c.MailServer.SenderMail.isEmpty());
    EXPECT_TRUE(c.MAIL_ERROR_TO.isEmpty());
    EXPECT_EQ(c.MAIL_ERROR_SUBJECT, QStringLiteral("SMS送信異常通知"));
    EXPECT_EQ(c.MAIL_ERROR_BODY,
              QStringLiteral("管理者どの\r\n\r\nお世話になります。ペルトです。\r\nSMS送信で連続異常が発生して"
                             "いますので\r\nご確認お願いいたします。"));
    EXPECT_EQ(c.MAIL_ERROR_COUNT_TALK, 3);

    const TCtrl saved = sampleCtrl();
    // No row exists yet, so SaveCtrl takes the insert path. The log gets the method name on one
    // line and the statement on a later line. The empty passwords and the unset BCC are written as
    // ''.
    m_dm->SaveCtrl(saved);
    // Compared character for character, including the irregular spacing, so any change in how the
    // statement is assembled must be mirrored here.
    const QString insert = QStringLiteral(
        "insert into CTRL_T ( LOG_DAY_NUM, SEND_INTERVAL, DEBUG_FLG,  SENDER_MAIL, SMTP_SERVER,SMTP_PORT, "
        "SMTP_AUTH_TYPE, SMTP_USERID, SMTP_PWD, POP_BEFORE_FLG,SLEEP_MSEC, POP_SERVER, POP_PORT, "
        "POP_AUTH_TYPE, "
        "POP_USERID, POP_PWD,MAIL_ERROR_TO, MAIL_ERROR_CC, MAIL_ERROR_BCC,MAIL_ERROR_SUBJECT, "
        "MAIL_ERROR_BODY,MAIL_ERROR_COUNT_TALK, UPDT) values (30, 5, '0', 'sender@example.jp', "
        "'smtp.example.jp', '587', 2, 'user', '', '1', '300', 'pop.example.jp', '110', 1, 'popuser', '', "
        "'a@example.jp, b@example.jp', 'c@example.jp', '', '件名''テスト', '本文\r\n2行目', 4,  "
        "CURRENT_TIMESTAMP )");
    QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" TdmCmn.InsertCtrl\r\n")));
    // the line break inside the value is escaped in the log
    EXPECT_TRUE(log.contains(QStringLiteral(" strSql=") + TThreadLogger::escapeControls(insert) +
                             QStringLiteral("\r\n")))
        << qPrintable(log);
    // The insert left exactly one row, which the update below depends on.
    EXPECT_EQ(rows(QStringLiteral("select count(*) from CTRL_T")), QStringList{QStringLiteral("1")});

    TCtrl second = saved;
    second.SEND_INTERVAL = 9;
    second.MAIL_ERROR_BCC = QStringLiteral("\"Ops\" <ops@example.jp>");
    // A row now exists, so this save takes the update path with the changed interval and a BCC
    // that holds double quotes and angle brackets.
    m_dm->SaveCtrl(second);
    // The expected update has no where clause. It rewrites every row of CTRL_T and relies on the
    // table holding the single row checked before and after.
    const QString update = QStringLiteral(
        "update CTRL_T set LOG_DAY_NUM = 30,  SEND_INTERVAL = 9,  DEBUG_FLG = '0',  SENDER_MAIL = "
        "'sender@example.jp',  SMTP_SERVER = 'smtp.example.jp',  SMTP_PORT = '587',  SMTP_AUTH_TYPE = 2,  "
        "SMTP_USERID = 'user',  SMTP_PWD = '',  POP_BEFORE_FLG = '1',  SLEEP_MSEC = '300',  POP_SERVER = "
        "'pop.example.jp',  POP_PORT = '110',  POP_AUTH_TYPE = 1,  POP_USERID = 'popuser',  POP_PWD = '',  "
        "MAIL_ERROR_TO = 'a@example.jp, b@example.jp',  MAIL_ERROR_CC = 'c@example.jp',  MAIL_ERROR_BCC = "
        "'\"Ops\" <ops@example.jp>',  MAIL_ERROR_SUBJECT = '件名''テスト',  MAIL_ERROR_BODY = "
        "'本文\r\n2行目',  "
        "MAIL_ERROR_COUNT_TALK = 4,  UPDT = CURRENT_TIMESTAMP ");
    log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral(" TdmCmn.UpdateCtrl\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(" strSql=") + TThreadLogger::escapeControls(update) +
                             QStringLiteral("\r\n")))
        << qPrintable(log);
    EXPECT_EQ(rows(QStringLiteral("select count(*) from CTRL_T")), QStringList{QStringLiteral("1")});

    TCtrl read;
    // With a row present, GetCtrl returns true and sets Cmn::DebugLogEnabled from the stored
    // DEBUG_FLG, which is false here.
    EXPECT_TRUE(m_dm->GetCtrl(read));
    EXPECT_FALSE(Cmn::DebugLogEnabled);
    EXPECT_EQ(read.LOG_DAY_NUM, 30);
    EXPECT_EQ(read.SEND_INTERVAL, 9);
    EXPECT_FALSE(read.DEBUG_FLG);
    EXPECT_EQ(read.MailServer.SmtpAuthType, 2);
    EXPECT_TRUE(read.MailServer.PopBeforeFlg);
    EXPECT_EQ(read.MailServer.PopAuthType, 1);
    EXPECT_EQ(read.MailServer.PopUserId, QStringLiteral("popuser"));
    // Every text column lands in its own field (the stored values are pairwise different).
    EXPECT_EQ(read.MailServer.SenderMail, second.MailServer.SenderMail);
    EXPECT_EQ(read.MailServer.SmtpServer, second.MailServer.SmtpServer);
    EXPECT_EQ(read.MailServer.SmtpPort, second.MailServer.SmtpPort);
    EXPECT_EQ(read.MailServer.SmtpUserId, second.MailServer.SmtpUserId);
    EXPECT_EQ(read.MailServer.SleepMsec, second.MailServer.SleepMsec);
    EXPECT_EQ(read.MailServer.PopServer, second.MailServer.PopServer);
    EXPECT_EQ(read.MailServer.PopPort, second.MailServer.PopPort);
    EXPECT_EQ(read.MAIL_ERROR_TO, second.MAIL_ERROR_TO);
    EXPECT_EQ(read.MAIL_ERROR_CC, second.MAIL_ERROR_CC);
    EXPECT_EQ(read.MAIL_ERROR_BCC, second.MAIL_ERROR_BCC);
    EXPECT_EQ(read.MAIL_ERROR_SUBJECT, QStringLiteral("件名'テスト"));
    EXPECT_EQ(read.MAIL_ERROR_BODY, QStringLiteral("本文\r\n2行目"));
    EXPECT_EQ(read.MAIL_ERROR_COUNT_TALK, 4);
}

TEST_F(DbTest, UpgradeAddsSendIntervalAndZeroRetentionReadsAsHundred)
{
    // Builds the full schema at the test database path and then removes SEND_INTERVAL, so
    // ConnectAtStart meets a CTRL_T without that column. The row is inserted with most columns
    // left null.
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    exec(QStringLiteral("alter table CTRL_T drop SEND_INTERVAL"));
    exec(QStringLiteral(
        "insert into CTRL_T (LOG_DAY_NUM, DEBUG_FLG, MAIL_ERROR_COUNT_TALK) values (0, '1', 3)"));

    m_dm = std::make_unique<TdmCmn>();
    // Connecting is what adds the missing column; the system table RDB$RELATION_FIELDS confirms
    // exactly one SEND_INTERVAL field afterwards.
    ASSERT_TRUE(m_dm->ConnectAtStart());
    EXPECT_EQ(
        rows(QStringLiteral("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'CTRL_T' "
                            "and RDB$FIELD_NAME = 'SEND_INTERVAL'")),
        QStringList{QStringLiteral("1")});
    TCtrl c;
    EXPECT_TRUE(m_dm->GetCtrl(c));
    // The stored LOG_DAY_NUM of 0 is read back as 100, the same value an empty table gives.
    EXPECT_EQ(c.LOG_DAY_NUM, 100);
    EXPECT_EQ(c.SEND_INTERVAL, 0); // null until the settings are saved
    EXPECT_TRUE(c.DEBUG_FLG);
    EXPECT_TRUE(c.MailServer.SmtpPort.isEmpty()); // a null text column reads as empty

    // A second start finds the column and changes nothing.
    m_dm = std::make_unique<TdmCmn>();
    // The connect must still succeed when there is nothing left to add.
    ASSERT_TRUE(m_dm->ConnectAtStart());
}

TEST_F(DbTest, MailPasswordsAreSealedUnderAnOwnerOnlyKeyAndOldClearValuesStillRead)
{
    createAndConnect();
    TCtrl c = sampleCtrl();
    c.DEBUG_FLG = true;
    c.MailServer.SmtpPwd = QStringLiteral("Smtp'Secret-4711★");
    c.MailServer.PopPwd = QStringLiteral("PopSecret-9931");
    // The passwords hold a quote and a non-ASCII character, so sealing has to handle arbitrary
    // text.
    m_dm->SaveCtrl(c);

    // rows joins a row's columns with '|', so stored[0] holds both password columns. The Marker
    // prefix is checked on SMTP_PWD. The "Secret" check covers both columns, because both clear
    // passwords contain that word.
    const QStringList stored = rows(QStringLiteral("select SMTP_PWD, POP_PWD from CTRL_T"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].startsWith(TSecretBox::Marker)) << qPrintable(stored[0]);
    EXPECT_FALSE(stored[0].contains(QStringLiteral("Secret")));

    // The key file is 32 bytes long, and masking its permissions with every group and other bit
    // must leave nothing set.
    const QFileInfo key(TdmCmn::KeyFilePath());
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(key.permissions() & others, QFile::Permissions());

    TCtrl read;
    // Reading back unseals both values to the exact text that was saved.
    ASSERT_TRUE(m_dm->GetCtrl(read));
    EXPECT_EQ(read.MailServer.SmtpPwd, c.MailServer.SmtpPwd);
    EXPECT_EQ(read.MailServer.PopPwd, c.MailServer.PopPwd);

    // A value written in the clear by an older version reads as it is.
    exec(QStringLiteral("update CTRL_T set POP_PWD = 'OldClear-123'"));
    // A value without the Marker prefix is returned unchanged.
    ASSERT_TRUE(m_dm->GetCtrl(read));
    EXPECT_EQ(read.MailServer.PopPwd, QStringLiteral("OldClear-123"));

    // Without its key a sealed value reads as empty and the failure is logged without the value.
    QFile::remove(TdmCmn::KeyFilePath());
    // GetCtrl still succeeds with the key file gone. Only the sealed SMTP_PWD is affected, and it
    // reads as empty. The log line names the column but must not contain either password.
    ASSERT_TRUE(m_dm->GetCtrl(read));
    EXPECT_TRUE(read.MailServer.SmtpPwd.isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("TdmCmn.GetCtrl error. Message=SMTP_PWD cannot be decrypted")));
    EXPECT_FALSE(log.contains(QStringLiteral("Secret-4711")));
    EXPECT_FALSE(log.contains(QStringLiteral("PopSecret-9931")));
}

TEST(SecretWipe, ZeroesTheLastHolderOnlyAndNeverASettingsSnapshot)
{
    // The only holder: every character becomes zero, the length stays.
    QString sole = QString::fromUtf8("Smtp'Secret-4711★");
    const qsizetype length = sole.size();
    // wipe overwrites in place only when the buffer has a single holder. A string built with
    // fromUtf8 and never copied qualifies, so its length is kept and every character becomes zero.
    TSecretBox::wipe(sole);
    EXPECT_EQ(sole, QString(length, QChar(0)));
    QByteArray bytes("PopSecret-9931");
    TSecretBox::wipe(bytes);
    EXPECT_EQ(bytes, QByteArray(14, '\0'));

    // Shared with another holder, or a literal in read-only memory: left as it is.
    const QString held = QString::fromUtf8("Held-Secret");
    // The copy shares held's implicitly shared buffer, so wiping it leaves both strings unchanged.
    QString copy = held;
    TSecretBox::wipe(copy);
    EXPECT_EQ(held, QStringLiteral("Held-Secret"));
    EXPECT_EQ(copy, held);
    // QStringLiteral data sits in static read-only storage, so wipe leaves it untouched.
    QString literal = QStringLiteral("Literal-Secret");
    TSecretBox::wipe(literal);
    EXPECT_EQ(literal, QStringLiteral("Literal-Secret"));

    // New settings wipe the passwords they replace, but not while a snapshot (a send worker's
    // failure mail) still holds them.
    TdmCmn dm;
    TCtrl before;
    before.MailServer.SmtpPwd = QString::fromUtf8("Old-Smtp-Secret");
    before.MailServer.PopPwd = QString::fromUtf8("Old-Pop-Secret");
    // Resetting before afterwards makes dm's stored settings the only holder of the two passwords.
    // The snapshot then shares them. When ReplaceCurrentCtrl drops those passwords, the snapshot
    // still holds them, so they are not zeroed.
    dm.ReplaceCurrentCtrl(before);
    before = TCtrl();
    const TCtrl snapshot = dm.CurrentCtrlSnapshot();
    dm.ReplaceCurrentCtrl(TCtrl());
    EXPECT_EQ(snapshot.MailServer.SmtpPwd, QStringLiteral("Old-Smtp-Secret"));
    EXPECT_EQ(snapshot.MailServer.PopPwd, QStringLiteral("Old-Pop-Secret"));
    // The replacement settings are now current, so the snapshot taken afterwards has an empty
    // password.
    EXPECT_TRUE(dm.CurrentCtrlSnapshot().MailServer.SmtpPwd.isEmpty());
}

TEST_F(DbTest, TwoRunsOfOneJobKeepTheirOwnHistoryRows)
{
    createAndConnect();
    THistoryJob job;
    job.FileNameDt = at(2024, 3, 10, 9, 15, 30);
    job.DtFrom = at(2024, 3, 10, 9, 20, 0);
    job.Title = QStringLiteral("O'Brien様 案内");
    job.TotalCnt = 120;
    const QString copy = QStringLiteral("/data/history/20240310_091530_job.qjb");
    const QString jobPath = QStringLiteral("/home/op/jobs/案内.qjb");

    // InsertHistory returns the new HIS_NO. Two runs of the same job get 1 and then 2, and each
    // keeps its own row.
    EXPECT_EQ(m_dm->InsertHistory(job, copy, jobPath), 1);
    THistoryJob second = job;
    second.DtFrom = at(2024, 3, 10, 10, 0, 0);
    EXPECT_EQ(m_dm->InsertHistory(second, copy, jobPath), 2);

    second.DtTo = at(2024, 3, 10, 10, 30, 0);
    second.Title = QStringLiteral("二回目");
    second.CallCnt = 100;
    second.NotCallCnt = 5;
    // UpdateHistory rewrites DT_FROM, DT_TO, TITLE, TOTAL and CALL_NUM of the given HIS_NO.
    // CALL_NUM is CallCnt plus NotCallCnt, here 100 + 5 = 105. DT_CREATE, FILE_NAME and ORG_NAME
    // keep their inserted values.
    m_dm->UpdateHistory(second, 2);

    const QString log = logText();
    // FILE_NAME receives only the last component of the copy path, while ORG_NAME keeps the whole
    // job path. The log tag here is "dmCmn.", not "TdmCmn." as in the settings log.
    EXPECT_TRUE(log.contains(QStringLiteral(
        " dmCmn.InsertHistory strSql=insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, "
        "FILE_NAME, "
        "ORG_NAME) values (1, '2024/03/10 09:15:30', '2024/03/10 09:20:00', 'O''Brien様 案内', 120, "
        "'20240310_091530_job.qjb', '/home/op/jobs/案内.qjb')\r\n")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral(
        " strSql=Update HISTORY set DT_FROM = '2024/03/10 10:00:00', DT_TO = '2024/03/10 10:30:00', TITLE = "
        "'二回目', TOTAL = 120, CALL_NUM = 105 where HIS_NO = 2\r\n")))
        << qPrintable(log);

    // rows prints null as <null>. Row 1 keeps a null DT_TO and CALL_NUM because only row 2 was
    // updated.
    EXPECT_EQ(
        rows(QStringLiteral("select HIS_NO, DT_CREATE, DT_FROM, DT_TO, TITLE, TOTAL, CALL_NUM, FILE_NAME, "
                            "ORG_NAME from HISTORY order by HIS_NO")),
        (QStringList{
            QStringLiteral("1|2024/03/10 09:15:30|2024/03/10 09:20:00|<null>|O'Brien様 案内|120|<null>|"
                           "20240310_091530_job.qjb|/home/op/jobs/案内.qjb"),
            QStringLiteral("2|2024/03/10 09:15:30|2024/03/10 10:00:00|2024/03/10 10:30:00|二回目|120|105|"
                           "20240310_091530_job.qjb|/home/op/jobs/案内.qjb"),
        }));
}

TEST_F(DbTest, SendLogRowIsStoredAsWrittenWithUnsetTimeAsNull)
{
    createAndConnect();
    TLineConnection line(m_dm->IBDatabase1.params());
    // InsertDialLog is static and works through the caller's TLineConnection. It reports success
    // as a bool instead of raising.
    EXPECT_TRUE(TdmCmn::InsertDialLog(line, sampleLog()));
    EXPECT_FALSE(line.database.connected()); // the line connection is open only inside the call

    const QString log = logText();
    // LOG_NO is drawn from SEQ_LOG_NO inside the statement itself, so the first row of a fresh
    // database gets 1. The unset DT_TO appears as an unquoted null.
    EXPECT_TRUE(log.contains(QStringLiteral(
        " dmCmn.InsertDialLog SQL=insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, "
        "TEL_NO, "
        "CUST_NAME, ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values ( next value "
        "for "
        "SEQ_LOG_NO, 3, '08011112222', 1, '2024/03/10 18:30:05', null, '09012345678', '山田''太郎', "
        "'100-0001', '東京都千代田区１－１ 50%', '<#名前#>様 ''; drop table LOG_T; --', 1, '成功', 1, "
        "7)\r\n")))
        << qPrintable(log);
    EXPECT_EQ(
        rows(QStringLiteral("select LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, CUST_NAME, "
                            "ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO from LOG_T")),
        QStringList{QStringLiteral("1|3|08011112222|1|2024/03/10 18:30:05|<null>|09012345678|山田'太郎|"
                                   "100-0001|東京都千代田区１－１ 50%|<#名前#>様 '; drop table LOG_T; --|1|"
                                   "成功|1|7")});
}

TEST_F(DbTest, JapaneseTextRoundTripsByteForByte)
{
    createAndConnect();
    // Wave dash (81 60), NEC special characters (87 40 "①", 87 8A "㈱"), an IBM extension (FA 40),
    // a half-width katakana (B1) and a 5C second byte ("ソ" 83 5C).
    const QByteArray cp932 = QByteArray::fromHex("81608740878AFA40B1835C82A082A2");
    // Asserts that the codec alone round-trips these bytes, so any later mismatch points at the
    // database path rather than at the conversion.
    ASSERT_EQ(Cp932::fromUnicode(Cp932::toUnicode(cp932)), cp932);
    TDiaLog l = sampleLog();
    l.MESSAGE = Cp932::toUnicode(cp932);
    l.CUST_NAME = Cp932::toUnicode(cp932);
    TLineConnection line(m_dm->IBDatabase1.params());
    ASSERT_TRUE(TdmCmn::InsertDialLog(line, l));
    // firstBytes compares the stored column as raw bytes, not as decoded text.
    EXPECT_EQ(DataTest::firstBytes(Cmn::DbPath, QStringLiteral("select MESSAGE from LOG_T")), cp932);
    // The hex string is 30 digits, so 15 bytes. Both columns must hold exactly those 15, with no
    // widening or replacement characters.
    EXPECT_EQ(rows(QStringLiteral("select octet_length(MESSAGE), octet_length(CUST_NAME) from LOG_T")),
              QStringList{QStringLiteral("15|15")});
    THistoryJob job;
    job.Title = Cp932::toUnicode(cp932);
    // The history title goes through the same conversion; empty copy and job paths are accepted.
    m_dm->InsertHistory(job, QString(), QString());
    EXPECT_EQ(DataTest::firstBytes(Cmn::DbPath, QStringLiteral("select TITLE from HISTORY")), cp932);
}

// Every text column that the send log and the run history write, at its width, one byte over with
// a double-byte character across the end, and 9,000 bytes: the row is stored and holds the longest
// prefix that fits without half a character; each cut is one line of the application log.
TEST_F(DbTest, OverlongTextsAreCutToTheirColumnOnACharacterBoundary)
{
    // One line connection is reused for every send-log insert below, since InsertDialLog opens and
    // closes it per call.
    createAndConnect();
    const QByteArray a("a");
    const QByteArray dbcs = QByteArray::fromHex("82A0"); // "あ"
    // value is what is written and stored is the exact byte sequence expected back from the
    // column.
    struct Shape
    {
        const char *name;
        QByteArray value;
        QByteArray stored;
    };
    TLineConnection line(m_dm->IBDatabase1.params());
    for (const TColumnWidth &c : WrittenTextColumns) {
        const QString table = QString::fromLatin1(c.table);
        const QString column = QString::fromLatin1(c.column);
        const int w = c.bytes;
        // For a column of width w, say 400, three cases are written. "At width" is 398 'a' plus a
        // two-byte character, exactly 400 bytes, and is stored whole. "Width + 1" is 399 'a' plus
        // the character, 401 bytes; the whole character is dropped, leaving 399. "9,000" is 1 +
        // 4499 × 2 + 1 bytes; it keeps 'a' plus (400 − 1) / 2 = 199 pairs, 399 bytes, because a
        // 400th byte would split a character.
        const Shape shapes[] = {
            {"at width", QByteArray(a.repeated(w - 2) + dbcs), QByteArray(a.repeated(w - 2) + dbcs)},
            {"width + 1 across a character", QByteArray(a.repeated(w - 1) + dbcs), a.repeated(w - 1)},
            {"9,000 bytes", QByteArray(a + dbcs.repeated(4499) + a),
             QByteArray(a + dbcs.repeated((w - 1) / 2))},
        };
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(table.toStdString() + "." + c.column + " " + shape.name);
            const QByteArray &bytes = shape.value;
            const QString value = Cp932::toUnicode(bytes);
            QString key;
            // Only the column under test gets the shaped value; every other send-log field keeps
            // its sample value.
            if (table == QLatin1String("LOG_T")) {
                TDiaLog l = sampleLog();
                QString *fields[] = {&l.MY_TEL_NO, &l.TEL_NO,  &l.CUST_NAME, &l.ZIP_CD,
                                     &l.ADDRESS,   &l.MESSAGE, &l.RESULT_NM};
                const char *names[] = {"MY_TEL_NO", "TEL_NO",  "CUST_NAME", "ZIP_CD",
                                       "ADDRESS",   "MESSAGE", "RESULT_NM"};
                for (size_t i = 0; i < std::size(names); ++i)
                    if (column == QLatin1String(names[i]))
                        *fields[i] = value;
                ASSERT_TRUE(TdmCmn::InsertDialLog(line, l));
                // The row just written is found as the one with the highest LOG_NO.
                key = QStringLiteral("LOG_NO = (select max(LOG_NO) from LOG_T)");
            } else {
                THistoryJob job;
                // FILE_NAME is reached through the copy path's last component after "/h/", and
                // ORG_NAME through the job path.
                job.Title = column == QLatin1String("TITLE") ? value : QStringLiteral("件名");
                const QString copy = column == QLatin1String("FILE_NAME") ? value : QStringLiteral("c.qjb");
                const QString org = column == QLatin1String("ORG_NAME") ? value : QStringLiteral("/j/c.qjb");
                // InsertHistory raises on failure, so no throw means the overlong value was cut
                // rather than refused.
                ASSERT_NO_THROW(m_dm->InsertHistory(job, QStringLiteral("/h/") + copy, org));
                key = QStringLiteral("HIS_NO = (select max(HIS_NO) from HISTORY)");
            }
            EXPECT_EQ(DataTest::firstBytes(Cmn::DbPath, QStringLiteral("select ") + column +
                                                            QStringLiteral(" from ") + table +
                                                            QStringLiteral(" where ") + key),
                      shape.stored);
        }
        // Of the three shapes only two exceed the width, and each cut writes exactly one log line
        // naming table and column.
        const QString op = table == QLatin1String("LOG_T") ? QStringLiteral("dmCmn.InsertDialLog ")
                                                           : QStringLiteral("dmCmn.InsertHistory ");
        EXPECT_EQ(logText().count(op + table + QLatin1Char('.') + column + QStringLiteral(" cut to ")), 2)
            << c.column;
    }
    // The stop of a run writes the title again: cut the same way.
    THistoryJob job;
    // 4050 two-byte characters make 8100 bytes. UpdateHistory cuts the title on HIS_NO 1, which
    // the loop created, to the 400-byte width, so 200 whole characters are left.
    job.Title = QStringLiteral("件").repeated(4050);
    m_dm->UpdateHistory(job, 1);
    EXPECT_EQ(rows(QStringLiteral("select octet_length(TITLE) from HISTORY where HIS_NO = 1")),
              QStringList{QStringLiteral("400")});
    EXPECT_TRUE(
        logText().contains(QStringLiteral("dmCmn.UpdateHistory HISTORY.TITLE cut to 400 of 8100 bytes")));
}

// The widths the program cuts to are those of the schema it creates, and no text column that the
// send log or the history write is left out.
TEST(ColumnWidths, AreThoseOfTheSchema)
{
    // Parses the creation script the program runs. A non-greedy match takes each CREATE TABLE
    // body, and a multiline match takes every VARCHAR(n) column at a line start.
    const QString schema = TdmCmn::SchemaSql();
    for (const char *table : {"LOG_T", "HISTORY"}) {
        const QRegularExpression tableRe(QStringLiteral("CREATE TABLE ") + QLatin1String(table) +
                                             QStringLiteral(" \\((.*?)\\);"),
                                         QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = tableRe.match(schema);
        ASSERT_TRUE(m.hasMatch()) << table;
        const QRegularExpression columnRe(QStringLiteral("^\\s*(\\w+)\\s+VARCHAR\\((\\d+)\\)"),
                                          QRegularExpression::MultilineOption);
        int found = 0;
        for (auto it = columnRe.globalMatch(m.captured(1)); it.hasNext();) {
            const QRegularExpressionMatch col = it.next();
            const QByteArray name = col.captured(1).toLatin1();
            // ColumnWidth must return the schema's n for each VARCHAR column found.
            EXPECT_EQ(ColumnWidth(table, name.constData()), col.captured(2).toInt())
                << table << "." << name.constData();
            ++found;
        }
        // Matching each found column and also matching the count of WrittenTextColumns entries for
        // the table means the list has no extra entry and misses no column.
        EXPECT_EQ(found,
                  std::count_if(std::begin(WrittenTextColumns), std::end(WrittenTextColumns),
                                [table](const TColumnWidth &c) { return std::strcmp(c.table, table) == 0; }))
            << table;
    }
}

TEST_F(DbTest, TenThreadsInsertThroughTheirOwnConnections)
{
    createAndConnect();
    // Ten threads write 30 rows each through their own connections, and the helper's result must
    // be all 300.
    EXPECT_EQ(DataTest::insertFromThreads(m_dm->IBDatabase1.params(), 10, 30, sampleLog()), 300);
    // 300 distinct LOG_NO values running from 1 to 300 mean the sequence gave no number twice and
    // skipped none. The second check expects ten CH_NO values with exactly 30 rows each.
    EXPECT_EQ(
        rows(QStringLiteral("select count(*), count(distinct LOG_NO), min(LOG_NO), max(LOG_NO) from LOG_T")),
        QStringList{QStringLiteral("300|300|1|300")});
    EXPECT_EQ(rows(QStringLiteral(
                  "select count(*) from (select CH_NO from LOG_T group by CH_NO having count(*) = 30)")),
              QStringList{QStringLiteral("10")});
}

TEST_F(DbTest, FailingSendLogInsertIsLoggedWithItsStatementAndNeverRaises)
{
    createAndConnect();
    Fb::ConnectParams missing = m_dm->IBDatabase1.params();
    // A database path inside a folder that does not exist, so opening the line connection fails.
    missing.database = path(QStringLiteral("nowhere/SMSDB.FDB"));
    TLineConnection line(missing);
    // The failure is reported as false; nothing is raised to the caller.
    EXPECT_FALSE(TdmCmn::InsertDialLog(line, sampleLog()));

    // The check constraint makes the insert itself fail on an otherwise good connection.
    exec(QStringLiteral("alter table LOG_T add constraint CK_LOG_T_TEST check (TEL_NO <> 'refused')"));
    TDiaLog refused = sampleLog(); // the insert itself fails
    refused.TEL_NO = QStringLiteral("refused");
    TLineConnection good(m_dm->IBDatabase1.params());
    EXPECT_FALSE(TdmCmn::InsertDialLog(good, refused));
    // The connection is closed even after a failing call, and nothing was stored.
    EXPECT_FALSE(good.database.connected());
    EXPECT_EQ(rows(QStringLiteral("select count(*) from LOG_T")), QStringList{QStringLiteral("0")});

    const QString log = logText();
    EXPECT_TRUE(
        log.contains(QStringLiteral(" dmCmn.InsertDialLog ERROR: I/O error during \"open\" operation")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("CK_LOG_T_TEST")));
    // Each error line holds the engine message, then the escaped "\r\n★SQL=" and the statement, so
    // the multi-line text stays on one log line. The two failing calls give exactly two matches.
    EXPECT_EQ(log.count(QStringLiteral("\\r\\n★SQL=insert into LOG_T (LOG_NO, CH_NO,")),
              2); // one log line each
}

TEST_F(DbTest, DeleteOldLogCutsAtTheStartOfTheDayAndSkipsTheRestOnFailure)
{
    createAndConnect();
    // Rows at one second before midnight, exactly midnight, earlier on the cut day, and with a
    // null time. Each is written to both tables under the same number.
    const char *times[] = {"'2024/03/09 23:59:59'", "'2024/03/10 00:00:00'", "'2024/03/10 18:29:00'", "null"};
    int n = 0;
    for (const char *t : times) {
        ++n;
        exec(QStringLiteral("insert into LOG_T (LOG_NO, DT_FROM) values (%1, %2)")
                 .arg(n)
                 .arg(QLatin1String(t)));
        exec(QStringLiteral("insert into HISTORY (HIS_NO, DT_FROM) values (%1, %2)")
                 .arg(n)
                 .arg(QLatin1String(t)));
    }
    // The cut keeps only the date of 18:30, and delete uses a strict '<'. So only the 23:59:59 row
    // goes; the midnight row stays, and so does the null row, whose comparison is never true.
    m_dm->DbDeleteOldLog(at(2024, 3, 10, 18, 30, 0));
    EXPECT_EQ(rows(QStringLiteral("select LOG_NO from LOG_T order by LOG_NO")),
              (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    EXPECT_EQ(rows(QStringLiteral("select HIS_NO from HISTORY order by HIS_NO")),
              (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
    QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral(" DbDeleteOldLog SQL1=delete from LOG_T where DT_FROM < '2024/03/10'\r\n")));
    EXPECT_TRUE(log.contains(
        QStringLiteral(" DbDeleteOldLog SQL2=delete from HISTORY where DT_FROM < '2024/03/10'\r\n")));

    // A database whose LOG_T is gone: the first statement fails, is logged, and the second is skipped.
    m_dm.reset();
    // The data module's connection is released before another connection drops LOG_T, and a new
    // module connects to the changed database.
    exec(QStringLiteral("drop table LOG_T"));
    m_dm = std::make_unique<TdmCmn>();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    // The first delete fails and is logged, and DbDeleteOldLog must not raise.
    EXPECT_NO_THROW(m_dm->DbDeleteOldLog(at(2030, 1, 1)));
    // All three HISTORY rows are older than the 2030 cut, so finding them still there shows the
    // second delete never ran.
    EXPECT_EQ(rows(QStringLiteral("select count(*) from HISTORY")), QStringList{QStringLiteral("3")});
    log = logText();
    // The engine's newline inside the error text appears escaped as a literal backslash-n in the
    // log.
    EXPECT_TRUE(log.contains(QStringLiteral("Table unknown\\n-LOG_T")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("DbDeleteOldLog SQL=delete from LOG_T where DT_FROM < '2030/01/01'\r\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("SQL2=delete from HISTORY where DT_FROM < '2030/01/01'")));
}

TEST_F(DbTest, SmallStatementsAndTheGeneralQuery)
{
    createAndConnect();
    // TableHasRows is false on the empty table and true once rows are inserted.
    EXPECT_FALSE(m_dm->TableHasRows(QStringLiteral("REMOVENO")));
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('09011112222', '鈴木')"));
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('0311112222', 'O''Neil')"));
    EXPECT_TRUE(m_dm->TableHasRows(QStringLiteral("REMOVENO")));
    // RowExists and DeleteRows take the value already quoted. Through QuotedSql the
    // quote-and-comment text is just a value that matches no row.
    EXPECT_TRUE(m_dm->RowExists(QStringLiteral("REMOVENO"), QStringLiteral("TEL_NO"),
                                QuotedSql(QStringLiteral("09011112222"))));
    EXPECT_FALSE(m_dm->RowExists(QStringLiteral("REMOVENO"), QStringLiteral("TEL_NO"),
                                 QuotedSql(QStringLiteral("' or 1=1 --"))));
    m_dm->DeleteRows(QStringLiteral("REMOVENO"), QStringLiteral("TEL_NO"),
                     QuotedSql(QStringLiteral("09011112222")));
    EXPECT_FALSE(m_dm->RowExists(QStringLiteral("REMOVENO"), QStringLiteral("TEL_NO"),
                                 QuotedSql(QStringLiteral("09011112222"))));

    // Each call advances SEQ_LOG_NO, so it returns 1 and then 2. An unknown generator raises
    // Fb::Error, and the helper query IBQueryFnc is left inactive.
    EXPECT_EQ(m_dm->NextGeneratorValue(QStringLiteral("SEQ_LOG_NO")), 1);
    EXPECT_EQ(m_dm->NextGeneratorValue(QStringLiteral("SEQ_LOG_NO")), 2);
    EXPECT_THROW(m_dm->NextGeneratorValue(QStringLiteral("SEQ_NOPE")), Fb::Error);
    EXPECT_FALSE(m_dm->IBQueryFnc.active());

    // The windows walk sqlWork themselves; columns by name in any case, null as empty.
    Fb::Query &q = m_dm->sqlWork;
    q.setSql(QStringLiteral("select * from REMOVENO"));
    q.open();
    QStringList seen;
    // fieldByName ignores case, and the null TEL_MEMO reads as empty. Only O'Neil remains because
    // the other row was deleted above.
    for (; !q.eof(); q.next())
        seen << q.fieldByName(QStringLiteral("tel_no")).asString() + QLatin1Char('/') +
                    q.fieldByName(QStringLiteral("TEL_NAME")).asString() + QLatin1Char('/') +
                    q.fieldByName(QStringLiteral("TEL_MEMO")).asString();
    // An unknown column name raises rather than returning an empty field.
    EXPECT_THROW(q.fieldByName(QStringLiteral("NO_SUCH")), Fb::Error);
    q.close();
    EXPECT_EQ(seen, QStringList{QStringLiteral("0311112222/O'Neil/")});

    // An output name wins over another column's underlying name.
    q.setSql(QStringLiteral("select TEL_NO as NUM, TEL_NAME as TEL_NO from REMOVENO"));
    q.open();
    // TEL_NO resolves to the alias on TEL_NAME, not to the underlying TEL_NO column now named NUM.
    EXPECT_EQ(q.fieldByName(QStringLiteral("TEL_NO")).asString(), QStringLiteral("O'Neil"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("num")).asString(), QStringLiteral("0311112222"));
    q.close();
}

TEST_F(DbTest, ParametersReachTheStatementAsDataAndAreForgottenWithTheNextStatement)
{
    createAndConnect();
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('1', 'O''Neil ～様')"));
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('2', 'x')"));
    Fb::Query &q = m_dm->sqlWork;
    // Binds the list to the two '?' markers in order and returns the count.
    const auto count = [&q](const QStringList &params) {
        q.setSql(QStringLiteral("select count(*) from REMOVENO where TEL_NAME like ? and TEL_NO <> ?"));
        q.setParams(params);
        q.open();
        const qint64 n = q.field(0).asInteger();
        q.close();
        return n;
    };
    // A literal value with a quote and a CP932 wave character matches the stored row, which is not
    // the excluded '9'.
    EXPECT_EQ(count({QStringLiteral("O'Neil ～様"), QStringLiteral("9")}),
              1); // CP932 text compared as stored
    // '%' matches both rows; the quote text is compared as data and matches none; a null QString
    // matches nothing.
    EXPECT_EQ(count({QStringLiteral("%"), QStringLiteral("9")}), 2);
    EXPECT_EQ(count({QStringLiteral("' or ''='"), QStringLiteral("9")}), 0);
    EXPECT_EQ(count({QString(), QStringLiteral("9")}), 0);
    // A missing second parameter and a 40,000-character value both raise Fb::Error, and the query
    // is not left active.
    EXPECT_THROW(count({QStringLiteral("%")}), Fb::Error);
    EXPECT_THROW(count({QString(40000, QLatin1Char('a')), QStringLiteral("9")}), Fb::Error);
    EXPECT_FALSE(q.active());

    // setSql drops the parameters of the previous statement, so the plain count needs none.
    q.setSql(QStringLiteral("select count(*) from REMOVENO"));
    EXPECT_TRUE(q.params().isEmpty());
    q.open();
    EXPECT_EQ(q.field(0).asInteger(), 2);
    q.close();
}

TEST_F(DbTest, TransactionCommitsOnlyWhenNoResultSetIsOpenAndFailedStatementsLeaveNothing)
{
    createAndConnect();
    exec(QStringLiteral("insert into REMOVENO (TEL_NO) values ('1')"));
    // The open result set keeps the connection's transaction open, so the delete below stays
    // uncommitted.
    m_dm->sqlWork.setSql(QStringLiteral("select TEL_NO from REMOVENO"));
    m_dm->sqlWork.open();
    m_dm->DeleteRows(QStringLiteral("REMOVENO"), QStringLiteral("TEL_NO"), QuotedSql(QStringLiteral("1")));
    // Another connection still sees the row while the result set keeps the transaction open.
    EXPECT_EQ(rows(QStringLiteral("select count(*) from REMOVENO")), QStringList{QStringLiteral("1")});
    // Closing the last result set commits, and only then does the other connection see zero rows.
    m_dm->sqlWork.close();
    EXPECT_EQ(rows(QStringLiteral("select count(*) from REMOVENO")), QStringList{QStringLiteral("0")});

    // A statement that fails raises, stores nothing, and the next one works.
    exec(QStringLiteral("alter table HISTORY add constraint CK_HISTORY_TEST check (TITLE <> 'refused')"));
    THistoryJob job;
    job.Title = QStringLiteral("refused");
    // The constraint refuses the insert; it raises and stores no history row. A delete naming an
    // unknown column also raises.
    EXPECT_THROW(m_dm->InsertHistory(job, QString(), QString()), Fb::Error);
    EXPECT_THROW(
        m_dm->DeleteRows(QStringLiteral("REMOVENO"), QStringLiteral("NO_SUCH_COLUMN"), QStringLiteral("1")),
        Fb::Error);
    EXPECT_EQ(rows(QStringLiteral("select count(*) from HISTORY")), QStringList{QStringLiteral("0")});
    job.Title = QStringLiteral("ok");
    // The connection is still usable after both failures, and the next insert is stored.
    EXPECT_GT(m_dm->InsertHistory(job, QString(), QString()), 0);
    EXPECT_EQ(rows(QStringLiteral("select TITLE from HISTORY")), QStringList{QStringLiteral("ok")});
}

// A commit that fails (here: a commit trigger that refuses a marked row) reaches whoever ends the
// transaction, stores nothing, and leaves the connection usable; a query's destructor ends the
// transaction its result set kept open; a query outlives its database safely.
TEST_F(DbTest, FailedCommitReachesTheCallerAndStoresNothing)
{
    // A separate database with a commit trigger that raises whenever T holds 'bad', so the commit
    // itself fails.
    Fb::ConnectParams p = TdmCmn::ConnectionParams();
    p.database = path(QStringLiteral("commit.fdb"));
    {
        Fb::Database setup(p);
        setup.create();
        setup.execute(QStringLiteral("create table T (V varchar(10))"));
        setup.execute(QStringLiteral("create exception NO_COMMIT 'refused at commit'"));
        setup.execute(
            QStringLiteral("create trigger REFUSE on transaction commit as begin "
                           "if (exists(select 1 from T where V = 'bad')) then exception NO_COMMIT; end"));
        setup.close();
    }
    // Reads T through another connection, so it sees only committed rows.
    const auto stored = [&] {
        return DataTest::rows(p.database, QStringLiteral("select V from T order by V"));
    };

    Fb::Database db(p);
    db.open();
    Fb::Query cursor(db);
    cursor.setSql(QStringLiteral("select 1 from RDB$DATABASE"));

    // Autocommit: the statement itself raises.
    EXPECT_THROW(db.execute(QStringLiteral("insert into T values ('bad')")), Fb::Error);
    // The failed autocommit insert left nothing; this one is stored alone.
    db.execute(QStringLiteral("insert into T values ('a')"));
    EXPECT_EQ(stored(), QStringList{QStringLiteral("a")});

    // A result set keeps the transaction open: the commit at its close raises.
    cursor.open();
    // The insert runs inside the transaction the open cursor holds, so the refusal only comes when
    // the cursor closes and commits.
    db.execute(QStringLiteral("insert into T values ('bad')"));
    // The close raises, yet the cursor ends inactive, and the refused 'bad' row is not stored.
    EXPECT_THROW(cursor.close(), Fb::Error);
    EXPECT_FALSE(cursor.active());
    db.execute(QStringLiteral("insert into T values ('b')"));
    EXPECT_EQ(stored(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // Destroying a query ends the transaction its result set kept open: the write is stored now,
    // not whenever the connection next commits; a refused one is logged.
    {
        // No close is called: leaving the block destroys q, which commits, so 'c' is visible at
        // once.
        Fb::Query q(db);
        q.setSql(QStringLiteral("select 1 from RDB$DATABASE"));
        q.open();
        db.execute(QStringLiteral("insert into T values ('c')"));
    }
    EXPECT_EQ(stored(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    {
        // This destructor's commit is refused; a destructor cannot raise, so the failure only
        // shows as a log line.
        Fb::Query q(db);
        q.setSql(QStringLiteral("select 1 from RDB$DATABASE"));
        q.open();
        db.execute(QStringLiteral("insert into T values ('bad')"));
    }
    EXPECT_TRUE(DataTest::logText().contains(QStringLiteral("Fb.Query.Close error. Message=")));

    // Closing the connection with a refused write pending raises, and the connection is closed.
    cursor.open();
    // With the cursor open the insert waits for commit, and the close of the connection tries that
    // commit.
    db.execute(QStringLiteral("insert into T values ('bad')"));
    // The refused commit raises out of close, yet the connection ends closed and 'bad' is not
    // stored.
    EXPECT_THROW(db.close(), Fb::Error);
    EXPECT_FALSE(db.connected());
    EXPECT_EQ(stored(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // A send-log row whose commit is refused is reported as not stored.
    {
        // The default connection parameters get the program schema plus the same refusing trigger
        // on LOG_T.
        Fb::Database setup(TdmCmn::ConnectionParams());
        setup.create();
        setup.executeScript(TdmCmn::SchemaSql());
        setup.execute(QStringLiteral("create exception NO_COMMIT 'refused at commit'"));
        setup.execute(QStringLiteral(
            "create trigger REFUSE on transaction commit as begin "
            "if (exists(select 1 from LOG_T where TEL_NO = 'bad')) then exception NO_COMMIT; end"));
        setup.close();
    }
    TLineConnection line(TdmCmn::ConnectionParams());
    TDiaLog row = sampleLog();
    row.TEL_NO = QStringLiteral("bad");
    // The row is inserted but its commit is refused, so InsertDialLog reports false, logs an
    // error, and stores nothing.
    EXPECT_FALSE(TdmCmn::InsertDialLog(line, row));
    EXPECT_TRUE(DataTest::logText().contains(QStringLiteral("dmCmn.InsertDialLog ERROR: ")));
    EXPECT_EQ(rows(QStringLiteral("select count(*) from LOG_T")), QStringList{QStringLiteral("0")});

    // A query that outlives its database fails cleanly instead of touching freed memory.
    auto gone = std::make_unique<Fb::Database>(p);
    // The query is opened and then its database is destroyed while the result set is still live.
    gone->open();
    Fb::Query orphan(*gone);
    orphan.setSql(QStringLiteral("select V from T"));
    orphan.open();
    gone.reset();
    // The orphan reports inactive; open and execSql raise Fb::Error, and close does nothing and
    // raises nothing.
    EXPECT_FALSE(orphan.active());
    EXPECT_THROW(orphan.open(), Fb::Error);
    EXPECT_THROW(orphan.execSql(), Fb::Error);
    EXPECT_NO_THROW(orphan.close());
}

// A database that cannot be opened at start gives the one error box, and the program ends.
TEST_F(DbTest, StartWithMissingLockedOrCorruptDatabaseShowsTheErrorOnly)
{
    // content is written as the database file when non-empty; hold keeps a created database
    // attached from another process; firebirdText must appear in the reported message.
    struct Case
    {
        const char *name;
        QByteArray content; // empty: no file
        bool hold;          // held open by another program
        const char *firebirdText;
    };
    // "missing" writes no file. "empty" writes one byte, which is not empty for the content check,
    // so a file is created. "locked" creates a real database and holds it.
    const Case cases[] = {
        {"missing", QByteArray(), false, "No such file or directory"},
        {"corrupt", QByteArray(65536, '\x5a'), false, "is not a valid database"},
        {"empty", QByteArray("x"), false, "File size is less than expected"},
        {"locked", QByteArray(), true, "Database already opened with engine instance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so one case's file cannot leak into the next.
        Cmn::DbPath = path(QLatin1String(c.name) + QStringLiteral(".FDB"));
        std::unique_ptr<QProcess> holder;
        if (c.hold) {
            TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
            holder = std::make_unique<QProcess>();
            // Waiting until the query's output arrives proves the other process is attached before
            // the connect attempt.
            holder->setProcessChannelMode(QProcess::MergedChannels);
            holder->start(QStringLiteral("/usr/bin/isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"),
                                                               QStringLiteral("SYSDBA"), Cmn::DbPath});
            ASSERT_TRUE(holder->waitForStarted(10000));
            holder->write("select 'HELD' from RDB$DATABASE;\n");
            QByteArray out;
            while (!out.contains("HELD") && holder->waitForReadyRead(10000))
                out += holder->readAll();
            ASSERT_TRUE(out.contains("HELD")) << out.constData();
        } else if (!c.content.isEmpty()) {
            QFile f(Cmn::DbPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        // The data layer reports the failure; the main window shows it.
        Dialogs::Script script;
        TdmCmn dm;
        QString message;
        // ConnectAtStart returns false and fills message, while the data layer shows no dialog.
        // The message starts with the fixed Japanese heading followed by CRLF and then carries the
        // engine text.
        EXPECT_FALSE(dm.ConnectAtStart(&message));
        EXPECT_FALSE(dm.IBDatabase1.connected());
        EXPECT_TRUE(script.shown().empty());
        EXPECT_TRUE(message.startsWith(QStringLiteral("データベースへの接続に失敗しました。\r\n")));
        EXPECT_TRUE(message.contains(QLatin1String(c.firebirdText))) << qPrintable(message);
        // Closing the tool's input lets it exit, which releases the file.
        if (holder) {
            holder->closeWriteChannel();
            holder->waitForFinished(10000);
        }
    }
}

TEST_F(DbTest, CreateCommandAndScriptNeverOverwrite)
{
    const QString db = path(QStringLiteral("tool/SMSDB.FDB"));
    QDir().mkpath(QFileInfo(db).absolutePath());
    QProcess tool;
    // The tool creates the parent folder's database with all four tables and both sequences.
    tool.start(QStringLiteral(PELTO_TOOL_PATH), {QStringLiteral("db"), QStringLiteral("create"), db});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    EXPECT_EQ(
        DataTest::rows(db, QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in "
                                          "('CTRL_T', 'HISTORY', 'LOG_T', 'REMOVENO')")),
        QStringList{QStringLiteral("4")});
    EXPECT_EQ(
        DataTest::rows(db, QStringLiteral("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME in "
                                          "('SEQ_HIS_NO', 'SEQ_LOG_NO')")),
        QStringList{QStringLiteral("2")});
    DataTest::exec(db, QStringLiteral("insert into REMOVENO (TEL_NO) values ('keep me')"));

    // A SHA-256 of the whole file, or an empty array if it cannot be opened, so any rewrite of the
    // file would show.
    auto digest = [&db] {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                           : QByteArray();
    };
    const QByteArray before = digest();
    tool.start(QStringLiteral(PELTO_TOOL_PATH), {QStringLiteral("db"), QStringLiteral("create"), db});
    ASSERT_TRUE(tool.waitForFinished(60000));
    // A second create on the same path exits with status 1 and "already exists", and
    // CreateDatabase raises for an existing file as well.
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains("already exists"));
    EXPECT_THROW(TdmCmn::CreateDatabase([&] {
                     Fb::ConnectParams p = TdmCmn::ConnectionParams();
                     p.database = db;
                     return p;
                 }()),
                 Fb::Error);

    // The script the run command uses: creates when missing, leaves an existing file alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script finds the tool through BUILD_DIR. On an existing file it exits 0 with an
    // identical digest and the kept row.
    env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(PELTO_BUILD_DIR));
    QProcess script;
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(PELTO_SOURCE_DIR "/scripts/create-db.sh"), {db});
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0);
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(DataTest::rows(db, QStringLiteral("select TEL_NO from REMOVENO")),
              QStringList{QStringLiteral("keep me")});

    const QString fresh = path(QStringLiteral("new/folder/SMSDB.FDB"));
    // For a path whose folders do not exist the script creates the folders and an empty schema.
    script.start(QStringLiteral(PELTO_SOURCE_DIR "/scripts/create-db.sh"), {fresh});
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
    EXPECT_EQ(DataTest::rows(fresh, QStringLiteral("select count(*) from LOG_T")),
              QStringList{QStringLiteral("0")});
}

// "db init" prepares a user's folders and default database the way the launcher needs it: once,
// never touching a database that exists or one configured elsewhere, and failing loudly.
TEST_F(DbTest, InitPreparesTheDefaultDatabaseOnce)
{
    const QString common = path(QStringLiteral("home"));
    const QString db = common + QStringLiteral("/qarvo/common/SMSDB.FDB");
    // The environment variable points the tool at a common folder, and the pair returned is its
    // exit status and standard error.
    auto init = [&](const QString &commonFolder) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), commonFolder);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(PELTO_TOOL_PATH), {QStringLiteral("db"), QStringLiteral("init")});
        EXPECT_TRUE(tool.waitForFinished(60000));
        return std::pair{tool.exitCode(), QString::fromUtf8(tool.readAllStandardError())};
    };

    // a fresh folder: both folders and the database
    EXPECT_EQ(init(common).first, 0);
    EXPECT_EQ(DataTest::rows(db, QStringLiteral("select count(*) from LOG_T")),
              QStringList{QStringLiteral("0")});
    DataTest::exec(db, QStringLiteral("insert into REMOVENO (TEL_NO) values ('keep me')"));

    // again: the database is left as it is
    EXPECT_EQ(init(common).first, 0);
    EXPECT_EQ(DataTest::rows(db, QStringLiteral("select TEL_NO from REMOVENO")),
              QStringList{QStringLiteral("keep me")});

    // a configured DB_PATH: nothing is created at the default place, nor at the configured one
    const QString other = path(QStringLiteral("other"));
    const QString elsewhere = path(QStringLiteral("not-mounted/SMSDB.FDB"));
    QDir().mkpath(other + QStringLiteral("/qarvo/peltosms"));
    QFile ini(other + QStringLiteral("/qarvo/peltosms/peltosms.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // A DB_PATH in the ini file pointing at a missing place; init must create neither the default
    // database nor the configured one.
    ini.write("[PELTO_DB]\r\nDB_PATH=" + QFile::encodeName(elsewhere) + "\r\n");
    ini.close();
    EXPECT_EQ(init(other).first, 0);
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/qarvo/common/SMSDB.FDB")));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));

    // "db create --help" prints the usage; it never takes the option for a path
    {
        QProcess help;
        // Working in the temporary folder means a "--help" file would appear there if the option
        // were taken as a path.
        help.setWorkingDirectory(path(QString()));
        help.start(QStringLiteral(PELTO_TOOL_PATH),
                   {QStringLiteral("db"), QStringLiteral("create"), QStringLiteral("--help")});
        ASSERT_TRUE(help.waitForFinished(60000));
        EXPECT_EQ(help.exitCode(), 0);
        EXPECT_TRUE(help.readAllStandardOutput().startsWith("usage: peltosms-tool db create PATH"));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("--help"))));
    }

    // a folder that cannot be made: status 1 and the reason
    QFile blocker(path(QStringLiteral("blocker")));
    // An ordinary file where a folder must go makes folder creation fail, so init exits 1 and
    // names the reason.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto [status, message] = init(blocker.fileName());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(message.contains(QStringLiteral("cannot create the folder"))) << qPrintable(message);
}

TEST(FbScript, StatementsSplitOutsideQuotesAndComments)
{
    const QString script = QStringLiteral("-- a comment; not a statement\n"
                                          "create table A (X varchar(10)); /* block; comment */\n"
                                          "insert into A values ('a;b''c');\n"
                                          "  ;  \n"
                                          "insert into \"A\" values ('--x')");
    // Semicolons split only outside quotes and comments. Line and block comments and the empty
    // statement are dropped, a final statement without a semicolon is kept, and surrounding
    // whitespace is trimmed.
    EXPECT_EQ(Fb::Database::splitScript(script),
              (QStringList{QStringLiteral("create table A (X varchar(10))"),
                           QStringLiteral("insert into A values ('a;b''c')"),
                           QStringLiteral("insert into \"A\" values ('--x')")}));
}

TEST_F(DbTest, ColumnsReadAsTextIntegerTimestampAndNull)
{
    createAndConnect();
    Fb::Query &q = m_dm->sqlWork;
    q.setSql(QStringLiteral(
        "select cast(-12.05 as numeric(10,2)) as N, cast(42 as bigint) as B, "
        "cast('2024-03-10 18:30:05.250' as timestamp) as TS, cast('2024-03-10' as date) as D, "
        "cast('06:00:00' as time) as T, cast('blob テキスト' as blob sub_type text) as BL, "
        "cast('ab  ' as char(6)) as CH, cast(null as integer) as NL, cast(1.5 as double precision) "
        "as DBL from RDB$DATABASE"));
    q.open();
    ASSERT_FALSE(q.eof());
    // The numeric reads as "-12.05" and as the integer -12, with the fraction truncated. The
    // timestamp text has no milliseconds, yet asDateTime keeps the extra 250 ms.
    EXPECT_EQ(q.fieldByName(QStringLiteral("N")).asString(), QStringLiteral("-12.05"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("N")).asInteger(), -12);
    EXPECT_EQ(q.fieldByName(QStringLiteral("B")).asInteger(), 42);
    EXPECT_EQ(q.fieldByName(QStringLiteral("TS")).asString(), QStringLiteral("2024/03/10 18:30:05"));
    EXPECT_EQ(DateTimeUtil::toMs(q.fieldByName(QStringLiteral("TS")).asDateTime()),
              DateTimeUtil::toMs(at(2024, 3, 10, 18, 30, 5)) + 250);
    EXPECT_EQ(q.fieldByName(QStringLiteral("D")).asDateTime(), at(2024, 3, 10));
    // A bare time of 06:00 reads as 0.25: a quarter of a day with no date part.
    EXPECT_DOUBLE_EQ(q.fieldByName(QStringLiteral("T")).asDateTime(), 0.25);
    EXPECT_EQ(q.fieldByName(QStringLiteral("BL")).asString(), QStringLiteral("blob テキスト"));
    // CHAR padding is trimmed, and a null reads as an empty string and as 0.
    EXPECT_EQ(q.fieldByName(QStringLiteral("CH")).asString(), QStringLiteral("ab"));
    EXPECT_TRUE(q.fieldByName(QStringLiteral("NL")).isNull());
    EXPECT_EQ(q.fieldByName(QStringLiteral("NL")).asString(), QString());
    EXPECT_EQ(q.fieldByName(QStringLiteral("NL")).asInteger(), 0);
    EXPECT_EQ(q.fieldByName(QStringLiteral("DBL")).asString(), QStringLiteral("1.5"));
    q.next();
    EXPECT_TRUE(q.eof());
    q.close();
}

TEST(FbPaths, LocalFilesOpenInProcessAndHostPathsGoToAServer)
{
    // Absolute paths, drive-letter paths and bare file names count as local. A host name or an
    // address-with-port before the path counts as a server path, even when the path after it has a
    // drive letter.
    EXPECT_TRUE(Fb::isLocalPath(QStringLiteral("/var/lib/qarvo/common/SMSDB.FDB")));
    EXPECT_TRUE(Fb::isLocalPath(QStringLiteral("C:\\ProgramData\\qarvo\\common\\SMSDB.FDB")));
    EXPECT_TRUE(Fb::isLocalPath(QStringLiteral("SMSDB.FDB")));
    EXPECT_FALSE(Fb::isLocalPath(QStringLiteral("dbhost:/data/SMSDB.FDB")));
    EXPECT_FALSE(Fb::isLocalPath(QStringLiteral("127.0.0.1/3051:/data/SMSDB.FDB")));
    EXPECT_FALSE(Fb::isLocalPath(QStringLiteral("server:C:\\data\\SMSDB.FDB")));
}
