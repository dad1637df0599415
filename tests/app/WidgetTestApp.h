#pragma once

#include <QApplication>
#include <QDir>
#include <QWidget>

// The window tests create their application object through this. It lives until the process ends
// and is deliberately never destroyed: tearing Qt down during static destruction crashes.
inline QApplication *testApp()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char *argv[] = {name, nullptr};
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return existing;
    return new QApplication(argc, argv);
}

// A picture of the widget as NAME.png in $PELTO_SHOTS_DIR when that is set (screenshots of the
// dialogs, e.g. under xvfb-run with QT_QPA_PLATFORM=xcb).
inline void SaveWidgetShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("PELTO_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
