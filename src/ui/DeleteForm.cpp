/*
 * Asks for a cutoff day and, after a Yes/No confirmation, passes the start of that day to
 * DeleteOldHistory with the data module and the log and history directories. The dialog stays open
 * after a deletion and closes through its close button or the window.
 */
#include "DeleteForm.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "PeltoCmn.h"
#include "Retention.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString Caption = QStringLiteral("履歴データ削除");
const QString LabelTarget = QStringLiteral("削除対象");
const QString LabelBefore = QStringLiteral("以前の履歴を削除");
const QString ButtonDelete = QStringLiteral("削除");
const QString ButtonClose = QStringLiteral("閉じる");
const QString MsgConfirm = QStringLiteral("指定された期間の履歴データを削除してもよろしいですか？");
const QString MsgDone = QStringLiteral("履歴データを削除しました。");
const QString LongDateFormat = QStringLiteral("yyyy'年'M'月'd'日'");
} // namespace

TfrmDelete::TfrmDelete(TdmCmn &dm, QWidget *parent)
    : QDialog(parent)
    , FDm(dm)
{
    LogDebug(QStringLiteral("TfrmDelete.FormCreate"));
    setObjectName(QStringLiteral("frmDelete"));
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    FdtpTo = new QDateEdit(this);
    FdtpTo->setObjectName(QStringLiteral("dtpTo"));
    FdtpTo->setDisplayFormat(LongDateFormat);
    FdtpTo->setCalendarPopup(true);
    // The day starts one year before today's date.
    FdtpTo->setDate(QDate::currentDate().addYears(-1));
    FbtnOk = new QPushButton(ButtonDelete, this);
    FbtnOk->setObjectName(QStringLiteral("btnOk"));
    // Neither button is auto-default, so Enter on a focused button is not taken as a click; it
    // reaches keyPressEvent, which moves the focus instead.
    FbtnOk->setAutoDefault(false);
    FbtnClose = new QPushButton(ButtonClose, this);
    FbtnClose->setObjectName(QStringLiteral("btnClose"));
    FbtnClose->setAutoDefault(false);

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(LabelTarget, this));
    row->addWidget(FdtpTo);
    row->addWidget(new QLabel(LabelBefore, this));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FbtnOk);
    buttons->addWidget(FbtnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // The fixed size constraint keeps the window at its layout's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(FbtnOk, &QPushButton::clicked, this, &TfrmDelete::btnOkClick);
    connect(FbtnClose, &QPushButton::clicked, this, &TfrmDelete::btnCloseClick);
}

void TfrmDelete::keyPressEvent(QKeyEvent *event)
{
    // Enter moves to the next control; Esc asks to delete, as the delete button does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // click() runs btnOkClick, so Esc still goes through the confirmation before anything is
        // deleted.
        FbtnOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmDelete::btnOkClick()
{
    LogDebug(QStringLiteral("TfrmDelete.btnOkClick"));
    if (Dialogs::confirm(MsgConfirm, Dialogs::Yes | Dialogs::No, this) != Dialogs::Yes)
        return;
    // The cutoff is midnight at the start of the chosen day, turned by DateTimeUtil into the
    // double form that DeleteOldHistory takes.
    const double cutoff = DateTimeUtil::fromDateTime(FdtpTo->date().startOfDay());
    DeleteOldHistory(FDm, cutoff, Cmn::LogDir, Cmn::HistoryDir);
    // Shown once DeleteOldHistory returns; a No answer returns earlier, with nothing deleted and
    // no message.
    Dialogs::information(MsgDone, this);
}

void TfrmDelete::btnCloseClick()
{
    LogDebug(QStringLiteral("TfrmDelete.btnCloseClick"));
    close();
}
