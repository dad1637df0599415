#include "DialogWidgets.h"
#include "DmCmn.h"
#include "FileSetForm.h"
#include "FrameForm.h"
#include "LineImages.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    // Before any library (the database client) installs signal handlers of its own.
    Platform::installTerminationSignals();
    QApplication app(argc, argv);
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
        // The main connection and the schema upgrade; a database that cannot be opened has shown
        // its error and ends the program here.
        if (dm.ConnectAtStart()) {
            TfrmFrame frame;
            frame.show();
            Platform::onTerminationRequest(&frame, [&frame] { frame.close(); });
            rc = QApplication::exec();
        } else {
            rc = 1;
        }
        dmCmn = nullptr;
    }
    ReleaseLineImages();
    RunShutdown();
    return rc;
}
