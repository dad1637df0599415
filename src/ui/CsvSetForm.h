#pragma once

#include "CsvImport.h"

#include <QDialog>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QListWidget;
class QPushButton;

namespace CsvSetText {
inline const QString Caption = QStringLiteral("CSVファイル項目対応設定");
inline const QString Guide = QStringLiteral("[ < ] [ > ] ボタンを押して、左右の項目を対応づけてください。");
inline const QString RowLimit =
    QStringLiteral("エクセルの最大出力は65,536行なので、インポートは約５万行以内としてください。");
inline const QString FileColumns = QStringLiteral("ファイル項目");
inline const QString Targets = QStringLiteral("選択元");
inline const QString AddrNum = QStringLiteral("ファイルの住所項目数");
inline const QString Dedup = QStringLiteral("重複TELは除く");
inline const QString Kakomu = QStringLiteral("各値を\"\"で囲む");
inline const QString HasTitle = QStringLiteral("1行目は項目名なのでインポートしない");
inline const QString Assign = QStringLiteral("<");
inline const QString Unassign = QStringLiteral(">");
inline const QString Ok = QStringLiteral("OK");
inline const QString Cancel = QStringLiteral("ｷｬﾝｾﾙ");
} // namespace CsvSetText

// The mapping dialog of the import: the file's columns on the left, the destination fields not
// yet assigned on the right. On OK it writes the CSV section of the configuration file.
class TfrmCsvSet : public QDialog
{
    Q_OBJECT
public:
    // labels: one per column of the file's first line (CsvColumnLabels).
    explicit TfrmCsvSet(const QStringList &labels, QWidget *parent = nullptr);

    // The settings as the boxes and the assignments stand.
    TCsvImportSettings settings() const;

    QListWidget *lstFile() const { return m_lstFile; }
    QListWidget *lstTarget() const { return m_lstTarget; }
    QPushButton *btnAssign() const { return m_btnAssign; }
    QPushButton *btnUnassign() const { return m_btnUnassign; }
    QPushButton *btnOk() const { return m_btnOk; }
    QPushButton *btnCancel() const { return m_btnCancel; }
    QButtonGroup *rgpAddrNum() const { return m_rgpAddrNum; }
    QCheckBox *cbxDedup() const { return m_cbxDedup; }
    QCheckBox *cbxKakomu() const { return m_cbxKakomu; }
    QCheckBox *cbxHasTitle() const { return m_cbxHasTitle; }

public slots:
    void btnAssignClick();
    void btnUnassignClick();
    void btnOkClick();

private:
    void showColumn(int column);
    void updateButtons();

    QStringList m_labels;
    std::vector<int> m_assigned; // destination field of every file column, -1 when none
    QListWidget *m_lstFile;
    QListWidget *m_lstTarget;
    QPushButton *m_btnAssign;
    QPushButton *m_btnUnassign;
    QPushButton *m_btnOk;
    QPushButton *m_btnCancel;
    QButtonGroup *m_rgpAddrNum;
    QCheckBox *m_cbxDedup;
    QCheckBox *m_cbxKakomu;
    QCheckBox *m_cbxHasTitle;
};
