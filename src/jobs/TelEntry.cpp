#include "TelEntry.h"

QString EntryTelNo(const QString &typed)
{
    return QString(typed).remove(QLatin1Char('-')).trimmed();
}

QString CheckEntryTelNo(const QString &typed)
{
    const QString number = EntryTelNo(typed);
    if (number.isEmpty())
        return TelAddText::NumberMissing;
    // Half-width decimal digits only, an optional sign in front, within 64 bits.
    bool digits = true;
    for (qsizetype i = 0; i < number.size(); ++i) {
        const QChar c = number.at(i);
        if (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-')) && number.size() > 1)
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            digits = false;
    }
    bool ok = false;
    if (digits)
        number.toLongLong(&ok, 10);
    return ok ? QString() : TelAddText::NumberNotDigits;
}
