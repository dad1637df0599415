/*
 * Carries out commands appended to a file while the program runs. A 100 ms timer calls poll, which
 * reads only the bytes added since the last read, splits them into lines and queues them. run then
 * executes the queue head, and a command that is not ready holds back every one after it.
 */
#include "TestActions.h"

#include "PeltoCmn.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QScopedValueRollback>
#include <QWidget>

namespace {

QObject *findPath(const QString &path)
{
    // An empty or all-slash path gives no target; "a//b" is read as "a/b".
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return nullptr;
    QObject *found = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        // A top-level window matches by its own name or through any descendant of that name; the
        // first window that yields one wins.
        if (top->objectName() == names.first())
            found = top;
        else
            found = top->findChild<QObject *>(names.first());
        if (found)
            break;
    }
    for (qsizetype i = 1; found && i < names.size(); ++i)
        found = found->findChild<QObject *>(names[i]);
    return found;
}

} // namespace

TTestActions::TTestActions(const QString &file, QObject *parent)
    : QObject(parent)
    , m_file(file)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &TTestActions::poll);
    m_timer.start();
}

void TTestActions::poll()
{
    if (m_inCommand)
        return; // a command's own event loop (a box, a wait) runs the timer again
    QFile f(m_file);
    // Nothing is read while the file is missing or no longer than m_read. A line without its
    // newline waits in m_partial for the rest.
    if (f.open(QIODevice::ReadOnly) && f.size() > m_read && f.seek(m_read)) {
        const QByteArray more = f.readAll();
        m_read += more.size();
        m_partial += more;
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_partial.left(end)).trimmed();
            m_partial.remove(0, end + 1);
            if (!line.isEmpty())
                m_pending << line;
        }
    }
    const QScopedValueRollback busy(m_inCommand, true);
    // Stops at the first command that is not done, keeping it and those behind it for the next
    // tick.
    while (!m_pending.isEmpty() && run(m_pending.first()))
        m_pending.removeFirst();
}

bool TTestActions::run(const QString &command)
{
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString argument = command.section(QLatin1Char(' '), 1);
    // Any verb but click is logged and reported done, so it leaves the queue instead of blocking
    // it.
    if (verb != QLatin1String("click")) {
        LogAlways(QStringLiteral("TTestActions unknown command ") + command);
        return true;
    }
    QObject *target = findPath(argument);
    if (auto *button = qobject_cast<QAbstractButton *>(target)) {
        if (!button->isEnabled())
            return false; // not yet
        LogAlways(QStringLiteral("TTestActions ") + command);
        button->click();
        return true;
    }
    if (auto *action = qobject_cast<QAction *>(target)) {
        if (!action->isEnabled())
            return false;
        LogAlways(QStringLiteral("TTestActions ") + command);
        action->trigger();
        return true;
    }
    // No object at that path yet, or one that is neither a button nor an action: the command stays
    // queued and is tried again on the next tick.
    return false;
}
