#include "CsvSetForm.h"

#include "Dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmCsvSet::TfrmCsvSet(const QStringList &labels, QWidget *parent)
    : QDialog(parent)
    , m_labels(labels)
    , m_assigned(size_t(labels.size()), -1)
{
    setWindowTitle(CsvSetText::Caption);
    setObjectName(QStringLiteral("frmCsvSet"));

    m_lstFile = new QListWidget;
    m_lstFile->setObjectName(QStringLiteral("lstFile"));
    m_lstTarget = new QListWidget;
    m_lstTarget->setObjectName(QStringLiteral("lstTarget"));
    QFont mono = m_lstFile->font();
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFamilies({QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("monospace")});
    m_lstFile->setFont(mono);
    m_lstFile->setMinimumWidth(360);
    m_btnAssign = new QPushButton(CsvSetText::Assign);
    m_btnAssign->setObjectName(QStringLiteral("btnAssign"));
    m_btnUnassign = new QPushButton(CsvSetText::Unassign);
    m_btnUnassign->setObjectName(QStringLiteral("btnUnassign"));
    m_btnOk = new QPushButton(CsvSetText::Ok);
    m_btnOk->setObjectName(QStringLiteral("btnOK"));
    m_btnOk->setDefault(true);
    m_btnCancel = new QPushButton(CsvSetText::Cancel);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));

    m_rgpAddrNum = new QButtonGroup(this);
    auto *addrBox = new QGroupBox(CsvSetText::AddrNum);
    auto *addrLayout = new QHBoxLayout(addrBox);
    for (int n = 1; n <= 4; ++n) {
        auto *rb = new QRadioButton(QString::number(n));
        m_rgpAddrNum->addButton(rb, n);
        addrLayout->addWidget(rb);
    }
    m_cbxDedup = new QCheckBox(CsvSetText::Dedup);
    m_cbxKakomu = new QCheckBox(CsvSetText::Kakomu);
    m_cbxHasTitle = new QCheckBox(CsvSetText::HasTitle);

    auto *fileCol = new QVBoxLayout;
    fileCol->addWidget(new QLabel(CsvSetText::FileColumns));
    fileCol->addWidget(m_lstFile);
    auto *buttonsCol = new QVBoxLayout;
    buttonsCol->addStretch();
    buttonsCol->addWidget(m_btnAssign);
    buttonsCol->addWidget(m_btnUnassign);
    buttonsCol->addStretch();
    auto *targetCol = new QVBoxLayout;
    targetCol->addWidget(new QLabel(CsvSetText::Targets));
    targetCol->addWidget(m_lstTarget);
    auto *lists = new QHBoxLayout;
    lists->addLayout(fileCol, 3);
    lists->addLayout(buttonsCol);
    lists->addLayout(targetCol, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_btnOk);
    bottom->addWidget(m_btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(CsvSetText::Guide));
    layout->addWidget(new QLabel(CsvSetText::RowLimit));
    layout->addLayout(lists);
    layout->addWidget(addrBox);
    layout->addWidget(m_cbxDedup);
    layout->addWidget(m_cbxKakomu);
    layout->addWidget(m_cbxHasTitle);
    layout->addLayout(bottom);

    // The remembered mapping and options.
    for (qsizetype c = 0; c < m_labels.size(); ++c)
        m_lstFile->addItem(m_labels.at(c));
    const TCsvImportSettings s = TCsvImportSettings::read();
    const int addrNum = s.addrNum >= 1 && s.addrNum <= 4 ? s.addrNum : 1;
    m_rgpAddrNum->button(addrNum)->setChecked(true);
    m_cbxDedup->setChecked(s.dedup);
    m_cbxKakomu->setChecked(s.kakomu);
    m_cbxHasTitle->setChecked(s.hasTitle);
    for (int f = 0; f < DestField::Count; ++f) {
        const int c = s.columns[size_t(f)];
        if (c >= 0 && c < m_labels.size() && m_assigned[size_t(c)] == -1) {
            m_assigned[size_t(c)] = f;
            showColumn(c);
        } else {
            m_lstTarget->addItem(DestFieldName(f));
        }
    }
    if (m_lstFile->count() > 0)
        m_lstFile->setCurrentRow(0);
    if (m_lstTarget->count() > 0)
        m_lstTarget->setCurrentRow(0);
    updateButtons();

    connect(m_lstFile, &QListWidget::currentRowChanged, this, &TfrmCsvSet::updateButtons);
    connect(m_lstTarget, &QListWidget::currentRowChanged, this, &TfrmCsvSet::updateButtons);
    connect(m_btnAssign, &QPushButton::clicked, this, &TfrmCsvSet::btnAssignClick);
    connect(m_btnUnassign, &QPushButton::clicked, this, &TfrmCsvSet::btnUnassignClick);
    connect(m_btnOk, &QPushButton::clicked, this, &TfrmCsvSet::btnOkClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmCsvSet::showColumn(int column)
{
    const int f = m_assigned[size_t(column)];
    m_lstFile->item(column)->setText(f < 0 ? m_labels.at(column)
                                           : m_labels.at(column) + CsvImportText::MappedSeparator + DestFieldName(f));
}

void TfrmCsvSet::updateButtons()
{
    const int column = m_lstFile->currentRow();
    if (column < 0) {
        m_btnAssign->setEnabled(false);
        m_btnUnassign->setEnabled(false);
    } else {
        const bool hasField = m_assigned[size_t(column)] >= 0;
        m_btnUnassign->setEnabled(hasField);
        m_btnAssign->setEnabled(m_lstTarget->currentRow() >= 0 && !hasField);
    }
    if (m_lstFile->currentRow() < 0 && m_lstFile->count() > 0)
        m_lstFile->setCurrentRow(0);
    if (m_lstTarget->currentRow() < 0 && m_lstTarget->count() > 0)
        m_lstTarget->setCurrentRow(0);
}

void TfrmCsvSet::btnAssignClick()
{
    const int column = m_lstFile->currentRow();
    const int t = m_lstTarget->currentRow();
    if (column >= 0 && t >= 0 && m_assigned[size_t(column)] < 0) {
        const QString name = m_lstTarget->item(t)->text();
        for (int f = 0; f < DestField::Count; ++f)
            if (DestFieldName(f) == name)
                m_assigned[size_t(column)] = f;
        delete m_lstTarget->takeItem(t);
        showColumn(column);
    }
    updateButtons();
}

void TfrmCsvSet::btnUnassignClick()
{
    const int column = m_lstFile->currentRow();
    if (column >= 0 && m_assigned[size_t(column)] >= 0) {
        const QString name = DestFieldName(m_assigned[size_t(column)]);
        m_assigned[size_t(column)] = -1;
        showColumn(column);
        if (m_lstTarget->findItems(name, Qt::MatchExactly).isEmpty())
            m_lstTarget->addItem(name);
    }
    updateButtons();
}

TCsvImportSettings TfrmCsvSet::settings() const
{
    TCsvImportSettings s;
    for (size_t c = 0; c < m_assigned.size(); ++c)
        if (m_assigned[c] >= 0 && s.columns[size_t(m_assigned[c])] < 0)
            s.columns[size_t(m_assigned[c])] = int(c);
    s.addrNum = std::max(1, m_rgpAddrNum->checkedId());
    s.dedup = m_cbxDedup->isChecked();
    s.kakomu = m_cbxKakomu->isChecked();
    s.hasTitle = m_cbxHasTitle->isChecked();
    return s;
}

void TfrmCsvSet::btnOkClick()
{
    if (!m_lstTarget->findItems(CsvImportText::FieldTelNo, Qt::MatchExactly).isEmpty()) {
        Dialogs::warning(CsvImportText::NumberRequired, this);
        return;
    }
    settings().write();
    accept();
}
