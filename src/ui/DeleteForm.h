#pragma once

#include <QDialog>

class QDateEdit;
class QPushButton;
class TdmCmn;

// The manual deletion window (modal): deletes the send log, the run history and the log and job
// copy files older than the chosen day. The main window opens it only while no job window is open.
class TfrmDelete : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmDelete(TdmCmn &dm, QWidget *parent = nullptr);

    QDateEdit *dtpTo() const { return FdtpTo; }
    QPushButton *btnOk() const { return FbtnOk; }
    QPushButton *btnClose() const { return FbtnClose; }

    void btnOkClick();
    void btnCloseClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TdmCmn &FDm;
    QDateEdit *FdtpTo;
    QPushButton *FbtnOk;
    QPushButton *FbtnClose;
};
