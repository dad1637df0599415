#include "Cp932.h"

#include <gtest/gtest.h>

namespace {

struct Pair
{
    const char *bytes;
    const char16_t *text;
};

// Microsoft's mapping, including the characters where it differs from plain Shift_JIS.
const Pair Pairs[] = {
    {"\x81\x60", u"\uFF5E"},       // wave dash: fullwidth tilde
    {"\x81\x5F", u"\uFF3C"},       // fullwidth reverse solidus
    {"\x81\x7C", u"\uFF0D"},       // fullwidth hyphen-minus
    {"\x87\x40", u"\u2460"},       // NEC special: circled digit one
    {"\x87\x82", u"\u2116"},       // NEC special: numero sign
    {"\xFA\x40", u"\u2170"},       // IBM extension: small roman numeral one
    {"\x96\xBC\x91\x4F", u"名前"}, // trail bytes in the ASCII range
    {"\xB1\xB2\xB3", u"ｱｲｳ"},      // half-width katakana
    {"abc 123", u"abc 123"},       {"", u""},
};

TEST(Cp932, DecodesAndEncodesMicrosoftMapping)
{
    for (const Pair &p : Pairs) {
        const QByteArray bytes(p.bytes);
        const QString text = QString::fromUtf16(p.text);
        EXPECT_EQ(Cp932::toUnicode(bytes), text) << p.bytes;
        EXPECT_EQ(Cp932::fromUnicode(text), bytes) << text.toStdString();
    }
}

TEST(Cp932, NecSelectedIbmExtensionsEncodeAsIbmExtensions)
{
    // Two codes for one character: both decode, the IBM code is written.
    EXPECT_EQ(Cp932::toUnicode(QByteArray("\xED\x40")), QStringLiteral("\u7E8A"));
    EXPECT_EQ(Cp932::toUnicode(QByteArray("\xFA\x5C")), QStringLiteral("\u7E8A"));
    EXPECT_EQ(Cp932::fromUnicode(u"\u7E8A"), QByteArray("\xFA\x5C"));
}

TEST(Cp932, CharactersItCannotHoldBecomeTheDefaultCharacter)
{
    // Hangul and an emoji (a surrogate pair) have no CP932 code: one '?' each.
    EXPECT_EQ(Cp932::fromUnicode(u"a\uD55Cb"), QByteArray("a?b"));
    EXPECT_EQ(Cp932::fromUnicode(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y"));
    EXPECT_EQ(Cp932::fromUnicode(u"あ\uD55Cい"), QByteArray("\x82\xA0?\x82\xA2"));
}

TEST(Cp932, BrokenBytesDecodeWithoutLosingTheRest)
{
    const QString undecodable(QChar(Cp932::Undecodable));
    // a lead byte cut off at the end
    EXPECT_EQ(Cp932::toUnicode(QByteArray("ab\x82")), QStringLiteral("ab") + undecodable);
    // an undefined double-byte code between valid text
    EXPECT_EQ(Cp932::toUnicode(QByteArray("\x82\xA0\x85\x40\x82\xA2")),
              QStringLiteral("あ") + undecodable + QStringLiteral("い"));
}

} // namespace
