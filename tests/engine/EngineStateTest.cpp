// Per-line state, the do-not-send list and the retention at exit, against a Firebird file.
#include "EngineTestSupport.h"

#include "DoNotSendSet.h"
#include "LineManager.h"
#include "LineState.h"
#include "Retention.h"
#include "Runtime.h"
#include "SendEngine.h"
#include "TddThread.h"

#include <QFileInfo>

using namespace EngineTest;

namespace {

// Fixture that adds a whole runtime to World; only the tests that bring the system up as the
// program does fill m_runtime, and the others leave it null.
class EngineState : public World
{
protected:
    void TearDown() override
    {
        // The runtime is reset before the base fixture's own teardown, so its lines, connections
        // and workers are freed while what the base fixture set up still exists.
        m_runtime.reset();
        World::TearDown();
    }
    static double at(const char *text)
    {
        // Parses local time in "yyyy/MM/dd HH:mm" only, so callers pass minutes and no seconds;
        // "2024/06/10 15:00" gives the moment that RunRetentionAtExit and PurgeOldFiles take.
        return DateTimeUtil::fromDateTime(
            QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy/MM/dd HH:mm")));
    }
    // A file last written at that moment.
    void touch(const QString &file, const char *when)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        // Flushed before the time is set, so the byte still held in the buffer is not written on
        // close afterwards, which would move the modification time back to now.
        f.flush();
        ASSERT_TRUE(f.setFileTime(DateTimeUtil::toDateTime(at(when)), QFileDevice::FileModificationTime));
    }

    std::unique_ptr<Engine::TRuntime> m_runtime;
};

// The system as the program brings it up: the lines counted in ADAPTA/COUNT (blanks around the
// number ignored), each with its state, log, connection and worker; every job stopped. Its end
// frees them.
TEST_F(EngineState, LinesAreSizedAtStartWithTheirLogsAndConnections)
{
    createDatabase();
    m_dm.reset();
    // Three free ports in a row starting at base, one per device a, b and c; a value of zero or
    // less means none were found.
    const int base = LinkTest::freePorts(3);
    ASSERT_GT(base, 0);
    writeDevices({{base, 0, QStringLiteral("a")},
                  {base + 1, 0, QStringLiteral("b")},
                  {base + 2, 0, QStringLiteral("c")}});
    // The blanks around the number check that COUNT is read trimmed.
    WriteIniString(QStringLiteral("ADAPTA"), QStringLiteral("COUNT"), QStringLiteral(" 3 "));
    m_runtime = std::make_unique<Engine::TRuntime>();
    ASSERT_TRUE(m_runtime->open());
    Engine::TSendEngine &engine = m_runtime->engine();
    EXPECT_EQ(engine.LineCountAtStart(), 3);
    EXPECT_EQ(m_runtime->lines().Count(), 3);
    // Lines are indexed from 0, so with three lines both 3 and -1 fall outside and give null.
    EXPECT_EQ(engine.Line(3), nullptr);
    EXPECT_EQ(engine.Line(-1), nullptr);
    EXPECT_TRUE(engine.AllJobsStopped());
    for (int i = 0; i < 3; ++i) {
        Engine::TLine *line = engine.Line(i);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->LineBusy.load(), 0);
        EXPECT_EQ(line->LineOwner.load(), -1);
        ASSERT_NE(line->LineWorker, nullptr);
        EXPECT_FALSE(line->LineWorker->ended());
        EXPECT_EQ(line->LineErrorMailState.load(), 0);
        ASSERT_TRUE(line->LineConnections);
        // Each line's connection is made at start but not yet opened, and points at the same
        // database file as the data module.
        EXPECT_FALSE(line->LineConnections->database.connected());
        EXPECT_EQ(line->LineConnections->database.params().database, Cmn::DbPath);
        line->LineLogs->Add(QStringLiteral("回線テスト"));
        line->LineLogs->Flush();
        // The log file name carries the line number counted from 1, so index 0 writes to a name
        // starting with peltosms_ch1.
        EXPECT_TRUE(QFileInfo(line->LineLogs->fileNameAt(QDateTime::currentDateTime()))
                        .fileName()
                        .startsWith(QStringLiteral("peltosms_ch") + QString::number(i + 1)));
    }
    EXPECT_FALSE(engine.AnyLineBusy());
    // A single busy line is enough to make AnyLineBusy true.
    engine.Line(2)->LineBusy = 1;
    EXPECT_TRUE(engine.AnyLineBusy());
    engine.Line(2)->LineBusy = 0;
    // After an Exit shutdown both the engine and the runtime report zero lines, and the busy check
    // finds none.
    m_runtime->shutdown(Engine::TRuntime::ShutdownKind::Exit);
    EXPECT_EQ(engine.LineCountAtStart(), 0);
    EXPECT_EQ(m_runtime->lineCount(), 0);
    EXPECT_FALSE(engine.AnyLineBusy());
}

TEST_F(EngineState, DoNotSendListIsReadInOrderAndComparedWholeInNormalForm)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('09011112222', '山田')"));
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('0312345678', '')"));
    exec(QStringLiteral("insert into REMOVENO (TEL_NO, TEL_NAME) values ('090-3333-4444', null)"));
    TDoNotSendList list;
    // An entry added before loading must be gone afterwards, so the load replaces the list rather
    // than adding to it.
    list.add(QStringLiteral("stale"));
    LoadDoNotSendList(*m_dm, list);
    // Items keep the rows' order and their stored text, hyphens included, while contains compares
    // normal forms.
    EXPECT_EQ(list.items(), (QStringList{QStringLiteral("09011112222"), QStringLiteral("0312345678"),
                                         QStringLiteral("090-3333-4444")}));
    EXPECT_TRUE(list.contains(QStringLiteral("0312345678")));
    // a row stored earlier with hyphens matches the number however it is written
    for (const QString &typed : {QStringLiteral("09033334444"), QStringLiteral("090 3333 4444"),
                                 QStringLiteral("０９０３３３３４４４４"), QStringLiteral("090-3333-4444")})
        EXPECT_TRUE(list.contains(typed)) << typed.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("03-1234-5678")));
    // Comparison is on the whole number: nine of its ten digits, or the number followed by a space
    // and another digit, do not match.
    EXPECT_FALSE(list.contains(QStringLiteral("031234567")));
    EXPECT_FALSE(list.contains(QStringLiteral("0312345678 9")));
    EXPECT_FALSE(list.contains(QStringLiteral("stale")));
    // The load writes the loaded numbers to the log, joined by commas.
    EXPECT_TRUE(logText().contains(QStringLiteral("禁止番号=09011112222,0312345678,090-3333-4444")));
}

TEST_F(EngineState, DoNotSendListOnAVanishedDatabaseRaisesAndStaysEmpty)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    exec(QStringLiteral("insert into REMOVENO (TEL_NO) values ('0901')"));
    exec(QStringLiteral("drop table REMOVENO"));
    TDoNotSendList list;
    list.add(QStringLiteral("0901"));
    // With the table gone the load throws, and the list is left empty, without even the entry
    // added before the load.
    EXPECT_THROW(LoadDoNotSendList(*m_dm, list), std::exception);
    EXPECT_EQ(list.count(), 0);
}

TEST_F(EngineState, RetentionAtExitRemovesRowsAndFilesBeforeTheCutOff)
{
    createDatabase();
    ASSERT_TRUE(m_dm->ConnectAtStart());
    // exit on 2024/06/10 15:00 keeping 100 days: cut-off 2024/03/02 15:00, rows before 03/02 00:00
    for (const char *when : {"2024/03/01 23:59:59", "2024/03/02 00:00:00", "2024/06/10 09:00:00"}) {
        const QString d = QLatin1String(when);
        exec(
            QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, DT_FROM) values (gen_id(SEQ_LOG_NO, 1), 1, '") +
            d + QStringLiteral("')"));
        exec(QStringLiteral("insert into HISTORY (HIS_NO, DT_FROM) values (gen_id(SEQ_HIS_NO, 1), '") + d +
             QStringLiteral("')"));
    }
    // Files are cut on the full cut-off time of 15:00, so 14:59 goes and 15:01 stays; the hidden
    // file goes as well.
    touch(Cmn::LogDir + QStringLiteral("/old.txt"), "2024/03/02 14:59");
    touch(Cmn::LogDir + QStringLiteral("/.hidden"), "2024/01/01 00:00");
    touch(Cmn::LogDir + QStringLiteral("/new.txt"), "2024/03/02 15:01");
    touch(Cmn::HistoryDir + QStringLiteral("/old.qjb"), "2024/02/01 10:00");
    touch(Cmn::HistoryDir + QStringLiteral("/new.qjb"), "2024/06/01 10:00");
    ASSERT_TRUE(QDir().mkpath(Cmn::LogDir + QStringLiteral("/keep")));
    // A file in a subfolder stays however old it is; only files directly in the folder are purged.
    touch(Cmn::LogDir + QStringLiteral("/keep/older.txt"), "2023/01/01 00:00");

    RunRetentionAtExit(*m_dm, 100, at("2024/06/10 15:00"), Cmn::LogDir, Cmn::HistoryDir);

    const QStringList expectRows{QStringLiteral("2024/03/02 00:00:00"),
                                 QStringLiteral("2024/06/10 09:00:00")};
    EXPECT_EQ(column(QStringLiteral("select DT_FROM from LOG_T order by DT_FROM")), expectRows);
    EXPECT_EQ(column(QStringLiteral("select DT_FROM from HISTORY order by DT_FROM")), expectRows);
    EXPECT_EQ(QDir(Cmn::LogDir).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("new.txt")});
    EXPECT_EQ(QDir(Cmn::HistoryDir).entryList(QDir::Files), QStringList{QStringLiteral("new.qjb")});
    EXPECT_TRUE(QFileInfo::exists(Cmn::LogDir + QStringLiteral("/keep/older.txt")));
}

TEST_F(EngineState, RetentionOffOrFolderMissingTouchesNothing)
{
    // The file is written before the database is created, and a retention of 0 days must leave it
    // in place.
    touch(Cmn::LogDir + QStringLiteral("/old.txt"), "2000/01/01 00:00");
    createDatabase();
    RunRetentionAtExit(*m_dm, 0, at("2024/06/10 15:00"), Cmn::LogDir, Cmn::HistoryDir);
    EXPECT_TRUE(QFileInfo::exists(Cmn::LogDir + QStringLiteral("/old.txt")));
    // A folder that does not exist removes nothing and returns 0.
    EXPECT_EQ(PurgeOldFiles(path(QStringLiteral("missing")), at("2024/06/10 15:00")), 0);
    // Called directly, the moment given is the cut-off itself; the file dated 2000 is removed and
    // counted.
    EXPECT_EQ(PurgeOldFiles(Cmn::LogDir, at("2024/06/10 15:00")), 1);
    EXPECT_FALSE(QFileInfo::exists(Cmn::LogDir + QStringLiteral("/old.txt")));
}

} // namespace
