/*
 * Builds the program's main window. An MDI area holds the job and maintenance windows; menus and a
 * toolbar carry the commands, most of them run inside Guard. A three-panel status bar holds the
 * messages, the line lamp and the version, with the export's progress bar over the first panel.
 * Setup happens in steps: the constructor builds the widgets, FormCreate opens the runtime and
 * runs the start-up dialogs, and closeEvent closes the job windows and queues the quit. The
 * destructor deletes the remaining job windows and then calls FormDestroy, which stops the export,
 * saves state and shuts the runtime down.
 */
#include "FrameForm.h"

#include "AboutBox.h"
#include "AppException.h"
#include "DateTimeUtil.h"
#include "DeleteForm.h"
#include "DeviceSetupForm.h"
#include "DeviceStatusForm.h"
#include "DialParamSetForm.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "DoNotSendSet.h"
#include "ExportCommand.h"
#include "FileSetForm.h"
#include "HistoryForm.h"
#include "LineManager.h"
#include "NotCallTelForm.h"
#include "PeltoApplication.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "ProcessForm.h"
#include "RecentFiles.h"
#include "ReplyForm.h"
#include "Runtime.h"
#include "SendEngine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScopeGuard>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <limits>

const QString TfrmFrame::MsgNoJobWindowSelected = QStringLiteral("送信処理画面が表示・選択されていません。");
const QString TfrmFrame::MsgCloseJobsForSettings =
    QStringLiteral("設定を行うには送信処理画面をすべて閉じてください。");
const QString TfrmFrame::MsgCloseJobsForDoNotSend =
    QStringLiteral("登録を行うには送信処理画面をすべて閉じてください。");
const QString TfrmFrame::MsgCloseJobsForDelete =
    QStringLiteral("履歴削除するには送信処理画面をすべて閉じてください。");
const QString TfrmFrame::MsgHelpMissing = QStringLiteral("ヘルプファイルが見つかりません。");
const QString TfrmFrame::MsgStartFailed = QStringLiteral("プログラムの起動に失敗しました。");
const QString TfrmFrame::MsgAskDeviceSetup = QStringLiteral(
    "通信設定されていません。Androidスマホとの通信設定を行ってください。\r\n今すぐ設定を行いますか？");
const QString TfrmFrame::MsgNoChannel = QStringLiteral("有効なチャネルがありませんので画面を開けません。");
const QString TfrmFrame::MsgTooManyWindows =
    QStringLiteral("10") + QStringLiteral(" 画面を超えて画面を開けません。");
const QString TfrmFrame::MsgMaxLines = QStringLiteral("最大回線数を超えて画面を開けません。");
const QString TfrmFrame::MsgWrongType = QStringLiteral("ファイルの種類が異なります。");
const QString TfrmFrame::MsgAlreadyOpen = QStringLiteral("既に同じファイルが表示されています。");
const QString TfrmFrame::JobFileExtension = QStringLiteral(".qjb");
const QString TfrmFrame::JobFileFilter =
    QStringLiteral("ペルト(SMS版)ファイル(*.qjb)|*.qjb|すべてのファイル (*.*)|*.*");
const QString TfrmFrame::MsgCopied = QStringLiteral("ファイルコピーしました。デスクトップ上の \"") +
                                     QStringLiteral("ペルトSMS調査") +
                                     QStringLiteral("\" フォルダを確認してください。");

namespace {
const QString ExportDialogTitle = QStringLiteral("送信データを保存");
const QString ExportFilter = QStringLiteral("ｶﾝﾏ区切りﾌｧｲﾙ (*.csv)|*.csv|ｴｸｾﾙ ﾌｧｲﾙ (*.xls)|*.xls");
const QString SectionExport = QStringLiteral("EXPORT");
const QString VersionPrefix = QStringLiteral("SMS版 Version ");
const QString SurveyFolderName = QStringLiteral("ペルトSMS") + QStringLiteral("調査");
const QString HelpFile = QStringLiteral("help/index.html");

// Copies every file below `from` into `to`, replacing files of the same name; `skip` names files
// of the top folder that stay behind.
int CopyTree(const QString &from, const QString &to, const QStringList &skip)
{
    int copied = 0;
    QDir src(from);
    if (!src.exists())
        return 0;
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString rel = src.relativeFilePath(file);
        if (skip.contains(rel))
            continue;
        const QString target = to + QLatin1Char('/') + rel;
        // Each file's folder is created as it is met, so empty subfolders are not recreated.
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy does not overwrite, so an existing file is removed first.
        QFile::remove(target);
        if (QFile::copy(file, target))
            ++copied;
    }
    return copied;
}
} // namespace

TfrmFrame::TfrmFrame(Engine::TRuntime &runtime, QWidget *parent)
    : QMainWindow(parent)
    , m_mdi(new QMdiArea(this))
    , m_runtime(runtime)
    , m_handOver(new THandOverServer(this))
{
    setObjectName(QStringLiteral("frmFrame"));
    setWindowTitle(Cmn::AppTitle);
    // No close command in the title bar: the program ends through "終了(&X)" or the tray.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);
    setWindowIcon(QIcon(Cmn::ImgDir + QStringLiteral("peltosms.png")));
    resize(860, 715);
    // Centres the window on the primary screen's usable area. With no screen it stays where it was
    // placed.
    if (const QScreen *screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_mdi->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(m_mdi);

    // The actions come first: the menus and the toolbar look them up by object name through
    // action(), and a name not created yet would give null.
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    createLogos();

    restartProgram = [] {
        if (Cmn::Instance)
            Cmn::Instance->release();
        // The new process starts detached, with no arguments, and outlives this one.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    };

    // Taken from the event loop, never inside the socket's notification: what the opening shows
    // must not run a nested event loop in there.
    connect(m_handOver, &THandOverServer::pathReceived, this, &TfrmFrame::OnCopyData, Qt::QueuedConnection);
    // A failed listen is only logged. The window still works, but paths from a second start are
    // not received.
    if (!m_handOver->listen())
        LogAlways(QStringLiteral("TfrmFrame.FormCreate hand-over listen error."));
}

TfrmFrame::~TfrmFrame()
{
    // The job windows go first: while they are destroyed they still call this window and the send
    // engine. Every one of them, also one whose frame the area no longer lists (closed at the end
    // but not deleted yet).
    QList<QPointer<TfrmProcess>> jobs;
    // QPointer is used because destroying one job window may take another with it. A deleted entry
    // then reads as null, and deleting null does nothing.
    for (TfrmProcess *job : findChildren<TfrmProcess *>())
        jobs.append(job);
    for (const QPointer<TfrmProcess> &job : std::as_const(jobs))
        delete job.data();
    // m_created is set only once FormCreate has opened the runtime and the tray. A window whose
    // start-up failed skips the shutdown.
    if (m_created)
        FormDestroy();
    // Cleared so the application's exception handler no longer calls into this window.
    TPeltoApplication::setExceptionHandler({});
}

QAction *TfrmFrame::action(const QString &objectName) const
{
    // Null for an unknown name. Callers dereference the result, so every name used must have been
    // created in createActions.
    return findChild<QAction *>(objectName);
}

void TfrmFrame::createActions()
{
    // Every action made here runs its slot inside Guard, so an exception becomes an error box
    // instead of leaving the event loop.
    auto make = [this](const QString &name, const QString &text, void (TfrmFrame::*slot)()) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, slot] { Guard([this, slot] { (this->*slot)(); }); });
        return a;
    };
    make(QStringLiteral("FileNew1"), QStringLiteral("新規予想(&N)"), &TfrmFrame::FileNew1Execute)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // Built separately because FileOpen1Execute takes the sending action. Here it gets null, which
    // is not a recent-file entry, so the open dialog is used.
    auto *open = new QAction(QStringLiteral("開く(&O)"), this);
    open->setObjectName(QStringLiteral("FileOpen1"));
    connect(open, &QAction::triggered, this, [this] { Guard([this] { FileOpen1Execute(nullptr); }); });
    make(QStringLiteral("FileSave1"), QStringLiteral("ファイル保存"), &TfrmFrame::FileSave1Execute);
    make(QStringLiteral("FileSaveAs1"), QStringLiteral("名前を付けて保存"), &TfrmFrame::FileSaveAs1Execute);
    make(QStringLiteral("FileExit1"), QStringLiteral("終了(&X)"), &TfrmFrame::FileExit1Execute);
    make(QStringLiteral("ExportAction"), QStringLiteral("データ出力(&E)"), &TfrmFrame::ExportActionExecute);
    make(QStringLiteral("History"), QStringLiteral("履歴(&H)"), &TfrmFrame::HistoryExecute)
        ->setCheckable(true);
    make(QStringLiteral("actReplies"), QStringLiteral("受信一覧(&R)"), &TfrmFrame::RepliesExecute)
        ->setCheckable(true);
    make(QStringLiteral("actDialParam"), QStringLiteral("基本設定"), &TfrmFrame::actDialParamExecute);
    make(QStringLiteral("actNotCallTel"), QStringLiteral("発信禁止電話登録"),
         &TfrmFrame::actNotCallTelExecute);
    make(QStringLiteral("actFileSet"), QStringLiteral("ファイル出力先設定"), &TfrmFrame::actFileSetExecute);
    make(QStringLiteral("actFileDelete"), QStringLiteral("履歴データ削除"), &TfrmFrame::actFileDeleteExecute);
    make(QStringLiteral("actDeviceSetup"), QStringLiteral("通信設定"), &TfrmFrame::actDeviceSetupExecute);
    make(QStringLiteral("actHelpOpen"), QStringLiteral("ヘルプ表示"), &TfrmFrame::actHelpOpenExecute);
    make(QStringLiteral("HelpAbout1"), QStringLiteral("バージョン情報(&A)..."),
         &TfrmFrame::HelpAbout1Execute);

    auto window = [this](const QString &name, const QString &text, const std::function<void()> &f) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, f);
    };
    window(QStringLiteral("WindowCascade1"), QStringLiteral("重ねて表示(&C)"),
           [this] { m_mdi->cascadeSubWindows(); });
    // Horizontal: one above the other over the full width; vertical: side by side.
    auto tile = [this](bool horizontal) {
        QList<QMdiSubWindow *> windows;
        for (QMdiSubWindow *w : m_mdi->subWindowList())
            if (!w->isMinimized() && w->isVisible())
                windows << w;
        if (windows.isEmpty())
            return;
        const QRect area = m_mdi->viewport()->rect();
        const int n = int(windows.size());
        for (int i = 0; i < n; ++i) {
            // Restored first, because a maximised window would not take the geometry given to it.
            windows[i]->showNormal();
            if (horizontal)
                windows[i]->setGeometry(0, area.height() * i / n, area.width(), area.height() / n);
            else
                windows[i]->setGeometry(area.width() * i / n, 0, area.width() / n, area.height());
        }
    };
    window(QStringLiteral("WindowTileHorizontal1"), QStringLiteral("上下に並べて表示(&H)"),
           [tile] { tile(true); });
    window(QStringLiteral("WindowTileVertical1"), QStringLiteral("左右に並べて表示(&V)"),
           [tile] { tile(false); });
    window(QStringLiteral("WindowMinimizeAll1"), QStringLiteral("すべて最小化(&M)"), [this] {
        for (QMdiSubWindow *w : m_mdi->subWindowList())
            w->showMinimized();
    });
    window(QStringLiteral("WindowArrange1"), QStringLiteral("アイコンの整列(&A)"), [this] {
        // Minimised windows in a row along the bottom edge.
        int x = 0;
        // Each minimised window goes to the right of the one before, its bottom edge on the
        // viewport's bottom edge.
        for (QMdiSubWindow *w : m_mdi->subWindowList()) {
            if (!w->isMinimized())
                continue;
            w->move(x, m_mdi->viewport()->height() - w->height());
            x += w->width();
        }
    });
}

void TfrmFrame::createMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    m_fileMenu->addAction(action(QStringLiteral("FileNew1")));
    m_fileMenu->addAction(action(QStringLiteral("FileOpen1")));
    m_fileMenu->addAction(action(QStringLiteral("FileSave1")));
    m_fileMenu->addAction(action(QStringLiteral("FileSaveAs1")));
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(QStringLiteral("ExportAction")));
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(action(QStringLiteral("FileExit1")));
    m_fileMenu->addSeparator();
    m_recentFiles = new TRecentFiles(this);
    // Each recent entry passes its own action to FileOpen1Execute, which reads the path from it.
    for (int k = 0; k < TRecentFiles::RecentCount; ++k) {
        QAction *a = m_recentFiles->action(k);
        connect(a, &QAction::triggered, this, [this, a] { Guard([this, a] { FileOpen1Execute(a); }); });
        m_fileMenu->addAction(a);
    }

    QMenu *maint = menuBar()->addMenu(QStringLiteral("メンテナンス(&S)"));
    maint->addAction(action(QStringLiteral("History")));
    maint->addAction(action(QStringLiteral("actReplies")));
    maint->addSeparator();
    maint->addAction(action(QStringLiteral("actDialParam")));
    maint->addAction(action(QStringLiteral("actDeviceSetup")));
    maint->addAction(QStringLiteral("禁止番号登録"), this,
                     [this] { Guard([this] { actNotCallTelExecute(); }); });
    maint->addAction(QStringLiteral("履歴保存先設定"), this,
                     [this] { Guard([this] { actFileSetExecute(); }); });
    maint->addAction(QStringLiteral("履歴削除"), this, [this] { Guard([this] { actFileDeleteExecute(); }); });

    QMenu *window = menuBar()->addMenu(QStringLiteral("ウィンドウ(&W)"));
    for (const char *name : {"WindowCascade1", "WindowTileHorizontal1", "WindowTileVertical1",
                             "WindowMinimizeAll1", "WindowArrange1"})
        window->addAction(action(QLatin1String(name)));

    QMenu *help = menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    QAction *helpOpen = action(QStringLiteral("actHelpOpen"));
    help->addAction(helpOpen);
    helpOpen->setVisible(false); // reached from the toolbar's help button
    help->addAction(action(QStringLiteral("HelpAbout1")));
}

void TfrmFrame::createToolBar()
{
    QToolBar *bar = addToolBar(QStringLiteral("ToolBar1"));
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto button = [this, bar](QAction *source, const QString &caption) {
        auto *b = new QToolButton(bar);
        // The toolbar shows its own shorter caption, so a proxy action carries it. Triggering the
        // proxy triggers the source, and every change of the source copies its enabled and checked
        // state to the proxy.
        auto *proxy = new QAction(caption, b);
        proxy->setCheckable(source->isCheckable());
        connect(proxy, &QAction::triggered, source, &QAction::trigger);
        connect(source, &QAction::changed, proxy, [proxy, source] {
            proxy->setEnabled(source->isEnabled());
            proxy->setChecked(source->isChecked());
        });
        b->setDefaultAction(proxy);
        b->setObjectName(QStringLiteral("tb") + source->objectName());
        bar->addWidget(b);
        return b;
    };
    button(action(QStringLiteral("FileNew1")), QStringLiteral("新規"));
    button(action(QStringLiteral("FileOpen1")), QStringLiteral("開く"));
    button(action(QStringLiteral("FileSave1")), QStringLiteral("保存"));
    button(action(QStringLiteral("History")), QStringLiteral("履歴"));
    button(action(QStringLiteral("actReplies")), QStringLiteral("受信"));
    button(action(QStringLiteral("ExportAction")), QStringLiteral("出力"));

    m_setupMenu = new QMenu(this);
    m_setupMenu->addAction(action(QStringLiteral("actDialParam")));
    m_setupMenu->addAction(action(QStringLiteral("actDeviceSetup")));
    m_btnSetup = new QToolButton(bar);
    m_btnSetup->setObjectName(QStringLiteral("btnSetup"));
    m_btnSetup->setText(QStringLiteral("設定"));
    m_btnSetup->setCheckable(true);
    connect(m_btnSetup, &QToolButton::clicked, this, [this] {
        LogAlways(QStringLiteral("TfrmFrame.btnSetupClick"));
        const QPoint at = m_btnSetup->mapToGlobal(QPoint(m_btnSetup->width() / 2, m_btnSetup->height() / 2));
        // exec blocks until the menu closes, and then the button is unchecked again.
        m_setupMenu->exec(at);
        m_btnSetup->setChecked(false);
    });
    bar->addWidget(m_btnSetup);
    bar->addSeparator();
    button(action(QStringLiteral("WindowCascade1")), QStringLiteral("重ねる"));
    button(action(QStringLiteral("WindowTileHorizontal1")), QStringLiteral("上下"));
    button(action(QStringLiteral("WindowTileVertical1")), QStringLiteral("左右"));
    bar->addSeparator();
    button(action(QStringLiteral("actHelpOpen")), QStringLiteral("ヘルプ"));
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setText(QStringLiteral("終了"));
    connect(close, &QToolButton::clicked, this, [this] { Guard([this] { btnCloseClick(); }); });
    bar->addWidget(close);
}

void TfrmFrame::createStatusBar()
{
    // Panels 0 and 1 keep fixed widths. Panel 2 is released to any width and takes the status
    // bar's stretch.
    static const int widths[3] = {400, 180, 50};
    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setFixedWidth(widths[i]);
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
    }
    m_panels[2]->setMinimumWidth(widths[2]);
    m_panels[2]->setMaximumWidth(QWIDGETSIZE_MAX);

    // The export's progress lies over panel 0 while it runs.
    m_progressBar = new QProgressBar(m_panels[0]);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setVisible(false);

    // The lamp sits at the left end of panel 1, the line state after it.
    m_sbtnLine = new QToolButton(m_panels[1]);
    m_sbtnLine->setObjectName(QStringLiteral("sbtnLine"));
    m_sbtnLine->setAutoRaise(true);
    // The 18×18 lamp sits in panel 1's left corner. ShowLineState indents the text to leave room
    // for it.
    m_sbtnLine->setGeometry(1, 1, 18, 18);

    statusBar()->addWidget(m_panels[0]);
    statusBar()->addWidget(m_panels[1]);
    statusBar()->addWidget(m_panels[2], 1);
    m_panels[1]->setText(TLineManager::Indent + TLineManager::TextNotConfigured);
    m_panels[2]->setText(VersionPrefix + TVersion::current().Text);

    m_statusMenu = new QMenu(this);
    m_statusMenu->addAction(QStringLiteral("ログファイル等をデスクトップへコピー"), this,
                            [this] { Guard([this] { MenuItem1Click(); }); });
    statusBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(statusBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_statusMenu->popup(statusBar()->mapToGlobal(pos)); });
    // Needed so the progress bar follows panel 0's size.
    m_panels[0]->installEventFilter(this);
}

void TfrmFrame::createLogos()
{
    QWidget *viewport = m_mdi->viewport();
    m_imgLogoBig = new QLabel(viewport);
    m_imgLogoBig->setObjectName(QStringLiteral("imgLogoBig"));
    m_imgLogoBig->setPixmap(QPixmap(Cmn::ImgDir + QStringLiteral("logo_big.png")));
    m_imgLogoBig->adjustSize();
    m_imgLogoBig2 = new QLabel(viewport);
    m_imgLogoBig2->setObjectName(QStringLiteral("imgLogoBig2"));
    m_imgLogoBig2->setPixmap(QPixmap(Cmn::ImgDir + QStringLiteral("logo_big2.png")));
    m_imgLogoBig2->adjustSize();
    m_imgLogoBig2->setVisible(false);
    // Clicks on the logos reach eventFilter, and the viewport's resizes move them.
    m_imgLogoBig->installEventFilter(this);
    m_imgLogoBig2->installEventFilter(this);
    m_mdi->viewport()->installEventFilter(this);
    // Lowered under the subwindows, so open windows cover the logos.
    m_imgLogoBig->lower();
    m_imgLogoBig2->lower();
    placeLogos();
}

void TfrmFrame::placeLogos()
{
    // Null during construction, before createLogos has made the labels.
    if (!m_imgLogoBig)
        return;
    const QRect area = m_mdi->viewport()->rect();
    // Both logos share the bottom-right corner with a 16 pixel margin. Example: with a viewport
    // 800×600 (right 799, bottom 599) and a logo 200×100, the logos go to (583, 483).
    const QPoint at(area.right() - m_imgLogoBig->width() - 16, area.bottom() - m_imgLogoBig->height() - 16);
    m_imgLogoBig->move(at);
    m_imgLogoBig2->move(at);
}

void TfrmFrame::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placeLogos();
    if (m_progressBar)
        m_progressBar->setGeometry(1, 3, m_panels[0]->width() - 2, m_panels[0]->height() - 6);
}

bool TfrmFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton) {
            if (watched == m_imgLogoBig) {
                imgLogoBigClick();
                // Consumed, so the label sees no release.
                return true;
            }
            if (watched == m_imgLogoBig2) {
                imgLogoBig2Click();
                return true;
            }
        }
    }
    if (watched == m_mdi->viewport() && event->type() == QEvent::Resize)
        placeLogos();
    // The bar keeps the same 1 and 3 pixel insets as in resizeEvent.
    if (watched == m_panels[0] && event->type() == QEvent::Resize && m_progressBar)
        m_progressBar->setGeometry(1, 3, m_panels[0]->width() - 2, m_panels[0]->height() - 6);
    return QMainWindow::eventFilter(watched, event);
}

void TfrmFrame::imgLogoBigClick()
{
    m_imgLogoBig2->setVisible(true);
    m_imgLogoBig2->raise();
}

void TfrmFrame::imgLogoBig2Click()
{
    m_imgLogoBig2->setVisible(false);
}

QLabel *TfrmFrame::statusPanel(int index) const
{
    // Null outside 0 to 2.
    return (index >= 0 && index < 3) ? m_panels[index] : nullptr;
}

void TfrmFrame::Guard(const std::function<void()> &command)
{
    try {
        command();
    } catch (...) {
        AppException(TPeltoApplication::currentExceptionText());
    }
}

void TfrmFrame::AppException(const QString &message)
{
    ShowAppException(message, this);
}

// Returns false only when the runtime cannot be opened. The caller ends the program then.
// Everything after the open returns true, even if closing started meanwhile.
bool TfrmFrame::FormCreate()
{
    LogAlways(QStringLiteral("frmFrame.FormCreate begin"));
    resize(860, 715);
    TPeltoApplication::setExceptionHandler([this](const QString &message) { AppException(message); });
    FClosing = false;
    LogAlways(QStringLiteral("FMainFormhWnd=") + QString::number(quintptr(winId())));

    // The system, the database first; without it the program ends here. What fails later in its
    // bring-up (the do-not-send list, the settings) and in the dispatcher's passes reaches
    // AppException.
    m_runtime.reportError = [this](const QString &text) { AppException(text); };
    connect(&m_runtime, &Engine::TRuntime::lineEvent, this,
            [this](const QString &text) { m_panels[0]->setText(text); });
    connect(&m_runtime, &Engine::TRuntime::lineStateChanged, this, &TfrmFrame::ShowLineState);
    QString connectError;
    if (!m_runtime.open(&connectError)) {
        Dialogs::error(connectError);
        return false;
    }

    JobWindows.clear();
    m_lampNotUsable = QPixmap(Cmn::ImgDir + TLineManager::LampNotUsable);
    m_lampAllUsable = QPixmap(Cmn::ImgDir + TLineManager::LampAllUsable);
    ShowLineState(TLineManager::Indent + TLineManager::TextNotConfigured, TLineManager::LampNotUsable);
    m_panels[2]->setText(VersionPrefix + TVersion::current().Text);

    m_recentFiles->load();

    setAcceptDrops(true);
    action(QStringLiteral("FileSave1"))->setEnabled(false);
    m_exportFileName = ReadIniString(SectionExport, QStringLiteral("EXP_FILE_LAST_PATH"));
    m_jobSaveFileName = ReadIniString(SectionExport, QStringLiteral("PEL_FILE_LAST_PATH"));

    AddTrayIcon();
    m_created = true;

    TLineManager &lines = m_runtime.lines();
    if (lines.Count() > 0) {
        // A local modal dialog. Its address is kept so closeEvent can end it through abandon.
        TfrmDeviceStatus status(lines.TelComList(), this);
        m_statusWindow = &status;
        status.exec();
        m_statusWindow = nullptr;
        // closeEvent sets FClosing, so this shows whether a close came in while the dialog's loop
        // ran.
        if (FClosing)
            return true; // closed while waiting for the phones: nothing more to start
        lines.AndroidTimerTimer();
    } else {
        // One tick right away in both branches, so the line state is known before the timers
        // start.
        lines.AndroidTimerTimer();
        if (Dialogs::message(Dialogs::Icon::Error, MsgAskDeviceSetup, Dialogs::Yes | Dialogs::No, this) ==
            Dialogs::Yes)
            Guard([this] { actDeviceSetupExecute(); });
    }
    if (FClosing)
        return true;

    // Not reached when a close came during the start-up dialogs, so nothing starts on a closing
    // window.
    m_runtime.startTimers();
    LogAlways(QStringLiteral("TfrmFrame.FormCreate end"));
    return true;
}

void TfrmFrame::FormDestroy()
{
    // Runs its body once, whether the destructor or another caller reaches it first.
    if (m_destroyed)
        return;
    m_destroyed = true;
    LogAlways(QStringLiteral("TfrmFrame.FormDestroy"));
    // An export still running stops (its target stays as it was) before the retention deletes rows.
    delete findChild<TExportCommand *>(QString(), Qt::FindDirectChildrenOnly);
    // Only the export path is saved here.
    WriteIniString(SectionExport, QStringLiteral("EXP_FILE_LAST_PATH"), m_exportFileName);
    RemoveTrayIcon();
    m_lampNotUsable = QPixmap();
    m_lampAllUsable = QPixmap();
    // The sends in flight end, the lines disconnect, the retention at exit, the per-line logs go. On a
    // termination request the database is given little time (it may not answer).
    m_runtime.shutdown(Dialogs::unattended() ? Engine::TRuntime::ShutdownKind::Termination
                                             : Engine::TRuntime::ShutdownKind::Exit);
}

void TfrmFrame::ShowLineState(const QString &text, const QString &lampFile)
{
    m_panels[1]->setText(QStringLiteral("    ") + text); // room for the lamp at the left end
    m_lampFile = lampFile;
    // Any lamp file other than the all-usable one shows the not-usable image.
    const QPixmap &lamp = lampFile == TLineManager::LampAllUsable ? m_lampAllUsable : m_lampNotUsable;
    m_sbtnLine->setIcon(QIcon(lamp));
    // The tooltip drops the indentation that the panel text carries.
    m_sbtnLine->setToolTip(text.trimmed());
}

TLineManager *TfrmFrame::lines() const
{
    // Null until the runtime is open, and after a failed open.
    return m_runtime.isOpen() ? &m_runtime.lines() : nullptr;
}

Engine::TSendEngine *TfrmFrame::engine() const
{
    return m_runtime.isOpen() ? &m_runtime.engine() : nullptr;
}

QTimer *TfrmFrame::TimerProc() const
{
    return m_runtime.isOpen() ? m_runtime.engine().TimerProc() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Commands that do not depend on job windows.

void TfrmFrame::FileExit1Execute()
{
    LogAlways(QStringLiteral("TfrmFrame.FileExit1Execute"));
    close();
}

void TfrmFrame::btnCloseClick()
{
    LogAlways(QStringLiteral("TfrmFrame.btnCloseClick"));
    // Into the notification area; where there is none, minimised, so the window can come back.
    if (m_tray && m_tray->isVisible())
        hide();
    else
        showMinimized();
}

void TfrmFrame::Open1Click()
{
    showNormal();
    raise();
    activateWindow();
}

void TfrmFrame::Exit1Click()
{
    close();
}

void TfrmFrame::AddTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Created once. Later calls only show it again after RemoveTrayIcon hid it.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(Cmn::AppTitle);
        m_trayMenu = new QMenu(this);
        m_trayMenu->addAction(QStringLiteral("開く(&O)"), this, &TfrmFrame::Open1Click);
        m_trayMenu->addAction(QStringLiteral("終了(&C)"), this, &TfrmFrame::Exit1Click);
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A single click does nothing; a double click restores the window.
            if (reason == QSystemTrayIcon::DoubleClick)
                Open1Click();
        });
    }
    m_tray->show();
}

void TfrmFrame::RemoveTrayIcon()
{
    if (m_tray)
        m_tray->hide();
}

bool TfrmFrame::NoJobWindowOpen(const QString &refusal)
{
    // Counts job windows only. Maintenance windows do not block settings.
    if (ProcessFormCnt() == 0)
        return true;
    Dialogs::warning(refusal, this);
    return false;
}

TfrmDialParamSet *TfrmFrame::dialParamWindow() const
{
    return m_dialParam;
}

TfrmNotCallTel *TfrmFrame::notCallTelWindow() const
{
    return m_notCallTel;
}

TfrmReplies *TfrmFrame::repliesWindow() const
{
    return m_replies;
}

TfrmHistory *TfrmFrame::historyWindow() const
{
    return m_history;
}

void TfrmFrame::AddMaintenanceWindow(QWidget *form)
{
    QMdiSubWindow *sub = m_mdi->addSubWindow(form);
    // The frame deletes itself and the form when it is closed through the frame.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The window deletes itself when it closes (its own button included): its frame goes with it.
    connect(form, &QObject::destroyed, sub, &QObject::deleteLater);
    sub->move(0, 0);
    form->show();
    sub->show();
    m_mdi->setActiveSubWindow(sub);
}

void TfrmFrame::BringToFront(QWidget *form)
{
    // Only a form inside a subwindow is moved. A form without a frame is left as it is.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget())) {
        if (sub->isMinimized())
            sub->showNormal();
        m_mdi->setActiveSubWindow(sub);
        sub->raise();
    }
}

void TfrmFrame::ExportActionExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.ExportActionExecute begin"));
    // Looked up among direct children, so the command is created on first use and reused after.
    // Its cancel button stays attached.
    auto *command = findChild<TExportCommand *>(QString(), Qt::FindDirectChildrenOnly);
    if (!command) {
        ExportCommandHooks hooks;
        hooks.allJobsStopped = [this] { return m_runtime.engine().AllJobsStopped(); };
        const QPointer<QProgressBar> bar(m_progressBar);
        hooks.progress.begin = [this, bar](qint64 maximum) {
            if (!bar)
                return;
            // QProgressBar takes int values, so a large count is divided down. Example: a maximum
            // of 5,000,000,000 gives 5,000,000,000 / 2,147,483,647 + 1 = 3, and the range becomes
            // 0 to 1,666,666,666. Any maximum up to the int limit gives a scale of 1, and 0 gives
            // the 0-to-0 range that the bar draws as busy.
            m_progressScale = maximum / std::numeric_limits<int>::max() + 1;
            bar->setRange(0, int(maximum / m_progressScale)); // 0..0: at work, rows not counted yet
            bar->setValue(0);
            bar->setVisible(true);
        };
        hooks.progress.step = [this, bar](qint64 position) {
            // While the range is 0 to 0, positions are ignored so the busy display stays. The
            // value is capped at the bar's maximum.
            if (bar && bar->maximum() > 0)
                bar->setValue(int(qMin<qint64>(position / m_progressScale, bar->maximum())));
        };
        hooks.progress.end = [bar] {
            if (bar) {
                // Restores the bar's idle range so the next begin starts from a known state.
                bar->setRange(0, 100);
                bar->setValue(0);
                bar->setVisible(false);
            }
        };
        // One export at a time: the command waits while one runs.
        hooks.runningChanged = [this](bool running) { action(QStringLiteral("ExportAction"))->setEnabled(!running); };
        command = new TExportCommand(m_runtime.dm(), std::move(hooks), this);
        command->attachCancelButton(m_progressBar);
    }
    // m_exportFileName is passed by reference. The command writes the chosen path into it, and
    // FormDestroy saves it.
    command->execute(m_exportFileName);
    LogAlways(QStringLiteral("TfrmFrame.ExportActionExecute end"));
}

void TfrmFrame::HistoryExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.HistoryExecute begin"));
    QAction *toggle = action(QStringLiteral("History"));
    if (m_history) {
        // Closing releases the toggle through the window's closed() (a running search first
        // stops; the window then closes by itself).
        toggle->setChecked(!m_history->close());
    } else {
        TfrmHistory::Hooks hooks;
        // The history window reports success only when at least one file was opened.
        hooks.PeltoTelFileOpen = [this](const QString &path) { return PeltoTelFileOpen(path) > 0; };
        hooks.SetOpenActionEnabled = [this](bool enabled) {
            action(QStringLiteral("FileOpen1"))->setEnabled(enabled);
        };
        auto *form = new TfrmHistory(m_runtime.dm(), std::move(hooks));
        m_history = form;
        connect(form, &TfrmHistory::closed, this, [this] {
            m_history = nullptr;
            action(QStringLiteral("History"))->setChecked(false);
        });
        AddMaintenanceWindow(form);
        toggle->setChecked(true);
    }
    LogAlways(QStringLiteral("TfrmFrame.HistoryExecute end"));
}

// The replies window opens also while jobs run: replies come in during runs.
void TfrmFrame::RepliesExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.RepliesExecute begin"));
    QAction *toggle = action(QStringLiteral("actReplies"));
    if (m_replies) {
        toggle->setChecked(!m_replies->close());
    } else {
        auto *form = new TfrmReplies(m_runtime.dm(), m_runtime.doNotSend());
        m_replies = form;
        connect(form, &TfrmReplies::closed, this, [this] {
            m_replies = nullptr;
            action(QStringLiteral("actReplies"))->setChecked(false);
        });
        AddMaintenanceWindow(form);
        toggle->setChecked(true);
        // Searched once the window is shown, so the list is filled on opening.
        form->SearchReplies();
    }
    LogAlways(QStringLiteral("TfrmFrame.RepliesExecute end"));
}

void TfrmFrame::actDialParamExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.actDialParamExecute begin"));
    if (!NoJobWindowOpen(MsgCloseJobsForSettings)) {
        // refused
    } else if (m_dialParam) {
        // A second call raises the open window rather than creating another.
        BringToFront(m_dialParam);
    } else {
        auto *form = new TfrmDialParamSet(m_runtime.dm());
        form->repliesChanged = [this] { m_runtime.reloadReplySettings(); };
        m_dialParam = form;
        connect(form, &TfrmDialParamSet::closed, this, [this] { m_dialParam = nullptr; });
        AddMaintenanceWindow(form);
    }
    LogAlways(QStringLiteral("TfrmFrame.actDialParamExecute end"));
}

void TfrmFrame::actNotCallTelExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.actNotCallTelExecute begin"));
    const bool allowed = NoJobWindowOpen(MsgCloseJobsForDoNotSend);
    // Unchecked whatever the outcome, in case the command came from the setup menu.
    m_btnSetup->setChecked(false);
    if (!allowed) {
        // refused
    } else if (m_notCallTel) {
        // A second call closes the open window, so this command works as a toggle.
        m_notCallTel->close();
    } else {
        auto *form = new TfrmNotCallTel(m_runtime.dm());
        m_notCallTel = form;
        // Each change to the list reloads the send engine's list, inside Guard.
        connect(form, &TfrmNotCallTel::listChanged, this, &TfrmFrame::ReloadDoNotSendList);
        connect(form, &TfrmNotCallTel::closed, this, [this] { m_notCallTel = nullptr; });
        AddMaintenanceWindow(form);
    }
    LogAlways(QStringLiteral("TfrmFrame.actNotCallTelExecute end"));
}

void TfrmFrame::actFileSetExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.actFileSetExecute begin"));
    if (!NoJobWindowOpen(MsgCloseJobsForSettings))
        return;
    TfrmFileSet form(false, this);
    // Cmn::RestartNeeded is set only when the form copied the files to a new folder.
    if (form.exec() == QDialog::Accepted && Cmn::RestartNeeded)
        RestartAfterFolderMove();
}

void TfrmFrame::RestartAfterFolderMove()
{
    LogAlways(QStringLiteral("TfrmFrame.RestartAfterFolderMove"));
    if (!close())
        return; // a job window refused; the new folder takes effect at the next start
    if (restartProgram)
        restartProgram();
}

void TfrmFrame::actFileDeleteExecute()
{
    LogDebug(QStringLiteral("TfrmFrame.actFileDeleteExecute begin"));
    if (!NoJobWindowOpen(MsgCloseJobsForDelete))
        return;
    TfrmDelete form(m_runtime.dm(), this);
    form.exec();
}

void TfrmFrame::actDeviceSetupExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.actDeviceSetExecute begin"));
    if (!NoJobWindowOpen(MsgCloseJobsForSettings))
        return;
    TLineManager *lines = this->lines();
    if (!lines)
        return;
    // The phone poll is held for as long as the setup dialog runs. The scope destroys the dialog
    // before the poll runs again.
    lines->AndroidTimer()->stop();
    {
        TfrmDeviceSetup form(*lines, this);
        form.exec();
    }
    // One tick right away, so the status reflects the new setup without waiting for the timer.
    lines->AndroidTimerTimer();
    // Not restarted when the window began closing or was destroyed while the dialog ran.
    if (!m_destroyed && !FClosing)
        lines->AndroidTimer()->start();
    LogAlways(QStringLiteral("TfrmFrame.actDeviceSetExecute end"));
}

void TfrmFrame::actHelpOpenExecute()
{
    LogAlways(QStringLiteral("TfrmFrame.actHelpOpenExecute"));
    const QString file = Cmn::ExeDir + HelpFile;
    if (!QFileInfo::exists(file)) {
        Dialogs::warning(MsgHelpMissing, this);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        Dialogs::warning(MsgStartFailed, this);
}

void TfrmFrame::HelpAbout1Execute()
{
    TAboutBox box(this);
    box.exec();
}

QString TfrmFrame::SurveyFolder()
{
    return Platform::desktopFolder() + QLatin1Char('/') + SurveyFolderName;
}

void TfrmFrame::MenuItem1Click()
{
    const QString target = SurveyFolder();
    // The wait cursor covers the copy and is restored before the message box.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The key that unseals the mail passwords stays where it is.
    CopyTree(Cmn::AppDataDir, target, {DmCmnText::KeyFileName});
    // A storage folder outside the settings folder: its logs as well.
    const QString appData = QDir(Cmn::AppDataDir).absolutePath() + QLatin1Char('/');
    // Logs under the settings folder were already copied with it. Only a log folder outside it is
    // copied again, to a log subfolder. Example: with the settings folder C:/a and logs in
    // D:/logs, D:/logs goes to target/log.
    if (!QDir(Cmn::LogDir).absolutePath().startsWith(appData))
        CopyTree(Cmn::LogDir, target + QStringLiteral("/log"), {});
    QGuiApplication::restoreOverrideCursor();
    Dialogs::information(MsgCopied, this);
}

void TfrmFrame::ReloadDoNotSendList()
{
    Guard([this] { m_runtime.reloadDoNotSend(); });
}

// ---------------------------------------------------------------------------------------------
// Job windows: numbers, recent files, opening.

int TfrmFrame::ProcessFormCnt() const
{
    return JobWindows.ProcessFormCnt();
}

TfrmProcess *TfrmFrame::JobWindow(int n) const
{
    return JobWindows.window(n);
}

int TfrmFrame::lineCount() const
{
    return m_runtime.lineCount();
}

bool TfrmFrame::anyLineBusy() const
{
    return m_runtime.isOpen() && m_runtime.engine().AnySendInFlight();
}

void TfrmFrame::saveJobWindow(TfrmProcess *window, bool saveAs)
{
    FileSave(window, saveAs);
}

void TfrmFrame::setSaveCommandEnabled(bool enabled)
{
    action(QStringLiteral("FileSave1"))->setEnabled(enabled);
}

void TfrmFrame::jobCompleted(TfrmProcess *window, const QString &text)
{
    // The main window may be in the notification area while the job ends.
    if (m_tray && m_tray->isVisible())
        m_tray->showMessage(window->windowTitle(), text, QSystemTrayIcon::Information);
}

void TfrmFrame::jobWindowClosed(TfrmProcess *window)
{
    JobWindows.remove(window);
}

int TfrmFrame::GetNewProcessFormId() const
{
    return JobWindows.GetNewProcessFormId(m_runtime.lineCount());
}

QStringList TfrmFrame::recentFiles() const
{
    return m_recentFiles->paths();
}

void TfrmFrame::AddRecentFile(const QString &path)
{
    m_recentFiles->add(path);
}

void TfrmFrame::FileOpen1Execute(QAction *sender)
{
    LogAlways(QStringLiteral("TfrmFrame.FileOpen1Execute begin"));
    QAction *open = action(QStringLiteral("FileOpen1"));
    // Disabled while the dialog and the opening run, so the command cannot start again inside
    // them.
    open->setEnabled(false);
    QString path;
    if (TRecentFiles::isEntry(sender)) {
        path = TRecentFiles::pathOf(sender);
    } else {
        path = Dialogs::openFile(QString(), JobFileDialogFolder(), JobFileFilter, this);
    }
    if (!path.isEmpty()) {
        // The path is added to the recent list after the attempt, whatever the attempt did.
        Guard([this, &path] { PeltoTelFileOpen(path); });
        AddRecentFile(path);
        LogAlways(QStringLiteral("TfrmFrame.FileOpen1Execute end"));
    }
    open->setEnabled(true);
}

void TfrmFrame::OnCopyData(const QString &path)
{
    // Paths arriving before the start-up is done, during closing or while running unattended are
    // logged and dropped.
    if (FClosing || !m_created || Dialogs::unattended()) { // not open yet, or ending
        LogAlways(QStringLiteral("TfrmFrame.OnCopyData ignored while the window is not open. DataFilePath=") +
                  path);
        return;
    }
    // A second start may come again and again (a script, a desktop that repeats the opening):
    // while one box of this shows, the boxes of the others go to the log only.
    Dialogs::OutsideEvent outside;
    QAction *open = action(QStringLiteral("FileOpen1"));
    open->setEnabled(false);
    LogAlways(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=") + path);
    Guard([this, &path] { PeltoTelFileOpen(path); });
    AddRecentFile(path);
    open->setEnabled(true);
    emit jobFileHandedOver(path);
}

void TfrmFrame::OnDropFiles(const QStringList &paths)
{
    Dialogs::OutsideEvent outside;
    QAction *open = action(QStringLiteral("FileOpen1"));
    open->setEnabled(false);
    for (const QString &path : paths) {
        // Only names ending in the job extension, exact case, are opened. Others are skipped
        // silently.
        if (!path.endsWith(JobFileExtension, Qt::CaseSensitive))
            continue;
        Guard([this, &path] { PeltoTelFileOpen(path); });
        AddRecentFile(path);
    }
    open->setEnabled(true);
}

void TfrmFrame::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag carrying URLs is accepted. Filtering by extension happens on drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmFrame::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void TfrmFrame::FileSave1Execute()
{
    LogAlways(QStringLiteral("TfrmFrame.FileSave1Execute begin"));
    TfrmProcess *window = ActiveJobWindow();
    if (!window) {
        Dialogs::warning(MsgNoJobWindowSelected, this);
        return;
    }
    FileSave(window, false);
    LogAlways(QStringLiteral("TfrmFrame.FileSave1Execute end"));
}

void TfrmFrame::FileSaveAs1Execute()
{
    LogAlways(QStringLiteral("TfrmFrame.FileSaveAs1Execute begin"));
    TfrmProcess *window = ActiveJobWindow();
    if (!window) {
        Dialogs::warning(MsgNoJobWindowSelected, this);
        return;
    }
    FileSave(window, true);
    LogAlways(QStringLiteral("TfrmFrame.FileSaveAs1Execute end"));
}

// ---------------------------------------------------------------------------------------------
// Closing.

bool TfrmFrame::CloseJobWindows()
{
    for (QMdiSubWindow *sub : m_mdi->subWindowList()) {
        // Stops at the first window that refuses. Windows closed before it stay closed.
        if (!sub->close())
            return false;
    }
    return true;
}

void TfrmFrame::closeEvent(QCloseEvent *event)
{
    // Set once a close has gone through. A later close, such as one from the queued quit or from a
    // restart, is accepted at once.
    if (m_closeAccepted) {
        event->accept();
        return;
    }
    LogAlways(QStringLiteral("TfrmFrame.FormClose begin"));
    if (Dialogs::unattended() && m_runtime.isOpen()) {
        // Ending on a termination request: no send starts any more while the job windows close.
        m_runtime.engine().stopTimer();
    }
    if (!CloseJobWindows()) {
        event->ignore();
        return;
    }
    FClosing = true;
    m_closeAccepted = true;
    // Stopped before the modal windows are ended, so no timer opens new work while the program
    // ends.
    m_runtime.stopTimers();
    RemoveTrayIcon();
    // A window still waiting inside the start-up (the phones, the device setup) ends now, so
    // that a close request from the system during the start-up never leaves the program hanging.
    if (m_statusWindow)
        m_statusWindow->abandon();
    // At most eight modal windows are closed, so a window that refuses to close cannot loop here
    // forever. The start-up status window is left to abandon.
    for (int guard = 0; guard < 8; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == this || modal == m_statusWindow)
            break;
        modal->close();
    }
    event->accept();
    // Queued, so the accept returns to the caller before the event loop quits.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
