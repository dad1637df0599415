#pragma once

#include <QCoreApplication>

// Tests that need an application object (events, sockets) create it through this; nothing here
// needs widgets. It lives until
// the process ends and is deliberately never destroyed: tearing Qt down during static destruction
// crashes.
inline QCoreApplication *testApp()
{
    static int argc = 1;
    static char name[] = "core_tests";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication *existing = QCoreApplication::instance())
        return existing;
    return new QCoreApplication(argc, argv);
}
