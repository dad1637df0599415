// The notification mail built from arbitrary settings and texts. Whatever the To, Cc and Bcc boxes,
// the sender, the subject and the body hold, the message must be lines ending CR LF, its header
// only the fields the program writes (no field smuggled in through a line break, never a Bcc),
// and every envelope address must come from the recipient list.
#include "Bsmtp.h"
#include "MailJouken.h"
#include "MailMessage.h"
#include "MailSender.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QByteArrayList Fields = {"Date",         "From",         "To",
                               "Cc",           "Subject",      "Message-ID",
                               "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
                               "X-Mailer"};

// A failed property names its line.
#define check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            std::fprintf(stderr, "property failed at line %d: %s\n", __LINE__, #ok);                         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Fields separated by the byte 0x1E: sender, kind, user, password, To, Cc, Bcc, subject, body.
    const QStringList parts =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QChar(0x1E));
    TMailJouken mail;
    mail.SenderMail = parts.value(0);
    mail.SmtpAuthType = qint16(parts.value(1).size() % 6);
    mail.SmtpUserId = parts.value(2);
    mail.SmtpPwd = parts.value(3);
    mail.RecipientList = BuildRecipientList(parts.value(4), parts.value(5), parts.value(6));

    const Bsmtp::Recipients r = Bsmtp::ParseRecipients(mail.RecipientList);
    for (const QList<Bsmtp::Mailbox> *part : {&r.To, &r.Cc, &r.Bcc})
        for (const Bsmtp::Mailbox &m : *part)
            check(!m.Address.isEmpty() && mail.RecipientList.contains(m.Address));
    const Bsmtp::SenderLogin s = Bsmtp::ParseSender(SenderText(mail));

    MailMessage::Content c;
    c.From = s.Sender;
    c.To = r.To;
    c.Cc = r.Cc;
    c.Subject = parts.value(7);
    c.Body = parts.value(8);
    c.Date = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    c.MessageId = MailMessage::NewMessageId(s.Sender.Address);
    const QByteArray m = MailMessage::Build(c);

    for (qsizetype i = 0; i < m.size(); ++i) {
        if (m[i] == '\r')
            check(i + 1 < m.size() && m[i + 1] == '\n');
        if (m[i] == '\n')
            check(i > 0 && m[i - 1] == '\r');
    }
    check(m.endsWith("\r\n"));
    const qsizetype headerEnd = m.indexOf("\r\n\r\n");
    check(headerEnd > 0);
    for (const QByteArray &line : m.left(headerEnd).split('\n')) {
        if (line.startsWith(' '))
            continue; // a folded line continues the field above
        const qsizetype colon = line.indexOf(':');
        check(colon > 0 && Fields.contains(line.left(colon)));
    }
    for (const QByteArray &line : m.mid(headerEnd + 4).split('\n'))
        check(line.size() <= 77); // base64 lines of 76 characters and CR
    return 0;
}
