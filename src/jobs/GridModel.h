#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

// A table of data rows that can be reordered as a whole (the grids of a job window). Row 0 is the
// first data row; the header row belongs to the view.
class TGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Reorders the data rows: new row i is old row order[i]. order is a permutation of the rows.
    virtual void permuteRows(const std::vector<int> &order) = 0;
};

// Sorts the data rows of a grid by a key list such as "2 DESC,0": comma-separated items, each
// a column number followed by " ASC" (the default, may be left out) or " DESC", case-insensitive.
// The first item is the main key. Ascending compares the display texts case-insensitively in the
// user's locale, descending compares them code unit by code unit; equal texts keep their order.
// Items that do not name a column of the grid are ignored.
void SortGrid(TGridModel &grid, const QString &sortKeys);
