/*
 * Adapts a TDestModel to the import's destination target and adds destinations typed by the
 * operator. Counts, the last "No." and the phone numbers are read straight from the model.
 * Imported destinations are moved into m_pending by appendDestination and handed to the model in
 * one batch by flush(), which lets appendMadeRows build and number each row. reserveDestinations
 * should come before the appends so that the model's storage already has room for the whole
 * import. AddManualDestination appends or inserts a single row and keeps the numbering
 * consecutive.
 */
#include "DestEntry.h"

int TDestModelTarget::destinationCount() const
{
    return m_model.GetTelCount();
}

qint32 TDestModelTarget::lastOrdNo() const
{
    return m_model.GetLastOrdNo();
}

void TDestModelTarget::collectTelNos(TTelNoSet &numbers) const
{
    // GetTelCount, not rowCount, so the lone blank row of an empty list gives no number.
    const int n = m_model.GetTelCount();
    for (int r = 0; r < n; ++r)
        numbers.insert(m_model.row(r).TelNo);
}

void TDestModelTarget::reserveDestinations(qsizetype additional)
{
    // The list takes them all without moving a row; they wait here only between two flushes.
    if (additional <= 0)
        return;
    // The model reserves the total row count, current plus new, so the capacity check in
    // appendMadeRows finds enough room and skips its doubling.
    m_model.reserveRows(qsizetype(m_model.GetTelCount()) + additional);
    // Capped: with 100000 announced, only 16384 are reserved here, and the vector grows on its own
    // past that.
    m_pending.reserve(size_t(std::min<qsizetype>(additional, PendingReserve)));
}

void TDestModelTarget::appendDestination(TDestination &&d)
{
    m_pending.push_back(std::move(d));
}

void TDestModelTarget::flush()
{
    if (m_pending.empty())
        return;
    // Each row is made once, in its place in the list.
    m_model.appendMadeRows(qsizetype(m_pending.size()), [this](qsizetype i, TDestRow &r) {
        TDestination &d = m_pending[size_t(i)];
        // State "0" (ResultCd keeps its default 0), as TDestRow::make gives.
        r.HasState = true;
        r.TelNo = std::move(d.TelNo);
        r.CustName = std::move(d.CustName);
        r.ZipCd = std::move(d.ZipCd);
        r.Address = std::move(d.Address);
    });
    m_pending.clear(); // the room stays for the next rows
}

QString DestEntryText::notInteger(const QString &text)
{
    return QStringLiteral("'") + text + QStringLiteral("' は整数ではありません。");
}

int AddManualDestination(TDestModel &model, const TDestination &entry, bool insert, int currentRow,
                         QString *error)
{
    const qint32 next = model.GetLastOrdNo() + 1;
    if (!insert) {
        // The row the append lands on: in an empty list GetTelCount is 0 and appendRows replaces
        // the blank row, so 0 is returned.
        const int row = model.GetTelCount();
        model.appendRows({TDestRow::make(next, entry.TelNo, entry.CustName, entry.ZipCd, entry.Address)});
        return row;
    }
    // An out-of-range row gets an empty text in the message, and a row with a blank "No." gets
    // that row's cell text.
    if (currentRow < 0 || currentRow >= model.rowCount() || !model.row(currentRow).HasOrdNo) {
        if (error)
            *error = DestEntryText::notInteger(
                currentRow >= 0 && currentRow < model.rowCount() ? model.cellText(currentRow, TDestModel::ColNo)
                                                                 : QString());
        return -1;
    }
    const qint32 kept = model.row(currentRow).OrdNo;
    // insertRowsAt numbers from the previous row's "No." plus one, which may differ from kept.
    // With rows 1,5,6 and an insert at row 1, it gives 2,3,4, and the loop below turns that into
    // 5,6,7.
    model.insertRowsAt(currentRow, {TDestRow::make(kept, entry.TelNo, entry.CustName, entry.ZipCd, entry.Address)});
    // From the new row on: the kept number, then one more per row.
    for (int r = currentRow; r < model.rowCount(); ++r) {
        const qint32 want = kept + (r - currentRow);
        // setRow is called only for rows whose number differs, and each call emits its own
        // dataChanged.
        if (model.row(r).OrdNo != want || !model.row(r).HasOrdNo) {
            TDestRow changed = model.row(r);
            changed.OrdNo = want;
            changed.HasOrdNo = true;
            model.setRow(r, std::move(changed));
        }
    }
    return currentRow;
}
