/*
 * Keeps a job window's destination list as typed TDestRow values and builds each cell's text only
 * when a view asks for it. An edit passes checkCell before setData parses and stores it, so the
 * parsed values read there are always present. The row vector never becomes empty. The
 * constructor, deleteAll, deleteRows and resetRows leave one blank row, and GetTelCount counts
 * that row as no destination. Appending, inserting and deleting keep "No." consecutive through
 * renumbering, and each change sits inside the matching Qt insert, remove, reset or layout
 * notifications. TDestRow converts to and from job rows, keeping the ten extra items only when one
 * of them is filled.
 */
#include "DestModel.h"

#include "CallData.h"
#include "DateTimeUtil.h"
#include "PhoneText.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <optional>

namespace {

// Ordered by Column for the eleven shown columns, so the hidden ColState has no header.
const std::array<QString, TDestModel::ShownColumns> Headers = {
    QStringLiteral("No."),      QStringLiteral("開始日時"),   QStringLiteral("処理秒数"),
    QStringLiteral("回数"),     QStringLiteral("結果"),       QStringLiteral("送信元番号"),
    QStringLiteral("ﾁｬﾝﾈﾙ"),    QStringLiteral("送信先番号"), QStringLiteral("名前"),
    QStringLiteral("郵便番号"), QStringLiteral("住所"),
};
constexpr std::array<int, TDestModel::ShownColumns> Widths = {60, 150, 70,  36, 100, 100,
                                                              50, 100, 100, 80, 150};

// Refusals of an in-place edit; "%1" is the column's header.
const QString MsgNotInteger = QStringLiteral("「%1」には整数を入力してください。");
const QString MsgNotDateTime =
    QStringLiteral("「%1」には日時を yyyy/mm/dd hh:nn:ss の形で入力してください。");

// Parses the trimmed text as 64-bit and then checks T's range. For qint16, "40000" gives nullopt
// because the maximum is 32767, and empty text gives nullopt because toLongLong fails.
template <typename T> std::optional<T> readInteger(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < qint64(std::numeric_limits<T>::min()) || v > qint64(std::numeric_limits<T>::max()))
        return std::nullopt;
    return T(v);
}

// "yyyy/mm/dd[ hh:nn[:ss]]" as a date-time.
std::optional<double> readDateTime(const QString &text)
{
    // Static so the pattern is compiled once. Missing time parts capture as empty strings, whose
    // toInt is 0, so a date alone means 00:00:00.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})/(\\d{1,2})/(\\d{1,2})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Rejects dates and times that match the pattern but don't exist, such as month 13 or hour 24.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return DateTimeUtil::fromDateTime(QDateTime(d, t));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TDestRow

bool TDestRow::isBlank() const
{
    // True only when every field is at the blank default given in the struct's declaration.
    return !HasOrdNo && !HasState && DtFrom == 0.0 && ProcSec == -1 && ChNo == -1 && ExecNum.isEmpty() &&
           ResultNm.isEmpty() && MyTelNo.isEmpty() && TelNo.isEmpty() && CustName.isEmpty() &&
           ZipCd.isEmpty() && Address.isEmpty() && !Extra;
}

TDestRow TDestRow::make(qint32 ordNo, const QString &telNo, const QString &name, const QString &zip,
                        const QString &address)
{
    TDestRow r;
    r.OrdNo = ordNo;
    r.HasOrdNo = true;
    r.HasState = true;
    r.TelNo = telNo;
    r.CustName = name;
    r.ZipCd = zip;
    r.Address = address;
    return r;
}

TDestRow TDestRow::fromCallData(const TCallDataObject &c)
{
    TDestRow r;
    r.assign(c);
    return r;
}

void TDestRow::assign(const TCallDataObject &c)
{
    TDestRow &r = *this;
    r.OrdNo = c.OrdNo;
    r.HasOrdNo = true;
    r.HasState = true;
    r.DtFrom = c.DtFrom;
    r.ProcSec = c.ProcSec;
    r.ExecNum = c.ExecNum;
    r.ResultNm = c.ResultNm;
    r.MyTelNo = c.MyTelNo;
    r.ChNo = c.ChNo;
    r.TelNo = c.TelNo;
    r.CustName = c.CustName;
    r.ZipCd = c.ZipCd;
    r.Address = c.Address;
    r.ResultCd = c.ResultCd;
    // Extra is kept only when some item is filled. Otherwise it is reset, so reassigning a row
    // drops an array left from earlier.
    for (const QString &item : c.ExtraItems) {
        if (!item.isEmpty()) {
            r.Extra = std::make_shared<const std::array<QString, 10>>(c.ExtraItems);
            return;
        }
    }
    r.Extra.reset();
}

void TDestRow::toCallData(TCallDataObject &c) const
{
    // A blank "No." is saved as 0, and a blank state as ResultCd 0.
    c.OrdNo = HasOrdNo ? OrdNo : 0;
    c.DtFrom = DtFrom;
    c.ProcSec = ProcSec;
    c.ExecNum = ExecNum;
    c.MyTelNo = MyTelNo;
    c.ChNo = ChNo;
    c.TelNo = TelNo;
    c.CustName = CustName;
    c.ZipCd = ZipCd;
    c.Address = Address;
    c.ResultNm = ResultNm;
    c.ResultCd = HasState ? ResultCd : qint16(0);
    // Without Extra, all ten items are emptied so that values already in c don't remain.
    if (Extra)
        c.ExtraItems = *Extra;
    else
        c.ExtraItems.fill(QString());
}

// ---------------------------------------------------------------------------------------------
// TDestModel

TDestModel::TDestModel(QObject *parent)
    : TGridModel(parent)
    , m_rows(1)
{}

int TDestModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TDestModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TDestModel::header(int column)
{
    return column >= 0 && column < ShownColumns ? Headers[size_t(column)] : QString();
}

int TDestModel::columnWidth(int column)
{
    return column >= 0 && column < ShownColumns ? Widths[size_t(column)] : 0;
}

QString TDestModel::cellText(int r, int column) const
{
    // r must be a valid row; the index is not checked here.
    const TDestRow &row = m_rows[size_t(r)];
    switch (column) {
    case ColNo:
        return row.HasOrdNo ? QString::number(row.OrdNo) : QString();
    case ColDtFrom:
        return row.DtFrom == 0.0 ? QString() : DateTimeUtil::format(DateTimeUtil::PatDateTime, row.DtFrom);
    case ColProcSec:
        return row.ProcSec == -1 ? QString() : QString::number(row.ProcSec);
    case ColExecNum:
        return row.ExecNum;
    case ColResult:
        return row.ResultNm;
    case ColMyTelNo:
        return row.MyTelNo;
    case ColChNo:
        return row.ChNo == -1 ? QString() : QString::number(row.ChNo);
    case ColTelNo:
        return row.TelNo;
    case ColName:
        return row.CustName;
    case ColZip:
        return row.ZipCd;
    case ColAddress:
        return row.Address;
    case ColState:
        return row.HasState ? QString::number(row.ResultCd) : QString();
    default:
        return QString();
    }
}

QVariant TDestModel::data(const QModelIndex &index, int role) const
{
    // ColState passes this check, so the hidden state is readable through data() even though views
    // don't show it.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return cellText(index.row(), index.column());
    return QVariant();
}

QVariant TDestModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return header(section);
    // Vertical headers show the 1-based row position, independent of "No.".
    return section + 1;
}

Qt::ItemFlags TDestModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Only shown columns may be edited, so the hidden state can't be edited through a view.
    if (m_editable && index.column() < ShownColumns)
        f |= Qt::ItemIsEditable;
    return f;
}

void TDestModel::setEditable(bool on)
{
    m_editable = on;
}

QString TDestModel::checkCell(int column, const QString &text)
{
    // "No." must hold an integer, while blank text is accepted in the other checked columns and is
    // stored as their blank value. Unlisted columns accept any text.
    const bool blank = text.trimmed().isEmpty();
    switch (column) {
    case ColNo:
        return readInteger<qint32>(text) ? QString() : MsgNotInteger.arg(header(column));
    case ColProcSec:
        return blank || readInteger<qint64>(text) ? QString() : MsgNotInteger.arg(header(column));
    case ColChNo:
        return blank || readInteger<qint16>(text) ? QString() : MsgNotInteger.arg(header(column));
    case ColDtFrom:
        return blank || readDateTime(text) ? QString() : MsgNotDateTime.arg(header(column));
    default:
        return QString();
    }
}

bool TDestModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= ColumnCount)
        return false;
    const QString text = value.toString();
    // Refusing here is what makes the dereferences of readInteger and readDateTime below safe.
    if (!checkCell(index.column(), text).isEmpty())
        return false;
    TDestRow &row = m_rows[size_t(index.row())];
    const bool blank = text.trimmed().isEmpty();
    switch (index.column()) {
    case ColNo:
        row.OrdNo = *readInteger<qint32>(text);
        row.HasOrdNo = true;
        break;
    case ColDtFrom:
        row.DtFrom = blank ? 0.0 : *readDateTime(text);
        break;
    case ColProcSec:
        row.ProcSec = blank ? -1 : *readInteger<qint64>(text);
        break;
    case ColExecNum:
        row.ExecNum = text;
        break;
    case ColResult:
        row.ResultNm = text;
        break;
    case ColMyTelNo:
        row.MyTelNo = text;
        break;
    case ColChNo:
        row.ChNo = blank ? qint16(-1) : *readInteger<qint16>(text);
        break;
    case ColTelNo:
        row.TelNo = NormalizeTelNo(text); // as the entry dialog takes a typed number
        break;
    case ColName:
        row.CustName = text;
        break;
    case ColZip:
        row.ZipCd = text;
        break;
    case ColAddress:
        row.Address = text;
        break;
    // checkCell accepts any text for this column, so text that is not an integer stores code 0
    // with HasState set. Blank text clears HasState.
    case ColState: {
        const auto v = readInteger<qint16>(text);
        row.ResultCd = v.value_or(0);
        row.HasState = !blank;
        break;
    }
    default:
        return false;
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void TDestModel::setRow(int r, TDestRow row)
{
    m_rows[size_t(r)] = std::move(row);
    // The whole row is reported, the hidden column included.
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1), {Qt::DisplayRole, Qt::EditRole});
}

void TDestModel::permuteRows(const std::vector<int> &order)
{
    // order[i] is the old row that moves to position i, and it must list every row once. newPos is
    // the inverse map. With order {2,0,1}, newPos is {1,2,0}, so a persistent index on old row 0
    // moves to row 1.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> newPos(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        newPos[size_t(order[i])] = int(i);
    std::vector<TDestRow> rows;
    rows.reserve(m_rows.size());
    for (int old : order)
        rows.push_back(std::move(m_rows[size_t(old)]));
    m_rows.swap(rows);
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &i : from)
        to.append(index(newPos[size_t(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TDestModel::GetTelCount() const
{
    // A lone row counts only when numbered, so a lone unnumbered row holding data still counts as
    // no destination.
    if (m_rows.size() == 1)
        return m_rows.front().HasOrdNo ? 1 : 0;
    return int(m_rows.size());
}

int TDestModel::GetLastOrdNo() const
{
    // The number of the last row, not the largest number in the list.
    const TDestRow &last = m_rows.back();
    return last.HasOrdNo ? last.OrdNo : 0;
}

void TDestModel::deleteAll()
{
    beginResetModel();
    m_rows.clear();
    // Restores the one-blank-row rule inside the reset.
    m_rows.resize(1);
    endResetModel();
}

void TDestModel::deleteRows(int top, int bottom)
{
    const int count = rowCount();
    top = std::max(top, 0);
    bottom = std::min(bottom, count - 1);
    if (top > bottom)
        return;
    const TDestRow &topRow = m_rows[size_t(top)];
    // Numbering resumes from the removed top row's number, or from 1 when that row is blank.
    // Deleting rows 1..2 of 1,2,3,4,5 leaves 1,4,5, which are renumbered to 1,2,3.
    const qint32 first = topRow.HasOrdNo ? topRow.OrdNo : 1;
    // Row 0 is kept and blanked rather than removed, so the list never passes through zero rows.
    if (count == 1 || bottom - top + 1 >= count) {
        // Nothing would remain: the list becomes one blank row.
        if (count > 1) {
            beginRemoveRows(QModelIndex(), 1, count - 1);
            m_rows.resize(1);
            endRemoveRows();
        }
        setRow(0, TDestRow());
        return;
    }
    beginRemoveRows(QModelIndex(), top, bottom);
    m_rows.erase(m_rows.begin() + top, m_rows.begin() + bottom + 1);
    endRemoveRows();
    renumberFrom(top, first);
}

void TDestModel::renumberFrom(int pos, qint32 first)
{
    const int count = rowCount();
    if (pos >= count)
        return;
    qint32 n = first;
    for (int r = pos; r < count; ++r) {
        TDestRow &row = m_rows[size_t(r)];
        row.OrdNo = n++;
        row.HasOrdNo = true;
    }
    // Only the "No." column is reported changed.
    emit dataChanged(index(pos, ColNo), index(count - 1, ColNo), {Qt::DisplayRole, Qt::EditRole});
}

void TDestModel::appendRows(std::vector<TDestRow> rows)
{
    if (rows.empty())
        return;
    // In an empty list the blank last row gives 0, so numbering starts at 1.
    qint32 n = GetLastOrdNo();
    for (TDestRow &r : rows) {
        r.OrdNo = ++n;
        r.HasOrdNo = true;
    }
    // The lone blank row is replaced through a reset, not appended after.
    if (GetTelCount() == 0) {
        resetRows(std::move(rows));
        return;
    }
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    // Growth by doubling: an import appends in many small batches.
    const size_t needed = m_rows.size() + rows.size();
    // Reserving at least double the current capacity keeps many small batches from reallocating
    // each time.
    if (m_rows.capacity() < needed)
        m_rows.reserve(std::max(needed, m_rows.capacity() * 2));
    for (TDestRow &r : rows)
        m_rows.push_back(std::move(r));
    endInsertRows();
}

void TDestModel::appendMadeRows(qsizetype count, const std::function<void(qsizetype, TDestRow &)> &make)
{
    if (count <= 0)
        return;
    // In an empty list the blank row is replaced, so the change is reported as a reset and the
    // vector is cleared inside it.
    const bool empty = GetTelCount() == 0;
    const int first = empty ? 0 : rowCount();
    // Read before the clear. It is 0 when the list is empty, because the lone row is then
    // unnumbered.
    qint32 n = GetLastOrdNo();
    if (empty)
        beginResetModel();
    else
        beginInsertRows(QModelIndex(), first, first + int(count) - 1);
    if (empty)
        m_rows.clear();
    const size_t needed = m_rows.size() + size_t(count);
    if (m_rows.capacity() < needed)
        m_rows.reserve(std::max(needed, m_rows.capacity() * 2));
    for (qsizetype i = 0; i < count; ++i) {
        // Each row starts blank, and its number is set after make, so make cannot decide the
        // number.
        TDestRow &r = m_rows.emplace_back();
        make(i, r);
        r.OrdNo = ++n;
        r.HasOrdNo = true;
    }
    if (empty)
        endResetModel();
    else
        endInsertRows();
}

void TDestModel::reserveRows(qsizetype count)
{
    // count is the total row count, not an addition, and reserve never shrinks.
    if (count > 0)
        m_rows.reserve(size_t(count));
}

void TDestModel::insertRowsAt(int pos, std::vector<TDestRow> rows)
{
    if (rows.empty())
        return;
    const bool empty = GetTelCount() == 0;
    // An empty list counts as zero rows, so pos is clamped to 0.
    const int count = empty ? 0 : rowCount();
    pos = std::clamp(pos, 0, count);
    // At pos 3 after a row numbered 7, the rows from pos on start at 8. After an unnumbered row
    // they start at pos + 1.
    const qint32 first =
        pos == 0 ? 1 : (m_rows[size_t(pos - 1)].HasOrdNo ? m_rows[size_t(pos - 1)].OrdNo + 1 : pos + 1);
    if (empty) {
        resetRows(std::move(rows));
    } else {
        const int n = int(rows.size());
        beginInsertRows(QModelIndex(), pos, pos + n - 1);
        m_rows.insert(m_rows.begin() + pos, std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    // Overwrites the inserted rows' own numbers and every later row's.
    renumberFrom(pos, first);
}

void TDestModel::resetRows(std::vector<TDestRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // Empty input still leaves one blank row.
    if (m_rows.empty())
        m_rows.resize(1);
    endResetModel();
}

void TDestModel::saveTo(TCallDataList &list) const
{
    list.Clear();
    // GetTelCount keeps the blank row of an empty list out of the saved job.
    const int n = GetTelCount();
    for (int r = 0; r < n; ++r)
        m_rows[size_t(r)].toCallData(*list.Add());
}
