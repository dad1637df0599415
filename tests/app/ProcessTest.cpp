// The program as a process: one instance per machine, the hand-over of a job file path from a
// second start to the running one, and other hosts on a line's port.
#include "Cp932.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "FbClient.h"
#include "IniFile.h"
#include "LinkTestUtil.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "Platform.h"
#include "ResultJournal.h"
#include "TestDatabase.h"
#include "WidgetTestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApp();
        qputenv("PELTOSMS_COMMON_APPDATA", m_tmp.path().toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QStringLiteral("qarvo/common"))));
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(QStringLiteral("qarvo/peltosms"))));
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[FILE]\r\nFILE_DIR=" + QFile::encodeName(m_tmp.filePath(QStringLiteral("data"))) + "\r\n");
        ini.close();
        // the installed, empty database at its default place, made the way the run script makes
        // it: by the tool, in a process of its own, so the program under test is the only user
        // of the database engine (as on an operator's machine)
        qputenv("FIREBIRD_LOCK", QFile::encodeName(m_tmp.filePath(QStringLiteral("fblock"))));
        QProcess tool;
        tool.start(QStringLiteral(PELTOSMS_TOOL_BIN),
                   {QStringLiteral("db"), QStringLiteral("create"),
                    m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB"))});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        qunsetenv("PELTOSMS_SERIAL_PATTERN");
        for (auto &p : m_started) {
            // terminate first: a program started through runuser gets the signal passed on
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
        qunsetenv("PELTOSMS_COMMON_APPDATA");
        if (m_socat) {
            m_socat->terminate();
            m_socat->waitForFinished(3000);
        }
    }

    // recordDialogs: message boxes are written to the dialog log instead of being shown.
    QProcess *launch(const QStringList &args, bool recordDialogs = true)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), m_tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (recordDialogs)
            env.insert(QStringLiteral("PELTOSMS_DIALOG_LOG"), dialogLogPath());
        env.insert(QStringLiteral("PELTOSMS_TEST_ACTIONS"), actionsPath());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(PELTOSMS_BIN), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        m_started.push_back(std::move(p));
        return m_started.back().get();
    }

    void writeIni(const QByteArray &text)
    {
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text);
    }
    QByteArray dataDirLine() const
    {
        return "[FILE]\r\nFILE_DIR=" + QFile::encodeName(m_tmp.filePath(QStringLiteral("data"))) + "\r\n";
    }

    QString dialogLogPath() const { return m_tmp.filePath(QStringLiteral("dialogs.txt")); }
    // The operator's commands to the running program (TTestActions): appended one a line.
    QString actionsPath() const { return m_tmp.filePath(QStringLiteral("actions.txt")); }
    void operatorDoes(const QString &command) const
    {
        QFile f(actionsPath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(command.toUtf8() + '\n');
    }

    // The installed database, reached from the test while the program does not run (the embedded
    // engine serves one process at a time).
    void useDatabase() const { Cmn::DbPath = m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB")); }
    void sql(const QString &statement) const
    {
        useDatabase();
        TestSupport::exec(statement);
    }
    QStringList column(const QString &query) const
    {
        useDatabase();
        return TestSupport::column(query);
    }
    // A file last written the given number of days ago.
    static void touchDaysAgo(const QString &file, int days)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.flush();
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
    }
    QStringList allDialogs() const
    {
        QFile f(dialogLogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // No phone is configured here, so every first instance asks whether to set one up (and the
    // device window it opens stays until the program ends): the dialogs besides that question.
    static QString setupQuestion()
    {
        return QStringLiteral("error\t通信設定されていません。Androidスマホとの通信設定を行ってください。\\n"
                              "今すぐ設定を行いますか？");
    }
    QStringList dialogs() const
    {
        QStringList out = allDialogs();
        out.removeAll(setupQuestion());
        return out;
    }

    QString appLog() const
    {
        QString text;
        const QDir dir(m_tmp.filePath(QStringLiteral("data/log")));
        for (const QString &name :
             dir.entryList({QStringLiteral("peltosms_*.txt")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += Cp932::toUnicode(f.readAll());
        }
        return text;
    }

    template <typename Pred> static bool waitFor(Pred pred, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (pred())
                return true;
            QThread::msleep(20);
        }
        return pred();
    }

    // Starts the first instance and waits until its main window takes hand-overs.
    QProcess *startFirst()
    {
        QProcess *first = launch({});
        const bool up = waitFor([] {
            QLocalSocket s;
            s.connectToServer(HandOver::serverName());
            return s.waitForConnected(200);
        });
        EXPECT_TRUE(up) << "the first instance did not come up";
        return first;
    }

    // One Bluetooth line whose port is open (a socat pair), so that the program starts without
    // waiting for a phone and has a line for a job window. Call before the program starts.
    bool addSerialLine()
    {
        m_socat = std::make_unique<QProcess>();
        const QString pc = m_tmp.filePath(QStringLiteral("ttyPC5"));
        m_socat->start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + pc,
                                                 QStringLiteral("pty,raw,echo=0,link=") +
                                                     m_tmp.filePath(QStringLiteral("ttyPhone5"))});
        if (!m_socat->waitForStarted(5000) || !waitFor([&] { return QFileInfo::exists(pc); }))
            return false;
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        if (!ini.open(QIODevice::Append))
            return false;
        ini.write("[ADAPTA]\r\nCOUNT=1\r\nPORT_NO_1=5\r\nDEVICE_INDEX_1=1\r\n");
        qputenv("PELTOSMS_SERIAL_PATTERN", QFile::encodeName(m_tmp.filePath(QStringLiteral("ttyPC%1"))));
        return true;
    }
    // A job file of a few rows.
    QString writeJob(const QString &name, int rows = 3) const
    {
        TPeltoTelObject job;
        job.Title = name;
        job.Message = QStringLiteral("ご案内");
        for (int i = 0; i < rows; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i + 1;
            r->TelNo = QStringLiteral("0901000000") + QString::number(i);
        }
        const QString file = m_tmp.filePath(name + QStringLiteral(".qjb"));
        job.SaveToFile(file);
        return file;
    }
    // Resident memory of a process in kB (VmRSS), -1 when it cannot be read.
    static qint64 residentKb(qint64 pid)
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }
    // Ends the program with the signal; true when it exited normally with status 0 within 10 s.
    static ::testing::AssertionResult endsWithin10s(QProcess *p, int sig)
    {
        ::kill(pid_t(p->processId()), sig);
        if (!p->waitForFinished(10000))
            return ::testing::AssertionFailure() << "still running 10 s after signal " << sig;
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
            return ::testing::AssertionFailure() << "ended with status " << p->exitCode();
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir m_tmp;
    std::vector<std::unique_ptr<QProcess>> m_started;
    std::unique_ptr<QProcess> m_socat;
};

TEST_F(Program, SecondStartWithoutArgumentsIsRefusedAndTheFirstGoesOn)
{
    QProcess *first = startFirst();
    QProcess *second = launch({});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("warning\tペルトSMSはすでに実行しています。")});
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(appLog().contains(QStringLiteral("HistoryDir=")));
    // Qt's own dialog texts are Japanese: the program loaded Qt's Japanese translation.
    EXPECT_TRUE(appLog().contains(QStringLiteral("QtTranslation=") +
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                  QStringLiteral("/qtbase_ja.qm")))
        << appLog().toStdString();
}

TEST_F(Program, SecondStartHandsItsJobFileToTheRunningInstance)
{
    // One Bluetooth line whose port is open (a socat pair), so the first instance starts without
    // waiting and has a line for the job window.
    QProcess socat;
    const QString pc = m_tmp.filePath(QStringLiteral("ttyPC5"));
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + pc,
                                          QStringLiteral("pty,raw,echo=0,link=") + m_tmp.filePath(QStringLiteral("ttyPhone5"))});
    ASSERT_TRUE(socat.waitForStarted(5000)) << "socat did not start";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(pc); }));
    {
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[ADAPTA]\r\nCOUNT=1\r\nPORT_NO_1=5\r\nDEVICE_INDEX_1=1\r\n");
    }
    qputenv("PELTOSMS_SERIAL_PATTERN", QFile::encodeName(m_tmp.filePath(QStringLiteral("ttyPC%1"))));

    const QString job = m_tmp.filePath(QStringLiteral("ジョブ/案内～春.qjb"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(job).absolutePath()));
    QProcess tool;
    tool.start(QStringLiteral(PELTOSMS_TOOL_BIN), {QStringLiteral("job"), QStringLiteral("write"), QStringLiteral("-"), job});
    tool.write(QStringLiteral("{\"Title\":\"春の案内\",\"Message\":\"テスト\"}").toUtf8());
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    startFirst();
    QProcess *second = launch({job});
    ASSERT_TRUE(second->waitForFinished(10000));
    qunsetenv("PELTOSMS_SERIAL_PATTERN");
    // it opens in job window 1, silently
    EXPECT_TRUE(waitFor([&] { return appLog().contains(QStringLiteral("formId=1 FileNameDt=")); })) << appLog().toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=") + job));
    EXPECT_TRUE(allDialogs().isEmpty()) << allDialogs().join(u'\n').toStdString();
    socat.terminate();
    socat.waitForFinished(3000);
}

TEST_F(Program, EndsCleanlyWhenTheSystemAsksAndLetsTheNextStartIn)
{
    QProcess *first = startFirst();
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    startFirst();
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_TRUE(waitFor([&] { return allDialogs().count(setupQuestion()) == 2; })) << allDialogs().join(u'\n').toStdString();
}

// An ordinary user (not root, not in the database server's group) creates the database with the
// tool and runs the program on it: the embedded engine's lock files live in a folder of the user's
// own. Under root the test makes such a user.
TEST_F(Program, AnOrdinaryUserCreatesTheDatabaseAndRunsTheProgram)
{
    QStringList asUser; // the command prefix that runs a program as the ordinary user
    if (::geteuid() == 0) {
        const QString user = QStringLiteral("peltosms-test");
        if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), user}) != 0)
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"), user});
        ASSERT_EQ(QProcess::execute(QStringLiteral("id"), {QStringLiteral("-u"), user}), 0)
            << "useradd could not make the user";
        asUser = {QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--")};
        // The user reaches the test's folder, and the folder holds nothing of root's.
        QProcess::execute(QStringLiteral("chmod"),
                          {QStringLiteral("-R"), QStringLiteral("a+rwX"), m_tmp.path()});
        QFile::remove(m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB")));
    } else {
        QFile::remove(m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB")));
    }
    // Without FIREBIRD_LOCK and XDG_RUNTIME_DIR, as on a plain login.
    const QStringList env = {QStringLiteral("env"),
                             QStringLiteral("-u"),
                             QStringLiteral("FIREBIRD_LOCK"),
                             QStringLiteral("-u"),
                             QStringLiteral("XDG_RUNTIME_DIR"),
                             QStringLiteral("PELTOSMS_COMMON_APPDATA=") + m_tmp.path(),
                             QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                             QStringLiteral("PELTOSMS_DIALOG_LOG=") + dialogLogPath()};
    const auto run = [&](const QStringList &command) {
        auto p = std::make_unique<QProcess>();
        const QStringList all = asUser + env + command;
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(all.first(), all.mid(1));
        EXPECT_TRUE(p->waitForStarted(5000));
        m_started.push_back(std::move(p));
        return m_started.back().get();
    };

    QProcess *tool = run({QStringLiteral(PELTOSMS_TOOL_BIN), QStringLiteral("db"), QStringLiteral("create"),
                          m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB"))});
    ASSERT_TRUE(tool->waitForFinished(60000));
    ASSERT_EQ(tool->exitCode(), 0) << tool->readAll().toStdString();

    QProcess *program = run({QStringLiteral(PELTOSMS_BIN)});
    // The storage folders are logged once the program holds the one-instance lock.
    ASSERT_TRUE(waitFor([&] { return appLog().contains(QStringLiteral("HistoryDir=")); }, 30000))
        << program->readAll().toStdString();
    // The main window is up (the database is open) once it takes a job file handed over by a
    // second start of the same user; until then the second start is refused.
    const QString job = m_tmp.filePath(QStringLiteral("job.qjb"));
    const bool handedOver = waitFor(
        [&] {
            QProcess *second = run({QStringLiteral(PELTOSMS_BIN), job});
            second->waitForFinished(20000);
            return appLog().contains(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=") + job);
        },
        60000);
    EXPECT_TRUE(handedOver) << program->readAll().toStdString() << appLog().toStdString();
    // The main window opens the handed-over file, which does not exist: that error is all it shows.
    for (const QString &shown : dialogs())
        EXPECT_TRUE(shown.startsWith(QStringLiteral("error\t")) && shown.contains(job)) << shown.toStdString();
    EXPECT_EQ(program->state(), QProcess::Running);
    program->terminate(); // runuser passes the signal on
    EXPECT_TRUE(program->waitForFinished(20000));
}

// A database of an earlier version (no send interval, no index for the export's and the history's
// order) gets what it lacks when the program starts on it, and keeps its rows.
TEST_F(Program, StartBringsAnOlderDatabaseUpToDate)
{
    Fb::ConnectParams params;
    params.database = m_tmp.filePath(QStringLiteral("qarvo/common/SMSDB.FDB"));
    params.user = IniKeys::DbUser.defaultValue;
    params.password = IniKeys::DbPassword.defaultValue;
    const auto count = [&](Fb::Database &db, const QString &sql) {
        Fb::Query q(db);
        q.setSql(sql);
        q.open();
        const qint64 n = q.field(0).asInteger();
        q.close();
        return n;
    };
    const QString indexes = QStringLiteral("select count(*) from RDB$INDICES where RDB$INDEX_NAME in "
                                           "('IX_LOG_T_LOG_NO', 'IX_HISTORY_HIS_NO_DESC')");
    const QString sendInterval =
        QStringLiteral("select count(*) from RDB$RELATION_FIELDS where "
                       "RDB$RELATION_NAME = 'CTRL_T' and RDB$FIELD_NAME = 'SEND_INTERVAL'");
    {
        Fb::Database db(params);
        db.open();
        db.execute(QStringLiteral("drop index IX_LOG_T_LOG_NO"));
        db.execute(QStringLiteral("drop index IX_HISTORY_HIS_NO_DESC"));
        db.execute(QStringLiteral("alter table CTRL_T drop SEND_INTERVAL"));
        // today's: the retention at exit keeps it
        db.execute(QStringLiteral("insert into LOG_T (LOG_NO, DT_FROM, HIS_NO) values (7, '%1', 1)")
                       .arg(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))));
        ASSERT_EQ(count(db, indexes), 0);
        db.close();
    }
    QProcess *program = startFirst();
    EXPECT_TRUE(waitFor(
        [&] { return appLog().contains(QStringLiteral("SchemaUpgrade step=IX_LOG_T_LOG_NO end")); }, 30000))
        << appLog().toStdString();
    ASSERT_TRUE(endsWithin10s(program, SIGTERM));
    Fb::Database db(params);
    db.open();
    EXPECT_EQ(count(db, indexes), 2);
    EXPECT_EQ(count(db, sendInterval), 1);
    EXPECT_EQ(count(db, QStringLiteral("select count(*) from LOG_T where LOG_NO = 7")), 1);
    db.close();
}

// Start-up errors end the program with a non-zero status; a long value in the error box is shortened.
TEST_F(Program, StartupErrorsEndWithANonZeroStatus)
{
    QFile blocker(m_tmp.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray longFolder = QFile::encodeName(blocker.fileName()) + '/' + QByteArray(3000, 'x');
    const struct
    {
        const char *name;
        QByteArray ini;
        QString shown;
    } cases[] = {
        {"bad start time", dataDirLine() + "[OPTION]\r\nLIMIT_START_TIME=25:99\r\n",
         QStringLiteral("error\t") + Cmn::MsgBadStartTime},
        {"folder that cannot be made", "[FILE]\r\nFILE_DIR=" + longFolder + "\r\n",
         QStringLiteral("error\t") + Cmn::MsgCannotCreateFolder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.ini);
        QFile::remove(dialogLogPath());
        QProcess *p = launch({});
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1);
        const QStringList shown = dialogs();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_TRUE(shown.first().startsWith(c.shown)) << shown.first().toStdString();
        // the dialog log writes a box's line breaks as "\\n"
        for (const QString &line : shown.first().split(QStringLiteral("\\n")))
            EXPECT_LE(line.size(), Dialogs::MaxLineLength + 8) << line.left(80).toStdString();
    }
}

// SIGTERM, SIGINT and SIGHUP end the program at every stage: while the first-run window shows,
// while an error box shows (a real one), and at the main window.
TEST_F(Program, TerminationRequestsEndTheProgramAtEveryStage)
{
    // The first-run window: no storage folder configured yet. Cancelled, so the status is 0.
    writeIni({});
    QProcess *firstRun = launch({});
    QThread::msleep(1500); // most likely the window shows by now; a request before it is kept
    ::kill(pid_t(firstRun->processId()), SIGTERM);
    ASSERT_TRUE(firstRun->waitForFinished(20000)) << "the first-run window blocked the request";
    EXPECT_EQ(firstRun->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(firstRun->exitCode(), 0);

    // An error box of the start-up, shown as a window: the start-up error's status.
    writeIni(dataDirLine() + "[OPTION]\r\nLIMIT_START_TIME=25:99\r\n");
    QProcess *errorBox = launch({}, false);
    ASSERT_TRUE(waitFor([&] { return appLog().contains(QStringLiteral("HistoryDir=")); }, 20000));
    QThread::msleep(500);
    ::kill(pid_t(errorBox->processId()), SIGINT);
    ASSERT_TRUE(errorBox->waitForFinished(20000)) << "the error box blocked the request";
    EXPECT_EQ(errorBox->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(errorBox->exitCode(), 1);

    // The main window closes as the operator would close it.
    writeIni(dataDirLine());
    QProcess *main = startFirst();
    ::kill(pid_t(main->processId()), SIGHUP);
    ASSERT_TRUE(main->waitForFinished(20000));
    EXPECT_EQ(main->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(main->exitCode(), 0);
}

// Hundreds of second starts hand over job files that do not exist, as fast as they can. The boxes
// never pile up inside each other: with the boxes recorded each error is one entry; with real boxes
// (offscreen) the first error shows and every later one goes to the log while it shows. Memory
// stays flat, the program goes on, opens a valid file handed over afterwards and ends on SIGTERM.
TEST_F(Program, ABurstOfHandOversNeverNestsItsBoxes)
{
    ASSERT_TRUE(addSerialLine()) << "socat did not start";
    const QString valid = writeJob(QStringLiteral("有効"));
    constexpr int Burst = 300;
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "boxes recorded" : "real boxes");
        QDir(m_tmp.filePath(QStringLiteral("data/log"))).removeRecursively();
        QFile::remove(dialogLogPath());
        QProcess *program = launch({}, recorded);
        ASSERT_TRUE(waitFor(
            [] {
                QLocalSocket s;
                s.connectToServer(HandOver::serverName());
                return s.waitForConnected(200);
            },
            30000));
        // up: the window of the start-up (the phone's status) has gone
        ASSERT_TRUE(
            waitFor([&] { return appLog().contains(QStringLiteral("TfrmFrame.FormCreate end")); }, 30000));
        const auto handedOver = [&] {
            return int(appLog().count(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=")));
        };
        ASSERT_TRUE(HandOver::send(m_tmp.filePath(QStringLiteral("missing-0.qjb"))));
        ASSERT_TRUE(waitFor([&] { return handedOver() == 1; }));
        QThread::msleep(500); // the first box is up
        const qint64 before = residentKb(program->processId());
        for (int i = 1; i <= Burst; ++i)
            ASSERT_TRUE(HandOver::send(m_tmp.filePath(QStringLiteral("missing-%1.qjb").arg(i)))) << i;
        ASSERT_TRUE(waitFor([&] { return handedOver() == Burst + 1; }, 60000)) << handedOver();
        const qint64 after = residentKb(program->processId());
        EXPECT_LT(after - before, 16 * 1024) << before << " kB before, " << after << " kB after";
        RecordProperty(recorded ? "rss_growth_kb_recorded" : "rss_growth_kb_real_boxes", int(after - before));
        if (recorded) {
            EXPECT_TRUE(waitFor([&] { return dialogs().size() == Burst + 1; }))
                << dialogs().size() << "\n"
                << allDialogs().mid(0, 3).join(u'\n').toStdString();
        } else {
            // the log line of the last refusal may follow its hand-over's line by a moment
            const auto refused = [&] {
                return int(appLog().count(QStringLiteral("Dialogs.Show not shown while another dialog shows.")));
            };
            EXPECT_TRUE(waitFor([&] { return refused() >= Burst; }));
            EXPECT_EQ(refused(), Burst) << appLog().right(3000).toStdString();
        }
        ASSERT_EQ(program->state(), QProcess::Running);
        ASSERT_TRUE(HandOver::send(valid));
        EXPECT_TRUE(waitFor([&] { return appLog().contains(QStringLiteral("formId=1 FileNameDt=")); }))
            << appLog().right(3000).toStdString();
        EXPECT_TRUE(endsWithin10s(program, SIGTERM));
    }
}

// SIGTERM while a job window holds recovered results that are not saved: nobody is asked, the
// program ends within seconds with status 0, the job file and its journal stay as they were (the
// next open recovers the results again) and the window's state is kept in a copy beside the file.
TEST_F(Program, TerminationClosesARecoveredJobWindowWithoutAsking)
{
    ASSERT_TRUE(addSerialLine()) << "socat did not start";
    const QString job = writeJob(QStringLiteral("復旧"));
    {
        TResultJournal journal;
        journal.begin(job, 0, 45000.5, 1);
        journal.result(0, 1, QStringLiteral("09010000000"), 1, 45000.51, 3, QStringLiteral("1"), 1,
                       QStringLiteral("08000000000"), 45000.52);
    }
    const QString journalPath = TResultJournal::PathFor(job);
    ASSERT_TRUE(QFile::exists(journalPath));
    QFile jobFile(job);
    ASSERT_TRUE(jobFile.open(QIODevice::ReadOnly));
    const QByteArray jobBytes = jobFile.readAll();
    jobFile.close();
    QFile journalFile(journalPath);
    ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly));
    const QByteArray journalBytes = journalFile.readAll();
    journalFile.close();

    QProcess *program = launch({}, false); // real boxes: the recovery's notice stays up
    ASSERT_TRUE(waitFor(
        [] {
            QLocalSocket s;
            s.connectToServer(HandOver::serverName());
            return s.waitForConnected(200);
        },
        30000));
    QProcess *second = launch({job});
    ASSERT_TRUE(second->waitForFinished(10000));
    ASSERT_TRUE(waitFor([&] {
        return appLog().contains(QStringLiteral("formId=1 FileNameDt=")) ||
               appLog().contains(JournalTexts::MsgRecovered);
    })) << appLog().toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(endsWithin10s(program, SIGTERM)) << appLog().right(3000).toStdString();

    ASSERT_TRUE(jobFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(jobFile.readAll(), jobBytes);
    ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(journalFile.readAll(), journalBytes);
    const QStringList copies =
        QDir(m_tmp.path()).entryList({QStringLiteral("復旧.recovered-*.qjb")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << appLog().right(3000).toStdString();
    const auto copy = TPeltoTelObject::Load(m_tmp.filePath(copies.first()));
    EXPECT_EQ(copy->Items(0)->ResultCd, 1);
    EXPECT_EQ(copy->Items(0)->MyTelNo, QStringLiteral("08000000000"));
    EXPECT_FALSE(appLog().contains(QStringLiteral("変更を保存しますか")));
}

// The program as an operator runs it: a phone of the simulator, a job handed over and started from
// its window, and the exit through the menu, or a termination request while the job still sends.
// The exit removes the send-log and history rows and the log and history files older than the
// retention period (LOG_DAY_NUM, 100 days without a settings row) and keeps the recent ones: the
// rows of the run just made among them.
TEST_F(Program, ExitRemovesWhatIsOlderThanTheRetentionPeriod)
{
    const int port = LinkTest::freePort();
    {
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[ADAPTA]\r\nCOUNT=1\r\nPORT_NO_1=" + QByteArray::number(port) +
                  "\r\nDEVICE_INDEX_1=0\r\n");
    }
    LinkTest::PhoneSim phone({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(phone.started()) << "the phone simulator did not start";
    const QString logDir = m_tmp.filePath(QStringLiteral("data/log"));
    const QString historyDir = m_tmp.filePath(QStringLiteral("data/history"));
    for (const bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "termination request" : "menu exit");
        const QString name = terminated ? QStringLiteral("終了要求") : QStringLiteral("メニュー");
        const QString telPrefix = terminated ? QStringLiteral("0902") : QStringLiteral("0901");
        sql(QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, TEL_NO, DT_FROM) values "
                           "(gen_id(SEQ_LOG_NO, 1), 1, '0800', '2000/01/01 00:00:00')"));
        sql(QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, TEL_NO, DT_FROM) values "
                           "(gen_id(SEQ_LOG_NO, 1), 1, '0801', current_timestamp - 99)"));
        sql(QStringLiteral("insert into HISTORY (HIS_NO, DT_FROM, TITLE) values "
                           "(gen_id(SEQ_HIS_NO, 1), '2000/01/01 00:00:00', 'old')"));
        touchDaysAgo(logDir + QStringLiteral("/old.txt"), 101);
        touchDaysAgo(historyDir + QStringLiteral("/old.qjb"), 101);
        touchDaysAgo(historyDir + QStringLiteral("/recent.qjb"), 99);
        QFile::remove(actionsPath());

        TPeltoTelObject job;
        job.Title = name;
        job.Message = QStringLiteral("ご案内");
        for (int i = 0; i < 4; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i + 1;
            r->TelNo = telPrefix + QStringLiteral("000000") + QString::number(i);
        }
        const QString file = m_tmp.filePath(name + QStringLiteral(".qjb"));
        job.SaveToFile(file);

        // (the log holds the lines of the earlier start as well)
        const auto times = [&](const QString &text) { return int(appLog().count(text)); };
        const int starts = times(QStringLiteral("TfrmFrame.FormCreate end"));
        const int windows = times(QStringLiteral("TfrmProcess.Construct end"));
        QProcess *program = launch({});
        ASSERT_TRUE(
            waitFor([&] { return times(QStringLiteral("TfrmFrame.FormCreate end")) > starts; }, 30000))
            << appLog().toStdString();
        QProcess *second = launch({file});
        ASSERT_TRUE(second->waitForFinished(10000));
        ASSERT_TRUE(waitFor([&] { return times(QStringLiteral("TfrmProcess.Construct end")) > windows; }));
        operatorDoes(QStringLiteral("click frmProcess1/btnStart"));
        const auto sent = [&] {
            int n = 0;
            for (const QJsonObject &o : phone.journal())
                n += o.value(QStringLiteral("to")).toString().startsWith(telPrefix) ? 1 : 0;
            return n;
        };
        if (terminated) {
            // while the job still sends (two seconds between its sends)
            ASSERT_TRUE(waitFor([&] { return sent() >= 1; }, 30000)) << appLog().right(3000).toStdString();
            EXPECT_TRUE(endsWithin10s(program, SIGTERM)) << appLog().right(3000).toStdString();
        } else {
            ASSERT_TRUE(waitFor([&] { return times(QStringLiteral("StopJob end frmID=1")) > 0; }, 60000))
                << appLog().right(3000).toStdString();
            operatorDoes(QStringLiteral("click FileExit1"));
            ASSERT_TRUE(program->waitForFinished(30000)) << appLog().right(3000).toStdString();
            EXPECT_EQ(program->exitCode(), 0);
        }
        const int made = sent();
        EXPECT_GE(made, 1);
        const QStringList logged = column(QStringLiteral("select TEL_NO from LOG_T order by LOG_NO"));
        EXPECT_EQ(logged.filter(QRegularExpression(QStringLiteral("^") + telPrefix)).size(), made)
            << logged.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(logged.contains(QStringLiteral("0800"))) << logged.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(logged.count(QStringLiteral("0801")), terminated ? 2 : 1);
        EXPECT_EQ(column(QStringLiteral("select count(*) from HISTORY where TITLE = 'old'")),
                  QStringList{QStringLiteral("0")});
        EXPECT_EQ(column(QStringLiteral("select count(*) from HISTORY where TITLE = '") + name +
                         QStringLiteral("'")),
                  QStringList{QStringLiteral("1")});
        EXPECT_FALSE(QFileInfo::exists(logDir + QStringLiteral("/old.txt")));
        EXPECT_FALSE(QFileInfo::exists(historyDir + QStringLiteral("/old.qjb")));
        EXPECT_TRUE(QFileInfo::exists(historyDir + QStringLiteral("/recent.qjb")));
    }
}

// Neither the program nor the tool leaves a core dump: their core limit is 0 while they run, and
// the tool (run as an ordinary user where the test is root) is not dumpable, so its /proc entries
// belong to root.
TEST_F(Program, NeitherTheProgramNorTheToolDumpsCore)
{
    const auto coreLimit = [](qint64 pid) {
        QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("Max core file size"))
                return line.mid(26).simplified();
        return QByteArray();
    };
    QProcess *program = startFirst();
    EXPECT_TRUE(coreLimit(program->processId()).startsWith("0 0 "))
        << coreLimit(program->processId()).toStdString();

    // the tool waits for a phone on a port nobody connects to
    const QString logDir = m_tmp.filePath(QStringLiteral("smslog"));
    ASSERT_TRUE(QDir().mkpath(logDir));
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a+rwx"), m_tmp.path(), logDir});
    QStringList command = {QStringLiteral(PELTOSMS_TOOL_BIN),
                           QStringLiteral("sms"),
                           QStringLiteral("send"),
                           QStringLiteral("--port"),
                           QStringLiteral("1"),
                           QStringLiteral("--to"),
                           QStringLiteral("0900"),
                           QStringLiteral("--message"),
                           QStringLiteral("x"),
                           QStringLiteral("--log-dir"),
                           logDir,
                           QStringLiteral("--wait"),
                           QStringLiteral("30")};
    const uint user = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                              QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                  command;
    auto tool = std::make_unique<QProcess>();
    tool->setProcessChannelMode(QProcess::ForwardedChannels);
    tool->start(command.first(), command.mid(1));
    ASSERT_TRUE(tool->waitForStarted(5000));
    m_started.push_back(std::move(tool));
    QProcess *t = m_started.back().get();
    // setpriv replaces itself with the tool; wait until the tool has set itself up
    qint64 toolPid = t->processId();
    ASSERT_TRUE(waitFor([&] {
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(toolPid))
                   .symLinkTarget()
                   .endsWith(QStringLiteral("peltosms-tool")) &&
               coreLimit(toolPid).startsWith("0 0 ");
    })) << coreLimit(toolPid).toStdString();
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(QStringLiteral("/proc/%1/status").arg(toolPid)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the tool is dumpable (its /proc entries belong to uid " << st.st_uid
                             << ", the tool runs as " << user << ")";
    EXPECT_EQ(t->state(), QProcess::Running);
}

TEST_F(Program, JobFileWithoutARunningInstanceIsRefused)
{
    QProcess *p = launch({m_tmp.filePath(QStringLiteral("a.qjb"))});
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("warning\t先にメイン画面を開いておいてください。")});
}

// Hosts on the network that connect to a line's port and close again, a thousand with a plain
// close and a thousand with a reset, while the line's phone is connected: the program goes on,
// the phone keeps its line (its number is the one registered), and the program ends normally.
TEST_F(Program, HostsOnALinePortNeitherEndTheProgramNorTakeThePhonesLine)
{
    const int port = LinkTest::freePort();
    {
        QFile ini(m_tmp.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[ADAPTA]\r\nCOUNT=1\r\nPORT_NO_1=" + QByteArray::number(port) +
                  "\r\nDEVICE_INDEX_1=0\r\nREAD_NAME_1=090-1234-5678\r\n");
    }
    LinkTest::PhoneSim phone({QStringLiteral("--port"), QString::number(port), QStringLiteral("--own-number"),
                              QStringLiteral("09012345678")});
    ASSERT_TRUE(phone.started()) << "the phone simulator did not start";
    QProcess *program = startFirst();
    const QString connected =
        QStringLiteral("PORT:") + QString::number(port) + QStringLiteral(" のTCP通信が接続されました。");
    const QString disconnected =
        QStringLiteral("PORT:") + QString::number(port) + QStringLiteral(" のTCP通信が切断されました。");
    ASSERT_TRUE(waitFor([&] { return appLog().contains(QStringLiteral("TfrmFrame.FormCreate end")); }, 30000))
        << appLog().toStdString();
    ASSERT_TRUE(waitFor([&] { return appLog().contains(connected); }, 30000));

    for (const bool reset : {false, true})
        EXPECT_EQ(LinkTest::hostileConnections(port, 1000, reset), 1000) << reset;
    // each one that reached the program is closed with one line in the line's log (the kernel
    // drops connections its accept queue has no room for while the program is busy)
    const auto closedInLineLog = [&] {
        QString text;
        const QDir dir(m_tmp.filePath(QStringLiteral("data/log")));
        for (const QString &name : dir.entryList({QStringLiteral("TelCom%1_*.log").arg(port)}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += Cp932::toUnicode(f.readAll());
        }
        return int(text.count(QStringLiteral("登録番号を確認できない接続を閉じました。 Peer=")));
    };
    int closed = -1;
    for (int now = closedInLineLog(); now != closed && now < 2000; now = closedInLineLog()) {
        closed = now;
        QThread::msleep(1000);
    }
    EXPECT_GT(closedInLineLog(), 0);
    EXPECT_EQ(program->state(), QProcess::Running) << "the program ended during the connections";
    const QString log = appLog();
    EXPECT_EQ(log.count(connected), 1) << log.toStdString();
    EXPECT_EQ(log.count(disconnected), 0);

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(20000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

} // namespace
