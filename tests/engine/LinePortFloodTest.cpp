// peltosms-tool job run while hosts on the network connect to the line's port and go again: the
// run goes on to its end, every row is sent once, and the phone keeps its line.
#include "EngineTestSupport.h"

#include "PeltoTelObject.h"

#include <QJsonObject>

#include <map>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

class JobRunUnderFlood : public World
{
protected:
    // The tool's application log (it logs the line events there), or with a pattern its line logs.
    QString toolLog(const QString &pattern = QStringLiteral("peltosms_*.txt")) const
    {
        QString text;
        const QDir dir(path(QStringLiteral("tooldata/log")));
        for (const QFileInfo &fi : dir.entryInfoList({pattern}, QDir::Files, QDir::Name)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                text += Cp932::toUnicode(f.readAll());
        }
        return text;
    }
};

TEST_F(JobRunUnderFlood, RunEndsWithEveryRowSentOnceAndThePhoneKeepsItsLine)
{
    ASSERT_TRUE(createDatabaseForTheTool());
    const int port = LinkTest::freePort();
    const QString common = writeToolConfig(port, 1);
    {
        TIniFile ini(common + QStringLiteral("/qarvo/peltosms/peltosms.ini"));
        ini.WriteString(QStringLiteral("ADAPTA"), QStringLiteral("READ_NAME_1"),
                        QStringLiteral("090-1234-5678"));
    }
    constexpr int Rows = 200;
    TPeltoTelObject job;
    job.Message = QStringLiteral("ご案内");
    job.Title = QStringLiteral("接続の嵐");
    for (int i = 0; i < Rows; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0908765%1").arg(i, 4, 10, QLatin1Char('0'));
    }
    const QString file = path(QStringLiteral("flood.qjb"));
    job.SaveToFile(file);

    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(port), QStringLiteral("--own-number"),
                            QStringLiteral("09012345678")});
    ASSERT_PHONES(sim);
    auto run = startJobRun(common, file, {});
    ASSERT_TRUE(run->waitForStarted(5000));
    ASSERT_TRUE(pumpUntil([&] { return sim.journal().size() >= 5; }, 60000)) << run->readAll().toStdString();

    int made = 0;
    for (const bool reset : {false, true})
        made += LinkTest::hostileConnectionsWhilePumping(port, 1000, reset);
    EXPECT_EQ(made, 2000);
    EXPECT_LT(sim.journal().size(), size_t(Rows)) << "the run ended before the connections did";

    run->waitForFinished(400000);
    ASSERT_EQ(run->state(), QProcess::NotRunning) << "the run did not end";
    const QString output = QString::fromUtf8(run->readAll());
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(run->exitCode(), 0) << output.toStdString();

    std::map<QString, int> requests;
    for (const QJsonObject &r : sim.journal())
        ++requests[r.value(QStringLiteral("to")).toString()];
    EXPECT_EQ(int(requests.size()), Rows);
    for (const auto &[to, n] : requests)
        EXPECT_EQ(n, 1) << to.toStdString() << " was sent " << n << " times";
    const auto saved = TPeltoTelObject::Load(file);
    EXPECT_EQ(saved->ConOKCnt, Rows);

    // one connection of the phone for the whole run; it leaves only when the run ends
    const QString log = toolLog();
    const QString connected =
        QStringLiteral("PORT:") + QString::number(port) + QStringLiteral(" のTCP通信が接続されました。");
    const QString disconnected =
        QStringLiteral("PORT:") + QString::number(port) + QStringLiteral(" のTCP通信が切断されました。");
    EXPECT_EQ(log.count(connected), 1);
    EXPECT_EQ(log.count(disconnected), 1);
    EXPECT_GT(log.indexOf(disconnected), log.indexOf(QStringLiteral("StopJob end frmID=1")));
    // the other hosts reached the line and were closed, each with one line in the line's log
    // (not all of them: the kernel drops connections its accept queue has no room for)
    EXPECT_GT(toolLog(QStringLiteral("TelCom%1_*.log").arg(port))
                  .count(QStringLiteral("登録番号を確認できない接続を閉じました。 Peer=")),
              0);
}

} // namespace
