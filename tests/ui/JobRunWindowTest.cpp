// A job window run by the send engine, offscreen: "開始" with three simulated phones, the lines and
// the totals mid-run, "停止" saving the results, and the restart question on the next start; a stop
// whose save fails, and the save that follows.
#include "EngineTestSupport.h"

#include "CallTypeForm.h"
#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "JobHost.h"
#include "JobState.h"
#include "LineImages.h"
#include "LineManager.h"
#include "LineState.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ResultJournal.h"
#include "SendEngine.h"
#include "ServiceSkip.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class RunHost : public TJobHost
{
public:
    int lineCount() const override { return Engine::LineCountAtStart(); }
    bool anyLineBusy() const override { return Engine::AnyLineBusy(); }
    void saveJobWindow(TfrmProcess *window, bool) override
    {
        window->GetPeltoTelData();
        window->SaveProcessFile();
    }
    void setSaveCommandEnabled(bool) override {}
    void jobWindowClosed(TfrmProcess *) override {}
};

// The job saved to file and opened in job window 1 as the main window opens a file, on the engine.
TfrmProcess *openSavedJob(RunHost &host, Engine::TSendEngine &engine, std::unique_ptr<TPeltoTelObject> job,
                          const QString &file)
{
    job->SaveToFile(file);
    job->FileNameDt = DateTimeUtil::now();
    const double stamp = job->FileNameDt;
    TfrmProcess *w = TfrmProcess::Construct(&host, file, stamp, std::move(job), 1);
    w->attachEngine(&engine);
    w->SetPeltoTelData();
    w->setFilePath(file);
    w->setHasFile(true);
    w->setModified(false);
    w->SetTelsButtonState(false);
    return w;
}

class JobRunWindowTest : public World
{
protected:
    void TearDown() override
    {
        TfrmCallType::scriptedAnswer = nullptr;
        World::TearDown();
    }
    // Pictures for the operator's manual and the review, when a folder is given.
    static void shot(QWidget *w, const QString &name)
    {
        const QString dir = qEnvironmentVariable("PELTO_SHOTS_DIR");
        if (!dir.isEmpty())
            w->grab().save(dir + QLatin1Char('/') + name);
    }
};

TEST_F(JobRunWindowTest, StartShowsTheRunAndStopSavesIt)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    TCtrl c = TCtrl::Defaults();
    c.SEND_INTERVAL = 1; // the lines stay "送信中" long enough to be seen
    m_dm->SaveCtrl(c);
    ReplaceCurrentCtrl(c);
    LoadLineImages();

    const int base = LinkTest::freePorts(3);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("一号機")},
                  {base + 1, 0, QStringLiteral("二号機")},
                  {base + 2, 0, QStringLiteral("三号機")}});
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
                            QStringLiteral("3"), QStringLiteral("--error-every"), QStringLiteral("2")});
    ASSERT_PHONES(sim);
    Engine::CreateLineState(3);
    {
        TLineManager lines;
        lines.LoadDeviceList();
        ASSERT_TRUE(pumpUntil(
            [&] {
                return lines.Item(0)->ClientConnecting() && lines.Item(1)->ClientConnecting() &&
                       lines.Item(2)->ClientConnecting();
            },
            15000));
        Engine::TSendEngine engine;
        engine.linkOf = [&lines](int i) { return lines.Item(i); };
        engine.dm = m_dm.get();
        engine.doNotSend = &DoNotSendList;

        auto job = std::make_unique<TPeltoTelObject>();
        job->Title = QStringLiteral("秋のご案内");
        job->Message = QStringLiteral("<#名前#>様、ご来店お待ちしております。");
        for (int i = 0; i < 30; ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = i + 1;
            r->TelNo = QStringLiteral("0905555%1").arg(i, 4, 10, QLatin1Char('0'));
            r->CustName = QStringLiteral("顧客%1").arg(i + 1);
        }
        const QString file = path(QStringLiteral("window.qjb"));
        RunHost host;
        Dialogs::Script script;
        TfrmProcess *w = openSavedJob(host, engine, std::move(job), file);
        w->showFirstPage();
        w->resize(800, 640);
        w->show();
        auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("pgcMain"));
        ASSERT_NE(tabs, nullptr);
        auto *start = w->findChild<QPushButton *>(QStringLiteral("btnStart"));
        auto *stop = w->findChild<QPushButton *>(QStringLiteral("btnStop"));
        ASSERT_TRUE(start && stop);

        start->click();
        ASSERT_FALSE(Engine::JobStopped[1].load()) << script.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_TRUE(stop->isEnabled());
        engine.startTimer();
        ASSERT_TRUE(pumpUntil([&] { return w->state().Totals.Sent >= 5 && Engine::AnyLineBusy(); }, 30000));
        // mid-run: a busy line reads "送信中" in its frame; the progress bar moves
        bool sendingShown = false;
        for (int i = 0; i < 3; ++i)
            sendingShown |= w->frame(i)->lblStatus()->text() == QStringLiteral("送信中");
        EXPECT_TRUE(sendingShown);
        EXPECT_GT(w->progressBar()->value(), 0);
        tabs->setCurrentIndex(2);
        shot(w, QStringLiteral("lines-mid-run.png"));
        tabs->setCurrentIndex(3);
        shot(w, QStringLiteral("totals-mid-run.png"));
        EXPECT_FALSE(w->ConfirmClose()); // a running window stays open

        stop->click();
        engine.TimerProc()->stop();
        EXPECT_TRUE(Engine::JobStopped[1].load());
        EXPECT_FALSE(Engine::AnyLineBusy()); // the stop waited for the sends in flight
        EXPECT_TRUE(start->isEnabled());
        EXPECT_FALSE(w->modified());
        auto saved = TPeltoTelObject::Load(file);
        EXPECT_EQ(saved->ConOKCnt, w->state().Totals.Successes);
        EXPECT_EQ(saved->CallCnt, int(sim.journal().size()));
        EXPECT_GT(saved->NonCnt, 0);
        EXPECT_GT(saved->DtTo, 0.0);

        // the next start asks where to resume: unsent rows preselected; "失敗から再開" clears the failures
        bool asked = false;
        TfrmCallType::scriptedAnswer = [&](TfrmCallType &d) {
            asked = true;
            EXPECT_EQ(d.windowTitle(), QStringLiteral("送信方法の選択"));
            EXPECT_TRUE(d.choice(Engine::CallTypes::FromUnsent)->isChecked());
            shot(&d, QStringLiteral("restart-question.png"));
            return Engine::CallTypes::FromFailures;
        };
        const int failuresBefore = w->state().Totals.Failures;
        ASSERT_GT(failuresBefore, 0);
        start->click();
        EXPECT_TRUE(asked);
        EXPECT_FALSE(Engine::JobStopped[1].load());
        EXPECT_EQ(w->state().CurRow, 0);
        EXPECT_EQ(w->state().Totals.Failures, 0);
        EXPECT_EQ(w->state().Totals.Successes, saved->ConOKCnt);
        stop->click();
        EXPECT_TRUE(Engine::JobStopped[1].load());
        EXPECT_TRUE(w->ConfirmClose());
        delete w;
        lines.DisConnectTelComList();
    }
    Engine::FreeLineState();
    ReleaseLineImages();
}

// "停止" while the job's folder cannot be written: the operator sees the stream error, the window
// is stopped with its results and stays modified, the journal keeps them; once the folder can be
// written again the window's save stores them and the journal goes, so that opening the job later
// does not take it for a run that broke off.
TEST_F(JobRunWindowTest, StopThatCannotSaveKeepsTheResultsUntilTheNextSave)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    TCtrl c = TCtrl::Defaults();
    c.SEND_INTERVAL = 0;
    m_dm->SaveCtrl(c);
    ReplaceCurrentCtrl(c);
    LoadLineImages();
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("一号機")}});
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base)});
    ASSERT_PHONES(sim);
    Engine::CreateLineState(1);
    {
        TLineManager lines;
        lines.LoadDeviceList();
        ASSERT_TRUE(pumpUntil([&] { return lines.Item(0)->ClientConnecting(); }, 15000));
        Engine::TSendEngine engine;
        engine.linkOf = [&lines](int i) { return lines.Item(i); };
        engine.dm = m_dm.get();
        engine.doNotSend = &DoNotSendList;

        auto job = std::make_unique<TPeltoTelObject>();
        job->Message = QStringLiteral("お知らせ");
        for (int i = 1; i <= 2; ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = i;
            r->TelNo = QStringLiteral("0900000000") + QString::number(i);
        }
        QDir().mkpath(path(QStringLiteral("jobs")));
        const QString file = path(QStringLiteral("jobs/window.qjb"));
        RunHost host;
        Dialogs::Script script;
        TfrmProcess *w = openSavedJob(host, engine, std::move(job), file);
        w->show();
        auto *start = w->findChild<QPushButton *>(QStringLiteral("btnStart"));
        auto *stop = w->findChild<QPushButton *>(QStringLiteral("btnStop"));
        ASSERT_TRUE(start && stop);
        start->click();
        ASSERT_FALSE(Engine::JobStopped[1].load()) << script.texts().join(QLatin1Char('|')).toStdString();
        for (int i = 0; i < 2; ++i) {
            engine.DispatchPass();
            ASSERT_TRUE(pumpUntil([] { return !Engine::AnyLineBusy(); }, 30000));
        }
        ASSERT_EQ(w->state().Totals.Successes, 2);

        ReadOnlyFolder readOnly(path(QStringLiteral("jobs")));
        if (!readOnly.done())
            SKIP_UNLESS_CI("the folder could not be made read-only");
        stop->click();
        ASSERT_EQ(script.texts().size(), 1);
        EXPECT_TRUE(script.texts()[0].startsWith(QStringLiteral("Error opening \"") + file))
            << script.texts()[0].toStdString();
        EXPECT_TRUE(Engine::JobStopped[1].load());
        EXPECT_TRUE(start->isEnabled());
        EXPECT_TRUE(w->modified());
        EXPECT_EQ(w->state().Totals.Successes, 2);
        EXPECT_TRUE(QFile::exists(TResultJournal::PathFor(file)));

        readOnly.release();
        host.saveJobWindow(w, false);
        EXPECT_FALSE(w->modified());
        EXPECT_EQ(TPeltoTelObject::Load(file)->ConOKCnt, 2);
        EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
        delete w;
        lines.DisConnectTelComList();
    }
    Engine::FreeLineState();
    ReleaseLineImages();
}

} // namespace
