#pragma once

#include <QByteArray>
#include <QString>

// Shift_JIS as Windows writes it (code page 932, Microsoft mapping: 0x8160 is U+FF5E).
// Every conversion between program text and the bytes of files, logs and the database goes
// through here.
namespace Cp932 {

// The byte CP932 writes for a character it cannot hold.
inline constexpr char DefaultChar = '?';
// What an undecodable byte sequence reads as.
inline constexpr char16_t Undecodable = u'\u30FB';

QByteArray fromUnicode(QStringView text);
// Appends what fromUnicode gives to out (reusing its storage).
void appendFromUnicode(QStringView text, QByteArray &out);
QString toUnicode(QByteArrayView bytes);
// The same; *undecodable becomes true when some bytes read as Undecodable (false otherwise).
QString toUnicode(QByteArrayView bytes, bool *undecodable);
// Appends what toUnicode gives to out; *undecodable becomes true when some bytes read as
// Undecodable (it is left alone otherwise).
void appendToUnicode(QByteArrayView bytes, QString &out, bool *undecodable = nullptr);
// The same written to out, which has room for bytes.size() characters (never more are written);
// returns the number of characters written.
qsizetype toUnicode(QByteArrayView bytes, char16_t *out, bool *undecodable);
// True when every byte of the text decodes (toUnicode would give no Undecodable for them).
bool decodes(QByteArrayView bytes);

// True when the byte opens a double-byte character.
constexpr bool isLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace Cp932
