#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTableWidget;
class TdmCmn;

// The do-not-send list window (MDI child): registers, updates, searches and deletes the numbers of
// REMOVENO. When it closes after a change it emits listChanged(), on which the main window reloads
// its DoNotSendList (LoadDoNotSendList), so that the next dispatcher pass uses the new list.
class TfrmNotCallTel : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmNotCallTel(TdmCmn &dm, QWidget *parent = nullptr);

    bool ListChanged() const { return FListChanged; }

    QTableWidget *sgdMain() const { return FsgdMain; }
    QLineEdit *edtId() const { return FedtId; }
    QLineEdit *edtName() const { return FedtName; }
    QLineEdit *edtMemo() const { return FedtMemo; }
    QPushButton *btnOk() const { return FbtnOk; }
    QPushButton *btnDelete() const { return FbtnDelete; }
    QPushButton *btnSearch() const { return FbtnSearch; }
    QPushButton *btnClose() const { return FbtnClose; }

    void MakeMainGrid();
    void btnOkClick();
    void btnDeleteClick();
    void btnSearchClick();
    bool FindRow();
    void ShowRow(int row);

signals:
    // The list in the database changed while the window was open; emitted when it closes.
    void listChanged();
    // The window is closing (the main window releases its menu state).
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectRowOf(const QString &number);

    TdmCmn &FDm;
    bool FListChanged = false;
    bool FShownOnce = false;
    QTableWidget *FsgdMain;
    QLineEdit *FedtId;
    QLineEdit *FedtName;
    QLineEdit *FedtMemo;
    QPushButton *FbtnSearch;
    QPushButton *FbtnOk;
    QPushButton *FbtnDelete;
    QPushButton *FbtnClose;
};
