#include "Cp932.h"

#include <QChar>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace {

// iconv handles are not thread-safe; every thread keeps its own pair.
class Converter
{
public:
    Converter(const char *to, const char *from)
        : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv_open failed for CP932");
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    iconv_t handle()
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // reset shift state
        return m_cd;
    }

private:
    iconv_t m_cd;
};

bool isAscii(const char *p, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

// iconv is asked about each character once; its answers are kept for the life of the process,
// so a long text costs a table look-up per character instead of a trip through iconv (the job
// file of 100,000 rows holds a few hundred thousand texts). The answers are exactly iconv's: a
// character converts the same alone as inside a text, CP932 having no shift states.
// 0 means "not asked yet"; otherwise the answer + 1, or NoAnswer when iconv has none.
constexpr quint16 NoAnswer = 0xFFFF;
std::atomic<quint16> EncodeCache[0x10000]; // UTF-16 code unit -> CP932 code (one byte, or lead << 8 | trail)
std::atomic<quint16> DecodeCache[0x10000]; // single byte b at b, pair at lead << 8 | trail -> UTF-16 unit

// CP932 code of a character other than a surrogate, or NoAnswer.
quint16 encodeChar(char16_t u)
{
    const quint16 known = EncodeCache[u].load(std::memory_order_relaxed);
    if (known)
        return known == NoAnswer ? NoAnswer : quint16(known - 1);
    thread_local Converter conv("CP932", "UTF-8");
    const QByteArray utf8 = QString(QChar(u)).toUtf8();
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char out[4];
    char *dst = out;
    size_t outLeft = sizeof out;
    quint16 answer = NoAnswer;
    if (iconv(conv.handle(), &in, &inLeft, &dst, &outLeft) != size_t(-1) && inLeft == 0) {
        const auto *o = reinterpret_cast<const unsigned char *>(out);
        if (dst - out == 1)
            answer = o[0];
        else if (dst - out == 2)
            answer = quint16(o[0] << 8 | o[1]);
    }
    EncodeCache[u].store(answer == NoAnswer ? NoAnswer : quint16(answer + 1), std::memory_order_relaxed);
    return answer;
}

// The character of a single byte (count 1) or a lead and trail byte pair (count 2), or NoAnswer.
quint16 decodeCode(const unsigned char *bytes, int count)
{
    const quint16 index = count == 1 ? bytes[0] : quint16(bytes[0] << 8 | bytes[1]);
    const quint16 known = DecodeCache[index].load(std::memory_order_relaxed);
    if (known)
        return known == NoAnswer ? NoAnswer : quint16(known - 1);
    thread_local Converter conv("UTF-16LE", "CP932");
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(bytes));
    size_t inLeft = size_t(count);
    char out[8];
    char *dst = out;
    size_t outLeft = sizeof out;
    quint16 answer = NoAnswer;
    if (iconv(conv.handle(), &in, &inLeft, &dst, &outLeft) != size_t(-1) && inLeft == 0 && dst - out == 2) {
        const auto *o = reinterpret_cast<const unsigned char *>(out);
        const quint16 u = quint16(o[0] | o[1] << 8);
        if (u < 0xFFFE && !QChar::isSurrogate(u))
            answer = u;
    }
    DecodeCache[index].store(answer == NoAnswer ? NoAnswer : quint16(answer + 1), std::memory_order_relaxed);
    return answer;
}

bool isAscii16(const char16_t *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

} // namespace

namespace Cp932 {

void appendFromUnicode(QStringView text, QByteArray &out)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    const qsizetype start = out.size();
    out.resize(start + n * 2);
    char *dst = out.data() + start;
    if (isAscii16(p, n)) {
        for (qsizetype i = 0; i < n; ++i)
            *dst++ = char(p[i]);
        out.truncate(dst - out.constData());
        return;
    }
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (QChar::isSurrogate(u)) {
            // Nothing outside the BMP is in CP932: one default character for a pair or a lone half.
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1]))
                ++i;
            *dst++ = DefaultChar;
            continue;
        }
        const quint16 code = encodeChar(u);
        if (code == NoAnswer) {
            *dst++ = DefaultChar;
        } else if (code < 0x100) {
            *dst++ = char(code);
        } else {
            *dst++ = char(code >> 8);
            *dst++ = char(code & 0xFF);
        }
    }
    out.truncate(dst - out.constData());
}

QByteArray fromUnicode(QStringView text)
{
    QByteArray out;
    appendFromUnicode(text, out);
    return out;
}

QString toUnicode(QByteArrayView bytes)
{
    return toUnicode(bytes, nullptr);
}

QString toUnicode(QByteArrayView bytes, bool *undecodable)
{
    if (undecodable)
        *undecodable = false;
    if (isAscii(bytes.data(), bytes.size()))
        return QString::fromLatin1(bytes);
    QString out;
    appendToUnicode(bytes, out, undecodable);
    return out;
}

void appendToUnicode(QByteArrayView bytes, QString &out, bool *undecodable)
{
    if (isAscii(bytes.data(), bytes.size())) {
        out.append(QLatin1StringView(bytes.data(), bytes.size()));
        return;
    }
    const qsizetype start = out.size();
    out.resize(start + bytes.size()); // never more characters than bytes
    const qsizetype n = toUnicode(bytes, reinterpret_cast<char16_t *>(out.data()) + start, undecodable);
    out.truncate(start + n);
}

qsizetype toUnicode(QByteArrayView bytes, char16_t *out, bool *undecodable)
{
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    char16_t *dst = out;
    bool bad = false;
    qsizetype i = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            *dst++ = in[i++];
            continue;
        }
        if (isLeadByte(in[i])) {
            if (i + 1 < n) {
                // A pair asked about before, the usual case, without a call.
                const quint16 known =
                    DecodeCache[quint16(in[i] << 8 | in[i + 1])].load(std::memory_order_relaxed);
                const quint16 u = known && known != NoAnswer ? quint16(known - 1) : decodeCode(in + i, 2);
                if (u != NoAnswer) {
                    *dst++ = u;
                    i += 2;
                    continue;
                }
                // Undefined double-byte code: one replacement character for the pair, or for
                // the lead byte alone when the next byte cannot be a trail byte.
                *dst++ = Undecodable;
                bad = true;
                i += in[i + 1] >= 0x40 ? 2 : 1;
                continue;
            }
            *dst++ = Undecodable; // a lead byte cut off at the end
            bad = true;
            ++i;
            continue;
        }
        const quint16 u = decodeCode(in + i, 1);
        bad = bad || u == NoAnswer;
        *dst++ = u == NoAnswer ? Undecodable : char16_t(u);
        ++i;
    }
    if (undecodable && bad)
        *undecodable = true;
    return dst - out;
}

bool decodes(QByteArrayView bytes)
{
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (in[i] < 0x80) {
            ++i;
            continue;
        }
        if (isLeadByte(in[i])) {
            if (i + 1 >= n || decodeCode(in + i, 2) == NoAnswer)
                return false;
            i += 2;
            continue;
        }
        if (decodeCode(in + i, 1) == NoAnswer)
            return false;
        ++i;
    }
    return true;
}

} // namespace Cp932
