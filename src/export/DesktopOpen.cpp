#include "DesktopOpen.h"

#include "PeltoCmn.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <mutex>

namespace {

std::mutex g_mutex;
std::function<bool(const QString &)> g_opener;

// The test's opener, when one is installed.
std::function<bool(const QString &)> overridden()
{
    std::lock_guard lock(g_mutex);
    return g_opener;
}

// The desktop's opener for a file: a program and its arguments.
QPair<QString, QStringList> opener(const QString &file)
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), file}};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {file}};
#else
    return {QStringLiteral("xdg-open"), {QUrl::fromLocalFile(file).toString()}};
#endif
}

QString reasonOf(QProcess &p)
{
    if (p.error() == QProcess::FailedToStart)
        return p.program() + QStringLiteral(": ") + p.errorString();
    QString reason = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (reason.size() > 1000)
        reason = reason.right(1000);
    return p.program() + QStringLiteral(" exit ") + QString::number(p.exitCode()) +
           (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

} // namespace

namespace DesktopOpen {

void open(const QString &path, QObject *context, std::function<void(const QString &reason)> failed)
{
    if (const auto test = overridden()) {
        if (!test(path) && failed)
            failed(QStringLiteral("opener refused"));
        return;
    }
    const QString file = QFileInfo(path).absoluteFilePath();
    LogAlways(QStringLiteral("DesktopOpen ") + file);
    const auto [program, args] = opener(file);
    // Not a detached start: the opener's status tells whether it found a program. When it runs
    // the program itself (xdg-open without a desktop environment waits for it), the process is
    // left running, never killed: the object goes only once the process has ended.
    auto *p = new QProcess;
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer started;
    started.start();
    const QPointer<QObject> ctx(context);
    auto report = [p, ctx, failed, started, file] {
        const QString reason = reasonOf(*p);
        const bool opened = p->error() != QProcess::FailedToStart &&
                            p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
        if (opened || started.elapsed() > ReportMs)
            return; // a program ran (an exit long after the start is the program's own)
        LogAlways(QStringLiteral("DesktopOpen error. Message=") + reason + QStringLiteral(" File=") + file);
        if (ctx && failed)
            QMetaObject::invokeMethod(
                ctx, [failed, reason] { failed(reason); }, Qt::QueuedConnection);
    };
    QObject::connect(p, &QProcess::finished, p, [p, report] {
        report();
        p->deleteLater();
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [p, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        report();
        p->deleteLater();
    });
    p->start(program, args);
}

bool open(const QString &path)
{
    if (const auto test = overridden())
        return test(path);
    const QString file = QFileInfo(path).absoluteFilePath();
    LogAlways(QStringLiteral("DesktopOpen ") + file);
    const auto [program, args] = opener(file);
    auto *p = new QProcess;
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(program, args);
    if (!p->waitForFinished(ReportMs) && p->state() != QProcess::NotRunning) {
        // The opener runs the program itself: it stays, and so does the process object until it ends.
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        return true;
    }
    const bool opened = p->error() != QProcess::FailedToStart && p->exitStatus() == QProcess::NormalExit &&
                        p->exitCode() == 0;
    if (!opened)
        LogAlways(QStringLiteral("DesktopOpen error. Message=") + reasonOf(*p) + QStringLiteral(" File=") +
                  file);
    delete p;
    return opened;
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
