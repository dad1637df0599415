#include "NotCallTelForm.h"

#include "AppException.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "DoNotSendList.h"
#include "PeltoCmn.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString Caption = QStringLiteral("禁止番号登録");
const QString Note = QStringLiteral("ここに登録された電話番号へは送信されません。");
const QString HeaderTel = QStringLiteral("ＴＥＬ");
const QString HeaderName = QStringLiteral("名前");
const QString HeaderMemo = QStringLiteral("メモ");
const QString ButtonOk = QStringLiteral("登録");
const QString ButtonDelete = QStringLiteral("削除");
const QString ButtonClose = QStringLiteral("閉じる");
const QString MsgNoNumber = QStringLiteral("電話番号を入力してください。");
const QString MsgConfirmDelete = QStringLiteral("削除してよろしいですか？");
const QString MsgNotFound = QStringLiteral("該当する電話番号は登録されていません。");

// The search button's magnifier.
QIcon magnifierIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.drawEllipse(QRectF(2, 2, 8, 8));
    p.setPen(QPen(QColor(40, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
    return QIcon(pm);
}

bool isEnter(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

TfrmNotCallTel::TfrmNotCallTel(TdmCmn &dm, QWidget *parent)
    : QWidget(parent)
    , FDm(dm)
{
    setObjectName(QStringLiteral("frmNotCallTel"));
    setWindowTitle(Caption);
    setAttribute(Qt::WA_DeleteOnClose);

    FsgdMain = new QTableWidget(1, 3, this);
    FsgdMain->setObjectName(QStringLiteral("sgdMain"));
    FsgdMain->setHorizontalHeaderLabels({HeaderTel, HeaderName, HeaderMemo});
    FsgdMain->setColumnWidth(0, 120);
    FsgdMain->setColumnWidth(1, 150);
    FsgdMain->setColumnWidth(2, 267);
    FsgdMain->verticalHeader()->hide();
    FsgdMain->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    FsgdMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    FsgdMain->setSelectionMode(QAbstractItemView::SingleSelection);
    FsgdMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FsgdMain->setMinimumWidth(560);

    FedtId = new QLineEdit(this);
    FedtId->setObjectName(QStringLiteral("edtId"));
    FedtId->setMaxLength(16);
    FedtId->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    FbtnSearch = new QPushButton(magnifierIcon(), QString(), this);
    FbtnSearch->setObjectName(QStringLiteral("btnSearch"));
    FedtName = new QLineEdit(this);
    FedtName->setObjectName(QStringLiteral("edtName"));
    FedtName->setMaxLength(64);
    FedtMemo = new QLineEdit(this);
    FedtMemo->setObjectName(QStringLiteral("edtMemo"));
    FedtMemo->setMaxLength(200);
    FbtnOk = new QPushButton(ButtonOk, this);
    FbtnOk->setObjectName(QStringLiteral("btnOk"));
    FbtnDelete = new QPushButton(ButtonDelete, this);
    FbtnDelete->setObjectName(QStringLiteral("btnDelete"));
    FbtnClose = new QPushButton(ButtonClose, this);
    FbtnClose->setObjectName(QStringLiteral("btnClose"));

    auto *form = new QGridLayout;
    form->addWidget(new QLabel(HeaderTel, this), 0, 0);
    auto *idRow = new QHBoxLayout;
    idRow->addWidget(FedtId, 1);
    idRow->addWidget(FbtnSearch);
    form->addLayout(idRow, 0, 1);
    form->addWidget(new QLabel(HeaderName, this), 1, 0);
    form->addWidget(FedtName, 1, 1);
    form->addWidget(new QLabel(HeaderMemo, this), 2, 0);
    form->addWidget(FedtMemo, 2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FbtnOk);
    buttons->addWidget(FbtnDelete);
    buttons->addWidget(FbtnClose);
    auto *note = new QLabel(Note, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(FsgdMain, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);
    resize(600, 480);

    setTabOrder(FedtId, FbtnSearch);
    setTabOrder(FbtnSearch, FedtName);
    setTabOrder(FedtName, FedtMemo);
    setTabOrder(FedtMemo, FbtnOk);
    setTabOrder(FbtnOk, FbtnDelete);
    setTabOrder(FbtnDelete, FbtnClose);

    connect(FbtnOk, &QPushButton::clicked, this, &TfrmNotCallTel::btnOkClick);
    connect(FbtnDelete, &QPushButton::clicked, this, &TfrmNotCallTel::btnDeleteClick);
    connect(FbtnSearch, &QPushButton::clicked, this, &TfrmNotCallTel::btnSearchClick);
    connect(FbtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(FsgdMain, &QTableWidget::cellClicked, this, [this](int row, int) { ShowRow(row); });
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, FbtnDelete, &QPushButton::click);
    FedtId->installEventFilter(this);
    FedtName->installEventFilter(this);
    FedtMemo->installEventFilter(this);
}

void TfrmNotCallTel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FShownOnce)
        return;
    FShownOnce = true;
    FListChanged = false;
    try {
        MakeMainGrid();
    } catch (const std::exception &e) {
        ShowAppException(e, this);
    }
}

void TfrmNotCallTel::MakeMainGrid()
{
    const QList<TDoNotSendRow> rows = ReadDoNotSendRows(FDm);
    FsgdMain->clearContents();
    FsgdMain->setRowCount(std::max<qsizetype>(1, rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const TDoNotSendRow &row = rows[r];
        FsgdMain->setItem(r, 0, new QTableWidgetItem(row.TelNo));
        FsgdMain->setItem(r, 1, new QTableWidgetItem(row.TelName));
        FsgdMain->setItem(r, 2, new QTableWidgetItem(row.TelMemo));
    }
    FsgdMain->clearSelection();
    FsgdMain->setCurrentCell(-1, -1);
    FedtId->clear();
    FedtName->clear();
    FedtMemo->clear();
    if (isVisible())
        FedtId->setFocus();
}

void TfrmNotCallTel::selectRowOf(const QString &number)
{
    for (int r = 0; r < FsgdMain->rowCount(); ++r) {
        const QTableWidgetItem *item = FsgdMain->item(r, 0);
        if (item && item->text() == number) {
            FsgdMain->selectRow(r);
            FsgdMain->scrollToItem(item);
            return;
        }
    }
}

void TfrmNotCallTel::btnOkClick()
{
    LogAlways(QStringLiteral("TfrmNotCallTel.btnOkClick begin"));
    if (DoNotSendNumber(FedtId->text()).isEmpty()) { // blanks or hyphens only
        Dialogs::warning(MsgNoNumber, this);
        FedtId->setFocus();
        return;
    }
    try {
        const QString number =
            RegisterDoNotSend(FDm, FedtId->text(), FedtName->text(), FedtMemo->text(), DateTimeUtil::now());
        FListChanged = true;
        MakeMainGrid();
        selectRowOf(number);
    } catch (const std::exception &e) {
        ShowAppException(e, this);
        return;
    }
    LogAlways(QStringLiteral("TfrmNotCallTel.btnOkClick end"));
}

void TfrmNotCallTel::btnDeleteClick()
{
    LogAlways(QStringLiteral("TfrmNotCallTel.btnDeleteClick begin"));
    if (FedtId->text().trimmed().isEmpty()) {
        Dialogs::warning(MsgNoNumber, this);
        FedtId->setFocus();
        return;
    }
    if (Dialogs::confirm(MsgConfirmDelete, Dialogs::Ok | Dialogs::Cancel, this) != Dialogs::Ok)
        return;
    try {
        DeleteDoNotSend(FDm, FedtId->text());
        FListChanged = true;
        MakeMainGrid();
    } catch (const std::exception &e) {
        ShowAppException(e, this);
        return;
    }
    LogAlways(QStringLiteral("TfrmNotCallTel.btnDeleteClick end"));
}

bool TfrmNotCallTel::FindRow()
{
    const QString typed = FedtId->text();
    for (int r = 0; r < FsgdMain->rowCount(); ++r) {
        const QTableWidgetItem *item = FsgdMain->item(r, 0);
        if (item && !item->text().isEmpty() && item->text() == typed) {
            FsgdMain->selectRow(r);
            ShowRow(r);
            FsgdMain->scrollToItem(item);
            return true;
        }
    }
    return false;
}

void TfrmNotCallTel::btnSearchClick()
{
    if (!FindRow()) {
        Dialogs::information(MsgNotFound, this);
        FedtName->clear();
        FedtMemo->clear();
    }
    FedtId->setFocus();
}

void TfrmNotCallTel::ShowRow(int row)
{
    if (row < 0 || row >= FsgdMain->rowCount())
        return;
    const auto cell = [this, row](int col) {
        const QTableWidgetItem *item = FsgdMain->item(row, col);
        return item ? item->text() : QString();
    };
    FedtId->setText(cell(0));
    FedtName->setText(cell(1));
    FedtMemo->setText(cell(2));
}

bool TfrmNotCallTel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent *>(event))) {
        if (watched == FedtId) {
            if (FedtId->text().isEmpty()) {
                FedtId->clear();
                FedtName->clear();
                FedtMemo->clear();
                return true;
            }
            if (!FindRow()) {
                FedtName->clear();
                FedtMemo->clear();
            }
            focusNextChild();
            return true;
        }
        if (watched == FedtName || watched == FedtMemo) {
            focusNextChild();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmNotCallTel::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted())
        return;
    if (FListChanged)
        emit listChanged();
    emit closed();
}
