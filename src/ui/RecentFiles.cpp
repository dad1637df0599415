/*
 * Keeps the recent-file list in a fixed array of QActions and in the FILE_SAVE section of the
 * configuration file. load copies each No.k value into action k. add rebuilds the list with the
 * new path first, then writes every key back. paths reads the list back from the action texts,
 * which are the only in-memory copy, so pathOf depends on the prefix that show writes.
 */
#include "RecentFiles.h"

#include "PeltoCmn.h"

#include <QAction>

namespace {
const QString SectionFileSave = QStringLiteral("FILE_SAVE");
const QString RecentItemName = QStringLiteral("RecentItem");

QString RecentKey(int k)
{
    return QStringLiteral("No.") + QString::number(k);
}
} // namespace

TRecentFiles::TRecentFiles(QObject *parent)
    : QObject(parent)
{
    for (int k = 0; k < RecentCount; ++k) {
        auto *a = new QAction(this);
        a->setObjectName(RecentItemName + QString::number(k));
        a->setVisible(false);
        m_actions[size_t(k)] = a;
    }
}

void TRecentFiles::show(int k, const QString &path)
{
    // For k from 0 to 9 the "&k " prefix is three characters, which pathOf strips; an empty path
    // keeps the action hidden.
    m_actions[size_t(k)]->setText(QStringLiteral("&") + QString::number(k) + QLatin1Char(' ') + path);
    m_actions[size_t(k)]->setVisible(!path.isEmpty());
}

void TRecentFiles::load()
{
    for (int k = 0; k < RecentCount; ++k)
        show(k, ReadIniString(SectionFileSave, RecentKey(k)));
}

QStringList TRecentFiles::paths() const
{
    QStringList out;
    for (const QAction *a : m_actions)
        out << pathOf(a);
    return out;
}

bool TRecentFiles::isEntry(const QAction *action)
{
    return action && action->objectName().startsWith(RecentItemName);
}

QString TRecentFiles::pathOf(const QAction *action)
{
    // Drops the three-character "&k " prefix, e.g. "&3 C:/a.job" gives "C:/a.job" and an empty
    // entry "&3 " gives an empty string.
    return action->text().mid(3);
}

void TRecentFiles::add(const QString &path)
{
    const QStringList old = paths();
    // Example: old list A, B, C followed by empties, and add(B) gives B, A, C followed by empties;
    // the list stops at RecentCount, so the oldest entry falls off.
    QStringList entries{path};
    for (const QString &entry : old) {
        if (entries.size() >= RecentCount)
            break;
        if (entry == path)
            continue;
        entries << entry;
    }
    // Padding to RecentCount makes the loop below write every No.k key, clearing any stale value
    // beyond the new entries.
    while (entries.size() < RecentCount)
        entries << QString();
    for (int k = 0; k < RecentCount; ++k) {
        WriteIniString(SectionFileSave, RecentKey(k), entries[k]);
        show(k, entries[k]);
    }
}
