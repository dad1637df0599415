#include <QCoreApplication>

#include <gtest/gtest.h>

// The mail tests run SendMail on a main thread with an event loop, like the program does.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
