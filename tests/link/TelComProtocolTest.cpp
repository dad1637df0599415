// The protocol without sockets: bytes in, lines, results, reports and replies out.
#include "TelComProtocol.h"
#include "Cp932.h"
#include "TelComTexts.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Handling = TLineOutcome::Handling;
using Report = TLineOutcome::Report;

// Builds the QByteArray from a C string, so it stops at the first NUL. Cases with an embedded NUL
// pass an explicit length instead.
QByteArray bytes(const char *s)
{
    return QByteArray(s);
}

// Turns CP932 bytes into the QString the link works with, so expected texts can be written as
// CP932 bytes.
QString cp932(const QByteArray &b)
{
    return Cp932::toUnicode(b);
}

// True only when some log line of the outcome equals the text exactly; a prefix or substring does
// not count.
bool logsContain(const TLineOutcome &o, const QString &text)
{
    for (const TLinkLogLine &l : o.logs)
        if (l.text == text)
            return true;
    return false;
}

// ---- commands

TEST(TelComProtocol, CommandBytes)
{
    // Fixed commands are AT strings ended by a single CR. ctSendSMS has no fixed form and gives an
    // empty array, because its request carries a number and a text and is built by smsRequestText.
    EXPECT_EQ(TTelComProtocol::commandBytes(ctGetOwnTellNo), bytes("AT+CNUM\r"));
    EXPECT_EQ(TTelComProtocol::commandBytes(ctMobileReqCti), bytes("AT+CLIP=1\r"));
    EXPECT_EQ(TTelComProtocol::commandBytes(ctSendSMS), QByteArray());
}

// Each case builds the request text and then encodes it for the phone, so the number's
// normalisation, the line-break rewriting and the character mapping are all checked together.
TEST(TelComProtocol, SmsRequestBytes)
{
    struct Case
    {
        const char *name;
        QString telNo;
        QString message;
        QByteArray expected;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("09012345678"), QStringLiteral("Hello"), "AT+SMS09012345678,Hello\r"},
        {"CR LF becomes LF", QStringLiteral("090"), QStringLiteral("line1\r\nline2"),
         "AT+SMS090,line1\nline2\r"},
        // the only CR of a request is its end: a CR inside the message is a line break
        {"lone CR becomes LF, lone LF passes", QStringLiteral("090"), QStringLiteral("a\rb\nc"),
         "AT+SMS090,a\nb\nc\r"},
        {"CR CR LF gives two LF", QStringLiteral("090"), QStringLiteral("a\r\r\nb"), "AT+SMS090,a\n\nb\r"},
        {"CR inside the message cannot start a command", QStringLiteral("09011112222"),
         QStringLiteral("山田\rAT+SMS09088888888,x"),
         "AT+SMS09011112222,\xE5\xB1\xB1\xE7\x94\xB0\nAT+SMS09088888888,x\r"},
        {"controls but TAB are dropped", QStringLiteral("090"), QString::fromUtf16(u"a\0b\x1B[c\x7F\td", 9),
         "AT+SMS090,ab[c\td\r"},
        // the number in its normalised form, and only digits and "+": no comma, CR or blank
        {"number normalised", QStringLiteral(" 090-1234 "), QStringLiteral("x"), "AT+SMS0901234,x\r"},
        {"number cannot carry a field or a line end", QStringLiteral("090,1\r2"), QStringLiteral("x"),
         "AT+SMS09012,x\r"},
        {"empty message", QStringLiteral("090"), QString(), "AT+SMS090,\r"},
        // テスト and the CP932 wave dash 81 60 (U+FF5E) leave as U+301C
        {"CP932 wave dash", QStringLiteral("090"), cp932("\x83\x65\x83\x58\x83\x67\x81\x60"),
         "AT+SMS090,\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x9C\r"},
        // U+301C typed directly is the same character in CP932
        {"U+301C typed", QStringLiteral("090"), QString(QChar(0x301C)), "AT+SMS090,\xE3\x80\x9C\r"},
        // a character CP932 cannot hold becomes its default character
        {"emoji", QStringLiteral("090"),
         QString::fromUtf8("a\xF0\x9F\x98\x80"
                           "b"),
         "AT+SMS090,a?b\r"},
        {"half-width kana", QStringLiteral("090"), cp932("\xB1\xB2"), "AT+SMS090,\xEF\xBD\xB1\xEF\xBD\xB2\r"},
    };
    // Hex strings with spaces make a failure show exactly which byte differs.
    for (const Case &c : cases) {
        const QString text = TTelComProtocol::smsRequestText(c.telNo, c.message);
        EXPECT_EQ(TTelComProtocol::encodeForPhone(text).toHex(' '), c.expected.toHex(' ')) << c.name;
    }
}

// decodeFromPhone gives std::nullopt for any input that is not valid UTF-8: a broken sequence, an
// overlong form, a surrogate, a truncated tail or a lone continuation byte. Otherwise it gives the
// text, with U+301C mapped to the CP932 wave dash and characters CP932 lacks turned into "?". NUL
// bytes pass through.
TEST(TelComProtocol, DecodeFromPhone)
{
    struct Case
    {
        const char *name;
        QByteArray utf8;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"ascii", "OK\r\n", QStringLiteral("OK\r\n")},
        {"wave dash becomes CP932 81 60", "\xE3\x80\x9C", cp932("\x81\x60")},
        {"Japanese", "\xE3\x81\x82", cp932("\x82\xA0")},
        {"NUL passes", QByteArray("a\0b", 3), QString::fromLatin1("a\0b", 3)},
        {"outside CP932", "\xF0\x9F\x98\x80", QStringLiteral("?")},
        {"broken sequence", "\xC3\x28", std::nullopt},
        {"overlong", "\xC0\x80", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"cut off at the end", "\xE3\x80", std::nullopt},
        {"lone continuation", "\x80", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TTelComProtocol::decodeFromPhone(c.utf8), c.expected) << c.name;
}

// ownNumberOf returns the field after the first quoted field, up to its closing quote and comma.
// The first field may be empty or hold a name, and trailing fields after the number are ignored.
TEST(TelComProtocol, OwnNumberAndTrim)
{
    EXPECT_EQ(TTelComProtocol::ownNumberOf(QStringLiteral("+CNUM: \"\",\"09012345678\",129\r\n")),
              QStringLiteral("09012345678"));
    EXPECT_EQ(TTelComProtocol::ownNumberOf(QStringLiteral("+CNUM: \"Me\",\"08011112222\",129,7,4\r\n")),
              QStringLiteral("08011112222"));
    // no '",' after the number: the whole line
    EXPECT_EQ(TTelComProtocol::ownNumberOf(QStringLiteral("+CNUM: \"09012345678\r\n")),
              QStringLiteral("+CNUM: \"09012345678\r\n"));
    // trimmed strips blanks and control characters (tab, 0x06, CR, LF) from both ends only; a
    // control character inside the text would stay.
    EXPECT_EQ(TTelComProtocol::trimmed(QStringLiteral("\t +CNUM: \"0901\x06\r\n")),
              QStringLiteral("+CNUM: \"0901"));
    // only blanks and control characters go; an ideographic space stays
    EXPECT_EQ(TTelComProtocol::trimmed(QString(QChar(0x3000)) + QStringLiteral("1 ")),
              QString(QChar(0x3000)) + QStringLiteral("1"));
}

// ---- framing

TEST(TelComProtocol, Framing)
{
    // One case feeds its chunks in order and expects the complete lines, the bytes still waiting,
    // and the count of dropped blank lines.
    struct Case
    {
        const char *name;
        std::vector<QByteArray> chunks;
        std::vector<QByteArray> lines;
        QByteArray pending;
        qint64 blank = 0; // lines of nothing but CR and LF, dropped
    };
    // A line ends at a CR together with the LF right after it. The first byte still waiting never
    // ends a line, so a leading CR joins the next line. Lines made only of CR and LF are dropped
    // and counted. For example, "\r\n\r\n\r\r\nA\r" yields "\r\n\r\n" and "\r\r\n" (2 blanks)
    // before "A\r". A CR that ends a chunk completes its line without waiting for an LF.
    const Case cases[] = {
        {"CR", {"OK\r"}, {"OK\r"}, ""},
        {"CR LF", {"OK\r\n"}, {"OK\r\n"}, ""},
        {"two lines in one chunk", {"A\rB\r\nC"}, {"A\r", "B\r\n"}, "C"},
        {"partial line waits", {"AT+SM", "S090", ",x\r"}, {"AT+SMS090,x\r"}, ""},
        {"no CR yet", {"ABC"}, {}, "ABC"},
        {"first character never ends a line", {"\r\nOK\r\n"}, {"\r\nOK\r\n"}, ""},
        {"a later line starting with CR", {"A\r\rB\r"}, {"A\r", "\rB\r"}, ""},
        {"blank line joins the next", {"OK\r\n\r\nOK\r\n"}, {"OK\r\n", "\r\nOK\r\n"}, ""},
        {"lone CR waits", {"\r"}, {}, "\r"},
        {"CR then CR is an empty line, dropped", {"\r", "\r"}, {}, "", 1},
        {"a flood of CRs costs nothing but the count",
         {QByteArray(100000, '\r') + "OK\r"},
         {"OK\r"},
         "",
         50000},
        {"empty CR LF lines", {"\r\n\r\n\r\r\nA\r"}, {"A\r"}, "", 2},
        {"LF after a chunk's CR opens the next line", {"OK\r", "\nNEXT\r"}, {"OK\r", "\nNEXT\r"}, ""},
        {"keep-alive then OK", {"\t\n\t\rOK\r\n"}, {"\t\n\t\r", "OK\r\n"}, ""},
        {"character cut between chunks", {"\xE3\x80", "\x9C\r\n"}, {"\xE3\x80\x9C\r\n"}, ""},
        {"NUL bytes", {QByteArray("\0OK\0\r", 5)}, {QByteArray("\0OK\0\r", 5)}, ""},
    };
    // Each case gets a fresh parser. takeLine is drained after every chunk, just as the link
    // drains it between reads.
    for (const Case &c : cases) {
        TTelComProtocol p;
        std::vector<TLinkLogLine> logs;
        std::vector<QByteArray> lines;
        for (const QByteArray &chunk : c.chunks) {
            p.append(chunk, logs);
            while (std::optional<QByteArray> line = p.takeLine())
                lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(p.pendingBytes(), c.pending) << c.name;
        EXPECT_EQ(p.takeBlankLines(), c.blank) << c.name;
        // None of these inputs comes near the buffer bound, so append must log nothing.
        EXPECT_TRUE(logs.empty()) << c.name;
    }
}

// ---- answers to the pending command

struct Step
{
    // One chunk given to receive, and the handling expected for each line it completes, in order.
    QByteArray chunk;
    std::vector<Handling> handlings;
};

struct AnswerCase
{
    const char *name;
    TCommandType kind;
    TLinkTransport transport;
    std::vector<Step> steps;
    // An empty string means the slot was never filled.
    QString result; // the kind's slot afterwards
    // The count returns to 0 once a result arrives, so 1 here means an echo is still waiting for
    // its result.
    int echoCount;  // the kind's counter afterwards
    QString selfTelNo;
    QString log;        // a log line that must have been produced ("" for none)
    // Empty means the command names no destination, so no echo is late for naming another one.
    QString telNo = {}; // the destination of the SMS request
};

// For an SMS, a result counts only after its echo. A result line containing ERROR gives "ERROR"
// even if it also holds OK. One holding just OK gives "OK", and anything else gives "ERROR". An
// echo for another destination, and the result after it, are late and leave the slot alone.
TEST(TelComProtocol, AnswersToThePendingCommand)
{
    const auto tcp = TLinkTransport::Tcp;
    const auto serial = TLinkTransport::Serial;
    const QString none;
    const AnswerCase cases[] = {
        {"SMS OK",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\n", {Handling::Echo}}, {"OK\r\n", {Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"SMS ERROR",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\nERROR\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"OK anywhere in the result line",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\nSEND OK 12\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"anything else is ERROR",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\nFAILED\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"result without echo is ignored",
         ctSendSMS,
         tcp,
         {{"OK\r\n", {Handling::Ignored}}},
         none,
         0,
         none,
         TelComTexts::LogNotSmsEcho + QStringLiteral("OK\r\n")},
        {"echo without result", ctSendSMS, tcp, {{"AT+SMS090,hi\r", {Handling::Echo}}}, none, 1, none, none},
        {"an echo whose message holds +SMS: is still the echo",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,a +SMS: b\r\n", {Handling::Echo}}, {"OK\r\n", {Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"so is one with +CLIP: or +SMSRCV:, after a stray LF",
         ctSendSMS,
         tcp,
         {{"\nAT+SMS090,+CLIP: \"1\" +SMSRCV:\"2\",x\r\nOK\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"ERROR beats OK in the result line",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\n+CMS ERROR: NOT OK\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"empty lines after the echo are no result",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,hi\r\r\r\n\r", {Handling::Echo}}, {"OK\r", {Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"the echo of another destination is late, and so is the result after it",
         ctSendSMS,
         tcp,
         {{"AT+SMS080,earlier\r\nOK\r\n", {Handling::LateEcho, Handling::LateAnswer}},
          {"AT+SMS090,x\r\nERROR\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         TelComTexts::LogLateAnswer + QStringLiteral("OK\r\n"),
         QStringLiteral("090")},
        {"an echo naming no destination is taken",
         ctSendSMS,
         tcp,
         {{"AT+SMS\r\nOK\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none,
         QStringLiteral("090")},
        {"an own-number echo during an SMS wait is late",
         ctSendSMS,
         tcp,
         {{"AT+CNUM\r\n+CNUM: \"\",\"0901\",129\r\nAT+SMS090,x\r\nOK\r\n",
           {Handling::LateEcho, Handling::LateAnswer, Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none,
         QStringLiteral("090")},
        {"keep-alive on TCP is answered, not an answer",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,x\r\n\t\n\t\r", {Handling::Echo, Handling::KeepAliveAnswered}}},
         none,
         1,
         none,
         none},
        {"keep-alive answer on TCP is dropped",
         ctSendSMS,
         tcp,
         {{"AT+SMS090,x\r\n\t\n\t\x06\rOK\r",
           {Handling::Echo, Handling::KeepAliveDropped, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"keep-alive on serial is a failed result",
         ctSendSMS,
         serial,
         {{"AT+SMS090,x\r\n\t\n\t\r", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"NUL bytes around OK",
         ctSendSMS,
         tcp,
         {{QByteArray("AT+SMS0,x\r\n\0OK\0\r\n", 18), {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"invalid UTF-8 line is dropped",
         ctSendSMS,
         tcp,
         {{"AT+SMS0,x\r\n\xFF"
           "OK\r\nOK\r\n",
           {Handling::Echo, Handling::InvalidText, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         TelComTexts::LogInvalidUtf8 + QStringLiteral("5")},
        {"own number",
         ctGetOwnTellNo,
         tcp,
         {{"AT+CNUM\r\n", {Handling::Echo}}, {"+CNUM: \"\",\"09012345678\",129\r\n", {Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         QStringLiteral("09012345678"),
         none},
        {"own number ERROR",
         ctGetOwnTellNo,
         tcp,
         {{"AT+CNUM\r\n+CNUM: ERROR \"090\",\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"own number without a quoted 0",
         ctGetOwnTellNo,
         tcp,
         {{"AT+CNUM\r\n+CNUM: \"\",\"+8190\",145\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("ERROR"),
         0,
         none,
         none},
        {"own number without closing quote and comma",
         ctGetOwnTellNo,
         tcp,
         {{"AT+CNUM\r\n+CNUM: \"09012345678\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         QStringLiteral("+CNUM: \"09012345678\r\n"),
         none},
        {"own number: wrong echo",
         ctGetOwnTellNo,
         tcp,
         {{"RING\r\n", {Handling::Ignored}}},
         none,
         0,
         none,
         TelComTexts::LogNotOwnNumberEcho + QStringLiteral("RING\r\n")},
        {"incoming-call request OK",
         ctMobileReqCti,
         tcp,
         {{"AT+CLIP=1\r\nOK\r\n", {Handling::Echo, Handling::Answer}}},
         QStringLiteral("OK"),
         0,
         none,
         none},
        {"incoming-call request: wrong echo",
         ctMobileReqCti,
         tcp,
         {{"OK\r\n", {Handling::Ignored}}},
         none,
         0,
         none,
         TelComTexts::LogNotCtiEcho},
        {"nothing pending",
         ctReqCti,
         tcp,
         {{"AT+SMS0,x\r\nOK\r\n", {Handling::LateEcho, Handling::LateAnswer}},
          {"OK\r\n", {Handling::Ignored}}},
         none,
         0,
         none,
         none},
    };
    // Every case starts a fresh parser and begins its command. An empty c.log makes the log check
    // pass at once.
    for (const AnswerCase &c : cases) {
        TTelComProtocol p;
        p.beginCommand(c.kind, c.telNo);
        bool logFound = c.log.isEmpty();
        for (const Step &s : c.steps) {
            // The last argument is the current time in milliseconds, which only matters to the
            // duplicate-call window.
            const std::vector<TLineOutcome> out = p.receive(s.chunk, c.transport, 1000);
            std::vector<Handling> got;
            for (const TLineOutcome &o : out) {
                got.push_back(o.handling);
                logFound = logFound || logsContain(o, c.log);
            }
            EXPECT_EQ(got, s.handlings) << c.name;
        }
        EXPECT_EQ(p.result(c.kind), c.result) << c.name;
        EXPECT_EQ(p.echoCount(c.kind), c.echoCount) << c.name;
        EXPECT_EQ(p.selfTelNo(), c.selfTelNo) << c.name;
        // For "invalid UTF-8 line is dropped", the logged number 5 is the byte length of the
        // dropped line, "\xFF" "OK\r\n".
        EXPECT_TRUE(logFound) << c.name << ": " << c.log.toStdString();
    }
}

// On TCP the keep-alive line gets a reply: the same tabs and LF with 0x06 placed before the CR.
// That reply is the bytes the link writes back, and it is never logged.
TEST(TelComProtocol, KeepAliveReplyBytes)
{
    TTelComProtocol p;
    const std::vector<TLineOutcome> out = p.receive(QByteArray("\t\n\t\r"), TLinkTransport::Tcp, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].reply, QByteArray("\t\n\t\x06\r"));
    EXPECT_TRUE(out[0].logs.empty());
    // the same line on a serial port is dispatched and answers nothing
    TTelComProtocol s;
    const std::vector<TLineOutcome> serial = s.receive(QByteArray("\t\n\t\r"), TLinkTransport::Serial, 0);
    ASSERT_EQ(serial.size(), 1u);
    EXPECT_TRUE(serial[0].reply.isEmpty());
    // With no command pending, nothing on serial turns the line into a result, so it is only
    // Ignored.
    EXPECT_EQ(serial[0].handling, Handling::Ignored);
}

// The result slot is not tied to whoever waits for it, so clearing it in beginCommand, before the
// request is written, keeps a late answer from counting for the next command.
TEST(TelComProtocol, LateAnswerNeverCountsForTheNextCommand)
{
    TTelComProtocol p;
    p.beginCommand(ctSendSMS);
    p.receive("AT+SMS090,a\r\n", TLinkTransport::Tcp, 0);
    // the waiting call has given up; the answer still fills the slot
    p.receive("OK\r\n", TLinkTransport::Tcp, 0);
    // Only beginCommand clears the slot, so it holds OK until then.
    EXPECT_EQ(p.result(ctSendSMS), QStringLiteral("OK"));
    // the next send clears it before it is written
    p.beginCommand(ctSendSMS);
    EXPECT_EQ(p.result(ctSendSMS), QString());
    EXPECT_EQ(p.echoCount(ctSendSMS), 0);
    // an echo left without its result: the next command starts again at the echo
    p.receive("AT+SMS090,b\r\n", TLinkTransport::Tcp, 0);
    EXPECT_EQ(p.echoCount(ctSendSMS), 1);
    p.beginCommand(ctSendSMS);
    EXPECT_EQ(p.echoCount(ctSendSMS), 0);
    // the pending kind stays after the command: a later echo is matched against it
    p.receive("AT+SMS090,c\r\n", TLinkTransport::Tcp, 0);
    // The pending kind is not reset when a result arrives or when nobody waits any more. This is
    // why the stray echo is still counted as an SMS echo.
    EXPECT_EQ(p.commandType(), ctSendSMS);
    EXPECT_EQ(p.echoCount(ctSendSMS), 1);
}

// beginCommand for the own number clears selfTelNo. An ERROR answer then leaves it empty, not
// holding the previous phone's number.
TEST(TelComProtocol, OwnNumberRequestClearsTheNumber)
{
    TTelComProtocol p;
    p.beginCommand(ctGetOwnTellNo);
    p.receive("AT+CNUM\r\n+CNUM: \"\",\"0901\",129\r\n", TLinkTransport::Tcp, 0);
    EXPECT_EQ(p.selfTelNo(), QStringLiteral("0901"));
    p.beginCommand(ctGetOwnTellNo);
    EXPECT_EQ(p.selfTelNo(), QString());
    p.receive("AT+CNUM\r\nERROR\r\n", TLinkTransport::Tcp, 0);
    EXPECT_EQ(p.selfTelNo(), QString());
    EXPECT_EQ(p.result(ctGetOwnTellNo), QStringLiteral("ERROR"));
}

// ---- reports

TEST(TelComProtocol, Reports)
{
    // Each case is a single complete line with an SMS pending. The handling says which tag the
    // line was dispatched on, and the report says whether it was good enough to pass on.
    struct Case
    {
        const char *name;
        TLinkTransport transport;
        QByteArray line;
        Handling handling;
        Report report;
        QString phoneNo, centerTime, message;
    };
    const auto tcp = TLinkTransport::Tcp;
    const auto serial = TLinkTransport::Serial;
    // A line tagged +SMS: needs a quoted, non-empty number and a comma after the centre time, or
    // it is still handled as SmsResponse but reports None. An LF inside a message is reported as
    // CR LF. A received SMS with an empty message reports None. The SMS tags are checked before
    // +CLIP:, so a message quoting +CLIP: stays a message. A call without quotes is still
    // reported, but with an empty number.
    const Case cases[] = {
        {"SMS response", tcp, "+SMS:\"09011112222\",24/01/31 09:00:00,Delivered\r\n", Handling::SmsResponse,
         Report::SmsResponse, QStringLiteral("09011112222"), QStringLiteral("24/01/31 09:00:00"),
         QStringLiteral("Delivered")},
        {"SMS response, lines joined by LF", tcp, "+SMS:\"090\",T,a\nb\r\n", Handling::SmsResponse,
         Report::SmsResponse, QStringLiteral("090"), QStringLiteral("T"), QStringLiteral("a\r\nb")},
        {"SMS response without the comma after the time",
         tcp,
         "+SMS:\"090\",T\r\n",
         Handling::SmsResponse,
         Report::None,
         {},
         {},
         {}},
        {"SMS response without the quote",
         tcp,
         "+SMS: 090,T,x\r\n",
         Handling::SmsResponse,
         Report::None,
         {},
         {},
         {}},
        {"SMS response with an empty number",
         tcp,
         "+SMS:\"\",T,x\r\n",
         Handling::SmsResponse,
         Report::None,
         {},
         {},
         {}},
        {"received SMS",
         tcp,
         "+SMSRCV:\"09033334444\",hello\nworld\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("09033334444"),
         {},
         QStringLiteral("hello\r\nworld")},
        {"received SMS, empty message",
         tcp,
         "+SMSRCV:\"090\",\r\n",
         Handling::SmsRecieve,
         Report::None,
         {},
         {},
         {}},
        {"received SMS, Japanese on serial",
         serial,
         "+SMSRCV:\"090\",\xE3\x81\x82\xE3\x80\x9C\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         cp932("\x82\xA0\x81\x60")},
        // on TCP a message whose CP932 form is no UTF-8 was encoded once: it is kept as it came
        {"received SMS, Japanese encoded once on TCP",
         tcp,
         "+SMSRCV:\"090\",\xE3\x81\x82\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         cp932("\x82\xA0")},
        // "停止" encoded twice: its UTF-8 bytes read as CP932 ("蛛懈ｭ｢"), and those in UTF-8
        {"received SMS, Japanese encoded twice on TCP",
         tcp,
         "+SMSRCV:\"090\",\xE8\x9B\x9B\xE6\x87\x88\xEF\xBD\xAD\xEF\xBD\xA2\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         QStringLiteral("停止")},
        // on the serial port the same bytes are decoded once
        {"received SMS, the same bytes on serial",
         serial,
         "+SMSRCV:\"090\",\xE8\x9B\x9B\xE6\x87\x88\xEF\xBD\xAD\xEF\xBD\xA2\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         QString::fromUtf8("\xE8\x9B\x9B\xE6\x87\x88\xEF\xBD\xAD\xEF\xBD\xA2")},
        // half-width katakana whose CP932 bytes happen to be UTF-8 ("ﾃｽ" is C3 BD, "ý"): a
        // character CP932 cannot hold, so the text stays as it came
        {"received SMS, half-width katakana that looks like UTF-8",
         tcp,
         "+SMSRCV:\"090\",\xEF\xBE\x83\xEF\xBD\xBD\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         QStringLiteral("ﾃｽ")},
        {"+SMS: wins over +CLIP:", tcp, "+SMS:\"090\",T,+CLIP: x\r\n", Handling::SmsResponse,
         Report::SmsResponse, QStringLiteral("090"), QStringLiteral("T"), QStringLiteral("+CLIP: x")},
        {"+SMSRCV: wins over +CLIP:",
         tcp,
         "+SMSRCV:\"090\",+CLIP:\r\n",
         Handling::SmsRecieve,
         Report::SmsRecieve,
         QStringLiteral("090"),
         {},
         QStringLiteral("+CLIP:")},
        {"incoming call",
         tcp,
         "+CLIP: \"0312345678\",129\r\n",
         Handling::Call,
         Report::ReceivedTelNo,
         QStringLiteral("0312345678"),
         {},
         {}},
        {"incoming call without quotes",
         tcp,
         "+CLIP: 0312345678\r\n",
         Handling::Call,
         Report::ReceivedTelNo,
         {},
         {},
         {}},
    };
    // Every case gets a fresh parser with an SMS pending. This shows that a report line is handled
    // on its own and never advances the pending command's echo counter.
    for (const Case &c : cases) {
        TTelComProtocol p;
        p.beginCommand(ctSendSMS);
        const std::vector<TLineOutcome> out = p.receive(c.line, c.transport, 100000);
        ASSERT_EQ(out.size(), 1u) << c.name;
        const TLineOutcome &o = out[0];
        EXPECT_EQ(o.handling, c.handling) << c.name;
        EXPECT_EQ(o.report, c.report) << c.name;
        EXPECT_EQ(o.phoneNo, c.phoneNo) << c.name;
        EXPECT_EQ(o.centerTime, c.centerTime) << c.name;
        EXPECT_EQ(o.message, c.message) << c.name;
        // subPort is 1 only on an incoming-call report and 0 on every other outcome checked here.
        EXPECT_EQ(o.subPort, c.report == Report::ReceivedTelNo ? 1 : 0) << c.name;
        EXPECT_EQ(p.echoCount(ctSendSMS), 0) << c.name << ": a report is never an echo";
    }
}

// A call from the same number as the last +CLIP is dropped when it comes at most 5000 ms after
// that last one, reported or not. Each drop restarts the window, so 10000, 13000, 17000 and 22000
// keep one call alive. Then 27001, 5001 ms after 22000, is reported. Only the last number is
// remembered: 0322 at 27500 lets 0311 through at 28000.
TEST(TelComProtocol, DuplicateCallsInASlidingWindow)
{
    struct Call
    {
        qint64 atMs;
        const char *number;
        bool reported;
    };
    const Call calls[] = {
        {10000, "0311", true},  // the first call is never a duplicate
        {13000, "0311", false}, // 3 s later
        {17000, "0311", false}, // 4 s after the ignored one: the window slid with it
        {22000, "0311", false}, // exactly 5 s: still inside
        {27001, "0311", true},  // 5.001 s
        {27500, "0322", true},  // another number at once
        {28000, "0311", true},  // the last number was 0322
    };
    TTelComProtocol p;
    for (const Call &c : calls) {
        const std::vector<TLineOutcome> out = p.receive(
            QByteArray(QByteArray("+CLIP: \"") + c.number + "\",129\r\n"), TLinkTransport::Tcp, c.atMs);
        ASSERT_EQ(out.size(), 1u);
        const bool reported = out[0].report == Report::ReceivedTelNo;
        EXPECT_EQ(reported, c.reported) << c.atMs;
        // A dropped call is logged with its number followed by "---".
        if (!reported)
            EXPECT_TRUE(logsContain(out[0], TelComTexts::LogDuplicateCall + QLatin1String(c.number) +
                                                QStringLiteral("---")));
        else
            EXPECT_EQ(out[0].phoneNo, QLatin1String(c.number));
    }
}

// ---- bad input

TEST(TelComProtocol, ReceiveBufferIsBounded)
{
    // 64 chunks of 64 KiB make 4 MiB with no CR. After each chunk the waiting bytes stay within
    // MaxPartialLine and no line comes out. The overflow is logged once, as a non-debug line, when
    // the bound is first passed.
    TTelComProtocol p;
    p.beginCommand(ctSendSMS);
    std::vector<TLinkLogLine> logs;
    const QByteArray junk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) { // 4 MiB without a CR
        p.append(junk, logs);
        EXPECT_FALSE(p.takeLine().has_value());
        ASSERT_LE(p.pendingBytes().size(), TTelComProtocol::MaxPartialLine);
    }
    ASSERT_EQ(logs.size(), 1u); // logged once, when the bound was passed
    EXPECT_FALSE(logs[0].debug);
    EXPECT_TRUE(logs[0].text.startsWith(TelComTexts::LogOverflow));

    // the rest of the overlong line goes up to its CR; then lines flow again
    logs.clear();
    // The optional last argument collects the logs raised while appending the bytes, outside any
    // line's outcome.
    const std::vector<TLineOutcome> out =
        p.receive("tail\r\nAT+SMS0,x\r\nOK\r\n", TLinkTransport::Tcp, 0, &logs);
    // The end of the overlong line yields no outcome, leaving only the echo and the OK.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].handling, Handling::Echo);
    EXPECT_EQ(p.result(ctSendSMS), QStringLiteral("OK"));
    ASSERT_EQ(logs.size(), 1u);
    // The logged length counts the whole overlong line, 4 MiB of 'x' plus "tail\r\n": 4194304 + 6
    // = 4194310.
    EXPECT_EQ(logs[0].text, TelComTexts::LogOverflowEnd + QString::number(4 * 1024 * 1024 + 6));
}

// A complete line in front of a run that passes the bound is still returned intact. Only the
// unfinished rest is cut down to MaxPartialLine, with one log line.
TEST(TelComProtocol, HugeChunkAfterACompleteLine)
{
    TTelComProtocol p;
    std::vector<TLinkLogLine> logs;
    QByteArray chunk = "A\r\n";
    chunk += QByteArray(3 * 1024 * 1024, 'y');
    p.append(chunk, logs);
    EXPECT_EQ(p.takeLine(), std::optional<QByteArray>(QByteArray("A\r\n")));
    EXPECT_FALSE(p.takeLine().has_value());
    EXPECT_LE(p.pendingBytes().size(), TTelComProtocol::MaxPartialLine);
    EXPECT_EQ(logs.size(), 1u);
}

TEST(TelComProtocol, RandomBytesNeverBreakTheParser)
{
    // A fixed seed makes every run feed the same bytes, so a failure can be repeated.
    QRandomGenerator rng(20240131);
    TTelComProtocol p;
    const TCommandType kinds[] = {ctSendSMS, ctGetOwnTellNo, ctMobileReqCti, ctReqCti};
    qsizetype fed = 0;
    // Every 50 chunks the pending kind moves on through the four kinds in turn. The transport
    // alternates (odd rounds TCP, even rounds serial), and the time advances by 100 ms per round.
    for (int i = 0; i < 2000; ++i) {
        if (i % 50 == 0)
            p.beginCommand(kinds[(i / 50) % 4]);
        QByteArray chunk(int(rng.bounded(1, 3000)), '\0');
        for (char &c : chunk) {
            // Out of 100: 5 give CR, 3 LF, 2 NUL, 3 a quote, 7 a byte from 0x80 to 0xFF, and the
            // remaining 80 printable ASCII.
            const quint32 r = rng.bounded(100);
            // mostly text, with CR, LF, NUL, quotes, tags and stray high bytes
            c = r < 5    ? '\r'
                : r < 8  ? '\n'
                : r < 10 ? '\0'
                : r < 13 ? '"'
                : r < 20 ? char(0x80 + rng.bounded(128))
                         : char(0x20 + rng.bounded(95));
        }
        // Every seventh chunk ends with well-formed call, received-SMS and SMS-response lines, so
        // the report paths also run after random bytes.
        if (i % 7 == 0)
            chunk += "+CLIP: \"0901\"\r+SMSRCV:\"0\",x\r\n+SMS:\"1\",2,3\r\n";
        fed += chunk.size();
        const std::vector<TLineOutcome> out =
            p.receive(chunk, i % 2 ? TLinkTransport::Tcp : TLinkTransport::Serial, i * 100);
        for (const TLineOutcome &o : out)
            EXPECT_FALSE(o.logs.empty() && o.handling != Handling::KeepAliveAnswered &&
                         o.handling != Handling::KeepAliveDropped);
        // The bound on waiting bytes must hold after every chunk, whatever the mix.
        ASSERT_LE(p.pendingBytes().size(), TTelComProtocol::MaxPartialLine);
    }
    // Chunks of 1 to 2999 bytes average about 1500, so 2000 rounds feed about 3 million bytes. The
    // check makes sure the loop really fed a large volume.
    EXPECT_GT(fed, 1000000);
}

} // namespace
