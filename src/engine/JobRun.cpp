#include "JobRun.h"

#include "Dialogs.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "StreamErrors.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>

namespace Engine {

namespace {
const QString MsgNoSavePath = QStringLiteral("保存先のファイル名がありません。");
const QString LogBackupFailed = QStringLiteral("バックアップ失敗 FromFile=");

bool sameFile(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a) == QFileInfo(b);
}
} // namespace

TJobRun::TJobRun(int frmId, std::unique_ptr<TPeltoTelObject> job, QObject *parent)
    : QObject(parent)
    , m_frmId(frmId)
    , m_job(std::move(job))
    , m_state(std::make_unique<TJobState>())
    , m_journal(std::make_shared<TResultJournal>())
{
    Q_ASSERT(m_job);
    m_state->CurRow = -1;
}

TJobRun::~TJobRun() = default;

int TJobRun::telCount() const
{
    return m_state->Dest.GetTelCount();
}

double TJobRun::FileNameDt() const
{
    return m_job->FileNameDt;
}

void TJobRun::notice(TJobRunView::Notice kind, const QString &text)
{
    if (text.isEmpty())
        return;
    LogAlways(QStringLiteral("TJobRun.notice frmID=") + QString::number(m_frmId) + QStringLiteral(" ") +
              text);
    if (m_view) {
        m_view->notice(kind, text);
        return;
    }
    switch (kind) {
    case TJobRunView::Notice::Information:
        Dialogs::information(text);
        break;
    case TJobRunView::Notice::Warning:
        Dialogs::warning(text);
        break;
    case TJobRunView::Notice::Error:
        Dialogs::error(text);
        break;
    }
}

bool TJobRun::confirm(const QString &question)
{
    if (m_view)
        return m_view->confirm(question);
    return Dialogs::message(Dialogs::Icon::Warning, question, Dialogs::Ok | Dialogs::Cancel) == Dialogs::Ok;
}

void TJobRun::collectEdits()
{
    if (m_view)
        m_view->collectEdits();
}

int TJobRun::selectCallType(const TCallTypeOffer &offer)
{
    return m_view ? m_view->selectCallType(offer) : offer.preselected;
}

void TJobRun::showPage(JobPage page)
{
    if (m_view)
        m_view->showPage(page);
}

void TJobRun::setFilePath(const QString &path)
{
    if (path == m_filePath)
        return;
    m_filePath = path;
    emit filePathChanged(path);
}

void TJobRun::setModified(bool modified)
{
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void TJobRun::tellRunning()
{
    emit runningChanged(!m_jobStopped);
}

void TJobRun::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void TJobRun::stepProgress()
{
    ++m_progressPos;
    emit progressChanged();
}

void TJobRun::setProgress(int max, int pos, bool visible)
{
    m_progressMax = max;
    m_progressPos = pos;
    m_progressVisible = visible;
    emit progressChanged();
}

void TJobRun::setStatusText(const QString &text)
{
    m_statusText = text;
    emit statusChanged();
}

void TJobRun::GetPeltoTelData()
{
    LogAlways(QStringLiteral("TfrmProcess.GetPeltoTelData begin"));
    collectEdits();
    {
        const QScopedValueRollback copying(m_copying, true);
        ::GetPeltoTelData(*m_state, *m_job,
                          [](int) { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    }
    LogAlways(QStringLiteral("TfrmProcess.GetPeltoTelData end"));
}

void TJobRun::SetPeltoTelData(const TRowProgress &progress)
{
    ::SetPeltoTelData(*m_state, *m_job, progress);
}

void TJobRun::SaveProcessFile(const QString &path)
{
    const QString target = path.isEmpty() ? m_filePath : path;
    if (target.isEmpty())
        throw EJobError(MsgNoSavePath);
    // A job file that a run holds is written by that run only (its own saves hold the lock).
    std::unique_ptr<TJobFileLock> lock;
    if (!holdsFileLock(target)) {
        lock = std::make_unique<TJobFileLock>(target);
        if (lock->tryLock() == TJobFileLock::Result::Busy) {
            LogAlways(QStringLiteral("TfrmProcess.SaveProcessFile error. Message=") +
                      JobLockTexts::MsgBusySave + QStringLiteral(" Holder=") + lock->holder());
            throw EJobFileBusy(JobLockTexts::MsgBusySave);
        }
    }
    m_job->SaveToFile(target);
    if (!m_jobStopped && !sameFile(target, m_filePath)) {
        // Saved under another name while the job runs: the run goes on with that file. Its stop
        // saves there, its journal lies beside it, and the lock is that file's from now on.
        m_journal->moveTo(target);
        if (lock && lock->held())
            m_fileLock = std::move(lock);
        LogAlways(QStringLiteral("TJobRun.SaveProcessFile the run goes on with ") + target +
                  QStringLiteral(" File=") + m_filePath);
    }
    setFilePath(target);
    setModified(false);
    // The file now holds every result: the journal of an earlier run is no longer needed (unless it
    // holds send-log rows that are not in LOG_T yet). A stop settles it itself.
    if (m_jobStopped && !m_inStop && sameFile(m_journal->path(), TResultJournal::PathFor(target)))
        m_journal->settle();
}

QString TJobRun::GetHistoryFileName() const
{
    return ::GetHistoryFileName(Cmn::HistoryDir, m_job->FileNameDt, m_frmId);
}

void TJobRun::CopyToHistory()
{
    if (m_filePath.isEmpty())
        return;
    const QString target = GetHistoryFileName();
    // Copied beside the target first, so that a failed copy leaves the previous copy intact.
    const QString temporary = target + QStringLiteral(".tmp");
    QFile::remove(temporary);
    bool ok = QFile::copy(m_filePath, temporary);
    if (ok) {
        QFile::remove(target);
        ok = QFile::rename(temporary, target);
    }
    if (!ok) {
        QFile::remove(temporary);
        LogAlways(LogBackupFailed + m_filePath + QStringLiteral(" ToFile=") + target);
    }
}

void TJobRun::adoptRecovery(const TJobRecovery &recovery)
{
    if (!recovery.journal.found)
        return;
    if (recovery.journal.stopped) {
        // The file holds the results; only send-log rows were left.
        m_journal->adopt(m_filePath, !recovery.unwritten.empty());
        if (recovery.unwritten.empty())
            m_journal->finish();
        return;
    }
    m_journal->adoptBroken(m_filePath, recovery.unwritten, recovery.journal.hisNo, recovery.journal.dtFrom);
    // The totals from the recovered rows (a job that never ran keeps none of its own), its times kept.
    TJobTotals &totals = m_state->Totals;
    const QString start = totals.StartText, current = totals.CurrentText, stop = totals.StopText;
    totals.ClearTotalTab(telCount());
    totals.StartText = start;
    totals.CurrentText = current;
    totals.StopText = stop;
    totals.UpdateTotalCount(m_state->Dest);
    setModified(true);
}

int TJobRun::catchUpSendLog(int lines)
{
    const TJournalRecovery recovery = ReadJournal(*m_job, m_filePath, lines);
    const int inserted = RestoreSendLog(*m_job, recovery);
    m_journal->finish();
    return inserted;
}

TJobFileLock::Result TJobRun::lockFile()
{
    if (holdsFileLock(m_filePath))
        return TJobFileLock::Result::Taken;
    m_fileLock = std::make_unique<TJobFileLock>(m_filePath);
    const TJobFileLock::Result r = m_fileLock->tryLock();
    if (r != TJobFileLock::Result::Taken) {
        if (r == TJobFileLock::Result::Busy)
            LogAlways(QStringLiteral("TJobRun.LockFile busy. File=") + m_fileLock->lockFile() +
                      QStringLiteral(" Holder=") + m_fileLock->holder());
        m_fileLock.reset();
    }
    return r;
}

void TJobRun::releaseFileLock()
{
    m_fileLock.reset();
}

bool TJobRun::holdsFileLock(const QString &path) const
{
    return m_fileLock && m_fileLock->held() && m_fileLock->covers(path);
}

void TJobRun::adoptFileLock(std::unique_ptr<TJobFileLock> lock)
{
    m_fileLock = std::move(lock);
}

} // namespace Engine
