// The program as a process: one instance per machine, and the hand-over of a job file path from a
// second start to the running one.
#include "Cp932.h"
#include "Platform.h"
#include "WidgetTestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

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
        for (auto &p : m_started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        qunsetenv("PELTOSMS_COMMON_APPDATA");
    }

    QProcess *launch(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), m_tmp.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PELTOSMS_DIALOG_LOG"), dialogLogPath());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(PELTOSMS_BIN), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        m_started.push_back(std::move(p));
        return m_started.back().get();
    }

    QString dialogLogPath() const { return m_tmp.filePath(QStringLiteral("dialogs.txt")); }
    QStringList dialogs() const
    {
        QFile f(dialogLogPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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

    QTemporaryDir m_tmp;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

TEST_F(Program, SecondStartWithoutArgumentsIsRefusedAndTheFirstGoesOn)
{
    QProcess *first = startFirst();
    QProcess *second = launch({});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("warning\tペルトSMSはすでに実行しています。")});
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(appLog().contains(QStringLiteral("HistoryDir=")));
}

TEST_F(Program, SecondStartHandsItsJobFileToTheRunningInstance)
{
    startFirst();
    const QString job = m_tmp.filePath(QStringLiteral("ジョブ/案内～春.qjb"));
    QProcess *second = launch({job});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_TRUE(dialogs().isEmpty()); // silently
    EXPECT_TRUE(waitFor([&] {
        return appLog().contains(QStringLiteral("TfrmFrame.OnCopyData DataFilePath=") + job);
    })) << appLog().toStdString();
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
}

TEST_F(Program, JobFileWithoutARunningInstanceIsRefused)
{
    QProcess *p = launch({m_tmp.filePath(QStringLiteral("a.qjb"))});
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("warning\t先にメイン画面を開いておいてください。")});
}

} // namespace
