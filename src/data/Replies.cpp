#include "Replies.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "FbClient.h"
#include "PeltoCmn.h"

namespace {

const QString Op = QStringLiteral("TReplyWriter.InsertReply");

// The time of a reply to the millisecond: many may arrive within one second, and the window lists
// them in the order they came.
QString SqlReceived(double value)
{
    const QDateTime t = DateTimeUtil::toDateTime(value);
    return QuotedSql(t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")) + QLatin1Char('0'));
}

QString LastSend(const QString &column, const QString &number)
{
    return QStringLiteral("(select first 1 ") + column + QStringLiteral(" from LOG_T where TEL_NO = ") +
           number + QStringLiteral(" order by LOG_NO desc)");
}

} // namespace

QStringList ReplySql(const TReply &reply)
{
    const QString number = QuotedSql(FitColumn(reply.TelNo, "RECV_T", "TEL_NO", Op));
    const QString sep = QStringLiteral(", ");
    QStringList sql;
    sql << QStringLiteral("insert into RECV_T (RECV_NO, DT_RECV, CH_NO, MY_TEL_NO, TEL_NO, MESSAGE, OPT_OUT, "
                          "HIS_NO, LOG_NO) values (next value for SEQ_RECV_NO, ") +
               SqlReceived(reply.DtRecv) + sep + QString::number(reply.ChNo) + sep +
               QuotedSql(FitColumn(reply.MyTelNo, "RECV_T", "MY_TEL_NO", Op)) + sep + number + sep +
               QuotedSql(FitColumn(reply.Message, "RECV_T", "MESSAGE", Op)) + sep + SqlBool(reply.OptOut) +
               sep + LastSend(QStringLiteral("HIS_NO"), number) + sep +
               LastSend(QStringLiteral("LOG_NO"), number) + QStringLiteral(")");
    if (reply.Register) {
        const QString memo = FitColumn(ReplyText::MemoPrefix + reply.Message, "REMOVENO", "TEL_MEMO", Op);
        const QString name = reply.Name.isEmpty()
                                 ? QStringLiteral("coalesce(") +
                                       LastSend(QStringLiteral("CUST_NAME"), number) + QStringLiteral(", '')")
                                 : QuotedSql(FitColumn(reply.Name, "REMOVENO", "TEL_NAME", Op));
        sql << QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME, TEL_MEMO, UPDT) select ") +
                   QuotedSql(FitColumn(reply.TelNo, "REMOVENO", "TEL_NO", Op)) + sep + name + sep +
                   QuotedSql(memo) + sep + SqlDateTime(reply.DtRecv) +
                   QStringLiteral(
                       " from RDB$DATABASE where not exists (select 1 from REMOVENO where TEL_NO = ") +
                   number + QStringLiteral(")");
    }
    return sql;
}

bool ReplyMatches(const TReplyRow &row, const TReplyCondition &condition)
{
    if (condition.OptOutOnly && !row.OptOut)
        return false;
    const QString f = condition.Filter.trimmed();
    if (f.isEmpty())
        return true;
    return row.TelNo.contains(f, Qt::CaseInsensitive) || row.Message.contains(f, Qt::CaseInsensitive);
}

void SearchReplies(Fb::Database &db, const TReplyCondition &condition,
                   const std::function<bool(TReplyRow &&)> &row)
{
    QString sql = QStringLiteral("select r.RECV_NO, r.DT_RECV, r.CH_NO, r.MY_TEL_NO, r.TEL_NO, r.MESSAGE, "
                                 "r.OPT_OUT, r.HIS_NO, r.LOG_NO, h.TITLE from RECV_T r left join HISTORY h "
                                 "on h.HIS_NO = r.HIS_NO where r.DT_RECV >= ") +
                  QuotedSql(condition.First.toString(QStringLiteral("yyyy/MM/dd"))) +
                  QStringLiteral(" and r.DT_RECV < ") +
                  QuotedSql(condition.Last.addDays(1).toString(QStringLiteral("yyyy/MM/dd")));
    if (condition.OptOutOnly)
        sql += QStringLiteral(" and r.OPT_OUT = '1'");
    sql += QStringLiteral(" order by r.DT_RECV desc");
    LogAlways(QStringLiteral("SearchReplies SQL=") + sql);
    Fb::Query q(db);
    q.setSql(sql);
    q.open();
    try {
        for (; !q.eof(); q.next()) {
            TReplyRow r;
            r.RecvNo = qint32(q.field(0).asInteger());
            r.DtRecv = q.field(1).asDateTime();
            r.ChNo = qint32(q.field(2).asInteger());
            r.MyTelNo = q.field(3).asString();
            r.TelNo = q.field(4).asString();
            r.Message = q.field(5).asString();
            r.OptOut = q.field(6).asString() == QLatin1String("1");
            r.HisNo = qint32(q.field(7).asInteger());
            r.LogNo = qint32(q.field(8).asInteger());
            r.Title = q.field(9).asString();
            if (!ReplyMatches(r, condition))
                continue;
            if (!row(std::move(r)))
                break;
        }
    } catch (...) {
        q.close();
        throw;
    }
    q.close();
}

std::vector<TReplyRow> SearchReplies(Fb::Database &db, const TReplyCondition &condition)
{
    std::vector<TReplyRow> rows;
    SearchReplies(db, condition, [&rows](TReplyRow &&r) {
        rows.push_back(std::move(r));
        return true;
    });
    return rows;
}

void SetReplyOptOut(Fb::Database &db, qint32 recvNo, bool optOut)
{
    const QString sql = QStringLiteral("update RECV_T set OPT_OUT = ") + SqlBool(optOut) +
                        QStringLiteral(" where RECV_NO = ") + QString::number(recvNo);
    LogAlways(QStringLiteral("SetReplyOptOut SQL=") + sql);
    db.execute(sql);
}
