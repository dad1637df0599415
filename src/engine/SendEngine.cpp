#include "SendEngine.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "JobState.h"
#include "LineState.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"
#include "SendLogWriter.h"
#include "TddThread.h"
#include "TelComMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include <exception>
#include <mutex>
#include <stdexcept>

namespace Engine {

namespace {
void letEventsRun()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

constexpr double NeverEnds = 2958465.99999; // 9999/12/31 23:59:59
} // namespace

// ---------------------------------------------------------------------------------------------
// TJobRun

TJobRun::TJobRun(int frmId, TJobState &state, TPeltoTelObject &job, QObject *parent)
    : QObject(parent)
    , m_frmId(frmId)
    , m_state(state)
    , m_job(job)
    , m_journal(std::make_shared<TResultJournal>())
{}

TJobRun::~TJobRun() = default;

void TJobRun::stepProgress()
{
    ++ProgressPos;
    emit progressChanged();
}

void TJobRun::setProgress(int max, int pos, bool visible)
{
    ProgressMax = max;
    ProgressPos = pos;
    ProgressVisible = visible;
    emit progressChanged();
}

void TJobRun::setStatusText(const QString &text)
{
    StatusText = text;
    emit statusChanged();
}

int TJobRun::telCount() const
{
    return m_state.Dest.GetTelCount();
}

QString TJobRun::GetHistoryFileName() const
{
    return ::GetHistoryFileName(Cmn::HistoryDir, FileNameDt, m_frmId);
}

void TJobRun::getAndSave(bool settleJournal)
{
    if (getData)
        getData();
    else
        ::GetPeltoTelData(m_state, m_job);
    if (saveFile) {
        saveFile(FilePath);
    } else {
        m_job.SaveToFile(FilePath);
        Modified = false;
    }
    // The file now holds every result: the journal of an earlier run is no longer needed, unless
    // it holds send-log rows that are not in LOG_T yet.
    if (settleJournal && JobStopped[size_t(m_frmId)].load())
        m_journal->settle();
}

void TJobRun::fileSaved(const QString &path)
{
    const QString journal = m_journal->path();
    if (!inStop && JobStopped[size_t(m_frmId)].load() && !journal.isEmpty() &&
        QFileInfo(journal) == QFileInfo(TResultJournal::PathFor(path)))
        m_journal->settle();
}

int TJobRun::catchUpSendLog()
{
    const TJournalRecovery recovery = ReadJournal(m_job, FilePath, LineCountAtStart());
    const int inserted = RestoreSendLog(m_job, recovery);
    m_journal->finish();
    return inserted;
}

void TJobRun::tell(const QString &text)
{
    LogAlways(QStringLiteral("TJobRun.tell frmID=") + QString::number(m_frmId) + QStringLiteral(" ") + text);
    if (notice)
        notice(text);
    else
        Dialogs::warning(text);
}

void TJobRun::doCopyToHistory()
{
    if (copyToHistory) {
        copyToHistory();
        return;
    }
    const QString target = GetHistoryFileName();
    QFile::remove(target);
    if (!QFile::copy(FilePath, target))
        LogAlways(QStringLiteral("TJobRun.CopyToHistory error. Message=") + target);
}

TJobFileLock::Result TJobRun::lockFile()
{
    if (holdsFileLock(FilePath))
        return TJobFileLock::Result::Taken;
    m_fileLock = std::make_unique<TJobFileLock>(FilePath);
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

// ---------------------------------------------------------------------------------------------
// TSendEngine

TSendEngine::TSendEngine(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    now = [] { return DateTimeUtil::now(); };
    m_timer->setInterval(PassIntervalMs);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &TSendEngine::TimerProcTimer);
}

TSendEngine::~TSendEngine()
{
    m_timer->stop();
    for (const QPointer<TTddThread> &w : m_workers)
        if (w)
            while (!w->wait(5)) // its last main-thread steps need events
                letEventsRun();
}

void TSendEngine::startTimer()
{
    m_timer->start();
}

void TSendEngine::setJob(int n, TJobRun *run)
{
    if (n >= 1 && n <= MaxJobWindows)
        m_jobs[size_t(n)] = run;
}

TJobRun *TSendEngine::job(int n) const
{
    return (n >= 1 && n <= MaxJobWindows) ? m_jobs[size_t(n)].data() : nullptr;
}

void TSendEngine::removeJob(int n)
{
    if (!job(n))
        return;
    m_jobs[size_t(n)] = nullptr;
    if (Cmn::OneWindowPerLine)
        for (int i = 0; i < LineCountAtStart(); ++i)
            if (!LineEnabledElsewhere(i, n))
                SyncLineElsewhere(i, 0, n);
}

bool TSendEngine::connected(int line) const
{
    TTelCom *link = linkOf ? linkOf(line) : nullptr;
    return link && link->ClientConnecting();
}

void TSendEngine::TimerProcTimer()
{
    if (m_inPass)
        return;
    m_timer->stop();
    m_inPass = true;
    const auto again = qScopeGuard([this] {
        m_inPass = false;
        if (!(closing && closing()))
            m_timer->start(m_morePending ? 0 : PassIntervalMs);
    });
    try {
        DispatchPass();
    } catch (const std::exception &e) {
        if (reportError)
            reportError(QString::fromUtf8(e.what()));
        else
            LogAlways(QStringLiteral("TSendEngine.TimerProcTimer error. Message=") +
                      QString::fromUtf8(e.what()));
    }
}

void TSendEngine::DispatchPass()
{
    const QString frm = QStringLiteral("frmID=");
    m_morePending = false;
    for (int n = 1; n <= MaxJobWindows; ++n) {
        letEventsRun();
        TJobRun *w = job(n);
        if (!w)
            continue;
        const double t = clock();
        if (t > w->state().PeriodEnd) {
            LogAlways(DispatchTexts::EndTimeStop + QString::number(n));
            StopIfRunning(n);
            continue;
        }
        if (AllLinesExhausted(*w)) {
            LogAlways(DispatchTexts::ExhaustedStop + QString::number(n));
            StopIfRunning(n);
            continue;
        }
        if (JobStopped[size_t(n)].load())
            continue;
        if (IsOutOfSchedule(w->job(), t))
            continue;
        // Rows already done, and do-not-send rows, are consumed in the same pass (within a small
        // time budget) until a row that can be sent.
        QElapsedTimer budget;
        budget.start();
        TDestModel &dest = w->state().Dest;
        for (;;) {
            const int rows = w->telCount();
            if (w->state().CurRow >= rows) {
                if (!AnyLineBusyFor(n))
                    StopIfRunning(n);
                break;
            }
            const int row = w->state().CurRow + 1; // 1-based grid row
            const TDestRow &r = dest.row(row - 1);
            if (!r.HasOrdNo)
                throw std::runtime_error(QString(QStringLiteral("'") +
                                                 dest.cellText(row - 1, TDestModel::ColNo) +
                                                 QStringLiteral("' is not a valid integer value"))
                                             .toStdString());
            const QString ids = frm + QString::number(n) + QStringLiteral("Row=") + QString::number(row) +
                                QStringLiteral(", OrdNo=") + QString::number(r.OrdNo) +
                                QStringLiteral(", TelNo=") + r.TelNo;
            LogDebug(ids);
            if (doNotSend && doNotSend->contains(r.TelNo)) {
                w->stepProgress();
                LogDebug(DispatchTexts::Excluded + ids.mid(frm.size()));
                // A row already counted as do-not-send by the restart's recount is not counted again.
                const bool counted = r.HasState && r.ResultCd == CallResult::DoNotSend;
                if (!counted)
                    w->state().Totals.AddTotalCount(-1);
                TDestRow changed = r;
                changed.DtFrom = 0.0;
                changed.ProcSec = -1;
                changed.ResultNm = ResultName(-1);
                changed.MyTelNo.clear();
                changed.ChNo = -1;
                changed.ResultCd = CallResult::DoNotSend;
                changed.HasState = true;
                w->journal().doNotSend(row - 1, changed.OrdNo, changed.TelNo);
                dest.setRow(row - 1, std::move(changed));
                w->state().CurRow = row;
            } else if (r.HasState &&
                       (r.ResultCd == CallResult::Success || r.ResultCd == CallResult::Failure)) {
                LogDebug(DispatchTexts::HasResult + ids.mid(frm.size()));
                w->stepProgress();
                w->state().CurRow = row;
            } else if (const QString number = NormalizeTelNo(r.TelNo); !IsSendableTelNo(number)) {
                LogAlways(DispatchTexts::BadNumber + ids.mid(frm.size()));
                RecordBadNumber(*w, row, number);
                w->state().CurRow = row;
            } else {
                if (StartSend(*w, row)) {
                    w->state().CurRow = row;
                    LogDebug(DispatchTexts::Sent + QString::number(n) + QStringLiteral("CurRow=") +
                             QString::number(row));
                } else {
                    LogDebug(DispatchTexts::NotSent);
                }
                break;
            }
            if (budget.elapsed() >= SkipBudgetMs) {
                m_morePending = true;
                break;
            }
        }
    }
}

QString TSendEngine::FillMessageTags(const QString &text, const QString &name, const QString &zip,
                                     const QString &address)
{
    QString out = text;
    out.replace(QStringLiteral("<#名前#>"), name);
    out.replace(QStringLiteral("<#郵便番号#>"), zip);
    out.replace(QStringLiteral("<#住所#>"), address);
    return CleanSmsMessage(out);
}

void TSendEngine::RecordBadNumber(TJobRun &w, int row, const QString &number)
{
    w.stepProgress();
    TDestModel &dest = w.state().Dest;
    TDestRow changed = dest.row(row - 1);
    bool isNum = false;
    int execNum = changed.ExecNum.toInt(&isNum);
    if (!isNum)
        execNum = 0;
    const double t = clock();
    changed.DtFrom = t;
    changed.ProcSec = 0;
    changed.ExecNum = QString::number(execNum + 1);
    changed.ResultNm = ResultTexts::BadNumber;
    changed.MyTelNo.clear();
    changed.ChNo = -1;
    changed.ResultCd = CallResult::Failure;
    changed.HasState = true;
    w.journal().result(row - 1, changed.OrdNo, changed.TelNo, CallResult::Failure, t, 0, changed.ExecNum, -1,
                       QString(), t);
    TDiaLog log;
    log.CH_NO = 0; // no line
    log.TEL_TYPE = 1;
    log.DT_FROM = t;
    log.DT_TO = t;
    log.TEL_NO = number;
    log.CUST_NAME = changed.CustName;
    log.ZIP_CD = changed.ZipCd;
    log.ADDRESS = changed.Address;
    log.MESSAGE =
        FillMessageTags(w.state().Settings.Message, changed.CustName, changed.ZipCd, changed.Address);
    log.RESULT_CD = CallResult::Failure;
    log.RESULT_NM = ResultTexts::BadNumber;
    log.EXEC_NUM = execNum + 1;
    log.HIS_NO = w.state().HisNo;
    const qint32 ordNo = changed.OrdNo;
    dest.setRow(row - 1, std::move(changed));
    w.state().Totals.AddTotalCount(CallResult::Failure);
    // Its send-log row goes the way of every other: through a line's writer, recorded in the
    // journal until it has arrived, so a database that hangs holds neither this pass nor the row.
    TLine *writerLine = Line(0);
    if (!writerLine || !writerLine->LineLogWriter)
        return; // no line at all: nothing runs
    TSendLogItem item;
    item.generation = w.journal().logHandedOver(row - 1, ordNo, log);
    item.log = std::move(log);
    item.journal = w.journalPtr();
    item.row = row - 1;
    writerLine->LineLogWriter->enqueue(std::move(item));
}

bool TSendEngine::StartSend(TJobRun &w, int row)
{
    const int line = ChooseLine(w);
    if (line < 0)
        return false;
    TLine *l = Line(line);
    const int n = w.FfrmID();
    l->LineOwner.store(n);
    w.stepProgress();
    const TDestRow &r = w.state().Dest.row(row - 1);
    bool isNum = false;
    int execNum = r.ExecNum.toInt(&isNum);
    if (!isNum)
        execNum = 0;
    LogDebug(DispatchTexts::Dispatching + QString::number(n) + QStringLiteral("Row=") + QString::number(row) +
             QStringLiteral(", OrdNo=") + QString::number(r.OrdNo) + QStringLiteral(", TelNo=") + r.TelNo +
             QStringLiteral(", ExecNum=") + r.ExecNum);
    TSendOrder order;
    order.Line = quint16(line);
    order.Link = linkOf ? linkOf(line) : nullptr;
    order.OrdNo = r.OrdNo;
    order.TelNo = NormalizeTelNo(r.TelNo);
    order.RowTelNo = r.TelNo;
    order.Message = FillMessageTags(w.state().Settings.Message, r.CustName, r.ZipCd, r.Address);
    order.Row = row - 1;
    order.FrmID = qint16(n);
    order.Run = &w;
    order.Ctrl = ::CurrentCtrlSnapshot();
    order.HisNo = w.state().HisNo;
    order.CustName = r.CustName;
    order.ZipCd = r.ZipCd;
    order.Address = r.Address;
    order.ExecNum = execNum;
    order.Journal = w.journalPtr();
    order.Now = now;
    auto *worker = new TTddThread(this, std::move(order));
    connect(worker, &QThread::finished, this, [this, worker] { workerEnded(worker); });
    l->LineWorker.store(worker);
    m_workers.emplace_back(worker);
    worker->start();
    return true;
}

void TSendEngine::workerEnded(TTddThread *worker)
{
    std::erase_if(m_workers, [worker](const QPointer<TTddThread> &p) { return !p || p == worker; });
    worker->deleteLater();
}

int TSendEngine::ChooseLine(TJobRun &w)
{
    const TJobSettings &s = w.state().Settings;
    const double today = DateTimeUtil::dateOf(clock());
    if (s.BasicHasCount && today != CountDay.load()) {
        for (int i = 0; i < LineCountAtStart(); ++i) {
            Line(i)->LineSendCount.store(0);
            Line(i)->LineSuccessCount.store(0);
        }
        CountDay.store(today);
    }
    for (int i = 0; i < LineCountAtStart(); ++i) {
        if (i >= w.state().Lines.count() || !w.state().Lines.line(i).Enabled)
            continue;
        if (!connected(i))
            continue;
        TLine *l = Line(i);
        if (s.BasicHasCount) {
            const int used = s.BasicCountKind == 0 ? l->LineSendCount.load() : l->LineSuccessCount.load();
            if (used >= s.BasicCount)
                continue;
        }
        if (l->LineBusy.load() == 0) {
            l->LineBusy.store(1);
            return i;
        }
    }
    return -1;
}

bool TSendEngine::AllLinesExhausted(TJobRun &w)
{
    const TJobSettings &s = w.state().Settings;
    if (w.job().ScheduleMode != ScheduleModes::AtOnce || !s.BasicHasCount)
        return false;
    for (int i = 0; i < LineCountAtStart(); ++i) {
        if (i >= w.state().Lines.count() || !w.state().Lines.line(i).Enabled || !connected(i))
            continue;
        TLine *l = Line(i);
        const int used = s.BasicCountKind == 0 ? l->LineSendCount.load() : l->LineSuccessCount.load();
        if (s.BasicCount > used)
            return false;
    }
    return true;
}

bool TSendEngine::AnyLineBusyFor(int n) const
{
    for (int i = 0; i < LineCountAtStart(); ++i) {
        TLine *l = Line(i);
        if (l->LineOwner.load() == n && l->LineBusy.load() != 0)
            return true;
    }
    return false;
}

void TSendEngine::StopIfRunning(int n)
{
    if (!JobStopped[size_t(n)].load())
        StopJob(n);
}

void TSendEngine::waitLineFree(int line)
{
    TLine *l = Line(line);
    while (l && l->LineBusy.load() != 0)
        PumpWait(1);
}

void TSendEngine::retrySendLog(TJobRun &w)
{
    for (const TResultJournal::Retry &r : w.journal().retryFailed()) {
        TLine *l = Line(r.log.CH_NO - 1);
        TSendLogItem item{r.log, w.journalPtr(), r.generation, r.row};
        if (l && l->LineLogWriter)
            l->LineLogWriter->enqueue(std::move(item));
        else
            w.journal().logFailed(r.generation, r.row);
    }
}

void TSendEngine::waitSendLog(TJobRun &w, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (w.journal().unloggedInFlight() > 0 && waited.elapsed() < ms)
        PumpWait(5);
    if (const int left = w.journal().unlogged(); left > 0)
        LogAlways(QStringLiteral("StopJob send log not complete frmID=") + QString::number(w.FfrmID()) +
                  QStringLiteral(" Rows=") + QString::number(left));
}

void TSendEngine::StopJob(int n)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    LogAlways(QStringLiteral("StopJob begin frmID=") + QString::number(n));
    const auto restore = qScopeGuard([w] {
        if (w->setButtonState)
            w->setButtonState(false, false);
    });
    if (w->setButtonState)
        w->setButtonState(false, true);
    const bool wasRunning = !JobStopped[size_t(n)].load();
    if (wasRunning)
        w->job().DtTo = clock();
    JobStopped[size_t(n)].store(true);
    // Whatever the sharing of lines, the results of the sends still in flight belong in the file
    // that is saved below: wait for them.
    w->setStatusText(DispatchTexts::Stopping);
    w->setProgress(LineCountAtStart(), 0, w->ProgressVisible);
    for (int i = 0; i < LineCountAtStart(); ++i) {
        w->stepProgress();
        letEventsRun();
        if (Line(i)->LineOwner.load() == n)
            waitLineFree(i);
    }
    w->state().CurRow = -1;
    w->setStatusText(QString());
    w->setProgress(w->ProgressMax, 0, false);
    // The job file is free for other writers once the stop has saved it (or failed to).
    const auto releaseLock = qScopeGuard([w] { w->releaseFileLock(); });
    if (!wasRunning && !w->journal().isOpen() && w->FilePath.isEmpty()) {
        if (w->changeModeTabs)
            w->changeModeTabs(true);
        if (w->setTelsButtonState)
            w->setTelsButtonState(false);
        return;
    }
    // The send-log rows of the run reach LOG_T while the file is saved and the history row
    // written; the writers get StopLogWaitMs from here in all, whatever the database does, and
    // what has not arrived then stays in the journal.
    QElapsedTimer sendLogTime;
    sendLogTime.start();
    const bool ran = w->journal().isOpen();
    if (ran)
        retrySendLog(*w);
    const bool pendingBefore = w->journal().pendingOnDisk();
    {
        const QScopedValueRollback inStop(w->inStop, true);
        w->getAndSave(false);
    }
    w->doCopyToHistory();
    std::exception_ptr error;
    if (dm && w->state().HisNo > 0) {
        const TPeltoTelObject &j = w->job();
        THistoryJob h{j.FileNameDt, j.DtFrom, j.DtTo, j.Title, j.TotalCnt, j.CallCnt, j.NotCallCnt};
        try {
            dm->UpdateHistory(h, w->state().HisNo);
        } catch (...) {
            error = std::current_exception(); // after the journal is settled
        }
    }
    if (ran)
        waitSendLog(*w, StopLogWaitMs - int(sendLogTime.elapsed()));
    w->journal().settle();
    if (const int kept = w->journal().keptRows(); ran && kept > 0) {
        w->tell(JournalTexts::MsgSendLogPending.arg(kept));
    } else if (pendingBefore && !wasRunning) {
        try {
            w->tell(JournalTexts::MsgSendLogRestored.arg(w->catchUpSendLog()));
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    if (w->changeModeTabs)
        w->changeModeTabs(true);
    if (w->setTelsButtonState)
        w->setTelsButtonState(false);
    LogAlways(QStringLiteral("StopJob end frmID=") + QString::number(n));
    if (w->stopped)
        w->stopped();
}

bool TSendEngine::LineEnabledElsewhere(int line, int n) const
{
    for (int k = 1; k <= MaxJobWindows; ++k) {
        TJobRun *x = job(k);
        if (k == n || !x || line >= x->state().Lines.count())
            continue;
        if (x->state().Lines.line(line).Enabled)
            return true;
    }
    return false;
}

void TSendEngine::SyncLineElsewhere(int line, int mode, int n)
{
    for (int k = 1; k <= MaxJobWindows; ++k) {
        TJobRun *x = job(k);
        if (k == n || !x || line >= x->state().Lines.count())
            continue;
        TJobLines &lines = x->state().Lines;
        if (mode == 1) {
            if (lines.line(line).Enabled) {
                SetChanelStopStatus(k, line, true);
            } else {
                TLineView v = lines.line(line);
                v.Status = LineTexts::UsedElsewhere;
                v.StatusUsedElsewhere = true;
                lines.setLine(line, v);
            }
        } else if (mode == 0) {
            if (!lines.line(line).Enabled) {
                TLineView v = lines.line(line);
                v.Status = LineTexts::Paused;
                v.StatusUsedElsewhere = false;
                lines.setLine(line, v);
            }
        }
    }
}

void TSendEngine::SetChanelStopStatus(int n, int line, bool usedElsewhere)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    w->state().Lines.SetChanelStopStatus(line, usedElsewhere);
    if (Line(line) && Line(line)->LineBusy.load() != 0 && Line(line)->LineOwner.load() == n)
        waitLineFree(line); // the worker is not interrupted: its result still arrives
}

void TSendEngine::buildFrames(int n)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    JobStopped[size_t(n)].store(true);
    w->state().Lines.lineConnected = [this](int i) { return connected(i); };
    w->state().Lines.resize(LineCountAtStart());
    for (int i = 0; i < LineCountAtStart(); ++i) {
        if (Cmn::OneWindowPerLine && LineEnabledElsewhere(i, n)) {
            w->state().Lines.SetChanelStopStatus(i, true);
        } else {
            w->state().Lines.enableLine(i);
            if (Cmn::OneWindowPerLine)
                SyncLineElsewhere(i, 1, n);
        }
    }
}

void TSendEngine::btnWaitClick(int n, int line)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    if (Cmn::OneWindowPerLine && LineEnabledElsewhere(line, n)) {
        if (Dialogs::message(Dialogs::Icon::Warning, StartTexts::MsgLineUsedElsewhere,
                             Dialogs::Ok | Dialogs::Cancel) != Dialogs::Ok) {
            const bool stillElsewhere = LineEnabledElsewhere(line, n);
            w->state().Lines.SetChanelStopStatus(line, stillElsewhere);
            return;
        }
    }
    w->state().Lines.enableLine(line);
    if (Cmn::OneWindowPerLine)
        SyncLineElsewhere(line, 1, n);
}

void TSendEngine::btnStopClick(int n, int line)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    const bool usedElsewhere = Cmn::OneWindowPerLine && LineEnabledElsewhere(line, n);
    SetChanelStopStatus(n, line, usedElsewhere);
    waitLineFree(line);
    if (Cmn::OneWindowPerLine && !usedElsewhere)
        SyncLineElsewhere(line, 0, n);
}

int TSendEngine::SelectCallType(TJobRun &w)
{
    const TDestModel &d = w.state().Dest;
    bool has0 = false, has1 = false, has2 = false;
    for (int r = 0; r < w.telCount() && !(has0 && has1 && has2); ++r) {
        const TDestRow &row = d.row(r);
        if (!row.HasState)
            continue;
        has0 |= row.ResultCd == 0;
        has1 |= row.ResultCd == 1;
        has2 |= row.ResultCd == 2;
    }
    if (!has1 && !has2)
        return w.state().CallType;
    TCallTypeOffer offer;
    offer.unsentUsable = has0;
    offer.failuresUsable = has0 || has2;
    if (!has0)
        offer.preselected = has2 ? CallTypes::FromFailures : CallTypes::FromStart;
    else
        offer.preselected = CallTypes::FromUnsent;
    if (!has0 && !has2)
        offer.failuresUsable = false;
    const int kind = w.selectCallType ? w.selectCallType(offer) : offer.preselected;
    if (kind < 0)
        return -1;
    w.state().CallType = qint16(kind);
    return kind;
}

void TSendEngine::UpdateGridAndTotalTabToRestart(TJobRun &w, int kind)
{
    TDestModel &d = w.state().Dest;
    TJobTotals &totals = w.state().Totals;
    const int count = w.telCount();
    totals.ClearTotalTab(count);
    if (kind == CallTypes::FromUnsent) {
        totals.UpdateTotalCount(d);
        return;
    }
    for (int r = 0; r < count; ++r) {
        TDestRow row = d.row(r);
        if (kind == CallTypes::FromStart) {
            row.DtFrom = 0.0;
            row.ProcSec = -1;
            row.ExecNum.clear();
            row.ResultNm.clear();
            row.MyTelNo.clear();
            row.ChNo = -1;
            row.ResultCd = 0;
            row.HasState = true;
            d.setRow(r, std::move(row));
        } else if (row.HasState && row.ResultCd == 2) {
            row.DtFrom = 0.0;
            row.ProcSec = -1;
            row.ResultNm.clear();
            row.MyTelNo.clear();
            row.ChNo = -1;
            row.ResultCd = 0;
            d.setRow(r, std::move(row));
        } else if (row.HasState) {
            totals.AddTotalCount(row.ResultCd);
        }
        if ((r & 1023) == 1023)
            letEventsRun();
    }
}

bool TSendEngine::btnStartClick(int n)
{
    TJobRun *w = job(n);
    if (!w)
        return false;
    LogAlways(QStringLiteral("TfrmProcess.btnStartClick begin"));
    TJobState &st = w->state();
    const auto refuse = [&](const QString &text, std::optional<JobPage> page = std::nullopt) {
        Dialogs::warning(text);
        if (page && w->showPage)
            w->showPage(*page);
        return false;
    };
    if (DeviceSettingsChanged.load())
        return refuse(StartTexts::MsgDeviceChanged);
    bool anyLine = false;
    for (int i = 0; i < LineCountAtStart() && i < st.Lines.count(); ++i)
        anyLine |= st.Lines.line(i).Enabled && connected(i);
    if (!anyLine)
        return refuse(StartTexts::MsgNoLine);
    if (w->telCount() == 0)
        return refuse(StartTexts::MsgNoNumbers, JobPage::Destinations);
    if (st.Settings.ScheduleMode == ScheduleModes::BySchedule && st.Schedule.rowCount() == 1 &&
        !st.Schedule.rowHasDate(0))
        return refuse(StartTexts::MsgNoSchedule, JobPage::Settings);
    if (st.Settings.Message.trimmed().isEmpty())
        return refuse(StartTexts::MsgNoMessage, JobPage::Settings);
    if (w->FilePath.isEmpty() || !QFileInfo::exists(w->FilePath))
        return refuse(StartTexts::MsgSaveFirst);
    // The file stays this run's until its stop has saved it; a start that goes no further lets go.
    if (w->lockFile() == TJobFileLock::Result::Busy)
        return refuse(JobLockTexts::MsgBusyStart);
    auto releaseLock = qScopeGuard([w] { w->releaseFileLock(); });
    if (w->Modified && Dialogs::message(Dialogs::Icon::Warning, StartTexts::MsgSaveBeforeStart,
                                        Dialogs::Ok | Dialogs::Cancel) != Dialogs::Ok)
        return false;
    for (int i = 0; i < LineCountAtStart() && i < st.Lines.count(); ++i) {
        if (!st.Lines.line(i).Enabled)
            continue;
        TLine *l = Line(i);
        l->LineErrorRun.store(0);
        l->LineErrorMailState.store(0);
        l->LineSendCount.store(0);
        l->LineSuccessCount.store(0);
    }
    CountDay.store(DateTimeUtil::dateOf(clock()));
    const int kind = SelectCallType(*w);
    if (kind < 0)
        return false;
    UpdateGridAndTotalTabToRestart(*w, kind);
    w->getAndSave();
    w->doCopyToHistory();

    const double t = clock();
    TPeltoTelObject &j = w->job();
    if (j.ScheduleMode == ScheduleModes::AtOnce) {
        st.PeriodStart = t;
        st.PeriodEnd = NeverEnds;
    } else {
        st.PeriodStart = j.SchStart(1);
        double last = 0.0;
        bool anyAfterNow = false;
        for (int i = 1; i <= TPeltoTelObject::ScheduleCount; ++i) {
            if (j.SchEnd(i) != 0.0)
                last = j.SchEnd(i);
            anyAfterNow |= j.SchEnd(i) > t;
        }
        st.PeriodEnd = last;
        if (!anyAfterNow)
            return refuse(StartTexts::MsgBadPeriod, JobPage::Settings);
        if (DateTimeUtil::timeOf(st.PeriodEnd) < DateTimeUtil::timeOf(st.PeriodStart))
            return refuse(StartTexts::MsgSwapTimes, JobPage::Settings);
    }
    st.CurRow = 0;
    if (kind == CallTypes::FromUnsent) {
        int first = -1;
        for (int r = 0; r < w->telCount(); ++r)
            if (st.Dest.row(r).HasState && st.Dest.row(r).ResultCd == 0) {
                first = r + 1;
                break;
            }
        st.CurRow = std::max(0, first - 1);
        if (first < 0)
            st.CurRow = w->telCount(); // nothing left to send
    }
    if (kind == CallTypes::FromStart || j.DtFrom == 0.0)
        j.DtFrom = t;
    j.DtTo = 0.0;
    st.HisNo = 0;
    // The journal is begun anew below: the send-log rows an earlier run left in it go first.
    if (w->journal().pendingOnDisk())
        w->catchUpSendLog();
    if (dm) {
        const THistoryJob h{j.FileNameDt, j.DtFrom, j.DtTo, j.Title, j.TotalCnt, j.CallCnt, j.NotCallCnt};
        st.HisNo = dm->InsertHistory(h, w->GetHistoryFileName(), w->FilePath);
    }
    w->journal().begin(w->FilePath, st.HisNo, j.DtFrom, LineCountAtStart());
    if (w->changeModeTabs)
        w->changeModeTabs(false);
    w->Modified = true;
    if (w->setButtonState)
        w->setButtonState(true, false);
    w->setStatusText(DispatchTexts::Starting);
    w->setProgress(w->telCount(), st.CurRow, true);
    JobStopped[size_t(n)].store(false);
    releaseLock.dismiss();
    LogAlways(QStringLiteral("TfrmProcess.btnStartClick end"));
    return true;
}

} // namespace Engine
