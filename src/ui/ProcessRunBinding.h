#pragma once

#include "JobRun.h"

#include <QObject>
#include <QTimer>

class TfrmProcess;

// The job window's side of its run: what the run asks (the window's edits, the questions, the page
// to show) and says (the boxes), and the window's controls following the run's signals (running,
// busy, progress, status, file). The run keeps the state; the window keeps no copy of it.
class TProcessRunBinding : public QObject, public Engine::TJobRunView
{
    Q_OBJECT
public:
    TProcessRunBinding(TfrmProcess &window, Engine::TJobRun &run);
    ~TProcessRunBinding() override;

    // TJobRunView
    void collectEdits() override;
    bool confirm(const QString &question) override;
    int selectCallType(const Engine::TCallTypeOffer &offer) override;
    void showPage(Engine::JobPage page) override;
    void notice(Notice kind, const QString &text) override;

private:
    void showRunState();
    void showProgress();
    // The time panels while the run goes: its start, the time now every second, its stop.
    void showRunTimes(bool running);
    void tickClock();

    TfrmProcess &m_window;
    Engine::TJobRun &m_run;
    QTimer m_clock;
};
