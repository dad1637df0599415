// Fuzz target of the destination import: the splitting of a line and the import of a file.
// The first two bytes choose the options and the mapping, the rest is the file. Nothing may
// crash; every line read is counted once; rows are numbered on from the list without gaps; an
// imported number never holds a hyphen, is in its normal form and starts with "0" unless empty,
// and the rows without a usable number are those counted; with duplicate
// skipping no number is there twice; a value never holds more characters than its line; with
// every value quoted, a line in which no quoted value kept a comma splits as the rewrite and the
// plain split give it; and the import of a line as bytes gives what the import of its text gives.
#include "Cp932.h"
#include "CsvImport.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"

#include <QByteArray>
#include <QSet>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_csv_import: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t opts = data[0];
    const uint8_t map = data[1];
    TCsvImportSettings s;
    s.kakomu = opts & 1;
    s.dedup = opts & 2;
    s.hasTitle = opts & 4;
    s.addrNum = int((opts >> 3) & 7) - 1; // -1 to 6: beyond the dialog's 1 to 4 too
    for (int f = 0; f < DestField::Count; ++f) {
        const int c = (map >> (2 * f)) & 3;
        s.columns[size_t(f)] = c == 3 ? -1 : c + f;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // Splitting of every line as it stands and after the quoting rewrite; where no quoted value
    // kept a comma, the split with every value quoted gives the values of the rewrite.
    const QString text = Cp932::toUnicode(bytes);
    QStringList quoted;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const bool kept = SplitQuotedEveryValue(line, quoted);
        if (!kept && quoted != SplitCsvValues(QuoteEveryValue(line)))
            fail("split of a line without a quoted comma differs from the rewrite");
        qsizetype quotedChars = 0;
        for (const QString &v : quoted)
            quotedChars += v.size();
        if (quotedChars > line.size())
            fail("values longer than their line");
        for (const QString &l : {line.toString(), QuoteEveryValue(line)}) {
            qsizetype chars = 0;
            for (const QString &v : SplitCsvValues(l))
                chars += v.size();
            if (chars > l.size())
                fail("values longer than their line");
        }
    }

    // Each line as bytes (as the import takes it) and as text give the same destination.
    {
        TCsvLineScratch scratch;
        QStringList values;
        for (qsizetype start = 0; start <= bytes.size();) {
            qsizetype nl = bytes.indexOf('\n', start);
            if (nl < 0)
                nl = bytes.size();
            const QByteArrayView line = QByteArrayView(bytes).sliced(start, nl - start);
            start = nl + 1;
            TDestination fromBytes;
            TDestination fromText;
            bool undecodable = false;
            const CsvLineKind a = CsvBytesToDestination(line, s, fromBytes, undecodable, scratch);
            const CsvLineKind b = CsvLineToDestination(Cp932::toUnicode(line), s, fromText, values);
            if (a != b)
                fail("bytes and text of a line are taken differently");
            if (a == CsvLineKind::Destination &&
                (fromBytes.TelNo != fromText.TelNo || fromBytes.CustName != fromText.CustName ||
                 fromBytes.ZipCd != fromText.ZipCd || fromBytes.Address != fromText.Address))
                fail("bytes and text of a line give different values");
        }
    }

    TPeltoTelObject job;
    TCallDataObject *first = job.Add();
    first->OrdNo = 57;
    first->TelNo = QStringLiteral("09000000000");
    TCsvSource source;
    source.setBytes(bytes);
    TJobDestinations target(job);
    const TCsvImportResult r = ImportCsv(source, s, target);
    if (r.read != source.lineCount())
        fail("lines lost");
    if (r.read != r.header + r.imported + r.blank + r.duplicates + r.withoutNumber)
        fail("a line counted twice or not at all");
    if (job.Count() != 1 + r.imported)
        fail("rows not as counted");
    QSet<QString> numbers;
    qint64 unusable = 0;
    for (int i = 1; i < job.Count(); ++i) {
        const TCallDataObject &row = *job.Items(i);
        if (row.OrdNo != 57 + i)
            fail("numbering");
        if (row.TelNo.contains(QLatin1Char('-')) || (!row.TelNo.isEmpty() && row.TelNo.front() != QLatin1Char('0')))
            fail("number not normalised");
        if (NormalizeTelNo(row.TelNo) != row.TelNo)
            fail("number not in its normal form");
        if (!IsSendableTelNo(row.TelNo))
            ++unusable;
        if (s.dedup && (numbers.contains(row.TelNo) || row.TelNo == first->TelNo))
            fail("duplicate imported");
        numbers.insert(row.TelNo);
    }
    if (unusable != r.unusableNumber)
        fail("rows without a usable number not as counted");
    return 0;
}
