// peltosms-tool sms send: listens like a line (or opens its serial port), waits for the phone,
// reads its own number, sends one SMS from a worker thread and prints the outcome.
#include "SmsCommand.h"

#include "Cp932.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "ProgramIni.h"
#include "TelComMain.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <thread>

namespace {

const char *const Usage = R"(usage: peltosms-tool sms send (--port PORT | --serial N) --to NUMBER
                            (--message TEXT | --message-file FILE) [options]

Sends one SMS through a phone, exactly as a line of the program does, and exits 0 when the phone
answered OK, 1 when the send failed, 2 on bad arguments, 3 when the port or the log folder could
not be opened or no phone came.

  --port PORT          Wi-Fi: listen on this TCP port for the phone's app (a line's port, e.g. 60600)
  --serial N           Bluetooth: open serial port number N (COM<N>; on Linux /dev/rfcomm<N>, or
                       the pattern in PELTOSMS_SERIAL_PATTERN, "%1" standing for N)
  --to NUMBER          destination number, passed to the phone in its normalised form (full-width
                       digits as ASCII, no hyphens or blanks; only digits and "+" are sent)
  --message TEXT       the message; "\n" in it stands for a line break
  --message-file FILE  the message as a code page 932 (Shift_JIS) text file, as in a job file
  --log-dir DIR        folder of the link's log TelCom<port>_<date>.log (default: the program's log
                       folder, log/ in the storage folder of peltosms.ini)
  --wait SECONDS       how long to wait for the phone and its own number (default 60)
  --timeout MS         how long to wait for the phone's answer to the SMS (default 10000)
)";

int usage(QTextStream &err, const QString &problem = QString())
{
    if (!problem.isEmpty())
        err << "peltosms-tool sms: " << problem << '\n';
    err << QString::fromUtf8(Usage);
    return 2;
}

// Where the program writes its logs: log/ in the storage folder that peltosms.ini names, else in
// the program's own data folder; made when missing.
QString programLogDir()
{
    const QString dir = programDataDir(programIni().get()) + QStringLiteral("/log");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

int runSmsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        if (args.isEmpty())
            return usage(err);
        out << QString::fromUtf8(Usage);
        return 0;
    }
    if (args.first() != QLatin1String("send"))
        return usage(err, QStringLiteral("unknown subcommand ") + args.first());
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out << QString::fromUtf8(Usage);
        return 0;
    }

    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption serial(QStringLiteral("serial"), QString(), QStringLiteral("n"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("number"));
    const QCommandLineOption message(QStringLiteral("message"), QString(), QStringLiteral("text"));
    const QCommandLineOption messageFile(QStringLiteral("message-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption logDir(QStringLiteral("log-dir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption wait(QStringLiteral("wait"), QString(), QStringLiteral("seconds"),
                                  QStringLiteral("60"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("ms"),
                                     QStringLiteral("10000"));
    parser.addOptions({port, serial, to, message, messageFile, logDir, wait, timeout});
    if (!parser.parse(QStringList{QStringLiteral("sms")} + args.mid(1)))
        return usage(err, parser.errorText());
    if (parser.isSet(port) == parser.isSet(serial))
        return usage(err, QStringLiteral("give exactly one of --port and --serial"));
    if (!parser.isSet(to) || parser.value(to).isEmpty())
        return usage(err, QStringLiteral("--to is missing"));
    if (parser.isSet(message) == parser.isSet(messageFile))
        return usage(err, QStringLiteral("give exactly one of --message and --message-file"));

    QString text;
    if (parser.isSet(message)) {
        text = parser.value(message);
        text.replace(QStringLiteral("\\n"), QStringLiteral("\r\n"));
    } else {
        QFile f(parser.value(messageFile));
        if (!f.open(QIODevice::ReadOnly))
            return usage(err, QStringLiteral("cannot read ") + f.fileName());
        text = Cp932::toUnicode(f.readAll());
    }
    bool okNumber = false;
    const bool wifi = parser.isSet(port);
    const int portNo = (wifi ? parser.value(port) : parser.value(serial)).toInt(&okNumber);
    if (!okNumber || portNo < 0)
        return usage(err, QStringLiteral("bad port number"));
    bool okWait = false;
    bool okTimeout = false;
    const int waitSeconds = parser.value(wait).toInt(&okWait);
    const int timeoutMs = parser.value(timeout).toInt(&okTimeout);
    if (!okWait || waitSeconds < 0 || waitSeconds > 86400)
        return usage(err, QStringLiteral("--wait takes whole seconds (0 to 86400)"));
    if (!okTimeout || timeoutMs < 0)
        return usage(err, QStringLiteral("--timeout takes milliseconds (0 or more)"));
    const int waitMs = waitSeconds * 1000;
    const QString linkLogDir = parser.isSet(logDir) ? parser.value(logDir) : programLogDir();

    TTelCom link;
    try {
        link.Connect(portNo, wifi ? dtAndroidWifi : dtAndroid, true, 30000, linkLogDir, true);
    } catch (const TTelComError &e) {
        err << "peltosms-tool sms: " << e.Message() << '\n';
        return 3;
    }
    out << (wifi ? "listening on port " : "opened serial port ") << portNo << "; log: " << link.LogFileName()
        << '\n';
    out.flush();

    QElapsedTimer waited;
    waited.start();
    QString own;
    while (own.isEmpty() && waited.elapsed() < waitMs) {
        if (wifi) {
            if (link.ClientConnecting())
                own = QString(link.SelfTelNo()).trimmed();
            if (own.isEmpty())
                PumpWait(20);
        } else {
            own = link.GetOwnTellNo(std::min(10000, std::max(1, waitMs - int(waited.elapsed()))));
            if (own.isEmpty())
                PumpWait(500);
        }
    }
    if (own.isEmpty()) {
        err << "peltosms-tool sms: no phone answered within " << waitMs / 1000 << " s\n";
        link.Disconnect();
        return 3;
    }
    out << "phone " << own << " connected\n";
    out.flush();

    // Sent from a worker thread while this thread runs the link's events, as the send engine does.
    bool sent = false;
    QElapsedTimer took;
    took.start();
    QEventLoop loop;
    const QString destination = parser.value(to);
    std::thread worker([&] {
        sent = link.SendSMS(destination, text, timeoutMs);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    out << "result: " << (sent ? "OK" : "failed") << " (" << took.elapsed() << " ms) to " << parser.value(to)
        << '\n';
    link.Disconnect();
    return sent ? 0 : 1;
}
