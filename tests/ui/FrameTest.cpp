// The main window offscreen: a temporary database and configuration, phones of the simulator,
// the dialog facade scripted.
#include "EngineTestSupport.h"

#include "AboutBox.h"
#include "Dialogs.h"
#include "FrameForm.h"
#include "LineManager.h"
#include "LineState.h"
#include "Platform.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class Frame : public World
{
protected:
    void TearDown() override
    {
        m_frame.reset();
        World::TearDown();
    }
    // The main window brought up; the device question (when asked) answered No.
    void start()
    {
        m_frame = std::make_unique<TfrmFrame>();
        m_frame->restartProgram = [] {};
        ASSERT_TRUE(m_frame->FormCreate());
    }
    QString panel(int i) const { return m_frame->statusPanel(i)->text(); }

    std::unique_ptr<TfrmFrame> m_frame;
};

TEST_F(Frame, WithoutDevicesItAsksForTheSetupAndReadsNotConfigured)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(script.shown()[0].text, TfrmFrame::MsgAskDeviceSetup);
    EXPECT_EQ(script.shown()[0].buttons, Dialogs::Yes | Dialogs::No);
    EXPECT_EQ(panel(1).trimmed(), QStringLiteral("通信未設定"));
    EXPECT_EQ(m_frame->lampFile(), QStringLiteral("LED1ON.BMP"));
    EXPECT_EQ(panel(2), QStringLiteral("SMS版 Version ") + TVersion::current().Text);
    EXPECT_EQ(Engine::LineCountAtStart(), 0);
    EXPECT_TRUE(m_frame->TimerProc()->isActive());
    EXPECT_TRUE(m_frame->lines()->AndroidTimer()->isActive());
    EXPECT_FALSE(m_frame->action(QStringLiteral("FileSave1"))->isEnabled());
    EXPECT_TRUE(logText().contains(QStringLiteral("有効回線数=0")));

    script.clear();
    m_frame->FileNew1Execute(); // one window per line and no line
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgNoChannel});
}

TEST_F(Frame, ADatabaseThatCannotBeOpenedEndsTheStartBeforeAnyLine)
{
    writeDevices({{60600, 0, QStringLiteral("本店")}});
    m_dm = std::make_unique<TdmCmn>(); // no database file
    dmCmn = m_dm.get();
    Dialogs::Script script;
    m_frame = std::make_unique<TfrmFrame>();
    EXPECT_FALSE(m_frame->FormCreate());
    ASSERT_EQ(script.texts().size(), 1);
    EXPECT_TRUE(script.texts()[0].startsWith(QStringLiteral("データベースへの接続に失敗しました。\r\n")));
    EXPECT_EQ(Engine::LineCountAtStart(), 0);
    EXPECT_EQ(m_frame->lines(), nullptr);
}

TEST_F(Frame, TwoPhonesConnectThenExitDisconnectsAndAppliesTheRetention)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    TCtrl ctrl = TCtrl::Defaults();
    ctrl.LOG_DAY_NUM = 30;
    m_dm->InsertCtrl(ctrl);
    exec(QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, DT_FROM) values (1, 1, '2000/01/01 00:00:00')"));
    exec(QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, DT_FROM) values (2, 1, current_timestamp)"));
    const QString oldFile = Cmn::HistoryDir + QStringLiteral("/old.qjb");
    {
        QFile f(oldFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.flush();
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    }

    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("本店")}, {base + 1, 0, QStringLiteral("支店")}});
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
                            QStringLiteral("2")});
    ASSERT_PHONES(sim);
    Dialogs::Script script;
    start(); // the status window waits for both phones and closes by itself
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(u'\n').toStdString();
    EXPECT_EQ(panel(1).trimmed(), QStringLiteral("通信有効"));
    EXPECT_EQ(m_frame->lampFile(), QStringLiteral("LED2ON.BMP"));
    EXPECT_TRUE(panel(0).contains(QStringLiteral("のTCP通信が接続されました。")));
    EXPECT_EQ(Engine::LineCountAtStart(), 2);

    m_frame.reset(); // FormDestroy
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(base));
    EXPECT_FALSE(probe.waitForConnected(1000));
    EXPECT_EQ(column(QStringLiteral("select LOG_NO from LOG_T")), QStringList{QStringLiteral("2")});
    EXPECT_FALSE(QFileInfo::exists(oldFile));
    EXPECT_EQ(Engine::LineCountAtStart(), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("TfrmFrame.FormDestroy")));
}

TEST_F(Frame, JobFilesThatCannotOpenStillReachTheRecentList)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    script.clear();

    // capitals in the extension: refused, yet entry 0
    const QString upper = path(QStringLiteral("案内.QJB"));
    m_frame->OnCopyData(upper);
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgWrongType});
    EXPECT_EQ(m_frame->recentFiles().value(0), upper);

    // a truncated job file: the stream error in a box and the log, the program goes on
    const QString bad = path(QStringLiteral("壊れた.qjb"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x05TPel", 5);
    }
    script.clear();
    m_frame->OnCopyData(bad);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(logText().contains(QStringLiteral("frmFrame.AppException E.Message=") + script.texts()[0]));
    EXPECT_EQ(m_frame->recentFiles().mid(0, 2), (QStringList{bad, upper}));
    EXPECT_EQ(m_frame->ProcessFormCnt(), 0);

    // dropped files: only ".qjb" ones count, the others are ignored silently
    script.clear();
    m_frame->OnDropFiles({path(QStringLiteral("a.txt")), path(QStringLiteral("b.QJB"))});
    EXPECT_TRUE(script.shown().empty());
    EXPECT_EQ(m_frame->recentFiles().value(0), bad);
}

TEST_F(Frame, RecentListKeepsTheLastTenNewestFirst)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    QStringList files;
    for (int i = 1; i <= 11; ++i) {
        files << path(QStringLiteral("job%1.qjb").arg(i));
        m_frame->AddRecentFile(files.last());
    }
    QStringList newestFirst;
    for (int i = 10; i >= 1; --i)
        newestFirst << files[i];
    EXPECT_EQ(m_frame->recentFiles(), newestFirst);
    EXPECT_EQ(ini(QStringLiteral("FILE_SAVE"), QStringLiteral("No.0")), files[10]);
    EXPECT_EQ(ini(QStringLiteral("FILE_SAVE"), QStringLiteral("No.9")), files[1]);
    EXPECT_EQ(m_frame->action(QStringLiteral("RecentItem9"))->text(), QStringLiteral("&9 ") + files[1]);

    // the same file again moves to the top once; a recent entry opens its own path
    m_frame->AddRecentFile(files[5]);
    EXPECT_EQ(m_frame->recentFiles().count(files[5]), 1);
    EXPECT_EQ(m_frame->recentFiles().value(0), files[5]);
    EXPECT_EQ(m_frame->recentFiles().value(9), files[1]);
    script.clear();
    m_frame->FileOpen1Execute(m_frame->action(QStringLiteral("RecentItem3")));
    const QString opened = m_frame->recentFiles().value(0);
    EXPECT_EQ(opened, files[8]);
    EXPECT_EQ(script.shown().size(), 1u); // the missing file's error
    EXPECT_TRUE(logText().contains(QStringLiteral("TfrmFrame.PeltoTelFileOpen FileName=") + files[8]));

    // read back at the next start
    m_frame.reset();
    m_dm = std::make_unique<TdmCmn>();
    dmCmn = m_dm.get();
    script.answer(Dialogs::No);
    start();
    EXPECT_EQ(m_frame->recentFiles().value(0), files[8]);
    EXPECT_TRUE(m_frame->action(QStringLiteral("RecentItem0"))->isVisible());
}

TEST_F(Frame, CommandsWithoutJobWindows)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    script.clear();

    // the maintenance windows that are not part of the program yet say so
    m_frame->HistoryExecute();
    m_frame->ExportActionExecute();
    m_frame->actDialParamExecute();
    m_frame->actNotCallTelExecute();
    m_frame->actFileDeleteExecute();
    EXPECT_EQ(script.texts(), QStringList(5, TfrmFrame::MsgNotAvailableYet));
    EXPECT_FALSE(m_frame->action(QStringLiteral("History"))->isChecked());

    script.clear();
    m_frame->FileSave1Execute();
    m_frame->actHelpOpenExecute(); // no help folder beside this program
    EXPECT_EQ(script.texts(), (QStringList{TfrmFrame::MsgNoJobWindowSelected, TfrmFrame::MsgHelpMissing}));

    TAboutBox about;
    EXPECT_EQ(about.lblVersion()->text(), QStringLiteral("Ver. ") + TVersion::current().Text);

    // the support copy: the settings folder to the desktop, without the key of the mail passwords
    QFile key(Cmn::AppDataDir + QStringLiteral("/peltosms.key"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("secret");
    key.close();
    WriteIniString(QStringLiteral("FILE"), QStringLiteral("FILE_DIR"), Cmn::DataDir);
    script.clear();
    m_frame->MenuItem1Click();
    const QString target = TfrmFrame::SurveyFolder();
    EXPECT_TRUE(target.endsWith(QStringLiteral("/ペルトSMS調査")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/peltosms.ini")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/peltosms.key")));
    EXPECT_EQ(script.texts(), QStringList{QStringLiteral(
                                  "ファイルコピーしました。デスクトップ上の \"ペルトSMS調査\" フォルダを確認してください。")});

    // the toolbar's "終了" hides (no tray here: minimised), the tray's "開く" brings it back
    m_frame->show();
    m_frame->btnCloseClick();
    EXPECT_TRUE(m_frame->isMinimized() || !m_frame->isVisible());
    m_frame->Open1Click();
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_FALSE(m_frame->isMinimized());

    // the logos: the first shows the second, the second hides itself
    m_frame->imgLogoBigClick();
    EXPECT_TRUE(m_frame->imgLogoBig2()->isVisible());
    m_frame->imgLogoBig2Click();
    EXPECT_FALSE(m_frame->imgLogoBig2()->isVisible());
}

} // namespace
