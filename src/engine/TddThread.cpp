/*
 * Carries out one line's sends on a thread of its own. `handOver` puts at most one pending order
 * into `m_next` under `m_mutex`, and `run` moves it into `FOrder` and calls `Execute` then
 * `Destroy`. `Execute` sends through the line's link and tells the journal. It then writes the
 * row, status and totals through `onMain`, a blocking call to the engine's thread that does
 * nothing once the job's slot holds another run. The send-log row goes to the line's
 * `TSendLogWriter`, and the failure mail is tracked through the line's atomics. The send interval
 * is a wait that `requestExit` cuts short, and `Destroy` frees the line for the dispatcher.
 */
#include "TddThread.h"

#include "DateTimeUtil.h"
#include "DestModel.h"
#include "FailureMail.h"
#include "JobRun.h"
#include "JobState.h"
#include "LineState.h"
#include "MailJouken.h"
#include "MailSender.h"
#include "PeltoCmn.h"
#include "ResultJournal.h"
#include "SendEngine.h"
#include "SendLogWriter.h"
#include "TelComMain.h"
#include "ThreadLogger.h"

#include <QMetaObject>

#include <chrono>
#include <limits>
#include <stdexcept>

namespace Engine {

QString ResultName(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("成功");
    case 2:
        return QStringLiteral("失敗");
    case -1:
        return QStringLiteral("禁止番号");
    default:
        return QString();
    }
}

TTddThread::TTddThread(TSendEngine &engine, int line)
    : FEngine(engine)
    , FLine(line)
    , m_thread([this] { run(); })
{}

TTddThread::~TTddThread()
{
    requestExit();
    if (m_thread.joinable())
        m_thread.join();
}

bool TTddThread::handOver(TSendOrder order)
{
    std::lock_guard lock(m_mutex);
    // `m_next` is cleared as soon as `run` takes an order, so an order handed over during
    // `Execute` is accepted and waits here until the loop comes back.
    if (m_exit || m_ended.load() || m_next)
        return false;
    m_next = std::move(order);
    m_wake.notify_all();
    return true;
}

void TTddThread::requestExit()
{
    std::lock_guard lock(m_mutex);
    m_exit = true;
    m_wake.notify_all();
}

void TTddThread::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_exit || m_next.has_value(); });
            // The loop breaks only when nothing is pending: an order handed over before
            // `requestExit` is still carried out, though its interval wait returns at once.
            if (!m_next)
                break;
            FOrder = std::move(*m_next);
            m_next.reset();
        }
        Execute();
        Destroy();
        FOrder = TSendOrder(); // lets go of the run's journal and the settings copy
        // Emptied so that a send whose grid update fails does not fill the mail's tags or the
        // result log with the previous row.
        FCells.clear();
    }
    // Set after the loop, so `handOver` refuses any order from now on.
    m_ended.store(true);
}

void TTddThread::waitInterval(int ms)
{
    std::unique_lock lock(m_mutex);
    // Returns on timeout or exit; a notify from `handOver` also wakes it, but the predicate is
    // false, so the wait goes on.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_exit; });
}

// A cell is quoted when it holds a control character, space, quote or comma, with quotes doubled:
// `a,b` gives `"a,b"`, `say "hi"` gives `"say ""hi"""`, and an empty cell stays empty.
QString TTddThread::CommaText(const QStringList &cells)
{
    QStringList out;
    out.reserve(cells.size());
    for (const QString &cell : cells) {
        bool quote = false;
        for (const QChar c : cell)
            if (c.unicode() <= 0x20 || c == QLatin1Char('"') || c == QLatin1Char(',')) {
                quote = true;
                break;
            }
        if (quote) {
            QString q = cell;
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out << QStringLiteral("\"") + q + QStringLiteral("\"");
        } else {
            out << cell;
        }
    }
    return out.join(QLatin1Char(','));
}

QString TTddThread::ReplaceRowTags(const QString &text, const QStringList &cells)
{
    QString out = text;
    // Column 0 is never replaced; with fewer cells the loop stops early, and with no cells the
    // text comes back unchanged.
    for (int c = 1; c <= 10 && c < cells.size(); ++c) {
        const QString tag = QStringLiteral("<#") + TDestModel::header(c) + QStringLiteral("#>");
        out.replace(tag, cells[c], Qt::CaseInsensitive);
    }
    return out;
}

// Must not be called on the engine's own thread, because a blocking queued call there would wait
// for itself. Returns false without calling f when slot `n` no longer holds this run. An exception
// from f crosses back as text and is raised again here.
bool TTddThread::onMain(const std::function<void(TJobRun &)> &f)
{
    TJobRun *const run = FOrder.Run;
    const int n = FOrder.FrmID;
    TSendEngine *engine = &FEngine;
    bool done = false;
    std::string error;
    // The engine outlives its workers; the job window may have gone meanwhile.
    QMetaObject::invokeMethod(
        engine,
        [&] {
            if (engine->job(n) != run)
                return;
            try {
                f(*run);
                done = true;
            } catch (const std::exception &e) {
                error = e.what();
            } catch (...) {
                error = "unknown error";
            }
        },
        Qt::BlockingQueuedConnection);
    if (!error.empty())
        throw std::runtime_error(error);
    return done;
}

void TTddThread::LogLine(const QString &text)
{
    if (TLine *line = FEngine.Line(FLine); line && line->LineLogs)
        line->LineLogs->Add(text);
}

void TTddThread::LogLineDebug(const QString &text)
{
    if (FOrder.Ctrl.DEBUG_FLG)
        LogLine(text);
}

void TTddThread::SetStatusText(const QString &command)
{
    // The lambda reads these copies on the main thread while the worker waits.
    const QString msg = FMessage;
    const int line = FOrder.Line;
    try {
        onMain([&](TJobRun &run) {
            TLineView v = run.state().Lines.line(line);
            v.Status = msg;
            v.StatusUsedElsewhere = false;
            v.Command = command;
            run.state().Lines.setLine(line, v);
        });
    } catch (...) {
        // the status text is only shown
    }
}

void TTddThread::SetResultText(const QString &result)
{
    const int line = FOrder.Line;
    try {
        onMain([&](TJobRun &run) {
            TLineView v = run.state().Lines.line(line);
            v.Command.clear();
            v.Result = result;
            run.state().Lines.setLine(line, v);
        });
    } catch (...) {
        // the result text is only shown
    }
}

void TTddThread::SetTelTalkingImage()
{
    const int line = FOrder.Line;
    try {
        onMain([&](TJobRun &run) {
            TLineView v = run.state().Lines.line(line);
            v.Img = TLineView::Image::Sending;
            run.state().Lines.setLine(line, v);
        });
    } catch (const std::exception &e) {
        LogLine(QStringLiteral("SetTelTalkingImage Message=") + QString::fromUtf8(e.what()));
    }
}

void TTddThread::UpdateResultStatus_Grid()
{
    const int r = FOrder.Row;
    try {
        onMain([&](TJobRun &run) {
            TDestModel &model = run.state().Dest;
            // Thrown into the catch below: the failure is logged and `FCells` stays empty.
            if (r < 0 || r >= model.rowCount())
                throw std::runtime_error("row out of range");
            TDestRow row = model.row(r);
            row.DtFrom = FStartTime;
            row.ProcSec = SecondsBetweenTimes(FStartTime, FEndTime);
            row.ExecNum = QString::number(FOrder.ExecNum + 1);
            row.ResultNm = ResultName(FResult);
            row.MyTelNo = FSelfTelNo;
            row.ChNo = qint16(FOrder.Line + 1);
            row.ResultCd = qint16(FResult);
            row.HasState = true;
            model.setRow(r, std::move(row));
            // Taken after `setRow` from the model's cell texts, so the mail tags and the result
            // log show the row as it is displayed.
            QStringList cells;
            for (int c = 0; c < TDestModel::ColumnCount; ++c)
                cells << model.cellText(r, c);
            FCells = cells;
        });
    } catch (const std::exception &e) {
        LogLine(QStringLiteral("UpdateResultStatus_Grid Message=") + QString::fromUtf8(e.what()));
    }
}

void TTddThread::UpdateCounters()
{
    const int result = FResult;
    // Not caught here: a failure reaches the catch in `Execute`, which skips the send log, mail,
    // `Recorded` and the interval; `Destroy` still frees the line.
    onMain([&](TJobRun &run) { run.state().Totals.AddTotalCount(result); });
}

void TTddThread::SetTelWaitImage()
{
    const int line = FOrder.Line;
    TTelCom *link = FOrder.Link;
    onMain([&](TJobRun &run) {
        TLineView v = run.state().Lines.line(line);
        v.Img =
            v.Enabled && link && link->ClientConnecting() ? TLineView::Image::Ready : TLineView::Image::Idle;
        run.state().Lines.setLine(line, v);
    });
}

void TTddThread::UpdateResultStatus_DB()
{
    TDiaLog log;
    // `CH_NO` and `EXEC_NUM` are 1-based, as in the grid.
    log.CH_NO = FOrder.Line + 1;
    log.MY_TEL_NO = FSelfTelNo;
    log.TEL_TYPE = 1;
    log.DT_FROM = FStartTime;
    log.DT_TO = FEndTime;
    log.TEL_NO = FOrder.TelNo;
    log.CUST_NAME = FOrder.CustName;
    log.ZIP_CD = FOrder.ZipCd;
    log.ADDRESS = FOrder.Address;
    log.MESSAGE = FOrder.Message;
    log.RESULT_CD = qint16(FResult);
    log.RESULT_NM = ResultName(FResult);
    log.EXEC_NUM = FOrder.ExecNum + 1;
    log.HIS_NO = FOrder.HisNo;
    TLine *line = FEngine.Line(FOrder.Line);
    // Without a writer the row is only logged as missing; the journal is never told it was handed
    // over.
    if (!line || !line->LineLogWriter) {
        LogLine(QStringLiteral("UpdateResultStatus_DB Message=no connection"));
        return;
    }
    // The line's send-log writer inserts it: the line is freed after its interval whatever the
    // database does. The journal hears when the row is in LOG_T.
    TSendLogItem item;
    // The writer checks this generation with `wantsLog` before inserting; without a journal it is
    // 0 and the check is skipped.
    item.generation = FOrder.Journal ? FOrder.Journal->logHandedOver(FOrder.Row, FOrder.OrdNo, log) : 0;
    item.log = std::move(log);
    item.journal = FOrder.Journal;
    item.row = FOrder.Row;
    line->LineLogWriter->enqueue(std::move(item));
}

void TTddThread::UpdateResultStatus_ErrorMail()
{
    TLine *line = FEngine.Line(FOrder.Line);
    // A state of -1 means the mail for this run of failures has been sent; while it holds, this
    // function changes nothing, successes included.
    if (!line || line->LineErrorMailState.load() == -1)
        return;
    if (FResult == 2) {
        const int run = ++line->LineErrorRun;
        line->LineErrorMailState.store(1);
        // With `MAIL_ERROR_COUNT_TALK` at 3, the first two failures set the state to 1. The third
        // sets it to -1 and sends the mail.
        if (run >= FOrder.Ctrl.MAIL_ERROR_COUNT_TALK) {
            line->LineErrorMailState.store(-1);
            try {
                SendErrorMail();
            } catch (const std::exception &e) {
                LogLine(QStringLiteral("UpdateResultStatus_ErrorMail Message=") +
                        QString::fromUtf8(e.what()));
            }
        }
    } else {
        line->LineErrorRun.store(0);
        line->LineErrorMailState.store(0);
    }
}

void TTddThread::SendErrorMail()
{
    const TCtrl &c = FOrder.Ctrl;
    TMailJouken mail = FailureMailFromCtrl(c);
    // Logged before the recipient check, so the settings appear in the line's log even when no
    // mail goes out.
    LogLine(QStringLiteral("SenderMail=") + c.MailServer.SenderMail + QStringLiteral(", ") +
            QStringLiteral("SmtpServer=") + c.MailServer.SmtpServer + QStringLiteral(", ") +
            QStringLiteral("SmtpPort = ") + c.MailServer.SmtpPort + QStringLiteral(", ") +
            QStringLiteral("SmtpUserId = ") + c.MailServer.SmtpUserId + QStringLiteral(", ") +
            QStringLiteral("MailErrorToCcBcc = ") + mail.RecipientList + QStringLiteral(", ") +
            QStringLiteral("ErrorMailSubject = ") + c.MAIL_ERROR_SUBJECT + QStringLiteral(", ") +
            QStringLiteral("ErrorMailBody = ") + c.MAIL_ERROR_BODY);
    // The state is already -1 here, so with no recipients this run of failures produces no mail at
    // all.
    if (mail.RecipientList.trimmed().isEmpty())
        return;
    mail.RecipientList = ReplaceRowTags(mail.RecipientList, FCells);
    mail.Subject = ReplaceRowTags(c.MAIL_ERROR_SUBJECT, FCells) + QStringLiteral(" (CH") +
                   QString::number(FOrder.Line + 1) + QStringLiteral(")");
    mail.Body = ReplaceRowTags(c.MAIL_ERROR_BODY, FCells);
    // The mail server is not waited for here: the mail sender writes the outcome to the line's log.
    TLine *line = FEngine.Line(FOrder.Line);
    // `LineLogs` may be null when the line is gone.
    FEngine.mailSender().post(std::move(mail), line ? line->LineLogs : nullptr);
}

void TTddThread::Recorded()
{
    if (TLine *line = FEngine.Line(FOrder.Line))
        line->LineSending.store(0);
}

void TTddThread::Execute()
{
    // An order's own clock takes precedence over the system time.
    const auto now = [this] { return FOrder.Now ? FOrder.Now() : DateTimeUtil::now(); };
    FStartTime = now();
    FEndTime = 0.0;
    // Starts as a failure: a `SendSMS` returning false keeps code 2.
    FResult = 2;
    TLine *line = FEngine.Line(FOrder.Line);
    try {
        if (!line || !FOrder.Link)
            throw std::runtime_error("line not available");
        FMessage = QStringLiteral("OrdNo=") + QString::number(FOrder.OrdNo) + QStringLiteral(" TelNo=") +
                   FOrder.TelNo + QStringLiteral(" Chanel=") + QString::number(FOrder.Line);
        LogLine(FMessage);
        FMessage = WorkerTexts::Sending;
        SetStatusText(WorkerTexts::Command.arg(FOrder.OrdNo).arg(FOrder.TelNo));
        SetTelTalkingImage();

        // The journal hears of the send before it starts, with the start time.
        if (FOrder.Journal)
            FOrder.Journal->sending(FOrder.Row, FOrder.OrdNo, FOrder.RowTelNo, FOrder.Line + 1, FStartTime);
        const bool ok = FOrder.Link->SendSMS(FOrder.TelNo, FOrder.Message, TSendEngine::SendTimeoutMs);
        // Read after the send, so the row, log and mail carry the number the link used for it.
        FSelfTelNo = FOrder.Link->SelfTelNo();
        const double today = DateTimeUtil::dateOf(now());
        // A send whose end falls on a date other than the engine's count day adds nothing to the
        // line's day counts.
        const bool countToday = today == FEngine.CountDay();
        if (ok) {
            FResult = 1;
            FMessage = WorkerTexts::SendOk;
            LogLineDebug(FMessage);
            if (countToday)
                ++line->LineSuccessCount;
        } else {
            FMessage = WorkerTexts::SendNg;
            LogLine(FMessage);
        }
        FEndTime = now();
        if (countToday)
            ++line->LineSendCount;
        if (FOrder.Journal)
            FOrder.Journal->result(FOrder.Row, FOrder.OrdNo, FOrder.RowTelNo, FResult, FStartTime,
                                   SecondsBetweenTimes(FStartTime, FEndTime),
                                   QString::number(FOrder.ExecNum + 1), FOrder.Line + 1, FSelfTelNo,
                                   FEndTime);

        // The grid comes first: it fills `FCells`, which the result log and the failure mail read.
        UpdateResultStatus_Grid();
        SetResultText(WorkerTexts::Result.arg(FMessage, FOrder.TelNo));
        LogLine(QStringLiteral("[RESULT] ") + CommaText(FCells) + QStringLiteral(",") +
                QString::number(FResult));
        UpdateCounters();
        UpdateResultStatus_DB();
        UpdateResultStatus_ErrorMail();
        // Before the interval, so a stop does not wait out the interval for this send.
        Recorded();

        // The interval of the settings as they are now, not as they were at the dispatch.
        const int interval = FEngine.dm().CurrentCtrlSnapshot().SEND_INTERVAL;
        if (interval > 0)
            waitInterval(int(qMin<qint64>(qint64(interval) * 1000, std::numeric_limits<int>::max())));

        FMessage = WorkerTexts::Waiting;
        SetStatusText();
        LogLine(FMessage);
        SetTelWaitImage();
    } catch (const std::exception &e) {
        LogLine(QStringLiteral("[ERROR]  ORD_NO=") + QString::number(FOrder.OrdNo) +
                QStringLiteral(", TEL_NO=") + FOrder.TelNo + QStringLiteral(", CH_NO=") +
                QString::number(FOrder.Line + 1) + QStringLiteral(", DT_FROM=") +
                DateTimeUtil::format(DateTimeUtil::PatDateTime, FStartTime) + QStringLiteral(", MESSAGE=") +
                QString::fromUtf8(e.what()));
    }
}

void TTddThread::Destroy()
{
    if (TLine *line = FEngine.Line(FOrder.Line)) {
        line->LineSending.store(0);
        // The owner first: once the line is free the dispatcher may give it a new owner at once.
        line->LineOwner.store(-1);
        line->LineBusy.store(0);
    }
}

} // namespace Engine
