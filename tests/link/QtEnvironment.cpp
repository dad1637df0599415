// Every link test runs with an application object (event loop, sockets, timers) and its common
// application-data folder in a temporary place.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Without TZ, glibc frees and allocates its copy of the zone name at every tzset() (which
        // Qt calls for each local time) under a lock the thread sanitizer cannot see. Naming the
        // default zone explicitly keeps that copy stable.
        if (qEnvironmentVariableIsEmpty("TZ"))
            qputenv("TZ", ":/etc/localtime");
        tzset();
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer loses track of the main thread's locks when a child process (socat,
        // the simulator) is started while the process has no other thread; a parked thread avoids
        // that and the false reports it brings.
        m_parked = std::thread([this] {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop; });
        });
#endif
        m_appData = std::make_unique<QTemporaryDir>();
        qputenv("PELTOSMS_COMMON_APPDATA", m_appData->path().toLocal8Bit());
        m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_appData.reset();
        if (m_parked.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_all();
            m_parked.join();
        }
    }

private:
    int m_argc = 1;
    char m_name[10] = "test_link";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTemporaryDir> m_appData;
    std::unique_ptr<QCoreApplication> m_app;
    std::thread m_parked;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
