/*
 * Searches the run history by a start-day range and a title fragment and lists the matching runs
 * in a table, then opens a chosen run's job copy through the main window's hooks. SearchHistory
 * clears the model and starts the query on a worker thread with its own database connection, built
 * from FDm's connection parameters. It shares a SearchState with that worker: progress counters, a
 * cancel flag and a mutex-guarded vector of rows that have arrived but are not listed yet. While
 * the worker runs, the GUI thread spins a nested event loop, and a 50 ms timer moves the arrived
 * rows into the model and advances the progress bar. Closing the window during a search only sets
 * cancel; the close is repeated once the search has returned.
 */
#include "HistoryForm.h"

#include "AppException.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "PeltoCmn.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace {
const QString Caption = QStringLiteral("送信履歴・検索");
const QString LabelDay = QStringLiteral("送信日");
const QString LabelTilde = QStringLiteral("～");
const QString LabelTitle = QStringLiteral("タイトル");
const QString LabelCount = QStringLiteral("件数");
const QString ButtonSearch = QStringLiteral("検索");
const QString ButtonClose = QStringLiteral("閉じる");
const QString MsgNoRuns = QStringLiteral("対象履歴は０件です。");
const QString MsgSelectRow = QStringLiteral("行選択してください。");
const QString MsgOneRow = QStringLiteral("１行だけ選択してください。");
const QString MsgCopyMissing = QStringLiteral("履歴ファイルが見つかりません。");
const QString DayFormat = QStringLiteral("yyyy/MM/dd");
// Pixel widths, one per visible column in model order; the file-name column is hidden below.
const int ColumnWidths[THistoryModel::VisibleColumns] = {60, 150, 165, 150, 150, 70};
// How often the progress bar follows the rows read.
constexpr int PollMs = 50;
} // namespace

TfrmHistory::TfrmHistory(TdmCmn &dm, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , FDm(dm)
    , FHooks(std::move(hooks))
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(Caption);
    setAttribute(Qt::WA_DeleteOnClose);

    // Both pickers start at today, and only the from-day box is checked, so a first search lists
    // runs from today onward.
    const QDate today = QDate::currentDate();
    FcbxFromDate = new QCheckBox(this);
    FcbxFromDate->setObjectName(QStringLiteral("cbxFromDate"));
    FcbxFromDate->setChecked(true);
    FdtpFromDate = new QDateEdit(today, this);
    FdtpFromDate->setObjectName(QStringLiteral("dtpFromDate"));
    FdtpFromDate->setDisplayFormat(DayFormat);
    FdtpFromDate->setCalendarPopup(true);
    FcbxToDate = new QCheckBox(this);
    FcbxToDate->setObjectName(QStringLiteral("cbxToDate"));
    FcbxToDate->setChecked(false);
    FdtpToDate = new QDateEdit(today, this);
    FdtpToDate->setObjectName(QStringLiteral("dtpToDate"));
    FdtpToDate->setDisplayFormat(DayFormat);
    FdtpToDate->setCalendarPopup(true);
    // A picker whose box is not checked is not used and looks so.
    FdtpFromDate->setEnabled(true);
    FdtpToDate->setEnabled(false);
    connect(FcbxFromDate, &QCheckBox::toggled, FdtpFromDate, &QWidget::setEnabled);
    connect(FcbxToDate, &QCheckBox::toggled, FdtpToDate, &QWidget::setEnabled);

    FedtTitle = new QLineEdit(this);
    FedtTitle->setObjectName(QStringLiteral("edtTitle"));
    FbtnSearch = new QPushButton(ButtonSearch, this);
    FbtnSearch->setObjectName(QStringLiteral("btnSearch"));
    FpnlTelsCount = new QLabel(this);
    FpnlTelsCount->setObjectName(QStringLiteral("pnlTelsCount"));
    FpnlTelsCount->setFrameShape(QFrame::Panel);
    FpnlTelsCount->setFrameShadow(QFrame::Sunken);
    FpnlTelsCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FpnlTelsCount->setMinimumWidth(90);

    FModel = new THistoryModel(this);
    FsgdMain = new QTableView(this);
    FsgdMain->setObjectName(QStringLiteral("sgdMain"));
    FsgdMain->setModel(FModel);
    FsgdMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    FsgdMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FsgdMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FsgdMain->verticalHeader()->hide();
    // Rows are the font's height plus 6 pixels.
    FsgdMain->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    FsgdMain->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < THistoryModel::VisibleColumns; ++c)
        FsgdMain->setColumnWidth(c, ColumnWidths[c]);
    // The file name stays in the model because a double-click needs it to build the path, but it
    // is never shown.
    FsgdMain->setColumnHidden(THistoryModel::ColFileName, true);

    FProgressBar = new QProgressBar(this);
    FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FProgressBar->setVisible(false);
    FbtnClose = new QPushButton(ButtonClose, this);
    FbtnClose->setObjectName(QStringLiteral("btnClose"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(LabelDay, this));
    top->addWidget(FcbxFromDate);
    top->addWidget(FdtpFromDate);
    top->addWidget(new QLabel(LabelTilde, this));
    top->addWidget(FcbxToDate);
    top->addWidget(FdtpToDate);
    top->addSpacing(16);
    top->addWidget(new QLabel(LabelTitle, this));
    top->addWidget(FedtTitle, 1);
    top->addWidget(FbtnSearch);
    top->addSpacing(16);
    top->addWidget(new QLabel(LabelCount, this));
    top->addWidget(FpnlTelsCount);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(FProgressBar, 1);
    bottom->addStretch(0);
    bottom->addWidget(FbtnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(FsgdMain, 1);
    layout->addLayout(bottom);

    resize(800, 590);
    setMinimumSize(800, 590);

    connect(FbtnSearch, &QPushButton::clicked, this, &TfrmHistory::btnSearchClick);
    // Return in the title box runs the same search as the button, even while the button is
    // disabled; SearchHistory's own guard stops a second run.
    connect(FedtTitle, &QLineEdit::returnPressed, this, &TfrmHistory::btnSearchClick);
    connect(FsgdMain, &QTableView::doubleClicked, this, &TfrmHistory::sgdMainDblClick);
    // The button's close passes through closeEvent, so during a search it only cancels and defers
    // the close.
    connect(FbtnClose, &QPushButton::clicked, this, &QWidget::close);
}

TfrmHistory::~TfrmHistory()
{
    // The worker holds its own reference to the state, so setting cancel here makes its callbacks
    // return false and stop reading after the window is gone.
    if (FSearch)
        FSearch->cancel = true;
}

// Both dates are filled in even when their box is unchecked; UseFrom and UseTo tell the search
// which ones apply. Each is taken at the start of its day.
TSearchCondition TfrmHistory::Condition() const
{
    TSearchCondition c;
    c.UseFrom = FcbxFromDate->isChecked();
    c.FromDate = DateTimeUtil::fromDateTime(FdtpFromDate->date().startOfDay());
    c.UseTo = FcbxToDate->isChecked();
    c.ToDate = DateTimeUtil::fromDateTime(FdtpToDate->date().startOfDay());
    c.Title = FedtTitle->text();
    return c;
}

void TfrmHistory::SearchHistory()
{
    // processEvents and the nested loop below can deliver another search request while one runs;
    // this flag turns it away.
    if (FSearching)
        return;
    FSearching = true;
    FbtnSearch->setEnabled(false);
    FModel->clear();
    const QPointer<TfrmHistory> self(this);
    // Events handled here can destroy the window, hence the QPointer check right after.
    QCoreApplication::processEvents(); // the empty grid shows before the statements run
    if (!self)
        return;

    // The statements run on a worker with a connection of its own while this thread keeps
    // handling events (a large history takes a while to count and read); the rows are listed as
    // they arrive, newest first, and the progress bar follows them.
    auto state = std::make_shared<SearchState>();
    // Kept in FSearch so that closeEvent and the destructor can reach the cancel flag.
    FSearch = state;
    // Parameters and condition are copied into the worker, so it never touches the widgets or the
    // GUI thread's connection.
    const Fb::ConnectParams params = FDm.IBDatabase1.params();
    const TSearchCondition condition = Condition();
    QFuture<QString> future = QtConcurrent::run([params, condition, state] {
        QString error;
        try {
            Fb::Database db(params);
            db.open();
            ::SearchHistory(
                db, condition,
                [&state](int count) {
                    // The count arrives first; setting maximum from -1 to the count is what lets
                    // the poll start showing progress.
                    state->maximum = count;
                    return !state->cancel.load();
                },
                [&state](THistoryRow &&row) {
                    {
                        std::lock_guard lock(state->mutex);
                        // Pushed under the mutex because the poll swaps this vector out on the GUI
                        // thread.
                        state->arrived.push_back(std::move(row));
                    }
                    ++state->position;
                    return !state->cancel.load();
                });
        } catch (const Fb::Error &e) {
            // Errors come back as text in the future's result; an empty string means the search
            // succeeded.
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        return error;
    });
    QEventLoop loop;
    QFutureWatcher<QString> watcher;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // Does nothing until the count is known. On the first call after that, it shows the bar with
    // range 0 to the count. For example, with a count of 1200 and 50 rows read, the bar shows 50
    // of 1200; std::min keeps the value at most the count.
    connect(&poll, &QTimer::timeout, this, [this, state] {
        const int max = state->maximum.load();
        if (max < 0)
            return;
        if (!FProgressBar->isVisible()) {
            FProgressBar->setRange(0, max);
            FProgressBar->setValue(0);
            FProgressBar->setVisible(true);
        }
        FProgressBar->setValue(std::min(state->position.load(), max));
        ListArrivedRows(*state);
    });
    poll.start(PollMs);
    watcher.setFuture(future);
    // The loop is entered only while the worker is still running; otherwise it would wait for a
    // finished signal that may already be past.
    if (!future.isFinished())
        loop.exec();
    poll.stop();
    const QString error = future.result();
    if (!self)
        return; // the window was destroyed meanwhile (its destructor stopped the reading)
    // Released before listing, so closeEvent and the destructor no longer cancel a search that has
    // ended.
    FSearch.reset();

    // After a cancel, rows still waiting in the vector are dropped rather than listed.
    if (!state->cancel.load())
        ListArrivedRows(*state);
    // The count shown is the number of rows in the model, not the count the worker reported.
    FpnlTelsCount->setText(DateTimeUtil::formatCount(ShownRowCount()));
    FProgressBar->setVisible(false);
    FSearching = false;
    FbtnSearch->setEnabled(true);
    if (!error.isEmpty())
        ShowAppException(error, this);
    // Queued so the close runs after this method returns with FSearching false, which lets
    // closeEvent accept it.
    if (FCloseAfterSearch)
        QTimer::singleShot(0, this, &QWidget::close);
}

// Only the swap happens under the lock; the model is filled afterwards on the GUI thread, so the
// worker is blocked only briefly.
void TfrmHistory::ListArrivedRows(SearchState &state)
{
    std::vector<THistoryRow> rows;
    {
        std::lock_guard lock(state.mutex);
        rows.swap(state.arrived);
    }
    FModel->appendRows(std::move(rows));
}

void TfrmHistory::sgdMainDblClick()
{
    LogAlways(QStringLiteral("TfrmHistory.PeltoTelFileOpen begin"));
    if (ShownRowCount() == 0) {
        Dialogs::warning(MsgNoRuns, this);
        return;
    }
    const QModelIndexList selected = FsgdMain->selectionModel()->selectedRows();
    const QModelIndex current = FsgdMain->currentIndex();
    // Exactly one row must be selected, with a valid current index inside the listed rows; zero or
    // several selections get separate warnings.
    if (selected.size() > 1) {
        Dialogs::warning(MsgOneRow, this);
        return;
    }
    if (selected.isEmpty() || !current.isValid() || current.row() >= ShownRowCount()) {
        Dialogs::warning(MsgSelectRow, this);
        return;
    }
    // The row comes from the selection, not from the current index.
    const int row = selected.first().row();
    // The main window's open command stays disabled during the opening. Exceptions derived from
    // std::exception are caught below, so it is enabled again on those paths too.
    if (FHooks.SetOpenActionEnabled)
        FHooks.SetOpenActionEnabled(false);
    const QString path = Cmn::HistoryDir + QLatin1Char('/') + FModel->rows()[size_t(row)].FileName;
    try {
        // An empty file name, or a path that is not an existing file, shows the missing-copy error
        // instead.
        if (!FModel->rows()[size_t(row)].FileName.isEmpty() && QFileInfo(path).isFile()) {
            // A false result is only logged, because the main window's opening shows its own
            // messages.
            if (FHooks.PeltoTelFileOpen && !FHooks.PeltoTelFileOpen(path))
                LogAlways(QStringLiteral("TfrmHistory.PeltoTelFileOpen not opened. Path=") + path);
        } else {
            Dialogs::error(MsgCopyMissing, this);
        }
    } catch (const std::exception &e) {
        ShowAppException(e, this);
    }
    if (FHooks.SetOpenActionEnabled)
        FHooks.SetOpenActionEnabled(true);
    LogAlways(QStringLiteral("TfrmHistory.PeltoTelFileOpen end"));
}

void TfrmHistory::closeEvent(QCloseEvent *event)
{
    // The close is refused here; SearchHistory closes the window again once the worker has
    // returned.
    if (FSearching) {
        // Rows are still arriving: stop reading and close once the search has returned.
        FCloseAfterSearch = true;
        if (FSearch)
            FSearch->cancel = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Emitted only for a close that was accepted, never for one deferred by a running search.
    emit closed();
}
