#pragma once

#include "Bsmtp.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Builds the bytes of one Internet mail: ASCII headers (non-ASCII words as RFC 2047 encoded words in
// UTF-8), a text/plain UTF-8 body in base64, every line ending CR LF.
namespace MailMessage {

struct Content
{
    Bsmtp::Mailbox From;
    QList<Bsmtp::Mailbox> To;
    QList<Bsmtp::Mailbox> Cc; // Bcc recipients never appear in the message
    QString Subject;
    QString Body;
    QDateTime Date;
    QByteArray MessageId; // with its angle brackets
};

QByteArray Build(const Content &content);

// "Sun, 13 Dec 2026 09:21:11 +0900"
QByteArray FormatDate(const QDateTime &when);
// A fresh "<unique@domain>", the domain taken from the sender's address when it has a usable one.
QByteArray NewMessageId(const QString &senderAddress);
// Header text for unstructured text (the subject): plain when it is short printable ASCII, else
// encoded words of at most 75 characters, joined by CR LF + blank so that the header folds.
QByteArray EncodeUnstructured(const QString &text);
// "addr@example.jp", or a display name (quoted or encoded) + " <addr@example.jp>".
QByteArray FormatMailbox(const Bsmtp::Mailbox &mailbox);

} // namespace MailMessage
