/*
 * Builds the filtered statements for the HISTORY table, reads the matching rows through a Firebird
 * connection, and holds them in a table model for display. HistoryFilter turns a search condition
 * into a where-part, with the title pattern as a bound parameter. The callback form of
 * SearchHistory runs a count statement and then the list statement on one query, passing on the
 * count first and then each row. The vector form collects those rows and reports
 * progress(position, maximum). THistoryModel keeps the rows and renders dates, numbers and
 * alignment, showing one blank row when it has none.
 */
#include "HistorySearch.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "PeltoCmn.h"

namespace {

// Indexed by Column: there are seven entries, matching ColumnCount, and headerData checks the
// range before indexing.
const QString Headers[] = {
    QStringLiteral("No."),       QStringLiteral("作成日時"), QStringLiteral("タイトル"),
    QStringLiteral("開始日時"),  QStringLiteral("終了日時"), QStringLiteral("合計件数"),
    QStringLiteral("FILE_NAME"),
};

QString quotedDay(double day)
{
    return QuotedSql(DateTimeUtil::format(DateTimeUtil::PatDate, day));
}

// A value of 0.0 is taken as "no value", so an unset date shows blank instead of day zero
// (1899-12-30).
QString dateTimeOrEmpty(double value)
{
    return value == 0.0 ? QString() : DateTimeUtil::format(DateTimeUtil::PatDateTime, value);
}

// The parameters are quoted only for the log text; the statement itself still binds them as data.
QString logLine(const QString &sql, const QStringList &params)
{
    QString line = QStringLiteral("SQL=") + sql;
    if (!params.isEmpty()) {
        QStringList quoted;
        for (const QString &p : params)
            quoted << QuotedSql(p);
        line += QStringLiteral(" Params=") + quoted.join(QStringLiteral(", "));
    }
    return line;
}

} // namespace

THistoryFilter HistoryFilter(const TSearchCondition &c)
{
    THistoryFilter f;
    // The first day's 00:00 up to, not including, 00:00 of the day after the last day.
    const double afterLast = DateTimeUtil::dateOf(c.ToDate) + 1.0;
    // Because the upper bound is midnight after ToDate, a run that started at any time on the last
    // day still matches.
    if (c.UseFrom && c.UseTo) {
        f.Sql = QStringLiteral("where ( DT_FROM >= ") + quotedDay(c.FromDate) + QStringLiteral(" ) and ") +
                QStringLiteral("( DT_FROM < ") + quotedDay(afterLast) + QStringLiteral(" )");
    } else if (c.UseFrom) {
        f.Sql = QStringLiteral("where DT_FROM >= ") + quotedDay(c.FromDate);
    } else if (c.UseTo) {
        f.Sql = QStringLiteral("where DT_FROM < ") + quotedDay(afterLast);
    }
    if (!c.Title.isEmpty()) {
        // The title clause starts with "where" when there is no date clause, and with "and" when
        // there is one.
        f.Sql += (f.Sql.isEmpty() ? QStringLiteral("where") : QStringLiteral("and")) +
                 QStringLiteral(" TITLE like ?");
        // Wrapping the title in "%" matches it anywhere in TITLE; any "%" or "_" inside the title
        // still acts as a wildcard.
        f.Params << QLatin1Char('%') + c.Title + QLatin1Char('%');
    }
    return f;
}

std::vector<THistoryRow> SearchHistory(TdmCmn &dm, const TSearchCondition &condition,
                                       const std::function<bool(int, int)> &progress)
{
    return SearchHistory(dm.IBDatabase1, condition, progress);
}

std::vector<THistoryRow> SearchHistory(Fb::Database &db, const TSearchCondition &condition,
                                       const std::function<bool(int, int)> &progress)
{
    std::vector<THistoryRow> rows;
    int count = 0;
    SearchHistory(
        db, condition,
        [&](int n) {
            count = n;
            // max(0, n) keeps a negative count from becoming a huge unsigned reserve.
            rows.reserve(size_t(std::max(0, n)));
            // With no progress callback, reading always continues.
            return !progress || progress(0, n);
        },
        [&](THistoryRow &&r) {
            rows.push_back(std::move(r));
            return !progress || progress(int(rows.size()), count);
        });
    return rows;
}

void SearchHistory(Fb::Database &db, const TSearchCondition &condition,
                   const std::function<bool(int)> &counted, const std::function<bool(THistoryRow &&)> &row)
{
    const THistoryFilter filter = HistoryFilter(condition);
    // One query runs both statements. setSql forgets the parameters, so they are set again after
    // each setSql.
    Fb::Query q(db);

    const QString countSql = QStringLiteral("select count(*) cnt from HISTORY ") + filter.Sql;
    LogAlways(logLine(countSql, filter.Params));
    q.setSql(countSql);
    q.setParams(filter.Params);
    q.open();
    int count = 0;
    {
        // The inner scope closes the count's result set before the list statement reopens q; that
        // close may commit the transaction.
        Fb::QueryCloser closer(q, QStringLiteral("SearchHistory close"));
        // An empty result reads as a count of 0.
        count = q.eof() ? 0 : int(q.fieldByName(QStringLiteral("CNT")).asInteger());
    }

    // Newest first along the descending index on HIS_NO: the first rows come at once, without a
    // sort of whole rows.
    const QString listSql =
        QStringLiteral("select * from HISTORY ") + filter.Sql + QStringLiteral(" order by HIS_NO desc");
    LogAlways(logLine(listSql, filter.Params));
    q.setSql(listSql);
    q.setParams(filter.Params);
    q.open();
    Fb::QueryCloser closer(q, QStringLiteral("SearchHistory close"));
    // Returning here still runs the closer, so the list's result set is freed.
    if (counted && !counted(count))
        return;
    // Columns are located by name once, because the code does not fix the column order of "select
    // *".
    int hisNo = -1, create = -1, title = -1, from = -1, to = -1, total = -1, fileName = -1;
    for (int i = 0; i < q.fieldCount(); ++i) {
        const QString name = q.fieldName(i).toUpper();
        int *slot = name == QLatin1String("HIS_NO")      ? &hisNo
                    : name == QLatin1String("DT_CREATE") ? &create
                    : name == QLatin1String("TITLE")     ? &title
                    : name == QLatin1String("DT_FROM")   ? &from
                    : name == QLatin1String("DT_TO")     ? &to
                    : name == QLatin1String("TOTAL")     ? &total
                    : name == QLatin1String("FILE_NAME") ? &fileName
                                                         : nullptr;
        if (slot)
            *slot = i;
    }
    for (; !q.eof(); q.next()) {
        THistoryRow r;
        r.HisNo = qint32(q.field(hisNo).asInteger());
        r.DtCreate = q.field(create).asDateTime();
        r.Title = q.field(title).asString();
        r.DtFrom = q.field(from).asDateTime();
        r.DtTo = q.field(to).asDateTime();
        r.Total = qint32(q.field(total).asInteger());
        r.FileName = q.field(fileName).asString();
        // A row callback that returns false ends the reading; the closer then frees the result
        // set.
        if (row && !row(std::move(r)))
            break;
    }
}

// ---------------------------------------------------------------------------------------------

THistoryModel::THistoryModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void THistoryModel::setRows(std::vector<THistoryRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void THistoryModel::appendRows(std::vector<THistoryRow> rows)
{
    if (rows.empty())
        return;
    // An empty model reports one blank row, so an insert at row 0 would disagree with the row
    // count the view already has; a reset is used instead.
    if (m_rows.empty()) {
        setRows(std::move(rows));
        return;
    }
    const int first = int(m_rows.size());
    // For example, with 3 rows present and 2 appended, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

int THistoryModel::rowCount(const QModelIndex &parent) const
{
    // At least one row is always reported, which gives the blank row of an empty list.
    return parent.isValid() ? 0 : std::max(1, int(m_rows.size()));
}

int THistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex &index, int role) const
{
    // The blank row (row 0 with no rows stored) fails this check, so all of its cells are empty.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const THistoryRow &r = m_rows[size_t(index.row())];
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == ColNo || index.column() == ColTotal)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case ColNo:
        // "No." is the 1-based position in the list, not HIS_NO.
        return QString::number(index.row() + 1);
    case ColCreate:
        return dateTimeOrEmpty(r.DtCreate);
    case ColTitle:
        return r.Title;
    case ColFrom:
        return dateTimeOrEmpty(r.DtFrom);
    case ColTo:
        return dateTimeOrEmpty(r.DtTo);
    case ColTotal:
        return QString::number(r.Total);
    case ColFileName:
        return r.FileName;
    default:
        return QVariant();
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles, vertical headers and out-of-range sections fall back to the base class.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return Headers[section];
}
