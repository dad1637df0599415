/*
 * A GoogleTest global environment whose SetUp runs once before the first test. It fixes the time
 * zone and creates a temporary folder. It points the Firebird lock folder and the common
 * application data into that folder, and for window tests the home and config folders as well. It
 * clears the database credentials and then creates the application object. TearDown destroys the
 * application object it made, then the folder. AddProcessEnvironment hands a new instance to
 * GoogleTest, which owns it.
 */
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <memory>

namespace TestSupport {

namespace {

class ProcessEnvironment : public ::testing::Environment
{
public:
    // argv[0] points into m_name, a member, because the application object keeps using argc and
    // argv after construction.
    explicit ProcessEnvironment(ProcessOptions options)
        : m_options(std::move(options))
    {
        m_name = QByteArray(m_options.name);
        m_argv[0] = m_name.data();
    }
    void SetUp() override
    {
        // An unset TZ becomes the system's local time file; tzset() applies it to the C time
        // functions.
        if (qEnvironmentVariableIsEmpty("TZ"))
            qputenv("TZ", ":/etc/localtime");
        tzset();
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_dir->path() + QStringLiteral("/fblock")));
        qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(m_dir->path() + QStringLiteral("/common")));
        qunsetenv("ISC_USER");
        qunsetenv("ISC_PASSWORD");
        if (m_options.windows) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            qputenv("HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/home")));
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/home/.config")));
        }
        // The object makeApp returns is not kept, so m_app stays empty and TearDown leaves it
        // alone.
        if (m_options.makeApp)
            m_options.makeApp(m_argc, m_argv); // lives until the process ends
        else
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        // The application object goes before the folder its settings point into.
        m_app.reset();
        m_dir.reset();
    }

private:
    ProcessOptions m_options;
    QByteArray m_name;
    int m_argc = 1;
    char *m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QCoreApplication> m_app;
};

} // namespace

::testing::Environment *AddProcessEnvironment(ProcessOptions options)
{
    return ::testing::AddGlobalTestEnvironment(new ProcessEnvironment(std::move(options)));
}

} // namespace TestSupport
