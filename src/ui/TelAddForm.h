#pragma once

#include "CsvImport.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The entry dialog: one destination typed by the operator.
class TfrmTelAdd : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmTelAdd(QWidget *parent = nullptr);

    // The entry as typed: number with hyphens removed and trimmed, the other fields trimmed.
    TDestination entry() const;
    bool insertAtSelection() const;

    QLineEdit *edtTelNo() const { return m_edtTelNo; }
    QLineEdit *edtName() const { return m_edtName; }
    QLineEdit *edtZip() const { return m_edtZip; }
    QLineEdit *edtAddress() const { return m_edtAddress; }
    QCheckBox *cbxInsert() const { return m_cbxInsert; }
    QPushButton *btnOk() const { return m_btnOk; }
    QPushButton *btnCancel() const { return m_btnCancel; }

public slots:
    void btnOkClick();

private:
    QLineEdit *m_edtTelNo;
    QLineEdit *m_edtName;
    QLineEdit *m_edtZip;
    QLineEdit *m_edtAddress;
    QCheckBox *m_cbxInsert;
    QPushButton *m_btnOk;
    QPushButton *m_btnCancel;
};
