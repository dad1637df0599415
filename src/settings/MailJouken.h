#pragma once

#include <QString>

// Everything one notification mail needs.
struct TMailJouken
{
    QString RecipientList; // built by BuildRecipientList
    QString SenderMail;
    QString SmtpServer;
    QString SmtpPort;        // as typed, default "25"
    qint16 SmtpAuthType = 0; // 0..4, see SmtpAuthCaptions
    QString SmtpUserId;
    QString SmtpPwd;
    bool PopBeforeFlg = false;
    QString SleepMsec; // as typed, default "300"
    QString PopServer;
    QString PopPort;        // as typed, default "110"
    qint16 PopAuthType = 0; // 0 standard, 1 APOP
    QString PopUserId;
    QString PopPwd;
    QString Subject;
    QString Body; // lines separated by CR LF
};

// Items of the SMTP authentication list, by kind.
inline const QString SmtpAuthCaptions[] = {
    QStringLiteral("認証なし"), QStringLiteral("認証あり"), QStringLiteral("LOGIN"),
    QStringLiteral("CRAM-MD5"), QStringLiteral("PLAIN"),
};

// Turns the To, Cc and Bcc texts into one list: addresses in angle brackets separated by TAB,
// the Cc and Bcc parts introduced by "cc" and "bcc" items.
QString BuildRecipientList(const QString &to, const QString &cc, const QString &bcc);
