// peltosms-tool sms send against the phone simulator: the operator's check of a phone.
#include "LinkTestUtil.h"

using namespace LinkTest;

namespace {

struct ToolRun
{
    // Stays -1 when the tool does not start or does not exit normally.
    int exitCode = -1;
    QString out;
};

ToolRun runTool(const QStringList &args, int timeoutMs = 30000)
{
    QProcess tool;
    tool.setProgram(QStringLiteral(PELTOSMS_TOOL_PATH));
    tool.setArguments(args);
    endWithParent(tool);
    tool.start();
    ToolRun run;
    if (!tool.waitForStarted(5000))
        return run;
    // the simulator may be started by the caller meanwhile; keep its events going
    pumpUntil([&] { return tool.state() == QProcess::NotRunning; }, timeoutMs);
    // Collects the final state once the pumping loop sees the process stopped.
    tool.waitForFinished(1000);
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    // Only standard output is kept; standard error is never read here.
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    return run;
}

// Exit code 0 means the phone took the SMS, 1 means it answered ERROR, and 3 means no phone
// connected within --wait.
TEST(SmsSendCommand, OutcomeAndExitCode)
{
    struct Case
    {
        const char *name;
        QStringList simArgs; // empty: no phone at all
        QString to;
        int exitCode;
        // The empty text of the no-phone case is contained in any output, so there only the exit
        // code is checked.
        const char *printed;
    };
    const Case cases[] = {
        {"OK",
         {QStringLiteral("--own-number"), QStringLiteral("09012345678")},
         QStringLiteral("0901"),
         0,
         "result: OK"},
        {"ERROR",
         {QStringLiteral("--error-match"), QStringLiteral("^0800")},
         QStringLiteral("08001"),
         1,
         "result: failed"},
        {"no phone", {}, QStringLiteral("0901"), 3, ""},
    };
    for (const Case &c : cases) {
        QTemporaryDir logDir;
        // The simulator and the tool are both given this one port.
        const int port = freePort();
        std::unique_ptr<PhoneSim> sim;
        if (!c.simArgs.isEmpty())
            sim = std::make_unique<PhoneSim>(QStringList{QStringLiteral("--port"), QString::number(port)} +
                                             c.simArgs);
        const ToolRun run = runTool(
            {QStringLiteral("sms"), QStringLiteral("send"), QStringLiteral("--port"), QString::number(port),
             QStringLiteral("--to"), c.to, QStringLiteral("--message"), QStringLiteral("確認～です"),
             QStringLiteral("--log-dir"), logDir.path(), QStringLiteral("--wait"), QStringLiteral("2"),
             QStringLiteral("--timeout"), QStringLiteral("2000")});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QLatin1String(c.printed))) << c.name << "\n" << run.out.toStdString();
        // the link's log lands in the given folder
        EXPECT_TRUE(QFileInfo::exists(
            QDir(logDir.path())
                .filePath(QStringLiteral("TelCom%1_%2.log")
                              .arg(port)
                              .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))))))
            << c.name;
        if (c.exitCode == 0) {
            const auto journal = sim->journal();
            // Exactly one SMS reaches the simulator: a resend would show up as a second journal
            // line.
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_EQ(journal[0].value(QStringLiteral("message")).toString(),
                      QString::fromUtf8("確認〜です"));
            // The number printed is the one the simulator reports through --own-number.
            EXPECT_TRUE(run.out.contains(QStringLiteral("phone 09012345678 connected")));
        }
    }
}

// Help and wrong arguments end at once: nothing listens, nothing waits.
TEST(SmsSendCommand, HelpAndWrongArguments)
{
    // Port 1 and valid --to and --message arguments. Each case adds one option to this base or
    // replaces it.
    const QStringList send = {QStringLiteral("sms"), QStringLiteral("send"), QStringLiteral("--port"),
                              QStringLiteral("1"), QStringLiteral("--to"), QStringLiteral("0901"),
                              QStringLiteral("--message"), QStringLiteral("x")};
    const struct
    {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{QStringLiteral("sms"), QStringLiteral("send"), QStringLiteral("--help")}, 0},
        {send + QStringList{QStringLiteral("-h")}, 0},
        {{QStringLiteral("sms"), QStringLiteral("send"), QStringLiteral("--to"), QStringLiteral("0901")}, 2},
        {send + QStringList{QStringLiteral("--wait"), QStringLiteral("soon")}, 2},
        {send + QStringList{QStringLiteral("--wait"), QStringLiteral("-1")}, 2},
        {send + QStringList{QStringLiteral("--timeout"), QStringLiteral("10s")}, 2},
    };
    for (const auto &c : cases) {
        const ToolRun run = runTool(c.args, 10000);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        if (c.exitCode == 0) {
            // Help goes to standard output and starts with the command's usage line, even when all
            // other arguments are valid.
            EXPECT_TRUE(run.out.startsWith(QStringLiteral("usage: peltosms-tool sms send"))) << run.out.toStdString();
        }
    }
}

// Without --log-dir the link's log goes where the program keeps its logs: log/ of the storage folder.
TEST(SmsSendCommand, LogLandsInTheProgramsLogFolder)
{
    QTemporaryDir common;
    const QString storage = common.filePath(QStringLiteral("storage"));
    QDir().mkpath(common.filePath(QStringLiteral("qarvo/peltosms")));
    QFile ini(common.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The ini uses CRLF line ends. Its [FILE] section's FILE_DIR names the storage folder, which
    // does not exist yet.
    ini.write("[FILE]\r\nFILE_DIR=" + QFile::encodeName(storage) + "\r\n");
    ini.close();
    // The tool inherits this process's environment, so it reads the ini from this folder.
    qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(common.path()));
    const int port = freePort();
    const ToolRun run = runTool({QStringLiteral("sms"), QStringLiteral("send"), QStringLiteral("--port"),
                                 QString::number(port), QStringLiteral("--to"), QStringLiteral("0901"),
                                 QStringLiteral("--message"), QStringLiteral("x"), QStringLiteral("--wait"),
                                 QStringLiteral("0")});
    qunsetenv("PELTOSMS_COMMON_APPDATA");
    EXPECT_EQ(run.exitCode, 3) << run.out.toStdString();
    const QString log = storage + QStringLiteral("/log/TelCom%1_%2.log")
                                      .arg(port)
                                      .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    // The tool prints the path of its log, under log/ of FILE_DIR, and the file is created there.
    EXPECT_TRUE(run.out.contains(QStringLiteral("log: ") + log)) << run.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(log));
}

} // namespace
