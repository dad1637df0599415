/*
 * Dispatches the rows of every job window to the phone lines. A repeating timer runs DispatchPass,
 * which, for each window slot, stops runs past their period end, out of line quota or finished,
 * and otherwise walks rows from CurRow: it consumes done rows, do-not-send rows and bad numbers,
 * and hands the first sendable row to a free line's worker. Each line's atomic flags LineBusy,
 * LineSending and LineOwner are shared with its worker: ChooseLine claims a line, StartSend sets
 * the owner and hands the order over, and releaseLine clears all three. btnStartClick checks,
 * saves and begins the journal before a run goes live; StopJob waits for the run's sends, saves
 * and settles the journal. Teardown goes through stopWorkers, then freeLines.
 */
#include "SendEngine.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "DoNotSendSet.h"
#include "JobState.h"
#include "LineManager.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"
#include "SendLogWriter.h"
#include "StreamErrors.h"
#include "TddThread.h"
#include "TelComMain.h"
#include "ThreadLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace Engine {

namespace {
// Lets queued events run during long loops; windows may change or close meanwhile, so callers
// re-check what they hold afterwards.
void letEventsRun()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Used as PeriodEnd of an at-once run, so the end-time check in DispatchPass never stops such a
// run.
constexpr double NeverEnds = 2958465.99999; // 9999/12/31 23:59:59

// Turns a captured exception into operator text: an EJobError gives its own message, another
// std::exception its what() as UTF-8, anything else a fixed text.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EJobError &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

TSendEngine::TSendEngine(TdmCmn &dm, int lineCount, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_timer(new QTimer(this))
{
    // A replaceable clock; every send order carries it (order.Now).
    now = [] { return DateTimeUtil::now(); };
    m_timer->setInterval(PassIntervalMs);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &TSendEngine::TimerProcTimer);

    // A negative count is treated as no lines.
    const int count = lineCount > 0 ? lineCount : 0;
    m_lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto line = std::make_unique<TLine>();
        // Each line gets its own database connection, with the send-log writer's connect time-out.
        Fb::ConnectParams params = TdmCmn::ConnectionParams();
        params.connectTimeout = TSendLogWriter::ConnectTimeoutSeconds;
        line->LineConnections = std::make_unique<TLineConnection>(params);
        m_lines.push_back(std::move(line));
    }
    for (int i = 0; i < count; ++i)
        m_lines[size_t(i)]->LineLogs = std::make_shared<TThreadLogger>(
            Cmn::LogDir, LineLogPrefix(i), QStringLiteral(".txt"), true, QStringLiteral("yyyymmdd_hh"));
    // A writer is built only after every line has its connection and log, since it takes both.
    for (const auto &line : m_lines)
        line->LineLogWriter = std::make_unique<TSendLogWriter>(*line->LineConnections, line->LineLogs.get());
    // Set before the workers are built, so Line(i) answers for every index from then on.
    m_lineCount = count;
    for (int i = 0; i < count; ++i) {
        try {
            // A thread that cannot start leaves LineWorker null; ChooseLine and StartSend then
            // skip that line.
            m_lines[size_t(i)]->LineWorker = std::make_unique<TTddThread>(*this, i);
        } catch (const std::system_error &e) {
            // The line takes no row; the others work.
            LogAlways(QStringLiteral("TSendEngine line worker error. Line=") + QString::number(i + 1) +
                      QStringLiteral(" Message=") + QString::fromUtf8(e.what()));
        }
    }
}

TSendEngine::~TSendEngine()
{
    // Both are guarded: after an earlier shutdown stopWorkers returns at once and freeLines finds
    // the list already empty.
    stopWorkers();
    freeLines();
}

TLine *TSendEngine::Line(int i) const
{
    // Out-of-range indexes give null, and so does every index once freeLines has set the count to
    // 0.
    return (i >= 0 && i < m_lineCount) ? m_lines[size_t(i)].get() : nullptr;
}

bool TSendEngine::AnyLineBusy() const
{
    for (int i = 0; i < m_lineCount; ++i)
        if (m_lines[size_t(i)]->LineBusy.load() != 0)
            return true;
    return false;
}

bool TSendEngine::AnySendInFlight() const
{
    for (int i = 0; i < m_lineCount; ++i)
        if (m_lines[size_t(i)]->LineSending.load() != 0)
            return true;
    return false;
}

// A line without a writer counts as idle.
bool TSendEngine::SendLogIdle() const
{
    for (int i = 0; i < m_lineCount; ++i) {
        const TLine *l = m_lines[size_t(i)].get();
        if (l->LineLogWriter && !l->LineLogWriter->idle())
            return false;
    }
    return true;
}

TTelCom *TSendEngine::linkOf(int line) const
{
    // Null when no line manager has been set or the index lies beyond its count.
    return m_lineManager && line >= 0 && line < m_lineManager->Count() ? m_lineManager->Item(line) : nullptr;
}

void TSendEngine::startTimer()
{
    // Once stopTimer has set m_closing, the timer never starts again.
    if (!m_closing)
        m_timer->start();
}

void TSendEngine::stopTimer()
{
    m_closing = true;
    m_timer->stop();
}

void TSendEngine::stopWorkers()
{
    if (m_workersStopped)
        return;
    m_workersStopped = true;
    stopTimer();
    // Every worker is asked first and then waited for, so they wind down side by side instead of
    // one after another.
    for (const auto &line : m_lines)
        if (line->LineWorker)
            line->LineWorker->requestExit();
    // The sends in flight finish (within their time-out); their last steps run on this thread.
    for (const auto &line : m_lines)
        while (line->LineWorker && !line->LineWorker->ended())
            PumpWait(1);
    for (const auto &line : m_lines)
        line->LineWorker.reset();
    m_mail.shutdown(MailBoundMs);
}

void TSendEngine::freeLines()
{
    stopWorkers();
    // From here on Line() returns null for every index, so nothing picks up a line that is being
    // torn down.
    m_lineCount = 0;
    // Every writer is told first, so that their connections close side by side.
    for (const auto &line : m_lines)
        if (line->LineLogWriter)
            line->LineLogWriter->requestStop();
    for (const auto &line : m_lines)
        line->LineLogWriter.reset();
    m_lines.clear(); // each log writes its queued lines before it stops
}

void TSendEngine::setJob(int n, TJobRun *run)
{
    // Slots are numbered from 1; any n outside 1..MaxJobWindows is ignored.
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
    // With one window per line, each line that no remaining window enables is shown as paused
    // (mode 0) in the others.
    m_jobs[size_t(n)] = nullptr;
    if (Cmn::OneWindowPerLine)
        for (int i = 0; i < LineCountAtStart(); ++i)
            if (!LineEnabledElsewhere(i, n))
                SyncLineElsewhere(i, 0, n);
}

bool TSendEngine::AllJobsStopped() const
{
    for (int n = 1; n <= MaxJobWindows; ++n)
        if (const TJobRun *w = job(n); w && !w->JobStopped())
            return false;
    return true;
}

bool TSendEngine::connected(int line) const
{
    TTelCom *link = linkOf(line);
    // A line counts as connected only when it has a link and that link reports ClientConnecting.
    return link && link->ClientConnecting();
}

void TSendEngine::TimerProcTimer()
{
    // Guards against reentry, since a pass lets events run and the timer could fire inside it.
    if (m_inPass)
        return;
    // The timer is stopped for the pass and restarted by the guard: at once when rows were left
    // for later, otherwise after PassIntervalMs, and never while closing.
    m_timer->stop();
    m_inPass = true;
    const auto again = qScopeGuard([this] {
        m_inPass = false;
        if (!m_closing)
            m_timer->start(m_morePending ? 0 : PassIntervalMs);
    });
    Dialogs::OutsideEvent outside; // an error box of the pass never opens inside another box
    try {
        // An exception ends only this pass; the guard still restarts the timer.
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
        // Events run before each slot is read, so a window closed meanwhile reads as null here.
        letEventsRun();
        TJobRun *w = job(n);
        if (!w)
            continue;
        const double t = clock();
        // The end time and the quota are checked before the stopped flag, so StopIfRunning only
        // acts on a running job.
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
        if (w->JobStopped())
            continue;
        if (IsOutOfSchedule(w->job(), t))
            continue;
        // Rows already done, and do-not-send rows, are consumed in the same pass (within a small
        // time budget) until a row that can be sent.
        QElapsedTimer budget;
        budget.start();
        TDestModel &dest = w->state().Dest;
        // Each loop consumes one row or ends: at the first sendable row, at the last row, or when
        // the time budget runs out.
        for (;;) {
            const int rows = w->telCount();
            if (w->state().CurRow >= rows) {
                // Completion waits until no line of this job is still sending; otherwise the loop
                // breaks and a later pass checks again.
                if (!AnyLineBusyFor(n) && !w->JobStopped()) {
                    LogAlways(DispatchTexts::CompletedStop + QString::number(n));
                    const QPointer<TJobRun> run(w);
                    StopJob(n);
                    // The stop let events run: the window may have gone meanwhile.
                    if (run && job(n) == run) {
                        run->setStatusText(DispatchTexts::Completed);
                        emit run->completed();
                    }
                }
                break;
            }
            // CurRow counts rows already taken: CurRow 0 gives grid row 1, which is model row 0.
            const int row = w->state().CurRow + 1; // 1-based grid row
            const TDestRow &r = dest.row(row - 1);
            // A row without a No. ends the pass with an error; CurRow does not move, so every
            // later pass reports it again.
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
                // A restart's recount already counted a row whose state is DoNotSend, so it is
                // counted only once.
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
                // The journal gets the mark before the row changes in the model.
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
                // The row is consumed only when a worker took the order; otherwise it stays next
                // and the next pass tries again. Either way at most one send starts per job per
                // pass.
                if (StartSend(*w, row)) {
                    w->state().CurRow = row;
                    LogDebug(DispatchTexts::Sent + QString::number(n) + QStringLiteral("CurRow=") +
                             QString::number(row));
                } else {
                    LogDebug(DispatchTexts::NotSent);
                }
                break;
            }
            // After the budget, m_morePending makes the timer restart at once for the remaining
            // rows.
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
    // Each occurrence of the three tags is replaced by name, postal code and address, then the
    // text goes through CleanSmsMessage.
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
    // ExecNum is text; anything that is not a number counts as 0, so an empty cell becomes "1" and
    // "3" becomes "4".
    int execNum = changed.ExecNum.toInt(&isNum);
    if (!isNum)
        execNum = 0;
    // The failure takes no time and no line: start and end are the same instant, 0 seconds, line
    // -1 in the row and CH_NO 0 in the send log.
    const double t = clock();
    changed.DtFrom = t;
    changed.ProcSec = 0;
    changed.ExecNum = QString::number(execNum + 1);
    changed.ResultNm = ResultTexts::BadNumber;
    changed.MyTelNo.clear();
    changed.ChNo = -1;
    changed.ResultCd = CallResult::Failure;
    changed.HasState = true;
    // The journal's result record goes before the row changes in the model.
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
    // Without any line the row is neither handed over nor registered in the journal, so unlogged()
    // does not count it.
    if (!writerLine || !writerLine->LineLogWriter)
        return; // no line at all: nothing runs
    TSendLogItem item;
    // logHandedOver registers the row as in flight and returns the run's generation, by which the
    // writer's answer is matched to this run.
    item.generation = w.journal().logHandedOver(row - 1, ordNo, log);
    item.log = std::move(log);
    item.journal = w.journalPtr();
    item.row = row - 1;
    writerLine->LineLogWriter->enqueue(std::move(item));
}

void TSendEngine::releaseLine(int line)
{
    if (TLine *l = Line(line)) {
        // LineBusy is cleared last, so ChooseLine can claim the line only after its other flags
        // are reset.
        l->LineSending.store(0);
        l->LineOwner.store(-1);
        l->LineBusy.store(0);
    }
}

bool TSendEngine::StartSend(TJobRun &w, int row)
{
    // ChooseLine has already set the chosen line's LineBusy.
    const int line = ChooseLine(w);
    if (line < 0)
        return false;
    TLine *l = Line(line);
    const int n = w.FfrmID();
    const TDestRow &r = w.state().Dest.row(row - 1);
    bool isNum = false;
    int execNum = r.ExecNum.toInt(&isNum);
    if (!isNum)
        execNum = 0;
    TSendOrder order;
    order.Line = quint16(line);
    order.Link = linkOf(line);
    order.OrdNo = r.OrdNo;
    order.TelNo = NormalizeTelNo(r.TelNo);
    order.RowTelNo = r.TelNo;
    order.Message = FillMessageTags(w.state().Settings.Message, r.CustName, r.ZipCd, r.Address);
    order.Row = row - 1;
    order.FrmID = qint16(n);
    order.Run = &w;
    // The order carries the settings as they are now, so a later change does not alter a send
    // already handed over.
    order.Ctrl = m_dm.CurrentCtrlSnapshot();
    order.HisNo = w.state().HisNo;
    order.CustName = r.CustName;
    order.ZipCd = r.ZipCd;
    order.Address = r.Address;
    order.ExecNum = execNum;
    order.Journal = w.journalPtr();
    order.Now = now;
    // The line is the row's only once its worker has taken the order.
    l->LineOwner.store(n);
    l->LineSending.store(1);
    // With no worker, or one that refuses the order, every flag is undone and the row stays for a
    // later pass.
    if (!l->LineWorker || !l->LineWorker->handOver(std::move(order))) {
        LogAlways(QStringLiteral("TSendEngine.StartSend the worker of line ") + QString::number(line + 1) +
                  QStringLiteral(" takes no order; the row waits. frmID=") + QString::number(n));
        releaseLine(line);
        return false;
    }
    w.stepProgress();
    LogDebug(DispatchTexts::Dispatching + QString::number(n) + QStringLiteral("Row=") + QString::number(row) +
             QStringLiteral(", OrdNo=") + QString::number(r.OrdNo) + QStringLiteral(", TelNo=") + r.TelNo +
             QStringLiteral(", ExecNum=") + r.ExecNum);
    return true;
}

int TSendEngine::ChooseLine(TJobRun &w)
{
    const TJobSettings &s = w.state().Settings;
    // With a quota, the counters of every line reset when the day has changed since the last
    // reset.
    const double today = DateTimeUtil::dateOf(clock());
    if (s.BasicHasCount && today != m_countDay.load()) {
        for (int i = 0; i < LineCountAtStart(); ++i) {
            Line(i)->LineSendCount.store(0);
            Line(i)->LineSuccessCount.store(0);
        }
        m_countDay.store(today);
    }
    for (int i = 0; i < LineCountAtStart(); ++i) {
        // A line is skipped when this window does not enable it or does not list it, when it is
        // not connected, when it has no running worker, or when its quota is used up.
        if (i >= w.state().Lines.count() || !w.state().Lines.line(i).Enabled)
            continue;
        if (!connected(i))
            continue;
        TLine *l = Line(i);
        if (!l->LineWorker || l->LineWorker->ended())
            continue; // a line without its worker takes no row
        if (s.BasicHasCount) {
            // Kind 0 counts sends, any other kind successes: with BasicCount 100 and 100 used, the
            // line is skipped.
            const int used = s.BasicCountKind == 0 ? l->LineSendCount.load() : l->LineSuccessCount.load();
            if (used >= s.BasicCount)
                continue;
        }
        // The first free line in index order is claimed, so lower lines are taken first.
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
    // Only an at-once run with a quota can be exhausted.
    if (w.job().ScheduleMode != ScheduleModes::AtOnce || !s.BasicHasCount)
        return false;
    // True when every enabled, connected line has used its quota; with no enabled, connected line
    // at all the loop skips everything and this is true as well.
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
        const TLine *l = Line(i);
        if (l->LineOwner.load() == n && l->LineSending.load() != 0)
            return true;
    }
    return false;
}

void TSendEngine::StopIfRunning(int n)
{
    if (TJobRun *w = job(n); w && !w->JobStopped())
        StopJob(n);
}

void TSendEngine::waitSendRecorded(int line)
{
    TLine *l = Line(line);
    // Returns once the worker has cleared LineSending, by which time its result is recorded; a
    // null line returns at once.
    while (l && l->LineSending.load() != 0)
        PumpWait(1);
}

void TSendEngine::retrySendLog(TJobRun &w)
{
    for (const TResultJournal::Retry &r : w.journal().retryFailed()) {
        TLine *l = Line(r.log.CH_NO - 1);
        if (!l)
            l = Line(0); // a number that could not be sent took no line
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
    // Waits only while a writer still holds rows, at most ms; a bound already used up means no
    // wait. What is left stays in the journal.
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
    w->setBusy(true);
    const bool wasRunning = !w->JobStopped();
    // DtTo is stamped only when this stop ends a running run; a repeated stop keeps it.
    if (wasRunning)
        w->job().DtTo = clock();
    // Marked stopped before any waiting, so passes that run while events are pumped hand this job
    // no more rows.
    w->setJobStopped(true);
    QStringList failed;
    // Whatever else fails, the run ends here: told as stopped, editable, its buttons back, the job
    // file free for other writers.
    const auto tail = qScopeGuard([&] {
        w->releaseFileLock();
        if (!failed.isEmpty())
            w->notice(TJobRunView::Notice::Error, failed.join(QStringLiteral("\r\n")));
        w->tellRunning();
        w->setBusy(false);
        LogAlways(QStringLiteral("StopJob end frmID=") + QString::number(n));
        emit w->stopped();
    });
    // Whatever the sharing of lines, the results of the sends still in flight belong in the file
    // that is saved below: wait for them (not for the lines' intervals).
    w->setStatusText(DispatchTexts::Stopping);
    // The progress bar steps once per line while the lines are waited for.
    w->setProgress(LineCountAtStart(), 0, w->ProgressVisible());
    for (int i = 0; i < LineCountAtStart(); ++i) {
        w->stepProgress();
        letEventsRun();
        // Only lines this job owns are waited for.
        if (Line(i)->LineOwner.load() == n)
            waitSendRecorded(i);
    }
    w->state().CurRow = -1;
    w->setStatusText(QString());
    w->setProgress(w->ProgressMax(), 0, false);
    // A job that was not running, has no open journal and no file has nothing to save.
    if (!wasRunning && !w->journal().isOpen() && w->FilePath().isEmpty())
        return;
    // The send-log rows of the run reach LOG_T while the file is saved and the history row
    // written; the writers get StopLogWaitMs from here in all, whatever the database does, and
    // what has not arrived then stays in the journal.
    QElapsedTimer sendLogTime;
    sendLogTime.start();
    // An open journal means this stop ends a run that began one.
    const bool ran = w->journal().isOpen();
    if (ran)
        retrySendLog(*w);
    // Read before settle(), to tell afterwards whether an earlier journal's rows were written by
    // this stop.
    const bool pendingBefore = w->journal().pendingOnDisk();
    bool saved = false;
    try {
        // m_inStop is set only for the save and is restored even when it throws.
        const QScopedValueRollback inStop(w->m_inStop, true);
        w->GetPeltoTelData();
        w->SaveProcessFile();
        saved = true;
    } catch (...) {
        failed << errorText(std::current_exception());
    }
    // The history copy is made only from a file that was saved.
    if (saved)
        w->CopyToHistory();
    // HisNo 0 means the run has no history row.
    if (w->state().HisNo > 0) {
        const TPeltoTelObject &j = w->job();
        const THistoryJob h{j.FileNameDt, j.DtFrom, j.DtTo, j.Title, j.TotalCnt, j.CallCnt, j.NotCallCnt};
        try {
            m_dm.UpdateHistory(h, w->state().HisNo);
        } catch (...) {
            failed << errorText(std::current_exception());
        }
    }
    // The writers get what is left of StopLogWaitMs after the save and history: with a bound of
    // 5000 ms and 3200 ms spent, 1800 ms remain.
    if (ran)
        waitSendLog(*w, StopLogWaitMs - int(sendLogTime.elapsed()));
    if (!saved) {
        // The file does not hold the results: the journal keeps them, for the next clean save of
        // the window (or the next opening of the file, should the program end first).
        w->journal().keepForNextSave();
        return;
    }
    // settle() deletes the journal or keeps the rows still missing in it; keptRows() tells which.
    w->journal().settle();
    // Kept rows are reported only when this stop ended a run; stopping an idle job whose journal
    // still owed rows writes them now and tells how many.
    if (const int kept = w->journal().keptRows(); ran && kept > 0) {
        w->notice(TJobRunView::Notice::Warning, JournalTexts::MsgSendLogPending.arg(kept));
    } else if (pendingBefore && !wasRunning) {
        try {
            w->notice(TJobRunView::Notice::Information,
                      JournalTexts::MsgSendLogRestored.arg(w->catchUpSendLog(LineCountAtStart())));
        } catch (...) {
            failed << errorText(std::current_exception());
        }
    }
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
    // The send is waited for only when this window owns the line.
    if (Line(line) && Line(line)->LineOwner.load() == n)
        waitSendRecorded(line); // the worker is not interrupted: its result still arrives
}

void TSendEngine::buildFrames(int n)
{
    TJobRun *w = job(n);
    if (!w)
        return;
    // Frames are built for a stopped job; the lambda queries this engine's connection state.
    w->setJobStopped(true);
    w->state().Lines.lineConnected = [this](int i) { return connected(i); };
    w->state().Lines.resize(LineCountAtStart());
    for (int i = 0; i < LineCountAtStart(); ++i) {
        // With one window per line, a line another window enables starts stopped here; otherwise
        // this window takes it and the others are told.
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
        if (!w->confirm(StartTexts::MsgLineUsedElsewhere)) {
            // The dialog let events run, so the line's state is read again before the window shows
            // it.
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
    // Waits for any send on the line, whichever window owns it.
    waitSendRecorded(line);
    if (Cmn::OneWindowPerLine && !usedElsewhere)
        SyncLineElsewhere(line, 0, n);
}

int TSendEngine::SelectCallType(TJobRun &w)
{
    const TDestModel &d = w.state().Dest;
    bool has0 = false, has1 = false, has2 = false;
    // The scan ends as soon as states 0, 1 and 2 have all been seen.
    for (int r = 0; r < w.telCount() && !(has0 && has1 && has2); ++r) {
        const TDestRow &row = d.row(r);
        if (!row.HasState)
            continue;
        has0 |= row.ResultCd == 0;
        has1 |= row.ResultCd == 1;
        has2 |= row.ResultCd == 2;
    }
    // With no row in state 1 or 2, the window's call type is kept without asking.
    if (!has1 && !has2)
        return w.state().CallType;
    TCallTypeOffer offer;
    offer.unsentUsable = has0;
    offer.failuresUsable = has0 || has2;
    // With no state-0 row the offer preselects failures when some row is in state 2, otherwise
    // from the start; with any state-0 row, unsent rows.
    if (!has0)
        offer.preselected = has2 ? CallTypes::FromFailures : CallTypes::FromStart;
    else
        offer.preselected = CallTypes::FromUnsent;
    if (!has0 && !has2)
        offer.failuresUsable = false;
    const int kind = w.selectCallType(offer);
    // A cancelled choice gives -1, and the start goes no further.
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
    // From unsent rows the totals are recounted from the rows as they stand.
    if (kind == CallTypes::FromUnsent) {
        totals.UpdateTotalCount(d);
        return;
    }
    for (int r = 0; r < count; ++r) {
        TDestRow row = d.row(r);
        // From the start every row is reset to state 0, rows without a state included, and nothing
        // is counted.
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
        // Events run every 1024 rows.
        if ((r & 1023) == 1023)
            letEventsRun();
    }
}

bool TSendEngine::btnStartClick(int n)
{
    TJobRun *w = job(n);
    // A missing window, a running job or a busy one is refused.
    if (!w || !w->JobStopped() || w->busy())
        return false;
    LogAlways(QStringLiteral("TfrmProcess.btnStartClick begin"));
    w->setBusy(true);
    const auto notBusy = qScopeGuard([w] { w->setBusy(false); });
    // The file stays this run's until its stop has saved it; a start that goes no further lets go.
    auto releaseLock = qScopeGuard([w] { w->releaseFileLock(); });
    try {
        TJobState &st = w->state();
        // Shows a warning, optionally opens the page to fix, and returns false, so the guards
        // release busy and the lock.
        const auto refuse = [&](const QString &text, std::optional<JobPage> page = std::nullopt) {
            w->notice(TJobRunView::Notice::Warning, text);
            if (page)
                w->showPage(*page);
            return false;
        };
        w->collectEdits();
        if (m_lineManager && m_lineManager->DeviceSettingsChanged())
            return refuse(StartTexts::MsgDeviceChanged);
        bool anyLine = false;
        // At least one line must be both enabled in this window and connected.
        for (int i = 0; i < LineCountAtStart() && i < st.Lines.count(); ++i)
            anyLine |= st.Lines.line(i).Enabled && connected(i);
        if (!anyLine)
            return refuse(StartTexts::MsgNoLine);
        if (w->telCount() == 0)
            return refuse(StartTexts::MsgNoNumbers, JobPage::Destinations);
        // A schedule run whose one schedule row has no date is refused.
        if (st.Settings.ScheduleMode == ScheduleModes::BySchedule && st.Schedule.rowCount() == 1 &&
            !st.Schedule.rowHasDate(0))
            return refuse(StartTexts::MsgNoSchedule, JobPage::Settings);
        if (st.Settings.Message.trimmed().isEmpty())
            return refuse(StartTexts::MsgNoMessage, JobPage::Settings);
        if (w->FilePath().isEmpty() || !QFileInfo::exists(w->FilePath()))
            return refuse(StartTexts::MsgSaveFirst);
        if (w->lockFile() == TJobFileLock::Result::Busy)
            return refuse(JobLockTexts::MsgBusyStart);
        // Declining the save prompt ends the start without a message.
        if (w->Modified() && !w->confirm(StartTexts::MsgSaveBeforeStart))
            return false;
        // Counters reset only for the lines this window enables.
        for (int i = 0; i < LineCountAtStart() && i < st.Lines.count(); ++i) {
            if (!st.Lines.line(i).Enabled)
                continue;
            TLine *l = Line(i);
            l->LineErrorRun.store(0);
            l->LineErrorMailState.store(0);
            l->LineSendCount.store(0);
            l->LineSuccessCount.store(0);
        }
        // ChooseLine then sees today as counted and does not reset again.
        m_countDay.store(DateTimeUtil::dateOf(clock()));
        const int kind = SelectCallType(*w);
        if (kind < 0)
            return false;
        UpdateGridAndTotalTabToRestart(*w, kind);
        // The file is saved with the reset rows before the run goes live.
        w->GetPeltoTelData();
        w->SaveProcessFile();
        w->CopyToHistory();

        const double t = clock();
        TPeltoTelObject &j = w->job();
        if (j.ScheduleMode == ScheduleModes::AtOnce) {
            st.PeriodStart = t;
            st.PeriodEnd = NeverEnds;
        } else {
            // The period runs from the first schedule's start to the last non-zero end among all
            // ScheduleCount entries.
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
            // Refused when the end's time of day comes before the start's, say start 09:00 and end
            // 08:00.
            if (DateTimeUtil::timeOf(st.PeriodEnd) < DateTimeUtil::timeOf(st.PeriodStart))
                return refuse(StartTexts::MsgSwapTimes, JobPage::Settings);
        }
        st.CurRow = 0;
        // From unsent rows, CurRow points just before the first row in state 0: first 5 gives
        // CurRow 4, so the next pass takes grid row 5. With none, CurRow is the row count and the
        // first pass completes the run.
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
        // DtFrom is kept on a resume unless it is unset.
        if (kind == CallTypes::FromStart || j.DtFrom == 0.0)
            j.DtFrom = t;
        j.DtTo = 0.0;
        st.HisNo = 0;
        // The journal is begun anew below: the send-log rows an earlier run left in it go first.
        if (w->journal().pendingOnDisk())
            w->catchUpSendLog(LineCountAtStart());
        const THistoryJob h{j.FileNameDt, j.DtFrom, j.DtTo, j.Title, j.TotalCnt, j.CallCnt, j.NotCallCnt};
        // The new history row's number goes into the journal's header.
        st.HisNo = m_dm.InsertHistory(h, w->GetHistoryFileName(), w->FilePath());
        w->journal().begin(w->FilePath(), st.HisNo, j.DtFrom, LineCountAtStart());
    } catch (...) {
        // Any failure, begin() included, is shown as an error; the guards release busy and the
        // lock.
        w->notice(TJobRunView::Notice::Error, errorText(std::current_exception()));
        return false;
    }
    w->setModified(true);
    w->setStatusText(DispatchTexts::Starting);
    w->setProgress(w->telCount(), w->state().CurRow, true);
    // The run goes live only after everything above; the next pass starts dispatching.
    w->setJobStopped(false);
    // The lock now stays held until StopJob releases it.
    releaseLock.dismiss();
    w->setBusy(false);
    w->tellRunning();
    LogAlways(QStringLiteral("TfrmProcess.btnStartClick end"));
    return true;
}

} // namespace Engine
