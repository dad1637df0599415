#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class TLineManager;
class TTelCom;

// Registers and removes the phones that serve as lines. Registration connects the phone at once
// and reads its own number; every change is saved to section ADAPTA and takes effect at the next
// start of the program.
class TfrmDeviceSetup : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmDeviceSetup(TLineManager &lines, QWidget *parent = nullptr);

    QTableWidget *sgdMain() const { return m_sgdMain; }
    QSpinBox *edtPortNo() const { return m_edtPortNo; }
    QComboBox *cbxDeviceType() const { return m_cbxDeviceType; }
    QLineEdit *edtTelNo() const { return m_edtTelNo; }
    QLineEdit *edtName() const { return m_edtName; }
    QLabel *lblAndroidHint(int n) const { return m_hints[n - 1]; }
    QLabel *lblPortNoNote() const { return m_lblPortNoNote; }
    QPushButton *sbnPortNo() const { return m_sbnPortNo; }
    QPushButton *btnAdd() const { return m_btnAdd; }
    QPushButton *btnDelete() const { return m_btnDelete; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *lblIPAd() const { return m_lblIPAd; }

    void btnAddClick();
    void btnDeleteClick();
    void sgdMainClick();
    void sbnPortNoClick();
    void cbxDeviceTypeChange();
    void MakeMainGrid();
    bool CheckInput();
    QString ReadPhoneTelNo(TTelCom *link);

    // Passes of the Wi-Fi number reading (20, about 20 s while no phone is connected).
    void setReadPasses(int passes) { m_readPasses = passes; }

    // The platform's Bluetooth settings program: program and arguments, or empty when none.
    static QStringList DeviceManagerCommand();

    static const QString MsgNeedPort;
    static const QString MsgNeedKind;
    static const QString MsgNeedName;
    static const QString MsgNoNumber;
    static const QString MsgNoCommunication;
    static const QString MsgNoConnection;
    static const QString MsgRegistered;
    static const QString MsgConfirmDelete;
    static const QString MsgDeleted;
    static const QString MsgDeviceManagerFailed;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Timer1Timer();
    void ClearInput();
    void blinkHint5();

    TLineManager &m_lines;
    QTableWidget *m_sgdMain;
    QGroupBox *m_pnlAndroidWiFiHint;
    QLabel *m_hints[5];
    QProgressBar *m_progress;
    QSpinBox *m_edtPortNo;
    QLabel *m_lblPortNoNote;
    QPushButton *m_sbnPortNo;
    QComboBox *m_cbxDeviceType;
    QLineEdit *m_edtTelNo;
    QLineEdit *m_edtName;
    QLabel *m_lblIPAd;
    QPushButton *m_btnAdd;
    QPushButton *m_btnDelete;
    QPushButton *m_btnClose;
    QTimer *m_timer1;
    int m_readPasses = 20;
    bool m_hintRed = false;
};
