#pragma once

#include "CsvImport.h"
#include "DestModel.h"

#include <vector>

// A job window's destination list as the import's target. Rows are collected and handed to the
// list by flush() (the import calls it whenever the window may show what came in so far).
class TDestModelTarget : public TDestinationTarget
{
public:
    explicit TDestModelTarget(TDestModel &model)
        : m_model(model)
    {}
    int destinationCount() const override;
    qint32 lastOrdNo() const override;
    void collectTelNos(TTelNoSet &numbers) const override;
    void reserveDestinations(qsizetype additional) override;
    void appendDestination(TDestination &&d) override;
    // Appends the rows collected so far to the list.
    void flush();

private:
    static constexpr qsizetype PendingReserve = 16384;
    TDestModel &m_model;
    std::vector<TDestination> m_pending;
};

namespace DestEntryText {
// A manual insert at a row whose "No." is not a number.
QString notInteger(const QString &text);
} // namespace DestEntryText

// A destination typed by the operator: appended with the next "No.", or, with insert, put in
// front of row currentRow (0-based), taking that row's "No." while it and every row after it
// move on by one. Returns the row it went to, or -1 with *error set when currentRow has no
// number (an empty list, no row chosen); nothing changes then.
int AddManualDestination(TDestModel &model, const TDestination &entry, bool insert, int currentRow,
                         QString *error);
