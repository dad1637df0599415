// phonesim: the phone side of the PeltoSMS link, for tests, demos and operators without a phone.
#include "PhoneSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iconv.h>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace PhoneSim;

namespace {

// Help text for --help; it documents the console commands handled in Console::run, so the two have
// to change together.
const char *const Description = R"(The phone side of the PeltoSMS phone link.

Wi-Fi: each phone connects to the PC's port (the PC listens) and reconnects when dropped.
Bluetooth: each phone opens a serial device, for example one end of a socat pseudo-terminal pair.
Every phone answers "AT+CNUM" with its own number (+CNUM: "","<number>",129), echoes every
command, answers "AT+SMS" with OK, ERROR or nothing by the rules below, and answers keep-alives.

Every SMS request is written as one JSON line to --out, before the phone answers it:
  {"time","phone","at","own","to","message","result":"OK|ERROR|none","raw":"<hex of the request>"}

Commands on standard input (one a line; "@N " first sends to phone N only, else to every phone;
arguments may use \r \n \t \\ \xHH):
  sms-response NUMBER TIME MESSAGE   sends +SMS:"NUMBER",TIME,MESSAGE CR LF
  sms-receive NUMBER MESSAGE         sends +SMSRCV:"NUMBER",MESSAGE CR LF (MESSAGE in UTF-8)
  sms-receive --twice NUMBER MESSAGE the same with MESSAGE encoded twice: its UTF-8 bytes read as
                                     Shift_JIS (CP932) and written in UTF-8 again; refused for a
                                     message whose UTF-8 bytes are no Shift_JIS
  clip NUMBER                        sends +CLIP: "NUMBER",129 CR LF
  keepalive                          sends TAB LF TAB CR
  send TEXT                          sends TEXT as it is (add \r yourself)
  drop                               closes the connection (reconnects unless --once)
  quit                               ends the program

Example: peltosms-tool listens on 60600; in another terminal
  phonesim --port 60600 --own-number 09012345678
)";

// The bytes read as CP932 and written in UTF-8; empty when they are no CP932.
QByteArray cp932ToUtf8(const QByteArray &bytes)
{
    // The output gets four bytes of room per input byte, plus four, for a single iconv call. An
    // unavailable converter, an invalid sequence or unconverted input all give an empty result.
    // Empty input also gives empty, which the caller tells apart by checking the message.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1))
        return {};
    QByteArray out(bytes.size() * 4 + 4, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *o = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return {};
    // outLeft is the unused room at the end, so this keeps only the converted bytes.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// Matching is case-sensitive. An unknown word sets ok to false and returns Ok, and main then
// rejects the option.
AnswerMode parseMode(const QString &text, bool &ok)
{
    ok = true;
    if (text == QLatin1String("ok"))
        return AnswerMode::Ok;
    if (text == QLatin1String("error"))
        return AnswerMode::Error;
    if (text == QLatin1String("silent"))
        return AnswerMode::Silent;
    ok = false;
    return AnswerMode::Ok;
}

// Reads commands from standard input.
class Console : public QObject
{
public:
    // The notifier watches standard input from the event loop, so commands interleave with link
    // traffic without a thread. The phones are not owned here: they are children of the
    // application.
    explicit Console(std::vector<Phone *> phones, QObject *parent = nullptr)
        : QObject(parent)
        , m_phones(std::move(phones))
        , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
    {
        connect(m_notifier, &QSocketNotifier::activated, this, &Console::onReadable);
    }

private:
    // Handles each complete LF-ended line, trimmed, so a CRLF ending also works. Blank lines are
    // skipped, and a partial line waits in m_pending. On end of input or a read error, the
    // notifier is switched off and the phones keep running.
    void onReadable()
    {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            m_notifier->setEnabled(false); // end of input: keep running
            return;
        }
        m_pending.append(buf, n);
        for (qsizetype nl; (nl = m_pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(m_pending.left(nl)).trimmed();
            m_pending.remove(0, nl + 1);
            if (!line.isEmpty())
                run(line);
        }
    }

    // "@N" picks the phone with index N-1, so "@2 drop" drops only the second phone. A bare "@2"
    // leaves an empty command, which is reported as unknown.
    void run(QString line)
    {
        int target = -1;
        if (line.startsWith(QLatin1Char('@'))) {
            const qsizetype sp = line.indexOf(QLatin1Char(' '));
            target = line.mid(1, sp - 1).toInt() - 1;
            line = sp < 0 ? QString() : line.mid(sp + 1).trimmed();
        }
        const qsizetype sp = line.indexOf(QLatin1Char(' '));
        const QString cmd = sp < 0 ? line : line.left(sp);
        const QString rest = sp < 0 ? QString() : line.mid(sp + 1);
        // args splits on spaces and skips empty words. restAfter(n) skips n words but keeps the
        // spaces inside what remains: for "0901 5 hi  there", restAfter(2) gives "hi  there".
        const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        auto restAfter = [&](int n) {
            QString r = rest;
            for (int i = 0; i < n; ++i) {
                r = r.trimmed();
                const qsizetype s = r.indexOf(QLatin1Char(' '));
                r = s < 0 ? QString() : r.mid(s + 1);
            }
            return r;
        };

        // Ends the program whatever phone was targeted.
        if (cmd == QLatin1String("quit")) {
            QCoreApplication::quit();
            return;
        }
        QByteArray bytes;
        if (cmd == QLatin1String("sms-response") && args.size() >= 2)
            bytes = "+SMS:\"" + unescape(args[0]) + "\"," + unescape(args[1]) + ',' + unescape(restAfter(2)) +
                    "\r\n";
        else if (cmd == QLatin1String("sms-receive") && args.size() >= 2 &&
                 args[0] == QLatin1String("--twice")) {
            const QByteArray message = unescape(restAfter(2));
            const QByteArray twice = cp932ToUtf8(message);
            // An empty result from a non-empty message means the conversion failed, and nothing
            // goes to any phone.
            if (twice.isEmpty() && !message.isEmpty()) {
                std::fprintf(stderr, "phonesim: not Shift_JIS when read as bytes, not sent: %s\n",
                             qPrintable(line));
                return;
            }
            bytes = "+SMSRCV:\"" + unescape(args[1]) + "\"," + twice + "\r\n";
        } else if (cmd == QLatin1String("sms-receive") && args.size() >= 1)
            bytes = "+SMSRCV:\"" + unescape(args[0]) + "\"," + unescape(restAfter(1)) + "\r\n";
        else if (cmd == QLatin1String("clip") && args.size() >= 1)
            bytes = "+CLIP: \"" + unescape(args[0]) + "\",129\r\n";
        else if (cmd == QLatin1String("keepalive"))
            bytes = QByteArray("\t\n\t\r", 4);
        else if (cmd == QLatin1String("send"))
            bytes = unescape(rest);
        else if (cmd != QLatin1String("drop")) {
            std::fprintf(stderr, "phonesim: unknown command: %s\n", qPrintable(line));
            return;
        }
        // A target that matches no phone sends nothing. sendRaw discards bytes for a phone without
        // an open link.
        for (Phone *p : m_phones) {
            if (target >= 0 && p->index() != target)
                continue;
            if (cmd == QLatin1String("drop"))
                p->drop();
            else
                p->sendRaw(bytes);
        }
    }

    std::vector<Phone *> m_phones;
    QSocketNotifier *m_notifier;
    QByteArray m_pending;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("phonesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("Host the PC listens on (default 127.0.0.1)."),
                                  QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Wi-Fi: the PC's port to connect to."),
                                  QStringLiteral("port"));
    const QCommandLineOption count(
        QStringLiteral("count"), QStringLiteral("Wi-Fi: run N phones on ports port .. port+N-1 (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption serial(QStringLiteral("serial"),
                                    QStringLiteral("Bluetooth: open this serial device (repeatable)."),
                                    QStringLiteral("device"));
    const QCommandLineOption own(QStringLiteral("own-number"),
                                 QStringLiteral("Own number of the first phone; phone i has it plus i "
                                                "(default 09000000001)."),
                                 QStringLiteral("number"), QStringLiteral("09000000001"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("File the JSON lines of the SMS requests are appended to "
                                                "(default -, standard output)."),
                                 QStringLiteral("file"), QStringLiteral("-"));
    const QCommandLineOption errorEvery(QStringLiteral("error-every"),
                                        QStringLiteral("Every n-th SMS request (per phone) answers ERROR."),
                                        QStringLiteral("n"));
    const QCommandLineOption errorMatch(QStringLiteral("error-match"),
                                        QStringLiteral("SMS requests to numbers matching this regular "
                                                       "expression answer ERROR."),
                                        QStringLiteral("regex"));
    const QCommandLineOption silentEvery(
        QStringLiteral("silent-every"),
        QStringLiteral("Every n-th SMS request gets its echo but no result line."), QStringLiteral("n"));
    const QCommandLineOption silentMatch(
        QStringLiteral("silent-match"),
        QStringLiteral("SMS requests to numbers matching this regular expression "
                       "get no result line."),
        QStringLiteral("regex"));
    const QCommandLineOption delay(
        QStringLiteral("delay"),
        QStringLiteral("Milliseconds between the echo and the result of an SMS request "
                       "(default 0)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption noEcho(QStringLiteral("no-echo"), QStringLiteral("Do not echo commands."));
    const QCommandLineOption cnum(
        QStringLiteral("cnum"),
        QStringLiteral("Answer to AT+CNUM: ok (the number), error or silent (default ok)."),
        QStringLiteral("mode"), QStringLiteral("ok"));
    const QCommandLineOption clip(QStringLiteral("clip"),
                                  QStringLiteral("Answer to AT+CLIP=1: ok, error or silent (default ok)."),
                                  QStringLiteral("mode"), QStringLiteral("ok"));
    const QCommandLineOption keepAlive(
        QStringLiteral("keepalive"),
        QStringLiteral("Wi-Fi: send a keep-alive to the PC every ms milliseconds."), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("Milliseconds before connecting again after a drop or a "
                       "refused connection (default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Never reconnect."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Trace every byte on standard error."));
    parser.addOptions({host, port, count, serial, own, out, errorEvery, errorMatch, silentEvery, silentMatch,
                       delay, noEcho, cnum, clip, keepAlive, reconnect, once, verbose});
    parser.process(app);

    Options o;
    o.host = parser.value(host);
    // An absent --port parses as 0, which means no TCP phones.
    o.port = parser.value(port).toInt();
    o.count = parser.value(count).toInt();
    o.serialDevices = parser.values(serial);
    o.ownNumber = parser.value(own);
    o.outPath = parser.value(out);
    o.errorEvery = parser.value(errorEvery).toInt();
    o.errorMatch = QRegularExpression(parser.value(errorMatch));
    o.silentEvery = parser.value(silentEvery).toInt();
    o.silentMatch = QRegularExpression(parser.value(silentMatch));
    o.delayMs = parser.value(delay).toInt();
    o.echo = !parser.isSet(noEcho);
    o.keepAliveMs = parser.value(keepAlive).toInt();
    // A floor of 10 ms, so 0 or a negative value still waits 10 ms between attempts.
    o.reconnectMs = std::max(10, parser.value(reconnect).toInt());
    o.once = parser.isSet(once);
    o.verbose = parser.isSet(verbose);
    bool okCnum = false, okClip = false;
    o.cnum = parseMode(parser.value(cnum), okCnum);
    o.clip = parseMode(parser.value(clip), okClip);

    auto fail = [](const char *text) {
        std::fprintf(stderr, "phonesim: %s (see --help)\n", text);
        return 2;
    };
    // Usage errors end with status 2, before any file or link is opened.
    if (!okCnum || !okClip)
        return fail("--cnum and --clip take ok, error or silent");
    // An absent pattern option gives an empty pattern, which is valid; answerSms treats it as no
    // rule.
    if (!o.errorMatch.isValid() || !o.silentMatch.isValid())
        return fail("bad regular expression");
    // --count only matters with a port, and a count below 1 still runs one phone. --port 65534
    // with --count 3 fails the range check, since 65534 + 3 - 1 = 65536.
    const int tcpPhones = o.port > 0 ? std::max(1, o.count) : 0;
    if (tcpPhones == 0 && o.serialDevices.isEmpty())
        return fail("give --port or --serial");
    if (o.port > 0 && o.port + tcpPhones - 1 > 65535)
        return fail("port out of range");

    // Every phone writes through this one journal and reads o by reference. Both are locals of
    // main and outlive the event loop.
    Journal journal;
    if (!journal.open(o.outPath))
        return fail("cannot open the --out file");

    std::vector<Phone *> phones;
    // Serial phones take the first indexes and TCP phones follow, matching the split in the Phone
    // constructor.
    const int total = int(o.serialDevices.size()) + tcpPhones;
    for (int i = 0; i < total; ++i)
        phones.push_back(new Phone(i, o, journal, &app));
    Console console(phones);
    // Serial ports open during start itself; TCP phones only begin connecting and finish once the
    // event loop runs.
    for (Phone *p : phones)
        p->start();
    return app.exec();
}
