/*
 * Builds and tears down the window-less system. open() first connects the data module, then builds
 * the send engine on it with the configured line count, then reads the do-not-send set and the
 * settings under one statement bound, and last builds the line manager and forwards its two
 * signals. shutdown() runs at most once, guarded by m_shutDown, and does its work only after a
 * successful open(). openJob loads a job file and hands it to recoverJob, which replays the
 * journal, updates the run's history row, writes the missing send-log rows and builds the
 * operator's notice.
 */
#include "Runtime.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "DoNotSendSet.h"
#include "LineManager.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "Retention.h"
#include "SendEngine.h"

#include <QTimer>

namespace Engine {

TRuntime::TRuntime(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{}

TRuntime::~TRuntime()
{
    // Runs before any member goes, while the data module the engine was built on still exists.
    // After an earlier shutdown this returns at once.
    shutdown(ShutdownKind::Exit);
    // The reverse of construction.
    m_lines.reset();
    m_doNotSend.reset();
    m_engine.reset();
    // The data module goes last because the send engine holds a reference to it.
    m_dm.reset();
}

int TRuntime::lineCount() const
{
    // Before open() there is no engine, so this is 0; recoverJob passes it on as the bound of line
    // numbers in journals that do not record theirs.
    return m_engine ? m_engine->LineCountAtStart() : 0;
}

void TRuntime::report(const QString &text)
{
    // reportError is read at each call, so a handler set after open() still receives later errors.
    if (reportError)
        reportError(text);
    else
        LogAlways(QStringLiteral("TRuntime error. Message=") + text);
}

bool TRuntime::open(QString *error)
{
    // A second call returns the first call's outcome, and after shutdown nothing is built again.
    if (m_opened || m_shutDown)
        return m_opened;
    // 1. The main connection and the schema upgrade; without them nothing else is built.
    m_dm = std::make_unique<TdmCmn>();
    QString connectError;
    if (!m_dm->ConnectAtStart(&connectError)) {
        if (error)
            *error = connectError;
        // The failed module is dropped and m_opened stays false, so shutdown and the destructor
        // touch nothing else.
        m_dm.reset();
        return false;
    }
    // 2. The job slots and run flags, the lines counted in ADAPTA/COUNT and their state.
    const int count = TLineManager::ConfiguredLineCount();
    LogAlways(QStringLiteral("有効回線数=") + QString::number(count));
    m_engine = std::make_unique<TSendEngine>(*m_dm, count);
    m_engine->reportError = [this](const QString &text) { report(text); };
    // 3. The do-not-send set, and 4. the settings record; a database that stops answering now
    // does not hold the start for longer than the bound of a statement.
    m_doNotSend = std::make_unique<TDoNotSendList>();
    m_engine->doNotSend = m_doNotSend.get();
    {
        // One bound covers both reads; each failure is reported on its own, so a failed
        // do-not-send read still lets the settings load.
        const Fb::CallBound bound(m_dm->IBDatabase1, TdmCmn::AnswerBoundMs);
        try {
            reloadDoNotSend();
        } catch (const std::exception &e) {
            report(QString::fromUtf8(e.what()));
        }
        try {
            reloadCtrl();
        } catch (const std::exception &e) {
            report(QString::fromUtf8(e.what()));
        }
    }
    // 5. The links, built from ADAPTA and connected.
    m_lines = std::make_unique<TLineManager>();
    connect(m_lines.get(), &TLineManager::eventText, this, &TRuntime::lineEvent);
    connect(m_lines.get(), &TLineManager::lineStateChanged, this, &TRuntime::lineStateChanged);
    m_engine->setLineManager(m_lines.get());
    m_lines->LoadDeviceList();
    // Set only after the line manager exists; startTimers and shutdown depend on every member
    // being built.
    m_opened = true;
    return true;
}

void TRuntime::startTimers()
{
    if (!m_opened || m_shutDown)
        return;
    m_lines->AndroidTimer()->start();
    m_engine->startTimer();
}

void TRuntime::stopTimers()
{
    if (m_engine)
        m_engine->stopTimer();
    if (m_lines)
        m_lines->AndroidTimer()->stop();
}

void TRuntime::reloadDoNotSend()
{
    LoadDoNotSendList(*m_dm, *m_doNotSend);
}

void TRuntime::reloadCtrl()
{
    m_dm->LoadCurrentCtrl();
}

void TRuntime::shutdown(ShutdownKind kind)
{
    if (m_shutDown)
        return;
    // Set even when open() never succeeded, so a later open() builds nothing.
    m_shutDown = true;
    if (!m_opened)
        return;
    LogAlways(QStringLiteral("TRuntime.shutdown begin Kind=") +
              (kind == ShutdownKind::Termination ? QStringLiteral("Termination") : QStringLiteral("Exit")));
    stopTimers();
    // The sends in flight end; no worker writes any more.
    m_engine->stopWorkers();
    // The links disconnect only after the workers have ended, so no send loses its link halfway.
    m_lines->DisConnectTelComList();
    if (m_options.retentionAtExit) {
        const int days = m_dm->CurrentCtrlSnapshot().LOG_DAY_NUM;
        // A termination request gives the retention 3000 ms instead of 60000 ms.
        const int bound = kind == ShutdownKind::Termination ? TerminationRetentionBoundMs : RetentionBoundMs;
        RunRetentionAtExit(*m_dm, days, DateTimeUtil::now(), Cmn::LogDir, Cmn::HistoryDir, bound);
    }
    // The lines' writers, logs and connections go last, after the retention has used the data
    // module.
    m_engine->freeLines();
    LogAlways(QStringLiteral("TRuntime.shutdown end"));
}

TRuntime::TJobOpening TRuntime::openJob(const QString &path)
{
    TJobOpening opening;
    opening.job = TPeltoTelObject::Load(path);
    opening.recovery = recoverJob(*opening.job, path);
    return opening;
}

TJobRecovery TRuntime::recoverJob(TPeltoTelObject &job, const QString &path)
{
    TJobRecovery r;
    // Without a journal found, nothing else happens and the returned record is empty.
    r.journal = RecoverJournal(job, path, lineCount());
    if (!r.journal.found)
        return r;
    // The history row is rewritten from the replayed job only for a run that broke off and whose
    // header named its row; a stopped run's history was already written by its stop.
    if (!r.journal.stopped && r.journal.hisNo > 0) {
        try {
            m_dm->UpdateHistory(
                {job.FileNameDt, job.DtFrom, job.DtTo, job.Title, job.TotalCnt, job.CallCnt, job.NotCallCnt},
                r.journal.hisNo);
        } catch (const std::exception &e) {
            r.error = QString::fromUtf8(e.what());
        }
    }
    // The send-log rows are written even when the history update failed; the history error, coming
    // first, is the one kept.
    const TSendLogRestore restored = RestoreSendLogRows(job, r.journal);
    r.restored = restored.inserted;
    r.unwritten = restored.unwritten;
    if (r.error.isEmpty())
        r.error = restored.error;
    QStringList text;
    if (r.journal.stopped) {
        // For a stopped run: information when every row is now in LOG_T, otherwise a warning; the
        // restored count is shown when some rows were written or none are left, so 0 restored and
        // 0 unwritten still reads as a restore of 0 rows.
        r.kind = r.unwritten.empty() ? TJobRunView::Notice::Information : TJobRunView::Notice::Warning;
        if (r.restored > 0 || r.unwritten.empty())
            text << JournalTexts::MsgSendLogRestored.arg(r.restored);
    } else {
        r.kind = TJobRunView::Notice::Warning;
        text << RecoveryText(r.journal);
    }
    if (!r.unwritten.empty())
        text << JournalTexts::MsgSendLogPending.arg(r.unwritten.size());
    // Any database error turns the notice into a warning and is appended as its last line.
    if (!r.error.isEmpty()) {
        r.kind = TJobRunView::Notice::Warning;
        text << r.error;
    }
    r.text = text.join(QStringLiteral("\r\n"));
    return r;
}

} // namespace Engine
