#include "GridModel.h"

#include <QCollator>
#include <QStringList>

#include <algorithm>
#include <numeric>

void SortGrid(TGridModel &grid, const QString &sortKeys)
{
    const int rows = grid.rowCount();
    if (rows <= 0)
        return;
    // The grid's own row count includes its header row; the tie number pads to its width.
    const int gridRows = rows + 1;
    const int width = int(QString::number(gridRows).size());

    QStringList items;
    for (QString item : sortKeys.split(QLatin1Char(','))) {
        item.remove(QStringLiteral(" ASC"), Qt::CaseInsensitive);
        item = item.trimmed();
        if (!item.isEmpty())
            items.append(item);
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    std::vector<int> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), 0);
    for (qsizetype k = items.size() - 1; k >= 0; --k) {
        QString item = items.at(k);
        const bool descending = item.contains(QStringLiteral(" DESC"), Qt::CaseInsensitive) ||
                                item.compare(QStringLiteral("DESC"), Qt::CaseInsensitive) == 0;
        item.remove(QStringLiteral("DESC"), Qt::CaseInsensitive);
        bool ok = false;
        const int column = item.trimmed().toInt(&ok);
        if (!ok || column < 0 || column >= grid.columnCount())
            continue;

        // Key of every row in its current position: cell text, a blank, the tie number.
        std::vector<QString> keys(static_cast<size_t>(rows));
        for (int pos = 0; pos < rows; ++pos) {
            const int index = pos + 1; // grid row index below the header
            const int tie = descending ? gridRows - index - 1 : index;
            const QString text = grid.data(grid.index(order[size_t(pos)], column)).toString();
            keys[size_t(pos)] =
                text + QLatin1Char(' ') + QStringLiteral("%1").arg(tie, width, 10, QLatin1Char('0'));
        }
        std::vector<int> positions(static_cast<size_t>(rows));
        std::iota(positions.begin(), positions.end(), 0);
        if (descending) {
            std::stable_sort(positions.begin(), positions.end(), [&keys](int a, int b) {
                return QStringView(keys[size_t(a)]).compare(QStringView(keys[size_t(b)])) > 0;
            });
        } else {
            std::vector<QCollatorSortKey> collated;
            collated.reserve(static_cast<size_t>(rows));
            // Folded first: not every locale's collation (the C locale's) honours the case setting.
            for (const QString &key : keys)
                collated.push_back(collator.sortKey(key.toCaseFolded()));
            std::stable_sort(positions.begin(), positions.end(), [&collated](int a, int b) {
                return collated[size_t(a)].compare(collated[size_t(b)]) < 0;
            });
        }
        std::vector<int> next(static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i)
            next[size_t(i)] = order[size_t(positions[size_t(i)])];
        order.swap(next);
    }
    bool identity = true;
    for (int i = 0; i < rows && identity; ++i)
        identity = order[size_t(i)] == i;
    if (!identity)
        grid.permuteRows(order);
}
