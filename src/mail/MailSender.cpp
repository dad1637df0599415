#include "MailSender.h"

#include "Bsmtp.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "SecretBox.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const QString PopCommand = QStringLiteral("STAT");
const QString PopFolder = QStringLiteral(".\\");

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The wait text is read as whole numbers are read everywhere in the settings; text that is no
// number (or a number below 1) means no wait.
void waitAfterPop(const QString &waitText)
{
    const std::optional<int> ms = parseIniInt(waitText);
    if (!ms || *ms <= 0)
        return;
    if (onMainThread())
        PumpWait(*ms);
    else
        QThread::msleep(ulong(*ms));
}

bool failed(const QString &text, const Bsmtp::Status &status, QString &errorText, QString *detail)
{
    errorText = text;
    if (detail)
        *detail = QLatin1Char('(') + QString::number(status.Code) + QStringLiteral(") ") + status.Text;
    LogAlways(text + QLatin1Char('(') + QString::number(status.Code) + QLatin1Char(')'));
    LogDebug(QStringLiteral("SendMail error. Message=") + status.Text);
    return false;
}

} // namespace

QString PopPasswordText(const TMailJouken &mail)
{
    return mail.PopAuthType == 1 ? QStringLiteral("a ") + mail.PopPwd : mail.PopPwd;
}

QString SenderText(const TMailJouken &mail)
{
    QString text = mail.SenderMail.contains(QLatin1Char('<'))
                       ? mail.SenderMail
                       : QLatin1Char('<') + mail.SenderMail + QLatin1Char('>');
    const QString login = QLatin1Char('\t') + mail.SmtpUserId + QLatin1Char(':') + mail.SmtpPwd;
    switch (mail.SmtpAuthType) {
    case 0:
        return text;
    case 1:
        return text + login;
    case 2:
    case 3:
    case 4:
        return text + login + QLatin1Char('\t') + SmtpAuthCaptions[mail.SmtpAuthType];
    default:
        return QString();
    }
}

bool SendMail(const TMailJouken &mail, QString &errorText, QString *detail, MailTransport *transport)
{
    errorText.clear();
    if (detail)
        detail->clear();
    MailTransport how;
    Bsmtp::Status status;
    if (mail.PopBeforeFlg) {
        QString password = PopPasswordText(mail);
        const TSecretBox::WipeOnExit wipePassword(password);
        const int rc = Bsmtp::BPOP3(mail.PopServer + QLatin1Char('\t') + mail.PopPort, mail.PopUserId,
                                    password, PopCommand, PopFolder, &status);
        if (rc <= 0)
            return failed(MsgPopLoginFailed, status, errorText, detail);
        how.PopLogin = true;
        how.PopEncrypted = status.Encrypted;
        waitAfterPop(mail.SleepMsec);
    }
    QString sender = SenderText(mail);
    const TSecretBox::WipeOnExit wipeSender(sender);
    const int rc = Bsmtp::BSendMail(mail.SmtpServer + QLatin1Char('\t') + mail.SmtpPort, mail.RecipientList,
                                    sender, mail.Subject, mail.Body, QString(), &status);
    if (rc == 0)
        return failed(MsgMailSendFailed, status, errorText, detail);
    how.SmtpEncrypted = status.Encrypted;
    if (transport)
        *transport = how;
    return true;
}
