#pragma once

#include <QObject>
#include <QStringList>

#include <array>

class QAction;

// The ten recent job files of the file menu, newest first: the menu entries "&k path" (object names
// "RecentItem0" to "RecentItem9", hidden while empty) and FILE_SAVE/No.0 to No.9 of the
// configuration file.
class TRecentFiles : public QObject
{
    Q_OBJECT
public:
    static constexpr int RecentCount = 10;

    explicit TRecentFiles(QObject *parent = nullptr);

    QAction *action(int k) const { return m_actions[size_t(k)]; }
    // The entries as the configuration file holds them.
    void load();
    // AddRecentFile: the path becomes entry 0, the other entries move down (the same path once).
    void add(const QString &path);
    QStringList paths() const;
    // True for a menu entry of the list; its path.
    static bool isEntry(const QAction *action);
    static QString pathOf(const QAction *action);

private:
    void show(int k, const QString &path);

    std::array<QAction *, RecentCount> m_actions{};
};
