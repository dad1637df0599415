/*
 * start() installs a thread logger that writes into the folder. text() flushes the current logger
 * and joins every file in the folder in name order, decoded from CP932. stop() releases and
 * destroys the logger only after a start().
 */
#include "TestLog.h"

#include "Cp932.h"
#include "PeltoCmn.h"
#include "ThreadLogger.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

void TestLog::start(const QString &folder)
{
    m_folder = folder;
    QDir().mkpath(folder);
    Cmn::AppLog().set(std::make_shared<TThreadLogger>(
        folder, QStringLiteral("peltosms"), QStringLiteral(".txt"), true, QStringLiteral("yyyymmdd_hh")));
    m_running = true;
}

void TestLog::stop()
{
    if (m_running)
        Cmn::AppLog().release().reset(); // writes every queued line
    m_running = false;
}

QString TestLog::text()
{
    if (const auto log = Cmn::AppLog().get())
        log->Flush();
    QString out;
    for (const QFileInfo &fi : QDir(m_folder).entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            out += Cp932::toUnicode(f.readAll());
    }
    return out;
}

} // namespace TestSupport
