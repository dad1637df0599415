#include "DateTimeUtil.h"

#include <QRegularExpression>
#include <cmath>

namespace DateTimeUtil {

namespace {
const QDate Epoch(1899, 12, 30);
}

qint64 toMs(double days)
{
    return qint64(std::llround(days * double(MsPerDay)));
}

double fromMs(qint64 ms)
{
    return double(ms) / double(MsPerDay);
}

double fromDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    const QDateTime local = dt.toLocalTime();
    const qint64 days = Epoch.daysTo(local.date());
    return fromMs(days * MsPerDay + local.time().msecsSinceStartOfDay());
}

QDateTime toDateTime(double days)
{
    const qint64 ms = toMs(days);
    qint64 d = ms / MsPerDay;
    qint64 rest = ms % MsPerDay;
    if (rest < 0) { // before the epoch: whole days count down, the time of day stays positive
        rest = -rest;
    }
    return QDateTime(Epoch.addDays(d), QTime::fromMSecsSinceStartOfDay(int(rest)));
}

double now()
{
    return fromDateTime(QDateTime::currentDateTime());
}

double dateOf(double days)
{
    return fromMs(toMs(days) / MsPerDay * MsPerDay);
}

double timeOf(double days)
{
    const qint64 ms = toMs(days);
    return fromMs(std::llabs(ms % MsPerDay));
}

QString format(QStringView pattern, const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    QString out;
    out.reserve(pattern.size() + 8);
    bool lastWasHour = false;
    const auto num = [&out](int v, int width) {
        QString s = QString::number(v);
        while (s.size() < width)
            s.prepend(QLatin1Char('0'));
        out += s;
    };
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i].toLower();
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern[i + run].toLower() == c)
            ++run;
        switch (c.unicode()) {
        case 'y':
            if (run <= 2)
                num(d.year() % 100, 2);
            else
                num(d.year(), 4);
            break;
        case 'm':
            if (lastWasHour)
                num(t.minute(), run >= 2 ? 2 : 1);
            else
                num(d.month(), run >= 2 ? 2 : 1);
            break;
        case 'd':
            num(d.day(), run >= 2 ? 2 : 1);
            break;
        case 'h':
            num(t.hour(), run >= 2 ? 2 : 1);
            break;
        case 'n':
            num(t.minute(), run >= 2 ? 2 : 1);
            break;
        case 's':
            num(t.second(), run >= 2 ? 2 : 1);
            break;
        case 'z':
            num(t.msec(), run >= 3 ? 3 : 1);
            break;
        case '\'':
        case '"': {
            // quoted literal
            const QChar q = pattern[i];
            qsizetype j = i + 1;
            while (j < pattern.size() && pattern[j] != q)
                out += pattern[j++];
            i = j + 1;
            continue;
        }
        default:
            for (qsizetype k = 0; k < run; ++k)
                out += pattern[i + k];
            i += run;
            continue; // literals do not reset the hour marker (hh:mm reads as minutes)
        }
        lastWasHour = (c == QLatin1Char('h'));
        i += run;
    }
    return out;
}

QString format(QStringView pattern, double days)
{
    return format(pattern, toDateTime(days));
}

QString formatCount(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype pos = digits.size() - 3; pos > 0; pos -= 3)
        digits.insert(pos, QLatin1Char(','));
    if (n < 0)
        digits.prepend(QLatin1Char('-'));
    return digits;
}

std::optional<double> parseTime(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt();
    const int n = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (h > 23 || n > 59 || s > 59)
        return std::nullopt;
    return fromMs((qint64(h) * 3600 + n * 60 + s) * 1000);
}

} // namespace DateTimeUtil
