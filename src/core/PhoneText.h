#pragma once

// What of a job's data may reach a phone: the one form of a phone number that the program
// stores, compares and sends, and the message text as it goes on the link. Every path that takes
// a number (import, manual entry, grid edit, the do-not-send list, the dispatcher) and every
// path that sends goes through here, so that a value typed or imported one way is the same
// number everywhere and no value can end a command line on the link.

#include <QString>
#include <QStringView>

// Digits of a number that can be sent, the leading "+" not counted. Three covers the shortest
// service numbers; twenty covers an international number of at most 15 digits (E.164) behind a
// dialling prefix such as "010", with room to spare. Anything outside is a typing or column
// mistake, never a phone.
inline constexpr int MinTelDigits = 3;
inline constexpr int MaxTelDigits = 20;

// The number as the program keeps it: full-width digits (and a full-width plus) become ASCII;
// hyphens of every common form ("-", U+2010..U+2015, U+2212, U+FF0D, U+30FC, U+FF70), blanks
// (U+0020, TAB, U+3000 and every other space), control characters and zero-width characters are
// removed. Any other character is kept, so that a wrong number stays visible as typed.
QString NormalizeTelNo(QStringView typed);
// The same on a number in place (no copy when nothing changes).
void NormalizeTelNoInPlace(QString &number);

// True when a normalised number can be sent: an optional leading "+" and MinTelDigits to
// MaxTelDigits ASCII digits, nothing else.
bool IsSendableTelNo(QStringView number);

// The message text as it goes to the phone: every CR LF and every lone CR becomes LF, the line
// and paragraph separators U+2028 and U+2029 become LF, and every other control character
// (U+0000..U+001F, U+007F..U+009F) except TAB and LF is dropped.
QString CleanSmsMessage(QStringView message);
