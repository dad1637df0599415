// A job window run by the send engine, offscreen: "開始" with three simulated phones, the lines and
// the totals mid-run, "停止" saving the results, and the restart question on the next start; a stop
// whose save fails, and the save that follows.
#include "EngineTestSupport.h"

#include "CallTypeForm.h"
#include "Dialogs.h"
#include "JobFileLock.h"
#include "JobHost.h"
#include "JobState.h"
#include "LineImages.h"
#include "LineManager.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"
#include "ProcessSettingsPage.h"
#include "ResultJournal.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "ServiceSkip.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class RunHost : public TJobHost
{
public:
    explicit RunHost(Engine::TRuntime &runtime)
        : m_runtime(runtime)
    {}
    int lineCount() const override { return m_runtime.lineCount(); }
    bool anyLineBusy() const override { return m_runtime.engine().AnySendInFlight(); }
    void saveJobWindow(TfrmProcess *window, bool) override
    {
        window->GetPeltoTelData();
        window->SaveProcessFile();
    }
    void setSaveCommandEnabled(bool) override {}
    void jobWindowClosed(TfrmProcess *) override {}
    void jobCompleted(TfrmProcess *, const QString &text) override { completed << text; }
    QStringList completed;

private:
    Engine::TRuntime &m_runtime;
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
        if (m_runtime)
            m_runtime->shutdown(Engine::TRuntime::ShutdownKind::Exit);
        m_runtime.reset();
        m_sim.reset();
        ReleaseLineImages();
        World::TearDown();
    }
    // The system as the program brings it up, with these settings and n phones of the simulator
    // connected as its lines.
    void bringUp(int sendInterval, int phones, const QStringList &extra = {})
    {
        createDatabase();
        ASSERT_TRUE(m_dm->ConnectAtStart());
        TCtrl c = TCtrl::Defaults();
        c.SEND_INTERVAL = sendInterval;
        m_dm->SaveCtrl(c);
        m_dm.reset();
        LoadLineImages();
        const int base = LinkTest::freePorts(phones);
        ASSERT_GT(base, 0);
        std::vector<Device> devices;
        for (int i = 0; i < phones; ++i)
            devices.push_back({base + i, 0, QStringLiteral("%1号機").arg(i + 1)});
        writeDevices(devices);
        m_sim = std::make_unique<LinkTest::PhoneSim>(
            QStringList{QStringLiteral("--port"), QString::number(base), QStringLiteral("--count"),
                        QString::number(phones)} +
            extra);
        ASSERT_PHONES(*m_sim);
        m_runtime = std::make_unique<Engine::TRuntime>();
        ASSERT_TRUE(m_runtime->open());
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (int i = 0; i < phones; ++i)
                    if (!m_runtime->lines().Item(i)->ClientConnecting())
                        return false;
                return true;
            },
            15000));
    }
    Engine::TSendEngine &engine() const { return m_runtime->engine(); }
    bool jobStopped() const { return !engine().job(1) || engine().job(1)->JobStopped(); }
    bool anyLineBusy() const { return engine().AnyLineBusy(); }

    // Pictures for the operator's manual and the review, when a folder is given.
    static void shot(QWidget *w, const QString &name)
    {
        const QString dir = qEnvironmentVariable("PELTO_SHOTS_DIR");
        if (!dir.isEmpty())
            w->grab().save(dir + QLatin1Char('/') + name);
    }

    std::unique_ptr<LinkTest::PhoneSim> m_sim;
    std::unique_ptr<Engine::TRuntime> m_runtime;
};

TEST_F(JobRunWindowTest, StartShowsTheRunAndStopSavesIt)
{
    bringUp(1, 3, {QStringLiteral("--error-every"), QStringLiteral("2")});
    {
        Engine::TSendEngine &engine = this->engine();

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
        RunHost host(*m_runtime);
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
        ASSERT_FALSE(jobStopped()) << script.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_TRUE(stop->isEnabled());
        engine.startTimer();
        ASSERT_TRUE(pumpUntil([&] { return w->state().Totals.Sent >= 5 && anyLineBusy(); }, 30000));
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
        EXPECT_TRUE(jobStopped());
        EXPECT_FALSE(engine.AnySendInFlight()); // the stop waited for the sends in flight
        EXPECT_TRUE(start->isEnabled());
        EXPECT_FALSE(w->modified());
        auto saved = TPeltoTelObject::Load(file);
        EXPECT_EQ(saved->ConOKCnt, w->state().Totals.Successes);
        EXPECT_EQ(saved->CallCnt, int(m_sim->journal().size()));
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
        EXPECT_FALSE(jobStopped());
        EXPECT_EQ(w->state().CurRow, 0);
        EXPECT_EQ(w->state().Totals.Failures, 0);
        EXPECT_EQ(w->state().Totals.Successes, saved->ConOKCnt);
        stop->click();
        EXPECT_TRUE(jobStopped());
        EXPECT_TRUE(w->ConfirmClose());
        delete w;
    }
}

// A run to its end as the operator watches it: the totals page shows the start, the time now ticking
// and at the end the stop; each line's frame shows the destination it sends to and its last result;
// when no row is left the run stops by itself and says so in the status and to the main window.
TEST_F(JobRunWindowTest, ARunShowsItsTimesLinesAndEnd)
{
    bringUp(1, 2, {QStringLiteral("--error-every"), QStringLiteral("3")});
    {
        Engine::TSendEngine &engine = this->engine();
        auto job = std::make_unique<TPeltoTelObject>();
        job->Message = QStringLiteral("<#名前#>様、ご来店お待ちしております。");
        const int rows = 8;
        for (int i = 0; i < rows; ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = i + 1;
            r->TelNo = QStringLiteral("0907777%1").arg(i, 4, 10, QLatin1Char('0'));
            r->CustName = i == 3 ? QString(60, QChar(0x540D)) : QStringLiteral("顧客%1").arg(i + 1);
        }
        const QString file = path(QStringLiteral("watch.qjb"));
        RunHost host(*m_runtime);
        Dialogs::Script script;
        TfrmProcess *w = openSavedJob(host, engine, std::move(job), file);
        w->showFirstPage();
        w->resize(800, 640);
        w->show();
        auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("pgcMain"));
        auto *start = w->findChild<QPushButton *>(QStringLiteral("btnStart"));
        auto *startTime = w->findChild<QLabel *>(QStringLiteral("pnlStartTime"));
        auto *nowTime = w->findChild<QLabel *>(QStringLiteral("pnlNowTime"));
        auto *stopTime = w->findChild<QLabel *>(QStringLiteral("pnlStopTime"));
        ASSERT_TRUE(tabs && start && startTime && nowTime && stopTime);
        tabs->setCurrentIndex(1);
        ASSERT_TRUE(pumpUntil([&] { return !w->settingsPage()->filledLengthPending(); }, 5000));
        EXPECT_EQ(w->settingsPage()->lblFilledLength()->text(),
                  QStringLiteral("差込後最大 75 文字　70文字超 1 件"));
        shot(w, QStringLiteral("message-filled-length.png"));

        start->click();
        ASSERT_FALSE(jobStopped()) << script.texts().join(QLatin1Char('|')).toStdString();
        const QString pattern = DateTimeUtil::PatDate + QLatin1Char(' ') + DateTimeUtil::PatHourMin;
        EXPECT_EQ(startTime->text(), DateTimeUtil::format(pattern, w->job().DtFrom));
        EXPECT_FALSE(nowTime->text().isEmpty());
        EXPECT_TRUE(stopTime->text().isEmpty());
        engine.startTimer();

        // Mid-run: a sending line names its row and number; a line that has sent shows its result.
        QString command;
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (int i = 0; i < 2 && command.isEmpty(); ++i)
                    if (w->frame(i)->lblStatus()->text() == QStringLiteral("送信中"))
                        command = w->frame(i)->lblCommand()->text();
                return !command.isEmpty();
            },
            30000));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^No\\.[1-8] 09077770\\d{3}$")).match(command).hasMatch())
            << command.toStdString();
        ASSERT_TRUE(pumpUntil([&] { return w->state().Totals.Sent >= 3 && anyLineBusy(); }, 30000));
        QStringList results;
        for (int i = 0; i < 2; ++i)
            results << w->frame(i)->lblResult()->text();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^送信(成功|失敗) 09077770\\d{3}$"))
                        .match(results.filter(QStringLiteral("送信")).value(0))
                        .hasMatch())
            << results.join(QLatin1Char('|')).toStdString();
        const QString firstNow = nowTime->text();
        ASSERT_TRUE(pumpUntil([&] { return nowTime->text() != firstNow; }, 3000)); // the clock ticks
        tabs->setCurrentIndex(2);
        shot(w, QStringLiteral("lines-mid-run-results.png"));
        tabs->setCurrentIndex(3);
        shot(w, QStringLiteral("totals-mid-run-times.png"));

        // The end: every row done, the run stops by itself.
        ASSERT_TRUE(pumpUntil([&] { return jobStopped() && !engine.AnySendInFlight(); }, 60000));
        ASSERT_TRUE(pumpUntil([&] { return !host.completed.isEmpty(); }, 5000));
        engine.TimerProc()->stop();
        EXPECT_EQ(w->lblStatus()->text(), QStringLiteral("送信が完了しました。"));
        EXPECT_EQ(host.completed, QStringList{QStringLiteral("送信が完了しました。")});
        EXPECT_EQ(w->state().Totals.Sent, rows);
        EXPECT_TRUE(nowTime->text().isEmpty());
        EXPECT_EQ(stopTime->text(), DateTimeUtil::format(pattern, w->job().DtTo));
        EXPECT_FALSE(stopTime->text().isEmpty());
        EXPECT_TRUE(start->isEnabled());
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(w->frame(i)->lblCommand()->text().isEmpty()) << i; // nothing in progress
        shot(w, QStringLiteral("end-of-run.png"));
        EXPECT_TRUE(w->ConfirmClose());
        delete w;
    }
}

// "停止" while the job's folder cannot be written: the operator sees the stream error, the window
// is stopped with its results and stays modified, the journal keeps them; once the folder can be
// written again the window's save stores them and the journal goes, so that opening the job later
// does not take it for a run that broke off.
TEST_F(JobRunWindowTest, StopThatCannotSaveKeepsTheResultsUntilTheNextSave)
{
    bringUp(0, 1);
    {
        Engine::TSendEngine &engine = this->engine();

        auto job = std::make_unique<TPeltoTelObject>();
        job->Message = QStringLiteral("お知らせ");
        for (int i = 1; i <= 2; ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = i;
            r->TelNo = QStringLiteral("0900000000") + QString::number(i);
        }
        QDir().mkpath(path(QStringLiteral("jobs")));
        const QString file = path(QStringLiteral("jobs/window.qjb"));
        RunHost host(*m_runtime);
        Dialogs::Script script;
        TfrmProcess *w = openSavedJob(host, engine, std::move(job), file);
        w->show();
        auto *start = w->findChild<QPushButton *>(QStringLiteral("btnStart"));
        auto *stop = w->findChild<QPushButton *>(QStringLiteral("btnStop"));
        ASSERT_TRUE(start && stop);
        start->click();
        ASSERT_FALSE(jobStopped()) << script.texts().join(QLatin1Char('|')).toStdString();
        for (int i = 0; i < 2; ++i) {
            engine.DispatchPass();
            ASSERT_TRUE(pumpUntil([this] { return !anyLineBusy(); }, 30000));
        }
        ASSERT_EQ(w->state().Totals.Successes, 2);

        ReadOnlyFolder readOnly(path(QStringLiteral("jobs")));
        if (!readOnly.done())
            SKIP_UNLESS_CI("the folder could not be made read-only");
        stop->click();
        ASSERT_EQ(script.texts().size(), 1);
        EXPECT_TRUE(script.texts()[0].startsWith(QStringLiteral("Error opening \"") + file))
            << script.texts()[0].toStdString();
        EXPECT_TRUE(jobStopped());
        EXPECT_TRUE(start->isEnabled());
        EXPECT_TRUE(w->modified());
        EXPECT_EQ(w->state().Totals.Successes, 2);
        EXPECT_TRUE(QFile::exists(TResultJournal::PathFor(file)));
        // the stop did the rest of its work: editing is open again, the history row is written
        EXPECT_TRUE(w->findChild<QWidget *>(QStringLiteral("tabSettings"))->isEnabled());
        EXPECT_TRUE(w->findChild<QPushButton *>(QStringLiteral("btnTelsAllDel"))->isVisible());
        EXPECT_EQ(column(QStringLiteral("select CALL_NUM from HISTORY")), QStringList{QStringLiteral("2")});

        readOnly.release();
        // and the job file is free for other writers
        TJobFileLock other(file);
        EXPECT_EQ(other.tryLock(), TJobFileLock::Result::Taken);
        other.unlock();
        host.saveJobWindow(w, false);
        EXPECT_FALSE(w->modified());
        EXPECT_EQ(TPeltoTelObject::Load(file)->ConOKCnt, 2);
        EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
        delete w;
    }
}

// A save under another name while the job runs (the main window's "名前を付けて保存"): the run goes
// on with the new file. The stop that the dispatcher makes once every row is sent saves the results
// there, and the window stays with that file; no journal is left beside either file.
TEST_F(JobRunWindowTest, ASaveAsDuringARunIsWhereTheStopSaves)
{
    bringUp(0, 1);
    {
        Engine::TSendEngine &engine = this->engine();

        auto job = std::make_unique<TPeltoTelObject>();
        job->Message = QStringLiteral("お知らせ");
        for (int i = 1; i <= 3; ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = i;
            r->TelNo = QStringLiteral("0900000000") + QString::number(i);
        }
        const QString file = path(QStringLiteral("first.qjb"));
        const QString moved = path(QStringLiteral("moved.qjb"));
        RunHost host(*m_runtime);
        Dialogs::Script script;
        TfrmProcess *w = openSavedJob(host, engine, std::move(job), file);
        w->show();
        auto *start = w->findChild<QPushButton *>(QStringLiteral("btnStart"));
        ASSERT_TRUE(start);
        start->click();
        ASSERT_FALSE(jobStopped()) << script.texts().join(QLatin1Char('|')).toStdString();
        engine.DispatchPass();
        ASSERT_TRUE(pumpUntil([&] { return w->state().Totals.Sent == 1 && !anyLineBusy(); }, 30000));

        // what the main window's save-as does
        w->GetPeltoTelData();
        w->SaveProcessFile(moved);
        EXPECT_EQ(w->filePath(), moved);

        engine.startTimer();
        ASSERT_TRUE(pumpUntil([this] { return jobStopped(); }, 30000));
        engine.TimerProc()->stop();
        EXPECT_EQ(w->state().Totals.Sent, 3);
        EXPECT_EQ(w->filePath(), moved);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("送信処理 moved.qjb"));
        EXPECT_FALSE(w->modified());
        EXPECT_EQ(TPeltoTelObject::Load(moved)->CallCnt, 3);
        EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(file)));
        EXPECT_FALSE(QFile::exists(TResultJournal::PathFor(moved)));
        EXPECT_TRUE(script.shown().empty()) << script.texts().join(QLatin1Char('|')).toStdString();
        delete w;
    }
}

} // namespace
