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
#include <cerrno>
#include <cstring>

namespace {

constexpr char16_t Quote = u'"';
constexpr char16_t Comma = u',';
constexpr int LabelBytes = 20;

// Blanks and control characters, as the splitting and the trimming see them.
inline bool isSpace(char16_t c)
{
    return c <= u' ';
}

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
    static const QString *const names[DestField::Count] = {&CsvImportText::FieldTelNo, &CsvImportText::FieldName,
                                                           &CsvImportText::FieldZip, &CsvImportText::FieldAddress};
    return *names[field];
}

void SplitCsvValues(QStringView line, QStringList &values)
{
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
                    if (p + 1 < end && p[1] == Quote) {
                        value.append(QChar(Quote));
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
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
        while (p < end && isSpace(*p))
            ++p;
        if (p < end && *p == Comma) {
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

void applyImportTelNoRule(QString &number)
{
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
    const int width = int(QString::number(count).size());
    // The first 20 bytes of the value in CP932, never half of a double-byte character.
    qsizetype bytes = 0;
    qsizetype cut = 0;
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
    for (const int c : columns)
        entries.append(c >= 0 ? QString::number(c) : QString());
    return entries.join(QLatin1Char(','));
}

TCsvImportSettings TCsvImportSettings::read()
{
    TCsvImportSettings s;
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
    return m_list.Count() > 0 ? m_list.Items(m_list.Count() - 1)->OrdNo : 0;
}

void TJobDestinations::collectTelNos(TTelNoSet &numbers) const
{
    for (int i = 0; i < m_list.Count(); ++i)
        numbers.insert(m_list.Items(i)->TelNo);
}

void TJobDestinations::appendDestination(const TDestination &d)
{
    TCallDataObject *row = m_list.Add();
    row->OrdNo = d.OrdNo;
    row->TelNo = d.TelNo;
    row->CustName = d.CustName;
    row->ZipCd = d.ZipCd;
    row->Address = d.Address;
    row->ResultCd = CallResult::NotSent;
}

void RecountJobTotals(TPeltoTelObject &job)
{
    qint32 ok = 0;
    qint32 ng = 0;
    qint32 doNotSend = 0;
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
    const int fd = FileKind::openRegularForRead(path, &kind);
    if (fd < 0) {
        const int code = errno;
        if (error)
            *error = kind == FileKind::Kind::Regular || kind == FileKind::Kind::Missing
                         ? qt_error_string(code)
                         : FileKind::notRegularMessage(QDir::toNativeSeparators(path), kind);
        return false;
    }
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QByteArray bytes = f.readAll();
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
    m_lineCount = m_bytes.count('\n');
    if (!m_bytes.isEmpty() && !m_bytes.endsWith('\n'))
        ++m_lineCount;
}

namespace {

// Walks the lines of a byte buffer: LF ends a line, a CR right before it is dropped.
class LineCursor
{
public:
    explicit LineCursor(const QByteArray &bytes)
        : m_p(bytes.constData())
        , m_end(bytes.constData() + bytes.size())
    {}
    bool next(QByteArrayView &line)
    {
        if (m_p >= m_end)
            return false;
        const char *nl = static_cast<const char *>(std::memchr(m_p, '\n', size_t(m_end - m_p)));
        const char *stop = nl ? nl : m_end;
        const char *e = stop;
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
    return cursor.next(line) ? Cp932::toUnicode(line) : QString();
}

// ---------------------------------------------------------------------------------------------
// Import

namespace {

// The value of a piece of a line with every quote removed.
QString withoutQuotes(QStringView piece)
{
    if (!piece.contains(QChar(Quote)))
        return piece.toString();
    QString out;
    out.reserve(piece.size());
    for (const QChar c : piece)
        if (c != QChar(Quote))
            out.append(c);
    return out;
}

} // namespace

void SplitQuotedEveryValue(QStringView line, QStringList &values)
{
    // The rewrite leaves no quote inside a value, so every comma separates and every value is
    // its piece of the line without quotes, blanks and control characters included.
    values.clear();
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = line.indexOf(QChar(Comma), start);
        values.append(withoutQuotes(line.mid(start, (comma < 0 ? line.size() : comma) - start)));
        if (comma < 0)
            break;
        start = comma + 1;
    }
}

CsvLineKind CsvLineToDestination(QStringView line, const TCsvImportSettings &settings, TDestination &out,
                                 QStringList &values)
{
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
    if (a >= 0)
        for (qsizetype c = a; c < qsizetype(a) + settings.addrNum && c < values.size(); ++c)
            out.Address.append(values.at(c));
    return CsvLineKind::Destination;
}

namespace {

inline bool isSpaceByte(char b)
{
    return static_cast<unsigned char>(b) <= 0x20;
}

} // namespace

CsvLineKind CsvBytesToDestination(QByteArrayView line, const TCsvImportSettings &settings, TDestination &out,
                                  bool &undecodable, TCsvLineScratch &scratch)
{
    if (!settings.kakomu) {
        const QString text = Cp932::toUnicode(line, &undecodable);
        return CsvLineToDestination(text, settings, out, scratch.values);
    }
    // Every value quoted: the values are the pieces between commas without their quotes. A comma
    // is never the second byte of a double-byte character, so the line is cut as bytes and only
    // the values used are decoded, each once, straight into its field.
    if (std::all_of(line.begin(), line.end(), isSpaceByte)) {
        undecodable = !Cp932::decodes(line);
        return CsvLineKind::Blank;
    }
    std::vector<QByteArrayView> &pieces = scratch.pieces;
    pieces.clear();
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = line.indexOf(',', start);
        pieces.push_back(line.sliced(start, (comma < 0 ? line.size() : comma) - start));
        if (comma < 0)
            break;
        start = comma + 1;
    }
    const int count = int(pieces.size());
    const int telColumn = settings.columns[DestField::TelNo];
    if (telColumn < 0 || telColumn >= count) {
        undecodable = !Cp932::decodes(line);
        return CsvLineKind::NoNumber;
    }
    bool bad = false;
    bool anyBad = false;
    std::vector<char> &used = scratch.used;
    used.assign(size_t(count), 0);
    auto isQuote = [](QChar c) { return c == QChar(Quote); };
    // Decoded as the piece stands (a quote is never half of a character), then the quotes go.
    QString tel = Cp932::toUnicode(pieces[size_t(telColumn)], &bad);
    anyBad = anyBad || bad;
    used[size_t(telColumn)] = 1;
    tel.removeIf(isQuote);
    applyImportTelNoRule(tel);
    out.TelNo = std::move(tel);

    auto field = [&](int c) {
        if (c < 0 || c >= count)
            return QString();
        used[size_t(c)] = 1;
        QString text = Cp932::toUnicode(pieces[size_t(c)], &bad);
        anyBad = anyBad || bad;
        text.removeIf(isQuote);
        return text;
    };
    out.CustName = field(settings.columns[DestField::Name]);
    out.ZipCd = field(settings.columns[DestField::Zip]);
    const int a = settings.columns[DestField::Address];
    if (a >= 0 && a < count && settings.addrNum == 1) {
        out.Address = field(a);
    } else {
        out.Address.clear();
        if (a >= 0)
            for (int c = a; c < count && qsizetype(c) < qsizetype(a) + settings.addrNum; ++c)
                out.Address.append(field(c));
    }
    for (int c = 0; c < count && !anyBad; ++c)
        if (!used[size_t(c)] && !Cp932::decodes(pieces[size_t(c)]))
            anyBad = true;
    undecodable = anyBad;
    return CsvLineKind::Destination;
}

TCsvImportResult ImportCsv(const TCsvSource &source, const TCsvImportSettings &settings,
                           TDestinationTarget &target, const CsvImportProgress &progress)
{
    TCsvImportResult r;
    TTelNoSet known;
    if (settings.dedup) {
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
        if (progress && !progress(linesRead)) {
            r.stopped = true;
            break;
        }
        ++r.read;
        if (linesRead == 1 && settings.hasTitle) {
            r.header = 1;
            continue;
        }
        bool undecodable = false;
        const CsvLineKind kind = CsvBytesToDestination(bytes, settings, d, undecodable, scratch);
        if (undecodable)
            ++r.undecodable;
        switch (kind) {
        case CsvLineKind::Blank: ++r.blank; continue;
        case CsvLineKind::NoNumber: ++r.withoutNumber; continue;
        case CsvLineKind::Destination: break;
        }
        if (settings.dedup && !known.insert(d.TelNo)) {
            ++r.duplicates;
            continue;
        }
        d.OrdNo = ++ordNo;
        target.appendDestination(d);
        ++r.imported;
        if (!IsSendableTelNo(d.TelNo))
            ++r.unusableNumber;
    }
    return r;
}
