#pragma once

#include <QString>
#include <QStringList>

// The rule that takes a received SMS for a request to send no more: the reply, trimmed and folded
// (NFKC, which makes full-width letters and half-width katakana the same as their usual forms,
// then case folding), equals one of the opt-out words or begins with one. A reply that begins with
// a word and goes on with a negation ("停止しないでください", "解除不要") is not one: the sender
// asks for the opposite, and a number registered by mistake would lose every later message.
namespace OptOut {

// The words of a new installation.
inline const QStringList DefaultWords = {QStringLiteral("停止"),     QStringLiteral("配信停止"),
                                         QStringLiteral("ストップ"), QStringLiteral("STOP"),
                                         QStringLiteral("解除"),     QStringLiteral("不要")};

// What, after a word (blanks and a Japanese comma skipped), turns the reply into its opposite.
inline const QStringList Negations = {
    QStringLiteral("しない"),     QStringLiteral("しません"),       QStringLiteral("しなく"),
    QStringLiteral("せず"),       QStringLiteral("せぬ"),           QStringLiteral("はしない"),
    QStringLiteral("はしません"), QStringLiteral("はせず"),         QStringLiteral("されたくない"),
    QStringLiteral("不要"),       QStringLiteral("は不要"),         QStringLiteral("じゃない"),
    QStringLiteral("ではない"),   QStringLiteral("じゃありません"), QStringLiteral("ではありません"),
};

// The text as the rule compares it: NFKC, case folded, blanks at both ends removed.
QString Fold(const QString &text);

// The word (as configured) that makes the reply an opt-out; empty when none does. Empty words are
// ignored.
QString MatchingWord(const QString &reply, const QStringList &words);

// The words as stored in the configuration file: one text, the words separated by commas (a word
// cannot hold a comma). Blanks around a word and empty words are dropped.
QString JoinWords(const QStringList &words);
QStringList SplitWords(const QString &stored);

} // namespace OptOut
