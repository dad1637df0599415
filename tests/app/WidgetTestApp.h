#pragma once

#include <QApplication>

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
