/*
 * Builds the modal window that registers and removes the phone links held by the line manager.
 * Each showing fills the shared device grid from the manager's list. Clicking a row copies its
 * port, number, name and kind into the input boxes, and the kind box switches the hint panel
 * between the Wi-Fi and Bluetooth texts. Adding validates the inputs, reuses the link on that port
 * or creates one, connects it and reads the phone's own number, then saves the list and rebuilds
 * the grid with that port's row selected. Deleting asks first, removes the link on the selected
 * row's port, saves and rebuilds.
 */
#include "DeviceSetupForm.h"

#include "DeviceGrid.h"
#include "Dialogs.h"
#include "LineManager.h"
#include "PeltoCmn.h"
#include "TelComMain.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

// Public statics, each shown by one check or outcome of the add, delete and device-manager
// handlers.
const QString TfrmDeviceSetup::MsgNeedPort = QStringLiteral("ポート番号を入力してください。");
const QString TfrmDeviceSetup::MsgNeedKind = QStringLiteral("種類を選択してください。");
const QString TfrmDeviceSetup::MsgNeedName = QStringLiteral("名称を入力してください。");
const QString TfrmDeviceSetup::MsgNoNumber = QStringLiteral("電話番号の取得に失敗しました。");
const QString TfrmDeviceSetup::MsgNoCommunication = QStringLiteral("スマホとの通信ができませんでした。");
const QString TfrmDeviceSetup::MsgNoConnection = QStringLiteral("スマホとの接続ができませんでした。");
const QString TfrmDeviceSetup::MsgRegistered =
    QStringLiteral("登録しました。反映するには当ソフトを再起動してください。");
const QString TfrmDeviceSetup::MsgConfirmDelete =
    QStringLiteral("選択されている設定を削除してもよろしいですか？");
const QString TfrmDeviceSetup::MsgDeleted =
    QStringLiteral("削除しました。反映するには当ソフトを再起動してください。");
const QString TfrmDeviceSetup::MsgDeviceManagerFailed =
    QStringLiteral("デバイスマネージャの起動に失敗しました。");

namespace {
const QString Caption = QStringLiteral("Adndoidスマホとの通信設定");
const QColor Maroon(128, 0, 0);
const QColor MoneyGreen(192, 220, 192);
// Handed to every GetOwnTellNo call as its time-out.
constexpr int OwnNumberTimeout = 10000;

// Hint texts by device index: Wi-Fi, Bluetooth.
const QString HintsWifi[5] = {
    QStringLiteral("①スマホアプリにこのパソコンのIPアドレスを設定してください。"),
    QStringLiteral("②スマホアプリとこの画面の設定ポート番号を同じにしてください。"),
    QStringLiteral("③スマホをパソコンを同じ wi-fi で接続してください。"),
    QStringLiteral("④セキュリティソフトで通信がブロックされないようにしてください。"),
    QStringLiteral("⑤スマホアプリで 停止 → 開始 ボタンをクリックしてください。")};
const QString HintsBluetooth[5] = {
    QStringLiteral("①スマホとパソコンをCOMポート経由でBluetooth接続してください。"),
    QStringLiteral("　 詳しくは手順書をご参照ください。"),
    QStringLiteral("②下記のポート番号にはBluetooth接続で利用している"),
    QStringLiteral("   COMの番号を入力してください。"),
    QStringLiteral("③スマホアプリで 停止 → 開始 ボタンをクリックしてください。")};

// Recolours only the WindowText role in a copy of the label's palette, so its other roles stay as
// they were.
void setTextColor(QLabel *label, const QColor &color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}
} // namespace

// On Windows it always returns the management console with the device manager snap-in under
// SystemRoot, without checking that it exists. Elsewhere it returns the first candidate found on
// PATH, followed by that candidate's remaining items as arguments, or an empty list when none is
// found. An empty result both hides the link button and makes sbnPortNoClick warn.
QStringList TfrmDeviceSetup::DeviceManagerCommand()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("mmc.exe"),
            qEnvironmentVariable("SystemRoot") + QStringLiteral("\\System32\\devmgmt.msc")};
#else
    // The Bluetooth settings of the desktop: the first of these that is installed.
    static const QStringList candidates[] = {
        {QStringLiteral("blueman-manager")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("bluetooth")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_bluetooth")},
        {QStringLiteral("bluedevil-wizard")},
    };
    // Order counts: the first candidate found wins. findExecutable looks up only the first
    // element, and c.mid(1) supplies the rest. For example, a two-item candidate yields its full
    // path plus its one argument.
    for (const QStringList &c : candidates) {
        const QString exe = QStandardPaths::findExecutable(c.first());
        if (!exe.isEmpty())
            return QStringList{exe} + c.mid(1);
    }
    return {};
#endif
}

// Every widget is created in the initializer list with this window as its parent, so Qt deletes
// them with the window. The body only lays them out, sets their defaults and connects signals.
TfrmDeviceSetup::TfrmDeviceSetup(TLineManager &lines, QWidget *parent)
    : QDialog(parent)
    , m_lines(lines)
    , m_sgdMain(new QTableWidget(this))
    , m_pnlAndroidWiFiHint(new QGroupBox(this))
    , m_progress(new QProgressBar(this))
    , m_edtPortNo(new QSpinBox(this))
    , m_lblPortNoNote(new QLabel(QStringLiteral("携帯毎に異なる値としてください（デフォルト：60600）"), this))
    , m_sbnPortNo(new QPushButton(QStringLiteral("デバイスマネージャを開く"), this))
    , m_cbxDeviceType(new QComboBox(this))
    , m_edtTelNo(new QLineEdit(this))
    , m_edtName(new QLineEdit(this))
    , m_lblIPAd(new QLabel(this))
    , m_btnAdd(new QPushButton(QStringLiteral("登録"), this))
    , m_btnDelete(new QPushButton(QStringLiteral("削除"), this))
    , m_btnClose(new QPushButton(QStringLiteral("閉じる"), this))
    , m_timer1(new QTimer(this))
{
    LogDebug(QStringLiteral("TfrmDeviceSetup.FormCreate begin"));
    setObjectName(QStringLiteral("frmDeviceSetup"));
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    // The same column setup as the status window. The hidden sixth column (index 5) holds the
    // value that sgdMainClick reads back as the kind box index.
    DeviceGrid::Setup(m_sgdMain);
    m_sgdMain->setMinimumSize(600, 150);

    m_pnlAndroidWiFiHint->setAutoFillBackground(true);
    QPalette hp = m_pnlAndroidWiFiHint->palette();
    hp.setColor(QPalette::Window, MoneyGreen);
    m_pnlAndroidWiFiHint->setPalette(hp);
    auto *hintLayout = new QVBoxLayout(m_pnlAndroidWiFiHint);
    // Binds by reference, so each new label is stored into m_hints itself.
    for (QLabel *&hint : m_hints) {
        hint = new QLabel(m_pnlAndroidWiFiHint);
        setTextColor(hint, Maroon);
        hintLayout->addWidget(hint);
    }
    m_hints[4]->setVisible(false);
    // Twenty steps. Each Wi-Fi pass or timer tick advances one step, capped at the maximum, so the
    // default twenty passes fill the bar exactly.
    m_progress->setRange(0, 20);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    hintLayout->addWidget(m_progress);

    m_edtPortNo->setRange(1, 99999999);
    // 60600 is the same default that ClearInput restores.
    m_edtPortNo->setValue(60600);
    setTextColor(m_lblPortNoNote, Maroon);
    m_sbnPortNo->setFlat(true);
    m_sbnPortNo->setCursor(Qt::PointingHandCursor);
    m_sbnPortNo->setStyleSheet(
        QStringLiteral("QPushButton { color: blue; text-decoration: underline; border: none; }"));
    // Item order matters. The current index is stored as the link's tag, and index 0 selects the
    // Wi-Fi hints while index 1 selects the Bluetooth ones.
    m_cbxDeviceType->addItem(DeviceKindNames(0));
    m_cbxDeviceType->addItem(DeviceKindNames(1));
    // The number comes only from the phone, so the box is read-only, skipped by focus and greyed.
    m_edtTelNo->setReadOnly(true);
    m_edtTelNo->setFocusPolicy(Qt::NoFocus);
    QPalette gp = m_edtTelNo->palette();
    gp.setColor(QPalette::Base, QColor(Qt::lightGray));
    m_edtTelNo->setPalette(gp);
    m_edtName->setAttribute(Qt::WA_InputMethodEnabled, true);

    auto *portRow = new QHBoxLayout;
    portRow->addWidget(m_edtPortNo);
    portRow->addWidget(m_lblPortNoNote);
    portRow->addWidget(m_sbnPortNo);
    portRow->addStretch();
    auto *telRow = new QHBoxLayout;
    telRow->addWidget(m_edtTelNo);
    telRow->addWidget(new QLabel(QStringLiteral("スマホから自動取得します"), this));
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(m_edtName);
    nameRow->addWidget(new QLabel(QStringLiteral("スマホの店舗、会社名など"), this));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("ポート番号"), portRow);
    form->addRow(QStringLiteral("種類"), m_cbxDeviceType);
    form->addRow(QStringLiteral("電話番号"), telRow);
    form->addRow(QStringLiteral("名称"), nameRow);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_lblIPAd);
    buttons->addStretch();
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnDelete);
    buttons->addWidget(m_btnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_sgdMain);
    layout->addWidget(m_pnlAndroidWiFiHint);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // The window is fixed at no less than 660 by 520 and centred on the primary screen's work area
    // when a screen is available.
    setFixedSize(sizeHint().expandedTo(QSize(660, 520)));
    if (const QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The change handler is not connected yet, so it is called directly. With no kind chosen it
    // blanks all hints and hides both the port note and the link button.
    m_cbxDeviceType->setCurrentIndex(-1);
    cbxDeviceTypeChange();

    m_timer1->setInterval(1000);
    connect(m_timer1, &QTimer::timeout, this, &TfrmDeviceSetup::Timer1Timer);
    connect(m_cbxDeviceType, &QComboBox::currentIndexChanged, this, &TfrmDeviceSetup::cbxDeviceTypeChange);
    connect(m_sgdMain, &QTableWidget::cellClicked, this, &TfrmDeviceSetup::sgdMainClick);
    connect(m_btnAdd, &QPushButton::clicked, this, &TfrmDeviceSetup::btnAddClick);
    connect(m_btnDelete, &QPushButton::clicked, this, &TfrmDeviceSetup::btnDeleteClick);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_sbnPortNo, &QPushButton::clicked, this, &TfrmDeviceSetup::sbnPortNoClick);
    // No button becomes the dialog's default, so Return is left to keyPressEvent, which moves
    // focus.
    for (QPushButton *b : {m_btnAdd, m_btnDelete, m_btnClose, m_sbnPortNo})
        b->setAutoDefault(false);
    LogDebug(QStringLiteral("TfrmDeviceSetup.FormCreate end"));
}

// Every showing refreshes the host address label and rebuilds the grid. The rebuild also resets
// the input boxes.
void TfrmDeviceSetup::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_lblIPAd->setText(QStringLiteral("IP: ") + HostAddressText());
    MakeMainGrid();
}

// Return and Enter move focus to the next field instead of accepting the dialog.
void TfrmDeviceSetup::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextChild();
        return;
    case Qt::Key_Escape:
        btnDeleteClick(); // Esc presses "削除", which still asks
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// The kind box is left as it is; only port, number and name return to their starting values.
void TfrmDeviceSetup::ClearInput()
{
    m_edtPortNo->setValue(60600);
    m_edtTelNo->clear();
    m_edtName->clear();
}

// Delete is enabled only while the manager holds at least one link. With none, Fill shows a single
// empty row.
void TfrmDeviceSetup::MakeMainGrid()
{
    LogDebug(QStringLiteral("TfrmDeviceSetup.MakeMainGrid"));
    ClearInput();
    m_btnDelete->setEnabled(false);
    DeviceGrid::Fill(m_sgdMain, m_lines.TelComList());
    if (m_lines.Count() > 0)
        m_btnDelete->setEnabled(true);
}

// Index -1 (nothing chosen) blanks all five hints. The port note shows only for index 0. The
// device-manager link shows only for index 1, and only when DeviceManagerCommand finds a program;
// that search runs again on each call.
void TfrmDeviceSetup::cbxDeviceTypeChange()
{
    const int index = m_cbxDeviceType->currentIndex();
    for (int i = 0; i < 5; ++i)
        m_hints[i]->setText(index == 0 ? HintsWifi[i] : index == 1 ? HintsBluetooth[i] : QString());
    m_lblPortNoNote->setVisible(index == 0);
    m_sbnPortNo->setVisible(index == 1 && !DeviceManagerCommand().isEmpty());
}

// Without a current row, row 0 is read. On the empty placeholder row neither the port nor the kind
// text parses, so the port box is cleared, which CheckInput then rejects, and no kind is selected.
// Example: a kind cell of "1" selects item 1 and the Bluetooth hints, while "7" or "" gives -1.
void TfrmDeviceSetup::sgdMainClick()
{
    const int row = m_sgdMain->currentRow() < 0 ? 0 : m_sgdMain->currentRow();
    bool ok = false;
    const int port = DeviceGrid::Cell(m_sgdMain, row, 0).toInt(&ok);
    if (ok)
        m_edtPortNo->setValue(port);
    else
        m_edtPortNo->clear();
    m_edtTelNo->setText(DeviceGrid::Cell(m_sgdMain, row, 2));
    m_edtName->setText(DeviceGrid::Cell(m_sgdMain, row, 4));
    bool kindOk = false;
    const int kind = DeviceGrid::Cell(m_sgdMain, row, 5).toInt(&kindOk);
    m_cbxDeviceType->setCurrentIndex(kindOk && kind >= 0 && kind < m_cbxDeviceType->count() ? kind : -1);
    // Called directly because setCurrentIndex emits nothing when the index is unchanged, and the
    // hints must still be refreshed.
    cbxDeviceTypeChange();
}

// Warns both when no program was found and when the detached start fails. The started process is
// not waited for.
void TfrmDeviceSetup::sbnPortNoClick()
{
    const QStringList command = DeviceManagerCommand();
    if (command.isEmpty() || !QProcess::startDetached(command.first(), command.mid(1)))
        Dialogs::warning(MsgDeviceManagerFailed, this);
}

// Checks port, then kind, then name, stopping at the first failure with a warning and focus on
// that box. The port is tested by its text because a cleared spin box still reports a value.
bool TfrmDeviceSetup::CheckInput()
{
    if (m_edtPortNo->text().trimmed().isEmpty() || m_edtPortNo->cleanText().trimmed().isEmpty()) {
        Dialogs::warning(MsgNeedPort, this);
        m_edtPortNo->setFocus();
        return false;
    }
    if (m_cbxDeviceType->currentIndex() < 0) {
        Dialogs::warning(MsgNeedKind, this);
        m_cbxDeviceType->setFocus();
        return false;
    }
    if (m_edtName->text().trimmed().isEmpty()) {
        Dialogs::warning(MsgNeedName, this);
        m_edtName->setFocus();
        return false;
    }
    return true;
}

// Flips between red and maroon. The Bluetooth timer calls it once per tick and the Wi-Fi loop once
// per pass.
void TfrmDeviceSetup::blinkHint5()
{
    m_hintRed = !m_hintRed;
    setTextColor(m_hints[4], m_hintRed ? QColor(Qt::red) : Maroon);
}

// One tick per second while the timer runs. The bar stops at its maximum rather than wrapping.
void TfrmDeviceSetup::Timer1Timer()
{
    m_progress->setValue(qMin(m_progress->value() + 1, m_progress->maximum()));
    blinkHint5();
}

// Blocks until a number comes back or the tries run out, and returns an empty string on failure.
// For Wi-Fi it makes m_readPasses passes of up to ten tries, each try after a 100 ms PumpWait, and
// stops as soon as a number arrives; the default 20 passes allow at most 200 calls. For any other
// kind it makes one call with the timer started around it. The fifth hint and the bar are reset
// before returning.
QString TfrmDeviceSetup::ReadPhoneTelNo(TTelCom *link)
{
    QString number;
    m_progress->setRange(0, 20);
    m_progress->setValue(0);
    if (link->DeviceType() == dtAndroidWifi) {
        m_hintRed = false;
        setTextColor(m_hints[4], Maroon);
        m_hints[4]->setVisible(true);
        for (int pass = 0; pass < m_readPasses && number.isEmpty(); ++pass) {
            m_progress->setValue(qMin(m_progress->value() + 1, m_progress->maximum()));
            blinkHint5();
            for (int attempt = 0; attempt < 10 && number.isEmpty(); ++attempt) {
                PumpWait(100);
                number = link->GetOwnTellNo(OwnNumberTimeout);
            }
        }
    } else {
        // Starts red, the opposite of the Wi-Fi branch, so the first tick turns it maroon.
        m_hintRed = true;
        setTextColor(m_hints[4], Qt::red);
        m_hints[4]->setVisible(true);
        m_timer1->start();
        number = link->GetOwnTellNo(OwnNumberTimeout);
        m_timer1->stop();
    }
    m_hints[4]->setVisible(false);
    m_progress->setValue(0);
    return number;
}

// If a link already exists on the entered port, it is disconnected and reused; otherwise a new
// link is created and appended. Name and kind are then stored and the read name cleared before
// connecting. Whatever the outcome, the list is saved and the grid rebuilt, so a link whose number
// could not be read remains in the list with an empty read name.
void TfrmDeviceSetup::btnAddClick()
{
    LogDebug(QStringLiteral("TfrmDeviceSetup.btnAddClick begin"));
    if (!CheckInput())
        return;
    // Cleared first, so a failed read leaves the box empty instead of showing a number from
    // before.
    m_edtTelNo->clear();
    const int port = m_edtPortNo->value();
    const QString portText = QString::number(port);
    TTelCom *link = m_lines.FindTelComByPort(port);
    if (link) {
        link->Disconnect();
    } else {
        link = m_lines.NewTelCom();
        link->setPortNo(port);
        m_lines.TelComList().Add(link);
    }
    link->setPortNo(port);
    link->setDispName(m_edtName->text());
    // The kind is stored as the box index, which CheckInput has already checked is not negative.
    link->setTag(m_cbxDeviceType->currentIndex());
    link->setReadName(QString());

    // Only suppresses the success message; saving and rebuilding happen either way.
    bool failed = false;
    try {
        // Connecting may throw. Any std::exception lands in the catch below and is logged with its
        // text.
        TLineManager::ConnectLine(link);
        if (link->Connecting()) {
            const QString number = ReadPhoneTelNo(link);
            m_edtTelNo->setText(number);
            if (!number.isEmpty()) {
                link->setReadName(number);
            } else {
                failed = true;
                Dialogs::error(MsgNoNumber, this);
            }
        } else {
            failed = true;
            Dialogs::warning(MsgNoCommunication, this);
        }
    } catch (const std::exception &e) {
        failed = true;
        LogDebug(QStringLiteral("TfrmDeviceSetup.btnAddClick error. Message=") + QString::fromUtf8(e.what()));
        Dialogs::warning(MsgNoConnection, this);
    }

    // MakeMainGrid clears the number box, so the read number is kept here and written back after
    // the rebuild.
    const QString number = m_edtTelNo->text();
    m_lines.SaveDeviceList();
    MakeMainGrid();
    // Finds the row by comparing port text; for example, port 60600 matches the cell "60600". That
    // row is selected and scrolled to, and if several rows share the port, the first one wins.
    for (int row = 0; row < m_sgdMain->rowCount(); ++row) {
        if (DeviceGrid::Cell(m_sgdMain, row, 0) == portText) {
            m_sgdMain->selectRow(row);
            m_sgdMain->setCurrentCell(row, 0);
            m_sgdMain->scrollToItem(m_sgdMain->item(row, 0));
            break;
        }
    }
    m_edtTelNo->setText(number);
    if (!failed)
        Dialogs::information(MsgRegistered, this);
    LogDebug(QStringLiteral("TfrmDeviceSetup.btnAddClick end"));
}

// Acts only when links exist and the current row's port cell parses to a port the manager knows.
// Otherwise it does nothing and shows no message. After confirmation, the link found on that port
// is removed, the list saved and the grid rebuilt.
void TfrmDeviceSetup::btnDeleteClick()
{
    LogDebug(QStringLiteral("TfrmDeviceSetup.btnDeleteClick begin"));
    const int row = m_sgdMain->currentRow();
    bool ok = false;
    const int port = row >= 0 ? DeviceGrid::Cell(m_sgdMain, row, 0).toInt(&ok) : 0;
    if (m_lines.Count() > 0 && row >= 0 && ok && m_lines.IndexOfPort(port) >= 0) {
        if (Dialogs::message(Dialogs::Icon::Warning, MsgConfirmDelete, Dialogs::Ok | Dialogs::Cancel, this) ==
            Dialogs::Ok) {
            m_lines.RemoveTelCom(m_lines.FindTelComByPort(port));
            m_lines.SaveDeviceList();
            MakeMainGrid();
            Dialogs::information(MsgDeleted, this);
        }
    }
    LogDebug(QStringLiteral("TfrmDeviceSetup.btnDeleteClick end"));
}
