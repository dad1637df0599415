// The main window offscreen: a temporary database and configuration, phones of the simulator,
// the dialog facade scripted.
#include "EngineTestSupport.h"

#include "AboutBox.h"
#include "DeleteForm.h"
#include "DialParamSetForm.h"
#include "DialogWidgets.h"
#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "Exl.h"
#include "ExportDlg.h"
#include "FbTestServer.h"
#include "FrameForm.h"
#include "HistoryForm.h"
#include "JobFileLock.h"
#include "JobState.h"
#include "LineManager.h"
#include "NotCallTelForm.h"
#include "PeltoTelObject.h"
#include "Platform.h"
#include "ProcessDestinations.h"
#include "ProcessForm.h"
#include "ResultJournal.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "SendLogExport.h"
#include "ServiceSkip.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class Frame : public World
{
protected:
    void TearDown() override
    {
        m_frame.reset();
        m_runtime.reset();
        World::TearDown();
    }
    // The main window brought up on the system as main() makes it; the device question (when
    // asked) answered No.
    void start()
    {
        m_frame.reset();
        m_runtime = std::make_unique<Engine::TRuntime>();
        m_frame = std::make_unique<TfrmFrame>(*m_runtime);
        m_frame->restartProgram = [] {};
        ASSERT_TRUE(m_frame->FormCreate());
    }
    QString panel(int i) const { return m_frame->statusPanel(i)->text(); }
    int lineCount() const { return m_runtime->lineCount(); }
    bool jobStopped(int n) const
    {
        const Engine::TJobRun *run = m_frame->engine()->job(n);
        return !run || run->JobStopped();
    }

    std::unique_ptr<Engine::TRuntime> m_runtime;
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
    EXPECT_EQ(lineCount(), 0);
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
    Dialogs::Script script; // no database file
    m_runtime = std::make_unique<Engine::TRuntime>();
    m_frame = std::make_unique<TfrmFrame>(*m_runtime);
    EXPECT_FALSE(m_frame->FormCreate());
    ASSERT_EQ(script.texts().size(), 1);
    EXPECT_TRUE(script.texts()[0].startsWith(QStringLiteral("データベースへの接続に失敗しました。\r\n")));
    EXPECT_EQ(lineCount(), 0);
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
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addDays(-31), QFileDevice::FileModificationTime));
    }

    const int base = LinkTest::freePorts(2);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("本店")}, {base + 1, 0, QStringLiteral("支店")}});
    LinkTest::PhoneSim sim(
        {QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_PHONES(sim);
    Dialogs::Script script;
    start(); // the status window waits for both phones and closes by itself
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(u'\n').toStdString();
    EXPECT_EQ(panel(1).trimmed(), QStringLiteral("通信有効"));
    EXPECT_EQ(m_frame->lampFile(), QStringLiteral("LED2ON.BMP"));
    EXPECT_TRUE(panel(0).contains(QStringLiteral("のTCP通信が接続されました。")));
    EXPECT_EQ(lineCount(), 2);

    m_frame.reset(); // FormDestroy
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(base));
    EXPECT_FALSE(probe.waitForConnected(1000));
    EXPECT_EQ(column(QStringLiteral("select LOG_NO from LOG_T")), QStringList{QStringLiteral("2")});
    EXPECT_FALSE(QFileInfo::exists(oldFile));
    EXPECT_EQ(lineCount(), 0);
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
    script.answer(Dialogs::No);
    start();
    EXPECT_EQ(m_frame->recentFiles().value(0), files[8]);
    EXPECT_TRUE(m_frame->action(QStringLiteral("RecentItem0"))->isVisible());
}

// The job-file open dialog starts in the folder of the job file used last whose folder still exists.
TEST_F(Frame, OpeningAJobFileStartsInTheFolderUsedLast)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("jobs/spring"))));
    m_frame->AddRecentFile(path(QStringLiteral("jobs/spring/案内.qjb")));
    m_frame->AddRecentFile(path(QStringLiteral("gone/old.qjb"))); // newest, but its folder is gone
    script.clear();
    script.answerPath(QString()); // cancelled
    m_frame->FileOpen1Execute(nullptr);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].kind, Dialogs::Shown::Kind::OpenFile);
    EXPECT_EQ(script.shown()[0].initial, path(QStringLiteral("jobs/spring")));
    EXPECT_EQ(script.shown()[0].filter, TfrmFrame::JobFileFilter);
}

TEST_F(Frame, CommandsWithoutJobWindows)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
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
    EXPECT_EQ(
        script.texts(),
        QStringList{QStringLiteral(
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

// The MDI child that holds the window, or null.
QMdiSubWindow *subWindowOf(const TfrmFrame &frame, const QWidget *form)
{
    for (QMdiSubWindow *sub : frame.mdiArea()->subWindowList())
        if (sub->widget() == form)
            return sub;
    return nullptr;
}

// Runs the action once the modal window of the given type has come up.
template <typename Dialog> void whenModal(const std::function<void(Dialog &)> &act)
{
    QTimer::singleShot(0, qApp, [act] {
        if (auto *dlg = qobject_cast<Dialog *>(QApplication::activeModalWidget()))
            act(*dlg);
    });
}

TEST_F(Frame, MaintenanceWindowsOpenAtTheTopLeftAndToggle)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    m_frame->show();
    script.clear();
    // the window deletes itself, then its MDI frame goes
    const auto settle = [] {
        for (int i = 0; i < 2; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto children = [this] { return m_frame->mdiArea()->subWindowList().size(); };

    // history: a toggle whose button stays down while the window is open, however it closes
    QAction *history = m_frame->action(QStringLiteral("History"));
    auto *historyButton = m_frame->findChild<QToolButton *>(QStringLiteral("tbHistory"));
    ASSERT_NE(historyButton, nullptr);
    historyButton->click();
    ASSERT_NE(m_frame->historyWindow(), nullptr);
    EXPECT_EQ(subWindowOf(*m_frame, m_frame->historyWindow())->pos(), QPoint(0, 0));
    EXPECT_TRUE(history->isChecked());
    EXPECT_TRUE(historyButton->isChecked());
    historyButton->click();
    settle();
    EXPECT_EQ(m_frame->historyWindow(), nullptr);
    EXPECT_FALSE(historyButton->isChecked());
    EXPECT_EQ(children(), 0);
    history->trigger();
    ASSERT_NE(m_frame->historyWindow(), nullptr);
    m_frame->historyWindow()->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
    settle();
    EXPECT_EQ(m_frame->historyWindow(), nullptr);
    EXPECT_FALSE(history->isChecked());
    EXPECT_FALSE(historyButton->isChecked());
    EXPECT_EQ(children(), 0); // the frame went with the window

    // settings: a second command brings the same window forward
    m_frame->actDialParamExecute();
    TfrmDialParamSet *settings = m_frame->dialParamWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(subWindowOf(*m_frame, settings)->pos(), QPoint(0, 0));
    history->trigger();
    EXPECT_NE(m_frame->mdiArea()->activeSubWindow()->widget(), settings);
    m_frame->actDialParamExecute();
    EXPECT_EQ(m_frame->dialParamWindow(), settings);
    EXPECT_EQ(m_frame->mdiArea()->activeSubWindow()->widget(), settings);
    EXPECT_EQ(children(), 2);

    // do-not-send list: the command opens and closes it
    m_frame->actNotCallTelExecute();
    ASSERT_NE(m_frame->notCallTelWindow(), nullptr);
    EXPECT_EQ(subWindowOf(*m_frame, m_frame->notCallTelWindow())->pos(), QPoint(0, 0));
    m_frame->actNotCallTelExecute();
    settle();
    EXPECT_EQ(m_frame->notCallTelWindow(), nullptr);
    EXPECT_EQ(children(), 2);

    // history deletion: modal
    bool deletionShown = false;
    whenModal<TfrmDelete>([&](TfrmDelete &dlg) {
        deletionShown = true;
        dlg.btnClose()->click();
    });
    m_frame->actFileDeleteExecute();
    EXPECT_TRUE(deletionShown);
    EXPECT_EQ(children(), 2);

    EXPECT_TRUE(script.shown().empty());
    const QString log = logText();
    for (const char *handler : {"HistoryExecute", "actDialParamExecute", "actNotCallTelExecute"}) {
        const QString name = QStringLiteral("TfrmFrame.") + QLatin1String(handler);
        EXPECT_TRUE(log.contains(name + QStringLiteral(" begin"))) << handler;
        EXPECT_TRUE(log.contains(name + QStringLiteral(" end"))) << handler;
    }
}

TEST_F(Frame, ANumberRegisteredInTheDoNotSendWindowReachesTheListWhenItCloses)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    script.clear();
    m_frame->actNotCallTelExecute();
    TfrmNotCallTel *form = m_frame->notCallTelWindow();
    ASSERT_NE(form, nullptr);
    form->edtId()->setText(QStringLiteral("090-1111-2222"));
    form->btnOk()->click();
    EXPECT_FALSE(m_runtime->doNotSend().contains(QStringLiteral("09011112222"))); // not before it closes
    form->btnClose()->click();
    EXPECT_TRUE(m_runtime->doNotSend().contains(QStringLiteral("09011112222")));
    EXPECT_TRUE(script.shown().empty());
}

TEST_F(Frame, ExportFromTheMainWindow)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    script.clear();

    const QString csv = path(QStringLiteral("送信データ.csv"));
    whenModal<TfrmExportDlg>([](TfrmExportDlg &dlg) {
        dlg.setFileType(0);
        dlg.accept();
    });
    script.answerPath(csv);
    script.answer(Dialogs::No); // do not open the file
    m_frame->ExportActionExecute();
    // the export runs on its own; its end asks whether to open the file
    ASSERT_TRUE(pumpUntil([&] { return script.shown().size() >= 2; }, 60000));
    EXPECT_TRUE(QFileInfo::exists(csv));
    const std::vector<Dialogs::Shown> shown = script.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, Dialogs::Shown::Kind::SaveFile);
    EXPECT_EQ(shown[1].text, ExportText::MsgDoneOpen);
    // the save dialog follows a change of the file type with the name's extension
    ASSERT_TRUE(shown[0].filterChanged);
    EXPECT_EQ(shown[0].filterChanged(QStringLiteral("送信データ.csv"), 2), QStringLiteral("送信データ.xls"));
    EXPECT_EQ(shown[0].filterChanged(QStringLiteral("月報"), 1), QStringLiteral("月報.csv"));
    EXPECT_FALSE(m_frame->progressBar()->isVisible());
    EXPECT_EQ(m_frame->exportFileName(), csv);

    // the name is proposed again at the next start
    m_frame.reset();
    EXPECT_EQ(ini(QStringLiteral("EXPORT"), QStringLiteral("EXP_FILE_LAST_PATH")), csv);
    script.clear();
    script.answer(Dialogs::No);
    start();
    whenModal<TfrmExportDlg>([](TfrmExportDlg &dlg) { dlg.accept(); });
    script.answerPath(QString()); // cancelled
    m_frame->ExportActionExecute();
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(QFileInfo(script.shown()[1].initial).absolutePath(), QFileInfo(csv).absolutePath());
}

TEST(SaveDialog, ChangingTheFileTypeGivesTheNameItsExtension)
{
    Dialogs::installWidgets();
    const auto uninstall = qScopeGuard([] { Dialogs::installPresenter(nullptr); });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString shownName;
    QTimer::singleShot(0, qApp, [&shownName] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        auto *types = dlg->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (types && name) {
            // as the operator picks it
            types->setCurrentIndex(1);
            emit types->activated(1);
            emit types->textActivated(types->itemText(1));
            shownName = name->text();
        }
        dlg->reject();
    });
    int filterIndex = 1;
    Dialogs::saveFile(SendLogExport::SaveTitle,
                      dir.filePath(QStringLiteral("送信データ")), // Qt itself changes only an extension
                      SendLogExport::SaveFilter, nullptr, &filterIndex, &SendLogExport::WithFilterExtension);
    EXPECT_EQ(shownName, QStringLiteral("送信データ.xls"));
}

TEST_F(Frame, AnErrorNoHandlerCaughtIsLoggedAndShownAndTheProgramGoesOn)
{
    createDatabase();
    Dialogs::Script script;
    script.answer(Dialogs::No);
    start();
    script.clear();
    bool after = false;
    QTimer::singleShot(0, m_frame.get(), [] { throw std::runtime_error("ディスクがいっぱいです"); });
    QTimer::singleShot(20, m_frame.get(), [&after] { after = true; });
    EXPECT_TRUE(pumpUntil([&] { return after; }, 5000));
    EXPECT_EQ(script.texts(), QStringList{QStringLiteral("ディスクがいっぱいです")});
    EXPECT_TRUE(logText().contains(QStringLiteral("frmFrame.AppException E.Message=ディスクがいっぱいです")));
}

// The program on a database server of its own (as several PCs share one), with one phone: the
// server can stop and come back while the program runs.
class FrameOnServer : public Frame
{
protected:
    void SetUp() override
    {
        Frame::SetUp();
        m_serverUp = m_server.start(path(QStringLiteral("fbserver")), IniKeys::DbUser.defaultValue,
                                    IniKeys::DbPassword.defaultValue, &m_serverError);
        if (!m_serverUp)
            return;
        Cmn::DbPath = m_server.databasePath(path(QStringLiteral("SMSDB.FDB")));
        createDatabase();
        ASSERT_TRUE(m_dm->ConnectAtStart());
        TCtrl c = TCtrl::Defaults();
        c.SEND_INTERVAL = 0;
        m_dm->SaveCtrl(c);
        m_dm = std::make_unique<TdmCmn>();
        const int base = LinkTest::freePorts(1);
        ASSERT_GT(base, 0);
        writeDevices({{base, 0, QStringLiteral("本店")}});
        m_sim = std::make_unique<LinkTest::PhoneSim>(
            QStringList{QStringLiteral("--port"), QString::number(base)});
        ASSERT_PHONES(*m_sim);
        start();
        m_frame->show();
    }
    void TearDown() override
    {
        Frame::TearDown();
        m_sim.reset();
        m_server.stop();
    }
    // A saved job of n rows.
    QString writeJob(const QString &name, int n)
    {
        TPeltoTelObject job;
        job.Title = name;
        job.Message = QStringLiteral("お知らせ");
        for (int i = 1; i <= n; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i;
            r->TelNo = QStringLiteral("0900000%1").arg(i, 4, 10, QLatin1Char('0'));
        }
        const QString file = path(name + QStringLiteral(".qjb"));
        job.SaveToFile(file);
        return file;
    }
    void closeJobWindow(int n)
    {
        for (QMdiSubWindow *sub : m_frame->mdiArea()->subWindowList())
            if (sub->widget() == m_frame->JobWindow(n))
                sub->close();
        ASSERT_TRUE(pumpUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return m_frame->JobWindow(n) == nullptr;
            },
            5000));
    }
    int loggedRows() const { return column(QStringLiteral("select count(*) from LOG_T")).value(0).toInt(); }

    FbTestServer m_server;
    bool m_serverUp = false;
    QString m_serverError;
    std::unique_ptr<LinkTest::PhoneSim> m_sim;
};

// The database server goes away in the middle of a run and stays away until the run is over: the
// sends go on, the stop tells how many send-log rows it could not write and keeps them in the
// journal. Opened again while the server is still away, the job tells how many are still unwritten;
// once the server is back, the next opening writes them: every send is in the send log, once.
TEST_F(FrameOnServer, ADatabaseLostInMidRunLosesNoSendLogRow)
{
    if (!m_serverUp)
        SKIP_UNLESS_CI(m_serverError.toStdString());
    constexpr int Rows = 40;
    const QString file = writeJob(QStringLiteral("途中停止"), Rows);
    Dialogs::Script script;
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    TfrmProcess *w = m_frame->JobWindow(1);
    w->btnStartClick();
    ASSERT_FALSE(jobStopped(1)) << script.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return m_sim->journal().size() >= 10; }, 60000));
    m_server.stop();
    ASSERT_TRUE(pumpUntil([this] { return jobStopped(1); }, 120000));
    ASSERT_EQ(int(m_sim->journal().size()), Rows);
    // what the stop said: the rows it could not write, and the history row it could not update
    int missing = -1;
    for (int n = 0; n <= Rows && missing < 0; ++n)
        if (script.texts().contains(JournalTexts::MsgSendLogPending.arg(n)))
            missing = n;
    ASSERT_GE(missing, Rows - 12) << script.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_EQ(TPeltoTelObject::Load(file)->CallCnt, Rows);

    // opened again with the server still away: how many are still unwritten, and the journal stays
    closeJobWindow(1);
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    bool toldMissing = false;
    for (const QString &text : script.texts())
        toldMissing |= text.contains(JournalTexts::MsgSendLogPending.arg(missing));
    EXPECT_TRUE(toldMissing) << script.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QFile::exists(TResultJournal::PathFor(file)));

    // with the server back, the next opening writes them
    closeJobWindow(1);
    QString error;
    ASSERT_TRUE(m_server.restart(&error)) << error.toStdString();
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    EXPECT_EQ(script.texts(), QStringList{JournalTexts::MsgSendLogRestored.arg(missing)});
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_EQ(loggedRows(), Rows);
    EXPECT_EQ(column(QStringLiteral("select count(distinct TEL_NO) from LOG_T")),
              QStringList{QString::number(Rows)});
}

// A job whose run broke off, opened while the database server is away: its results are put back
// but their send-log rows cannot be written. The operator resets a row and saves: the file now holds
// the results, and opening it again (the server back) does not put the old result back nor ask
// again; the send-log row of that send is written, once, and the journal is gone.
TEST_F(FrameOnServer, ARecoveryIsAdoptedOnceAndGoesWithTheNextCleanSave)
{
    if (!m_serverUp)
        SKIP_UNLESS_CI(m_serverError.toStdString());
    const QString file = writeJob(QStringLiteral("復旧"), 3);
    {
        TResultJournal journal;
        journal.begin(file, 7, DateTimeUtil::now() - 0.01, 1);
        const double t = DateTimeUtil::now() - 0.005;
        journal.sending(0, 1, QStringLiteral("09000000001"), 1, t);
        journal.result(0, 1, QStringLiteral("09000000001"), 1, t, 2, QStringLiteral("1"), 1,
                       QStringLiteral("08011112222"), t + 2.0 / 86400);
    }
    m_server.stop();
    Dialogs::Script script;
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    TfrmProcess *w = m_frame->JobWindow(1);
    ASSERT_EQ(w->state().Dest.row(0).ResultCd, 1);
    EXPECT_TRUE(w->modified());
    // the operator resets the row and saves
    TDestRow reset = w->state().Dest.row(0);
    reset.DtFrom = 0.0;
    reset.ProcSec = -1;
    reset.ExecNum.clear();
    reset.ResultNm.clear();
    reset.MyTelNo.clear();
    reset.ChNo = -1;
    reset.ResultCd = 0;
    w->state().Dest.setRow(0, std::move(reset));
    m_frame->FileSave(w, false);
    EXPECT_FALSE(w->modified());
    closeJobWindow(1);

    QString error;
    ASSERT_TRUE(m_server.restart(&error)) << error.toStdString();
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    w = m_frame->JobWindow(1);
    EXPECT_EQ(w->state().Dest.row(0).ResultCd, 0);
    EXPECT_FALSE(w->modified());
    EXPECT_EQ(script.texts(), QStringList{JournalTexts::MsgSendLogRestored.arg(1)});
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_EQ(column(QStringLiteral("select TEL_NO from LOG_T")), QStringList{QStringLiteral("09000000001")});
    // and once more: nothing left to recover
    closeJobWindow(1);
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(loggedRows(), 1);
}

// Two lines with their phones, so job windows may open (one per line for opened files).
class FrameWithLines : public Frame
{
protected:
    void SetUp() override
    {
        Frame::SetUp();
        createDatabase();
        m_base = LinkTest::freePorts(2);
        ASSERT_GT(m_base, 0);
        writeDevices({{m_base, 0, QStringLiteral("本店")}, {m_base + 1, 0, QStringLiteral("支店")}});
        m_sim = std::make_unique<LinkTest::PhoneSim>(
            QStringList{QStringLiteral("--port"), QString::number(m_base), QStringLiteral("--count"),
                        QStringLiteral("2")});
        ASSERT_PHONES(*m_sim);
        start();
        // Every dialog of these tests is scripted: an unexpected one fails instead of waiting.
        m_script = std::make_unique<Dialogs::Script>();
    }
    void TearDown() override
    {
        Frame::TearDown();
        m_script.reset();
        m_sim.reset();
    }
    // A new job window titled so, saved to the file through the save dialog.
    TfrmProcess *newSavedJob(const QString &title, const QString &file)
    {
        m_frame->FileNew1Execute();
        TfrmProcess *w = m_frame->JobWindow(m_frame->ProcessFormCnt());
        if (!w)
            return nullptr;
        w->findChild<QLineEdit *>(QStringLiteral("edtTitle"))->setText(title);
        m_script->answerPath(file);
        m_frame->FileSave1Execute();
        m_script->clear();
        return w;
    }
    void closeJobWindow(TfrmProcess *w)
    {
        const int n = w->FfrmID();
        for (QMdiSubWindow *sub : m_frame->mdiArea()->subWindowList())
            if (sub->widget() == w)
                sub->close();
        EXPECT_TRUE(pumpUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return m_frame->JobWindow(n) == nullptr;
            },
            5000));
    }

    int m_base = 0;
    std::unique_ptr<LinkTest::PhoneSim> m_sim;
    std::unique_ptr<Dialogs::Script> m_script;
};

TEST_F(FrameWithLines, OpeningSavingAndTheRulesOnJobWindowNumbers)
{
    ASSERT_EQ(lineCount(), 2);
    const QString fileA = path(QStringLiteral("案内A.qjb"));
    const QString fileB = path(QStringLiteral("案内B.qjb"));
    TfrmProcess *a = newSavedJob(QStringLiteral("春の案内"), fileA);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(QFileInfo::exists(fileA));
    EXPECT_TRUE(a->hasFile());
    EXPECT_EQ(m_frame->recentFiles().value(0), fileA);
    EXPECT_TRUE(m_frame->action(QStringLiteral("FileSave1"))->isEnabled());

    // the file of an open window again: refused, that window comes to the front
    Dialogs::Script &script = *m_script;
    script.clear();
    m_frame->OnCopyData(fileA);
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgAlreadyOpen});
    EXPECT_EQ(m_frame->ProcessFormCnt(), 1);
    EXPECT_EQ(m_frame->mdiArea()->activeSubWindow()->widget(), a);

    // a window closed: its file opens normally in the free number
    closeJobWindow(a);
    EXPECT_EQ(m_frame->ProcessFormCnt(), 0);
    script.clear();
    EXPECT_EQ(m_frame->PeltoTelFileOpen(fileA), 1);
    EXPECT_TRUE(script.shown().empty());
    TfrmProcess *reopened = m_frame->JobWindow(1);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->titleText(), QStringLiteral("春の案内"));
    EXPECT_EQ(reopened->filePath(), fileA);
    EXPECT_FALSE(reopened->modified());

    // one window per line: two lines, two windows; a third file is refused, "新規" still opens
    ASSERT_NE(newSavedJob(QStringLiteral("夏の案内"), fileB), nullptr);
    closeJobWindow(m_frame->JobWindow(2));
    EXPECT_EQ(m_frame->PeltoTelFileOpen(fileB), 2);
    const QString fileC = path(QStringLiteral("案内C.qjb"));
    ASSERT_TRUE(QFile::copy(fileB, fileC));
    closeJobWindow(m_frame->JobWindow(2));
    EXPECT_EQ(m_frame->PeltoTelFileOpen(fileB), 2);
    script.clear();
    m_frame->FileNew1Execute();
    EXPECT_TRUE(script.shown().empty());
    EXPECT_EQ(m_frame->ProcessFormCnt(), 3);
    // window 2 opened its file anew, so the copy is another job: no free number for it
    EXPECT_EQ(m_frame->PeltoTelFileOpen(fileC), -1);
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgMaxLines});
    closeJobWindow(m_frame->JobWindow(2));
    TfrmProcess *third = m_frame->JobWindow(3);
    third->findChild<QLineEdit *>(QStringLiteral("edtTitle"))->setText(QStringLiteral("秋"));
    script.answerPath(path(QStringLiteral("案内D")));
    m_frame->FileSave(third, true);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("案内D.qjb"))));
    EXPECT_EQ(m_frame->PeltoTelFileOpen(fileB), 2);
    script.clear();
    EXPECT_EQ(m_frame->PeltoTelFileOpen(path(QStringLiteral("案内D.qjb"))), -1);
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgAlreadyOpen});
}

// A job whose journal cannot be read in full: the window tells it in a box, every row the journal
// cannot account for reads "送信不明", and the job stays usable: the window's save keeps the rows
// and the journal goes with it, and the job opens again without a word.
TEST_F(FrameWithLines, ADamagedJournalIsToldInABoxAndTheJobStaysUsable)
{
    const QString file = path(QStringLiteral("途中.qjb"));
    {
        TPeltoTelObject job;
        job.Title = QStringLiteral("途中で止まった案内");
        job.Message = QStringLiteral("ご案内");
        job.DtFrom = DateTimeUtil::now() - 0.01; // as the start of the run saved it
        for (int i = 1; i <= 3; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i;
            r->TelNo = QStringLiteral("0901111000") + QString::number(i);
        }
        job.SaveToFile(file);
        QFile journal(TResultJournal::PathFor(file));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write(QByteArray::fromHex("93014809fffe20676172626167650a000000"));
    }
    Dialogs::Script &script = *m_script;
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    ASSERT_EQ(script.shown().size(), 1u) << script.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(script.shown()[0].icon, Dialogs::Icon::Warning);
    EXPECT_EQ(script.shown()[0].text,
              JournalTexts::MsgDamaged + QStringLiteral("\r\n") + JournalTexts::MsgDamagedUnknown.arg(3));
    TfrmProcess *w = m_frame->JobWindow(1);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->modified());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(w->state().Dest.cellText(row, TDestModel::ColResult), JournalTexts::UnknownResult);

    m_frame->FileSave1Execute();
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
    EXPECT_EQ(TPeltoTelObject::Load(file)->ConNGCnt, 3);
    closeJobWindow(w);
    script.clear();
    ASSERT_EQ(m_frame->PeltoTelFileOpen(file), 1);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(m_frame->JobWindow(1)->modified());
}

TEST_F(FrameWithLines, SettingsCommandsWaitForEveryJobWindowToClose)
{
    m_frame->FileNew1Execute();
    ASSERT_EQ(m_frame->ProcessFormCnt(), 1);
    Dialogs::Script &script = *m_script;
    script.clear();
    m_frame->actDialParamExecute();
    m_frame->actDeviceSetupExecute();
    m_frame->actFileSetExecute();
    m_frame->actNotCallTelExecute();
    m_frame->actFileDeleteExecute();
    EXPECT_EQ(script.texts(),
              (QStringList{TfrmFrame::MsgCloseJobsForSettings, TfrmFrame::MsgCloseJobsForSettings,
                           TfrmFrame::MsgCloseJobsForSettings, TfrmFrame::MsgCloseJobsForDoNotSend,
                           TfrmFrame::MsgCloseJobsForDelete}));
    EXPECT_TRUE(m_frame->lines()->AndroidTimer()->isActive());
    EXPECT_EQ(m_frame->dialParamWindow(), nullptr);
    EXPECT_EQ(m_frame->notCallTelWindow(), nullptr);
    EXPECT_EQ(m_frame->mdiArea()->subWindowList().size(), 1);
    EXPECT_FALSE(m_frame->findChild<QToolButton *>(QStringLiteral("btnSetup"))->isChecked());
    EXPECT_FALSE(m_frame->findChild<TfrmDelete *>());

    // the history may be open while jobs run; the export is refused while one runs
    script.clear();
    m_frame->HistoryExecute();
    EXPECT_NE(m_frame->historyWindow(), nullptr);
    m_frame->JobWindow(1)->run()->setJobStopped(false);
    m_frame->ExportActionExecute();
    m_frame->JobWindow(1)->run()->setJobStopped(true);
    EXPECT_EQ(script.texts(), QStringList{ExportText::MsgJobsRunning});
}

TEST_F(FrameWithLines, ARunOfTheHistoryOpensThroughTheJobFileOpening)
{
    const QString file = path(QStringLiteral("案内.qjb"));
    TfrmProcess *w = newSavedJob(QStringLiteral("冬の案内"), file);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QFile::copy(file, Cmn::HistoryDir + QStringLiteral("/run1.qjb")));
    exec(QStringLiteral("insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, FILE_NAME) values "
                        "(1, '2024/03/01 09:00:00', '2024/03/01 09:00:00', '冬の案内', 1, 'run1.qjb')"));
    m_frame->HistoryExecute();
    TfrmHistory *history = m_frame->historyWindow();
    ASSERT_NE(history, nullptr);
    history->cbxFromDate()->setChecked(false);
    history->cbxToDate()->setChecked(false);
    history->SearchHistory();
    ASSERT_TRUE(pumpUntil([&] { return history->btnSearch()->isEnabled(); }, 20000));
    ASSERT_EQ(history->ShownRowCount(), 1);
    history->sgdMain()->selectRow(0);

    // the same job is open: the opening's own warning, and "開く" is enabled again
    Dialogs::Script &script = *m_script;
    script.clear();
    history->sgdMainDblClick();
    EXPECT_EQ(script.texts(), QStringList{TfrmFrame::MsgAlreadyOpen});
    EXPECT_EQ(m_frame->ProcessFormCnt(), 1);
    EXPECT_TRUE(m_frame->action(QStringLiteral("FileOpen1"))->isEnabled());

    closeJobWindow(w);
    script.clear();
    history->sgdMainDblClick();
    EXPECT_TRUE(script.shown().empty());
    TfrmProcess *opened = m_frame->JobWindow(1);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->filePath(), Cmn::HistoryDir + QStringLiteral("/run1.qjb"));
    EXPECT_EQ(opened->titleText(), QStringLiteral("冬の案内"));
    EXPECT_TRUE(m_frame->action(QStringLiteral("FileOpen1"))->isEnabled());
    EXPECT_TRUE(logText().contains(QStringLiteral("TfrmFrame.PeltoTelFileOpen FileName=") + Cmn::HistoryDir +
                                   QStringLiteral("/run1.qjb")));
}

TEST_F(FrameWithLines, ClosingAsksEveryJobWindowAndOneRefusalKeepsTheProgram)
{
    m_frame->FileNew1Execute();
    m_frame->FileNew1Execute();
    ASSERT_EQ(m_frame->ProcessFormCnt(), 2);
    m_frame->JobWindow(2)->setModified(true);
    m_frame->show();

    Dialogs::Script &script = *m_script;
    script.clear();
    script.answer(Dialogs::Cancel); // "変更を保存しますか？" of window 2
    EXPECT_FALSE(m_frame->close());
    EXPECT_FALSE(m_frame->Closing());
    EXPECT_TRUE(m_frame->TimerProc()->isActive());
    EXPECT_EQ(script.texts(), QStringList{QStringLiteral("変更を保存しますか？")});

    script.clear();
    script.answer(Dialogs::No);
    EXPECT_TRUE(m_frame->close());
    EXPECT_TRUE(m_frame->Closing());
    EXPECT_FALSE(m_frame->TimerProc()->isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_frame->ProcessFormCnt(), 0);
}

// A job file of rows with a message, as the tool or another window wrote it.
QString writeJobFile(const QString &file, const QString &title, int rows)
{
    TPeltoTelObject job;
    job.Title = title;
    job.Message = QStringLiteral("ご案内 <#名前#>様");
    for (int i = 0; i < rows; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0902%1").arg(i, 7, 10, QLatin1Char('0'));
    }
    job.SaveToFile(file);
    return file;
}

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A named pipe, a folder, a link to a device and a link to nothing where the window expects a job
// file or a destination list: handed over, dropped, imported or chosen as the target of a save,
// each gives one box at once (a pipe never holds the window) and the window goes on.
TEST_F(FrameWithLines, FilesThatAreNotRegularAreRefusedByEveryOpener)
{
    const QString kinds[] = {QStringLiteral("fifo"), QStringLiteral("folder"), QStringLiteral("device"),
                             QStringLiteral("dangling")};
    for (const QString &kind : kinds) {
        for (const QString &ext : {QStringLiteral(".qjb"), QStringLiteral(".csv")}) {
            const QByteArray at = QFile::encodeName(path(kind + ext));
            if (kind == QLatin1String("fifo"))
                ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
            else if (kind == QLatin1String("folder"))
                ASSERT_TRUE(QDir().mkdir(path(kind + ext)));
            else
                ASSERT_EQ(::symlink(kind == QLatin1String("device") ? "/dev/zero" : "/nonexistent/x",
                                    at.constData()),
                          0);
        }
    }
    // Should an opener still wait on a pipe, a writer comes after 5 s: the test then fails on the
    // time instead of hanging.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        for (int i = 0; i < 50 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const char *name : {"fifo.qjb", "fifo.csv"}) {
            const int fd =
                ::open(QFile::encodeName(path(QString::fromLatin1(name))).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    const auto joinUnblock = qScopeGuard([&] {
        done = true;
        unblock.join();
    });

    TfrmProcess *w = newSavedJob(QStringLiteral("受付"), path(QStringLiteral("受付.qjb")));
    ASSERT_NE(w, nullptr);
    Dialogs::Script &script = *m_script;
    for (const QString &kind : kinds) {
        const QString qjb = path(kind + QStringLiteral(".qjb"));
        const struct
        {
            const char *opener;
            std::function<void()> open;
        } openers[] = {
            {"hand-over", [&] { m_frame->OnCopyData(qjb); }},
            {"drop", [&] { m_frame->OnDropFiles({qjb}); }},
            {"import",
             [&] {
                 script.answerPath(path(kind + QStringLiteral(".csv")));
                 ImportDestinations(*w);
             }},
            {"save as",
             [&] {
                 script.answerPath(qjb);
                 m_frame->action(QStringLiteral("FileSaveAs1"))->trigger();
             }},
        };
        for (const auto &o : openers) {
            SCOPED_TRACE(std::string(o.opener) + " of " + kind.toStdString());
            script.clear();
            QElapsedTimer t;
            t.start();
            o.open();
            EXPECT_LT(t.elapsed(), 4000);
            const std::vector<Dialogs::Shown> shown = script.shown();
            const auto boxes = std::count_if(shown.begin(), shown.end(), [](const Dialogs::Shown &d) {
                return d.kind == Dialogs::Shown::Kind::Message;
            });
            ASSERT_EQ(boxes, 1) << script.texts().join(u'|').toStdString();
            const QString text = script.texts().constLast();
            if (kind != QLatin1String("dangling")) {
                EXPECT_TRUE(text.contains(QStringLiteral("は通常のファイルではないため使えません")))
                    << text.toStdString();
            }
            EXPECT_EQ(m_frame->ProcessFormCnt(), 1);
            EXPECT_EQ(w->filePath(), path(QStringLiteral("受付.qjb")));
        }
        EXPECT_FALSE(QFileInfo(qjb).isFile() && !QFileInfo(qjb).isSymLink()) << "replaced by a job file";
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/dev/zero.lock")));
}

// While the boxes are real: a hand-over while an error box shows is not shown but counted, and
// once that box is closed one box tells how many there were.
TEST_F(Frame, BoxesOfHandOversWhileOneShowsAreCountedInOneBoxAfterIt)
{
    createDatabase();
    {
        Dialogs::Script script;
        script.answer(Dialogs::No);
        start();
    }
    Dialogs::installWidgets();
    const auto noWidgets = qScopeGuard([] { Dialogs::installPresenter(nullptr); });
    QStringList seen; // texts of the boxes, in the order they were closed
    int inside = -1;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, m_frame.get(), [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seen.isEmpty() && inside < 0) {
            // inside the first box: three more hand-overs of missing files
            for (int i = 2; i <= 4; ++i)
                m_frame->OnCopyData(path(QStringLiteral("missing%1.qjb").arg(i)));
            inside = Dialogs::notShownCount();
        }
        seen << box->text();
        box->close();
    });
    closer.start();
    m_frame->OnCopyData(path(QStringLiteral("missing1.qjb")));
    EXPECT_EQ(inside, 3);
    EXPECT_TRUE(pumpUntil([&] { return seen.size() >= 2; }, 5000)) << seen.join(u'|').toStdString();
    pumpUntil([] { return false; }, 300); // no further box
    closer.stop();
    ASSERT_EQ(seen.size(), 2) << seen.join(u'|').toStdString();
    EXPECT_TRUE(seen[0].contains(QStringLiteral("missing1.qjb"))) << seen[0].toStdString();
    EXPECT_EQ(seen[1], Dialogs::MsgNotShown.arg(3));
    EXPECT_EQ(Dialogs::notShownCount(), 0);
    const QString log = logText();
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(log.contains(
            QStringLiteral("Dialogs.Show not shown while another dialog shows. Kind=エラー Text=") +
            QStringLiteral("Error opening \"") + path(QStringLiteral("missing%1.qjb").arg(i))))
            << i;
}

// A run holds its job file: another window cannot save onto it (a warning, the file as it was),
// the running window's own save goes through, and after the stop the file is free again.
TEST_F(FrameWithLines, AnotherWindowCannotSaveOntoTheFileOfARunningJob)
{
    m_frame->show(); // the job windows build their lines when shown
    const QString file = writeJobFile(path(QStringLiteral("送信中.qjb")), QStringLiteral("送信中"), 40);
    const int id = m_frame->PeltoTelFileOpen(file);
    ASSERT_GT(id, 0);
    TfrmProcess *running = m_frame->JobWindow(id);
    Dialogs::Script &script = *m_script;
    script.clear();
    running->btnStartClick();
    ASSERT_TRUE(running->isRunning()) << script.texts().join(u'|').toStdString();
    const QByteArray atTheStart = bytesOf(file);

    m_frame->FileNew1Execute();
    TfrmProcess *other = m_frame->JobWindow(m_frame->ProcessFormCnt());
    ASSERT_NE(other, running);
    other->findChild<QLineEdit *>(QStringLiteral("edtTitle"))->setText(QStringLiteral("別の案内"));
    script.clear();
    script.answerPath(file);
    m_frame->FileSave(other, true);
    ASSERT_EQ(script.shown().size(), 2u); // the save dialog, then the warning
    EXPECT_EQ(script.shown().back().text, JobLockTexts::MsgBusySave);
    EXPECT_EQ(script.shown().back().icon, Dialogs::Icon::Warning);
    EXPECT_EQ(bytesOf(file), atTheStart);
    EXPECT_TRUE(other->modified());
    EXPECT_FALSE(other->hasFile());

    script.clear();
    m_frame->FileSave(running, false);
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(u'|').toStdString();
    running->btnAllStopClick();
    EXPECT_FALSE(running->isRunning());
    TJobFileLock after(file);
    EXPECT_EQ(after.tryLock(), TJobFileLock::Result::Taken);
}

// A termination request: nobody is asked. The running job stops as "停止" stops it (its results
// saved, its file free), a window with ordinary unsaved edits keeps them in a copy beside its job
// file, which itself stays as it was, and the main window closes.
TEST_F(FrameWithLines, AtATerminationRequestNothingIsAskedAndNothingIsLost)
{
    m_frame->show(); // the job windows build their lines when shown
    const QString fileA = writeJobFile(path(QStringLiteral("送信.qjb")), QStringLiteral("送信"), 20);
    const int a = m_frame->PeltoTelFileOpen(fileA);
    ASSERT_GT(a, 0);
    TfrmProcess *running = m_frame->JobWindow(a);
    running->btnStartClick();
    ASSERT_TRUE(running->isRunning());
    ASSERT_TRUE(pumpUntil([&] { return m_sim->journal().size() >= 2; }, 20000));

    const QString fileB = path(QStringLiteral("編集中.qjb"));
    TfrmProcess *edited = newSavedJob(QStringLiteral("編集中"), fileB);
    ASSERT_NE(edited, nullptr);
    const QByteArray bBefore = bytesOf(fileB);
    edited->findChild<QLineEdit *>(QStringLiteral("edtTitle"))->setText(QStringLiteral("編集中・変更あり"));
    ASSERT_TRUE(edited->modified());

    Dialogs::Script &script = *m_script;
    script.clear();
    Dialogs::setUnattended(true);
    const auto attended = qScopeGuard([] { Dialogs::setUnattended(false); });
    EXPECT_TRUE(m_frame->close());
    EXPECT_TRUE(script.shown().empty()) << script.texts().join(u'|').toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_frame->ProcessFormCnt(), 0);

    const auto savedA = TPeltoTelObject::Load(fileA);
    EXPECT_NE(savedA->DtTo, 0.0);
    EXPECT_TRUE(pumpUntil([&] { return size_t(savedA->CallCnt) == m_sim->journal().size(); }, 3000))
        << savedA->CallCnt << " saved, " << m_sim->journal().size() << " answered";
    EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(fileA)));
    TJobFileLock lock(fileA);
    EXPECT_EQ(lock.tryLock(), TJobFileLock::Result::Taken);

    EXPECT_EQ(bytesOf(fileB), bBefore);
    const QStringList copies =
        QDir(path(QString())).entryList({QStringLiteral("編集中.recovered-*.qjb")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(TPeltoTelObject::Load(path(copies.first()))->Title, QStringLiteral("編集中・変更あり"));
    EXPECT_TRUE(logText().contains(QStringLiteral("TfrmProcess.FormClose unsaved changes kept in ")));
}

// A phone of the simulator that checks its connection with a keep-alive every 200 ms. A thread of
// the test notes the time of each answer of the PC as the phone receives it (the simulator's
// trace, written to a file), whatever the main thread of the test is doing.
class CheckingPhone
{
public:
    explicit CheckingPhone(int port)
    {
        m_process.setProgram(QStringLiteral(PHONESIM_PATH));
        m_process.setArguments({QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--keepalive"), QStringLiteral("200"),
                                QStringLiteral("--verbose"), QStringLiteral("--out"),
                                m_dir.filePath(QStringLiteral("sms.jsonl")), QStringLiteral("--reconnect"),
                                QStringLiteral("100")});
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("trace.txt")));
        LinkTest::endWithParent(m_process);
        m_process.start();
        // Started, and still running once it has read its options.
        m_started = m_process.waitForStarted(5000) && !m_process.waitForFinished(300);
        m_watcher =
            std::thread([this, trace = QFile::encodeName(m_dir.filePath(QStringLiteral("trace.txt")))] {
                qsizetype seen = 0;
                while (!m_stop) {
                    QFile f(QFile::decodeName(trace));
                    if (f.open(QIODevice::ReadOnly)) {
                        // The keep-alive answer TAB LF TAB ACK CR as the simulator prints what it receives.
                        const qsizetype answers = f.readAll().count("\\t\\n\\t\\x06");
                        std::lock_guard lock(m_mutex);
                        for (; seen < answers; ++seen)
                            m_answers.push_back(std::chrono::steady_clock::now());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    ~CheckingPhone()
    {
        m_stop = true;
        m_watcher.join();
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    bool started() const { return m_started; }
    std::vector<std::chrono::steady_clock::time_point> answers() const
    {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_started = false;
    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_answers;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

// The longest time between two of the moments, counted from `from` to `to`.
std::chrono::milliseconds longestGap(const std::vector<std::chrono::steady_clock::time_point> &moments,
                                     std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point to)
{
    std::chrono::steady_clock::duration longest{};
    auto previous = from;
    for (const auto &m : moments) {
        if (m <= from || m >= to)
            continue;
        longest = std::max(longest, m - previous);
        previous = m;
    }
    longest = std::max(longest, to - previous);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

TEST_F(Frame, AWorkbookExportLeavesTheWindowAnsweringItsPhoneAndItsTimers)
{
    QProcess uno;
    uno.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import uno")});
    if (TExl::officeProgram().isEmpty() || !uno.waitForFinished(30000) || uno.exitCode() != 0) {
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "LibreOffice Calc (soffice) or python3-uno is missing";
        GTEST_SKIP() << "LibreOffice Calc (soffice) or python3-uno is missing";
    }
    // The template and the office's helper beside the program.
    ASSERT_TRUE(QDir().mkpath(Cmn::ExeDir + QStringLiteral("temp")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELTO_SOURCE_DIR "/resources/temp/export_list.xls"),
                            Cmn::ExeDir + QStringLiteral("temp/export_list.xls")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELTO_SOURCE_DIR "/resources/exl_uno.py"),
                            Cmn::ExeDir + QStringLiteral("exl_uno.py")));
    createDatabase();
    exec(QStringLiteral("insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, ORG_NAME) values (1, "
                        "'2024/03/01 08:00:00', '2024/03/01 08:00:00', '3月特売', 'C:\\jobs\\特売.qjb')"));
    // 20,000 sends of a day, each message with its own name in it.
    exec(QStringLiteral(
        "execute block as declare i integer = 0; declare t timestamp; begin while (i < 20000) do begin "
        "t = dateadd(cast(i as bigint) * 4000 millisecond to timestamp '2024-03-01 00:00:00'); "
        "insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, CUST_NAME, ZIP_CD, "
        "ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values (:i + 1, 1, '08011112222', 1, :t, "
        "dateadd(3 second to :t), '090' || lpad(:i, 8, '0'), '山田 太郎' || :i, '100-0005', "
        "'東京都千代田区', "
        "'山田 太郎' || :i || '様 いつもご利用ありがとうございます。ペルト商店です。特売のお知らせです。', "
        "1, "
        "'成功', 1, 1); i = i + 1; end end"));

    const int port = LinkTest::freePort();
    writeDevices({{port, 0, QStringLiteral("本店")}});
    CheckingPhone phone(port);
    ASSERT_TRUE(phone.started());
    Dialogs::Script script;
    start(); // the device status window waits for the phone
    ASSERT_TRUE(pumpUntil([&] { return phone.answers().size() >= 2; }, 10000)) << "the phone checks";

    // The dispatcher's pass stands for every timer of the window.
    std::vector<std::chrono::steady_clock::time_point> ticks;
    QTimer dispatcher;
    dispatcher.setInterval(500);
    QObject::connect(&dispatcher, &QTimer::timeout, &dispatcher,
                     [&] { ticks.push_back(std::chrono::steady_clock::now()); });
    dispatcher.start();

    whenModal<TfrmExportDlg>([](TfrmExportDlg &dlg) {
        dlg.setRange(QDate(2024, 3, 1), QDate(2024, 3, 1));
        dlg.setFileType(1);
        dlg.accept();
    });
    const QString xls = path(QStringLiteral("送信履歴.xls"));
    script.answerPath(xls);
    script.answer(Dialogs::No); // do not open the file
    QAction *exportAction = m_frame->action(QStringLiteral("ExportAction"));
    const auto begun = std::chrono::steady_clock::now();
    m_frame->ExportActionExecute();
    // While it runs, the command waits and the export can be stopped.
    const bool offWhileRunning = !exportAction->isEnabled();
    auto *cancel = m_frame->progressBar()->findChild<QToolButton *>(QStringLiteral("btnExportCancel"));
    const bool cancelShown =
        cancel && cancel->isVisibleTo(m_frame->progressBar()) && cancel->text() == QStringLiteral("中止");
    ASSERT_TRUE(pumpUntil([&] { return script.texts().contains(ExportText::MsgDoneOpen); }, 180000))
        << script.texts().join(u'|').toStdString();
    const auto ended = std::chrono::steady_clock::now();
    dispatcher.stop();

    EXPECT_TRUE(offWhileRunning);
    EXPECT_TRUE(cancelShown);
    EXPECT_TRUE(exportAction->isEnabled());
    EXPECT_TRUE(QFileInfo(xls).size() > 1000000) << "20,000 rows in the workbook";
    const auto exported = std::chrono::duration_cast<std::chrono::milliseconds>(ended - begun);
    const auto tickGap = longestGap(ticks, begun, ended);
    const auto answerGap = longestGap(phone.answers(), begun, ended);
    RecordProperty("export_ms", int(exported.count()));
    RecordProperty("longest_timer_gap_ms", int(tickGap.count()));
    RecordProperty("longest_phone_answer_gap_ms", int(answerGap.count()));
    EXPECT_LT(tickGap.count(), 2000) << "the export took " << exported.count() << " ms";
    EXPECT_LT(answerGap.count(), 2000) << "the export took " << exported.count() << " ms";
}

} // namespace
