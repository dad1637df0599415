/*
 * Runs the start-up wait for the configured phone links as a modal window over a read-only view of
 * the list. Showing the window fills the grid, starts a one-second blink of the hint, and starts a
 * 300 ms single shot that begins the wait. During the wait, WaitAllConnected runs every 200 ms. It
 * rewrites the state column and accepts the window once no link is still waiting or a close has
 * been requested. The close button, the title bar's close and abandon all set that request instead
 * of closing at once while the wait runs.
 */
#include "DeviceStatusForm.h"

#include "DeviceGrid.h"
#include "Dialogs.h"
#include "PeltoCmn.h"
#include "TelComList.h"
#include "TelComMain.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

const QString TfrmDeviceStatus::MsgGiveUp = QStringLiteral("スマホとの接続は無効です。");

namespace {
const QString Caption = QStringLiteral("Adndoidスマホと接続中...");
const QString Hint5 = QStringLiteral("スマホアプリで 停止 → 開始 ボタンをクリックしてください。");
const QString CloseCaption = QStringLiteral("閉じる(&C)");
const QColor Maroon(128, 0, 0);
const QColor MoneyGreen(192, 220, 192);

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}
} // namespace

TfrmDeviceStatus::TfrmDeviceStatus(const TTelComList &list, QWidget *parent)
    : QDialog(parent)
    , m_list(list)
    , m_sgdMain(new QTableWidget(this))
    , m_lblAndroidHint5(new QLabel(Hint5, this))
    , m_lblIPAd(new QLabel(this))
    , m_btnClose(new QPushButton(CloseCaption, this))
    , m_timer1(new QTimer(this))
    , m_timerBring(new QTimer(this))
    , m_timerWait(new QTimer(this))
{
    LogDebug(QStringLiteral("TfrmDeviceStatus.FormCreate begin"));
    setObjectName(QStringLiteral("frmDeviceStatus"));
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setModal(true);

    DeviceGrid::Setup(m_sgdMain);
    m_sgdMain->setMinimumSize(600, 160);

    auto *hintBox = new QGroupBox(this);
    hintBox->setAutoFillBackground(true);
    QPalette hp = hintBox->palette();
    hp.setColor(QPalette::Window, MoneyGreen);
    hintBox->setPalette(hp);
    auto *hintLayout = new QVBoxLayout(hintBox);
    setTextColor(m_lblAndroidHint5, Maroon);
    hintLayout->addWidget(m_lblAndroidHint5);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_lblIPAd);
    bottom->addStretch();
    bottom->addWidget(m_btnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_sgdMain);
    layout->addWidget(hintBox);
    layout->addLayout(bottom);
    setFixedSize(sizeHint().expandedTo(QSize(640, 300)));
    if (const QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Single shot: the wait begins once, 300 ms after the window is shown.
    m_timer1->setSingleShot(true);
    m_timer1->setInterval(300);
    m_timerBring->setInterval(1000);
    m_timerWait->setInterval(200);
    connect(m_timer1, &QTimer::timeout, this, &TfrmDeviceStatus::Timer1Timer);
    connect(m_timerWait, &QTimer::timeout, this, &TfrmDeviceStatus::WaitAllConnected);
    connect(m_timerBring, &QTimer::timeout, this, &TfrmDeviceStatus::TimerBringTimer);
    connect(m_btnClose, &QPushButton::clicked, this, &TfrmDeviceStatus::btnCloseClick);
    LogDebug(QStringLiteral("TfrmDeviceStatus.FormCreate end"));
}

void TfrmDeviceStatus::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_lblIPAd->setText(QStringLiteral("IP: ") + HostAddressText());
    MakeMainGrid();
    m_timerBring->start();
    m_timer1->start();
}

// Esc is swallowed here before QDialog can turn it into reject.
void TfrmDeviceStatus::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        return; // only the close button gives up
    QDialog::keyPressEvent(event);
}

// While waiting, the first request shows the give-up message and later ones are ignored; the next
// WaitAllConnected pass then accepts, not rejects, the window. Outside the wait the window closes
// as usual.
void TfrmDeviceStatus::reject()
{
    // The title bar's close and Esc behave as the close button: the wait loop ends the window.
    if (m_waiting) {
        if (!FCloseRequested)
            btnCloseClick();
        return;
    }
    QDialog::reject();
}

void TfrmDeviceStatus::MakeMainGrid()
{
    LogDebug(QStringLiteral("TfrmDeviceStatus.MakeMainGrid"));
    DeviceGrid::Fill(m_sgdMain, m_list);
}

// Marks the wait as begun and looks once right away. If every link is already connected, the
// window closes without ever starting the 200 ms timer.
void TfrmDeviceStatus::Timer1Timer()
{
    m_timer1->stop();
    m_waiting = true;
    WaitAllConnected();
    if (m_waiting)
        m_timerWait->start();
}

// Skipped while the give-up message is open, so the window is not accepted underneath its own
// message box. Rows and links are paired by index, up to the shorter count. Example: with two
// links and one still waiting, the states are rewritten and it returns. Once btnCloseClick has set
// the request, the next pass accepts even with links still waiting.
void TfrmDeviceStatus::WaitAllConnected()
{
    if (!m_waiting || m_confirming)
        return;
    bool waiting = false;
    for (int i = 0; i < m_list.Count() && i < m_sgdMain->rowCount(); ++i) {
        const TTelCom *link = m_list.Items(i);
        if (QTableWidgetItem *item = m_sgdMain->item(i, 3))
            item->setText(DeviceGrid::StateText(*link));
        waiting = waiting || DeviceGrid::StillWaiting(*link);
    }
    if (waiting && !FCloseRequested)
        return;
    m_waiting = false;
    m_timerWait->stop();
    m_timerBring->stop();
    accept();
}

// Sets the request before the blocking message. m_confirming stops timer passes during the message
// from accepting, so the window ends on the first pass after the message closes.
void TfrmDeviceStatus::btnCloseClick()
{
    FCloseRequested = true;
    m_confirming = true;
    Dialogs::warning(MsgGiveUp, this);
    m_confirming = false;
}

// Outside the wait the window is rejected at once. During the wait, the next pass accepts it with
// no message.
void TfrmDeviceStatus::abandon()
{
    FCloseRequested = true;
    if (!m_waiting)
        QDialog::reject();
}

void TfrmDeviceStatus::TimerBringTimer()
{
    m_hintRed = !m_hintRed;
    setTextColor(m_lblAndroidHint5, m_hintRed ? QColor(Qt::red) : Maroon);
}
