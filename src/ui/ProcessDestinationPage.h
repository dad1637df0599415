#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;
class TDestModel;

// The job window's page "電話番号設定": the destination grid over the job's destination model, the
// count of rows, and the buttons of the list (全削除, 行削除, 入力..., ｲﾝﾎﾟｰﾄ..., 中止, 検索, 編集). The
// window carries out what the buttons ask.
class TProcessDestinationPage : public QWidget
{
    Q_OBJECT
public:
    TProcessDestinationPage(TDestModel &model, QWidget *parent = nullptr);
    ~TProcessDestinationPage() override;

    QTableView *sgdMain() const { return m_sgdMain; }
    // The buttons while the list is busy (an import runs) or not.
    void SetTelsButtonState(bool busy, bool anyRow);
    // The list's buttons are shown only while the job can be edited.
    void setEditable(bool editable);
    void showCount(qint64 n);

signals:
    void deleteAllClicked();
    void deleteRowsClicked();
    void entryClicked();
    void importClicked();
    void abortClicked();
    void searchClicked();

private:
    void btnEditToggled(bool down);

    TDestModel &m_model;
    QTableView *m_sgdMain = nullptr;
    QPushButton *m_btnTelsAllDel = nullptr;
    QPushButton *m_btnTelsDel = nullptr;
    QPushButton *m_btnTelsNoIn = nullptr;
    QPushButton *m_btnTelsFileIn = nullptr;
    QPushButton *m_btnTelsStop = nullptr;
    QPushButton *m_btnTelsSearch = nullptr;
    QPushButton *m_btnEdit = nullptr;
    QLabel *m_pnlCount = nullptr;
};
