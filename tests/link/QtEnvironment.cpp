// Every link test runs with an application object (event loop, sockets, timers) and its common
// application-data folder in a temporary place.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_appData = std::make_unique<QTemporaryDir>();
        qputenv("PELTOSMS_COMMON_APPDATA", m_appData->path().toLocal8Bit());
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_appData.reset();
    }

private:
    int m_argc = 1;
    char m_name[10] = "test_link";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTemporaryDir> m_appData;
    std::unique_ptr<QCoreApplication> m_app;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
