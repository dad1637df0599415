/*
 * Watches each line counted when the send engine started and mails the failure-mail recipients
 * when a line stays without its phone past the configured minutes during a run, then once more
 * when it is back. check() is the single entry point: it updates each LineWatch and calls post()
 * on the two transitions. post() logs the event, builds the mail from the QuietLineTexts templates
 * and hands it, with the line's log, to the engine's mail sender.
 */
#include "QuietLineWatch.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "LineManager.h"
#include "LineState.h"
#include "MailJouken.h"
#include "PeltoCmn.h"
#include "ReplyDesk.h"
#include "SendEngine.h"

#include <algorithm>

namespace Engine {

TQuietLineWatch::TQuietLineWatch(TSendEngine &engine, TLineManager &lines, TdmCmn &dm, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_lines(lines)
    , m_dm(dm)
    , m_watch(size_t(std::max(engine.LineCountAtStart(), 0)))
{}

void TQuietLineWatch::check()
{
    const double t = now ? now() : DateTimeUtil::now();
    const int minutes = ConfiguredQuietLineMinutes();
    const bool running = !m_engine.AllJobsStopped();
    for (int i = 0; i < int(m_watch.size()); ++i) {
        LineWatch &w = m_watch[size_t(i)];
        // An index beyond the manager's current list reads as a line without its phone.
        const TTelCom *link = i < m_lines.Count() ? m_lines.Item(i) : nullptr;
        // A line counts as connected only when the link is active, connecting and
        // client-connecting together.
        const bool connected = link && link->Active() && link->Connecting() && link->ClientConnecting();
        if (connected) {
            w.number = link->SelfTelNo();
            // The "back" mail goes only after a "down" mail went; both fields are then reset so
            // the next outage starts afresh.
            if (w.mailed)
                post(i, true, w, minutes, t);
            w.quietSince = 0.0;
            w.mailed = false;
            continue;
        }
        // The first check that finds the line without its phone starts its quiet time, even while
        // no job runs.
        if (w.quietSince == 0.0)
            w.quietSince = t;
        // Times are in days, so (t - quietSince) * 24 * 60 is minutes: 0.0075 days is 10.8
        // minutes, which is over a limit of 10. A line quiet since before the run started is
        // mailed at the first check after the start.
        if (!w.mailed && minutes > 0 && running && (t - w.quietSince) * 24.0 * 60.0 > minutes) {
            post(i, false, w, minutes, t);
            w.mailed = true;
        }
    }
}

void TQuietLineWatch::post(int line, bool back, const LineWatch &w, int minutes, double at)
{
    using namespace QuietLineTexts;
    const TTelCom *link = line < m_lines.Count() ? m_lines.Item(line) : nullptr;
    const QString port = link ? QString::number(link->PortNo()) : QString();
    const QString name = link ? link->DispName() : QString();
    const QString since = DateTimeUtil::format(DateTimeUtil::PatDateTime, w.quietSince);
    LogAlways(QStringLiteral("TQuietLineWatch ") +
              (back ? QStringLiteral("回線復旧") : QStringLiteral("回線切断")) + QStringLiteral(" CH=") +
              QString::number(line + 1) + QStringLiteral(" PortNo=") + port + QStringLiteral(" TEL=") +
              w.number + QStringLiteral(" 切断=") + since);
    TMailJouken mail = FailureMailFromCtrl(m_dm.CurrentCtrlSnapshot());
    // With no recipients nothing is posted and m_posted stays unchanged, yet check() still marks
    // the line as mailed, so the attempt is not repeated every 10 seconds.
    if (mail.RecipientList.trimmed().isEmpty()) {
        LogAlways(QStringLiteral("TQuietLineWatch 通知先がないためメールは送りません"));
        return;
    }
    mail.Subject = (back ? SubjectBack : SubjectDown) + QStringLiteral(" (CH") + QString::number(line + 1) +
                   QLatin1Char(')');
    QString body = back ? BodyBack : BodyDown.arg(minutes);
    body += LineItem.arg(line + 1).arg(name) + PortItem.arg(port) + NumberItem.arg(w.number) +
            SinceItem.arg(since);
    if (back)
        body += BackItem.arg(DateTimeUtil::format(DateTimeUtil::PatDateTime, at));
    mail.Body = body;
    // A missing line gives a null log, and the mail is then posted without one.
    TLine *l = m_engine.Line(line);
    m_engine.mailSender().post(std::move(mail), l ? l->LineLogs : nullptr);
    ++m_posted;
}

} // namespace Engine
