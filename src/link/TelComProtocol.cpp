/*
 * Splits the byte stream from a phone into lines and reads each line against the command the link
 * is waiting for. append and appendBounded cut incoming bytes at CR into a queue and keep an
 * unfinished line within MaxPartialLine. receive empties that queue through handleLine, which
 * answers TCP keep-alives, decodes the text and hands each line to echo, SMS report, incoming-call
 * or answer handling. It returns one TLineOutcome per line, with its log lines. Calls share state:
 * the waiting kind set by beginCommand, an echo counter and a result slot for each kind, the
 * late-answer flag, and the number and time of the last call.
 */
#include "TelComProtocol.h"

#include "Cp932.h"
#include "PhoneText.h"
#include "TelComTexts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

using namespace TelComTexts;

namespace {

// The pair encodeForPhone and decodeFromPhone swap in opposite directions, so a character sent and
// echoed back comes home as it left.
constexpr char16_t FullwidthTilde = u'\uFF5E';
constexpr char16_t WaveDash = u'\u301C';
// Window for handleCall: a call from the same number within this many milliseconds of the last one
// is not reported again.
constexpr qint64 DuplicateCallWindowMs = 5000;

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// The text as code page 932 holds it: characters it cannot hold become its default character.
QString reducedToCp932(const QString &text)
{
    // Pure ASCII needs no round trip through code page 932 and comes back unchanged.
    if (isAscii(text))
        return text;
    return Cp932::toUnicode(Cp932::fromUnicode(text));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Fast path: eight bytes are read at once (memcpy avoids an unaligned load), and a run
        // without any high bit is skipped whole. The first byte with a high bit drops to the
        // per-byte check.
        while (i + 8 <= n) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            if (v & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp;
        // Lead bytes 0x80..0xC1 are rejected: 0x80..0xBF are continuation bytes, and 0xC0/0xC1
        // could only start an overlong two-byte form. 0xF5 and above would encode past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the buffer fails here, before any continuation byte is
        // read past the end.
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char d = p[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // A three-byte form under U+0800 is overlong, and U+D800..U+DFFF are surrogate halves.
        // Each is invalid on its own, as is a four-byte form outside U+10000..U+10FFFF.
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        i += len;
    }
    return true;
}

// The message field of an SMS report as reported: on TCP decoded once more (its code page 932
// bytes read as UTF-8; nothing when they are not valid UTF-8), then without any CR LF pair and
// without any remaining CR.
QString reportedMessage(QString message, TLinkTransport transport)
{
    if (transport == TLinkTransport::Tcp) {
        const std::optional<QString> text = TTelComProtocol::decodeFromPhone(Cp932::fromUnicode(message));
        message = text ? *text : QString();
    }
    // The pairs are removed first so that a CR LF goes as a whole; only CRs standing alone remain
    // for the second pass.
    message.remove(QStringLiteral("\r\n"));
    message.remove(QLatin1Char('\r'));
    return message;
}

TLinkLogLine debugLine(const QString &text)
{
    return TLinkLogLine{true, text};
}

// True also for an empty view; only CR and LF count as blank, a space does not.
bool isBlankLine(QByteArrayView line)
{
    for (char c : line)
        if (c != '\r' && c != '\n')
            return false;
    return true;
}

// The command whose echo the line is: a line that starts (after blanks and line breaks) with a
// command keyword is an echo, whatever the message inside it holds. ctReqCti for any other line.
TCommandType echoedCommand(const QString &line)
{
    qsizetype i = 0;
    // Skips every code unit up to U+0020, so "\r\n AT+SMS..." is still recognised by its keyword.
    while (i < line.size() && line.at(i).unicode() <= 0x20)
        ++i;
    const QStringView rest = QStringView(line).sliced(i);
    if (rest.startsWith(CmdSendSms))
        return ctSendSMS;
    if (rest.startsWith(CmdGetOwnTellNo))
        return ctGetOwnTellNo;
    if (rest.startsWith(CmdRequestCti))
        return ctMobileReqCti;
    return ctReqCti;
}

// The destination named by an SMS request's echo ("AT+SMS" number "," ...); nothing when the
// echo does not carry one.
std::optional<QStringView> echoedTelNo(const QString &line)
{
    // The number is whatever lies between the keyword and the first comma after it, taken as is
    // with no trimming.
    const qsizetype at = line.indexOf(CmdSendSms);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + CmdSendSms.size();
    const qsizetype comma = line.indexOf(QLatin1Char(','), start);
    if (comma < 0)
        return std::nullopt;
    return QStringView(line).sliced(start, comma - start);
}

} // namespace

// Only the two commands without arguments have fixed bytes; an SMS request is built by
// smsRequestText, and ctReqCti sends nothing.
QByteArray TTelComProtocol::commandBytes(TCommandType kind)
{
    switch (kind) {
    case ctGetOwnTellNo:
        return CmdGetOwnTellNo.toLatin1() + '\r';
    case ctMobileReqCti:
        return CmdRequestCti.toLatin1() + '\r';
    default:
        return QByteArray();
    }
}

QString TTelComProtocol::smsRequestTelNo(const QString &telNo)
{
    QString number = NormalizeTelNo(telNo);
    // Whatever NormalizeTelNo leaves, only '+' and ASCII 0..9 stay, so no comma or CR in the
    // number can reach the request. beginCommand stores the same form to compare with the echo.
    number.removeIf(
        [](QChar c) { return c != QLatin1Char('+') && (c < QLatin1Char('0') || c > QLatin1Char('9')); });
    return number;
}

QString TTelComProtocol::smsRequestText(const QString &telNo, const QString &message)
{
    // Whoever calls: nothing of the number or the message may end the command or split its fields.
    const QString number = smsRequestTelNo(telNo);
    const QString body = CleanSmsMessage(message);
    QString text;
    // The extra two are the comma between the fields and the closing CR: keyword, number, ",",
    // body, "\r".
    text.reserve(CmdSendSms.size() + number.size() + body.size() + 2);
    text += CmdSendSms;
    text += number;
    text += QLatin1Char(',');
    text += body;
    text += QLatin1Char('\r');
    return text;
}

QByteArray TTelComProtocol::encodeForPhone(const QString &text)
{
    // Text is first cut down to what code page 932 holds, then the fullwidth tilde is swapped for
    // the wave dash, and the result is sent as UTF-8.
    QString t = reducedToCp932(text);
    t.replace(QChar(FullwidthTilde), QChar(WaveDash));
    return t.toUtf8();
}

std::optional<QString> TTelComProtocol::decodeFromPhone(QByteArrayView utf8)
{
    if (!isValidUtf8(utf8))
        return std::nullopt;
    QString text = QString::fromUtf8(utf8);
    // After the swap back, the text is again cut down to code page 932, so what the phone reports
    // matches what the code page can hold.
    text.replace(QChar(WaveDash), QChar(FullwidthTilde));
    return reducedToCp932(text);
}

// Strips every code unit up to U+0020 from both ends, control characters included. For example "
// 0312\r\n" gives "0312".
QString TTelComProtocol::trimmed(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

QString TTelComProtocol::ownNumberOf(const QString &line)
{
    // The number is taken from the quote before a leading 0 up to the next `",`. For example `X:
    // "0123",129` gives "0123". A line without both marks comes back whole.
    const qsizetype open = line.indexOf(QLatin1String("\"0"));
    if (open < 0)
        return line;
    const qsizetype start = open + 1;
    const qsizetype close = line.indexOf(QLatin1String("\","), start);
    if (close < 0)
        return line;
    return line.mid(start, close - start);
}

QString TTelComProtocol::normalizedTelNo(const QString &number)
{
    QString digits;
    digits.reserve(number.size());
    for (const QChar c : number) {
        const char16_t u = c.unicode();
        // Keeps ASCII and fullwidth digits, the latter turned into ASCII, and drops everything
        // else. For example "＋８１ 90" gives "8190".
        if (u >= u'0' && u <= u'9')
            digits += c;
        else if (u >= u'\uFF10' && u <= u'\uFF19') // FULLWIDTH DIGIT ZERO .. NINE
            digits += QChar(u'0' + (u - u'\uFF10'));
    }
    return digits;
}

void TTelComProtocol::beginCommand(TCommandType kind, const QString &telNo)
{
    // Only the slots of the new kind are reset; the late-answer flag is left alone, so an answer
    // still owed by an earlier command still takes the next plain line.
    FCommandType = kind;
    switch (kind) {
    case ctGetOwnTellNo:
        // Clearing the number here means a failed or timed-out request never leaves the previous
        // phone's number in place.
        FSelfTelNo.clear();
        FGetOwnTellNoResult.clear();
        FGetOwnTellNoEchoCount = 0;
        break;
    case ctMobileReqCti:
        FRequestCTIResult.clear();
        FRequestCTIEchoCount = 0;
        break;
    case ctSendSMS:
        FSMSSendResult.clear();
        FSMSSendEchoCount = 0;
        FSMSSendTelNo = smsRequestTelNo(telNo); // as the request names it, and so its echo
        break;
    case ctReqCti:
        break;
    }
}

qint64 TTelComProtocol::takeBlankLines()
{
    // Returns the blank lines counted since the last call and sets the count back to zero.
    return std::exchange(FBlankLines, 0);
}

int TTelComProtocol::echoCount(TCommandType kind) const
{
    switch (kind) {
    case ctGetOwnTellNo:
        return FGetOwnTellNoEchoCount;
    case ctMobileReqCti:
        return FRequestCTIEchoCount;
    case ctSendSMS:
        return FSMSSendEchoCount;
    default:
        return 0;
    }
}

QString TTelComProtocol::result(TCommandType kind) const
{
    switch (kind) {
    case ctGetOwnTellNo:
        return FGetOwnTellNoResult;
    case ctMobileReqCti:
        return FRequestCTIResult;
    case ctSendSMS:
        return FSMSSendResult;
    default:
        return QString();
    }
}

void TTelComProtocol::append(QByteArrayView chunk, std::vector<TLinkLogLine> &logs)
{
    // In slices, so that the buffer never holds much more than the bound.
    while (!chunk.isEmpty()) {
        // Each slice is at most MaxPartialLine bytes, so the unfinished text plus one slice stays
        // under twice the bound before appendBounded checks it.
        const QByteArrayView slice = chunk.first(std::min(chunk.size(), MaxPartialLine));
        chunk = chunk.sliced(slice.size());
        appendBounded(slice, logs);
    }
}

std::optional<QByteArray> TTelComProtocol::takeLine()
{
    if (FLines.empty())
        return std::nullopt;
    QByteArray line = std::move(FLines.front());
    FLines.pop_front();
    return line;
}

void TTelComProtocol::appendBounded(QByteArrayView slice, std::vector<TLinkLogLine> &logs)
{
    // After an overflow, bytes are dropped up to and including the next CR (and its LF when it is
    // in the same slice). The end log line gives the total number of bytes dropped.
    if (FDiscarding) {
        const qsizetype cr = slice.indexOf('\r');
        if (cr < 0) {
            FDiscarded += slice.size();
            return;
        }
        qsizetype end = cr + 1;
        if (end < slice.size() && slice.at(end) == '\n')
            ++end;
        FDiscarded += end;
        logs.push_back(TLinkLogLine{false, LogOverflowEnd + QString::number(FDiscarded)});
        FDiscarding = false;
        FDiscarded = 0;
        slice = slice.sliced(end);
    }
    FDeviceText.append(slice);

    // A line ends at the first CR from the second character on, and takes the LF after it
    // when that LF is already here.
    qsizetype head = 0;
    for (;;) {
        // The scan starts no earlier than one past the line's head, so a CR at the head belongs to
        // the next line. For example "\r\nOK\r\n" is one line, not a blank line and an "OK".
        // FScanFrom skips text already scanned without finding a CR.
        const qsizetype from = std::max(FScanFrom, head + 1);
        const qsizetype cr = from < FDeviceText.size() ? FDeviceText.indexOf('\r', from) : -1;
        if (cr < 0) {
            // The tail holds no CR, so the next slice is scanned only from its new bytes onwards.
            FScanFrom = FDeviceText.size();
            break;
        }
        qsizetype end = cr + 1;
        // An LF still to come in a later slice becomes the first character of the next line
        // instead.
        if (end < FDeviceText.size() && FDeviceText.at(end) == '\n')
            ++end;
        // A line of nothing but CR and LF carries nothing; a flood of them costs only this scan.
        const QByteArrayView line = QByteArrayView(FDeviceText).sliced(head, end - head);
        if (isBlankLine(line))
            ++FBlankLines;
        else
            FLines.push_back(line.toByteArray());
        head = end;
        // The next line has at least one character, so its CR cannot sit before end + 1.
        FScanFrom = end + 1;
    }
    if (head > 0) {
        // Consumed lines are removed from the front in one step, and the scan position is moved
        // back by the same amount.
        FDeviceText.remove(0, head);
        FScanFrom -= head;
    }
    // Only an unfinished line that grew past the bound overflows; it is thrown away and later
    // bytes are dropped until its CR arrives.
    if (FDeviceText.size() > MaxPartialLine) {
        logs.push_back(TLinkLogLine{false, LogOverflow + QString::number(FDeviceText.size())});
        FDiscarded = FDeviceText.size();
        FDiscarding = true;
        FDeviceText.clear();
        FScanFrom = 1;
    }
}

std::vector<TLineOutcome> TTelComProtocol::receive(QByteArrayView chunk, TLinkTransport transport,
                                                   qint64 nowMs, std::vector<TLinkLogLine> *frameLogs)
{
    std::vector<TLinkLogLine> logs;
    append(chunk, logs);
    // The framing logs are copied for the caller only when asked for; the line outcomes carry
    // their own logs.
    if (frameLogs)
        frameLogs->insert(frameLogs->end(), logs.begin(), logs.end());
    std::vector<TLineOutcome> out;
    while (std::optional<QByteArray> line = takeLine())
        out.push_back(handleLine(*line, transport, nowMs));
    return out;
}

TLineOutcome TTelComProtocol::handleLine(const QByteArray &raw, TLinkTransport transport, qint64 nowMs)
{
    TLineOutcome out;
    if (transport == TLinkTransport::Tcp) {
        // The raw bytes, terminator included, must equal the keep-alive exactly. Only over TCP is
        // it answered by a reply; the phone's answer to our keep-alive is dropped without further
        // handling.
        if (raw == KeepAliveCommand) {
            out.handling = TLineOutcome::Handling::KeepAliveAnswered;
            out.line = QString::fromLatin1(raw);
            out.reply = KeepAliveAnswer.toByteArray();
            return out;
        }
        if (raw == KeepAliveAnswer) {
            out.handling = TLineOutcome::Handling::KeepAliveDropped;
            out.line = QString::fromLatin1(raw);
            return out;
        }
    }
    std::optional<QString> text = decodeFromPhone(raw);
    // Bytes that are not strict UTF-8 produce no line; only their count is logged, and only with
    // debug lines on.
    if (!text) {
        out.handling = TLineOutcome::Handling::InvalidText;
        if (FDebugLines)
            out.logs.push_back(debugLine(LogInvalidUtf8 + QString::number(raw.size())));
        return out;
    }
    out.line = std::move(*text);
    dispatch(out, transport, nowMs);
    return out;
}

void TTelComProtocol::dispatch(TLineOutcome &out, TLinkTransport transport, qint64 nowMs)
{
    if (FDebugLines)
        out.logs.push_back(debugLine(LogDelimiterRecieve + out.line));
    // The echo test comes first, so a command's echo is never taken for a report, whatever its
    // message holds.
    if (const TCommandType echoed = echoedCommand(out.line); echoed != ctReqCti)
        handleEcho(out, echoed);
    else if (out.line.contains(TagSmsResponse))
        parseSmsResponse(out, transport);
    else if (out.line.contains(TagSmsRecieve))
        parseSmsRecieve(out, transport);
    else if (out.line.contains(TagClip))
        handleCall(out, nowMs);
    else
        handleAnswer(out);
}

// +SMS:"<PhoneNo>",<CenterTime>,<SMSMessage>
void TTelComProtocol::parseSmsResponse(TLineOutcome &out, TLinkTransport transport)
{
    out.handling = TLineOutcome::Handling::SmsResponse;
    out.logs.push_back(debugLine(LogSmsResponseBegin));
    const QString &line = out.line;
    QString phoneNo, centerTime, message;
    const qsizetype tag = line.indexOf(TagSmsResponse + QLatin1Char('"'));
    if (tag >= 0) {
        // The phone number runs from after the tag's quote to the next `",`. The centre time runs
        // to the following comma, and the message is the rest, commas included. For example
        // `+SMS:"123",T1,a,b` gives "123", "T1" and "a,b".
        const qsizetype start = tag + TagSmsResponse.size() + 1;
        const qsizetype close = line.indexOf(QLatin1String("\","), start);
        if (close >= 0) {
            phoneNo = line.mid(start, close - start);
            const qsizetype comma = line.indexOf(QLatin1Char(','), close + 2);
            if (comma >= 0) {
                centerTime = line.mid(close + 2, comma - close - 2);
                message = line.mid(comma + 1);
            }
        }
    }
    message = reportedMessage(message, transport);
    // A report is raised only when all three fields are non-empty. Otherwise the line is still
    // handled as a response, but nothing is reported.
    if (!phoneNo.isEmpty() && !centerTime.isEmpty() && !message.isEmpty()) {
        out.report = TLineOutcome::Report::SmsResponse;
        out.phoneNo = phoneNo;
        out.centerTime = centerTime;
        // With every CR gone, each remaining LF becomes CR LF, which is the form the owner
        // receives.
        out.message = message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    out.logsAfter.push_back(debugLine(LogSmsResponseCalled));
}

// +SMSRCV:"<PhoneNo>",<SMSMessage>
void TTelComProtocol::parseSmsRecieve(TLineOutcome &out, TLinkTransport transport)
{
    out.handling = TLineOutcome::Handling::SmsRecieve;
    out.logs.push_back(debugLine(LogSmsRecieveBegin));
    const QString &line = out.line;
    QString phoneNo, message;
    const qsizetype tag = line.indexOf(TagSmsRecieve + QLatin1Char('"'));
    if (tag >= 0) {
        const qsizetype start = tag + TagSmsRecieve.size() + 1;
        const qsizetype close = line.indexOf(QLatin1String("\","), start);
        if (close >= 0) {
            phoneNo = line.mid(start, close - start);
            // The message is everything after the closing `",`, commas included.
            message = line.mid(close + 2);
        }
    }
    message = reportedMessage(message, transport);
    if (!phoneNo.isEmpty() && !message.isEmpty()) {
        out.report = TLineOutcome::Report::SmsRecieve;
        out.phoneNo = phoneNo;
        out.message = message.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    out.logsAfter.push_back(debugLine(LogSmsRecieveCalled));
}

void TTelComProtocol::handleCall(TLineOutcome &out, qint64 nowMs)
{
    out.handling = TLineOutcome::Handling::Call;
    const QString &line = out.line;
    QString telNo;
    // The number is the text inside the first pair of quotes. A line without a pair reports an
    // empty number.
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    if (open >= 0) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
        if (close >= 0)
            telNo = line.mid(open + 1, close - open - 1);
    }
    // The window slides: a repeat inside it moves it on.
    if (FLastCallTime && nowMs - *FLastCallTime <= DuplicateCallWindowMs && telNo == FLastCallTelNo) {
        FLastCallTime = nowMs;
        out.logs.push_back(debugLine(LogDuplicateCall + telNo + QStringLiteral("---")));
        return;
    }
    FLastCallTime = nowMs;
    FLastCallTelNo = telNo;
    out.report = TLineOutcome::Report::ReceivedTelNo;
    out.phoneNo = telNo;
    out.subPort = 1;
    out.logsAfter.push_back(debugLine(LogTelNoCalled + telNo + QStringLiteral(" SubPort=1")));
}

// A line that starts with a command keyword. It is the waiting command's echo when it is of the
// waiting kind, awaited, and (for an SMS request) does not name another destination. Any other
// echo belongs to a command whose wait has ended: the phone answers every command in turn, so
// the next plain line is that command's result and must not be taken for the waiting one's.
void TTelComProtocol::handleEcho(TLineOutcome &out, TCommandType echoed)
{
    // No counter means no command is waiting (ctReqCti), so any echo then counts as late.
    int *counter = nullptr;
    switch (FCommandType) {
    case ctGetOwnTellNo:
        counter = &FGetOwnTellNoEchoCount;
        break;
    case ctMobileReqCti:
        counter = &FRequestCTIEchoCount;
        break;
    case ctSendSMS:
        counter = &FSMSSendEchoCount;
        break;
    case ctReqCti:
        break;
    }
    // An echo counts only once for each command. A second echo of the same kind, or an echo of
    // another kind, is late.
    bool ours = counter && echoed == FCommandType && *counter == 0;
    if (ours && echoed == ctSendSMS && !FSMSSendTelNo.isEmpty()) {
        const std::optional<QStringView> telNo = echoedTelNo(out.line);
        // An echo without a comma-terminated number is still accepted. One naming a different
        // number belongs to an earlier SMS whose wait has ended.
        ours = !telNo || *telNo == FSMSSendTelNo;
    }
    if (ours) {
        *counter = 1;
        out.handling = TLineOutcome::Handling::Echo;
        return;
    }
    // The flag makes the next plain line the late command's result, so the waiting command cannot
    // take it as its own.
    FLateAnswerOwed = true;
    out.handling = TLineOutcome::Handling::LateEcho;
    out.logs.push_back(TLinkLogLine{false, LogLateEcho + out.line});
}

void TTelComProtocol::handleAnswer(TLineOutcome &out)
{
    const QString &line = out.line;
    auto echoOrIgnore = [&](int &counter, const QString &keyword, const QString &ignoredLog, bool withLine) {
        // Before the echo, a line that holds the keyword anywhere is taken as the echo. Any other
        // line is only logged.
        if (line.contains(keyword)) {
            counter = 1;
            out.handling = TLineOutcome::Handling::Echo;
        } else if (FDebugLines) {
            out.logs.push_back(debugLine(withLine ? QString(ignoredLog + line) : ignoredLog));
        }
    };
    auto answer = [&](int &counter, QString &slot, const QString &value) {
        // Setting the counter back to zero after the result means a further plain line is not
        // taken as a second answer.
        counter = 0;
        slot = value;
        out.handling = TLineOutcome::Handling::Answer;
        out.answered = FCommandType;
    };
    // "ERROR" anywhere makes the result a failure, even next to an "OK" ("+CMS ERROR: NOT OK").
    const QString okOrError = !line.contains(ResultError) && line.contains(ResultOk) ? ResultOk : ResultError;

    // A late answer takes exactly one plain line, whichever command is waiting.
    if (FLateAnswerOwed) {
        FLateAnswerOwed = false;
        out.handling = TLineOutcome::Handling::LateAnswer;
        out.logs.push_back(TLinkLogLine{false, LogLateAnswer + line});
        return;
    }

    switch (FCommandType) {
    case ctGetOwnTellNo:
        if (FGetOwnTellNoEchoCount == 0) {
            echoOrIgnore(FGetOwnTellNoEchoCount, CmdGetOwnTellNo, LogNotOwnNumberEcho, true);
        } else if (line.contains(ResultError)) {
            answer(FGetOwnTellNoEchoCount, FGetOwnTellNoResult, ResultError);
        } else if (line.contains(QLatin1String("\"0"))) {
            FSelfTelNo = ownNumberOf(line);
            answer(FGetOwnTellNoEchoCount, FGetOwnTellNoResult, ResultOk);
        } else {
            answer(FGetOwnTellNoEchoCount, FGetOwnTellNoResult, ResultError);
        }
        break;
    case ctMobileReqCti:
        if (FRequestCTIEchoCount == 0)
            echoOrIgnore(FRequestCTIEchoCount, CmdRequestCti, LogNotCtiEcho, false);
        else
            answer(FRequestCTIEchoCount, FRequestCTIResult, okOrError);
        break;
    case ctSendSMS:
        if (FSMSSendEchoCount == 0)
            echoOrIgnore(FSMSSendEchoCount, CmdSendSms, LogNotSmsEcho, true);
        else
            answer(FSMSSendEchoCount, FSMSSendResult, okOrError);
        break;
    case ctReqCti:
        break;
    }
}
