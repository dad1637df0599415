#include "FileSetForm.h"
#include "FrameForm.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("peltosms"));
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));

    StartupHooks hooks;
    hooks.showFirstRunFolderWindow = [] { return ShowFirstRunFileSet(); };

    int rc = 0;
    if (RunStartup(QApplication::arguments().mid(1), hooks)) {
        QApplication::setApplicationDisplayName(Cmn::AppTitle);
        TfrmFrame frame;
        frame.show();
        Platform::onTerminationRequest(&frame, [&frame] { frame.close(); });
        rc = QApplication::exec();
    }
    RunShutdown();
    return rc;
}
