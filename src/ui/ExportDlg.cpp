/*
 * Builds the export condition dialog: two date edits for the range of days, two exclusive radio
 * buttons for the file kind, and OK and Cancel. A change to the first day pushes the last day
 * forward so the range never ends before it starts. An event filter on the date edits and radio
 * buttons turns Enter into a move to the next control.
 */
#include "ExportDlg.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
QDateEdit *makeDateEdit(QWidget *parent)
{
    // Both edits start at today, so an untouched dialog covers exactly one day.
    auto *e = new QDateEdit(QDate::currentDate(), parent);
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    return e;
}
} // namespace

TfrmExportDlg::TfrmExportDlg(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(ExportDlgText::Caption);
    setModal(true);
    dtpFrom = makeDateEdit(this);
    dtpFrom->setObjectName(QStringLiteral("dtpFrom"));
    dtpTo = makeDateEdit(this);
    dtpTo->setObjectName(QStringLiteral("dtpTo"));

    auto *days = new QHBoxLayout;
    days->addWidget(new QLabel(ExportDlgText::DayLabel, this));
    days->addWidget(dtpFrom);
    days->addWidget(new QLabel(ExportDlgText::Tilde, this));
    days->addWidget(dtpTo);
    days->addStretch();

    auto *group = new QGroupBox(ExportDlgText::KindGroup, this);
    group->setObjectName(QStringLiteral("rgpFileType"));
    auto *kinds = new QGridLayout(group);
    // A QButtonGroup is exclusive by default, so exactly one kind stays checked.
    auto *buttons = new QButtonGroup(this);
    const QString names[2] = {ExportDlgText::KindCsv, ExportDlgText::KindExcel};
    for (int i = 0; i < 2; ++i) {
        rgpFileType[i] = new QRadioButton(names[i], group);
        buttons->addButton(rgpFileType[i], i);
        kinds->addWidget(rgpFileType[i], 0, i); // two columns
    }
    // The workbook is checked until setFileType says otherwise.
    rgpFileType[1]->setChecked(true);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(ExportDlgText::Cancel, this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnOk);
    row->addWidget(btnCancel);

    auto *note = new QLabel(ExportDlgText::Note, this);
    note->setWordWrap(true);
    auto *main = new QVBoxLayout(this);
    main->addLayout(days);
    main->addWidget(group);
    main->addWidget(note);
    main->addLayout(row);

    // Only the first day is connected. Editing the last day never moves the first one.
    connect(dtpFrom, &QDateEdit::dateChanged, this, &TfrmExportDlg::dtpFromChange);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The filter goes only on these four controls. Enter on the OK and Cancel buttons is left to
    // the buttons themselves.
    for (QWidget *w : {static_cast<QWidget *>(dtpFrom), static_cast<QWidget *>(dtpTo),
                       static_cast<QWidget *>(rgpFileType[0]), static_cast<QWidget *>(rgpFileType[1])})
        w->installEventFilter(this);
    // No button is the dialog's default, so Enter does not accept the dialog.
    btnOk->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    dtpFrom->setFocus();
}

QDate TfrmExportDlg::fromDate() const
{
    return dtpFrom->date();
}

QDate TfrmExportDlg::toDate() const
{
    return dtpTo->date();
}

// The last day is set first. Setting the first day then moves the last day only when the first
// lies after it, so the result always ends on or after the first day. Example: from 5th to 3rd
// gives 5th to 5th. In the other order, the last day set afterwards could end before the first.
void TfrmExportDlg::setRange(QDate from, QDate to)
{
    dtpTo->setDate(to);
    dtpFrom->setDate(from);
}

int TfrmExportDlg::fileType() const
{
    // Anything but the first button counts as 1.
    return rgpFileType[0]->isChecked() ? 0 : 1;
}

void TfrmExportDlg::setFileType(int index)
{
    // Any index other than 0, negative or too large, checks the workbook.
    rgpFileType[index == 0 ? 0 : 1]->setChecked(true);
}

void TfrmExportDlg::dtpFromChange(QDate date)
{
    // Equal days are left alone, so a one-day range is allowed.
    if (date > dtpTo->date())
        dtpTo->setDate(date);
}

bool TfrmExportDlg::eventFilter(QObject *watched, QEvent *event)
{
    // Enter moves on to the next control, as in the other entry windows; the buttons take it as a press.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            // Consumed, so the control never sees Enter itself.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
