// "peltosms-tool mail test": the settings of a real database, a real SMTP server.
#include "DmCmn.h"
#include "MailServers.h"
#include "MailSettingsCheck.h"
#include "PeltoCmn.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// A database in a temporary folder whose settings row points at the test server, and the tool run
// against it with the same common application-data folder (the key file of the passwords).
class MailTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_smtp.isRunning()) << m_smtp.startError().toStdString();
        const QString common = m_dir.filePath(QStringLiteral("common"));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(common));
        Cmn::AppDataDir = common + QStringLiteral("/qarvo/peltosms");
        Cmn::DbPath = m_dir.filePath(QStringLiteral("SMSDB.FDB"));
        ASSERT_TRUE(QDir().mkpath(Cmn::AppDataDir));
        TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    }

    void store(const std::function<void(TCtrl &)> &change)
    {
        TCtrl c = TCtrl::Defaults();
        TMailServer &m = c.MailServer;
        m.SenderMail = u("sender@example.jp");
        m.SmtpServer = u("127.0.0.1");
        m.SmtpPort = QString::number(m_smtp.port());
        m.SmtpAuthType = 3;
        m.SmtpUserId = QString::fromLatin1(SmtpTestServer::User);
        m.SmtpPwd = QString::fromLatin1(SmtpTestServer::Password);
        c.MAIL_ERROR_TO = u("admin@example.jp\r\n山田 <yamada@example.jp>");
        c.MAIL_ERROR_CC = u("cc@example.jp");
        c.MAIL_ERROR_BCC = u("bcc@example.jp");
        change(c);
        TdmCmn dm;
        dm.IBDatabase1.open();
        dm.SaveCtrl(c);
    }

    struct Run
    {
        int exitCode = -1;
        QString out, err;
    };
    Run runTool()
    {
        QProcess p;
        p.start(QStringLiteral(PELTO_TOOL_PATH), {u("mail"), u("test"), u("--db"), Cmn::DbPath});
        Run r;
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
            r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QTemporaryDir m_dir;
    SmtpTestServer m_smtp;
};

} // namespace

TEST_F(MailTool, SendsTheTestMailWithTheStoredSettings)
{
    store([](TCtrl &) {});
    const Run r = runTool();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // This server offers no STARTTLS: the tool says so, as the settings window does.
    EXPECT_TRUE(r.out.contains(MailCheckText::TestMailSent + MailCheckText::NoteSmtpPlain))
        << r.out.toStdString();
    EXPECT_FALSE(QString(r.out + r.err).contains(QString::fromLatin1(SmtpTestServer::Password)));

    const QList<QJsonObject> messages = m_smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject m = messages.first();
    QStringList rcpt;
    for (const QJsonValue &v : m[u("rcpt_tos")].toArray())
        rcpt << v.toString();
    EXPECT_EQ(rcpt, (QStringList{u("admin@example.jp"), u("yamada@example.jp"), u("cc@example.jp"),
                                 u("bcc@example.jp")}));
    EXPECT_EQ(m[u("subject")].toString(), u("SMS送信異常通知(テスト)"));
    EXPECT_EQ(m[u("body")].toString(), TCtrl::Defaults().MAIL_ERROR_BODY + u("\r\n"));
    EXPECT_EQ(m_smtp.events(u("auth")).value(0)[u("mechanism")].toString(), u("CRAM-MD5"));
}

TEST_F(MailTool, SaysWhatStopsTheMail)
{
    const struct
    {
        const char *name;
        void (*change)(TCtrl &);
        QString expected;
        bool connects;
    } cases[] = {
        {"wrong SMTP password", [](TCtrl &c) { c.MailServer.SmtpPwd = u("Wrong-42"); },
         u("メール送信に失敗しました。 (67)"), true},
        {"no sender", [](TCtrl &c) { c.MailServer.SenderMail.clear(); }, MailCheckText::SenderEmpty, false},
        {"authentication without user", [](TCtrl &c) { c.MailServer.SmtpUserId.clear(); },
         MailCheckText::SmtpUserEmpty, false},
        {"POP before SMTP without POP3 server",
         [](TCtrl &c) {
             c.MailServer.PopBeforeFlg = true;
             c.MailServer.PopUserId = u("taro");
         },
         MailCheckText::PopServerEmpty, false},
        {"no To", [](TCtrl &c) { c.MAIL_ERROR_TO.clear(); }, MailCheckText::ToEmpty, false},
    };
    for (const auto &c : cases) {
        const qsizetype connectsBefore = m_smtp.events(u("connect")).size();
        store([&](TCtrl &ctrl) { c.change(ctrl); });
        const Run r = runTool();
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(c.expected)) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(QString(r.out + r.err).contains(u("Wrong-42"))) << c.name;
        EXPECT_EQ(m_smtp.events(u("connect")).size() > connectsBefore, c.connects) << c.name;
    }
    EXPECT_TRUE(m_smtp.events(u("message")).isEmpty());
}
