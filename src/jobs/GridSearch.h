#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace SearchText {
inline const QString Caption = QStringLiteral("検索");
inline const QString AnyValue = QStringLiteral("任意の値がある");
inline const QString FindNext = QStringLiteral("次を検索(&N)");
inline const QString Cancel = QStringLiteral("ｷｬﾝｾﾙ");
inline const QString ChooseKey = QStringLiteral("検索項目を選択してください。");
inline const QString NotFound = QStringLiteral("見つかりませんでした。");
} // namespace SearchText

// The search of the destination grid's search window, without the window. Grid rows are counted
// as the grid shows them: 0 is the header row, data rows start at 1.
class TGridSearch
{
public:
    enum class Mode { Value, AnyValue };
    // Text of a grid cell (row 0: the header).
    using CellText = std::function<QString(int row, int column)>;

    // Finds the next row: by value, the next row whose cell equals the value (hyphens removed,
    // case ignored) in a copy of the column taken when a search series starts, so that a grid
    // changing meanwhile neither hides nor repeats a row; by any value, the next row whose cell
    // is not empty. A series continues while the column and the mode stay the same and the last
    // search found a row; it then goes on from currentRow. Returns the row found (> 0), or -1
    // after a miss, which starts the next search from the top again.
    int findNext(int column, Mode mode, const QString &value, int currentRow, int gridRows, const CellText &cell);

    int lastFoundRow() const { return m_lastFound; }

private:
    int m_lastFound = -1;
    QStringList m_snapshot;
    int m_lastColumn = -1;
    Mode m_lastMode = Mode::Value;
};
