// The argument texts handed to the mail library, and how the library reads them back.
#include "Bsmtp.h"
#include "MailSender.h"
#include "MailSettingsCheck.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace Bsmtp {
void PrintTo(const Mailbox &m, std::ostream *os)
{
    *os << '[' << m.Display.toStdString() << "] <" << m.Address.toStdString() << '>';
}
} // namespace Bsmtp

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(SenderText, ByAuthenticationKind)
{
    struct Case
    {
        const char *sender;
        qint16 kind;
        const char *expected;
    };
    const Case cases[] = {
        {"admin@example.jp", 0, "<admin@example.jp>"},
        {"admin@example.jp", 1, "<admin@example.jp>\tuser:pw"},
        {"admin@example.jp", 2, "<admin@example.jp>\tuser:pw\tLOGIN"},
        {"admin@example.jp", 3, "<admin@example.jp>\tuser:pw\tCRAM-MD5"},
        {"admin@example.jp", 4, "<admin@example.jp>\tuser:pw\tPLAIN"},
        {"admin@example.jp", 5, ""},
        {"admin@example.jp", -1, ""},
        {"ペルト <admin@example.jp>", 0, "ペルト <admin@example.jp>"},
    };
    for (const Case &c : cases) {
        TMailJouken mail;
        mail.SenderMail = u(c.sender);
        mail.SmtpAuthType = c.kind;
        mail.SmtpUserId = u("user");
        mail.SmtpPwd = u("pw");
        EXPECT_EQ(SenderText(mail), u(c.expected)) << "kind " << c.kind;
    }
}

TEST(PopPasswordText, ApopAddsThePrefix)
{
    TMailJouken mail;
    mail.PopPwd = u("secret");
    mail.PopAuthType = 0;
    EXPECT_EQ(PopPasswordText(mail), u("secret"));
    mail.PopAuthType = 1;
    EXPECT_EQ(PopPasswordText(mail), u("a secret"));
}

TEST(TestMailSentText, NotesWhatWentWithoutEncryption)
{
    struct Case
    {
        bool smtpEncrypted, popLogin, popEncrypted;
        const char *expected;
    };
    const Case cases[] = {
        {true, false, false, "テスト送信しました。メールが届いているかを確認してください。"},
        {true, true, true, "テスト送信しました。メールが届いているかを確認してください。"},
        {false, false, false,
         "テスト送信しました。メールが届いているかを確認してください。（暗号化なしで送信しました）"},
        {false, true, true,
         "テスト送信しました。メールが届いているかを確認してください。（暗号化なしで送信しました）"},
        {true, true, false,
         "テスト送信しました。メールが届いているかを確認してください。（送信前の受信を暗号化なしで行いました"
         "）"},
        {false, true, false,
         "テスト送信しました。メールが届いているかを確認してください。（送信前の受信と送信を暗号化なしで行い"
         "ました）"},
    };
    for (const Case &c : cases) {
        MailTransport t;
        t.SmtpEncrypted = c.smtpEncrypted;
        t.PopLogin = c.popLogin;
        t.PopEncrypted = c.popEncrypted;
        EXPECT_EQ(TestMailSentText(t), u(c.expected)) << c.smtpEncrypted << c.popLogin << c.popEncrypted;
    }
}

TEST(Bsmtp, ParseServer)
{
    struct Case
    {
        const char *text;
        bool ok;
        const char *host;
        int port;
    };
    const Case cases[] = {
        {"smtp.example.jp\t587", true, "smtp.example.jp", 587},
        {" smtp.example.jp \t 25 ", true, "smtp.example.jp", 25},
        {"smtp.example.jp\t", true, "smtp.example.jp", 25},
        {"smtp.example.jp", true, "smtp.example.jp", 25},
        {"::1\t25", true, "::1", 25},
        {"\t25", false, "", 0},
        {"smtp.example.jp\tabc", false, "", 0},
        {"smtp.example.jp\t70000", false, "", 0},
        {"smtp.example.jp\t0", false, "", 0},
        {"user@smtp.example.jp\t25", false, "", 0},
        {"smtp.example.jp/x\t25", false, "", 0},
        {"smtp example.jp\t25", false, "", 0},
    };
    for (const Case &c : cases) {
        const Bsmtp::Server s = Bsmtp::ParseServer(u(c.text), 25);
        EXPECT_EQ(s.Ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.Host, u(c.host)) << c.text;
            EXPECT_EQ(s.Port, c.port) << c.text;
        }
    }
}

TEST(Bsmtp, ParseRecipients)
{
    using Boxes = QList<Bsmtp::Mailbox>;
    struct Case
    {
        const char *name;
        QString list;
        Boxes to, cc, bcc;
    };
    const Case cases[] = {
        {"parts", u("<a@x.jp>\t<b@x.jp>\tcc\t<c@x.jp>\tbcc\t<d@x.jp>"),
         Boxes{{{}, u("a@x.jp")}, {{}, u("b@x.jp")}}, Boxes{{{}, u("c@x.jp")}}, Boxes{{{}, u("d@x.jp")}}},
        {"Bcc only", u("bcc\t<d@x.jp>"), Boxes{}, Boxes{}, Boxes{{{}, u("d@x.jp")}}},
        {"markers in capitals", u("CC\t<c@x.jp>\tBCC\t<d@x.jp>"), Boxes{}, Boxes{{{}, u("c@x.jp")}},
         Boxes{{{}, u("d@x.jp")}}},
        {"name words before an address are its display name", u("<山田>\t<太郎>\t<yamada@x.jp>\t<b@x.jp>"),
         Boxes{{u("山田 太郎"), u("yamada@x.jp")}, {{}, u("b@x.jp")}}, Boxes{}, Boxes{}},
        {"an item with a display name", u("Yamada, \"Taro\" <t@x.jp>"),
         Boxes{{u("Yamada, \"Taro\""), u("t@x.jp")}}, Boxes{}, Boxes{}},
        {"a quoted display name loses its quotes", u("\"Taro\" <t@x.jp>"), Boxes{{u("Taro"), u("t@x.jp")}},
         Boxes{}, Boxes{}},
        {"a name never goes into another part", u("<山田>\tcc\t<c@x.jp>"), Boxes{{{}, u("山田")}},
         Boxes{{{}, u("c@x.jp")}}, Boxes{}},
        {"a local name alone stays a recipient", u("<postmaster>"), Boxes{{{}, u("postmaster")}}, Boxes{},
         Boxes{}},
        {"a named item without \"@\" stays as it is", u("Office <postmaster>\tcc\t<c@x.jp>"),
         Boxes{{u("Office"), u("postmaster")}}, Boxes{{{}, u("c@x.jp")}}, Boxes{}},
        {"empty items and empty brackets are skipped", u("\t<>\t\t<a@x.jp>\t"), Boxes{{{}, u("a@x.jp")}},
         Boxes{}, Boxes{}},
    };
    for (const Case &c : cases) {
        const Bsmtp::Recipients r = Bsmtp::ParseRecipients(c.list);
        EXPECT_EQ(r.To, c.to) << c.name;
        EXPECT_EQ(r.Cc, c.cc) << c.name;
        EXPECT_EQ(r.Bcc, c.bcc) << c.name;
    }
}

TEST(Bsmtp, ParseSender)
{
    struct Case
    {
        const char *text;
        bool ok, authenticate;
        const char *address, *user, *password, *mechanism;
    };
    const Case cases[] = {
        {"<a@x.jp>", true, false, "a@x.jp", "", "", ""},
        {"<a@x.jp>\tuser:pw", true, true, "a@x.jp", "user", "pw", ""},
        {"<a@x.jp>\tuser:p:w\tCRAM-MD5", true, true, "a@x.jp", "user", "p:w", "CRAM-MD5"},
        {"<a@x.jp>\tuser:p\tw\tPLAIN", true, true, "a@x.jp", "user", "p\tw", "PLAIN"},
        {"<a@x.jp>\tuser:pw\tLOGIN", true, true, "a@x.jp", "user", "pw", "LOGIN"},
        {"ペルト <a@x.jp>", true, false, "a@x.jp", "", "", ""},
        {"", false, false, "", "", "", ""},
        {"<>\tuser:pw", false, false, "", "", "", ""},
    };
    for (const Case &c : cases) {
        const Bsmtp::SenderLogin s = Bsmtp::ParseSender(u(c.text));
        EXPECT_EQ(s.Ok, c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(s.Sender.Address, u(c.address)) << c.text;
        EXPECT_EQ(s.Authenticate, c.authenticate) << c.text;
        EXPECT_EQ(s.User, u(c.user)) << c.text;
        EXPECT_EQ(s.Password, u(c.password)) << c.text;
        EXPECT_EQ(s.Mechanism, u(c.mechanism)) << c.text;
    }
}
