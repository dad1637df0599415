/*
 * Builds the replies CSV in memory and writes it through QSaveFile. Captions come first, then one
 * line per reply. Texts go through the send-log field quoting with formula protection; the date
 * and numbers are quoted without it.
 */
#include "ReplyExport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "SendLogExport.h"

#include <QSaveFile>

namespace {

// Zero or a negative number becomes an empty field: HisNo 0 writes "".
QByteArray number(qint64 n)
{
    return n > 0 ? QByteArray::number(n) : QByteArray();
}

} // namespace

QByteArray RepliesCsv(const std::vector<TReplyRow> &rows)
{
    QByteArray out;
    for (qsizetype c = 0; c < ReplyExportText::Captions.size(); ++c) {
        if (c > 0)
            out.append(',');
        // Captions are quoted without the formula check.
        SendLogExport::AppendCsvField(out, Cp932::fromUnicode(ReplyExportText::Captions.at(c)), false);
    }
    out.append("\r\n");
    for (const TReplyRow &r : rows) {
        const auto text = [&out](const QString &value) {
            out.append(',');
            SendLogExport::AppendCsvField(out, Cp932::fromUnicode(value), true);
        };
        const auto plain = [&out](const QByteArray &value) {
            out.append(',');
            SendLogExport::AppendCsvField(out, value, false);
        };
        // The first field of a line has no leading comma; the lambdas add one before each field
        // after it.
        SendLogExport::AppendCsvField(
            out, DateTimeUtil::format(DateTimeUtil::PatDateTime, r.DtRecv).toLatin1(), false);
        plain(QByteArray::number(r.ChNo));
        text(r.MyTelNo);
        text(r.TelNo);
        text(r.Message);
        text(r.OptOut ? ReplyExportText::OptOutMark : QString());
        plain(number(r.HisNo));
        plain(number(r.LogNo));
        text(r.Title);
        out.append("\r\n");
    }
    return out;
}

bool WriteRepliesCsv(const QString &path, const std::vector<TReplyRow> &rows, QString *error)
{
    // QSaveFile writes to a temporary file, and commit() replaces the target only after every byte
    // was written.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(RepliesCsv(rows)) < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
