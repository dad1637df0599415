#pragma once

// The send engine's world: the configured lines with the phone simulator, a Firebird file, the
// dispatcher, and saved jobs in window slots, driven pass by pass or by the timer.

#include "EngineTestSupport.h"

#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "JobState.h"
#include "LineManager.h"
#include "LineState.h"
#include "PeltoTelObject.h"
#include "SendEngine.h"
#include "SendLogWriter.h"
#include "TddThread.h"

#include <QDate>
#include <QTime>
#include <QTimer>

#include <functional>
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
        DoNotSendList.clear();
        Cmn::OneWindowPerLine = true;
    }
    void TearDown() override
    {
        m_engine.reset();
        m_runs.clear();
        m_states.clear();
        m_jobs.clear();
        m_lines.reset();
        m_sim.reset();
        FreeLineState();
        DoNotSendList.clear();
        World::TearDown();
    }

    // Where the database lives (DbPath); a local file in the temporary folder unless overridden.
    virtual void chooseDatabase() {}

    void setCtrl(const TCtrl &c)
    {
        m_dm->SaveCtrl(c);
        ReplaceCurrentCtrl(c);
    }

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
    // started; waits until every line has its phone, then makes the engine.
    void connectLines(int base, int n)
    {
        std::vector<Device> devices;
        for (int i = 0; i < n; ++i)
            devices.push_back({base + i, 0, QStringLiteral("電話") + QString::number(i + 1)});
        connectLines(devices);
    }
    // The lines of these devices, in this order.
    void connectLines(const std::vector<Device> &devices)
    {
        const int n = int(devices.size());
        writeDevices(devices);
        CreateLineState(n);
        m_lines = std::make_unique<TLineManager>();
        m_lines->LoadDeviceList();
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (int i = 0; i < n; ++i)
                    if (!m_lines->Item(i)->ClientConnecting())
                        return false;
                return true;
            },
            15000))
            << "the phones did not connect";
        m_engine = std::make_unique<TSendEngine>();
        m_engine->linkOf = [this](int i) { return i < m_lines->Count() ? m_lines->Item(i) : nullptr; };
        m_engine->dm = m_dm.get();
        m_engine->doNotSend = &DoNotSendList;
        m_engine->now = [this] { return m_clock ? m_clock() : DateTimeUtil::now(); };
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
        auto state = std::make_unique<TJobState>();
        SetPeltoTelData(*state, *job);
        // a never-run job gets its total from the rows
        state->Totals.ClearTotalTab(state->Dest.GetTelCount());
        auto run = std::make_unique<TJobRun>(n, *state, *job);
        run->FilePath = file;
        run->FileNameDt = job->FileNameDt;
        m_engine->setJob(n, run.get());
        m_engine->buildFrames(n);
        m_jobs.push_back(std::move(job));
        m_states.push_back(std::move(state));
        m_runs.push_back(std::move(run));
        return *m_runs.back();
    }

    // Every line free, and every send-log row handed to the writers dealt with.
    void waitLinesFree()
    {
        ASSERT_TRUE(pumpUntil([] { return !AnyLineBusy() && SendLogIdle(); }, 30000));
    }
    // Runs passes (the timer) until the job stopped.
    bool runUntilStopped(int n, int timeoutMs = 60000)
    {
        m_engine->startTimer();
        const bool ok = pumpUntil([n] { return JobStopped[size_t(n)].load(); }, timeoutMs);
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
    std::unique_ptr<TLineManager> m_lines;
    std::unique_ptr<TSendEngine> m_engine;
    std::vector<std::unique_ptr<TPeltoTelObject>> m_jobs;
    std::vector<std::unique_ptr<TJobState>> m_states;
    std::vector<std::unique_ptr<TJobRun>> m_runs;
    std::function<double()> m_clock;
    QString m_jobFolder; // folder of the job files inside the temporary folder ("" or "name/")
};

} // namespace EngineTest
