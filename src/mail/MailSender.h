#pragma once

#include "MailJouken.h"

#include <QString>

// Texts of the mail sender, returned to the caller and written to the log.
inline const QString MsgPopLoginFailed = QStringLiteral("送信前の受信認証に失敗しました。");
inline const QString MsgMailSendFailed = QStringLiteral("メール送信に失敗しました。");

// The POP3 password text for the mail library: APOP (authentication 1) is asked for with "a ".
QString PopPasswordText(const TMailJouken &mail);
// The sender text for the mail library: the sender in angle brackets (unless it has them), then
// the SMTP log-in of its authentication kind; empty for a kind outside 0..4.
QString SenderText(const TMailJouken &mail);

// How a sent mail went: whether the SMTP connection and the POP3 log-in before it (when there was
// one) were encrypted. Without TLS offered by the server both go on in the clear.
struct MailTransport
{
    bool SmtpEncrypted = false;
    bool PopLogin = false;
    bool PopEncrypted = false;
};

// Sends one mail, after a POP3 log-in when POP before SMTP is on. On failure returns false, puts
// the text for the user into errorText and logs it with the numeric reason; detail, when given,
// receives that reason as "(code) description" for diagnosis (never a password). transport, when
// given, tells after a success whether the connections were encrypted. Safe to call from several
// threads at once; on the main thread the wait after the POP3 log-in keeps handling events.
bool SendMail(const TMailJouken &mail, QString &errorText, QString *detail = nullptr,
              MailTransport *transport = nullptr);
