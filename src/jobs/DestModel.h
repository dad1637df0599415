#pragma once

#include "GridModel.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TCallDataList;
class TCallDataObject;

// One destination of a job window, kept typed; its texts are made when shown.
struct TDestRow
{
    qint32 OrdNo = 0;
    bool HasOrdNo = false; // "No." is blank when false
    bool HasState = false; // the hidden state is blank when false
    qint16 ChNo = -1;      // -1 blank
    qint16 ResultCd = 0;
    double DtFrom = 0.0; // 0.0 blank
    qint64 ProcSec = -1; // -1 blank
    QString ExecNum;
    QString ResultNm;
    QString MyTelNo;
    QString TelNo;
    QString CustName;
    QString ZipCd;
    QString Address;
    // The row's further items of the job file, kept only when one of them is filled.
    std::shared_ptr<const std::array<QString, 10>> Extra;

    bool isBlank() const;
    // A numbered destination in state "0".
    static TDestRow make(qint32 ordNo, const QString &telNo, const QString &name = {},
                         const QString &zip = {}, const QString &address = {});
    static TDestRow fromCallData(const TCallDataObject &row);
    // Takes every field of a job row.
    void assign(const TCallDataObject &row);
    void toCallData(TCallDataObject &row) const;
};

// The destination list of a job window: eleven shown columns and the hidden state column. The list
// always holds at least one row; an empty list is one blank row. The send engine and the import
// read and write it on the main thread.
class TDestModel : public TGridModel
{
    Q_OBJECT
public:
    enum Column {
        ColNo = 0,
        ColDtFrom,
        ColProcSec,
        ColExecNum,
        ColResult,
        ColMyTelNo,
        ColChNo,
        ColTelNo,
        ColName,
        ColZip,
        ColAddress,
        ColState, // hidden
        ColumnCount
    };
    static constexpr int ShownColumns = 11;

    explicit TDestModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Takes an edited cell; false (and nothing changes) when the column cannot hold the text.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void permuteRows(const std::vector<int> &order) override;

    static QString header(int column);
    static int columnWidth(int column);

    // In-place editing of the cells (off unless switched on).
    void setEditable(bool on);
    bool editable() const { return m_editable; }
    // Empty when the text may be stored in the column, else the operator's message.
    static QString checkCell(int column, const QString &text);

    // Number of destinations: the rows, except that a single row counts only when numbered.
    int GetTelCount() const;
    // "No." of the last row; 0 when it is blank.
    int GetLastOrdNo() const;

    const TDestRow &row(int r) const { return m_rows[size_t(r)]; }
    // Replaces row r and tells the views.
    void setRow(int r, TDestRow row);
    QString cellText(int r, int column) const;

    // Empties the list to one blank row.
    void deleteAll();
    // Removes rows top..bottom (0-based, inclusive) and renumbers from top on, starting at the
    // removed top row's number. A single row, or every row, leaves one blank row.
    void deleteRows(int top, int bottom);
    // Appends rows numbered on from the last row's number (from 1 in an empty list, whose blank row
    // is replaced).
    void appendRows(std::vector<TDestRow> rows);
    // Appends count rows, each blank and then filled by make(i, row), numbered as appendRows does.
    void appendMadeRows(qsizetype count, const std::function<void(qsizetype, TDestRow &)> &make);
    // Room for count rows in all, so that appending up to them moves no row.
    void reserveRows(qsizetype count);
    // Inserts rows before position pos (0..rows; an empty list counts as 0 rows) and renumbers
    // from pos on, continuing from the row before (1 at the top).
    void insertRowsAt(int pos, std::vector<TDestRow> rows);
    // Replaces every row (one blank row when empty).
    void resetRows(std::vector<TDestRow> rows);

    // The rows as job rows, for the first GetTelCount rows.
    void saveTo(TCallDataList &list) const;

private:
    bool onlyBlankRow() const { return m_rows.size() == 1 && m_rows.front().isBlank(); }
    void renumberFrom(int pos, qint32 first);

    std::vector<TDestRow> m_rows;
    bool m_editable = false;
};
