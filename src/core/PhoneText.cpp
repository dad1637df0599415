#include "PhoneText.h"

#include <algorithm>

namespace {

bool isTelHyphen(char16_t c)
{
    return c == u'-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFF0D || c == 0x30FC ||
           c == 0xFF70;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Blanks of every kind and the zero-width characters that come along with copied numbers.
bool isBlank(char16_t c)
{
    return QChar::isSpace(c) || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

} // namespace

QString NormalizeTelNo(QStringView typed)
{
    QString out = typed.toString();
    NormalizeTelNoInPlace(out);
    return out;
}

void NormalizeTelNoInPlace(QString &number)
{
    const auto needsWork = [](QChar ch) {
        const char16_t c = ch.unicode();
        return c < u'0' || c > u'9';
    };
    // Plain ASCII digits, the usual case, need nothing.
    if (std::none_of(number.cbegin(), number.cend(), needsWork))
        return;
    number.removeIf([](QChar ch) {
        const char16_t c = ch.unicode();
        return isTelHyphen(c) || isControl(c) || isBlank(c);
    });
    for (QChar &ch : number) {
        const char16_t c = ch.unicode();
        if (c >= 0xFF10 && c <= 0xFF19)
            ch = QChar(char16_t(u'0' + (c - 0xFF10)));
        else if (c == 0xFF0B)
            ch = QLatin1Char('+');
    }
}

bool IsSendableTelNo(QStringView number)
{
    const QStringView digits = number.startsWith(QLatin1Char('+')) ? number.sliced(1) : number;
    if (digits.size() < MinTelDigits || digits.size() > MaxTelDigits)
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString CleanSmsMessage(QStringView message)
{
    QString out;
    out.reserve(message.size());
    const qsizetype n = message.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = message[i].unicode();
        if (c == u'\r') {
            out.append(QLatin1Char('\n'));
            if (i + 1 < n && message[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == 0x2028 || c == 0x2029) {
            out.append(QLatin1Char('\n'));
        } else if (c == u'\n' || c == u'\t' || !isControl(c)) {
            out.append(message[i]);
        }
    }
    return out;
}
