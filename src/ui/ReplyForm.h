#pragma once

#include "Replies.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TDoNotSendList;
class TdmCmn;

// The replies as the window lists them: time, line, the sender, "停止" for an opt-out, the text,
// the title of the run the reply answered, and the line's own number.
class TReplyModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColTime, ColChNo, ColTelNo, ColOptOut, ColMessage, ColTitle, ColMyTelNo, ColumnCount };
    explicit TReplyModel(QObject *parent = nullptr);

    void setRows(std::vector<TReplyRow> rows);
    const std::vector<TReplyRow> &rows() const { return m_rows; }
    void setOptOut(int row, bool optOut);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TReplyRow> m_rows;
};

namespace ReplyFormText {
inline const QString Caption = QStringLiteral("受信一覧");
inline const QString MsgSelectRow = QStringLiteral("行選択してください。");
inline const QString MsgNotPhoneNumber = QStringLiteral("送信元が電話番号ではないため登録できません。");
inline const QString MsgAlreadyRegistered = QStringLiteral("既に禁止番号に登録されています。");
inline const QString MsgRegistered = QStringLiteral("禁止番号に登録しました。以後この番号には送信しません。");
inline const QString AskUnregister = QStringLiteral("%1 を禁止番号から外しますか？");
inline const QString MsgNotRegistered = QStringLiteral("禁止番号に登録されていません。");
inline const QString MsgUnregistered = QStringLiteral("禁止番号から外しました。");
inline const QString MsgNoRows = QStringLiteral("出力する受信はありません。");
inline const QString MsgExported = QStringLiteral("ファイル出力完了しました。( %1件 )");
inline const QString MsgCannotWrite = QStringLiteral("ファイルに書き込めません。( %1 )");
inline const QString SaveTitle = QStringLiteral("受信データを保存");
inline const QString SaveFilter = QStringLiteral("ｶﾝﾏ区切りﾌｧｲﾙ (*.csv)");
inline const QString DefaultFileName = QStringLiteral("受信一覧.csv");
} // namespace ReplyFormText

// The replies window (MDI child; also while jobs run): the received SMS of a range of days, newest
// first, filtered by a fragment of the number or the text and by "停止のみ"; CSV export of the rows
// shown; "禁止番号に登録" / "登録を外す" of the selected row's number for what the words did not catch
// (the running jobs skip a registered number from their next pass on). The rows are read on a
// thread of their own, as the history window reads.
class TfrmReplies : public QWidget
{
    Q_OBJECT
public:
    TfrmReplies(TdmCmn &dm, TDoNotSendList &doNotSend, QWidget *parent = nullptr);
    ~TfrmReplies() override;

    QDateEdit *dtpFromDate() const { return FdtpFromDate; }
    QDateEdit *dtpToDate() const { return FdtpToDate; }
    QLineEdit *edtFilter() const { return FedtFilter; }
    QCheckBox *cbxOptOutOnly() const { return FcbxOptOutOnly; }
    QTableView *sgdMain() const { return FsgdMain; }
    TReplyModel *model() const { return FModel; }
    QLabel *pnlCount() const { return FpnlCount; }

    TReplyCondition Condition() const;
    void SearchReplies();
    // CSV of the rows shown, to the file (asked for when empty). True when written.
    bool ExportCsv(QString path = QString());
    void btnRegisterClick();
    void btnUnregisterClick();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int selectedRow() const;

    TdmCmn &FDm;
    TDoNotSendList &FDoNotSend;
    bool FSearching = false;
    bool FCloseAfterSearch = false;
    QDateEdit *FdtpFromDate;
    QDateEdit *FdtpToDate;
    QLineEdit *FedtFilter;
    QCheckBox *FcbxOptOutOnly;
    QPushButton *FbtnSearch;
    QLabel *FpnlCount;
    QTableView *FsgdMain;
    TReplyModel *FModel;
    QPushButton *FbtnExport;
    QPushButton *FbtnRegister;
    QPushButton *FbtnUnregister;
    QPushButton *FbtnClose;
};
