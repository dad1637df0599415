#pragma once

#include <QDate>
#include <QDialog>

class QDateEdit;
class QRadioButton;
class QPushButton;

// The export condition dialog: the range of days and the file kind (0 CSV, 1 workbook).
class TfrmExportDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmExportDlg(QWidget *parent = nullptr);

    QDate fromDate() const;
    QDate toDate() const;
    void setRange(QDate from, QDate to);
    int fileType() const;
    void setFileType(int index);

    QDateEdit *dtpFrom;
    QDateEdit *dtpTo;
    QRadioButton *rgpFileType[2];
    QPushButton *btnOk;
    QPushButton *btnCancel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A first day after the last day moves the last day with it; the last day never moves the first.
    void dtpFromChange(QDate date);
};

namespace ExportDlgText {
inline const QString Caption = QStringLiteral("出力条件");
inline const QString DayLabel = QStringLiteral("発信日");
inline const QString Tilde = QStringLiteral("～");
inline const QString KindGroup = QStringLiteral("種類");
inline const QString KindCsv = QStringLiteral("CSVファイル");
inline const QString KindExcel = QStringLiteral("エクセルファイル");
inline const QString Note = QStringLiteral("※開いているファイルとは関係なく、対象期間の送信履歴出力します。");
inline const QString Cancel = QStringLiteral("ｷｬﾝｾﾙ");
} // namespace ExportDlgText
