#pragma once

#include <QString>

// The application log of a test, written into a folder of the test's own.
namespace TestSupport {

class TestLog
{
public:
    // Installs the application log ("peltosms" files, hourly) in the folder.
    void start(const QString &folder);
    // Releases it; every queued line is written first.
    void stop();
    // Everything the log has written so far (the log goes on).
    QString text();
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    bool m_running = false;
};

} // namespace TestSupport
