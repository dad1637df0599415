#include "TelEntry.h"

#include "PhoneText.h"

#include <algorithm>

QString EntryTelNo(const QString &typed)
{
    return NormalizeTelNo(typed);
}

QString CheckEntryTelNo(const QString &typed)
{
    const QString number = EntryTelNo(typed);
    if (number.isEmpty())
        return TelAddText::NumberMissing;
    if (IsSendableTelNo(number))
        return QString();
    // Digits only (an optional "+" in front) but too few or too many of them.
    const QStringView digits = QStringView(number).sliced(number.front() == QLatin1Char('+') ? 1 : 0);
    const bool allDigits = std::all_of(
        digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    return allDigits && !digits.isEmpty() ? TelAddText::NumberLength : TelAddText::NumberNotDigits;
}
