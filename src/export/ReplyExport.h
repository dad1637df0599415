#pragma once

#include "Replies.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ReplyExportText {
inline const QStringList Captions = {
    QStringLiteral("受信日時"),   QStringLiteral("ﾁｬﾝﾈﾙ"),   QStringLiteral("受信番号"),
    QStringLiteral("送信元番号"), QStringLiteral("本文"),    QStringLiteral("停止"),
    QStringLiteral("履歴No."),    QStringLiteral("送信No."), QStringLiteral("タイトル")};
// The "停止" column of a reply taken as an opt-out.
inline const QString OptOutMark = QStringLiteral("停止");
} // namespace ReplyExportText

// The CSV lines of the replies (CP932, CR LF, every field quoted as the send-log export quotes,
// its formula neutralisation included): the caption line, then one line per reply.
QByteArray RepliesCsv(const std::vector<TReplyRow> &rows);

// Writes them to the file; the file is replaced only when everything was written. False with
// *error (the reason) otherwise.
bool WriteRepliesCsv(const QString &path, const std::vector<TReplyRow> &rows, QString *error = nullptr);
