#pragma once

#include "HistorySearch.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class TdmCmn;

// The history window (MDI child): searches the runs of HISTORY by the day they started and a title
// fragment, newest first, and opens a run's job copy in a new job window.
class TfrmHistory : public QWidget
{
    Q_OBJECT
public:
    // What the window needs of the main window.
    struct Hooks
    {
        // Opens a job file in a new job window (the main window's own job-file opening, which shows
        // its own messages); true when a window was opened.
        std::function<bool(const QString &path)> PeltoTelFileOpen;
        // Disables and enables the main window's "開く(&O)" action around the opening.
        std::function<void(bool enabled)> SetOpenActionEnabled;
    };

    TfrmHistory(TdmCmn &dm, Hooks hooks, QWidget *parent = nullptr);
    ~TfrmHistory() override;

    QCheckBox *cbxFromDate() const { return FcbxFromDate; }
    QDateEdit *dtpFromDate() const { return FdtpFromDate; }
    QCheckBox *cbxToDate() const { return FcbxToDate; }
    QDateEdit *dtpToDate() const { return FdtpToDate; }
    QLineEdit *edtTitle() const { return FedtTitle; }
    QPushButton *btnSearch() const { return FbtnSearch; }
    QLabel *pnlTelsCount() const { return FpnlTelsCount; }
    QTableView *sgdMain() const { return FsgdMain; }
    QProgressBar *ProgressBar() const { return FProgressBar; }
    THistoryModel *model() const { return FModel; }

    TSearchCondition Condition() const;
    void SearchHistory();
    void btnSearchClick() { SearchHistory(); }
    void sgdMainDblClick();
    int ShownRowCount() const { return FModel->ShownRowCount(); }

signals:
    // The window is closing (the main window releases its "履歴" toggle).
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TdmCmn &FDm;
    Hooks FHooks;
    bool FSearching = false;
    bool FCloseAfterSearch = false;
    // What a running search shares with its worker.
    struct SearchState
    {
        std::atomic<int> position{0};
        std::atomic<int> maximum{-1};
        std::atomic<bool> cancel{false};
        std::mutex mutex;
        std::vector<THistoryRow> arrived; // read, not listed yet
    };
    // Lists the rows that have arrived since the last look.
    void ListArrivedRows(SearchState &state);
    std::shared_ptr<SearchState> FSearch;
    QCheckBox *FcbxFromDate;
    QDateEdit *FdtpFromDate;
    QCheckBox *FcbxToDate;
    QDateEdit *FdtpToDate;
    QLineEdit *FedtTitle;
    QPushButton *FbtnSearch;
    QLabel *FpnlTelsCount;
    QTableView *FsgdMain;
    THistoryModel *FModel;
    QProgressBar *FProgressBar;
    QPushButton *FbtnClose;
};
