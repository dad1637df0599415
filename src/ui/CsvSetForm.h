#pragma once

#include "CsvImport.h"

#include <QDialog>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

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
// The preview of the first lines as the import would take them.
inline const QString Preview = QStringLiteral("取り込み結果の確認（ファイルの先頭%1行）");
inline const QString PreviewLine = QStringLiteral("行");
inline const QString PreviewNote = QStringLiteral("備考");
inline const QString NoteHeader = QStringLiteral("項目名の行のため取り込みません");
inline const QString NoteBlank = QStringLiteral("空行のため取り込みません");
inline const QString NoteNoNumber = QStringLiteral("送信先番号の値がないため取り込みません");
inline const QString NoteNotMapped = QStringLiteral("送信先番号が対応づけられていません");
inline const QString NoteDuplicate = QStringLiteral("重複TELのため取り込みません");
} // namespace CsvSetText

// The mapping dialog of the import: the file's columns on the left, the destination fields not
// yet assigned on the right. On OK it writes the CSV section of the configuration file.
class TfrmCsvSet : public QDialog
{
    Q_OBJECT
public:
    // labels: one per column of the file's first line (CsvColumnLabels).
    explicit TfrmCsvSet(const QStringList &labels, QWidget *parent = nullptr);
    // The file's columns, and below the options the first lines of the file as the import would
    // take them with the boxes and the assignments as they stand (updated with every change).
    // The source must outlive the dialog.
    explicit TfrmCsvSet(const TCsvSource &source, QWidget *parent = nullptr);

    // Lines of the file the preview shows (besides a header line).
    static constexpr int PreviewLines = 5;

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
    QTableWidget *sgdPreview() const { return m_sgdPreview; }

public slots:
    void btnAssignClick();
    void btnUnassignClick();
    void btnOkClick();

private:
    TfrmCsvSet(const QStringList &labels, const TCsvSource *source, QWidget *parent);
    void showColumn(int column);
    void updateButtons();
    void updatePreview();

    QStringList m_labels;
    const TCsvSource *m_source = nullptr;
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
    QTableWidget *m_sgdPreview = nullptr;
};
