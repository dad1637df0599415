#include "MailJouken.h"

#include "DmCmn.h"

#include <QStringList>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *name;
    QString to, cc, bcc;
    QString expected;
};

QString tabs(std::initializer_list<const char *> items)
{
    QStringList parts;
    for (const char *i : items)
        parts << QString::fromUtf8(i);
    return parts.join(QLatin1Char('\t'));
}

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(BuildRecipientList, Cases)
{
    const Case cases[] = {
        {"single To address", u("alpha"), {}, {}, u("<alpha>")},
        {"two To addresses and a Bcc",
         u("alpha,beta"),
         {},
         u("gamma"),
         tabs({"<alpha>", "<beta>", "bcc", "<gamma>"})},
        {"Cc without To has no leading TAB", {}, u("gamma"), {}, tabs({"cc", "<gamma>"})},
        {"Cc and Bcc without To", {}, u("gamma"), u("delta"), tabs({"cc", "<gamma>", "bcc", "<delta>"})},
        {"all three parts", u("a@example.jp"), u("c@example.jp"), u("b@example.jp"),
         tabs({"<a@example.jp>", "cc", "<c@example.jp>", "bcc", "<b@example.jp>"})},
        {"typed angle brackets are kept", u("<alpha@example.jp>"), {}, {}, u("<alpha@example.jp>")},
        {"one address per line",
         u("alpha@example.jp\r\nbeta@example.jp\r\n"),
         {},
         {},
         tabs({"<alpha@example.jp>", "<beta@example.jp>"})},
        {"display name and address become two items",
         u("山田 <yamada@example.jp>"),
         {},
         {},
         tabs({"<山田>", "<yamada@example.jp>"})},
        {"runs of blanks, commas and tabs count as one",
         u(" , alpha ,, \t beta , "),
         {},
         {},
         tabs({"<alpha>", "<beta>"})},
        {"control characters separate",
         u("alpha\x01"
           "beta\x1f"
           "gamma"),
         {},
         {},
         tabs({"<alpha>", "<beta>", "<gamma>"})},
        {"quoted item keeps commas and blanks, doubled quote is one",
         u("\"Yamada, \"\"Taro\"\" <t@example.jp>\", beta"),
         {},
         {},
         tabs({"Yamada, \"Taro\" <t@example.jp>", "<beta>"})},
        {"quoted item is trimmed and bracketed", u("\"  alpha  \""), {}, {}, u("<alpha>")},
        {"an unterminated quote runs to the end", u("\"alpha beta"), {}, {}, u("<alpha beta>")},
        {"full-width comma and ideographic space are not separators",
         u("山田，太郎　様"),
         {},
         {},
         u("<山田，太郎　様>")},
        {"blanks only in To, Cc present", u(" \t\r\n "), u("gamma"), {}, tabs({"cc", "<gamma>"})},
        {"nothing at all", {}, {}, {}, {}},
        {"blank and empty quoted items are dropped", u("\"\", \" \" ,alpha"), {}, {}, u("<alpha>")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BuildRecipientList(c.to, c.cc, c.bcc), c.expected) << c.name;
}

TEST(FailureMailFromCtrl, TakesTheServerTheRecipientsTheSubjectAndTheBodyOfTheSettings)
{
    TCtrl ctrl = TCtrl::Defaults();
    ctrl.MailServer.SenderMail = u("sender@example.jp");
    ctrl.MailServer.SmtpServer = u("smtp.example.jp");
    ctrl.MailServer.SmtpPwd = u("secret");
    ctrl.MailServer.PopAuthType = 1;
    ctrl.MAIL_ERROR_TO = u("to@example.jp");
    ctrl.MAIL_ERROR_CC = u("cc@example.jp");
    ctrl.MAIL_ERROR_BCC = u("bcc@example.jp");
    ctrl.MAIL_ERROR_SUBJECT = u("件名");
    ctrl.MAIL_ERROR_BODY = u("本文\r\n2行目");
    const TMailJouken mail = FailureMailFromCtrl(ctrl);
    EXPECT_EQ(mail.SenderMail, ctrl.MailServer.SenderMail);
    EXPECT_EQ(mail.SmtpServer, ctrl.MailServer.SmtpServer);
    EXPECT_EQ(mail.SmtpPort, ctrl.MailServer.SmtpPort);
    EXPECT_EQ(mail.SmtpPwd, ctrl.MailServer.SmtpPwd);
    EXPECT_EQ(mail.PopAuthType, 1);
    EXPECT_EQ(mail.RecipientList,
              BuildRecipientList(ctrl.MAIL_ERROR_TO, ctrl.MAIL_ERROR_CC, ctrl.MAIL_ERROR_BCC));
    EXPECT_EQ(mail.RecipientList,
              tabs({"<to@example.jp>", "cc", "<cc@example.jp>", "bcc", "<bcc@example.jp>"}));
    EXPECT_EQ(mail.Subject, ctrl.MAIL_ERROR_SUBJECT);
    EXPECT_EQ(mail.Body, ctrl.MAIL_ERROR_BODY);
}
