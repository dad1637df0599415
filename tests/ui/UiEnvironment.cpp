// Every window test runs offscreen with an application object, a Firebird lock folder and a home
// (desktop) folder of its own.
#include "PeltoApplication.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

class UiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TZ"))
            qputenv("TZ", ":/etc/localtime");
        tzset();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_dir->path() + QStringLiteral("/fblock")));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(m_dir->path() + QStringLiteral("/common")));
        qputenv("HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/home/.config")));
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        m_app = new TPeltoApplication(m_argc, m_argv); // lives until the process ends
    }

private:
    int m_argc = 1;
    char m_name[8] = "test_ui";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTemporaryDir> m_dir;
    QApplication *m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace
