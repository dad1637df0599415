#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TTelComList;

// Shown at start-up while the configured phones connect: lists the devices with their live
// state and closes by itself once every phone is connected, or when the operator gives up.
class TfrmDeviceStatus : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmDeviceStatus(const TTelComList &list, QWidget *parent = nullptr);

    QTableWidget *sgdMain() const { return m_sgdMain; }
    QPushButton *btnClose() const { return m_btnClose; }
    QLabel *lblAndroidHint5() const { return m_lblAndroidHint5; }
    QLabel *lblIPAd() const { return m_lblIPAd; }
    bool closeRequested() const { return FCloseRequested; }

    void btnCloseClick();
    // Ends the wait without a message (the program is closing).
    void abandon();
    void MakeMainGrid();
    // One look at the links during the wait: updates the state column and closes the window
    // when no phone is waiting any more or the operator gave up. Run every 200 ms by a timer, so
    // the phones connect in the dialog's own event loop and no handler waits inside another.
    void WaitAllConnected();

    static const QString MsgGiveUp;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void Timer1Timer();
    void TimerBringTimer();

    const TTelComList &m_list;
    QTableWidget *m_sgdMain;
    QLabel *m_lblAndroidHint5;
    QLabel *m_lblIPAd;
    QPushButton *m_btnClose;
    QTimer *m_timer1;
    QTimer *m_timerBring;
    QTimer *m_timerWait; // the 200 ms passes of WaitAllConnected
    bool FCloseRequested = false;
    bool m_waiting = false;
    bool m_confirming = false; // the give-up message is shown: the window closes after it
    bool m_hintRed = false;
};
