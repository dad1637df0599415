#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TdmCmn;
namespace Fb {
class Database;
}

// What the history window searches for: the days the runs started on and a fragment of the title.
struct TSearchCondition
{
    double FromDate = 0.0; // first day (its time of day is ignored)
    bool UseFrom = false;
    double ToDate = 0.0; // last day, included
    bool UseTo = false;
    QString Title; // matched anywhere in TITLE with LIKE ("%" and "_" act as wildcards)
};

// The where-part of the history statements. The title pattern is not part of the text: it is the
// value of the "?" marker, in Params.
struct THistoryFilter
{
    QString Sql;
    QStringList Params;
};
THistoryFilter HistoryFilter(const TSearchCondition &condition);

// One HISTORY row as the history window lists it.
struct THistoryRow
{
    qint32 HisNo = 0;
    double DtCreate = 0.0;
    QString Title;
    double DtFrom = 0.0;
    double DtTo = 0.0;
    qint32 Total = 0;
    QString FileName; // the run's job copy in HistoryDir
};

// Reads the matching HISTORY rows, newest run first: the count statement, then the list, each
// logged as "SQL=" + statement (with " Params=" and the quoted values when the title is used).
// progress(position, maximum) is called before the first row and as rows arrive; returning false
// from it stops the reading. Raises Fb::Error when a statement fails. Uses a query of its own, so
// the general query of other windows is never disturbed. The connection may be one of a worker
// thread's own (the history window reads there so that it keeps answering).
std::vector<THistoryRow> SearchHistory(Fb::Database &db, const TSearchCondition &condition,
                                       const std::function<bool(int, int)> &progress = {});
std::vector<THistoryRow> SearchHistory(TdmCmn &dm, const TSearchCondition &condition,
                                       const std::function<bool(int, int)> &progress = {});
// The same, handing each row on as it arrives (newest first) after `counted` has heard the count;
// returning false from either stops the reading.
void SearchHistory(Fb::Database &db, const TSearchCondition &condition,
                   const std::function<bool(int)> &counted, const std::function<bool(THistoryRow &&)> &row);

// The history list: six shown columns ("No." .. "合計件数") and the job copy's file name as a
// seventh, hidden one. With no rows it shows one blank row, as the window always has one.
class THistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColNo, ColCreate, ColTitle, ColFrom, ColTo, ColTotal, ColFileName, ColumnCount };
    static constexpr int VisibleColumns = ColFileName;

    explicit THistoryModel(QObject *parent = nullptr);

    void setRows(std::vector<THistoryRow> rows);
    // Adds rows at the end (the blank row of an empty list gives way to them).
    void appendRows(std::vector<THistoryRow> rows);
    void clear() { setRows({}); }
    const std::vector<THistoryRow> &rows() const { return m_rows; }

    // How many runs are listed: 0 when only the blank row is there.
    int ShownRowCount() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<THistoryRow> m_rows;
};
