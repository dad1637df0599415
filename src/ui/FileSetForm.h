#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The storage-folder window: where the logs and the job copies of runs are kept.
class TfrmFileSet : public QDialog
{
    Q_OBJECT
public:
    // firstRun shows the explanation line (the window of the first start).
    explicit TfrmFileSet(bool firstRun, QWidget *parent = nullptr);

    QLineEdit *edtFileDir() const { return m_edtFileDir; }
    QPushButton *btnOk() const { return m_btnOk; }
    QPushButton *btnCancel() const { return m_btnCancel; }
    QPushButton *btnHistoryPath() const { return m_btnHistoryPath; }
    bool explanationVisible() const;

    void btnHistoryPathClick();
    void btnOkClick();

    // Copies every file directly in `from` into `to` (created when missing).
    static void copyFolderFiles(const QString &from, const QString &to);

signals:
    // The storage folder moved and its files were copied: the program must start again (also
    // recorded in Cmn::RestartNeeded). Emitted before the window closes with OK.
    void restartRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void done(int r) override;

private:
    bool m_allowClose = true;
    QLineEdit *m_edtFileDir;
    QPushButton *m_btnHistoryPath;
    QLabel *m_lblExplanation;
    QPushButton *m_btnOk;
    QPushButton *m_btnCancel;
};

// The first-start form, modal; false when the operator cancelled.
bool ShowFirstRunFileSet();
