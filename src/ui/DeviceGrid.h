#pragma once

#include <QString>

class QTableWidget;
class TTelCom;
class TTelComList;

// The device grid shared by the device setup and device status windows: port, kind, number,
// state, name, and a hidden sixth column with the device index.
namespace DeviceGrid {

// "接続中" with a phone connected, "接続待ち" while only listening, "切断中" otherwise.
QString StateText(const TTelCom &link);
// True while the link is not yet usable ("切断中" or "接続待ち").
bool StillWaiting(const TTelCom &link);
// Headers, widths, whole-row selection, one empty data row.
void Setup(QTableWidget *grid);
// One row per link in list order, or a single empty row without links.
void Fill(QTableWidget *grid, const TTelComList &list);
QString Cell(const QTableWidget *grid, int row, int column);

} // namespace DeviceGrid
