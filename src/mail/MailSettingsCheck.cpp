#include "MailSettingsCheck.h"

QString CheckMailSettings(const TMailJouken &mail)
{
    using namespace MailCheckText;
    if (mail.SenderMail.isEmpty())
        return SenderEmpty;
    if (mail.SmtpServer.isEmpty())
        return SmtpServerEmpty;
    if (mail.SmtpPort.isEmpty())
        return SmtpPortEmpty;
    if (mail.SmtpAuthType > 0 && mail.SmtpUserId.isEmpty())
        return SmtpUserEmpty;
    if (mail.PopBeforeFlg && mail.PopServer.isEmpty())
        return PopServerEmpty;
    if (mail.PopBeforeFlg && mail.PopPort.isEmpty())
        return PopPortEmpty;
    if (mail.PopBeforeFlg && mail.PopUserId.isEmpty())
        return PopUserEmpty;
    return QString();
}

QString CheckTestMail(const TMailJouken &mail, const QString &toText, const QString &subject)
{
    const QString settings = CheckMailSettings(mail);
    if (!settings.isEmpty())
        return settings;
    if (toText.isEmpty())
        return MailCheckText::ToEmpty;
    if (subject.isEmpty())
        return MailCheckText::SubjectEmpty;
    return QString();
}

QString TestMailSentText(const MailTransport &transport)
{
    using namespace MailCheckText;
    const bool popPlain = transport.PopLogin && !transport.PopEncrypted;
    if (popPlain && !transport.SmtpEncrypted)
        return TestMailSent + NotePopAndSmtpPlain;
    if (popPlain)
        return TestMailSent + NotePopPlain;
    if (!transport.SmtpEncrypted)
        return TestMailSent + NoteSmtpPlain;
    return TestMailSent;
}
