#pragma once

#include "GridModel.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <vector>

class TPeltoTelObject;

// 1 "日" .. 7 "土" for Sunday..Saturday; empty for other numbers.
QString GetWeekName(int dayOfWeek);

// One schedule entry as date-times (days since 1899-12-30). A lunch stop is kept only when both of
// its ends are set.
struct TScheduleEntry
{
    double Start = 0.0;
    double End = 0.0;
    double StopStart = 0.0;
    double StopEnd = 0.0;

    bool hasLunch() const { return StopStart > 0.0 && StopEnd > 0.0; }
    QDate date() const;
};

// The schedule grid of a job window: date, weekday, start, lunch stop, end. An empty schedule is
// one blank row.
class TScheduleModel : public TGridModel
{
    Q_OBJECT
public:
    enum Column { ColDate = 0, ColWeekday, ColStart, ColLunch, ColEnd, ColumnCount };
    static constexpr int MaxEntries = 100;

    explicit TScheduleModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void permuteRows(const std::vector<int> &order) override;

    static QString header(int column);
    static int columnWidth(int column);

    QString cellText(int row, int column) const;
    // Filled rows (the blank row of an empty schedule does not count).
    int entryCount() const;
    // The entry of a row; a blank row gives an entry of zeros.
    const TScheduleEntry &entry(int row) const { return m_rows[size_t(row)].e; }
    bool rowHasDate(int row) const { return m_rows[size_t(row)].filled; }
    // Row of the entry on that date, or -1.
    int rowOfDate(const QDate &date) const;

    // Empties the schedule to one blank row.
    void deleteAll();
    // Removes rows top..bottom; a single row, or every row, leaves one blank row.
    void deleteRows(int top, int bottom);
    // Adds the entry at the end (taking the blank row of an empty schedule).
    void append(const TScheduleEntry &e);
    // Overwrites row r.
    void setEntry(int r, const TScheduleEntry &e);

    // Days firstDay..lastDay with the given times (lunch times ignored unless lunch): a day that has
    // a row is overwritten, other days are added at the end while the schedule holds fewer than 100
    // entries. Then the rows are sorted by date. Returns false when a day could not be added.
    bool applyDays(const QDate &firstDay, const QDate &lastDay, const QTime &start, const QTime &end,
                   bool lunch, const QTime &lunchStart, const QTime &lunchEnd);

    // Document <-> grid: entries 1..100 of the job whose start is set (mode "下表の時間帯" only),
    // and back, entry r from row r, the rest cleared.
    void loadFrom(const TPeltoTelObject &job);
    void saveTo(TPeltoTelObject &job) const;

private:
    struct Row
    {
        TScheduleEntry e;
        bool filled = false;
    };
    std::vector<Row> m_rows;
};

// Checks of the schedule dialog, in order; times of day only. Empty when the times pass, otherwise
// the operator's message.
QString CheckScheduleTimes(const QTime &start, const QTime &end, bool lunch, const QTime &lunchStart,
                           const QTime &lunchEnd, double limitStart, double limitEnd);

namespace ScheduleTexts {
inline const QString MsgTooMany = QStringLiteral("最大") + QString::number(TScheduleModel::MaxEntries) +
                                  QStringLiteral("件しか登録できません。登録を中断しました。");
} // namespace ScheduleTexts
