#pragma once

// The send engine's world: the system as the program builds it (TRuntime) over a Firebird file and
// the configured lines with the phone simulator, and saved jobs in window slots, driven pass by pass
// or by the timer.

#include "EngineTestSupport.h"

#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "JobRun.h"
#include "JobState.h"
#include "LineManager.h"
#include "LineState.h"
#include "PeltoTelObject.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "SendLogWriter.h"
#include "TddThread.h"

#include <QDate>
#include <QTime>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace EngineTest {

using namespace Engine;
using LinkTest::pumpUntil;

inline double at(const QDate &d, int h, int m)
{
    return DateTimeUtil::fromDateTime(QDateTime(d, QTime(h, m)));
}

struct RowSpec
{
    QString telNo;
    int state = -99; // -99: never sent (no state), else the result code already there
    QString name = {};
};

// What a test's run asks and says: the restart choice (the preselected one unless set), every
// notice recorded and also shown through the dialog facade (which a test's script records).
class TestView : public TJobRunView
{
public:
    std::function<int(const TCallTypeOffer &)> choose;
    QStringList told;   // every notice
    QStringList errors; // the notices of kind Error

    void collectEdits() override {}
    bool confirm(const QString &question) override
    {
        return Dialogs::message(Dialogs::Icon::Warning, question, Dialogs::Ok | Dialogs::Cancel) ==
               Dialogs::Ok;
    }
    int selectCallType(const TCallTypeOffer &offer) override
    {
        return choose ? choose(offer) : offer.preselected;
    }
    void showPage(JobPage) override {}
    void notice(Notice kind, const QString &text) override
    {
        told << text;
        switch (kind) {
        case Notice::Information:
            Dialogs::information(text);
            break;
        case Notice::Warning:
            Dialogs::warning(text);
            break;
        case Notice::Error:
            errors << text;
            Dialogs::error(text);
            break;
        }
    }
};

class SendEngineTest : public World
{
protected:
    void SetUp() override
    {
        World::SetUp();
        chooseDatabase();
        createDatabase();
        ASSERT_TRUE(m_dm->ConnectAtStart());
        TCtrl c = TCtrl::Defaults();
        c.SEND_INTERVAL = 0;
        c.DEBUG_FLG = true;
        setCtrl(c);
        // The runtime opens the database itself.
        m_dm.reset();
        Cmn::OneWindowPerLine = true;
    }
    void TearDown() override
    {
        if (m_runtime)
            m_runtime->shutdown(TRuntime::ShutdownKind::Exit);
        m_runs.clear();
        m_views.clear();
        m_runtime.reset();
        m_engine = nullptr;
        m_lines = nullptr;
        m_sim.reset();
        World::TearDown();
    }

    // Where the database lives (DbPath); a local file in the temporary folder unless overridden.
    virtual void chooseDatabase() {}

    // The settings record, in the database and as the program uses it.
    void setCtrl(const TCtrl &c)
    {
        TdmCmn &dm = m_runtime ? m_runtime->dm() : *m_dm;
        dm.SaveCtrl(c);
        dm.ReplaceCurrentCtrl(c);
    }
    TCtrl ctrl() const { return m_runtime->dm().CurrentCtrlSnapshot(); }

    // The engine's state, as the tests look at it.
    TLine *Line(int i) const { return m_engine->Line(i); }
    bool AnyLineBusy() const { return m_engine->AnyLineBusy(); }
    bool SendLogIdle() const { return m_engine->SendLogIdle(); }
    bool jobStopped(int n) const { return !m_engine->job(n) || m_engine->job(n)->JobStopped(); }
    TDoNotSendList &doNotSend() const { return m_runtime->doNotSend(); }

    // n phones on consecutive ports, connected as lines 1..n.
    void startPhones(int n, const QStringList &extra = {})
    {
        const int base = LinkTest::freePorts(n);
        ASSERT_GT(base, 0);
        m_sim =
            std::make_unique<LinkTest::PhoneSim>(QStringList{QStringLiteral("--port"), QString::number(base),
                                                             QStringLiteral("--count"), QString::number(n)} +
                                                 extra);
        ASSERT_PHONES(*m_sim);
        connectLines(base, n);
    }

    // Lines 1..n on the ports from base on, with the phones that are to connect there already
    // started; waits until every line has its phone.
    void connectLines(int base, int n)
    {
        std::vector<Device> devices;
        for (int i = 0; i < n; ++i)
            devices.push_back({base + i, 0, QStringLiteral("電話") + QString::number(i + 1)});
        connectLines(devices);
    }
    // The system with the lines of these devices, in this order, brought up as the program does.
    void connectLines(const std::vector<Device> &devices)
    {
        const int n = int(devices.size());
        writeDevices(devices);
        m_runtime = std::make_unique<TRuntime>();
        QString error;
        ASSERT_TRUE(m_runtime->open(&error)) << error.toStdString();
        m_engine = &m_runtime->engine();
        m_lines = &m_runtime->lines();
        m_engine->now = [this] { return m_clock ? m_clock() : DateTimeUtil::now(); };
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (int i = 0; i < n; ++i)
                    if (!m_lines->Item(i)->ClientConnecting())
                        return false;
                return true;
            },
            15000))
            << "the phones did not connect";
    }

    // A saved job in window slot n.
    TJobRun &addJob(int n, const std::vector<RowSpec> &rows,
                    const QString &message = QStringLiteral("本日は<#名前#>様"))
    {
        auto job = std::make_unique<TPeltoTelObject>();
        job->Message = message;
        job->Title = QStringLiteral("案件") + QString::number(n);
        job->FileNameDt = DateTimeUtil::now() + n / 86400.0;
        for (size_t i = 0; i < rows.size(); ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = qint32(i + 1);
            r->TelNo = rows[i].telNo;
            r->CustName =
                rows[i].name.isEmpty() ? QStringLiteral("客") + QString::number(i + 1) : rows[i].name;
            if (rows[i].state != -99) {
                r->ResultCd = qint16(rows[i].state);
                r->ResultNm = ResultName(rows[i].state);
                if (rows[i].state == 1 || rows[i].state == 2)
                    r->ExecNum = QStringLiteral("1");
            }
        }
        const QString file = path(m_jobFolder + QStringLiteral("job%1.qjb").arg(n));
        job->SaveToFile(file);
        auto run = std::make_unique<TJobRun>(n, std::move(job));
        run->SetPeltoTelData();
        // a never-run job gets its total from the rows
        run->state().Totals.ClearTotalTab(run->state().Dest.GetTelCount());
        run->setFilePath(file);
        auto view = std::make_unique<TestView>();
        run->setView(view.get());
        m_engine->setJob(n, run.get());
        m_engine->buildFrames(n);
        m_views[run.get()] = std::move(view);
        m_runs.push_back(std::move(run));
        return *m_runs.back();
    }
    TestView &viewOf(TJobRun &run) { return *m_views.at(&run); }

    // Every line free, and every send-log row handed to the writers dealt with.
    void waitLinesFree()
    {
        ASSERT_TRUE(pumpUntil([this] { return !AnyLineBusy() && SendLogIdle(); }, 30000));
    }
    // Runs passes (the timer) until the job stopped.
    bool runUntilStopped(int n, int timeoutMs = 60000)
    {
        m_engine->startTimer();
        const bool ok = pumpUntil([this, n] { return jobStopped(n); }, timeoutMs);
        m_engine->TimerProc()->stop();
        waitLinesFree();
        return ok;
    }
    QString cell(TJobRun &run, int row, int col) { return run.state().Dest.cellText(row, col); }
    // The log of line i (0-based) so far.
    QString lineLog(int i) const
    {
        Line(i)->LineLogs->Flush();
        QString text;
        for (const QFileInfo &fi :
             QDir(Cmn::LogDir)
                 .entryInfoList({LineLogPrefix(i) + QStringLiteral("*")}, QDir::Files, QDir::Name)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                text += Cp932::toUnicode(f.readAll());
        }
        return text;
    }

    std::unique_ptr<LinkTest::PhoneSim> m_sim;
    std::unique_ptr<TRuntime> m_runtime;
    TSendEngine *m_engine = nullptr;
    TLineManager *m_lines = nullptr;
    std::map<TJobRun *, std::unique_ptr<TestView>> m_views;
    std::vector<std::unique_ptr<TJobRun>> m_runs;
    std::function<double()> m_clock;
    QString m_jobFolder; // folder of the job files inside the temporary folder ("" or "name/")
};

} // namespace EngineTest
