#pragma once

#include <QString>

// The mail server columns of the settings record (SENDER_MAIL .. POP_PWD). The mail library builds
// its mail from them; the data layer knows nothing of mail.
struct TMailServer
{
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
};
