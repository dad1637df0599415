#include "DoNotSendList.h"

#include "DmCmn.h"
#include "PeltoCmn.h"
#include "PhoneText.h"

namespace {

const QString TableName = QStringLiteral("REMOVENO");
const QString KeyColumn = QStringLiteral("TEL_NO");

} // namespace

void LoadDoNotSendList(TdmCmn &dm, QStringList &list)
{
    list.clear();
    Fb::Query &q = dm.sqlWork;
    q.close();
    q.setSql(DoNotSendText::ListSql);
    q.open();
    try {
        for (; !q.eof(); q.next())
            list << q.fieldByName(KeyColumn).asString();
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
}

QList<TDoNotSendRow> ReadDoNotSendRows(TdmCmn &dm)
{
    QList<TDoNotSendRow> rows;
    Fb::Query &q = dm.sqlWork;
    q.close();
    q.setSql(DoNotSendText::GridSql);
    LogAlways(QStringLiteral("MakeMainGrid SQL=") + DoNotSendText::GridSql);
    q.open();
    try {
        for (; !q.eof(); q.next()) {
            rows.append({q.fieldByName(KeyColumn).asString(),
                         q.fieldByName(QStringLiteral("TEL_NAME")).asString(),
                         q.fieldByName(QStringLiteral("TEL_MEMO")).asString()});
        }
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
    return rows;
}

QString DoNotSendNumber(const QString &typed)
{
    return NormalizeTelNo(typed);
}

QString RegisterDoNotSend(TdmCmn &dm, const QString &typed, const QString &name, const QString &memo,
                          double now)
{
    const QString number = DoNotSendNumber(typed);
    QString sql;
    if (dm.RowExists(TableName, KeyColumn, QuotedSql(number))) {
        sql = QStringLiteral("update REMOVENO set TEL_NAME = ") + QuotedSql(name) + QStringLiteral(", ") +
              QStringLiteral("TEL_MEMO = ") + QuotedSql(memo) + QStringLiteral(", ") +
              QStringLiteral("UPDT = ") + SqlDateTime(now) + QStringLiteral(" ") +
              QStringLiteral("where TEL_NO = ") + QuotedSql(number);
    } else {
        sql = QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME, TEL_MEMO, UPDT) values (") +
              QuotedSql(number) + QStringLiteral(", ") + QuotedSql(name) + QStringLiteral(", ") +
              QuotedSql(memo) + QStringLiteral(", ") + SqlDateTime(now) + QStringLiteral(")");
    }
    LogAlways(QStringLiteral("strSql=") + sql);
    dm.sqlWork.setSql(sql);
    dm.sqlWork.execSql();
    return number;
}

void DeleteDoNotSend(TdmCmn &dm, const QString &typed)
{
    dm.DeleteRows(TableName, KeyColumn, QuotedSql(typed));
}
