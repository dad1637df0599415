#include "ScheduleModel.h"

#include "DateTimeUtil.h"
#include "PeltoTelObject.h"

#include <algorithm>
#include <array>

namespace {
const std::array<QString, TScheduleModel::ColumnCount> Headers = {
    QStringLiteral("日  付"), QStringLiteral("曜日"), QStringLiteral("開始時刻"), QStringLiteral("お昼停止"),
    QStringLiteral("終了時刻")};
constexpr std::array<int, TScheduleModel::ColumnCount> Widths = {95, 40, 70, 95, 70};

const QString MsgStartTooEarly = QStringLiteral("開始時間の設定が無効です。");
const QString MsgStartTooEarlyTail = QStringLiteral(" 以上の時刻にしてください。");
const QString MsgEndTooLate = QStringLiteral("停止時間の設定が無効です。");
const QString MsgEndTooLateTail = QStringLiteral(" 以下の時刻にしてください。");
const QString MsgSwapTimes = QStringLiteral("開始時間と停止時間を入れ替えてください。");
const QString MsgSwapLunch = QStringLiteral("お昼休の開始時間と停止時間を入れ替えてください。");
const QString MsgLunchBeforeStart = QStringLiteral("②の開始時間よりお昼休みの開始時間を大きくしてください。");
const QString MsgLunchAfterEnd = QStringLiteral("②の停止時間よりお昼休みの停止時間を小さくしてください。");

double dayOf(const QDate &d)
{
    return DateTimeUtil::fromDateTime(QDateTime(d, QTime(0, 0)));
}
double timeFraction(const QTime &t)
{
    return DateTimeUtil::fromMs(qint64(t.hour() * 60 + t.minute()) * 60000);
}
qint64 timeMs(double days)
{
    return DateTimeUtil::toMs(DateTimeUtil::timeOf(days));
}
qint64 timeMs(const QTime &t)
{
    return qint64(t.hour() * 60 + t.minute()) * 60000;
}
} // namespace

QString GetWeekName(int dayOfWeek)
{
    static const std::array<QString, 7> names = {
        QStringLiteral("日"), QStringLiteral("月"), QStringLiteral("火"), QStringLiteral("水"),
        QStringLiteral("木"), QStringLiteral("金"), QStringLiteral("土")};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? names[size_t(dayOfWeek - 1)] : QString();
}

QDate TScheduleEntry::date() const
{
    return DateTimeUtil::toDateTime(Start).date();
}

TScheduleModel::TScheduleModel(QObject *parent)
    : TGridModel(parent)
    , m_rows(1)
{}

int TScheduleModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TScheduleModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TScheduleModel::header(int column)
{
    return column >= 0 && column < ColumnCount ? Headers[size_t(column)] : QString();
}

int TScheduleModel::columnWidth(int column)
{
    return column >= 0 && column < ColumnCount ? Widths[size_t(column)] : 0;
}

QString TScheduleModel::cellText(int row, int column) const
{
    const Row &r = m_rows[size_t(row)];
    if (!r.filled)
        return QString();
    using namespace DateTimeUtil;
    switch (column) {
    case ColDate:
        return format(PatDate, r.e.Start);
    case ColWeekday:
        // QDate counts Monday as 1 and Sunday as 7.
        return GetWeekName(r.e.date().dayOfWeek() % 7 + 1);
    case ColStart:
        return format(PatHourMin, r.e.Start);
    case ColLunch:
        return r.e.hasLunch()
                   ? format(PatHourMin, r.e.StopStart) + QLatin1Char('-') + format(PatHourMin, r.e.StopEnd)
                   : QString();
    case ColEnd:
        return format(PatHourMin, r.e.End);
    default:
        return QString();
    }
}

QVariant TScheduleModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole)
        return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

QVariant TScheduleModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole)
        return orientation == Qt::Horizontal ? QVariant(header(section)) : QVariant(section + 1);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return QVariant();
}

Qt::ItemFlags TScheduleModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

void TScheduleModel::permuteRows(const std::vector<int> &order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> newPos(m_rows.size());
    std::vector<Row> rows;
    rows.reserve(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newPos[size_t(order[i])] = int(i);
        rows.push_back(m_rows[size_t(order[i])]);
    }
    m_rows.swap(rows);
    QModelIndexList to;
    for (const QModelIndex &i : from)
        to.append(index(newPos[size_t(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TScheduleModel::entryCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.filled; }));
}

int TScheduleModel::rowOfDate(const QDate &date) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].filled && m_rows[i].e.date() == date)
            return int(i);
    return -1;
}

void TScheduleModel::deleteAll()
{
    beginResetModel();
    m_rows.assign(1, Row());
    endResetModel();
}

void TScheduleModel::deleteRows(int top, int bottom)
{
    const int count = rowCount();
    top = std::max(top, 0);
    bottom = std::min(bottom, count - 1);
    if (top > bottom)
        return;
    if (count == 1 || bottom - top + 1 >= count) {
        if (count > 1) {
            beginRemoveRows(QModelIndex(), 1, count - 1);
            m_rows.resize(1);
            endRemoveRows();
        }
        m_rows[0] = Row();
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
        return;
    }
    beginRemoveRows(QModelIndex(), top, bottom);
    m_rows.erase(m_rows.begin() + top, m_rows.begin() + bottom + 1);
    endRemoveRows();
}

void TScheduleModel::append(const TScheduleEntry &e)
{
    if (m_rows.back().filled) {
        const int r = rowCount();
        beginInsertRows(QModelIndex(), r, r);
        m_rows.push_back(Row{e, true});
        endInsertRows();
    } else {
        setEntry(rowCount() - 1, e);
    }
}

void TScheduleModel::setEntry(int r, const TScheduleEntry &e)
{
    m_rows[size_t(r)] = Row{e, true};
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1));
}

bool TScheduleModel::applyDays(const QDate &firstDay, const QDate &lastDay, const QTime &start,
                               const QTime &end, bool lunch, const QTime &lunchStart, const QTime &lunchEnd)
{
    bool complete = true;
    for (QDate day = firstDay; day.isValid() && day <= lastDay; day = day.addDays(1)) {
        const double d = dayOf(day);
        TScheduleEntry e{d + timeFraction(start), d + timeFraction(end), 0.0, 0.0};
        if (lunch) {
            e.StopStart = d + timeFraction(lunchStart);
            e.StopEnd = d + timeFraction(lunchEnd);
        }
        const int r = rowOfDate(day);
        if (r >= 0) {
            setEntry(r, e);
        } else if (entryCount() >= MaxEntries) {
            complete = false;
            break;
        } else {
            append(e);
        }
    }
    SortGrid(*this, QStringLiteral("0 ASC"));
    return complete;
}

void TScheduleModel::loadFrom(const TPeltoTelObject &job)
{
    beginResetModel();
    m_rows.clear();
    if (job.ScheduleMode == ScheduleModes::BySchedule) {
        for (int i = 1; i <= TPeltoTelObject::ScheduleCount; ++i) {
            if (job.SchStart(i) == 0.0)
                continue;
            TScheduleEntry e{job.SchStart(i), job.SchEnd(i), 0.0, 0.0};
            if (job.SchStopStart(i) > 0.0 && job.SchStopEnd(i) > 0.0) {
                e.StopStart = job.SchStopStart(i);
                e.StopEnd = job.SchStopEnd(i);
            }
            m_rows.push_back(Row{e, true});
        }
    }
    if (m_rows.empty())
        m_rows.resize(1);
    endResetModel();
}

void TScheduleModel::saveTo(TPeltoTelObject &job) const
{
    int i = 0;
    for (const Row &r : m_rows) {
        if (i >= TPeltoTelObject::ScheduleCount)
            break;
        ++i;
        job.SetSchStart(i, r.filled ? r.e.Start : 0.0);
        job.SetSchEnd(i, r.filled ? r.e.End : 0.0);
        job.SetSchStopStart(i, r.filled ? r.e.StopStart : 0.0);
        job.SetSchStopEnd(i, r.filled ? r.e.StopEnd : 0.0);
    }
    for (++i; i <= TPeltoTelObject::ScheduleCount; ++i) {
        job.SetSchStart(i, 0.0);
        job.SetSchEnd(i, 0.0);
        job.SetSchStopStart(i, 0.0);
        job.SetSchStopEnd(i, 0.0);
    }
}

QString CheckScheduleTimes(const QTime &start, const QTime &end, bool lunch, const QTime &lunchStart,
                           const QTime &lunchEnd, double limitStart, double limitEnd)
{
    const qint64 s = timeMs(start), e = timeMs(end);
    if (s < timeMs(limitStart))
        return MsgStartTooEarly + DateTimeUtil::format(DateTimeUtil::PatHourMin, limitStart) +
               MsgStartTooEarlyTail;
    if (e > timeMs(limitEnd))
        return MsgEndTooLate + DateTimeUtil::format(DateTimeUtil::PatHourMin, limitEnd) + MsgEndTooLateTail;
    if (e < s)
        return MsgSwapTimes;
    if (lunch) {
        const qint64 ls = timeMs(lunchStart), le = timeMs(lunchEnd);
        if (le < ls)
            return MsgSwapLunch;
        if (s > ls)
            return MsgLunchBeforeStart;
        if (e < le)
            return MsgLunchAfterEnd;
    }
    return QString();
}
