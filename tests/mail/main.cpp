#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The mail tests run SendMail on a main thread with an event loop, like the program does. The
// embedded database engine of the tool tests keeps its lock files in a folder of this process
// (read once, before the first database call), shared with the tool processes it starts.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir lockDir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(lockDir.path()));
    return RUN_ALL_TESTS();
}
