#pragma once

// Destinations from CSV and text files: the splitting of a line into values, the column mapping
// and its options (configuration section CSV), and the import itself. No widgets: the job
// window and peltosms-tool both run the import through TDestinationTarget.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

class TCallDataList;
class TPeltoTelObject;

namespace CsvImportText {
// The destination fields, in mapping order: the header texts of the grid's columns 7 to 10.
inline const QString FieldTelNo = QStringLiteral("送信先番号");
inline const QString FieldName = QStringLiteral("名前");
inline const QString FieldZip = QStringLiteral("郵便番号");
inline const QString FieldAddress = QStringLiteral("住所");
// Between a file column's label and the field assigned to it.
inline const QString MappedSeparator = QStringLiteral(" ⇔ ");
inline const QString Status = QStringLiteral("取込中...");
inline const QString NumberRequired = QStringLiteral("送信先番号は必須です。");
// The import's file dialog: CSV, text, every file (FILTER_INDEX 1, 2, 3).
inline const QString FileFilter =
    QStringLiteral("CSVファイル(*.csv);;TXTファイル(*.txt);;すべてのファイル (*.*)");
} // namespace CsvImportText

// Positions of the destination fields in a mapping.
namespace DestField {
inline constexpr int TelNo = 0;
inline constexpr int Name = 1;
inline constexpr int Zip = 2;
inline constexpr int Address = 3;
inline constexpr int Count = 4;
} // namespace DestField

// The field's name ("送信先番号", "名前", "郵便番号", "住所").
const QString &DestFieldName(int field);

// Splits one line into values. Blanks and control characters (everything up to U+0020) around
// values are skipped; a value that starts with a double quote runs to the next lone quote (a
// doubled quote stands for one), any other value up to the next comma, blank or control
// character. Two commas in a row give an empty value, and a comma that ends the line gives one.
void SplitCsvValues(QStringView line, QStringList &values);
QStringList SplitCsvValues(QStringView line);

// The rewrite of a line when every value counts as quoted: the quotes go, every comma becomes
// "," with quotes around it and the line gets a quote at each end, so blanks stay in the values.
// This is how a line without a quoted comma reads (SplitQuotedEveryValue).
QString QuoteEveryValue(QStringView line);

// One value of a line when every value counts as quoted: its place [begin, end) in the line, and
// for a value that keeps its commas the places of its opening and closing quotes (-1 otherwise).
struct TCsvCut
{
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype open = -1;
    qsizetype close = -1;
};

// The values of a line when every value counts as quoted ("各値を""で囲む"): the line is cut at
// its commas and every quote is dropped, so blanks stay inside the values. A value that starts
// (after blanks) with a quote whose closing quote comes after a comma is the one exception, as a
// spreadsheet writes a value holding a comma ("東京都港区芝公園4-2-8, 東京タワー"): it runs to
// its closing quote, keeps its commas, and a doubled quote inside it stands for one quote (text
// between the closing quote and the next comma follows without quotes). A quote that never closes
// quotes nothing. So a line without a quoted comma gives what SplitCsvValues gives after
// QuoteEveryValue. Returns true when some value kept a comma.
bool SplitQuotedEveryValue(QStringView line, QStringList &values);
// The places of those values in a line of text or of CP932 bytes (a comma or a quote is never
// part of a double-byte character). Returns true when some value kept a comma.
bool CutQuotedEveryValue(QStringView line, std::vector<TCsvCut> &cuts);
bool CutQuotedEveryValue(QByteArrayView line, std::vector<TCsvCut> &cuts);

// An imported number: NormalizeTelNo (full-width digits, hyphens and blanks), and "0" in front
// when the result is not empty and does not start with "0" (spreadsheets drop the leading zero
// of 090...; "+81..." becomes "0+81...").
QString NormalizeImportTelNo(QStringView value);

// True when the text holds only blanks and control characters.
bool IsBlankLine(QStringView line);

// The mapping dialog's label of file column k (1-based) of count columns: k right-aligned in as
// many places as count has digits, "：", then the value cut to its first 20 CP932 bytes (never
// inside a double-byte character) and padded with blanks to 20 bytes (the width it takes in a
// fixed-pitch font, a double-byte character counting two).
QString CsvColumnLabel(int k, int count, const QString &value);
// The labels of every value of the file's first line.
QStringList CsvColumnLabels(const QString &firstLine);

// The mapping and the options, as kept in the configuration section CSV.
struct TCsvImportSettings
{
    // 0-based file column of each destination field, -1 when not mapped.
    std::array<int, DestField::Count> columns{-1, -1, -1, -1};
    int addrNum = 1;       // consecutive file columns that make up the address
    bool dedup = true;     // JUFUKU_TEL: skip numbers already in the list
    bool kakomu = true;    // KAKOMU: every value counts as quoted
    bool hasTitle = false; // HAS_TITLE: the first line holds column names

    // CSV/SELECTED: the entries that read as integers, further entries ignored.
    static std::array<int, DestField::Count> parseSelected(const QString &text);
    // The SELECTED text: the columns separated by ",", an empty entry for an unmapped field.
    QString selectedText() const;

    // Reads every key of the CSV section from the configuration file (defaults when missing or
    // unreadable).
    static TCsvImportSettings read();
    // Writes SELECTED, ADDR_NUM and the three options ("-1" on, "0" off).
    void write() const;
};

// A set of numbers for the duplicate test. A number of 1 to 18 ASCII digits, the usual case, is
// kept as one 64-bit key in an open-addressing table (one look at memory per number); any other
// text goes to a hash set of strings. (With a node-based set of strings the duplicate test took
// most of the import's time in bench_csv_import.)
class TTelNoSet
{
public:
    void reserve(qsizetype n);
    // False when the number was there already.
    bool insert(const QString &number);
    bool contains(const QString &number) const;
    // Starts fetching the memory that insert() of the number will look at (a number is parsed a
    // while before it is tested).
    void prefetch(const QString &number) const;
    qsizetype size() const { return m_digitCount + qsizetype(m_other.size()); }

private:
    struct Hash
    {
        size_t operator()(const QString &s) const
        {
            return std::hash<std::u16string_view>()(std::u16string_view(reinterpret_cast<const char16_t *>(s.constData()), size_t(s.size())));
        }
    };
    // The key of a number of 1 to 18 ASCII digits (never 0), or 0 for any other text.
    static quint64 digitKey(const QString &number);
    size_t slotOf(quint64 key) const;
    // A table of size slots (a power of two) holding the keys there are.
    void rehash(size_t size);

    struct Free
    {
        void operator()(quint64 *p) const { std::free(p); }
    };
    // 0: empty. Taken zeroed from the system (calloc), so that untouched parts cost nothing.
    std::unique_ptr<quint64[], Free> m_slots;
    size_t m_size = 0; // a power of two, or 0
    int m_shift = 64;  // 64 - log2 of m_size
    qsizetype m_digitCount = 0;
    std::unordered_set<QString, Hash> m_other;
};

// One destination as the import and the manual entry make it; its state is "not sent".
struct TDestination
{
    qint32 OrdNo = 0;
    QString TelNo;
    QString CustName;
    QString ZipCd;
    QString Address;
};

// What takes imported destinations: a job's row list, or the job window's destination model.
class TDestinationTarget
{
public:
    virtual ~TDestinationTarget() = default;
    // The number of destinations (rows of the list).
    virtual int destinationCount() const = 0;
    // "No." of the last row, 0 when there is none or it is not a number.
    virtual qint32 lastOrdNo() const = 0;
    // Adds the number of every destination to the set.
    virtual void collectTelNos(TTelNoSet &numbers) const = 0;
    // A hint before a long run of appends.
    virtual void reserveDestinations(qsizetype /*additional*/) {}
    // Takes the destination (its texts may be moved out).
    virtual void appendDestination(TDestination &&d) = 0;
};

// The rows of a job (peltosms-tool, tests).
class TJobDestinations : public TDestinationTarget
{
public:
    explicit TJobDestinations(TCallDataList &list)
        : m_list(list)
    {}
    int destinationCount() const override;
    qint32 lastOrdNo() const override;
    void collectTelNos(TTelNoSet &numbers) const override;
    void reserveDestinations(qsizetype additional) override;
    void appendDestination(TDestination &&d) override;

private:
    TCallDataList &m_list;
};

// The job's row count and its six counters as the job window recounts them after an import.
void RecountJobTotals(TPeltoTelObject &job);

// A file read whole and taken line by line. A line ends at CR LF or at a lone LF; a lone CR
// stays inside its line (a control character, so it reads as a blank). Text after the last line
// end is the last line; an empty file has no lines.
class TCsvSource
{
public:
    // Reads the file; false with the system's error text when it cannot be read.
    bool load(const QString &path, QString *error);
    void setBytes(QByteArray bytes);

    qsizetype lineCount() const { return m_lineCount; }
    // The first line decoded from CP932 (empty for an empty file).
    QString firstLine() const;
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    qsizetype m_lineCount = 0;
};

// What one import did. Every line read is counted once: read = header + imported + blank +
// duplicates + withoutNumber.
struct TCsvImportResult
{
    qint64 read = 0;
    qint64 header = 0; // 1 when the first line was dropped as column names
    qint64 imported = 0;
    qint64 blank = 0;
    qint64 duplicates = 0;
    qint64 withoutNumber = 0; // the number column is not mapped or the line has no such value
    qint64 undecodable = 0;   // lines holding bytes that are not Shift_JIS (read as U+30FB)
    // Of the imported rows, those whose number cannot be sent (empty, or not a phone number after
    // the import's rules): they are in the list, and a run records them as failures until the
    // number is corrected.
    qint64 unusableNumber = 0;
    bool stopped = false;
};

// Called after each line is read with the count of lines read so far (header included); false
// stops the import before that line is used.
using CsvImportProgress = std::function<bool(qint64 linesRead)>;

// Appends the lines of the source to the target with the mapping and options of settings.
// Order numbers continue after target.lastOrdNo(). Duplicates are found with a hash set of the
// numbers in the target and of those added.
TCsvImportResult ImportCsv(const TCsvSource &source, const TCsvImportSettings &settings,
                           TDestinationTarget &target, const CsvImportProgress &progress = {});

// What became of a line in an import.
enum class CsvLineOutcome { Imported, Header, Blank, NoNumber, Duplicate };

// One line of a preview.
struct TCsvPreviewLine
{
    qint64 lineNo = 0; // 1-based line of the file
    CsvLineOutcome outcome = CsvLineOutcome::Imported;
    TDestination destination; // Imported and Duplicate: what the line gives (OrdNo 0)
};

// The first lines of the source as an import with these settings takes them, for the mapping
// dialog: up to maxLines lines after the header line (listed too when settings.hasTitle). It runs
// the import's own code on those lines; duplicates are those among them (the list the import goes
// to is not looked at).
std::vector<TCsvPreviewLine> PreviewCsv(const TCsvSource &source, const TCsvImportSettings &settings,
                                        int maxLines);

// One line as the import uses it (split by SplitQuotedEveryValue when kakomu is on): Blank when it
// holds only blanks, NoNumber when the number column is not mapped or beyond the line's values.
enum class CsvLineKind { Destination, Blank, NoNumber };
CsvLineKind CsvLineToDestination(QStringView line, const TCsvImportSettings &settings, TDestination &out,
                                 QStringList &scratch);

// Buffers one import reuses from line to line.
struct TCsvLineScratch
{
    QStringList values;
    std::vector<TCsvCut> cuts;
    std::vector<char> used;
    std::vector<char16_t> buffer;
};

// The same for a line of the file as its CP932 bytes, as the import takes it: with kakomu the
// line is cut as bytes and only the values used are decoded. undecodable tells whether the line
// holds bytes that are not Shift_JIS. With known, the duplicate test's memory for the number is
// fetched while the other values are decoded.
CsvLineKind CsvBytesToDestination(QByteArrayView line, const TCsvImportSettings &settings, TDestination &out,
                                  bool &undecodable, TCsvLineScratch &scratch,
                                  const TTelNoSet *known = nullptr);
