#pragma once

#include <QList>
#include <QString>

// The mail library the program talks to. It takes the same argument texts the program has always
// passed to its mail library and reads the same results, and does the protocol work with libcurl:
//
//   server text     host + TAB + port ("smtp.example.jp\t587"); port 465 (SMTP) and 995 (POP3) mean
//                   TLS from the first byte, any other port upgrades with STARTTLS/STLS when the
//                   server offers it
//   recipient list  addresses separated by TAB; the items "cc" and "bcc" start the Cc and Bcc parts
//   sender text     sender, or sender + TAB + user ":" password, or that + TAB + mechanism
//                   (LOGIN, CRAM-MD5, PLAIN); without a mechanism the server's best one is used
//   POP3 password   "a " + password asks for APOP
//
// Every call is independent (one connection, one libcurl handle), so calls from several threads
// may run at once. Nothing here writes a log; the caller logs the result.
namespace Bsmtp {

// What a failed call reports: a numeric code (libcurl's CURLcode, or one of the codes below for
// arguments refused before any connection) and a short English description for diagnosis. The
// description never holds a password.
struct Status
{
    int Code = 0;
    QString Text;
    // After a successful call: the commands (log-in, mail) went over TLS, from the first byte or
    // after STARTTLS/STLS. False when the server offered no TLS and the call went on in the clear.
    bool Encrypted = false;
};

// Codes for arguments refused before any connection; they match libcurl's codes of the same
// meaning so that one table explains every number in the log.
inline constexpr int ErrBadServer = 3;    // CURLE_URL_MALFORMAT: host or port unusable
inline constexpr int ErrBadArgument = 43; // CURLE_BAD_FUNCTION_ARGUMENT: no sender or no recipient

// Logs in to a POP3 server and sends the command (normally "STAT"). The folder is where a
// retrieving command would store mail; STAT stores nothing. Greater than 0: logged in.
int BPOP3(const QString &serverAndPort, const QString &user, const QString &passwordText,
          const QString &command, const QString &folder, Status *status);

// Sends one mail. attachments is a list of file paths; none is supported (it must be empty).
// Not 0: the server accepted the mail for every recipient.
int BSendMail(const QString &serverAndPort, const QString &recipients, const QString &senderText,
              const QString &subject, const QString &body, const QString &attachments, Status *status);

// How the argument texts are read; exposed for the tests.
struct Mailbox
{
    QString Display; // display name, may be empty
    QString Address; // without angle brackets
    bool operator==(const Mailbox &) const = default;
};

struct Recipients
{
    QList<Mailbox> To;
    QList<Mailbox> Cc;
    QList<Mailbox> Bcc;
};

struct Server
{
    QString Host;
    int Port = 0;
    bool Ok = false;
};

struct SenderLogin
{
    Mailbox Sender;
    bool Authenticate = false;
    QString User;
    QString Password;
    QString Mechanism; // empty: the server's best
    bool Ok = false;
};

// "host\tport"; a missing or empty port gives defaultPort; a port that is not 1..65535 fails.
Server ParseServer(const QString &serverAndPort, int defaultPort);
// One item "<a@b>", "Name <a@b>" or "a@b".
Mailbox ParseMailbox(const QString &item);
// The TAB-separated list. Items without "@" that stand right before an address of the same part
// are the words of its display name ("山田 <y@example.jp>" arrives as "<山田>", "<y@example.jp>").
Recipients ParseRecipients(const QString &list);
SenderLogin ParseSender(const QString &senderText);

} // namespace Bsmtp
