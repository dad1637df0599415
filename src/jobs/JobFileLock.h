#pragma once

#include "StreamErrors.h"

#include <QString>

#include <memory>

class QLockFile;

// The advisory lock of a job file: "<file>.lock" beside it. A run (a job window's or the tool's
// job run) holds it from its start to the end of its stop's save; every other writer of the file
// (the tool's job import and job write, a job window saving another job onto that path, another
// run) takes it for the time of its write and refuses while someone else holds it. Readers do not
// look at it: a job file is always replaced whole, so a reader sees the old file or the new one.
// The lock of a process that ended without letting go (a crash, a kill) is stale and is taken over.
class TJobFileLock
{
public:
    enum class Result {
        Taken,
        Busy,        // held by a run, in this process or another one
        Unavailable, // no lock file can be made beside the job file (a read-only folder)
    };

    explicit TJobFileLock(const QString &jobFile);
    ~TJobFileLock();
    TJobFileLock(const TJobFileLock &) = delete;
    TJobFileLock &operator=(const TJobFileLock &) = delete;

    Result tryLock();
    void unlock();
    bool held() const;

    const QString &jobFile() const { return m_jobFile; }
    const QString &lockFile() const { return m_lockFile; }
    // True when the path names the file this lock is for.
    bool covers(const QString &jobFile) const;
    // After Busy: who holds the lock ("pid 1234 peltosms-tool"), as far as the lock file tells.
    QString holder() const { return m_holder; }

    // "<file>.lock" beside the file (beside the file a symbolic link points to).
    static QString PathFor(const QString &jobFile);

private:
    QString m_jobFile;
    QString m_lockFile;
    QString m_holder;
    std::unique_ptr<QLockFile> m_lock;
};

// A job window's save onto a job file that a run holds.
class EJobFileBusy : public EJobError
{
public:
    using EJobError::EJobError;
};

namespace JobLockTexts {
// A job window saves onto the file of a job that is being sent.
inline const QString MsgBusySave =
    QStringLiteral("このジョブファイルは送信中のため保存できません。送信が終わってから保存してください。");
// A run starts on a job file that another run holds.
inline const QString MsgBusyStart = QStringLiteral("このジョブファイルは他で送信中のため開始できません。");
} // namespace JobLockTexts
