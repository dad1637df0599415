#include "DesktopOpen.h"

#include "PeltoCmn.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <mutex>

namespace {
std::mutex g_mutex;
std::function<bool(const QString &)> g_opener;
} // namespace

namespace DesktopOpen {

bool open(const QString &path)
{
    {
        std::lock_guard lock(g_mutex);
        if (g_opener)
            return g_opener(path);
    }
    const QString file = QFileInfo(path).absoluteFilePath();
    LogAlways(QStringLiteral("DesktopOpen ") + file);
#if defined(Q_OS_WIN)
    return QProcess::startDetached(QStringLiteral("cmd.exe"),
                                   {QStringLiteral("/c"), QStringLiteral("start"), QString(), file});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {file});
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QUrl::fromLocalFile(file).toString()});
#endif
}

Override::Override(std::function<bool(const QString &)> opener)
{
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

Override::~Override()
{
    std::lock_guard lock(g_mutex);
    g_opener = nullptr;
}

} // namespace DesktopOpen
