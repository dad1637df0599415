#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace Fb {
class Database;
}

// One received SMS on its way to RECV_T.
struct TReply
{
    double DtRecv = 0.0; // when the PC received it
    qint32 ChNo = 0;     // the line (1-based)
    QString MyTelNo;     // the line's own number
    QString TelNo;       // the sender, in the program's one form of a number
    QString Message;     // line breaks as LF, no other control character
    bool OptOut = false; // taken as a request to send no more
    // The opt-out registers the number in REMOVENO (it was not there yet). The name is that of the
    // job row the number was sent from when the program knew it, otherwise the last send-log row's.
    bool Register = false;
    QString Name;
};

// One RECV_T row as the replies window and the tool list it.
struct TReplyRow
{
    qint32 RecvNo = 0;
    double DtRecv = 0.0;
    qint32 ChNo = 0;
    QString MyTelNo;
    QString TelNo;
    QString Message;
    bool OptOut = false;
    qint32 HisNo = 0; // 0: no send to the number before the reply
    qint32 LogNo = 0;
    QString Title; // of the run the reply answered; empty when unknown or gone
};

// What the replies window and the tool select: the days received (both included), a fragment of
// the number or the text (plain text, no wildcards; empty: any), the opt-outs only.
struct TReplyCondition
{
    QDate First;
    QDate Last;
    QString Filter;
    bool OptOutOnly = false;
};

namespace ReplyText {
// The memo of a number registered by a reply: this, then the reply's text.
inline const QString MemoPrefix = QStringLiteral("受信: ");
} // namespace ReplyText

// The statements that store one reply, in order: the RECV_T row (with the run and the send-log
// row of the last send to the number, looked up along LOG_T's TEL_NO index), and for a reply that
// registers its number the REMOVENO row, inserted only when no row holds the number yet. Every
// text is cut to its column.
QStringList ReplySql(const TReply &reply);

// The replies of the condition, newest first, each with the title of its run. The text filter is
// applied here on the texts as the program reads them, so that it is the same for every
// character. row() returning false stops the reading. Raises Fb::Error.
void SearchReplies(Fb::Database &db, const TReplyCondition &condition,
                   const std::function<bool(TReplyRow &&)> &row);
std::vector<TReplyRow> SearchReplies(Fb::Database &db, const TReplyCondition &condition);

// Marks a reply as taken (or no longer taken) for an opt-out. Raises Fb::Error.
void SetReplyOptOut(Fb::Database &db, qint32 recvNo, bool optOut);

// True when the row passes the condition's text filter and opt-out flag.
bool ReplyMatches(const TReplyRow &row, const TReplyCondition &condition);
