#include "OptOut.h"

#include <gtest/gtest.h>

// The opt-out rule on the default words: equal to a word or beginning with one, after trimming and
// folding of width and case; a negation right after the word turns it into its opposite.
TEST(OptOut, TheDefaultWords)
{
    struct Case
    {
        QString reply;
        QString word; // empty: no opt-out
    };
    const Case cases[] = {
        {QStringLiteral("停止"), QStringLiteral("停止")},
        {QStringLiteral("  停止。\r\n"), QStringLiteral("停止")},
        {QStringLiteral("配信停止をお願いします"), QStringLiteral("配信停止")},
        {QStringLiteral("ｽﾄｯﾌﾟ"), QStringLiteral("ストップ")}, // half-width katakana
        {QStringLiteral("ＳＴＯＰ"), QStringLiteral("STOP")},  // full-width letters
        {QStringLiteral("STOP please"), QStringLiteral("STOP")},
        {QStringLiteral("stop"), QStringLiteral("STOP")},
        {QStringLiteral("　不要です"), QStringLiteral("不要")}, // ideographic blank
        {QStringLiteral("停止しないでください"), QString()},
        {QStringLiteral("停止 しないで"), QString()},
        {QStringLiteral("停止は不要です"), QString()},
        {QStringLiteral("解除しません"), QString()},
        {QStringLiteral("不要じゃない"), QString()},
        {QStringLiteral("配信を停止して"), QString()}, // the word is not at the start
        {QStringLiteral("ありがとう"), QString()},
        {QString(), QString()},
        {QStringLiteral("\t\n"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OptOut::MatchingWord(c.reply, OptOut::DefaultWords), c.word) << c.reply.toStdString();
}

// The words as the settings keep them: no words means no opt-out; blanks, empty words and commas
// inside a line do not make words of their own.
TEST(OptOut, WordsAsStored)
{
    EXPECT_EQ(OptOut::MatchingWord(QStringLiteral("停止"), {}), QString());
    EXPECT_EQ(OptOut::MatchingWord(QStringLiteral("停止"), {QString(), QStringLiteral(" ")}), QString());
    const QStringList typed = {QStringLiteral(" やめて "), QString(), QStringLiteral("NO,いらない")};
    const QString stored = OptOut::JoinWords(typed);
    EXPECT_EQ(stored, QStringLiteral("やめて,NO,いらない"));
    EXPECT_EQ(OptOut::SplitWords(stored),
              (QStringList{QStringLiteral("やめて"), QStringLiteral("NO"), QStringLiteral("いらない")}));
    EXPECT_EQ(OptOut::MatchingWord(QStringLiteral("ｲﾗﾅｲ"), OptOut::SplitWords(stored)), QString());
    EXPECT_EQ(OptOut::MatchingWord(QStringLiteral("no thanks"), OptOut::SplitWords(stored)),
              QStringLiteral("NO"));
}
