// The one form of a phone number, whether it can be sent, and the message as it goes on the link.
#include "PhoneText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(PhoneText, TypedNumbersNormalisedAndJudged)
{
    struct Case
    {
        QString typed;
        QString normalised;
        bool sendable;
    };
    const Case cases[] = {
        {u"09077777777"_s, u"09077777777"_s, true},
        {u"090 7777 7777"_s, u"09077777777"_s, true},
        {u"０９０７７７７７７７７"_s, u"09077777777"_s, true},
        {u"090-7777-7777"_s, u"09077777777"_s, true},
        // every common hyphen: U+2010..U+2015, minus sign, full-width and the long-vowel marks
        {u"090‐7777‑7777‒"_s, u"09077777777"_s, true},
        {u"090–7777—7777―"_s, u"09077777777"_s, true},
        {u"090−7777－7777"_s, u"09077777777"_s, true},
        {u"090ー7777ｰ7777"_s, u"09077777777"_s, true},
        // blanks of every kind, TAB and the ideographic one included; zero-width characters
        {u"\t090　7777\u00A07777 \r\n"_s, u"09077777777"_s, true},
        {u"\uFEFF090\u200B77777777"_s, u"09077777777"_s, true},
        {u"+81 90-7777-7777"_s, u"+819077777777"_s, true},
        {u"＋８１９０７７７７７７７７"_s, u"+819077777777"_s, true},
        {u"110"_s, u"110"_s, true},                                      // shortest
        {u"12345678901234567890"_s, u"12345678901234567890"_s, true},    // 20 digits
        {u"123456789012345678901"_s, u"123456789012345678901"_s, false}, // 21
        {u"12"_s, u"12"_s, false},
        {u"+"_s, u"+"_s, false},
        {u""_s, u""_s, false},
        {u" -　ー "_s, u""_s, false},
        // what is not a number stays visible as typed
        {u"abc"_s, u"abc"_s, false},
        {u"090(7777)7777"_s, u"090(7777)7777"_s, false},
        {u"0+819077777777"_s, u"0+819077777777"_s, false}, // the import's "0" before "+81"
        {u"090,7777\r\nAT"_s, u"090,7777AT"_s, false},
        {u"090+7777"_s, u"090+7777"_s, false},
    };
    for (const Case &c : cases) {
        const QString n = NormalizeTelNo(c.typed);
        EXPECT_EQ(n, c.normalised) << c.typed.toStdString();
        EXPECT_EQ(IsSendableTelNo(n), c.sendable) << c.typed.toStdString();
        EXPECT_EQ(NormalizeTelNo(n), n) << "normalising twice changes " << c.typed.toStdString();
    }
}

TEST(PhoneText, MessageHasNoLineEndButLF)
{
    struct Case
    {
        const char *name;
        QString message;
        QString sent;
    };
    const Case cases[] = {
        {"plain", u"本日は山田様"_s, u"本日は山田様"_s},
        {"CR LF", u"a\r\nb"_s, u"a\nb"_s},
        {"lone CR", u"山田\rAT+SMS09088888888,x"_s, u"山田\nAT+SMS09088888888,x"_s},
        {"CR at the end", u"a\r"_s, u"a\n"_s},
        {"CR CR LF", u"a\r\r\nb"_s, u"a\n\nb"_s},
        {"LF CR", u"a\n\rb"_s, u"a\n\nb"_s},
        {"NUL", QString::fromUtf16(u"a\0b", 3), u"ab"_s},
        {"ESC", u"a\x1B[2Jb"_s, u"a[2Jb"_s},
        {"DEL",
         u"a\x7F"
         "b"_s,
         u"ab"_s},
        {"C1 control", u"a\u0085b\u009Bc"_s, u"abc"_s},
        {"TAB kept", u"a\tb"_s, u"a\tb"_s},
        {"line and paragraph separators", u"a\u2028b\u2029c"_s, u"a\nb\nc"_s},
        {"VT and FF", u"a\vb\fc"_s, u"abc"_s},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CleanSmsMessage(c.message), c.sent) << c.name;
}

} // namespace
