#pragma once

#include "GridSearch.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

// The search window of a job window's destination grid. It belongs to the job window that made
// it and keeps searching that grid; it lives until it is closed or the grid goes away.
class TfrmSearch : public QWidget
{
    Q_OBJECT
public:
    // showPage brings the grid's page to the front before each search.
    TfrmSearch(QTableView *grid, std::function<void()> showPage, QWidget *parent = nullptr);

    QComboBox *cbxKey() const { return m_cbxKey; }
    QLineEdit *edtValue() const { return m_edtValue; }
    QRadioButton *rbValue() const { return m_rbValue; }
    QRadioButton *rbAny() const { return m_rbAny; }
    QPushButton *btnNext() const { return m_btnNext; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public slots:
    void btnNextClick();
    void btnCancelClick();

private:
    void updateChoice();

    QPointer<QTableView> m_grid;
    std::function<void()> m_showPage;
    QList<int> m_keyColumns; // model column of every key list entry
    TGridSearch m_search;
    QComboBox *m_cbxKey;
    QLineEdit *m_edtValue;
    QRadioButton *m_rbValue;
    QRadioButton *m_rbAny;
    QPushButton *m_btnNext;
    QPushButton *m_btnCancel;
};
