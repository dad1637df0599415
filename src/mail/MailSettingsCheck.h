#pragma once

#include "MailJouken.h"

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
} // namespace MailCheckText

// The mail server settings: the warning of the first failing check, empty when all pass.
QString CheckMailSettings(const TMailJouken &mail);
// CheckMailSettings, then the To text and the subject of a test mail.
QString CheckTestMail(const TMailJouken &mail, const QString &toText, const QString &subject);
