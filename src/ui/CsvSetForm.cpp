/*
 * Lets the user map a CSV file's columns to destination fields and set the import options, then
 * stores them. m_assigned is the one record of the mapping: the left list shows each column with
 * its field appended, the right list holds the fields no column has, and settings() turns
 * m_assigned plus the boxes into a TCsvImportSettings. With a source, every change reruns the
 * import preview over the first PreviewLines lines through updatePreview(). OK refuses while the
 * number field is unmapped, and otherwise writes the settings before accepting.
 */
#include "CsvSetForm.h"

#include "Dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

// The preview's columns: the line of the file, the four fields, and what became of the line.
QStringList previewColumns()
{
    return {CsvSetText::PreviewLine, CsvImportText::FieldTelNo,   CsvImportText::FieldName,
            CsvImportText::FieldZip, CsvImportText::FieldAddress, CsvSetText::PreviewNote};
}

} // namespace

// Without a source no preview table is made, so updatePreview() returns at once.
TfrmCsvSet::TfrmCsvSet(const QStringList &labels, QWidget *parent)
    : TfrmCsvSet(labels, nullptr, parent)
{}

TfrmCsvSet::TfrmCsvSet(const TCsvSource &source, QWidget *parent)
    : TfrmCsvSet(CsvColumnLabels(source.firstLine()), &source, parent)
{}

TfrmCsvSet::TfrmCsvSet(const QStringList &labels, const TCsvSource *source, QWidget *parent)
    : QDialog(parent)
    , m_labels(labels)
    , m_source(source)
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
    // The families are tried in order, so the generic monospace family is used where the CJK mono
    // font is absent.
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
        // Button ids are the address counts 1 to 4, so checkedId() reads the count directly.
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
    if (m_source) {
        const QStringList columns = previewColumns();
        m_sgdPreview = new QTableWidget(0, int(columns.size()));
        m_sgdPreview->setObjectName(QStringLiteral("sgdPreview"));
        m_sgdPreview->setHorizontalHeaderLabels(columns);
        m_sgdPreview->verticalHeader()->hide();
        m_sgdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_sgdPreview->setSelectionMode(QAbstractItemView::NoSelection);
        m_sgdPreview->setWordWrap(false);
        m_sgdPreview->horizontalHeader()->setStretchLastSection(true);
        m_sgdPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        const int rowHeight = m_sgdPreview->verticalHeader()->defaultSectionSize();
        // The height reserves the header, PreviewLines + 1 rows and both frame edges: with
        // PreviewLines 5 that is six rows, five lines plus a header line of the file.
        m_sgdPreview->setMinimumHeight(m_sgdPreview->horizontalHeader()->sizeHint().height() +
                                       rowHeight * (PreviewLines + 1) + 2 * m_sgdPreview->frameWidth());
        layout->addWidget(new QLabel(CsvSetText::Preview.arg(PreviewLines)));
        layout->addWidget(m_sgdPreview, 1);
    }
    layout->addLayout(bottom);

    // The remembered mapping and options.
    for (qsizetype c = 0; c < m_labels.size(); ++c)
        m_lstFile->addItem(m_labels.at(c));
    const TCsvImportSettings s = TCsvImportSettings::read();
    // Saved counts outside 1–4 fall back to 1, since only ids 1 to 4 have a button and button()
    // would find none.
    const int addrNum = s.addrNum >= 1 && s.addrNum <= 4 ? s.addrNum : 1;
    m_rgpAddrNum->button(addrNum)->setChecked(true);
    m_cbxDedup->setChecked(s.dedup);
    m_cbxKakomu->setChecked(s.kakomu);
    m_cbxHasTitle->setChecked(s.hasTitle);
    // Each field takes its saved column only if that column exists in this file and no earlier
    // field took it; otherwise the field is listed on the right as unassigned. Saved columns {2,
    // 2, …} give field 0 column 2 and leave field 1 unassigned.
    for (int f = 0; f < DestField::Count; ++f) {
        const int c = s.columns[size_t(f)];
        if (c >= 0 && c < m_labels.size() && m_assigned[size_t(c)] == -1) {
            m_assigned[size_t(c)] = f;
            showColumn(c);
        } else {
            m_lstTarget->addItem(DestFieldName(f));
        }
    }
    // The current rows are set before the signals are connected, so updateButtons() is called once
    // by hand.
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
    if (m_sgdPreview) {
        for (QCheckBox *box : {m_cbxDedup, m_cbxKakomu, m_cbxHasTitle})
            connect(box, &QCheckBox::toggled, this, &TfrmCsvSet::updatePreview);
        // idToggled fires for the button turned off and for the one turned on; acting only on the
        // latter recomputes the preview once per change.
        connect(m_rgpAddrNum, &QButtonGroup::idToggled, this, [this](int, bool on) {
            if (on)
                updatePreview();
        });
        updatePreview();
    }
}

void TfrmCsvSet::updatePreview()
{
    if (!m_sgdPreview || !m_source)
        return;
    // The preview follows the form's current state, not the stored settings.
    const TCsvImportSettings s = settings();
    const std::vector<TCsvPreviewLine> lines = PreviewCsv(*m_source, s, PreviewLines);
    m_sgdPreview->setRowCount(int(lines.size()));
    for (int r = 0; r < int(lines.size()); ++r) {
        const TCsvPreviewLine &l = lines[size_t(r)];
        // Values are shown only for lines that yield a destination, whether imported or dropped as
        // a duplicate. Any other outcome shows just the line number and the note.
        const bool values = l.outcome == CsvLineOutcome::Imported || l.outcome == CsvLineOutcome::Duplicate;
        QString note;
        switch (l.outcome) {
        case CsvLineOutcome::Imported:
            break;
        case CsvLineOutcome::Header:
            note = CsvSetText::NoteHeader;
            break;
        case CsvLineOutcome::Blank:
            note = CsvSetText::NoteBlank;
            break;
        case CsvLineOutcome::NoNumber:
            // A line without a number gets a different note when the number field is not mapped at
            // all, which tells an unmapped field from an empty value.
            note = s.columns[DestField::TelNo] < 0 ? CsvSetText::NoteNotMapped : CsvSetText::NoteNoNumber;
            break;
        case CsvLineOutcome::Duplicate:
            note = CsvSetText::NoteDuplicate;
            break;
        }
        const QString cells[] = {QString::number(l.lineNo),
                                 values ? l.destination.TelNo : QString(),
                                 values ? l.destination.CustName : QString(),
                                 values ? l.destination.ZipCd : QString(),
                                 values ? l.destination.Address : QString(),
                                 note};
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // Every row not imported, duplicates included, is drawn in the disabled text color.
            if (l.outcome != CsvLineOutcome::Imported)
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            if (c == 0)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_sgdPreview->setItem(r, c, item);
        }
    }
}

void TfrmCsvSet::showColumn(int column)
{
    const int f = m_assigned[size_t(column)];
    // A mapped column shows its label, the separator and the field name; unmapping restores the
    // bare label.
    m_lstFile->item(column)->setText(f < 0 ? m_labels.at(column)
                                           : m_labels.at(column) + CsvImportText::MappedSeparator + DestFieldName(f));
}

void TfrmCsvSet::updateButtons()
{
    // Assign needs a selected column without a field and a selected target; Unassign needs a
    // selected column that has a field.
    const int column = m_lstFile->currentRow();
    if (column < 0) {
        m_btnAssign->setEnabled(false);
        m_btnUnassign->setEnabled(false);
    } else {
        const bool hasField = m_assigned[size_t(column)] >= 0;
        m_btnUnassign->setEnabled(hasField);
        m_btnAssign->setEnabled(m_lstTarget->currentRow() >= 0 && !hasField);
    }
    // Setting a row here emits currentRowChanged, which reruns this method with the new row. This
    // reselects the first item after takeItem() removed the target that was current.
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
        // The field index is found by matching the target's text against DestFieldName(); the item
        // is then deleted, since takeItem() hands it over.
        const QString name = m_lstTarget->item(t)->text();
        for (int f = 0; f < DestField::Count; ++f)
            if (DestFieldName(f) == name)
                m_assigned[size_t(column)] = f;
        delete m_lstTarget->takeItem(t);
        showColumn(column);
        updatePreview();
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
        // The field goes back to the end of the right list, not to its first position, and only if
        // it is absent, so it never appears twice.
        if (m_lstTarget->findItems(name, Qt::MatchExactly).isEmpty())
            m_lstTarget->addItem(name);
        updatePreview();
    }
    updateButtons();
}

TCsvImportSettings TfrmCsvSet::settings() const
{
    TCsvImportSettings s;
    // Only a field slot still below zero is filled, so when two columns map to one field the lower
    // column wins.
    for (size_t c = 0; c < m_assigned.size(); ++c)
        if (m_assigned[c] >= 0 && s.columns[size_t(m_assigned[c])] < 0)
            s.columns[size_t(m_assigned[c])] = int(c);
    // checkedId() is -1 when no button is checked, and max() turns that into 1.
    s.addrNum = std::max(1, m_rgpAddrNum->checkedId());
    s.dedup = m_cbxDedup->isChecked();
    s.kakomu = m_cbxKakomu->isChecked();
    s.hasTitle = m_cbxHasTitle->isChecked();
    return s;
}

void TfrmCsvSet::btnOkClick()
{
    // While the number field's name is still on the right it is unmapped; the warning keeps the
    // dialog open and nothing is written.
    if (!m_lstTarget->findItems(CsvImportText::FieldTelNo, Qt::MatchExactly).isEmpty()) {
        Dialogs::warning(CsvImportText::NumberRequired, this);
        return;
    }
    // The settings are written before accept(), so they are stored only on a passing OK; Cancel
    // writes nothing.
    settings().write();
    accept();
}
