#pragma once

#include "CsvImport.h"

#include <QString>

namespace TelAddText {
inline const QString Caption = QStringLiteral("送信先入力");
inline const QString TelNo = QStringLiteral("電話番号");
inline const QString Name = QStringLiteral("名前");
inline const QString Zip = QStringLiteral("郵便番号");
inline const QString Address = QStringLiteral("住所");
inline const QString InsertAtSelection = QStringLiteral("選択行に挿入");
inline const QString Ok = QStringLiteral("OK");
inline const QString Cancel = QStringLiteral("ｷｬﾝｾﾙ");
inline const QString NumberMissing = QStringLiteral("電話番号を入力してください。");
inline const QString NumberNotDigits = QStringLiteral("電話番号を半角数値で入力してください。");
inline const QString NumberLength = QStringLiteral("電話番号の桁数が正しくありません。");
} // namespace TelAddText

// The number typed in the entry dialog (or into the list's number cell) in its normalised form:
// full-width digits made ASCII, hyphens and blanks removed (no "0" is put in front).
QString EntryTelNo(const QString &typed);
// Why the typed number cannot be taken (one of the entry dialog's messages), or empty when it is
// a number that can be sent: digits with an optional leading "+", of a sane length.
QString CheckEntryTelNo(const QString &typed);
