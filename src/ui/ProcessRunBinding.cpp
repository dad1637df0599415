/*
 * Ties a job run to its window. The constructor registers this binding as the run's view and
 * connects each run signal to the matching window update, while the TJobRunView overrides turn the
 * run's questions and notices into dialogs parented to the window. While the run is going, a
 * one-second clock rewrites the "now" time in the run's totals. The binding is a child of the
 * window, and its destructor clears the run's view only if this binding is still the registered
 * one.
 */
#include "ProcessRunBinding.h"

#include "CallTypeForm.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "JobHost.h"
#include "JobState.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"

#include <QLabel>
#include <QProgressBar>

TProcessRunBinding::TProcessRunBinding(TfrmProcess &window, Engine::TJobRun &run)
    : QObject(&window)
    , m_window(window)
    , m_run(run)
{
    run.setView(this);
    connect(&run, &Engine::TJobRun::progressChanged, this, &TProcessRunBinding::showProgress);
    connect(&run, &Engine::TJobRun::statusChanged, this,
            [this] { m_window.lblStatus()->setText(m_run.StatusText()); });
    connect(&run, &Engine::TJobRun::filePathChanged, this,
            [this](const QString &path) { m_window.setCaptionFromPath(path); });
    // Tabs are locked while running; on a stop the line buttons are also reset, then the run
    // buttons and the time panels follow.
    connect(&run, &Engine::TJobRun::runningChanged, this, [this](bool running) {
        m_window.ChangeModeTabs(!running);
        if (!running)
            m_window.SetTelsButtonState(false);
        showRunState();
        showRunTimes(running);
    });
    connect(&run, &Engine::TJobRun::busyChanged, this, &TProcessRunBinding::showRunState);
    connect(&run, &Engine::TJobRun::completed, this, [this] {
        if (TJobHost *host = m_window.host())
            host->jobCompleted(&m_window, m_run.StatusText());
    });
    // One tick a second matches the to-the-second time that tickClock writes.
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &TProcessRunBinding::tickClock);
}

namespace {
// The start and stop as a loaded job shows them; the time now to the second, as it runs.
QString runTime(double t)
{
    static const QString pattern = DateTimeUtil::PatDate + QLatin1Char(' ') + DateTimeUtil::PatHourMin;
    // A time of zero or less counts as unset and shows as an empty panel, e.g. a job with no DtTo
    // stops with an empty stop text.
    return t > 0.0 ? DateTimeUtil::format(pattern, t) : QString();
}
} // namespace

void TProcessRunBinding::showRunTimes(bool running)
{
    TJobTotals &totals = m_run.state().Totals;
    if (running) {
        // Start shows the job's DtFrom, now shows the current time, and the stop panel is cleared
        // until the run ends.
        totals.setTimes(runTime(m_run.job().DtFrom),
                        DateTimeUtil::format(DateTimeUtil::PatDateTime, DateTimeUtil::now()), QString());
        m_clock.start();
    } else if (m_clock.isActive()) {
        // Only a run that was shown running: a stop of an idle window changes no time.
        m_clock.stop();
        // The start text stays as it was shown; the now panel empties and the stop shows the job's
        // DtTo.
        totals.setTimes(totals.StartText, QString(), runTime(m_run.job().DtTo));
    }
}

void TProcessRunBinding::tickClock()
{
    TJobTotals &totals = m_run.state().Totals;
    // Only the now text changes; start and stop are passed back as they are so setTimes leaves
    // them intact.
    totals.setTimes(totals.StartText, DateTimeUtil::format(DateTimeUtil::PatDateTime, DateTimeUtil::now()),
                    totals.StopText);
}

TProcessRunBinding::~TProcessRunBinding()
{
    // Another binding may have registered since; clearing only this binding's own registration
    // leaves a newer view in place.
    if (m_run.view() == this)
        m_run.setView(nullptr);
}

void TProcessRunBinding::showRunState()
{
    m_window.SetButtonState(!m_run.JobStopped(), m_run.busy());
}

void TProcessRunBinding::showProgress()
{
    QProgressBar *bar = m_window.progressBar();
    // A negative maximum is clamped to 0 and the position to the maximum, e.g. max 10 and pos 12
    // show a full bar of 10.
    bar->setRange(0, std::max(m_run.ProgressMax(), 0));
    bar->setValue(std::min(m_run.ProgressPos(), m_run.ProgressMax()));
    bar->setVisible(m_run.ProgressVisible());
}

void TProcessRunBinding::collectEdits()
{
    m_window.collectSettings();
}

bool TProcessRunBinding::confirm(const QString &question)
{
    // Only an explicit Ok counts as yes; any other answer gives false.
    return Dialogs::message(Dialogs::Icon::Warning, question, Dialogs::Ok | Dialogs::Cancel, &m_window) ==
           Dialogs::Ok;
}

int TProcessRunBinding::selectCallType(const Engine::TCallTypeOffer &offer)
{
    return TfrmCallType::Select(offer, &m_window);
}

void TProcessRunBinding::showPage(Engine::JobPage page)
{
    m_window.showPage(page);
}

void TProcessRunBinding::notice(Notice kind, const QString &text)
{
    // Each notice kind opens its own box, parented to the window.
    switch (kind) {
    case Notice::Information:
        Dialogs::information(text, &m_window);
        break;
    case Notice::Warning:
        Dialogs::warning(text, &m_window);
        break;
    case Notice::Error:
        Dialogs::error(text, &m_window);
        break;
    }
}
