#include "Cp932.h"

#include <algorithm>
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
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

int utf8Length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

} // namespace

namespace Cp932 {

QByteArray fromUnicode(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    if (isAscii(utf8.constData(), utf8.size()))
        return utf8;

    thread_local Converter conv("CP932", "UTF-8");
    iconv_t cd = conv.handle();
    QByteArray out;
    out.resize(utf8.size() * 2 + 4);
    char *in = const_cast<char *>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) { // cannot happen with the size above, but stay safe
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // A character CP932 cannot hold, or a broken tail: write the default character.
        const size_t skip = std::min<size_t>(inLeft, size_t(utf8Length(static_cast<unsigned char>(*in))));
        in += skip;
        inLeft -= skip;
        *dst++ = DefaultChar;
        --outLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(dst - out.data());
    return out;
}

QString toUnicode(QByteArrayView bytes)
{
    if (isAscii(bytes.data(), bytes.size()))
        return QString::fromLatin1(bytes);

    thread_local Converter conv("UTF-8", "CP932");
    iconv_t cd = conv.handle();
    QByteArray out;
    out.resize(bytes.size() * 3 + 4);
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *dst = out.data();
    size_t outLeft = size_t(out.size());
    static const QByteArray undecodable = QString(QChar(Undecodable)).toUtf8();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        // Undefined double-byte code or a lead byte cut off at the end: one replacement
        // character for the pair (or the lone byte).
        size_t skip = 1;
        if (isLeadByte(static_cast<unsigned char>(*in)) && inLeft >= 2
            && static_cast<unsigned char>(in[1]) >= 0x40)
            skip = 2;
        in += skip;
        inLeft -= skip;
        if (outLeft < size_t(undecodable.size())) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = size_t(out.size() - used);
        }
        memcpy(dst, undecodable.constData(), size_t(undecodable.size()));
        dst += undecodable.size();
        outLeft -= size_t(undecodable.size());
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(dst - out.data());
    return QString::fromUtf8(out);
}

} // namespace Cp932
