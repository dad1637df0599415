// SendMail against real servers on 127.0.0.1: aiosmtpd for SMTP, dovecot for POP3.
#include "MailJouken.h"
#include "MailSender.h"
#include "MailServers.h"
#include "ServiceSkip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

const QString Subject = u("回線異常のお知らせ～ＣＨ１で連続して送信に失敗しました (CH1)");
const QString Body =
    u("管理者どの\r\n\r\nお世話になります。ペルトです。\r\nSMS送信で連続異常が発生していますので\r\n"
      "ご確認お願いいたします。");

TMailJouken mailTo(const SmtpTestServer &smtp)
{
    TMailJouken m;
    m.RecipientList = BuildRecipientList(u("to1@example.jp, 山田 <to2@example.jp>"), u("cc@example.jp"),
                                         u("bcc@example.jp"));
    m.SenderMail = u("ペルトSMS <sender@example.jp>");
    m.SmtpServer = u("127.0.0.1");
    m.SmtpPort = QString::number(smtp.port());
    m.SmtpAuthType = 4;
    m.SmtpUserId = QString::fromLatin1(SmtpTestServer::User);
    m.SmtpPwd = QString::fromLatin1(SmtpTestServer::Password);
    m.SleepMsec = u("300");
    m.PopPort = u("110");
    m.Subject = Subject;
    m.Body = Body;
    return m;
}

void usePop(TMailJouken &m, const Pop3TestServer &pop, qint16 kind)
{
    m.PopBeforeFlg = true;
    m.PopServer = u("127.0.0.1");
    m.PopPort = QString::number(pop.port());
    m.PopAuthType = kind;
    m.PopUserId = QString::fromLatin1(Pop3TestServer::User);
    m.PopPwd = QString::fromLatin1(Pop3TestServer::Password);
}

QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &x : v.toArray())
        out << x.toString();
    return out;
}

// [display name, address] pairs as the server's mail reader decoded them.
QList<QStringList> mailboxes(const QJsonValue &v)
{
    QList<QStringList> out;
    for (const QJsonValue &x : v.toArray())
        out << strings(x);
    return out;
}

#define REQUIRE_SMTP(server)                                                                                 \
    if (!(server).isRunning())                                                                               \
    FAIL() << (server).startError().toStdString()

#define REQUIRE_POP(server)                                                                                  \
    if (!(server).startError().isEmpty())                                                                    \
    SKIP_UNLESS_CI((server).startError().toStdString())

} // namespace

TEST(SendMail, JapaneseMailReachesToCcAndBccWithoutBccHeader)
{
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    QString error = u("stale");
    MailTransport transport;
    transport.SmtpEncrypted = true;
    ASSERT_TRUE(SendMail(mailTo(smtp), error, nullptr, &transport));
    EXPECT_TRUE(error.isEmpty());
    // A server without STARTTLS: the mail went in the clear, and the caller is told so.
    EXPECT_FALSE(transport.SmtpEncrypted);
    EXPECT_FALSE(transport.PopLogin);

    const QList<QJsonObject> messages = smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject m = messages.first();
    EXPECT_EQ(m[u("mail_from")].toString(), u("sender@example.jp"));
    EXPECT_EQ(strings(m[u("rcpt_tos")]), (QStringList{u("to1@example.jp"), u("to2@example.jp"),
                                                      u("cc@example.jp"), u("bcc@example.jp")}));
    EXPECT_EQ(m[u("login")].toString(), QString::fromLatin1(SmtpTestServer::User));

    EXPECT_EQ(m[u("subject")].toString(), Subject);
    EXPECT_EQ(m[u("body")].toString(), Body + u("\r\n"));
    EXPECT_EQ(mailboxes(m[u("from_")]), (QList<QStringList>{{u("ペルトSMS"), u("sender@example.jp")}}));
    EXPECT_EQ(mailboxes(m[u("to")]),
              (QList<QStringList>{{u(""), u("to1@example.jp")}, {u("山田"), u("to2@example.jp")}}));
    EXPECT_EQ(mailboxes(m[u("cc")]), (QList<QStringList>{{u(""), u("cc@example.jp")}}));

    const QJsonObject headers = m[u("headers")].toObject();
    for (const char *name : {"Bcc", "BCC", "bcc"})
        EXPECT_FALSE(headers.contains(QString::fromLatin1(name)));
    EXPECT_FALSE(QByteArray::fromBase64(m[u("data")].toString().toLatin1()).contains("bcc@example.jp"));
    for (const char *name : {"Date", "From", "To", "Cc", "Subject", "Message-ID", "MIME-Version"})
        EXPECT_EQ(strings(headers[QString::fromLatin1(name)]).size(), 1) << name;
    EXPECT_TRUE(strings(headers[u("Message-ID")]).value(0).endsWith(u("@example.jp>")));
    EXPECT_TRUE(m[u("date_ok")].toBool());
    EXPECT_EQ(m[u("content_type")].toString(), u("text/plain"));
    EXPECT_EQ(m[u("charset")].toString(), u("utf-8"));
    EXPECT_TRUE(m[u("lines_end_crlf")].toBool());
    EXPECT_LE(m[u("longest_line")].toInt(), 78);
    EXPECT_TRUE(m[u("defects")].toArray().isEmpty())
        << QJsonDocument(m[u("defects")].toArray()).toJson().constData();
    // The subject travels as encoded words only.
    EXPECT_TRUE(QByteArray::fromBase64(m[u("data")].toString().toLatin1()).contains("Subject: =?UTF-8?B?"));
}

TEST(SendMail, EachAuthenticationKindLogsInWithItsMechanism)
{
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    // Kind 1 lets the server choose; libcurl takes the strongest offered, CRAM-MD5.
    const struct
    {
        qint16 kind;
        const char *mechanism;
    } cases[] = {{0, nullptr}, {1, "CRAM-MD5"}, {2, "LOGIN"}, {3, "CRAM-MD5"}, {4, "PLAIN"}};
    for (const auto &c : cases) {
        const qsizetype before = smtp.events(u("auth")).size();
        TMailJouken mail = mailTo(smtp);
        mail.SmtpAuthType = c.kind;
        QString error;
        ASSERT_TRUE(SendMail(mail, error)) << "kind " << c.kind << ": " << error.toStdString();
        const QList<QJsonObject> auth = smtp.events(u("auth")).mid(before);
        if (!c.mechanism) {
            EXPECT_TRUE(auth.isEmpty()) << "kind 0 must not log in";
            continue;
        }
        ASSERT_EQ(auth.size(), 1) << "kind " << c.kind;
        EXPECT_EQ(auth[0][u("mechanism")].toString(), QString::fromLatin1(c.mechanism)) << "kind " << c.kind;
        EXPECT_TRUE(auth[0][u("success")].toBool());
    }
    EXPECT_EQ(smtp.events(u("message")).size(), 5);
}

TEST(SendMail, WrongSmtpPasswordFailsWithTheCodeInTheLogAndNoPassword)
{
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    AppLogCapture log;
    TMailJouken mail = mailTo(smtp);
    mail.SmtpAuthType = 2;
    mail.SmtpPwd = u("Wrong-パスワード-42");
    QString error;
    EXPECT_FALSE(SendMail(mail, error));
    EXPECT_EQ(error, MsgMailSendFailed);
    const QString text = log.finish();
    EXPECT_TRUE(text.contains(u("メール送信に失敗しました。(67)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u("Wrong-パスワード-42")));
    EXPECT_TRUE(smtp.events(u("message")).isEmpty());
}

TEST(SendMail, ServerThatIsNotThereFailsQuickly)
{
    const int port = FreeLocalPort();
    ASSERT_GT(port, 0);
    AppLogCapture log;
    TMailJouken mail;
    mail.RecipientList = BuildRecipientList(u("to@example.jp"), {}, {});
    mail.SenderMail = u("sender@example.jp");
    mail.SmtpServer = u("127.0.0.1");
    mail.SmtpPort = QString::number(port);
    mail.Subject = Subject;
    mail.Body = Body;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(SendMail(mail, error));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(error, MsgMailSendFailed);
    // 7: could not connect.
    EXPECT_TRUE(log.finish().contains(u("メール送信に失敗しました。(7)")));
}

TEST(SendMail, ServerThatNeverAnswersEndsInsteadOfHanging)
{
    // The connection is accepted by the system, but no greeting ever comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    AppLogCapture log;
    TMailJouken mail;
    mail.RecipientList = BuildRecipientList(u("to@example.jp"), {}, {});
    mail.SenderMail = u("sender@example.jp");
    mail.SmtpServer = u("127.0.0.1");
    mail.SmtpPort = QString::number(silent.serverPort());
    mail.Subject = Subject;
    QString error;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(SendMail(mail, error));
    EXPECT_LT(timer.elapsed(), 40000);
    EXPECT_EQ(error, MsgMailSendFailed);
    // 28: timed out.
    EXPECT_TRUE(log.finish().contains(u("メール送信に失敗しました。(28)")));
}

TEST(SendMail, UnusableArgumentsFailWithoutConnecting)
{
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    const struct
    {
        const char *name;
        void (*change)(TMailJouken &);
        const char *logged;
    } cases[] = {
        {"authentication kind outside the table", [](TMailJouken &m) { m.SmtpAuthType = 7; },
         "メール送信に失敗しました。(43)"},
        {"no recipient", [](TMailJouken &m) { m.RecipientList.clear(); }, "メール送信に失敗しました。(43)"},
        {"port that is not a number", [](TMailJouken &m) { m.SmtpPort = u("abc"); },
         "メール送信に失敗しました。(3)"},
    };
    for (const auto &c : cases) {
        AppLogCapture log;
        TMailJouken mail = mailTo(smtp);
        c.change(mail);
        QString error;
        EXPECT_FALSE(SendMail(mail, error)) << c.name;
        EXPECT_EQ(error, MsgMailSendFailed) << c.name;
        EXPECT_TRUE(log.finish().contains(u(c.logged))) << c.name;
    }
    EXPECT_TRUE(smtp.events(u("connect")).isEmpty());
}

TEST(SendMail, UsesStartTlsWhenOfferedAndChecksTheCertificate)
{
    QTemporaryDir dir;
    const TestCertificate cert(dir.path());
    ASSERT_FALSE(cert.CertFile.isEmpty()) << "openssl could not make a certificate";
    SmtpTestServer::Options options;
    options.CertFile = cert.CertFile;
    options.KeyFile = cert.KeyFile;
    SmtpTestServer smtp(options);
    REQUIRE_SMTP(smtp);

    // Not signed by a known authority: refused, nothing sent, no password on the wire.
    qunsetenv("PELTOSMS_MAIL_CA_FILE");
    QString error;
    EXPECT_FALSE(SendMail(mailTo(smtp), error));
    EXPECT_EQ(error, MsgMailSendFailed);
    EXPECT_TRUE(smtp.events(u("auth")).isEmpty());

    // Trusted through the site's CA bundle: log-in and mail go over TLS.
    qputenv("PELTOSMS_MAIL_CA_FILE", QFile::encodeName(cert.CertFile));
    MailTransport transport;
    EXPECT_TRUE(SendMail(mailTo(smtp), error, nullptr, &transport)) << error.toStdString();
    qunsetenv("PELTOSMS_MAIL_CA_FILE");
    EXPECT_TRUE(transport.SmtpEncrypted);
    const QList<QJsonObject> auth = smtp.events(u("auth"));
    ASSERT_EQ(auth.size(), 1);
    EXPECT_TRUE(auth[0][u("tls")].toBool());
    const QList<QJsonObject> messages = smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0][u("tls")].toBool());
    EXPECT_EQ(messages[0][u("subject")].toString(), Subject);
}

TEST(SendMail, Port465IsTlsFromTheFirstByte)
{
    QTemporaryDir dir;
    const TestCertificate cert(dir.path());
    ASSERT_FALSE(cert.CertFile.isEmpty()) << "openssl could not make a certificate";
    SmtpTestServer::Options options;
    options.CertFile = cert.CertFile;
    options.KeyFile = cert.KeyFile;
    options.ImplicitTls = true;
    options.Port = 465;
    SmtpTestServer smtp(options);
    if (!smtp.isRunning())
        SKIP_UNLESS_CI("port 465 is not free here: " + smtp.startError().toStdString());
    qputenv("PELTOSMS_MAIL_CA_FILE", QFile::encodeName(cert.CertFile));
    QString error;
    MailTransport transport;
    EXPECT_TRUE(SendMail(mailTo(smtp), error, nullptr, &transport)) << error.toStdString();
    qunsetenv("PELTOSMS_MAIL_CA_FILE");
    EXPECT_TRUE(transport.SmtpEncrypted);
    const QList<QJsonObject> messages = smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0][u("tls")].toBool());
}

TEST(SendMail, SeveralThreadsAndTheMainThreadAtOnce)
{
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    constexpr int Workers = 6;
    std::vector<std::thread> threads;
    std::vector<int> ok(Workers + 1, 0);
    for (int i = 0; i < Workers; ++i)
        threads.emplace_back([&, i] {
            TMailJouken mail = mailTo(smtp);
            mail.SmtpAuthType = qint16(1 + i % 4);
            mail.Subject = Subject + QString::number(i);
            QString error;
            ok[size_t(i)] = SendMail(mail, error) ? 1 : 0;
        });
    TMailJouken mail = mailTo(smtp);
    mail.Subject = Subject + u("main");
    QString error;
    ok[Workers] = SendMail(mail, error) ? 1 : 0;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), Workers + 1);
    QStringList subjects;
    for (const QJsonObject &m : smtp.events(u("message")))
        subjects << m[u("subject")].toString();
    subjects.sort();
    QStringList expected{Subject + u("main")};
    for (int i = 0; i < Workers; ++i)
        expected << Subject + QString::number(i);
    expected.sort();
    EXPECT_EQ(subjects, expected);
}

TEST(SendMail, PopBeforeSmtpStandardAndApop)
{
    Pop3TestServer pop;
    REQUIRE_POP(pop);
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    const struct
    {
        qint16 kind;
        const char *loginLine;
    } cases[] = {{0, "method=PLAIN"}, {1, "method=APOP"}};
    for (const auto &c : cases) {
        TMailJouken mail = mailTo(smtp);
        usePop(mail, pop, c.kind);
        QString error;
        MailTransport transport;
        EXPECT_TRUE(SendMail(mail, error, nullptr, &transport))
            << "POP3 authentication " << c.kind << ": " << error.toStdString();
        EXPECT_TRUE(transport.PopLogin);
        EXPECT_FALSE(transport.PopEncrypted) << "this dovecot offers no STLS";
        EXPECT_TRUE(pop.waitForLog(u("Login: user=<taro>, ") + QString::fromLatin1(c.loginLine)))
            << pop.log().toStdString();
    }
    EXPECT_EQ(smtp.events(u("message")).size(), 2);
    EXPECT_FALSE(pop.log().contains(u("pop-secret")));
}

TEST(SendMail, PopLogInUsesStlsWhenOfferedAndTlsFromTheStartOnPort995)
{
    QTemporaryDir dir;
    const TestCertificate cert(dir.path());
    ASSERT_FALSE(cert.CertFile.isEmpty()) << "openssl could not make a certificate";
    Pop3TestServer::Options options;
    options.CertFile = cert.CertFile;
    options.KeyFile = cert.KeyFile;
    options.TlsPort = 995;
    std::optional<Pop3TestServer> pop(std::in_place, options);
    if (!pop->startError().isEmpty()) {
        // Port 995 may be taken (a system dovecot); STLS is still worth checking, but under CI
        // the part on port 995 must run.
        if (RunningUnderCi())
            ADD_FAILURE() << "port 995 is not free (CI is set): " << pop->startError().toStdString();
        options.TlsPort = 0;
        pop.reset();
        pop.emplace(options);
    }
    REQUIRE_POP(*pop);
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    qputenv("PELTOSMS_MAIL_CA_FILE", QFile::encodeName(cert.CertFile));
    TMailJouken mail = mailTo(smtp);
    usePop(mail, *pop, 1);
    QString error;
    MailTransport transport;
    EXPECT_TRUE(SendMail(mail, error, nullptr, &transport)) << error.toStdString();
    EXPECT_TRUE(transport.PopLogin);
    EXPECT_TRUE(transport.PopEncrypted);
    EXPECT_FALSE(transport.SmtpEncrypted);
    // dovecot ends a log-in line over TLS with "TLS" (a plain one from 127.0.0.1 with "secured").
    EXPECT_TRUE(
        pop->waitForLog(u("method=APOP, rip=127.0.0.1, lip=127.0.0.1, lport=%1, TLS").arg(pop->port())))
        << pop->log().toStdString();
    if (options.TlsPort) {
        mail.PopPort = u("995");
        transport = MailTransport();
        EXPECT_TRUE(SendMail(mail, error, nullptr, &transport)) << error.toStdString();
        EXPECT_TRUE(transport.PopEncrypted);
        EXPECT_TRUE(pop->waitForLog(u("method=APOP, rip=127.0.0.1, lip=127.0.0.1, lport=995, TLS")))
            << pop->log().toStdString();
    }
    qunsetenv("PELTOSMS_MAIL_CA_FILE");
    EXPECT_EQ(smtp.events(u("message")).size(), options.TlsPort ? 2 : 1);
}

// One server per authentication kind: dovecot delays repeated failures from one address.
class FailedPopLogin : public ::testing::TestWithParam<qint16>
{
};

TEST_P(FailedPopLogin, MakesNoSmtpAttempt)
{
    Pop3TestServer pop;
    REQUIRE_POP(pop);
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    AppLogCapture log;
    TMailJouken mail = mailTo(smtp);
    usePop(mail, pop, GetParam());
    mail.PopPwd = u("not-the-password");
    QString error;
    EXPECT_FALSE(SendMail(mail, error));
    EXPECT_EQ(error, MsgPopLoginFailed);
    const QString text = log.finish();
    // 67: log-in denied.
    EXPECT_TRUE(text.contains(u("送信前の受信認証に失敗しました。(67)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u("not-the-password")));
    EXPECT_TRUE(smtp.events(u("connect")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SendMail, FailedPopLogin, ::testing::Values(qint16(0), qint16(1)),
                         [](const ::testing::TestParamInfo<qint16> &each) {
                             return std::string(each.param == 1 ? "Apop" : "Standard");
                         });

TEST(SendMail, PopWaitKeepsEventsRunningAndAWaitThatIsNoNumberIsSkipped)
{
    Pop3TestServer pop;
    REQUIRE_POP(pop);
    SmtpTestServer smtp;
    REQUIRE_SMTP(smtp);
    TMailJouken mail = mailTo(smtp);
    usePop(mail, pop, 0);

    // A wait of 3 s on the main thread: a timer due meanwhile fires during SendMail.
    mail.SleepMsec = u("3000");
    bool fired = false;
    QTimer::singleShot(100, QCoreApplication::instance(), [&] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_TRUE(SendMail(mail, error)) << error.toStdString();
    EXPECT_GE(timer.elapsed(), 3000);
    EXPECT_TRUE(fired);

    // "abc" is no number: log-in, then send at once.
    mail.SleepMsec = u("abc");
    timer.restart();
    EXPECT_TRUE(SendMail(mail, error)) << error.toStdString();
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(smtp.events(u("message")).size(), 2);
}
