/*
 * Turns a CSV or text file of CP932 bytes into call destinations and hands them to a
 * TDestinationTarget. TCsvSource holds the whole file and counts its lines. importLines walks
 * those lines with LineCursor and passes each one to CsvBytesToDestination, which either decodes
 * the line and splits it as text or, with kakomu, cuts it as bytes and decodes only the mapped
 * values, then applies the import's number rule. A TTelNoSet seeded with the target's numbers sets
 * repeated numbers aside, and each new destination then gets the next order number and is
 * appended. PreviewCsv runs the same walk on a copy of the first lines with a target that keeps
 * nothing, and TCsvImportSettings carries the mapping and options to and from the configuration
 * file.
 */
#include "CsvImport.h"

#include "CallData.h"
#include "Cp932.h"
#include "FileKind.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr char16_t Quote = u'"';
constexpr char QuoteByte = '"';
constexpr char16_t Comma = u',';
// Width of a column label's value, in CP932 bytes, used by CsvColumnLabel for both the cut and the
// padding.
constexpr int LabelBytes = 20;

// Blanks and control characters, as the splitting and the trimming see them.
inline bool isSpace(char16_t c)
{
    // Everything up to U+0020 counts, tab, CR and LF included; nothing above it does, so an
    // ideographic space U+3000 stays inside a value.
    return c <= u' ';
}

// Shrinks the view from both ends by isSpace; an all-blank view ends with b == e and comes back
// empty.
QStringView trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isSpace(s[b].unicode()))
        ++b;
    while (e > b && isSpace(s[e - 1].unicode()))
        --e;
    return s.mid(b, e - b);
}

QString boolText(bool on)
{
    return on ? QStringLiteral("-1") : QStringLiteral("0");
}

} // namespace

const QString &DestFieldName(int field)
{
    // The table holds pointers to the shared texts rather than copies; field indexes it directly,
    // so it must be one of DestField's positions below Count.
    static const QString *const names[DestField::Count] = {&CsvImportText::FieldTelNo, &CsvImportText::FieldName,
                                                           &CsvImportText::FieldZip, &CsvImportText::FieldAddress};
    return *names[field];
}

void SplitCsvValues(QStringView line, QStringList &values)
{
    // Example: the line 'a , "b""c" ,,x,' gives a, b"c, an empty value, x and an empty value. A
    // blank inside an unquoted value ends it, so "a b" gives two values, and an empty or all-blank
    // line gives none.
    values.clear();
    const char16_t *p = line.utf16();
    const char16_t *const end = p + line.size();
    while (p < end && isSpace(*p))
        ++p;
    while (p < end) {
        if (*p == Quote) {
            QString value;
            ++p;
            while (p < end) {
                if (*p == Quote) {
                    // A quote followed by another is an escaped quote; any other quote closes the
                    // value, and text right after it (as in "ab"cd) becomes a value of its own on
                    // the next pass.
                    if (p + 1 < end && p[1] == Quote) {
                        value.append(QChar(Quote));
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                // Copies the run up to the next quote in one step; without a closing quote the
                // value runs to the end of the line.
                const char16_t *run = p;
                while (p < end && *p != Quote)
                    ++p;
                value.append(QStringView(run, p - run));
            }
            values.append(value);
        } else {
            const char16_t *start = p;
            while (p < end && !isSpace(*p) && *p != Comma)
                ++p;
            values.append(QStringView(start, p - start).toString());
        }
        // Only one comma is taken between values; a second comma right after it starts an empty
        // unquoted value on the next pass.
        while (p < end && isSpace(*p))
            ++p;
        if (p < end && *p == Comma) {
            // Only a comma that is the very last unit adds the trailing empty value; a comma
            // followed only by blanks up to the end adds none.
            if (p + 1 == end)
                values.append(QString());
            ++p;
            while (p < end && isSpace(*p))
                ++p;
        }
    }
}

QStringList SplitCsvValues(QStringView line)
{
    QStringList values;
    SplitCsvValues(line, values);
    return values;
}

QString QuoteEveryValue(QStringView line)
{
    // Example: 'a,"b",c' becomes '"a","b","c"' and an empty line becomes a pair of quotes; every
    // quote of the input is dropped, so a comma inside quotes also becomes a separator.
    QString out;
    out.reserve(line.size() + 16);
    out.append(QChar(Quote));
    for (const QChar c : line) {
        if (c == QChar(Quote))
            continue;
        if (c == QChar(Comma))
            out.append(QStringLiteral("\",\""));
        else
            out.append(c);
    }
    out.append(QChar(Quote));
    return out;
}

namespace {

// Shared by NormalizeImportTelNo and the byte path of CsvBytesToDestination. Example:
// "90-1234-5678" takes the fast path, becomes "9012345678" and then "09012345678"; an empty
// result, such as from "-" alone, gets no "0".
void applyImportTelNoRule(QString &number)
{
    // Digits and ASCII hyphens, the usual case, need only the hyphens removed.
    const bool plain = std::all_of(number.cbegin(), number.cend(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return (c >= u'0' && c <= u'9') || c == u'-';
    });
    if (plain)
        number.remove(QLatin1Char('-'));
    else
        NormalizeTelNoInPlace(number);
    if (!number.isEmpty() && number.front() != QLatin1Char('0'))
        number.prepend(QLatin1Char('0'));
}

} // namespace

QString NormalizeImportTelNo(QStringView value)
{
    QString number = value.toString();
    applyImportTelNoRule(number);
    return number;
}

bool IsBlankLine(QStringView line)
{
    return trimmed(line).isEmpty();
}

QString CsvColumnLabel(int k, int count, const QString &value)
{
    // Example: count 12 gives width 2, so column 3 starts " 3：" and column 10 starts "10：".
    const int width = int(QString::number(count).size());
    // The first 20 bytes of the value in CP932, never half of a double-byte character.
    qsizetype bytes = 0;
    qsizetype cut = 0;
    // Measures one character at a time, a surrogate pair as one, by its CP932 length, and stops at
    // the first that would pass 20 bytes, so the cut is always a prefix. Example: 19 single-byte
    // characters and then a double-byte one give 19 + 2 = 21 > 20, so 19 characters are kept and
    // one blank of padding follows.
    while (cut < value.size()) {
        const qsizetype len =
            value.at(cut).isHighSurrogate() && cut + 1 < value.size() && value.at(cut + 1).isLowSurrogate() ? 2 : 1;
        const qsizetype n = Cp932::fromUnicode(QStringView(value).mid(cut, len)).size();
        if (bytes + n > LabelBytes)
            break;
        bytes += n;
        cut += len;
    }
    // Padded to 20 bytes as well, the width the value takes in a fixed-pitch font, so that what
    // follows the label lines up.
    return QString::number(k).rightJustified(width, QLatin1Char(' ')) + QStringLiteral("：") + value.left(cut) +
           QString(LabelBytes - bytes, QLatin1Char(' '));
}

QStringList CsvColumnLabels(const QString &firstLine)
{
    // The values come from SplitCsvValues; k runs from 1, and count is the number of values, so
    // every label gets the same number width.
    const QStringList values = SplitCsvValues(firstLine);
    QStringList labels;
    labels.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        labels.append(CsvColumnLabel(int(i + 1), int(values.size()), values.at(i)));
    return labels;
}

// ---------------------------------------------------------------------------------------------
// Settings

std::array<int, DestField::Count> TCsvImportSettings::parseSelected(const QString &text)
{
    // Example: "2,0,,5,9" gives {2, 0, -1, 5}: the empty entry is not read as an integer and
    // leaves -1, and the fifth entry lies past Count and is ignored.
    std::array<int, DestField::Count> columns{-1, -1, -1, -1};
    if (text.isEmpty())
        return columns;
    const QStringList entries = text.split(QLatin1Char(','));
    for (qsizetype i = 0; i < entries.size() && i < DestField::Count; ++i)
        if (const auto v = parseIniInt(entries.at(i)))
            columns[size_t(i)] = *v;
    return columns;
}

QString TCsvImportSettings::selectedText() const
{
    QStringList entries;
    // Always Count entries, so {2, -1, -1, 5} gives "2,,,5", which parseSelected reads back the
    // same.
    for (const int c : columns)
        entries.append(c >= 0 ? QString::number(c) : QString());
    return entries.join(QLatin1Char(','));
}

TCsvImportSettings TCsvImportSettings::read()
{
    TCsvImportSettings s;
    // Each key's own default text goes to ReadIniString; the fallbacks below apply only when the
    // returned text does not parse.
    auto get = [](const IniKey &k) { return ReadIniString(k.section, k.key, k.defaultValue); };
    s.columns = parseSelected(get(IniKeys::CsvSelected));
    s.addrNum = parseIniInt(get(IniKeys::CsvAddrNum)).value_or(1);
    s.dedup = parseIniBool(get(IniKeys::CsvJufukuTel), true);
    s.kakomu = parseIniBool(get(IniKeys::CsvKakomu), true);
    s.hasTitle = parseIniBool(get(IniKeys::CsvHasTitle), false);
    return s;
}

void TCsvImportSettings::write() const
{
    auto put = [](const IniKey &k, const QString &v) { WriteIniString(k.section, k.key, v); };
    put(IniKeys::CsvSelected, selectedText());
    put(IniKeys::CsvAddrNum, QString::number(addrNum));
    put(IniKeys::CsvJufukuTel, boolText(dedup));
    put(IniKeys::CsvKakomu, boolText(kakomu));
    put(IniKeys::CsvHasTitle, boolText(hasTitle));
}

// ---------------------------------------------------------------------------------------------
// Targets

int TJobDestinations::destinationCount() const
{
    return m_list.Count();
}

qint32 TJobDestinations::lastOrdNo() const
{
    // The order number of the last row, from which the import continues; 0 for an empty list.
    return m_list.Count() > 0 ? m_list.Items(m_list.Count() - 1)->OrdNo : 0;
}

void TJobDestinations::collectTelNos(TTelNoSet &numbers) const
{
    // Each row's TelNo goes into the set as it is stored, with no import rule applied.
    for (int i = 0; i < m_list.Count(); ++i)
        numbers.insert(m_list.Items(i)->TelNo);
}

void TJobDestinations::reserveDestinations(qsizetype additional)
{
    // Caps the hint so that the current row count plus the reserve stays within int.
    m_list.Reserve(int(std::min<qsizetype>(additional, std::numeric_limits<int>::max() - m_list.Count())));
}

void TJobDestinations::appendDestination(TDestination &&d)
{
    // Only these five fields come from d; every new row starts as not sent.
    TCallDataObject *row = m_list.Add();
    row->OrdNo = d.OrdNo;
    row->TelNo = std::move(d.TelNo);
    row->CustName = std::move(d.CustName);
    row->ZipCd = std::move(d.ZipCd);
    row->Address = std::move(d.Address);
    row->ResultCd = CallResult::NotSent;
}

void RecountJobTotals(TPeltoTelObject &job)
{
    qint32 ok = 0;
    qint32 ng = 0;
    qint32 doNotSend = 0;
    // Example: 10 rows with 3 Success, 2 Failure, 1 DoNotSend and 4 of any other result give
    // CallCnt 5, NotCallCnt 1 and NonCnt 10 - 5 - 1 = 4, so every other result counts as not yet
    // called.
    for (int i = 0; i < job.Count(); ++i) {
        switch (job.Items(i)->ResultCd) {
        case CallResult::Success: ++ok; break;
        case CallResult::Failure: ++ng; break;
        case CallResult::DoNotSend: ++doNotSend; break;
        default: break;
        }
    }
    job.TelCount = job.Count();
    job.TotalCnt = job.Count();
    job.ConOKCnt = ok;
    job.ConNGCnt = ng;
    job.CallCnt = ok + ng;
    job.NotCallCnt = doNotSend;
    job.NonCnt = job.TotalCnt - job.CallCnt - doNotSend;
}

// ---------------------------------------------------------------------------------------------
// Source

bool TCsvSource::load(const QString &path, QString *error)
{
    // Only a regular file, opened without waiting on it (a named pipe would block until written).
    FileKind::Kind kind = FileKind::Kind::Regular;
    // kind tells why the open failed; errno is read right away, before any other call can change
    // it.
    const int fd = FileKind::openRegularForRead(path, &kind);
    if (fd < 0) {
        const int code = errno;
        // A regular file that failed, or a missing one, gets the system text for errno; any other
        // kind gets a message naming the kind, with the path in native separators.
        if (error)
            *error = kind == FileKind::Kind::Regular || kind == FileKind::Kind::Missing
                         ? qt_error_string(code)
                         : FileKind::notRegularMessage(QDir::toNativeSeparators(path), kind);
        return false;
    }
    QFile f;
    // The QFile takes the descriptor over with AutoCloseHandle.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QByteArray bytes = f.readAll();
    // A read error discards whatever was read and the source keeps its old bytes, because setBytes
    // runs only after a complete read.
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = f.errorString();
        return false;
    }
    setBytes(std::move(bytes));
    return true;
}

void TCsvSource::setBytes(QByteArray bytes)
{
    m_bytes = std::move(bytes);
    // Example: "a\nb" counts 2, "a\n" 1, "\n\n" 2 and an empty buffer 0, which are the same lines
    // that LineCursor yields.
    m_lineCount = m_bytes.count('\n');
    if (!m_bytes.isEmpty() && !m_bytes.endsWith('\n'))
        ++m_lineCount;
}

namespace {

// Walks the lines of a byte buffer: LF ends a line, a CR right before it is dropped.
class LineCursor
{
public:
    // Keeps pointers into bytes, so the buffer must stay alive and unchanged while the cursor is
    // used.
    explicit LineCursor(const QByteArray &bytes)
        : m_p(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {}
    bool next(QByteArrayView &line)
    {
        if (m_p >= m_end)
            return false;
        // memchr finds the next LF; without one, the rest of the buffer is the last line.
        const char *nl = static_cast<const char *>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
        const char *stop = nl ? nl : m_end;
        const char *e = stop;
        // A CR is dropped only right before an LF; a CR at the end of an unterminated last line
        // stays.
        if (nl && e > m_p && e[-1] == '\r')
            --e;
        line = QByteArrayView(m_p, e - m_p);
        m_p = nl ? nl + 1 : m_end;
        return true;
    }

private:
    const char *m_p;
    const char *m_end;
};

} // namespace

QString TCsvSource::firstLine() const
{
    LineCursor cursor(m_bytes);
    QByteArrayView line;
    // Only the first line is decoded, so the cost does not depend on the size of the file.
    return cursor.next(line) ? Cp932::toUnicode(line) : QString();
}

// ---------------------------------------------------------------------------------------------
// Duplicate test

quint64 TTelNoSet::digitKey(const QString &number)
{
    // Empty text, more than 18 characters, or any character outside ASCII 0-9 gives 0, which sends
    // the number to the string set.
    const qsizetype n = number.size();
    if (n < 1 || n > 18)
        return 0;
    quint64 value = 0;
    for (const QChar ch : number) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9')
            return 0;
        // Example: "090" gives 3 << 60 | 90 and "90" gives 2 << 60 | 90.
        value = value * 10 + (c - u'0');
    }
    // 18 digits stay below 2^60: the length goes above them ("090" and "90" differ), and the key
    // is never 0.
    return quint64(n) << 60 | value;
}

size_t TTelNoSet::slotOf(quint64 key) const
{
    // Multiplies by a fixed odd constant and keeps the top log2(m_size) bits, so the slot is
    // always below m_size. Callers reach this only once a table exists, since a shift by 64 is
    // undefined.
    return size_t((key * 0x9E3779B97F4A7C15ull) >> m_shift);
}

void TTelNoSet::rehash(size_t size)
{
    // calloc gives all-zero slots, which all read as empty; a failure throws before anything
    // changes, so the old table stays whole.
    auto *fresh = static_cast<quint64 *>(std::calloc(size, sizeof(quint64)));
    if (!fresh)
        throw std::bad_alloc();
    // The old table stays alive in old until its keys have moved, and it is freed on return.
    std::unique_ptr<quint64[], Free> old(m_slots.release());
    const size_t oldSize = m_size;
    m_slots.reset(fresh);
    m_size = size;
    // Example: 64 slots give a shift of 58, so slotOf keeps 6 bits; size must be a power of two
    // for this and for the mask.
    m_shift = 64 - std::countr_zero(size);
    const size_t mask = size - 1;
    // Each old key is placed again by linear probing from its new slot; with no digit keys, as on
    // the first allocation, the loop does nothing.
    for (size_t k = 0; k < oldSize && m_digitCount > 0; ++k) {
        const quint64 key = old[k];
        if (!key)
            continue;
        size_t i = slotOf(key);
        while (fresh[i])
            i = (i + 1) & mask;
        fresh[i] = key;
    }
}

void TTelNoSet::reserve(qsizetype n)
{
    // At most half full.
    size_t size = m_size ? m_size : 64;
    // Doubles from the current size, or from 64 when there is no table, until n fits at half load,
    // and never shrinks. Example: n = 1000 gives 2048. Without a table, even n = 0 allocates 64
    // slots.
    while (size < size_t(2 * std::max<qsizetype>(n, 0)))
        size *= 2;
    if (size != m_size)
        rehash(size);
}

bool TTelNoSet::insert(const QString &number)
{
    const quint64 key = digitKey(number);
    // Non-digit text, an empty number included, is kept in m_other.
    if (!key)
        return m_other.insert(number).second;
    // Grows before inserting, so the table is at most half full afterwards and a probe always
    // reaches an empty slot. Example: 64 slots with 31 keys need 64, so nothing grows; with 32
    // keys they need 66, so the table doubles to 128.
    if (m_size < size_t(2 * (m_digitCount + 1)))
        rehash(m_size ? m_size * 2 : 64);
    const size_t mask = m_size - 1;
    // Linear probing: finding the same key ends the search as a duplicate, and an empty slot takes
    // the key.
    for (size_t i = slotOf(key);; i = (i + 1) & mask) {
        if (m_slots[i] == key)
            return false;
        if (!m_slots[i]) {
            m_slots[i] = key;
            ++m_digitCount;
            return true;
        }
    }
}

void TTelNoSet::prefetch(const QString &number) const
{
    const quint64 key = digitKey(number);
    // Only a hint to the processor through a GCC and Clang builtin; the set is unchanged, and
    // nothing happens without a table or for non-digit text.
    if (key && m_size)
        __builtin_prefetch(&m_slots[slotOf(key)]);
}

bool TTelNoSet::contains(const QString &number) const
{
    const quint64 key = digitKey(number);
    if (!key)
        return m_other.count(number) != 0;
    // With no table, no digit key was ever inserted.
    if (!m_size)
        return false;
    const size_t mask = m_size - 1;
    // Probes as insert does; the half-full rule makes an empty slot end every miss.
    for (size_t i = slotOf(key);; i = (i + 1) & mask) {
        if (m_slots[i] == key)
            return true;
        if (!m_slots[i])
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Import

namespace {

inline bool isSpaceUnit(char c)
{
    // The byte is compared unsigned, so CP932 bytes at 0x80 and above never count as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

inline bool isSpaceUnit(char16_t c)
{
    return c <= 0x20;
}

// Bit 7 of every byte of the word that equals b (exact for the lowest such byte).
inline quint64 bytesEqual(quint64 word, unsigned char b)
{
    // The XOR turns each byte equal to b into zero; subtracting one from every byte and masking
    // with ~x then sets bit 7 where a byte was zero.
    const quint64 x = word ^ (0x0101010101010101ull * b);
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// The first comma (and, with quotes, the first quote too) at or after from; n when none. Bytes
// are looked at eight at a time.
template <bool Quotes> qsizetype nextStop(const char *p, qsizetype from, qsizetype n)
{
    // Loads eight bytes at a time with memcpy, which allows any alignment; the bytes after the
    // last full word are checked one by one below.
    for (; from + 8 <= n; from += 8) {
        quint64 word;
        std::memcpy(&word, p + from, 8);
        quint64 hits = bytesEqual(word, ',');
        if constexpr (Quotes)
            hits |= bytesEqual(word, '"');
        if (hits)
            return from + (std::countr_zero(hits) >> 3);
    }
    for (; from < n; ++from)
        if (p[from] == ',' || (Quotes && p[from] == '"'))
            return from;
    return n;
}

template <bool Quotes> qsizetype nextStop(const char16_t *p, qsizetype from, qsizetype n)
{
    // Text is searched one unit at a time.
    for (; from < n; ++from)
        if (p[from] == u',' || (Quotes && p[from] == u'"'))
            return from;
    return n;
}

template <typename Ch> qsizetype nextComma(const Ch *p, qsizetype from, qsizetype n)
{
    return nextStop<false>(p, from, n);
}

// The cutting of SplitQuotedEveryValue, on text or on bytes. Linear: a quoted value is scanned
// once, and a scan that finds no closing quote can happen only once per line (behind it every run
// of quotes has an even length, so a later value that starts with a quote finds its closing one).
template <typename Ch> bool cutQuoted(const Ch *p, qsizetype n, std::vector<TCsvCut> &cuts)
{
    // cuts is reused from line to line: it grows while cutting and is resized to the values found
    // at the end, keeping its memory. Every line gives at least one cut: an empty line gives one
    // empty cut, and a trailing comma adds one more empty cut.
    size_t used = 0;
    bool kept = false;
    qsizetype start = 0;
    for (;;) {
        if (used == cuts.size())
            cuts.resize(cuts.size() * 2 + 8);
        TCsvCut &cut = cuts[used++];
        cut = TCsvCut();
        // begin includes any blanks before an opening quote, and cutValue keeps them in the value.
        cut.begin = start;
        qsizetype j = start;
        while (j < n && isSpaceUnit(p[j]))
            ++j;
        qsizetype from = start;
        if (j < n && p[j] == Ch('"')) {
            bool comma = false;
            qsizetype k = j + 1;
            for (;;) {
                // Stops at each comma or quote inside the value: a comma marks that the value
                // keeps commas, a doubled quote is skipped whole, and a lone quote closes.
                k = nextStop<true>(p, k, n);
                if (k >= n)
                    break;
                if (p[k] == Ch(',')) {
                    comma = true;
                    ++k;
                } else if (k + 1 < n && p[k + 1] == Ch('"')) {
                    k += 2; // a doubled quote
                } else {
                    break; // the closing quote
                }
            }
            // Without a closing quote, from stays at start and the value ends at its first comma,
            // as if it had no quote.
            if (k < n) {
                from = k + 1; // no comma before the closing quote but inside the value
                // Example: in 'a, "x,y" z,"b"' the second value gets open 3 and close 7 and ends
                // at the comma at 10, so cutValue gives " x,y z"; the third value has no comma
                // inside, keeps open -1 and reads as b.
                if (comma) {
                    cut.open = j;
                    cut.close = k;
                    kept = true;
                }
            }
        }
        cut.end = nextComma(p, from, n);
        if (cut.end >= n) {
            // The last value ends at the end of the line, with no comma after it.
            cuts.resize(used);
            return kept;
        }
        start = cut.end + 1;
    }
}

inline bool isQuote(QChar c)
{
    return c == QChar(Quote);
}

// A piece of text with every quote removed.
QString withoutQuotes(QStringView piece)
{
    // Returns a plain copy when there is no quote to remove.
    if (!piece.contains(QChar(Quote)))
        return piece.toString();
    QString out;
    out.reserve(piece.size());
    for (const QChar c : piece)
        if (c != QChar(Quote))
            out.append(c);
    return out;
}

// The inside of a quoted value with every doubled quote made one.
void appendUnescaped(QStringView inside, QString &out)
{
    for (qsizetype i = 0; i < inside.size(); ++i) {
        out.append(inside[i]);
        // Between an opening and a closing quote found by cutQuoted every quote is doubled, so the
        // second of each pair is skipped. Example: a""b gives a"b.
        if (inside[i] == QChar(Quote))
            ++i; // quotes inside come in pairs
    }
}

QString cutValue(QStringView line, const TCsvCut &c)
{
    // A value that keeps no comma is the whole cut with every quote removed.
    if (c.open < 0)
        return withoutQuotes(line.sliced(c.begin, c.end - c.begin));
    // Blanks before the opening quote come first, then the unescaped inside, then whatever follows
    // the closing quote up to the comma, with its quotes removed.
    QString v = line.sliced(c.begin, c.open - c.begin).toString();
    appendUnescaped(line.sliced(c.open + 1, c.close - c.open - 1), v);
    v.append(withoutQuotes(line.sliced(c.close + 1, c.end - c.close - 1)));
    return v;
}

// A piece of CP932 bytes decoded into out (room for piece.size() characters), every quote
// removed; returns the characters written. A quote byte always reads as a quote (it is never a
// trail byte), so decoding first and removing the quotes afterwards reads the bytes as they
// stand; the quotes around a whole piece are simply left out of the decoding.
qsizetype decodeWithoutQuotes(QByteArrayView piece, char16_t *out, bool &bad)
{
    // The outer quotes are left out only when they are the very first and last bytes; a piece like
    // ' "abc"' is decoded whole and its quotes removed afterwards, which gives the same text.
    if (piece.size() >= 2 && piece.front() == QuoteByte && piece.back() == QuoteByte)
        piece = piece.sliced(1, piece.size() - 2);
    qsizetype n = Cp932::toUnicode(piece, out, &bad);
    // std::remove compacts the decoded text; this pass runs only when a quote byte is left in the
    // piece.
    if (std::find(piece.begin(), piece.end(), QuoteByte) != piece.end())
        n = std::remove(out, out + n, Quote) - out;
    return n;
}

// The value of a cut decoded into out (room for the cut's bytes); returns the characters written.
qsizetype decodeCutValue(QByteArrayView line, const TCsvCut &c, char16_t *out, bool &bad)
{
    if (c.open < 0)
        return decodeWithoutQuotes(line.sliced(c.begin, c.end - c.begin), out, bad);
    qsizetype n = Cp932::toUnicode(line.sliced(c.begin, c.open - c.begin), out, &bad); // blanks only
    // The inside, every doubled quote made one (quotes inside come in pairs).
    const qsizetype inside = Cp932::toUnicode(line.sliced(c.open + 1, c.close - c.open - 1), out + n, &bad);
    // Doubled quotes are made one in place: the write position n never passes the read position i,
    // so nothing unread is overwritten.
    for (qsizetype i = n, end = n + inside; i < end; ++i) {
        out[n++] = out[i];
        if (out[i] == Quote)
            ++i;
    }
    return n + decodeWithoutQuotes(line.sliced(c.close + 1, c.end - c.close - 1), out + n, bad);
}

} // namespace

bool CutQuotedEveryValue(QStringView line, std::vector<TCsvCut> &cuts)
{
    return cutQuoted(line.utf16(), line.size(), cuts);
}

bool CutQuotedEveryValue(QByteArrayView line, std::vector<TCsvCut> &cuts)
{
    return cutQuoted(line.data(), line.size(), cuts);
}

bool SplitQuotedEveryValue(QStringView line, QStringList &values)
{
    // thread_local keeps the memory of the cuts from call to call on each thread.
    thread_local std::vector<TCsvCut> cuts;
    const bool kept = CutQuotedEveryValue(line, cuts);
    values.clear();
    for (const TCsvCut &c : cuts)
        values.append(cutValue(line, c));
    return kept;
}

CsvLineKind CsvLineToDestination(QStringView line, const TCsvImportSettings &settings, TDestination &out,
                                 QStringList &values)
{
    // Blank and NoNumber lines return with out as it was, so out may still hold an earlier line's
    // fields.
    if (IsBlankLine(line))
        return CsvLineKind::Blank;
    if (settings.kakomu)
        SplitQuotedEveryValue(line, values);
    else
        SplitCsvValues(line, values);
    const int telColumn = settings.columns[DestField::TelNo];
    if (telColumn < 0 || telColumn >= values.size())
        return CsvLineKind::NoNumber;
    auto value = [&values](int c) { return c >= 0 && c < values.size() ? values.at(c) : QString(); };
    out.TelNo = NormalizeImportTelNo(values.at(telColumn));
    out.CustName = value(settings.columns[DestField::Name]);
    out.ZipCd = value(settings.columns[DestField::Zip]);
    out.Address.clear();
    const int a = settings.columns[DestField::Address];
    // The address joins addrNum columns starting at a, with no separator, and stops at the line's
    // last value. Example: a = 4, addrNum 3 and 6 values join columns 4 and 5; addrNum of 0 or
    // less gives an empty address.
    if (a >= 0)
        for (qsizetype c = a; c < qsizetype(a) + settings.addrNum && c < values.size(); ++c)
            out.Address.append(values.at(c));
    return CsvLineKind::Destination;
}

CsvLineKind CsvBytesToDestination(QByteArrayView line, const TCsvImportSettings &settings, TDestination &out,
                                  bool &undecodable, TCsvLineScratch &scratch, const TTelNoSet *known)
{
    if (!settings.kakomu) {
        // Without kakomu the line is decoded whole, which also sets undecodable for all of it.
        const QString text = Cp932::toUnicode(line, &undecodable);
        return CsvLineToDestination(text, settings, out, scratch.values);
    }
    // Every value quoted: the line is cut as bytes and only the values used are decoded, each
    // once, straight into its field.
    if (std::all_of(line.begin(), line.end(), [](char b) { return isSpaceUnit(b); })) {
        // A line of blank bytes is Blank, and whether it decodes is still reported.
        undecodable = !Cp932::decodes(line);
        return CsvLineKind::Blank;
    }
    std::vector<TCsvCut> &cuts = scratch.cuts;
    CutQuotedEveryValue(line, cuts);
    const int count = int(cuts.size());
    const int telColumn = settings.columns[DestField::TelNo];
    if (telColumn < 0 || telColumn >= count) {
        undecodable = !Cp932::decodes(line);
        return CsvLineKind::NoNumber;
    }
    bool anyBad = false;
    std::vector<char> &used = scratch.used;
    used.assign(size_t(count), 0);
    // Each value is decoded into the reused buffer and then copied into a string of its own size
    // (the target keeps it: a string sized for the bytes would take up to twice the memory). The
    // buffer has room for the line and a "0" in front of the number.
    std::vector<char16_t> &buffer = scratch.buffer;
    // The number is decoded at text + 1 so that a "0" can go at text[0] without moving it; the
    // other fields reuse text from the start once the number has been copied out.
    if (buffer.size() < size_t(line.size()) + 1)
        buffer.resize(size_t(line.size()) + 1);
    char16_t *const text = buffer.data();
    auto make = [](const char16_t *p, qsizetype n) {
        return n > 0 ? QString(reinterpret_cast<const QChar *>(p), n) : QString();
    };
    // An unmapped or missing column gives an empty field; each decoded column is marked used so
    // that its bytes are not checked again below.
    auto field = [&](int c, QString &value) {
        if (c < 0 || c >= count) {
            value = QString();
            return;
        }
        used[size_t(c)] = 1;
        value = make(text, decodeCutValue(line, cuts[size_t(c)], text, anyBad));
    };
    used[size_t(telColumn)] = 1;
    qsizetype n = decodeCutValue(line, cuts[size_t(telColumn)], text + 1, anyBad);
    // Digits and ASCII hyphens, the usual case: the hyphens go and a "0" comes in front here;
    // anything else takes the import's rule on the string.
    if (std::all_of(text + 1, text + 1 + n,
                    [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'-'; })) {
        // Example: the bytes 90-1234 lose the hyphen to 901234 and come out as 0901234 through
        // text[0]; 090-1234 comes out as 0901234 straight from text + 1; an empty number stays
        // empty, as applyImportTelNoRule would leave it.
        n = std::remove(text + 1, text + 1 + n, u'-') - (text + 1);
        if (n > 0 && text[1] != u'0') {
            text[0] = u'0';
            out.TelNo = make(text, n + 1);
        } else {
            out.TelNo = make(text + 1, n);
        }
    } else {
        out.TelNo = make(text + 1, n);
        applyImportTelNoRule(out.TelNo);
    }
    // Fetching the number's slot here lets the memory arrive while the name, zip and address are
    // decoded; the insert happens later, in importLines.
    if (known)
        known->prefetch(out.TelNo);
    field(settings.columns[DestField::Name], out.CustName);
    field(settings.columns[DestField::Zip], out.ZipCd);
    n = 0;
    const int a = settings.columns[DestField::Address];
    if (a >= 0)
        for (int c = a; c < count && qsizetype(c) < qsizetype(a) + settings.addrNum; ++c) {
            used[size_t(c)] = 1;
            // Each address column is decoded right after the previous one, joining them with no
            // separator as the text path does; together their bytes fit in the buffer.
            n += decodeCutValue(line, cuts[size_t(c)], text + n, anyBad);
        }
    out.Address = make(text, n);
    // Unused columns are only checked, not decoded, so undecodable still covers the whole line;
    // the loop stops once one bad byte is known.
    for (int c = 0; c < count && !anyBad; ++c) {
        const TCsvCut &cut = cuts[size_t(c)];
        if (!used[size_t(c)] && !Cp932::decodes(line.sliced(cut.begin, cut.end - cut.begin)))
            anyBad = true;
    }
    undecodable = anyBad;
    return CsvLineKind::Destination;
}

namespace {

// The import's walk over the lines; onLine(lineNo, outcome, destination) hears what became of
// each line (the import itself listens to nothing, the preview to everything).
template <typename OnLine>
TCsvImportResult importLines(const TCsvSource &source, const TCsvImportSettings &settings,
                             TDestinationTarget &target, const CsvImportProgress &progress, OnLine &&onLine)
{
    TCsvImportResult r;
    TTelNoSet known;
    if (settings.dedup) {
        // Sized for the target's numbers plus every line, so the table does not grow again during
        // the import.
        known.reserve(qsizetype(target.destinationCount()) + source.lineCount());
        target.collectTelNos(known);
    }
    target.reserveDestinations(source.lineCount());
    qint32 ordNo = target.lastOrdNo();

    LineCursor cursor(source.bytes());
    QByteArrayView bytes;
    TCsvLineScratch scratch;
    TDestination d;
    qint64 linesRead = 0;
    while (cursor.next(bytes)) {
        ++linesRead;
        // progress is asked before the line counts as read, so a stop leaves that line out of read
        // and out of every other count.
        if (progress && !progress(linesRead)) {
            r.stopped = true;
            break;
        }
        ++r.read;
        if (linesRead == 1 && settings.hasTitle) {
            r.header = 1;
            onLine(linesRead, CsvLineOutcome::Header, d);
            continue;
        }
        bool undecodable = false;
        const CsvLineKind kind = CsvBytesToDestination(bytes, settings, d, undecodable, scratch,
                                                       settings.dedup ? &known : nullptr);
        if (undecodable)
            ++r.undecodable;
        switch (kind) {
        case CsvLineKind::Blank:
            ++r.blank;
            onLine(linesRead, CsvLineOutcome::Blank, d);
            continue;
        case CsvLineKind::NoNumber:
            ++r.withoutNumber;
            onLine(linesRead, CsvLineOutcome::NoNumber, d);
            continue;
        case CsvLineKind::Destination:
            break;
        }
        // insert adds the number and tells whether it was new. An empty number is kept like any
        // other text, so with dedup only the first line with an empty number is imported.
        if (settings.dedup && !known.insert(d.TelNo)) {
            ++r.duplicates;
            onLine(linesRead, CsvLineOutcome::Duplicate, d);
            continue;
        }
        d.OrdNo = ++ordNo;
        ++r.imported;
        // A number that cannot be sent is still imported; it is only counted here.
        if (!IsSendableTelNo(d.TelNo))
            ++r.unusableNumber;
        // onLine sees d before its texts move into the target. Every Destination outcome sets all
        // four texts of d, so nothing from this line carries into the next one.
        onLine(linesRead, CsvLineOutcome::Imported, d);
        target.appendDestination(std::move(d));
    }
    return r;
}

// Takes nothing: the preview keeps what it hears of each line.
class NoTarget : public TDestinationTarget
{
public:
    // Reports an empty list and keeps nothing, so the preview's duplicate set starts empty and
    // reserveDestinations stays the default that does nothing.
    int destinationCount() const override { return 0; }
    qint32 lastOrdNo() const override { return 0; }
    void collectTelNos(TTelNoSet &) const override {}
    void appendDestination(TDestination &&) override {}
};

} // namespace

TCsvImportResult ImportCsv(const TCsvSource &source, const TCsvImportSettings &settings,
                           TDestinationTarget &target, const CsvImportProgress &progress)
{
    // The listener does nothing, so only the counts come back.
    return importLines(source, settings, target, progress,
                       [](qint64, CsvLineOutcome, const TDestination &) {});
}

std::vector<TCsvPreviewLine> PreviewCsv(const TCsvSource &source, const TCsvImportSettings &settings,
                                        int maxLines)
{
    std::vector<TCsvPreviewLine> lines;
    // Example: maxLines 5 with hasTitle takes 6 lines; a negative maxLines counts as 0.
    const qint64 limit = qint64(std::max(0, maxLines)) + (settings.hasTitle ? 1 : 0);
    // Only the first lines: the source's own line count would size the duplicate set.
    TCsvSource head;
    {
        const QByteArray &all = source.bytes();
        qsizetype end = 0;
        // Finds the end just after the limit-th LF, or the end of the buffer when the file has
        // fewer lines.
        for (qint64 n = 0; n < limit && end < all.size(); ++n) {
            const qsizetype nl = all.indexOf('\n', end);
            end = nl < 0 ? all.size() : nl + 1;
        }
        head.setBytes(all.left(end));
    }
    NoTarget target;
    // No progress callback is passed, so the preview never stops early.
    importLines(head, settings, target, {},
                [&lines](qint64 lineNo, CsvLineOutcome outcome, const TDestination &d) {
                    TCsvPreviewLine l;
                    l.lineNo = lineNo;
                    l.outcome = outcome;
                    // Only Imported and Duplicate lines carry a destination, and its OrdNo is
                    // always set to 0.
                    if (outcome == CsvLineOutcome::Imported || outcome == CsvLineOutcome::Duplicate) {
                        l.destination = d;
                        l.destination.OrdNo = 0;
                    }
                    lines.push_back(std::move(l));
                });
    return lines;
}
