#include "SendLogExport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "Exl.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QTemporaryDir>

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

constexpr int ColumnCount = 13;
constexpr qint64 ProgressIntervalMs = 30; // the progress and the cancel request while rows are read
constexpr qsizetype WriteChunk = 1 << 20;

void checkCancelled(const ExportProgress &p)
{
    if (p.cancelled && p.cancelled())
        throw ExportCancelled();
}

// Ends the progress display however the export ends.
class ProgressScope
{
public:
    ProgressScope(const ExportProgress &p, qint64 maximum)
        : m_p(p)
    {
        if (m_p.begin)
            m_p.begin(maximum);
        m_timer.start();
    }
    ~ProgressScope()
    {
        if (m_p.end)
            m_p.end();
    }
    ProgressScope(const ProgressScope &) = delete;
    ProgressScope &operator=(const ProgressScope &) = delete;

    // Called once per row: the position and the cancel request every few milliseconds, not per
    // row, so a million rows do not spend their time reporting.
    void row(qint64 position)
    {
        if (position % 64 != 0 || m_timer.elapsed() < ProgressIntervalMs)
            return;
        m_timer.restart();
        flush(position);
    }
    void flush(qint64 position)
    {
        if (m_p.step)
            m_p.step(position);
        checkCancelled(m_p);
    }

private:
    const ExportProgress &m_p;
    QElapsedTimer m_timer;
};

// Column positions of the export's result set, found once by name.
struct Columns
{
    int DT_FROM, DT_TO, RESULT_NM, MY_TEL_NO, CH_NO, TEL_NO, CUST_NAME, ZIP_CD, ADDRESS, ORG_NAME, TITLE,
        MESSAGE, RUN_NO;

    explicit Columns(const Fb::Query &q)
    {
        auto at = [&q](const char *name) {
            for (int i = 0; i < q.fieldCount(); ++i)
                if (q.fieldName(i).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return i;
            throw Fb::Error(QStringLiteral("Field '") + QLatin1String(name) + QStringLiteral("' not found"));
        };
        DT_FROM = at("DT_FROM");
        DT_TO = at("DT_TO");
        RESULT_NM = at("RESULT_NM");
        MY_TEL_NO = at("MY_TEL_NO");
        CH_NO = at("CH_NO");
        TEL_NO = at("TEL_NO");
        CUST_NAME = at("CUST_NAME");
        ZIP_CD = at("ZIP_CD");
        ADDRESS = at("ADDRESS");
        ORG_NAME = at("ORG_NAME");
        TITLE = at("TITLE");
        MESSAGE = at("MESSAGE");
        RUN_NO = at("RUN_NO");
    }
};

// What the count statement found: the rows and the range of their LOG_NO.
struct Counted
{
    qint64 rows = 0;
    qint64 firstLogNo = 0;
    qint64 lastLogNo = 0;
};

Counted countRows(Fb::Query &q, const QString &sql)
{
    q.setSql(sql);
    q.open();
    Counted c;
    if (!q.eof()) {
        c.rows = q.fieldByName(QStringLiteral("CNT")).asInteger();
        c.firstLogNo = q.fieldByName(QStringLiteral("LOG_NO_MIN")).asInteger();
        c.lastLogNo = q.fieldByName(QStringLiteral("LOG_NO_MAX")).asInteger();
    }
    q.close();
    return c;
}

// Fewer rows than counted: a row that went away meanwhile, or a cursor that ended early. Either
// way the file would not be the send log of the days.
void checkAllRead(qint64 counted, qint64 read)
{
    if (read < counted)
        throw ExportError(ExportText::MsgRowsMissing.arg(DateTimeUtil::formatCount(counted),
                                                         DateTimeUtil::formatCount(read)));
}

// "yyyy/mm/dd hh:nn:ss" of a date-time, as DateTimeUtil formats it, without its pattern parser.
// The date part of the day last formatted is kept: the rows of an export share few days.
class Stamp
{
public:
    QByteArray operator()(double days)
    {
        const qint64 ms = DateTimeUtil::toMs(days);
        if (ms < 0)
            return DateTimeUtil::format(DateTimeUtil::PatDateTime, days).toLatin1();
        const qint64 day = ms / DateTimeUtil::MsPerDay;
        if (day != m_day) {
            static const QDate epoch(1899, 12, 30);
            const QDate date = epoch.addDays(day);
            std::array<char, 32> buf{};
            const int len = std::snprintf(buf.data(), buf.size(), "%04d/%02d/%02d ", date.year(),
                                          date.month(), date.day());
            m_date = QByteArray(buf.data(), len);
            m_day = day;
        }
        const int secs = int((ms % DateTimeUtil::MsPerDay) / 1000);
        QByteArray out;
        out.reserve(m_date.size() + 8);
        out.append(m_date);
        const auto two = [&out](int v) {
            out.append(char('0' + v / 10));
            out.append(char('0' + v % 10));
        };
        two(secs / 3600);
        out.append(':');
        two(secs / 60 % 60);
        out.append(':');
        two(secs % 60);
        return out;
    }

private:
    qint64 m_day = -1;
    QByteArray m_date;
};

void appendField(QByteArray &line, const QByteArray &value)
{
    // A CP932 trail byte is never 0x22, so the quote is doubled on the bytes as they are.
    line.append('"');
    if (value.contains('"')) {
        QByteArray v = value;
        line.append(v.replace("\"", "\"\""));
    } else {
        line.append(value);
    }
    line.append('"');
}

// A text field a spreadsheet program could take for a formula when it opens the file: its first
// character is =, +, - or @ (Excel evaluates all four, Calc the first), or a TAB or CR that may
// stand before one of them. Such a field gets an apostrophe in front and opens as text. CP932 lead
// bytes are never ASCII, so the first byte decides.
bool looksLikeFormula(const QByteArray &value)
{
    if (value.isEmpty())
        return false;
    switch (value.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

void appendTextField(QByteArray &line, const QByteArray &value)
{
    if (looksLikeFormula(value))
        appendField(line, '\'' + value);
    else
        appendField(line, value);
}

// The first bytes of every Excel 97-2003 workbook (an OLE2 compound file).
const QByteArray Ole2Signature = QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");

// The office's filters for Excel 97-2003 workbooks ("MS Excel 97", "MS Excel 95", ...); a file it
// reads as text or as a new document has another filter or none.
bool isWorkbookFilter(const QString &filter)
{
    return filter.startsWith(QLatin1String("MS Excel"));
}

// A file marked read-only (no write permission at all; on Windows the read-only attribute) or one
// this user may not write is not replaced by an export, whoever runs the program.
void refuseReadOnly(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return;
    constexpr QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    if (fi.isWritable() && (fi.permissions() & anyWrite))
        return;
    throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(path)) + QStringLiteral("\n") +
                      ExportText::MsgReadOnly);
}

// Puts the saved workbook in the target's place in one step, after checking that the office
// wrote a workbook.
void replaceWithWorkbook(const QString &made, const QString &target)
{
    QFile in(made);
    if (!in.open(QIODevice::ReadOnly))
        throw ExportError(ExportText::MsgNotWorkbook.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + in.errorString());
    if (in.peek(Ole2Signature.size()) != Ole2Signature)
        throw ExportError(ExportText::MsgNotWorkbook.arg(QDir::toNativeSeparators(target)));
    QSaveFile out(target);
    bool written = out.open(QIODevice::WriteOnly);
    while (written && !in.atEnd()) {
        const QByteArray chunk = in.read(WriteChunk);
        written = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    if (!written || !out.commit())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + out.errorString());
}

void writeOrThrow(QSaveFile &f, QByteArray &buffer)
{
    if (f.write(buffer) != buffer.size())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(f.fileName())) +
                          QStringLiteral("\n") + f.errorString());
    buffer.clear();
}

} // namespace

ExportError::ExportError(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{}

ExportCancelled::ExportCancelled()
    : ExportError(ExportText::MsgCancelled)
{}

namespace SendLogExport {

QString LowerBound(QDate first)
{
    return QuotedSql(first.toString(QStringLiteral("yyyy/MM/dd")));
}

QString UpperBound(QDate last)
{
    return QuotedSql(last.addDays(1).toString(QStringLiteral("yyyy/MM/dd")));
}

QString CountSql(QDate first, QDate last)
{
    return QStringLiteral(
               "select count(*) CNT, min(g.LOG_NO) LOG_NO_MIN, max(g.LOG_NO) LOG_NO_MAX from LOG_T g  "
               "where g.DT_FROM >= ") +
           LowerBound(first) + QStringLiteral(" and g.DT_FROM < ") + UpperBound(last);
}

QString DataSql(QDate first, QDate last, qint64 firstLogNo, qint64 lastLogNo)
{
    return QStringLiteral(
               "select g.*, h.ORG_NAME, h.TITLE, h.HIS_NO RUN_NO from LOG_T g left join HISTORY h on "
               "g.HIS_NO = h.HIS_NO where g.DT_FROM >= ") +
           LowerBound(first) + QStringLiteral(" and g.DT_FROM < ") + UpperBound(last) +
           QStringLiteral(" and g.LOG_NO between ") + QString::number(firstLogNo) + QStringLiteral(" and ") +
           QString::number(lastLogNo) + QStringLiteral(" order by g.LOG_NO");
}

QString FilterExtension(int filterIndex)
{
    return filterIndex == 2 ? QStringLiteral(".xls") : QStringLiteral(".csv");
}

Target ResolveTarget(const QString &chosen, int filterIndex)
{
    Target t;
    t.path = chosen;
    // The extension of the file name itself: a dot in a folder name does not count.
    const QString name = QFileInfo(chosen).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        t.path += FilterExtension(filterIndex);
        t.ext = FilterExtension(filterIndex).mid(1).toUpper();
    } else {
        t.ext = name.mid(dot + 1).toUpper();
    }
    if (t.ext == QLatin1String("XLS")) {
        t.kind = Kind::Excel;
        t.ok = true;
    } else if (t.ext == QLatin1String("CSV")) {
        t.kind = Kind::Csv;
        t.ok = true;
    }
    return t;
}

QString WithFilterExtension(const QString &name, int filterIndex)
{
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? name.left(dot) : name;
    return stem + FilterExtension(filterIndex);
}

QString TemplatePath()
{
    const QString dir = Cmn::ExeDir.isEmpty() ? Platform::exeDir() : Cmn::ExeDir;
    return QDir(dir).filePath(ExportText::TemplateRelPath);
}

QStringList LockFilesOf(const QString &workbook)
{
    const QFileInfo fi(workbook);
    const QDir dir = fi.absoluteDir();
    // LibreOffice: ".~lock.NAME#"; Excel: "~$NAME".
    return {dir.filePath(QStringLiteral(".~lock.") + fi.fileName() + QLatin1Char('#')),
            dir.filePath(QStringLiteral("~$") + fi.fileName())};
}

void AppendCsvField(QByteArray &line, const QByteArray &cp932, bool text)
{
    if (text)
        appendTextField(line, cp932);
    else
        appendField(line, cp932);
}

} // namespace SendLogExport

namespace {

// The CSV lines are made and written on a thread of their own while the export's thread reads the
// next rows from the database: the two take about as long as each other, and each gets a processor
// of its own. The reading thread hands over batches of rows (their bytes copied into one block per
// batch); at most a few batches wait, so the memory stays the same however many rows there are.
class CsvWriter
{
public:
    // The texts of a line after its date-time and seconds, in the file's order.
    static constexpr int Texts = 10;
    static constexpr int ChannelText = 2; // CH_NO: a number, never taken for a formula

    CsvWriter(QSaveFile &out, QByteArray header)
        : m_out(out)
        , m_buffer(std::move(header))
        , m_thread([this] { run(); })
    {
        m_batch.bytes.reserve(BatchBytes);
    }
    // Stops the writer when the reading ended by an error (nothing more is written).
    ~CsvWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CsvWriter(const CsvWriter &) = delete;
    CsvWriter &operator=(const CsvWriter &) = delete;

    // One line: DT_FROM (unset: an empty field), DT_TO and the texts.
    void add(const Fb::Field &from, double to, const std::array<QByteArray, Texts> &texts)
    {
        Row r;
        r.fromNull = from.isNull();
        r.from = from.asDateTime();
        r.to = to;
        for (int t = 0; t < Texts; ++t) {
            r.offset[t] = m_batch.bytes.size();
            r.size[t] = texts[t].size();
            m_batch.bytes.append(texts[t]);
        }
        m_batch.rows.push_back(r);
        if (m_batch.rows.size() >= BatchRows || m_batch.bytes.size() >= BatchBytes)
            handOver();
    }

    // Hands over the last lines and waits until everything is written; raises the writer's error.
    void finish()
    {
        handOver();
        std::unique_lock lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_done; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t BatchRows = 1024;
    static constexpr qsizetype BatchBytes = 1 << 20;
    static constexpr size_t MaxWaiting = 4;

    struct Row
    {
        bool fromNull = true;
        double from = 0.0;
        double to = 0.0;
        std::array<qsizetype, Texts> offset{};
        std::array<qsizetype, Texts> size{};
    };
    struct Batch
    {
        QByteArray bytes;
        std::vector<Row> rows;
    };

    void handOver()
    {
        if (m_batch.rows.empty())
            return;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < MaxWaiting || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
        m_queue.push_back(std::move(m_batch));
        lock.unlock();
        m_changed.notify_all();
        m_batch = Batch();
        m_batch.bytes.reserve(BatchBytes);
    }

    void run()
    {
        try {
            Stamp stamp;
            for (;;) {
                Batch batch;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [this] { return !m_queue.empty() || m_finished || m_stop; });
                    if (m_stop || m_queue.empty())
                        break;
                    batch = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                m_changed.notify_all();
                for (const Row &r : batch.rows)
                    line(r, batch.bytes, stamp);
                if (m_buffer.size() >= WriteChunk)
                    writeOrThrow(m_out, m_buffer);
            }
            if (!m_stop)
                writeOrThrow(m_out, m_buffer);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }

    void line(const Row &r, const QByteArray &bytes, Stamp &stamp)
    {
        ++m_lines;
        appendField(m_buffer, QByteArray::number(m_lines));
        m_buffer.append(',');
        appendField(m_buffer, r.fromNull ? QByteArray() : stamp(r.from));
        m_buffer.append(',');
        appendField(m_buffer, QByteArray::number(SecondsBetweenTimes(r.from, r.to)));
        // Texts from imported files and the phone may look like formulas; the numbers never do.
        for (int t = 0; t < Texts; ++t) {
            m_buffer.append(',');
            const QByteArray value = QByteArray::fromRawData(bytes.constData() + r.offset[t], r.size[t]);
            if (t == ChannelText)
                appendField(m_buffer, value);
            else
                appendTextField(m_buffer, value);
        }
        m_buffer.append("\r\n");
    }

    QSaveFile &m_out;
    QByteArray m_buffer;
    qint64 m_lines = 0;
    Batch m_batch; // filled by the reading thread
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    bool m_finished = false; // no more batches
    bool m_stop = false;     // the reading ended by an error
    bool m_done = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: it starts when everything else is ready
};

} // namespace

bool ExportCsvFile(Fb::Database &db, const QString &file, QDate first, QDate last,
                   const ExportProgress &progress)
{
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile begin"));
    Fb::Query q(db);
    Fb::QueryCloser closer(q, QStringLiteral("SendLogExport close"));
    const QString count = SendLogExport::CountSql(first, last);
    LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL=") + count);
    const Counted n = countRows(q, count);
    ProgressScope bar(progress, n.rows);

    refuseReadOnly(file);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(file)) +
                          QStringLiteral("\n") + out.errorString());
    QByteArray header;
    header.reserve(WriteChunk + 64 * 1024);
    for (int c = 0; c < ColumnCount; ++c) {
        if (c)
            header.append(',');
        appendField(header, Cp932::fromUnicode(ExportText::Captions.at(c)));
    }
    header.append("\r\n");

    CsvWriter writer(out, std::move(header));
    qint64 read = 0; // rows of the days, those of runs that are gone included
    if (n.rows > 0) {
        const QString data = SendLogExport::DataSql(first, last, n.firstLogNo, n.lastLogNo);
        LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL2=") + data);
        q.setSql(data);
        q.open();
        const Columns col(q);
        const int texts[CsvWriter::Texts] = {col.RESULT_NM, col.MY_TEL_NO, col.CH_NO,   col.TEL_NO,
                                             col.CUST_NAME, col.ZIP_CD,    col.ADDRESS, col.ORG_NAME,
                                             col.TITLE,     col.MESSAGE};
        std::array<QByteArray, CsvWriter::Texts> values;
        for (; !q.eof(); q.next()) {
            bar.row(++read);
            // The file lists the sends of runs that still have their HISTORY row.
            if (q.field(col.RUN_NO).isNull())
                continue;
            for (int t = 0; t < CsvWriter::Texts; ++t)
                values[t] = q.field(texts[t]).asBytes();
            writer.add(q.field(col.DT_FROM), q.field(col.DT_TO).asDateTime(), values);
        }
        q.close();
    }
    checkAllRead(n.rows, read);
    writer.finish();
    bar.flush(read);
    if (!out.commit())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(file)) +
                          QStringLiteral("\n") + out.errorString());
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile end"));
    return true;
}

qint64 MakeAllDataSheet(Fb::Database &db, TExl &x, QDate first, QDate last, const ExportProgress &progress)
{
    Fb::Query q(db);
    Fb::QueryCloser closer(q, QStringLiteral("SendLogExport close"));
    x.SetLeftHeader(ExportText::LeftHeader);
    const QString count = SendLogExport::CountSql(first, last);
    LogAlways(QStringLiteral("MakeAllDataSheet sSQL=") + count);
    const Counted n = countRows(q, count);
    if (n.rows > SendLogExport::MaxSheetRows)
        throw ExportError(ExportText::MsgTooManyRows.arg(
            DateTimeUtil::formatCount(n.rows), DateTimeUtil::formatCount(SendLogExport::MaxSheetRows)));
    qint64 rows = 0;
    {
        ProgressScope bar(progress, n.rows);
        if (n.rows > 1)
            x.CopyInsertRows(2, 2, int(n.rows - 1));
        x.DeleteSheetRows(int(n.rows + 2), 1);

        QJsonArray values;
        if (n.rows > 0) {
            const QString data = SendLogExport::DataSql(first, last, n.firstLogNo, n.lastLogNo);
            LogAlways(QStringLiteral("MakeAllDataSheet sSQL2=") + data);
            q.setSql(data);
            q.open();
            const Columns col(q);
            Stamp stamp;
            // Rows a run adds after the count wait for the next export instead of overflowing the sheet.
            for (; !q.eof() && rows < n.rows; q.next()) {
                ++rows;
                const double start = q.field(col.DT_FROM).asDateTime();
                const Fb::Field ch = q.field(col.CH_NO);
                QJsonArray r;
                r.append(double(rows));
                r.append(q.field(col.DT_FROM).isNull() ? QString() : QString::fromLatin1(stamp(start)));
                r.append(double(SecondsBetweenTimes(start, q.field(col.DT_TO).asDateTime())));
                r.append(q.field(col.RESULT_NM).asString());
                r.append(q.field(col.MY_TEL_NO).asString());
                r.append(ch.isNull() ? QJsonValue(QString()) : QJsonValue(double(ch.asInteger())));
                for (int c : {col.TEL_NO, col.CUST_NAME, col.ZIP_CD, col.ADDRESS, col.ORG_NAME, col.TITLE,
                              col.MESSAGE})
                    r.append(q.field(c).asString());
                values.append(r);
                bar.row(rows);
            }
            q.close();
        }
        checkAllRead(n.rows, rows);
        bar.flush(rows);
        if (rows > 0)
            x.WriteRange(1, 2, ColumnCount, int(rows + 1), values);
    }
    x.SetPrintArea(QStringLiteral("A"), 1, ColumnLetters(ColumnCount), rows > 0 ? int(rows + 1) : 2);
    x.SelectRange(1, 1, 1, 1);
    return rows;
}

QString TemplateCopyRefusal(const QString &templatePath, const QString &target, const QString &copy)
{
    LogAlways(QStringLiteral("ExcelFileCopy strExFileTo=") + target);
    if (!QFileInfo::exists(templatePath))
        return ExportText::MsgTemplateMissing.arg(QDir::toNativeSeparators(templatePath));
    QFile in(templatePath);
    if (!in.open(QIODevice::ReadOnly))
        throw ExportError(ExportText::MsgCannotCopyTemplate.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + in.errorString());
    const QByteArray workbook = in.readAll();
    in.close();
    // An empty file or one that is no Excel 97-2003 workbook would be taken by the office for a
    // new workbook or a text file, and the export would be no workbook either.
    if (!workbook.startsWith(Ole2Signature))
        return ExportText::MsgTemplateBroken.arg(QDir::toNativeSeparators(templatePath));
    const QFileInfo fi(target);
    QDir().mkpath(fi.absolutePath());
    for (const QString &lock : SendLogExport::LockFilesOf(target)) {
        if (QFileInfo::exists(lock))
            return ExportText::MsgWorkbookOpen.arg(fi.fileName());
    }
    refuseReadOnly(target);
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(workbook) != workbook.size() ||
        !out.flush())
        throw ExportError(ExportText::MsgCannotCopyTemplate.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + out.errorString());
    out.close();
    LogAlways(QStringLiteral("ExcelFileCopy end"));
    return QString();
}

bool ExcelFileCopy(const QString &templatePath, const QString &target, const QString &copy)
{
    const QString refusal = TemplateCopyRefusal(templatePath, target, copy);
    if (refusal.isEmpty())
        return true;
    Dialogs::warning(refusal);
    return false;
}

bool MakeWorkbook(Fb::Database &db, const QString &file, QDate first, QDate last,
                  const ExportProgress &progress, const QString &templatePath, QString *refusal)
{
    LogAlways(QStringLiteral("TfrmFrame.ExportExcelFile FileName=") + file);
    // The workbook is made from a copy of the template in a folder of its own and replaces the
    // target only when the office has saved it as a workbook: a failed or cancelled export leaves
    // the target as it was.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/peltosms-export-XXXXXX"));
    if (!work.isValid())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(work.path())) +
                          QStringLiteral("\n") + work.errorString());
    const QString copy = work.filePath(QFileInfo(file).fileName());
    const QString refused = TemplateCopyRefusal(templatePath, file, copy);
    if (!refused.isEmpty()) {
        if (refusal)
            *refusal = refused;
        return false;
    }
    {
        TExl x;
        // The office's waits end at once when the operator stops the export.
        x.setCheckpoint([&progress] { checkCancelled(progress); });
        try {
            if (!isWorkbookFilter(x.OpenBook(copy)))
                throw ExportError(ExportText::MsgTemplateBroken.arg(QDir::toNativeSeparators(templatePath)));
            x.SelectSheet(1);
            MakeAllDataSheet(db, x, first, last, progress);
            if (!isWorkbookFilter(x.SaveBook(copy)))
                throw ExportError(ExportText::MsgNotWorkbook.arg(QDir::toNativeSeparators(file)));
        } catch (...) {
            x.QuitApp();
            throw;
        }
        // The office lets go of the file before it moves.
        x.QuitApp();
    }
    checkCancelled(progress);
    replaceWithWorkbook(copy, file);
    LogAlways(QStringLiteral("TfrmFrame.ExportExcelFile end"));
    return true;
}

bool ExportExcelFile(Fb::Database &db, const QString &file, QDate first, QDate last,
                     const ExportProgress &progress, const QString &templatePath)
{
    QString refusal;
    if (MakeWorkbook(db, file, first, last, progress, templatePath, &refusal))
        return true;
    Dialogs::warning(refusal);
    return false;
}
