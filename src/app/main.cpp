#include "DialogWidgets.h"
#include "DmCmn.h"
#include "FileSetForm.h"
#include "FrameForm.h"
#include "LineImages.h"
#include "PeltoApplication.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    // Before any library (the database client) installs signal handlers of its own.
    Platform::installTerminationSignals();
    TPeltoApplication app(argc, argv);
    // The window hides into the notification area; only its own exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("peltosms"));
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));

    Dialogs::installWidgets();

    StartupHooks hooks;
    hooks.showFirstRunFolderWindow = [] { return ShowFirstRunFileSet(); };
    hooks.loadLineImages = [] { return LoadLineImages(); };

    int rc = 0;
    if (RunStartup(QApplication::arguments().mid(1), hooks)) {
        QApplication::setApplicationDisplayName(Cmn::AppTitle);
        TdmCmn dm; // the data module lives until the end of the process
        dmCmn = &dm;
        // The main window brings the system up: the database first; a database that cannot be
        // opened has shown its error and ends the program here.
        TfrmFrame frame;
        Platform::onTerminationRequest(&frame, [&frame] { frame.close(); });
        if (frame.FormCreate()) {
            // A close request during the start-up has already ended it.
            if (!frame.Closing()) {
                frame.show();
                rc = QApplication::exec();
            }
        } else {
            rc = 1;
        }
        dmCmn = nullptr;
    }
    ReleaseLineImages();
    RunShutdown();
    return rc;
}
