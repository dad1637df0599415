/*
 * Checks the program's start-up and shutdown against a temporary common application-data folder,
 * set through PELTOSMS_COMMON_APPDATA, so no test touches the real machine's folders. Each test
 * writes an INI (or none), calls start(), and then inspects the Cmn globals, the dialogs recorded
 * by m_dialogs and the lines read back from the application log. start() supplies a hook that
 * replaces the first-run folder window, and its answer is controlled by m_folderWindowAnswer.
 * Tests that start more than once call RunShutdown between starts.
 */
#include "Cp932.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "TestMain.h"
#include "ThreadLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Startup : public ::testing::Test
{
protected:
    // The application object is created first. The variable then redirects the common folder to
    // the temporary directory, and qarvo/common is created there because start-up needs it:
    // MissingInstalledFolderIsReported deletes it to make start() fail.
    void SetUp() override
    {
        testApp();
        qputenv("PELTOSMS_COMMON_APPDATA", m_tmp.path().toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(common() + QStringLiteral("/qarvo/common")));
    }
    void TearDown() override
    {
        // Shutdown runs while the variable still points at the temporary folder, so whatever
        // shutdown writes stays inside it.
        RunShutdown();
        qunsetenv("PELTOSMS_COMMON_APPDATA");
    }

    QString common() const { return m_tmp.path(); }
    // For a temporary root /tmp/x this gives /tmp/x/qarvo/peltosms, where writeIni puts
    // peltosms.ini.
    QString appData() const { return common() + QStringLiteral("/qarvo/peltosms"); }

    void writeIni(const QByteArray &content)
    {
        ASSERT_TRUE(QDir().mkpath(appData()));
        QFile f(appData() + QStringLiteral("/peltosms.ini"));
        // Truncate makes each call replace the whole INI, so a case in a loop never inherits the
        // lines of the one before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // An INI whose storage folder is already chosen, plus the given lines of section OPTION etc.
    void writeConfiguredIni(const QByteArray &more = {})
    {
        // Because FILE_DIR is already set, start-up skips the folder window. The extra lines are
        // appended as raw bytes after the FILE section.
        writeIni("[FILE]\r\nFILE_DIR=" + QFile::encodeName(m_tmp.filePath(QStringLiteral("data"))) + "\r\n" +
                 more);
    }

    bool start(const QStringList &args = {})
    {
        StartupHooks hooks;
        // When the answer is yes, the hook counts the call, stores chosen as FILE_DIR and returns
        // true. When it returns false, RunStartup fails, QuitAtStart is set and no application log
        // remains.
        hooks.showFirstRunFolderWindow = [this] {
            ++m_folderWindowShown;
            if (!m_folderWindowAnswer)
                return false;
            WriteIniString(IniKeys::FileDir.section, IniKeys::FileDir.key,
                           m_tmp.filePath(QStringLiteral("chosen")));
            return true;
        };
        return RunStartup(args, hooks);
    }

    // Application log lines written so far (all files of LogDir), in order.
    QStringList logLines()
    {
        // The log is flushed first so that queued lines are in the files before they are read.
        if (const auto log = Cmn::AppLog().get())
            log->Flush();
        QStringList lines;
        const QStringList files =
            QDir(Cmn::LogDir).entryList({QStringLiteral("peltosms_*.txt")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            QFile f(Cmn::LogDir + QLatin1Char('/') + name);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    lines << Cp932::toUnicode(line.chopped(1)).mid(24); // drop the time stamp and CR
        }
        return lines;
    }

    QTemporaryDir m_tmp;
    int m_folderWindowShown = 0;
    bool m_folderWindowAnswer = true;
    Dialogs::Script m_dialogs;
};

TEST_F(Startup, FreshMachineAsksForTheStorageFolderAndKeepsLoggingUnderAppData)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(m_folderWindowShown, 1);
    EXPECT_EQ(Cmn::AppDataDir, appData());
    EXPECT_TRUE(QFile::exists(appData()));
    EXPECT_EQ(Cmn::LogDir, appData() + QStringLiteral("/log"));
    EXPECT_EQ(Cmn::HistoryDir, appData() + QStringLiteral("/history"));
    EXPECT_TRUE(QDir(Cmn::LogDir).exists());
    EXPECT_TRUE(QDir(Cmn::HistoryDir).exists());
    EXPECT_EQ(Cmn::Ini->read(IniKeys::FileDir), m_tmp.filePath(QStringLiteral("chosen")));
    EXPECT_FALSE(logLines().isEmpty());
    EXPECT_FALSE(Cmn::QuitAtStart);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(Startup, CancellingTheFirstRunFolderWindowEndsTheProgram)
{
    m_folderWindowAnswer = false;
    EXPECT_FALSE(start());
    EXPECT_TRUE(Cmn::QuitAtStart);
    EXPECT_EQ(Cmn::AppLog().get(), nullptr);
}

TEST_F(Startup, ConfiguredStorageFolderAndDefaults)
{
    writeConfiguredIni();
    ASSERT_TRUE(start());
    EXPECT_EQ(m_folderWindowShown, 0);
    const QString data = m_tmp.filePath(QStringLiteral("data"));
    EXPECT_EQ(Cmn::DataDir, data);
    EXPECT_TRUE(QDir(data + QStringLiteral("/log")).exists());
    EXPECT_TRUE(QDir(data + QStringLiteral("/history")).exists());
    EXPECT_EQ(Cmn::DbPath, common() + QStringLiteral("/qarvo/common/SMSDB.FDB"));
    EXPECT_FALSE(Cmn::DebugLogEnabled);
    EXPECT_FALSE(Cmn::CanGridEdit);
    EXPECT_TRUE(Cmn::OneWindowPerLine);
    // Allowed hours are stored as fractions of a day: 9:00 is 9/24 = 0.375 and 21:00 is 21/24 =
    // 0.875.
    EXPECT_DOUBLE_EQ(Cmn::LimitStartTime, 9.0 / 24);
    EXPECT_DOUBLE_EQ(Cmn::LimitEndTime, 21.0 / 24);
}

TEST_F(Startup, OptionsAsWritten)
{
    struct Case
    {
        QByteArray ini;
        bool oneWindowPerLine;
        bool canGridEdit;
        bool debug;
        QString dbPath;
    };
    // An OPEN_FILE_LIMIT of 0 or empty turns OneWindowPerLine off, while 1 keeps it on. DEBUG is
    // taken as on for both -1 and true. dbPath is compared only when a case gives one.
    const Case cases[] = {
        {"[OPTION]\r\nOPEN_FILE_LIMIT=0\r\n", false, false, false, {}},
        {"[OPTION]\r\nOPEN_FILE_LIMIT=\r\n", false, false, false, {}},
        {"[OPTION]\r\nOPEN_FILE_LIMIT=1\r\nCAN_GRID_EDIT=1\r\n", true, true, false, {}},
        {"[LOG]\r\nDEBUG=-1\r\n", true, false, true, {}},
        {"[LOG]\r\nDEBUG=true\r\n[PELTO_DB]\r\nDB_PATH=dbhost:/srv/sms.fdb\r\n", true, false, true,
         QStringLiteral("dbhost:/srv/sms.fdb")},
    };
    for (const Case &c : cases) {
        writeConfiguredIni(c.ini);
        ASSERT_TRUE(start()) << c.ini.constData();
        EXPECT_EQ(Cmn::OneWindowPerLine, c.oneWindowPerLine) << c.ini.constData();
        EXPECT_EQ(Cmn::CanGridEdit, c.canGridEdit) << c.ini.constData();
        EXPECT_EQ(Cmn::DebugLogEnabled.load(), c.debug) << c.ini.constData();
        if (!c.dbPath.isEmpty()) {
            EXPECT_EQ(Cmn::DbPath, c.dbPath);
        }
        // Shutting down between cases means the next start reads the newly written INI from a
        // fresh state.
        RunShutdown();
    }
}

TEST_F(Startup, BadAllowedHoursStopTheStartAfterTheLogHasBegun)
{
    struct Case
    {
        QByteArray ini;
        QString message;
    };
    const Case cases[] = {
        {"[OPTION]\r\nLIMIT_START_TIME=25:00:00\r\n", Cmn::MsgBadStartTime},
        {"[OPTION]\r\nLIMIT_START_TIME=朝\r\n", Cmn::MsgBadStartTime},
        {"[OPTION]\r\nLIMIT_START_TIME=\r\n", Cmn::MsgBadStartTime},
        {"[OPTION]\r\nLIMIT_END_TIME=21:61:00\r\n", Cmn::MsgBadEndTime},
    };
    for (const Case &c : cases) {
        // The case literals are UTF-8 source text, so they are converted and the INI is written in
        // CP932.
        writeConfiguredIni(Cp932::fromUnicode(QString::fromUtf8(c.ini)));
        // The script keeps the dialogs of earlier cases, so it is cleared before each case to
        // expect exactly one error.
        m_dialogs.clear();
        EXPECT_FALSE(start()) << c.ini.constData();
        EXPECT_TRUE(Cmn::QuitAtStart);
        const auto shown = m_dialogs.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].icon, Dialogs::Icon::Error);
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].buttons, Dialogs::Ok);
        // The LogDir= line shows that the log had begun before the bad hours stopped the start.
        EXPECT_TRUE(logLines().contains(QStringLiteral("LogDir=") + Cmn::LogDir));
        RunShutdown();
    }
}

TEST_F(Startup, EnvironmentDumpOpensEveryRunsLog)
{
    writeConfiguredIni();
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(start());
        LogAlways(QStringLiteral("after the dump"));
        const QStringList lines = logLines();
        const int first = run * 8; // seven dump lines and one of our own per run
        ASSERT_GE(lines.size(), first + 8);
        const char *prefixes[] = {
            "ComputerName=", "UserName=", "OS=", "ProductName=", "Version=", "LogDir=", "HistoryDir="};
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(lines[first + i].startsWith(QLatin1String(prefixes[i])))
                << lines[first + i].toStdString();
        EXPECT_EQ(lines[first], QStringLiteral("ComputerName=") + Cmn::ComputerName);
        EXPECT_EQ(Cmn::ComputerName, Cmn::ComputerName.toUpper());
        EXPECT_EQ(lines[first + 4], QStringLiteral("Version=") + TVersion::current().Text);
        EXPECT_EQ(lines[first + 7], QStringLiteral("after the dump"));
        RunShutdown();
    }
}

TEST_F(Startup, MissingInstalledFolderIsReported)
{
    // Removing qarvo also removes the qarvo/common folder made in SetUp.
    ASSERT_TRUE(QDir(common() + QStringLiteral("/qarvo")).removeRecursively());
    EXPECT_FALSE(start());
    EXPECT_TRUE(Cmn::QuitAtStart);
    const auto shown = m_dialogs.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(shown[0].text.startsWith(Cmn::MsgCannotCreateFolder));
    EXPECT_FALSE(QDir(common() + QStringLiteral("/qarvo")).exists()); // never created by the program
}

TEST_F(Startup, JobFileArgumentWithoutARunningInstanceIsRefused)
{
    writeConfiguredIni();
    // A job file given as an argument, with no running instance, is refused with a warning, and
    // the start returns false.
    EXPECT_FALSE(start({QStringLiteral("/jobs/案内.qjb")}));
    EXPECT_TRUE(Cmn::QuitAtStart);
    ASSERT_EQ(m_dialogs.texts(), QStringList{Cmn::MsgOpenMainFirst});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
    // the lock was let go: a plain start now succeeds
    EXPECT_TRUE(start());
}

} // namespace
