/*
 * Searches a table view's shown columns for a cell, one hit per press of the find-next button. The
 * constructor lists the header texts of the columns that are not hidden and keeps the model column
 * behind each entry in m_keyColumns. btnNextClick maps the chosen entry back to its column, runs
 * m_search over rows numbered from the header, and moves the grid's current cell to the hit.
 */
#include "SearchForm.h"

#include "Dialogs.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

TfrmSearch::TfrmSearch(QTableView *grid, std::function<void()> showPage, QWidget *parent)
    : QWidget(parent)
    , m_grid(grid)
    , m_showPage(std::move(showPage))
{
    setWindowTitle(SearchText::Caption);
    setObjectName(QStringLiteral("frmSearch"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_cbxKey = new QComboBox;
    m_cbxKey->setObjectName(QStringLiteral("cbxKey"));
    m_cbxKey->setEditable(false);
    m_rbValue = new QRadioButton;
    m_rbValue->setObjectName(QStringLiteral("rbValue"));
    m_rbValue->setChecked(true);
    m_edtValue = new QLineEdit;
    m_edtValue->setObjectName(QStringLiteral("edtValue"));
    m_rbAny = new QRadioButton(SearchText::AnyValue);
    m_rbAny->setObjectName(QStringLiteral("rbAny"));
    m_btnNext = new QPushButton(SearchText::FindNext);
    m_btnNext->setObjectName(QStringLiteral("btnNext"));
    m_btnNext->setDefault(true);
    m_btnCancel = new QPushButton(SearchText::Cancel);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_cbxKey, 0, 0, 1, 2);
    layout->addWidget(m_rbValue, 1, 0);
    layout->addWidget(m_edtValue, 1, 1);
    layout->addWidget(m_rbAny, 2, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnNext);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons, 3, 0, 1, 2);

    // The header texts of the grid's shown columns, none chosen.
    if (m_grid && m_grid->model()) {
        const QAbstractItemModel *model = m_grid->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (m_grid->isColumnHidden(c))
                continue;
            m_cbxKey->addItem(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
            // List index and model column differ once a column is hidden: with column 1 hidden,
            // entries 0 and 1 stand for columns 0 and 2.
            m_keyColumns.append(c);
        }
    }
    m_cbxKey->setCurrentIndex(-1);
    // Run here because toggled is connected only below; it sets the edit's state for the value
    // button, which starts checked.
    updateChoice();

    connect(m_rbValue, &QRadioButton::toggled, this, &TfrmSearch::updateChoice);
    connect(m_btnNext, &QPushButton::clicked, this, &TfrmSearch::btnNextClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &TfrmSearch::btnCancelClick);
}

void TfrmSearch::updateChoice()
{
    const bool byValue = m_rbValue->isChecked();
    m_edtValue->setEnabled(byValue);
    QPalette p = m_edtValue->palette();
    // When disabled, the edit takes the form's button colour as its background; when enabled, the
    // form's base colour, so its look follows the choice.
    p.setColor(QPalette::Base, palette().color(byValue ? QPalette::Base : QPalette::Button));
    m_edtValue->setPalette(p);
}

void TfrmSearch::btnNextClick()
{
    if (m_showPage)
        m_showPage();
    const int key = m_cbxKey->currentIndex();
    // No key chosen (index -1 after construction), or the grid or its model gone (QPointer turns
    // null when the grid is deleted), ends with a warning and focus on the key list.
    if (key < 0 || key >= m_keyColumns.size() || !m_grid || !m_grid->model()) {
        Dialogs::warning(SearchText::ChooseKey, this);
        m_cbxKey->setFocus();
        return;
    }
    const int column = m_keyColumns.at(key);
    QAbstractItemModel *model = m_grid->model();
    const QModelIndex current = m_grid->currentIndex();
    // Row 0 is the header text and model row r is row r + 1. No current cell gives -1; a current
    // cell at model row 4 gives 5.
    const int currentRow = current.isValid() ? current.row() + 1 : -1;
    auto cell = [model](int row, int col) {
        return row == 0 ? model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString()
                        : model->index(row - 1, col).data(Qt::DisplayRole).toString();
    };
    const int found = m_search.findNext(column, m_rbValue->isChecked() ? TGridSearch::Mode::Value
                                                                        : TGridSearch::Mode::AnyValue,
                                        m_edtValue->text(), currentRow, model->rowCount() + 1, cell);
    // Only a positive result is a data row, so a hit on header row 0 reports not found; found 7
    // selects model row 6.
    if (found > 0) {
        const QModelIndex index = model->index(found - 1, column);
        m_grid->setCurrentIndex(index);
        m_grid->scrollTo(index);
    } else {
        Dialogs::information(SearchText::NotFound, this);
    }
}

void TfrmSearch::btnCancelClick()
{
    // Hosted in an MDI sub-window, the sub-window closes rather than just this widget.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}
