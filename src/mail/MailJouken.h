#pragma once

#include "MailServer.h"

#include <QString>

struct TCtrl;

// Everything one notification mail needs: the server settings and what this mail says.
struct TMailJouken : TMailServer
{
    QString RecipientList; // built by BuildRecipientList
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

// The failure mail of the settings record: its server, the recipients built from the three
// address fields, its subject and body.
TMailJouken FailureMailFromCtrl(const TCtrl &ctrl);
