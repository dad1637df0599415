#include "GridSearch.h"

int TGridSearch::findNext(int column, Mode mode, const QString &value, int currentRow, int gridRows,
                          const CellText &cell)
{
    const QString wanted = QString(value).remove(QLatin1Char('-'));
    int start = -1;
    if (m_lastFound != -1 && column == m_lastColumn && mode == m_lastMode) {
        start = currentRow;
    } else {
        m_snapshot.clear();
        m_snapshot.reserve(gridRows);
        for (int r = 0; r < gridRows; ++r)
            m_snapshot.append(cell(r, column));
    }
    m_lastColumn = column;
    m_lastMode = mode;

    if (mode == Mode::Value) {
        for (;;) {
            m_lastFound = -1;
            for (qsizetype i = 0; i < m_snapshot.size(); ++i) {
                if (m_snapshot.at(i).compare(wanted, Qt::CaseInsensitive) == 0) {
                    m_lastFound = int(i);
                    break;
                }
            }
            if (m_lastFound == -1)
                break;
            m_snapshot[m_lastFound] = QStringLiteral("-"); // never found again in this series
            if (m_lastFound >= start)
                break;
        }
    } else {
        const int from = m_lastFound >= 0 ? m_lastFound + 1 : 1;
        m_lastFound = -1;
        for (int r = from; r < gridRows; ++r) {
            if (!cell(r, column).isEmpty()) {
                m_lastFound = r;
                break;
            }
        }
    }
    return m_lastFound > 0 ? m_lastFound : -1;
}
