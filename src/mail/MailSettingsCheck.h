#pragma once

#include "MailJouken.h"
#include "MailSender.h"

#include <QString>

// The checks before a test mail and their warnings. "Empty" means no characters at all: a box
// holding blanks passes.
namespace MailCheckText {
inline const QString SenderEmpty = QStringLiteral("送信者メールアドレスを設定してください。");
inline const QString SmtpServerEmpty = QStringLiteral("SMTP (送信) サーバを設定してください。");
inline const QString SmtpPortEmpty = QStringLiteral("SMTP (送信) ポートを設定してください。");
inline const QString SmtpUserEmpty = QStringLiteral("SMTP (送信) ユーザ名を設定してください。");
inline const QString PopServerEmpty = QStringLiteral("POP3 (受信) サーバを設定してください。");
inline const QString PopPortEmpty = QStringLiteral("POP3 (受信) ポートを設定してください。");
inline const QString PopUserEmpty = QStringLiteral("POP3 (受信) ユーザ名を設定してください。");
inline const QString ToEmpty = QStringLiteral("送信先を設定してください。");
inline const QString SubjectEmpty = QStringLiteral("件名を設定してください。");
inline const QString TestMailSent =
    QStringLiteral("テスト送信しました。メールが届いているかを確認してください。");
inline const QString TestSuffix = QStringLiteral("(テスト)");
// Added to TestMailSent when a connection of the test mail went without encryption (the server
// offered no TLS).
inline const QString NoteSmtpPlain = QStringLiteral("（暗号化なしで送信しました）");
inline const QString NotePopPlain = QStringLiteral("（送信前の受信を暗号化なしで行いました）");
inline const QString NotePopAndSmtpPlain = QStringLiteral("（送信前の受信と送信を暗号化なしで行いました）");
} // namespace MailCheckText

// The result text of a test mail that was sent: TestMailSent, with a note when the mail or the
// POP3 log-in before it went without encryption.
QString TestMailSentText(const MailTransport &transport);

// The mail server settings: the warning of the first failing check, empty when all pass.
QString CheckMailSettings(const TMailJouken &mail);
// CheckMailSettings, then the To text and the subject of a test mail.
QString CheckTestMail(const TMailJouken &mail, const QString &toText, const QString &subject);
