#include "DialogWidgets.h"
#include "Dialogs.h"
#include "FileSetForm.h"
#include "FrameForm.h"
#include "LineImages.h"
#include "PeltoApplication.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "Runtime.h"
#include "TestActions.h"
#include "TestHooks.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Termination requests (SIGTERM, SIGINT, SIGHUP) end the program at every stage, and nothing
// waits for an answer once one came: every box is logged and answered as cancelled. The main
// window closes as the operator would close it, without the questions (its job windows stop their
// runs and keep unsaved changes in a copy beside the job file); should a window not be able to
// close at that moment, the close is tried again. Before the main window exists, every window the
// start-up shows (the first-run window, a message box) is cancelled, also one that opens after
// the request, and the main window is not opened.
class TerminationHandler
{
public:
    explicit TerminationHandler(QApplication &app)
        : m_cancelTimer(&app)
        , m_closeTimer(&app)
    {
        m_cancelTimer.setInterval(100);
        QObject::connect(&m_cancelTimer, &QTimer::timeout, &app, [] { cancelWindows(); });
        m_closeTimer.setInterval(200);
        QObject::connect(&m_closeTimer, &QTimer::timeout, &app, [this] { closeMainWindow(); });
        Platform::onTerminationRequest(&app, [this] { onRequest(); });
    }
    bool requested() const { return m_requested; }
    void setMainWindow(QWidget *window)
    {
        m_mainWindow = window;
        m_cancelTimer.stop();
        m_closeTimer.stop();
        if (m_requested && window)
            closeMainWindow();
    }

private:
    void onRequest()
    {
        m_requested = true;
        Dialogs::setUnattended(true);
        if (m_mainWindow) {
            LogAlways(QStringLiteral("Termination requested. Signal=") +
                      QString::number(Platform::lastTerminationSignal()));
            closeMainWindow();
            return;
        }
        LogAlways(QStringLiteral("Termination requested during start-up"));
        cancelWindows();
        m_cancelTimer.start();
    }
    void closeMainWindow()
    {
        if (!m_mainWindow || m_mainWindow->close())
            m_closeTimer.stop();
        else
            m_closeTimer.start();
    }
    static void cancelWindows()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (!w->isVisible())
                continue;
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            else
                w->close();
        }
    }

    QTimer m_cancelTimer;
    QTimer m_closeTimer;
    QPointer<QWidget> m_mainWindow;
    bool m_requested = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // First of all: no core dump of what the program will hold in memory (the mail passwords).
    Platform::disableCoreDumps();
    // Before any thread starts and any library (the database client) installs signal handlers.
    Platform::installTerminationSignals();
    TPeltoApplication app(argc, argv);
    // The window hides into the notification area; only its own exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("peltosms"));
    // The desktop's menu entry (peltosms.desktop): Wayland and the task bars match windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("peltosms"));
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));

    Dialogs::installWidgets();
    // Qt's own dialog texts (the file dialogs' buttons and columns) in Japanese, from the first
    // window on; the application log starts later and gets the outcome then.
    const QString qtTranslation = Dialogs::installQtTranslation();
    TerminationHandler termination(app);

    StartupHooks hooks;
    hooks.showFirstRunFolderWindow = [] { return ShowFirstRunFileSet(); };
    hooks.loadLineImages = [] { return LoadLineImages(); };

    int rc = 0;
    if (!RunStartup(QApplication::arguments().mid(1), hooks)) {
        rc = Cmn::ExitCodeAtStart;
    } else if (termination.requested()) {
        LogAlways(QStringLiteral("Termination requested; the main window is not opened"));
    } else {
        if (qtTranslation.isEmpty())
            LogAlways(QStringLiteral("QtTranslation not loaded. Folder=") +
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        else
            LogAlways(QStringLiteral("QtTranslation=") + qtTranslation);
        QApplication::setApplicationDisplayName(Cmn::AppTitle);
        // The system (database, lines, send engine) outlives the main window, which brings it up,
        // the database first, and ends it when it goes; a database that cannot be opened has
        // shown its error and ends the program here. A termination request during the bring-up
        // closes the window, which ends the windows the start-up still waits in.
        Engine::TRuntime runtime;
        TfrmFrame frame(runtime);
        termination.setMainWindow(&frame);
        if (termination.requested()) {
            LogAlways(QStringLiteral("Termination requested; the main window is not opened"));
        } else if (!frame.FormCreate()) {
            rc = 1;
        } else if (!frame.Closing()) {
            frame.show();
            // The operator of the process tests (builds with the test hooks only).
            std::unique_ptr<TTestActions> testOperator;
            if (const QString actions = TestHooks::actionsFile(); !actions.isEmpty())
                testOperator = std::make_unique<TTestActions>(actions);
            rc = QApplication::exec();
        }
        termination.setMainWindow(nullptr);
    }
    ReleaseLineImages();
    RunShutdown();
    return rc;
}
