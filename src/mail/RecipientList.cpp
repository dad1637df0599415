#include "MailJouken.h"

#include "DmCmn.h"

#include <QStringList>

namespace {

bool isSeparator(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Splits like a comma-delimited list: items end at a comma or a control/blank character, runs of
// separators count as one, and an item opening with a double quote runs to its closing quote
// (a doubled quote inside stands for one).
QStringList splitItems(const QString &text)
{
    QStringList items;
    const qsizetype n = text.indexOf(QChar(0)) >= 0 ? text.indexOf(QChar(0)) : text.size();
    qsizetype p = 0;
    while (p < n) {
        QString item;
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && !isSeparator(text[p]) && text[p] != QLatin1Char(','))
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        while (p < n && isSeparator(text[p]))
            ++p;
        if (p < n && text[p] == QLatin1Char(',')) {
            ++p;
            while (p < n && isSeparator(text[p]))
                ++p;
        }
    }
    return items;
}

QString trimControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

QString addressList(const QString &text)
{
    QStringList out;
    for (const QString &raw : splitItems(text)) {
        const QString item = trimControl(raw);
        if (item.isEmpty())
            continue;
        out << (item.contains(QLatin1Char('<')) ? item : QLatin1Char('<') + item + QLatin1Char('>'));
    }
    return out.join(QLatin1Char('\t'));
}

void appendPart(QString &result, const QString &marker, const QString &list)
{
    if (list.isEmpty())
        return;
    if (result.isEmpty())
        result = marker + QLatin1Char('\t') + list;
    else
        result += QLatin1Char('\t') + marker + QLatin1Char('\t') + list;
}

} // namespace

QString BuildRecipientList(const QString &to, const QString &cc, const QString &bcc)
{
    QString result = addressList(to);
    appendPart(result, QStringLiteral("cc"), addressList(cc));
    appendPart(result, QStringLiteral("bcc"), addressList(bcc));
    return trimControl(result);
}

TMailJouken FailureMailFromCtrl(const TCtrl &ctrl)
{
    TMailJouken mail;
    static_cast<TMailServer &>(mail) = ctrl.MailServer;
    mail.RecipientList = BuildRecipientList(ctrl.MAIL_ERROR_TO, ctrl.MAIL_ERROR_CC, ctrl.MAIL_ERROR_BCC);
    mail.Subject = ctrl.MAIL_ERROR_SUBJECT;
    mail.Body = ctrl.MAIL_ERROR_BODY;
    return mail;
}
