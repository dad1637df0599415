// Every engine test runs with an application object and a Firebird lock folder of its own.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace {

class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TZ"))
            qputenv("TZ", ":/etc/localtime");
        tzset();
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_dir->path() + QStringLiteral("/fblock")));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(m_dir->path() + QStringLiteral("/common")));
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_dir.reset();
    }

private:
    int m_argc = 1;
    char m_name[12] = "test_engine";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QCoreApplication> m_app;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
