/*
 * Shows the phone links of a TTelComList in a table and reads cells back. Setup() fixes six
 * columns, the sixth hidden and holding the link's Tag as a number, and Fill() rewrites every row
 * from the list.
 */
#include "DeviceGrid.h"

#include "PeltoCmn.h"
#include "TelComList.h"
#include "TelComMain.h"

#include <QHeaderView>
#include <QTableWidget>

namespace DeviceGrid {

QString StateText(const TTelCom &link)
{
    // Not connecting gives 切断中; connecting with a client gives 接続中; connecting without one gives
    // 接続待ち.
    if (!link.Connecting())
        return QStringLiteral("切断中");
    return link.ClientConnecting() ? QStringLiteral("接続中") : QStringLiteral("接続待ち");
}

bool StillWaiting(const TTelCom &link)
{
    // True exactly when StateText() would not give 接続中.
    return !(link.Connecting() && link.ClientConnecting());
}

void Setup(QTableWidget *grid)
{
    grid->setColumnCount(6);
    grid->setHorizontalHeaderLabels({QStringLiteral("ポート番号"), QStringLiteral("種類"),
                                     QStringLiteral("電話番号"), QStringLiteral("状態"),
                                     QStringLiteral("名称"), QString()});
    static const int widths[5] = {80, 120, 110, 110, 160};
    for (int c = 0; c < 5; ++c)
        grid->setColumnWidth(c, widths[c]);
    // The hidden column keeps the Tag in each row, so Cell() can read the kind back as a number.
    grid->setColumnHidden(5, true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->setRowCount(1);
}

void Fill(QTableWidget *grid, const TTelComList &list)
{
    grid->clearContents();
    // An empty list still leaves one row of empty items, so row 0 always has items.
    grid->setRowCount(1);
    for (int c = 0; c < 6; ++c)
        grid->setItem(0, c, new QTableWidgetItem());
    if (list.Count() == 0)
        return;
    grid->setRowCount(list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const TTelCom *link = list.Items(i);
        // The number column falls back to ReadName() when the link has no number of its own.
        const QString number = link->SelfTelNo().isEmpty() ? link->ReadName() : link->SelfTelNo();
        const QString cells[6] = {QString::number(link->PortNo()),
                                  DeviceKindNames(link->Tag()),
                                  number,
                                  StateText(*link),
                                  link->DispName(),
                                  QString::number(link->Tag())};
        for (int c = 0; c < 6; ++c)
            grid->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
}

QString Cell(const QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = grid->item(row, column);
    // A cell with no item, such as one outside the rows, reads as an empty string.
    return item ? item->text() : QString();
}

} // namespace DeviceGrid
