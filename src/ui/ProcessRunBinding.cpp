#include "ProcessRunBinding.h"

#include "CallTypeForm.h"
#include "Dialogs.h"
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
    connect(&run, &Engine::TJobRun::runningChanged, this, [this](bool running) {
        m_window.ChangeModeTabs(!running);
        if (!running)
            m_window.SetTelsButtonState(false);
        showRunState();
    });
    connect(&run, &Engine::TJobRun::busyChanged, this, &TProcessRunBinding::showRunState);
}

TProcessRunBinding::~TProcessRunBinding()
{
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
