/*
 * Collects one destination typed by the operator: number, name, postal code and address. OK closes
 * the dialog only once CheckEntryTelNo finds nothing wrong with the number. The caller then reads
 * entry() and insertAtSelection().
 */
#include "TelAddForm.h"

#include "Dialogs.h"
#include "TelEntry.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmTelAdd::TfrmTelAdd(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(TelAddText::Caption);
    setObjectName(QStringLiteral("frmTelAdd"));
    m_edtTelNo = new QLineEdit;
    m_edtTelNo->setObjectName(QStringLiteral("edtTelNo"));
    // Number and postal code: no input method; name and address: Japanese input.
    m_edtTelNo->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    m_edtName = new QLineEdit;
    m_edtName->setObjectName(QStringLiteral("edtName"));
    m_edtZip = new QLineEdit;
    m_edtZip->setObjectName(QStringLiteral("edtZip"));
    m_edtZip->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    m_edtAddress = new QLineEdit;
    m_edtAddress->setObjectName(QStringLiteral("edtAddress"));
    m_edtAddress->setMinimumWidth(320);
    m_cbxInsert = new QCheckBox(TelAddText::InsertAtSelection);
    m_cbxInsert->setObjectName(QStringLiteral("cbxInsert"));
    m_btnOk = new QPushButton(TelAddText::Ok);
    m_btnOk->setObjectName(QStringLiteral("btnOK"));
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(TelAddText::Cancel);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *form = new QFormLayout;
    form->addRow(TelAddText::TelNo, m_edtTelNo);
    form->addRow(TelAddText::Name, m_edtName);
    form->addRow(TelAddText::Zip, m_edtZip);
    form->addRow(TelAddText::Address, m_edtAddress);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_cbxInsert);
    buttons->addStretch();
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(m_btnOk, &QPushButton::clicked, this, &TfrmTelAdd::btnOkClick);
    // Cancel rejects at once, with no check.
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_edtTelNo->setFocus();
}

void TfrmTelAdd::btnOkClick()
{
    // An empty text means the number passed. Any other text is the message shown, and the dialog
    // stays open with the number edit focused for correction.
    const QString problem = CheckEntryTelNo(m_edtTelNo->text());
    if (!problem.isEmpty()) {
        Dialogs::warning(problem, this);
        m_edtTelNo->setFocus();
        return;
    }
    // Reached only after the check, so an accepted dialog holds a number that passed it when OK
    // was pressed.
    accept();
}

TDestination TfrmTelAdd::entry() const
{
    TDestination d;
    // The number goes through EntryTelNo rather than being taken as typed. The other three fields
    // only lose leading and trailing spaces, and an empty field stays empty.
    d.TelNo = EntryTelNo(m_edtTelNo->text());
    d.CustName = m_edtName->text().trimmed();
    d.ZipCd = m_edtZip->text().trimmed();
    d.Address = m_edtAddress->text().trimmed();
    return d;
}

bool TfrmTelAdd::insertAtSelection() const
{
    return m_cbxInsert->isChecked();
}
