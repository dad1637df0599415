// CP932 conversion against iconv converting whole texts: every BMP character, every single byte
// and every byte pair, and texts mixing them, convert exactly as iconv converts them (with the
// codec's default character and its replacement for undecodable bytes).
#include "Cp932.h"

#include <QString>

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Whole-text iconv with the codec's rules for what iconv cannot convert.
QByteArray referenceEncode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("CP932", "UTF-8");
    QByteArray out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        const unsigned char lead = static_cast<unsigned char>(*in);
        const size_t len = lead < 0x80             ? 1
                           : (lead & 0xE0) == 0xC0 ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 1;
        const size_t skip = std::min(inLeft, len);
        in += skip;
        inLeft -= skip;
        *dst++ = Cp932::DefaultChar;
        --outLeft;
    }
    iconv_close(cd);
    out.resize(dst - out.data());
    return out;
}

QString referenceDecode(const QByteArray &bytes)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    QByteArray out(bytes.size() * 4 + 8, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    const QByteArray undecodable = QString(QChar(Cp932::Undecodable)).toUtf8();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        size_t skip = 1;
        if (Cp932::isLeadByte(static_cast<unsigned char>(*in)) && inLeft >= 2 &&
            static_cast<unsigned char>(in[1]) >= 0x40)
            skip = 2;
        in += skip;
        inLeft -= skip;
        memcpy(dst, undecodable.constData(), size_t(undecodable.size()));
        dst += undecodable.size();
        outLeft -= size_t(undecodable.size());
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(dst - out.data());
    return QString::fromUtf8(out);
}

} // namespace

TEST(Cp932, EveryBmpCharacterEncodesAsIconvEncodesIt)
{
    for (char32_t u = 1; u < 0x10000; ++u) {
        if (QChar::isSurrogate(u))
            continue;
        // Between a kanji and an ASCII letter, so that the text is never all ASCII.
        const QString text = QStringLiteral("漢") + QChar(char16_t(u)) + QLatin1Char('A');
        ASSERT_EQ(Cp932::fromUnicode(text), referenceEncode(text)) << "U+" << std::hex << unsigned(u);
    }
}

TEST(Cp932, TextsEncodeAsIconvEncodesThem)
{
    const QString texts[] = {
        QStringLiteral("山田 太郎"),
        QStringLiteral("〒150-0001 東京都渋谷区神宮前1-2-3 ｺｰﾎﾟ101"),
        QStringLiteral("～〜‖−¢£¬"),
        QStringLiteral("\\~¥‾"),
        QStringLiteral("髙﨑①Ⅰ㈱"),
        QStringLiteral("plain ascii"),
        QString(),
        QStringLiteral("😀 outside the BMP"),
        QString(QChar(0xD800)) + QStringLiteral("lone high, lone low") + QChar(0xDC00) + QStringLiteral("名"),
    };
    for (const QString &t : texts)
        EXPECT_EQ(Cp932::fromUnicode(t), referenceEncode(t)) << t.toStdString();
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("名前")), QByteArray::fromHex("96bc914f"));
    EXPECT_EQ(Cp932::fromUnicode(QStringLiteral("～")), QByteArray::fromHex("8160"));
}

TEST(Cp932, EveryByteAndBytePairDecodesAsIconvDecodesIt)
{
    for (int b = 0; b < 256; ++b) {
        for (const QByteArray &bytes : {QByteArray(1, char(b)), QByteArray(QByteArray(1, char(b)) + 'A'),
                                        QByteArray(QByteArray("\x82\xa0") + char(b))}) {
            ASSERT_EQ(Cp932::toUnicode(bytes), referenceDecode(bytes)) << bytes.toHex().toStdString();
        }
    }
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int trail = 0; trail < 0x100; ++trail) {
            QByteArray pair;
            pair.append(char(lead)).append(char(trail));
            ASSERT_EQ(Cp932::toUnicode(pair), referenceDecode(pair)) << pair.toHex().toStdString();
            const QByteArray framed = QByteArray("x") + pair + "\x93\xfa";
            ASSERT_EQ(Cp932::toUnicode(framed), referenceDecode(framed)) << framed.toHex().toStdString();
        }
    }
}

TEST(Cp932, TextsRoundTrip)
{
    const QString text = QStringLiteral("<#名前#>様\r\n〒<#郵便番号#> <#住所#>～ｱｲｳ ①②③ 髙橋");
    EXPECT_EQ(Cp932::toUnicode(Cp932::fromUnicode(text)), text);
}
