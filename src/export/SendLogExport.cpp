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
        if (m_timer.elapsed() < ProgressIntervalMs)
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
        MESSAGE;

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
    }
};

// What the count statement found: the rows and the range of their LOG_NO.
struct Counted
{
    qint64 rows = 0;
    qint64 firstLogNo = 0;
    qint64 lastLogNo = 0;
};

// Counts the rows of `from` ("from ... where ..."), with the lowest and highest LOG_NO among them.
QString countSql(const QString &from)
{
    return QStringLiteral("select count(*) CNT, min(g.LOG_NO) LOG_NO_MIN, max(g.LOG_NO) LOG_NO_MAX ") + from;
}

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

// The data statement of `from`, in LOG_NO order. The bounds found by the count let the reading
// start and end where the counted rows lie in the LOG_NO index, however many days the table holds.
QString dataSql(const QString &from, const Counted &c)
{
    return QStringLiteral("select g.*, h.ORG_NAME, h.TITLE ") + from +
           QStringLiteral(" and g.LOG_NO between ") + QString::number(c.firstLogNo) +
           QStringLiteral(" and ") + QString::number(c.lastLogNo) + QStringLiteral(" order by g.LOG_NO");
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
QByteArray stamp(double days)
{
    const qint64 ms = DateTimeUtil::toMs(days);
    if (ms < 0)
        return DateTimeUtil::format(DateTimeUtil::PatDateTime, days).toLatin1();
    static const QDate epoch(1899, 12, 30);
    const QDate date = epoch.addDays(ms / DateTimeUtil::MsPerDay);
    const int secs = int((ms % DateTimeUtil::MsPerDay) / 1000);
    std::array<char, 32> buf{};
    const int len = std::snprintf(buf.data(), buf.size(), "%04d/%02d/%02d %02d:%02d:%02d", date.year(),
                                  date.month(), date.day(), secs / 3600, secs / 60 % 60, secs % 60);
    return QByteArray(buf.data(), len);
}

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

} // namespace SendLogExport

namespace {

// The range of days of both exports.
QString dayRange(QDate first, QDate last)
{
    return QStringLiteral("g.DT_FROM >= ") + SendLogExport::LowerBound(first) +
           QStringLiteral(" and g.DT_FROM < ") + SendLogExport::UpperBound(last);
}

// Closes the query when the export ends by an error: that error is the one the caller hears of.
struct QueryCloser
{
    Fb::Query &q;
    ~QueryCloser()
    {
        try {
            q.close();
        } catch (const Fb::Error &e) {
            LogAlways(QStringLiteral("SendLogExport close error. Message=") + e.message());
        }
    }
};

} // namespace

bool ExportCsvFile(Fb::Database &db, const QString &file, QDate first, QDate last,
                   const ExportProgress &progress)
{
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile begin"));
    Fb::Query q(db);
    QueryCloser closer{q};
    // Only the sends of runs that still have their HISTORY row. Written as an outer join, so that
    // the send log is read first, along its LOG_NO index, and each run is looked up by its key;
    // as an inner join the engine starts from the small HISTORY table and sorts the rows.
    const QString source =
        QStringLiteral("from LOG_T g left join HISTORY h on g.HIS_NO = h.HIS_NO where h.HIS_NO "
                       "is not null and ") +
        dayRange(first, last);
    const QString count = countSql(source);
    LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL=") + count);
    const Counted n = countRows(q, count);
    ProgressScope bar(progress, n.rows);

    refuseReadOnly(file);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(file)) +
                          QStringLiteral("\n") + out.errorString());
    QByteArray buffer;
    buffer.reserve(WriteChunk + 64 * 1024);
    for (int c = 0; c < ColumnCount; ++c) {
        if (c)
            buffer.append(',');
        appendField(buffer, Cp932::fromUnicode(ExportText::Captions.at(c)));
    }
    buffer.append("\r\n");

    qint64 i = 0;
    if (n.rows > 0) {
        const QString data = dataSql(source, n);
        LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL2=") + data);
        q.setSql(data);
        q.open();
        const Columns col(q);
        for (; !q.eof(); q.next()) {
            ++i;
            const Fb::Field from = q.field(col.DT_FROM);
            const double start = from.asDateTime();
            appendField(buffer, QByteArray::number(i));
            buffer.append(',');
            appendField(buffer, from.isNull() ? QByteArray() : stamp(start));
            buffer.append(',');
            appendField(buffer,
                        QByteArray::number(SecondsBetweenTimes(start, q.field(col.DT_TO).asDateTime())));
            // Texts from imported files and the phone may look like formulas; the numbers never do.
            for (int c : {col.RESULT_NM, col.MY_TEL_NO, col.CH_NO, col.TEL_NO, col.CUST_NAME, col.ZIP_CD,
                          col.ADDRESS, col.ORG_NAME, col.TITLE, col.MESSAGE}) {
                buffer.append(',');
                if (c == col.CH_NO)
                    appendField(buffer, q.field(c).asBytes());
                else
                    appendTextField(buffer, q.field(c).asBytes());
            }
            buffer.append("\r\n");
            if (buffer.size() >= WriteChunk)
                writeOrThrow(out, buffer);
            bar.row(i);
        }
        q.close();
    }
    checkAllRead(n.rows, i);
    writeOrThrow(out, buffer);
    bar.flush(i);
    if (!out.commit())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(file)) +
                          QStringLiteral("\n") + out.errorString());
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile end"));
    return true;
}

qint64 MakeAllDataSheet(Fb::Database &db, TExl &x, QDate first, QDate last, const ExportProgress &progress)
{
    Fb::Query q(db);
    QueryCloser closer{q};
    x.SetLeftHeader(ExportText::LeftHeader);
    const QString count = countSql(QStringLiteral("from LOG_T g  where ") + dayRange(first, last));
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
            const QString data =
                dataSql(QStringLiteral("from LOG_T g left join HISTORY h on g.HIS_NO = h.HIS_NO where ") +
                            dayRange(first, last),
                        n);
            LogAlways(QStringLiteral("MakeAllDataSheet sSQL2=") + data);
            q.setSql(data);
            q.open();
            const Columns col(q);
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
