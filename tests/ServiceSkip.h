#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

// For a test whose service (a server it starts itself, a privileged port) did not come up: the
// test skips on a developer's machine, but fails when CI is set, so that a green CI run means the
// test ran.
inline bool RunningUnderCi()
{
    const QByteArray ci = qgetenv("CI");
    return !ci.isEmpty() && ci != "0" && ci != "false";
}

#define SKIP_UNLESS_CI(why)                                                                                  \
    do {                                                                                                     \
        if (RunningUnderCi())                                                                                \
            FAIL() << "the service this test needs did not start (CI is set): " << (why);                    \
        else                                                                                                 \
            GTEST_SKIP() << (why);                                                                           \
    } while (false)
