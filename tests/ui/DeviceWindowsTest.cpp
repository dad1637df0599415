// The device setup and device status windows offscreen with phones of the simulator.
#include "EngineTestSupport.h"

#include "DeviceSetupForm.h"
#include "DeviceStatusForm.h"
#include "Dialogs.h"
#include "LineManager.h"
#include "LineState.h"
#include "Platform.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

// Fixture over World for the two device windows; SetUp points the serial port pattern at a name
// under the test's path, so the Bluetooth port registered below cannot be opened.
class DeviceWindows : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        // Set after World::SetUp and cleared in TearDown before World::TearDown, so the pattern
        // holds for exactly the body of each test and later tests see the default.
        Platform::setSerialPortPattern(path(QStringLiteral("no-such-tty%1")));
    }
    void TearDown() override
    {
        Platform::setSerialPortPattern(QString());
        World::TearDown();
    }
    QString adapta(const QString &key) const { return ini(QStringLiteral("ADAPTA"), key); }
    // Collects the texts of column c from top to bottom, with an empty string for a cell that has
    // no item, so comparing with a list checks the row count and the order at once.
    static QStringList column(const QTableWidget *grid, int c)
    {
        QStringList out;
        for (int r = 0; r < grid->rowCount(); ++r)
            out << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        return out;
    }
    // Fills the three inputs without pressing any button; kind is the index in the device type
    // box, 0 for Wi-Fi and 1 for Bluetooth in these tests, and -1 leaves no kind chosen.
    static void fill(TfrmDeviceSetup &form, int port, int kind, const QString &name)
    {
        form.edtPortNo()->setValue(port);
        form.cbxDeviceType()->setCurrentIndex(kind);
        form.edtName()->setText(name);
    }
};

// Registers a reachable Wi-Fi phone, an unreachable Wi-Fi port and a missing Bluetooth port,
// re-registers the first, then deletes one, checking after each step the messages, the ADAPTA
// entries and the grid.
TEST_F(DeviceWindows, RegisterReRegisterAndDelete)
{
    const int port = LinkTest::freePort();
    LinkTest::PhoneSim phone({QStringLiteral("--port"), QString::number(port), QStringLiteral("--own-number"),
                              QStringLiteral("09055556666")});
    ASSERT_PHONES(phone);
    TLineManager lines;
    TfrmDeviceSetup form(lines);
    form.setReadPasses(1);
    form.show();
    // Records every message the form shows and answers it; texts() returns them in order and
    // clear() starts a new step.
    Dialogs::Script script;

    // a Wi-Fi phone whose app runs: its number is read and kept
    fill(form, port, 0, QStringLiteral("本店"));
    form.btnAddClick();
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgRegistered});
    EXPECT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("1"));
    EXPECT_EQ(adapta(QStringLiteral("READ_NAME_1")), QStringLiteral("09055556666"));
    EXPECT_EQ(adapta(QStringLiteral("DISP_NAME_1")), QStringLiteral("本店"));
    EXPECT_EQ(adapta(QStringLiteral("DEVICE_INDEX_1")), QStringLiteral("0"));
    EXPECT_TRUE(lines.DeviceSettingsChanged());

    // a lower port without a phone: the number cannot be read, the entry is saved anyway, first
    script.clear();
    // A port 1000 away from the phone's, below it only when the phone's port is above 2000: 5000
    // gives 4000, 1500 gives 2500, so the checks below use low and high instead of assuming an
    // order.
    const int quiet = port > 2000 ? port - 1000 : port + 1000;
    fill(form, quiet, 0, QStringLiteral("支店"));
    form.btnAddClick();
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgNoNumber});
    EXPECT_EQ(script.shown()[0].icon, Dialogs::Icon::Error);
    ASSERT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("2"));
    // Entries are numbered and rows listed by ascending port, not by order of registration: with
    // the phone on 5000 and quiet on 4000, PORT_NO_1 is 4000 and the new entry sits in row 0.
    const int low = qMin(port, quiet), high = qMax(port, quiet);
    EXPECT_EQ(adapta(QStringLiteral("PORT_NO_1")), QString::number(low));
    EXPECT_EQ(adapta(QStringLiteral("PORT_NO_2")), QString::number(high));
    EXPECT_EQ(column(form.sgdMain(), 0), (QStringList{QString::number(low), QString::number(high)}));
    EXPECT_EQ(form.sgdMain()->currentRow(), quiet == low ? 0 : 1); // the registered row is selected
    EXPECT_EQ(column(form.sgdMain(), 3).value(quiet == low ? 0 : 1), QStringLiteral("接続待ち"));

    // a Bluetooth port that does not exist: the connection message, saved without number
    script.clear();
    // Port 7 is below both earlier ports, so it becomes entry 1 and row 0 and the other two move
    // down one place.
    fill(form, 7, 1, QStringLiteral("BT"));
    form.btnAddClick();
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgNoConnection});
    ASSERT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("3"));
    EXPECT_EQ(adapta(QStringLiteral("PORT_NO_1")), QStringLiteral("7"));
    EXPECT_EQ(adapta(QStringLiteral("READ_NAME_1")), QString());
    EXPECT_EQ(column(form.sgdMain(), 3).value(0), QStringLiteral("切断中"));

    // the same port again updates that entry instead of adding one
    script.clear();
    // Matched by port: the name is replaced, Count stays 3 and the old name is gone from the name
    // column.
    fill(form, port, 0, QStringLiteral("本店（新）"));
    form.btnAddClick();
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgRegistered});
    EXPECT_EQ(lines.Count(), 3);
    EXPECT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("3"));
    EXPECT_TRUE(column(form.sgdMain(), 4).contains(QStringLiteral("本店（新）")));
    EXPECT_FALSE(column(form.sgdMain(), 4).contains(QStringLiteral("本店")));

    // Esc deletes the selected row after asking; Cancel keeps it, OK removes it
    const QString lastPort = adapta(QStringLiteral("PORT_NO_3"));
    form.sgdMain()->setCurrentCell(2, 0);
    script.clear();
    script.answer(Dialogs::Cancel);
    // Cancel answers the confirmation, so only that one message appears and the count is
    // unchanged.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgConfirmDelete});
    EXPECT_EQ(lines.Count(), 3);
    // Selected again so the OK run targets the same entry.
    form.sgdMain()->setCurrentCell(2, 0);
    script.clear();
    script.answer(Dialogs::Ok);
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(script.texts(), (QStringList{TfrmDeviceSetup::MsgConfirmDelete, TfrmDeviceSetup::MsgDeleted}));
    EXPECT_EQ(lines.Count(), 2);
    EXPECT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("2"));
    EXPECT_EQ(adapta(QStringLiteral("PORT_NO_3")), lastPort); // left in the file, never read
    // The line manager drops the device as well, not only the ini entry.
    EXPECT_EQ(lines.FindTelComByPort(lastPort.toInt()), nullptr);
}

// Each rejected input shows its own message and registers nothing; the chosen kind then decides
// which hints and port controls are visible.
TEST_F(DeviceWindows, InputChecksAndHintsByKind)
{
    TLineManager lines;
    TfrmDeviceSetup form(lines);
    form.show();
    Dialogs::Script script;
    struct Case
    {
        int kind;
        QString name;
        QString message;
    };
    // Kind -1 fails on the kind; a name of two spaces counts as empty.
    for (const Case &c : {Case{-1, QStringLiteral("本店"), TfrmDeviceSetup::MsgNeedKind},
                          Case{0, QStringLiteral("  "), TfrmDeviceSetup::MsgNeedName}}) {
        script.clear();
        fill(form, 60600, c.kind, c.name);
        form.btnAddClick();
        EXPECT_EQ(script.texts(), QStringList{c.message});
    }
    script.clear();
    // The kind is still 0 from the last case, so only the cleared port is missing and CheckInput
    // returns false with the port message.
    form.edtPortNo()->clear();
    form.edtName()->setText(QStringLiteral("本店"));
    EXPECT_FALSE(form.CheckInput());
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceSetup::MsgNeedPort});
    EXPECT_EQ(lines.Count(), 0);
    // No entry was ever saved, so the COUNT key is absent.
    EXPECT_EQ(adapta(QStringLiteral("COUNT")), QStringLiteral("<none>"));

    form.cbxDeviceType()->setCurrentIndex(0);
    EXPECT_EQ(form.lblAndroidHint(1)->text(),
              QStringLiteral("①スマホアプリにこのパソコンのIPアドレスを設定してください。"));
    EXPECT_TRUE(form.lblPortNoNote()->isVisible());
    EXPECT_FALSE(form.sbnPortNo()->isVisible());
    form.cbxDeviceType()->setCurrentIndex(1);
    EXPECT_EQ(form.lblAndroidHint(3)->text(),
              QStringLiteral("②下記のポート番号にはBluetooth接続で利用している"));
    EXPECT_FALSE(form.lblPortNoNote()->isVisible());
    // For Bluetooth the port button shows only where the platform has a device manager command.
    EXPECT_EQ(form.sbnPortNo()->isVisible(), !TfrmDeviceSetup::DeviceManagerCommand().isEmpty());

    // the grid's empty row clears the inputs and the kind
    form.sgdMain()->setCurrentCell(0, 0);
    form.sgdMainClick();
    EXPECT_EQ(form.cbxDeviceType()->currentIndex(), -1);
    EXPECT_TRUE(form.edtName()->text().isEmpty());
    EXPECT_TRUE(form.lblAndroidHint(1)->text().isEmpty());
    EXPECT_FALSE(form.lblPortNoNote()->isVisible());
    EXPECT_FALSE(form.sbnPortNo()->isVisible());
}

// "IP: " shows what the operator enters in the phone app: the machine's own addresses on its
// networks, not the loopback address its host name may resolve to.
TEST_F(DeviceWindows, BothWindowsShowTheAddressesOfTheMachineOnItsNetworks)
{
    // The expected addresses: the IPv4 addresses of interfaces that are up, running and not
    // loopback.
    QStringList lan;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!i.flags().testFlag(QNetworkInterface::IsUp) ||
            !i.flags().testFlag(QNetworkInterface::IsRunning) ||
            i.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                lan << e.ip().toString();
    }
    if (lan.isEmpty())
        GTEST_SKIP() << "this machine has no network address besides loopback";
    Dialogs::Script script;
    TLineManager lines;
    TfrmDeviceSetup setup(lines);
    setup.show();
    // Built on the line manager's list of phones, which is empty here since no device list is
    // loaded.
    TfrmDeviceStatus status(lines.TelComList());
    status.show();
    for (const QLabel *label : {setup.lblIPAd(), status.lblIPAd()}) {
        const QString text = label->text();
        ASSERT_TRUE(text.startsWith(QStringLiteral("IP: "))) << text.toStdString();
        // The part after "IP: " is split on ", "; every expected address must be listed and no
        // listed one may be a 127 address.
        const QStringList shown = text.mid(4).split(QStringLiteral(", "));
        for (const QString &a : lan)
            EXPECT_TRUE(shown.contains(a)) << text.toStdString();
        for (const QString &a : shown)
            EXPECT_FALSE(a.startsWith(QStringLiteral("127."))) << text.toStdString();
    }
    status.btnCloseClick();
}

// Two registered Wi-Fi devices on consecutive free ports and a simulator serving both; the window
// must end with Accepted by itself once both show connected.
TEST_F(DeviceWindows, StatusWindowClosesByItselfOnceEveryPhoneIsConnected)
{
    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("本店")}, {base + 1, 0, QStringLiteral("支店")}});
    LinkTest::PhoneSim sim(
        {QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_PHONES(sim);
    TLineManager lines;
    lines.LoadDeviceList();
    Dialogs::Script script;
    TfrmDeviceStatus status(lines.TelComList());
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(30000, &status, [&status] { status.btnCloseClick(); }); // a hung wait fails, not hangs
    EXPECT_EQ(status.exec(), QDialog::Accepted);
    // Stays false, so the fallback close never ran and the window accepted on its own.
    EXPECT_FALSE(status.closeRequested());
    EXPECT_TRUE(script.shown().empty());
    EXPECT_EQ(column(status.sgdMain(), 3), (QStringList{QStringLiteral("接続中"), QStringLiteral("接続中")}));
    EXPECT_EQ(column(status.sgdMain(), 4), (QStringList{QStringLiteral("本店"), QStringLiteral("支店")}));
    EXPECT_GE(t.elapsed(), 250); // it starts looking shortly after it is shown
}

// No phone answers; the hint colour is sampled at 1.3 s and 2.4 s, then a real mouse click on the
// close button ends the wait with the give-up message while the entry still waits.
TEST_F(DeviceWindows, StatusWindowGivesUpOnTheCloseButton)
{
    const int port = LinkTest::freePort();
    writeDevices({{port, 0, QStringLiteral("本店")}}); // no phone ever connects
    TLineManager lines;
    lines.LoadDeviceList();
    Dialogs::Script script;
    TfrmDeviceStatus status(lines.TelComList());
    QColor first, later;
    QTimer::singleShot(1300, &status,
                       [&] { first = status.lblAndroidHint5()->palette().color(QPalette::WindowText); });
    QTimer::singleShot(2400, &status, [&] {
        later = status.lblAndroidHint5()->palette().color(QPalette::WindowText);
        QTest::mouseClick(status.btnClose(), Qt::LeftButton);
    });
    status.exec();
    EXPECT_TRUE(status.closeRequested());
    EXPECT_EQ(script.texts(), QStringList{TfrmDeviceStatus::MsgGiveUp});
    EXPECT_EQ(column(status.sgdMain(), 3), QStringList{QStringLiteral("接続待ち")});
    EXPECT_NE(first, later); // the hint blinks
}

} // namespace
