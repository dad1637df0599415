#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Date-times as the job files and the rest of the program keep them: days since 1899-12-30 in
// local time, the time of day as the fraction; 0.0 means "not set".
namespace DateTimeUtil {

// Display and file-name patterns ("mm" right after an hour means minutes, "nn" always does).
inline const QString PatDateTime = QStringLiteral("yyyy/mm/dd hh:nn:ss");
inline const QString PatDate = QStringLiteral("yyyy/mm/dd");
inline const QString PatHourMin = QStringLiteral("hh:nn");
inline const QString PatTime = QStringLiteral("hh:nn:ss");
inline const QString PatFileHour = QStringLiteral("yyyymmdd_hh");
inline const QString PatLogStamp = QStringLiteral("yyyy/mm/dd hh:nn:ss.zzz");

inline constexpr qint64 MsPerDay = 86400000;

double fromDateTime(const QDateTime &dt);
QDateTime toDateTime(double days);
double now();
// The date part of a date-time (00:00 of its day).
double dateOf(double days);
// The time-of-day part, as a fraction of a day.
double timeOf(double days);
// Milliseconds since 1899-12-30 00:00, rounded to the millisecond.
qint64 toMs(double days);
double fromMs(qint64 ms);

QString format(QStringView pattern, const QDateTime &dt);
QString format(QStringView pattern, double days);
// "#,##0"
QString formatCount(qint64 n);

// A time of day "h:nn[:ss]" (hour 0-23, minutes and seconds 0-59) as a fraction of a day.
std::optional<double> parseTime(const QString &text);

} // namespace DateTimeUtil
