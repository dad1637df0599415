#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>
#include <optional>
#include <vector>

// The command whose answer the next plain line is. ctReqCti: no phone command is waiting.
enum TCommandType { ctReqCti, ctMobileReqCti, ctGetOwnTellNo, ctSendSMS };

enum class TLinkTransport { Tcp, Serial };

struct TLinkLogLine
{
    bool debug = true; // written only when the link keeps a detailed log
    QString text;
    bool operator==(const TLinkLogLine &) const = default;
};

// What handling one received line did. The link acts on it: writes the reply, raises the
// report and writes the log lines.
struct TLineOutcome
{
    enum class Handling {
        KeepAliveAnswered, // TCP: TAB LF TAB CR, answered
        KeepAliveDropped,  // TCP: a keep-alive answer
        InvalidText,       // not valid UTF-8: dropped
        SmsResponse,       // "+SMS:"
        SmsRecieve,        // "+SMSRCV:"
        Call,              // "+CLIP:"
        Echo,              // the echo of the pending command
        Answer,            // the line after the echo: a result slot was filled
        LateEcho,          // the echo of another command (one whose wait has ended)
        LateAnswer,        // the result line after a late echo: dropped
        Ignored,           // nothing pending, or not the awaited echo
    };
    enum class Report { None, SmsResponse, SmsRecieve, ReceivedTelNo };

    Handling handling = Handling::Ignored;
    QString line;     // the decoded line, terminator included
    QByteArray reply; // to be written on the connection the line came from
    Report report = Report::None;
    QString phoneNo;    // PhoneNo of the SMS reports, TelNo of a call
    QString centerTime; // SMS response only
    QString message;    // SMS reports: CR LF line breaks
    qint16 subPort = 0;
    TCommandType answered = ctReqCti;    // with Handling::Answer: the kind whose slot was filled
    std::vector<TLinkLogLine> logs;      // before the report is raised
    std::vector<TLinkLogLine> logsAfter; // after it (or where it would have been)
};

// The phone link protocol of one link, without any socket: command texts and bytes, framing of
// the received bytes into lines, and the handling of each line against the pending command.
// Not thread-safe; the link holds its lock around every call.
class TTelComProtocol
{
public:
    // A partial line longer than this is dropped up to its CR (logged), so that a peer that
    // never sends CR cannot grow the buffer without bound.
    static constexpr qsizetype MaxPartialLine = 1024 * 1024;
    // How long the phone has to answer the own-number request and the incoming-call request.
    static constexpr int OwnNumberTimeoutMs = 10000;
    static constexpr int RequestCtiTimeoutMs = 10000;

    // "AT+CNUM" / "AT+CLIP=1" + CR (ASCII). ctSendSMS and ctReqCti give nothing.
    static QByteArray commandBytes(TCommandType kind);
    // The SMS send request before encoding: "AT+SMS" + number + "," + message + CR. The number goes
    // in its normalised form with nothing but digits and "+" (smsRequestTelNo); the message as
    // CleanSmsMessage gives it (every CR LF and lone CR made LF, other control characters but TAB
    // dropped), so the only CR of the request is its end.
    static QString smsRequestText(const QString &telNo, const QString &message);
    static QString smsRequestTelNo(const QString &telNo);
    // PC to phone: the text as code page 932 holds it, U+FF5E made U+301C, UTF-8.
    static QByteArray encodeForPhone(const QString &text);
    // Phone to PC: UTF-8, U+301C made U+FF5E, reduced to what code page 932 holds. Nothing when
    // the bytes are not valid UTF-8.
    static std::optional<QString> decodeFromPhone(QByteArrayView utf8);
    // The text without leading and trailing blanks and control characters.
    static QString trimmed(const QString &text);
    // The own number in an own-number answer line (the whole line when no '",' ends it).
    static QString ownNumberOf(const QString &line);
    // A phone number for comparison: its digits only, full-width digits as ASCII digits; hyphens,
    // blanks and everything else dropped ("０９０-1234 5678" gives "09012345678").
    static QString normalizedTelNo(const QString &number);

    // Starts a command: sets the pending kind and clears its echo counter and result slot
    // (ctGetOwnTellNo also clears the own number). telNo: the destination of an SMS request; an
    // echo that names another destination is the late echo of an earlier request.
    void beginCommand(TCommandType kind, const QString &telNo = QString());
    TCommandType commandType() const { return FCommandType; }
    int echoCount(TCommandType kind) const;
    QString result(TCommandType kind) const;
    QString selfTelNo() const { return FSelfTelNo; }
    void clearSelfTelNo() { FSelfTelNo.clear(); }
    // The own number learnt on another connection (a newcomer that proved it).
    void setSelfTelNo(const QString &number) { FSelfTelNo = number; }

    // Appends received bytes and cuts every complete line off the front of the buffer into the
    // queue of framed lines.
    void append(QByteArrayView chunk, std::vector<TLinkLogLine> &logs);
    // The oldest framed line not yet taken.
    std::optional<QByteArray> takeLine();
    // Handles one line as framed; nowMs is a steady clock in milliseconds.
    TLineOutcome handleLine(const QByteArray &raw, TLinkTransport transport, qint64 nowMs);
    // append(), then takeLine() and handleLine() until no line is left.
    std::vector<TLineOutcome> receive(QByteArrayView chunk, TLinkTransport transport, qint64 nowMs,
                                      std::vector<TLinkLogLine> *frameLogs = nullptr);
    // Received bytes not yet framed into a line.
    QByteArray pendingBytes() const { return FDeviceText; }
    // Whether handleLine() writes its debug lines (the link turns them off during a flood).
    void setDebugLines(bool on) { FDebugLines = on; }
    // Lines made only of CR and LF are dropped by the framing; how many since the last call.
    qint64 takeBlankLines();

private:
    void dispatch(TLineOutcome &out, TLinkTransport transport, qint64 nowMs);
    void parseSmsResponse(TLineOutcome &out, TLinkTransport transport);
    void parseSmsRecieve(TLineOutcome &out, TLinkTransport transport);
    void handleCall(TLineOutcome &out, qint64 nowMs);
    void handleAnswer(TLineOutcome &out);
    void handleEcho(TLineOutcome &out, TCommandType echoed);
    void appendBounded(QByteArrayView slice, std::vector<TLinkLogLine> &logs);

    QByteArray FDeviceText;        // received bytes not yet framed into a line
    std::deque<QByteArray> FLines; // framed lines not yet handled, oldest first
    qsizetype FScanFrom = 1;       // where the search for the next CR goes on
    bool FDiscarding = false;      // an overlong partial line is being dropped up to its CR
    qint64 FDiscarded = 0;
    qint64 FBlankLines = 0;
    bool FDebugLines = true;

    TCommandType FCommandType = ctReqCti;
    int FGetOwnTellNoEchoCount = 0;
    int FRequestCTIEchoCount = 0;
    int FSMSSendEchoCount = 0;
    QString FGetOwnTellNoResult;
    QString FRequestCTIResult;
    QString FSMSSendResult;
    QString FSMSSendTelNo;        // destination of the SMS request last started
    bool FLateAnswerOwed = false; // a late echo was seen: its result line is still to come
    QString FSelfTelNo;
    std::optional<qint64> FLastCallTime;
    QString FLastCallTelNo;
};
