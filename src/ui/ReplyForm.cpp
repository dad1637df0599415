/*
 * Lists received replies in a table and lets the user search them, export them and change the
 * do-not-send registration of a reply's number. TReplyModel holds a vector of TReplyRow. setRows
 * replaces it whole after each search, and only setOptOut changes it in place. The window reads
 * those rows back for export and for the selected row. TfrmReplies runs SearchReplies on a worker
 * thread with its own connection while a local event loop keeps the window responsive. FSearching
 * and FCloseAfterSearch work with closeEvent so that a close during a search waits until the
 * search returns. Registration changes go to the database first, then to the in-memory do-not-send
 * list, then to the model row.
 */
#include "ReplyForm.h"

#include "AppException.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "DoNotSendList.h"
#include "DoNotSendSet.h"
#include "PeltoCmn.h"
#include "PhoneText.h"
#include "ReplyExport.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString LabelDay = QStringLiteral("受信日");
const QString LabelTilde = QStringLiteral("～");
const QString LabelFilter = QStringLiteral("番号・本文");
const QString LabelOptOutOnly = QStringLiteral("停止のみ");
const QString LabelCount = QStringLiteral("件数");
const QString ButtonSearch = QStringLiteral("検索");
const QString ButtonExport = QStringLiteral("CSV出力");
const QString ButtonRegister = QStringLiteral("禁止番号に登録");
const QString ButtonUnregister = QStringLiteral("登録を外す");
const QString ButtonClose = QStringLiteral("閉じる");
const QString DayFormat = QStringLiteral("yyyy/MM/dd");
// Headers and ColumnWidths are indexed by the Column enum, so their order must follow it: time,
// ChNo, TelNo, OptOut, Message, Title, MyTelNo.
const QString Headers[TReplyModel::ColumnCount] = {QStringLiteral("受信日時"),   QStringLiteral("ﾁｬﾝﾈﾙ"),
                                                   QStringLiteral("送信元番号"), QStringLiteral("停止"),
                                                   QStringLiteral("本文"),       QStringLiteral("タイトル"),
                                                   QStringLiteral("受信番号")};
const int ColumnWidths[TReplyModel::ColumnCount] = {135, 45, 100, 40, 260, 140, 100};
// The days the window opens with: the last week.
constexpr int DefaultDays = 7;
} // namespace

TReplyModel::TReplyModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

void TReplyModel::setRows(std::vector<TReplyRow> rows)
{
    // A full reset is used because the whole vector is replaced; attached views drop their
    // selection and reread every row.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TReplyModel::setOptOut(int row, bool optOut)
{
    // Out-of-range rows are ignored, and only the opt-out cell of the row is reported as changed.
    if (row < 0 || row >= int(m_rows.size()))
        return;
    m_rows[size_t(row)].OptOut = optOut;
    emit dataChanged(index(row, ColOptOut), index(row, ColOptOut));
}

int TReplyModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TReplyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TReplyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const TReplyRow &r = m_rows[size_t(index.row())];
    // The tooltip gives the message unaltered, with its line breaks, while the display text below
    // flattens it.
    if (role == Qt::ToolTipRole && index.column() == ColMessage)
        return r.Message;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColTime:
        return DateTimeUtil::format(DateTimeUtil::PatDateTime, r.DtRecv);
    case ColChNo:
        return QString::number(r.ChNo);
    case ColMyTelNo:
        return r.MyTelNo;
    case ColTelNo:
        return r.TelNo;
    case ColMessage: {
        QString text = r.Message;
        // Newlines become spaces so a multi-line message stays on one line of the cell.
        return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    case ColOptOut:
        // The mark comes from ReplyExportText, so the table and the CSV show the same text for an
        // opt-out.
        return r.OptOut ? ReplyExportText::OptOutMark : QString();
    case ColTitle:
        return r.Title;
    default:
        return {};
    }
}

QVariant TReplyModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return Headers[section];
    return {};
}

TfrmReplies::TfrmReplies(TdmCmn &dm, TDoNotSendList &doNotSend, QWidget *parent)
    : QWidget(parent)
    , FDm(dm)
    , FDoNotSend(doNotSend)
{
    setObjectName(QStringLiteral("frmReplies"));
    setWindowTitle(ReplyFormText::Caption);
    // The window is deleted once a close is accepted, which is why SearchReplies checks a QPointer
    // after its nested loop.
    setAttribute(Qt::WA_DeleteOnClose);

    const QDate today = QDate::currentDate();
    // The range opens as today minus DefaultDays up to today, e.g. seven days back to today
    // inclusive.
    FdtpFromDate = new QDateEdit(today.addDays(-DefaultDays), this);
    FdtpFromDate->setObjectName(QStringLiteral("dtpFromDate"));
    FdtpFromDate->setDisplayFormat(DayFormat);
    FdtpFromDate->setCalendarPopup(true);
    FdtpToDate = new QDateEdit(today, this);
    FdtpToDate->setObjectName(QStringLiteral("dtpToDate"));
    FdtpToDate->setDisplayFormat(DayFormat);
    FdtpToDate->setCalendarPopup(true);
    FedtFilter = new QLineEdit(this);
    FedtFilter->setObjectName(QStringLiteral("edtFilter"));
    FcbxOptOutOnly = new QCheckBox(LabelOptOutOnly, this);
    FcbxOptOutOnly->setObjectName(QStringLiteral("cbxOptOutOnly"));
    FbtnSearch = new QPushButton(ButtonSearch, this);
    FbtnSearch->setObjectName(QStringLiteral("btnSearch"));
    FpnlCount = new QLabel(this);
    FpnlCount->setObjectName(QStringLiteral("pnlCount"));
    FpnlCount->setFrameShape(QFrame::Panel);
    FpnlCount->setFrameShadow(QFrame::Sunken);
    FpnlCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FpnlCount->setMinimumWidth(80);

    FModel = new TReplyModel(this);
    FsgdMain = new QTableView(this);
    FsgdMain->setObjectName(QStringLiteral("sgdMain"));
    FsgdMain->setModel(FModel);
    FsgdMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    FsgdMain->setSelectionMode(QAbstractItemView::SingleSelection);
    FsgdMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FsgdMain->verticalHeader()->hide();
    // Row height is the font height plus 6 pixels.
    FsgdMain->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    for (int c = 0; c < TReplyModel::ColumnCount; ++c)
        FsgdMain->setColumnWidth(c, ColumnWidths[c]);

    FbtnExport = new QPushButton(ButtonExport, this);
    FbtnExport->setObjectName(QStringLiteral("btnExport"));
    FbtnRegister = new QPushButton(ButtonRegister, this);
    FbtnRegister->setObjectName(QStringLiteral("btnRegister"));
    FbtnUnregister = new QPushButton(ButtonUnregister, this);
    FbtnUnregister->setObjectName(QStringLiteral("btnUnregister"));
    FbtnClose = new QPushButton(ButtonClose, this);
    FbtnClose->setObjectName(QStringLiteral("btnClose"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(LabelDay, this));
    top->addWidget(FdtpFromDate);
    top->addWidget(new QLabel(LabelTilde, this));
    top->addWidget(FdtpToDate);
    top->addSpacing(12);
    top->addWidget(new QLabel(LabelFilter, this));
    top->addWidget(FedtFilter, 1);
    top->addWidget(FcbxOptOutOnly);
    top->addWidget(FbtnSearch);
    top->addSpacing(12);
    top->addWidget(new QLabel(LabelCount, this));
    top->addWidget(FpnlCount);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(FbtnExport);
    bottom->addWidget(FbtnRegister);
    bottom->addWidget(FbtnUnregister);
    bottom->addStretch(1);
    bottom->addWidget(FbtnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(FsgdMain, 1);
    layout->addLayout(bottom);
    resize(900, 560);

    connect(FbtnSearch, &QPushButton::clicked, this, &TfrmReplies::SearchReplies);
    connect(FedtFilter, &QLineEdit::returnPressed, this, &TfrmReplies::SearchReplies);
    // Toggling the check box searches at once, as do the button and Enter in the filter; a call
    // while a search runs returns early through FSearching.
    connect(FcbxOptOutOnly, &QCheckBox::toggled, this, &TfrmReplies::SearchReplies);
    // A lambda is used so ExportCsv gets an empty path and asks for the file with the save dialog.
    connect(FbtnExport, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(FbtnRegister, &QPushButton::clicked, this, &TfrmReplies::btnRegisterClick);
    connect(FbtnUnregister, &QPushButton::clicked, this, &TfrmReplies::btnUnregisterClick);
    connect(FbtnClose, &QPushButton::clicked, this, &QWidget::close);
}

TfrmReplies::~TfrmReplies() = default;

TReplyCondition TfrmReplies::Condition() const
{
    TReplyCondition c;
    c.First = FdtpFromDate->date();
    c.Last = FdtpToDate->date();
    c.Filter = FedtFilter->text();
    c.OptOutOnly = FcbxOptOutOnly->isChecked();
    return c;
}

void TfrmReplies::SearchReplies()
{
    // The nested event loop below lets clicks through while a search runs, so repeated calls are
    // refused here.
    if (FSearching)
        return;
    FSearching = true;
    FbtnSearch->setEnabled(false);
    LogAlways(QStringLiteral("TfrmReplies.SearchReplies begin"));
    // Read on a thread of its own with a connection of its own: the window and the sends go on.
    const Fb::ConnectParams params = FDm.IBDatabase1.params();
    // The parameters and the condition are copied before the thread starts, so the worker touches
    // no widget and not the main connection.
    const TReplyCondition condition = Condition();
    struct Result
    {
        std::vector<TReplyRow> rows;
        QString error;
    };
    // Errors are turned into text inside the worker, so the result carries either rows or a
    // message.
    QFuture<Result> future = QtConcurrent::run([params, condition] {
        Result r;
        try {
            Fb::Database db(params);
            db.open();
            r.rows = ::SearchReplies(db, condition);
        } catch (const Fb::Error &e) {
            r.error = e.message();
        } catch (const std::exception &e) {
            r.error = QString::fromUtf8(e.what());
        }
        return r;
    });
    // The nested loop dispatches events, so the window may be destroyed before it returns; self is
    // then null and the method stops without touching members.
    const QPointer<TfrmReplies> self(this);
    QEventLoop loop;
    QFutureWatcher<Result> watcher;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // A future that is already done needs no loop.
    if (!future.isFinished())
        loop.exec();
    Result result = future.result();
    if (!self)
        return;
    // Rows are replaced even after an error; an empty result sets the count to zero.
    FModel->setRows(std::move(result.rows));
    FpnlCount->setText(DateTimeUtil::formatCount(FModel->rowCount()));
    // The flag is cleared before the error dialog, so a close or search made during that dialog
    // goes through normally.
    FSearching = false;
    FbtnSearch->setEnabled(true);
    LogAlways(QStringLiteral("TfrmReplies.SearchReplies end"));
    if (!result.error.isEmpty())
        ShowAppException(result.error, this);
    // A close asked for during the search is honoured now; the zero-delay timer lets this call
    // return before the widget closes and is deleted.
    if (FCloseAfterSearch)
        QTimer::singleShot(0, this, &QWidget::close);
}

bool TfrmReplies::ExportCsv(QString path)
{
    // Export uses the rows from the last search, not the current contents of the filter fields.
    if (FModel->rows().empty()) {
        Dialogs::warning(ReplyFormText::MsgNoRows, this);
        return false;
    }
    if (path.isEmpty())
        path = Dialogs::saveFile(ReplyFormText::SaveTitle,
                                 QDir(Cmn::DataDir).filePath(ReplyFormText::DefaultFileName),
                                 ReplyFormText::SaveFilter, this);
    if (path.isEmpty())
        return false;
    // .csv is added only when the name has no suffix, e.g. "replies" becomes "replies.csv" and
    // "a.txt" stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    QString error;
    if (!WriteRepliesCsv(path, FModel->rows(), &error)) {
        LogAlways(QStringLiteral("TfrmReplies.ExportCsv error. Message=") + error);
        Dialogs::error(ReplyFormText::MsgCannotWrite.arg(QDir::toNativeSeparators(path)), this);
        return false;
    }
    LogAlways(QStringLiteral("TfrmReplies.ExportCsv ") + path);
    Dialogs::information(
        ReplyFormText::MsgExported.arg(DateTimeUtil::formatCount(qint64(FModel->rows().size()))), this);
    return true;
}

int TfrmReplies::selectedRow() const
{
    const QModelIndexList selected = FsgdMain->selectionModel()->selectedRows();
    // Exactly one selected row is required, and it must still lie within the model's rows.
    if (selected.size() != 1 || selected.first().row() >= int(FModel->rows().size())) {
        // The const_cast only supplies a non-const parent for the dialog.
        Dialogs::warning(ReplyFormText::MsgSelectRow, const_cast<TfrmReplies *>(this));
        return -1;
    }
    return selected.first().row();
}

void TfrmReplies::btnRegisterClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // The row is copied, so setOptOut below cannot alter the values this method is using.
    const TReplyRow r = FModel->rows()[size_t(row)];
    if (!IsSendableTelNo(r.TelNo)) {
        Dialogs::warning(ReplyFormText::MsgNotPhoneNumber, this);
        return;
    }
    LogAlways(QStringLiteral("TfrmReplies.Register begin TEL=") + r.TelNo);
    try {
        // The main connection, each statement within the bound of a send's statements.
        const Fb::CallBound bound(FDm.IBDatabase1, TdmCmn::AnswerBoundMs);
        // A number already in the list is not registered again, but the reply is still marked as
        // an opt-out.
        const bool known = FDoNotSend.contains(r.TelNo);
        if (!known)
            RegisterDoNotSend(FDm, r.TelNo, QString(),
                              FitColumn(ReplyText::MemoPrefix + r.Message, "REMOVENO", "TEL_MEMO",
                                        QStringLiteral("TfrmReplies.Register")),
                              DateTimeUtil::now());
        // The in-memory list and the model row change only after the database calls have returned
        // without throwing.
        SetReplyOptOut(FDm.IBDatabase1, r.RecvNo, true);
        if (!known)
            FDoNotSend.add(r.TelNo);
        FModel->setOptOut(row, true);
        Dialogs::information(known ? ReplyFormText::MsgAlreadyRegistered : ReplyFormText::MsgRegistered,
                             this);
    } catch (const std::exception &e) {
        ShowAppException(e, this);
    }
    LogAlways(QStringLiteral("TfrmReplies.Register end"));
}

void TfrmReplies::btnUnregisterClick()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const TReplyRow r = FModel->rows()[size_t(row)];
    // Membership is checked against the in-memory list with the number as the reply holds it.
    if (!FDoNotSend.contains(r.TelNo)) {
        Dialogs::information(ReplyFormText::MsgNotRegistered, this);
        return;
    }
    if (Dialogs::confirm(ReplyFormText::AskUnregister.arg(r.TelNo), Dialogs::Yes | Dialogs::No, this) !=
        Dialogs::Yes)
        return;
    LogAlways(QStringLiteral("TfrmReplies.Unregister begin TEL=") + r.TelNo);
    try {
        const Fb::CallBound bound(FDm.IBDatabase1, TdmCmn::AnswerBoundMs);
        // Every stored form of the number (an older row may hold hyphens).
        for (const QString &stored : FDoNotSend.items())
            if (NormalizeTelNo(stored) == r.TelNo)
                DeleteDoNotSend(FDm, stored);
        // The reply's opt-out flag is cleared only after every matching stored row has been
        // deleted.
        SetReplyOptOut(FDm.IBDatabase1, r.RecvNo, false);
        // The in-memory entry is removed by the reply's form of the number, after the database
        // rows are gone.
        FDoNotSend.remove(r.TelNo);
        FModel->setOptOut(row, false);
        Dialogs::information(ReplyFormText::MsgUnregistered, this);
    } catch (const std::exception &e) {
        ShowAppException(e, this);
    }
    LogAlways(QStringLiteral("TfrmReplies.Unregister end"));
}

void TfrmReplies::closeEvent(QCloseEvent *event)
{
    // While a search runs, the close is refused and remembered; SearchReplies closes the window
    // once it returns.
    if (FSearching) {
        FCloseAfterSearch = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // closed is emitted only for a close that was accepted.
    emit closed();
}
