#include "JobCommand.h"
#include "ToolCommand.h"

#include "Platform.h"
#include "SmsCommand.h"

#include <QCoreApplication>

#include <cstdio>

int runDbCommand(const QStringList &args, QTextStream &out, QTextStream &err);
int runExportCommand(const QStringList &args, QTextStream &out, QTextStream &err);
int runMailCommand(const QStringList &args, QTextStream &out, QTextStream &err);
int runRepliesCommand(const QStringList &args, QTextStream &out, QTextStream &err);

// Each command lives with its subsystem; add it here.
static const ToolCommand Commands[] = {
    {"db", "database file: create an empty database (db create PATH), prepare this user's (db init)",
     &runDbCommand},
    {"export", "send log of a range of days to CSV or to a workbook (export --from --to FILE)",
     &runExportCommand},
    {"job", "job files: dump as JSON, write from JSON, import destinations from CSV, run through the phones",
     &JobCommand},
    {"mail", "notification mail: send the test mail with the stored settings (mail test)", &runMailCommand},
    {"replies",
     "received SMS of a range of days, printed or written to CSV (replies [--from] [--to] [FILE.csv])",
     &runRepliesCommand},
    {"sms", "sms send: sends one SMS through a phone (Wi-Fi port or serial port) and prints the outcome",
     runSmsCommand},
    {nullptr, nullptr, nullptr},
};

static void printUsage(QTextStream &out)
{
    out << "usage: peltosms-tool <command> [arguments]\n"
           "       peltosms-tool <command> --help\n\n"
           "PeltoSMS command-line tool: checks and scripts for operators.\n\ncommands:\n";
    for (const ToolCommand &c : Commands)
        if (c.name)
            out << "  " << QString::fromLatin1(c.name).leftJustified(8) << "  "
                << QString::fromUtf8(c.summary) << '\n';
}

int main(int argc, char *argv[])
{
    // First of all: no core dump of what the tool will hold in memory (the mail passwords).
    Platform::disableCoreDumps();
    // SIGINT, SIGTERM and SIGHUP are taken by one thread before any other starts and before the
    // database client installs handlers of its own. A command that listens (job run) handles
    // them; for every other one they end the tool as they always would.
    Platform::installTerminationSignals(Platform::UnhandledTermination::Default);
    // Some commands (the phone link) need an event loop; none shows a window.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    for (const ToolCommand &c : Commands) {
        if (c.name && args.first() == QLatin1String(c.name)) {
            const int rc = c.run(args.mid(1), out, err);
            out.flush();
            err.flush();
            return rc;
        }
    }
    err << "peltosms-tool: unknown command: " << args.first() << '\n';
    printUsage(err);
    return 2;
}
