#include "JobFileLock.h"

#include "FileKind.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>

namespace {

QString canonicalJobPath(const QString &jobFile)
{
    const QFileInfo info(jobFile);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

TJobFileLock::TJobFileLock(const QString &jobFile)
    : m_jobFile(jobFile)
    , m_lockFile(PathFor(jobFile))
{}

TJobFileLock::~TJobFileLock()
{
    unlock();
}

QString TJobFileLock::PathFor(const QString &jobFile)
{
    return canonicalJobPath(jobFile) + QStringLiteral(".lock");
}

bool TJobFileLock::covers(const QString &jobFile) const
{
    return !jobFile.isEmpty() && PathFor(jobFile) == m_lockFile;
}

bool TJobFileLock::held() const
{
    return m_lock && m_lock->isLocked();
}

TJobFileLock::Result TJobFileLock::tryLock()
{
    if (held())
        return Result::Taken;
    m_holder.clear();
    // No lock file beside what is no job file (a link into /dev, a named pipe): writing there is
    // refused anyway, and nothing is made where the link points.
    const FileKind::Kind kind = FileKind::of(m_jobFile);
    if (kind != FileKind::Kind::Regular && kind != FileKind::Kind::Missing)
        return Result::Unavailable;
    m_lock = std::make_unique<QLockFile>(m_lockFile);
    m_lock->setStaleLockTime(0); // only an owner that is gone makes the lock stale
    if (m_lock->tryLock(0))
        return Result::Taken;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_lock.reset();
        return Result::Unavailable;
    }
    qint64 pid = 0;
    QString host, app;
    if (m_lock->getLockInfo(&pid, &host, &app)) {
        // A lock file of this very process that no lock of it holds any more (its removal failed
        // once, in a folder that was read-only for a while): the file lock on it is free, so
        // the removal succeeds only then.
        if (pid == QCoreApplication::applicationPid() && m_lock->removeStaleLockFile() && m_lock->tryLock(0))
            return Result::Taken;
        m_holder =
            QStringLiteral("pid ") + QString::number(pid) + QLatin1Char(' ') + QFileInfo(app).fileName();
    }
    m_lock.reset();
    return Result::Busy;
}

void TJobFileLock::unlock()
{
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
    m_lock.reset();
}
