#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TdmCmn;

// One row of REMOVENO as the do-not-send window shows it (null reads as empty).
struct TDoNotSendRow
{
    QString TelNo;
    QString TelName;
    QString TelMemo;
};

namespace DoNotSendText {
inline const QString GridSql = QStringLiteral("select * from REMOVENO order by TEL_NO");
inline const QString ListSql = QStringLiteral("select * from REMOVENO");
} // namespace DoNotSendText

// Empties the list and fills it with TEL_NO of every REMOVENO row, as stored, in the order the
// database returns them. The dispatcher's set compares them in their normalised form.
void LoadDoNotSendList(TdmCmn &dm, QStringList &list);

// Every REMOVENO row ordered by TEL_NO (the general query; logs "MakeMainGrid SQL=").
QList<TDoNotSendRow> ReadDoNotSendRows(TdmCmn &dm);

// The number as it is stored: the typed text in the program's one form of a number
// (NormalizeTelNo: full-width digits, hyphens and blanks).
QString DoNotSendNumber(const QString &typed);

// Registers a number (DoNotSendNumber): updates name, memo and UPDT of an existing row, otherwise
// inserts one. Returns the stored number. Raises Fb::Error when a statement fails.
QString RegisterDoNotSend(TdmCmn &dm, const QString &typed, const QString &name, const QString &memo,
                          double now);

// Deletes the rows whose TEL_NO equals the text exactly as typed (hyphens are kept, so a number
// typed with hyphens does not remove the stored one). Raises Fb::Error when the statement fails.
void DeleteDoNotSend(TdmCmn &dm, const QString &typed);
