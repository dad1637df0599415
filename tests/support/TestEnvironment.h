#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

// What every test process of the project needs before its first test: the local time zone, a
// folder of its own for the Firebird engine's lock files (read once, at the first Firebird call)
// and for the common application data, no database credentials from the environment, and its
// application object. Windows tests also run offscreen with a home folder of their own.
namespace TestSupport {

struct ProcessOptions
{
    const char *name = "test";
    // Windows: offscreen, and HOME / XDG_CONFIG_HOME in the test's folder.
    bool windows = false;
    // Makes the application object (a QCoreApplication when unset). Windows tests make theirs,
    // which then lives until the process ends (tearing Qt's widgets down during static
    // destruction crashes).
    std::function<QCoreApplication *(int &argc, char **argv)> makeApp;
};

// Registers the process's environment with GoogleTest (call once, from a namespace-scope
// initialiser of one of the test files).
::testing::Environment *AddProcessEnvironment(ProcessOptions options);

} // namespace TestSupport
