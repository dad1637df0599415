#include "MailMessage.h"

#include "PeltoVersion.h"

#include <QStringList>
#include <QUuid>

namespace MailMessage {

namespace {

const QByteArray Crlf = QByteArrayLiteral("\r\n");
// Longest header line we aim for before folding (the limit is 78 characters without CR LF).
constexpr qsizetype FoldAt = 76;
// UTF-8 bytes per encoded word: 36 bytes become 48 base64 characters, 60 with the "=?UTF-8?B?" and
// "?=" around them, so that even the first word after "Subject: " stays inside one line.
constexpr qsizetype WordBytes = 36;

// Header values never carry line breaks or other control characters: each becomes a blank.
QString withoutControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    return out;
}

bool isPlainAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 32 || c.unicode() > 126)
            return false;
    return true;
}

// The text as UTF-8 pieces of at most WordBytes bytes, never cutting a character.
QList<QByteArray> utf8Pieces(const QString &text)
{
    QList<QByteArray> pieces;
    QByteArray current;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype len = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            len = 2;
        const QByteArray bytes = text.mid(i, len).toUtf8();
        if (current.size() + bytes.size() > WordBytes) {
            pieces << current;
            current.clear();
        }
        current += bytes;
        i += len;
    }
    if (!current.isEmpty())
        pieces << current;
    return pieces;
}

QByteArray encodedWords(const QString &text)
{
    QByteArray out;
    for (const QByteArray &piece : utf8Pieces(text)) {
        if (!out.isEmpty())
            out += Crlf + ' ';
        out += "=?UTF-8?B?" + piece.toBase64() + "?=";
    }
    return out;
}

QByteArray quotedString(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// "Name: item, item, ..." folded before an item that would make the line too long.
QByteArray addressHeader(const char *name, const QList<Bsmtp::Mailbox> &boxes)
{
    QByteArray out = QByteArray(name) + ':';
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const QByteArray item = FormatMailbox(boxes[i]) + (i + 1 < boxes.size() ? "," : "");
        const qsizetype currentLine = out.size() - (out.lastIndexOf('\n') + 1);
        const qsizetype firstLine = item.contains('\r') ? item.indexOf('\r') : item.size();
        if (i > 0 && currentLine + 1 + firstLine > FoldAt)
            out += Crlf;
        out += ' ' + item;
    }
    return out + Crlf;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + Crlf;
    return out;
}

// Every line break (CR LF, lone CR, lone LF) as CR LF, and a final one.
QString canonicalLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!t.isEmpty() && !t.endsWith(QLatin1Char('\n')))
        t += QLatin1Char('\n');
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t;
}

} // namespace

QByteArray FormatDate(const QDateTime &when)
{
    static const char *const Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    return QByteArray(Days[d.dayOfWeek() - 1]) + ", " + QByteArray::number(d.day()) + ' ' +
           Months[d.month() - 1] + ' ' + QByteArray::number(d.year()) + ' ' +
           t.toString(QStringLiteral("HH:mm:ss")).toLatin1() + ' ' + (offset < 0 ? '-' : '+') +
           QByteArray::number(absOffset / 60).rightJustified(2, '0') +
           QByteArray::number(absOffset % 60).rightJustified(2, '0');
}

QByteArray NewMessageId(const QString &senderAddress)
{
    QString domain = senderAddress.mid(senderAddress.lastIndexOf(QLatin1Char('@')) + 1);
    bool usable = senderAddress.contains(QLatin1Char('@')) && !domain.isEmpty();
    for (const QChar c : domain)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            usable = false;
    if (!usable)
        domain = QStringLiteral("peltosms.localhost");
    return '<' + QUuid::createUuid().toByteArray(QUuid::Id128) + '@' + domain.toLatin1() + '>';
}

QByteArray EncodeUnstructured(const QString &text)
{
    const QString clean = withoutControls(text);
    if (isPlainAscii(clean) && clean.size() <= 60 && !clean.contains(QStringLiteral("=?")))
        return clean.toLatin1();
    return encodedWords(clean);
}

QByteArray FormatMailbox(const Bsmtp::Mailbox &mailbox)
{
    const QByteArray address = withoutControls(mailbox.Address).trimmed().toUtf8();
    const QString display = withoutControls(mailbox.Display).trimmed();
    if (display.isEmpty())
        return address;
    const QByteArray name = isPlainAscii(display) && !display.contains(QStringLiteral("=?"))
                                ? quotedString(display)
                                : encodedWords(display);
    return name + " <" + address + '>';
}

QByteArray Build(const Content &content)
{
    QByteArray m;
    m += "Date: " + FormatDate(content.Date) + Crlf;
    m += "From: " + FormatMailbox(content.From) + Crlf;
    if (!content.To.isEmpty())
        m += addressHeader("To", content.To);
    else if (content.Cc.isEmpty())
        m += "To: undisclosed-recipients:;" + Crlf;
    if (!content.Cc.isEmpty())
        m += addressHeader("Cc", content.Cc);
    m += "Subject: " + EncodeUnstructured(content.Subject) + Crlf;
    m += "Message-ID: " + content.MessageId + Crlf;
    m += "MIME-Version: 1.0" + Crlf;
    m += "Content-Type: text/plain; charset=UTF-8" + Crlf;
    m += "Content-Transfer-Encoding: base64" + Crlf;
    m += "X-Mailer: PeltoSMS " PELTO_VERSION_TEXT + Crlf;
    m += Crlf;
    m += base64Lines(canonicalLines(content.Body).toUtf8());
    return m;
}

} // namespace MailMessage
