#include "SendLogExport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "DesktopOpen.h"
#include "Dialogs.h"
#include "DmCmn.h"
#include "Exl.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QCoreApplication>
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
constexpr qint64 PumpIntervalMs = 30; // user-interface events and progress while rows are read
constexpr qsizetype WriteChunk = 1 << 20;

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

    // Called once per row: the bar and pending events every few milliseconds, not per row, so a
    // million rows do not spend their time repainting.
    void row(qint64 position)
    {
        if (m_timer.elapsed() < PumpIntervalMs)
            return;
        m_timer.restart();
        flush(position);
    }
    void flush(qint64 position)
    {
        if (m_p.step)
            m_p.step(position);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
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

qint64 countRows(Fb::Query &q, const QString &sql)
{
    q.close();
    q.setSql(sql);
    q.open();
    const qint64 n = q.eof() ? 0 : q.fieldByName(QStringLiteral("CNT")).asInteger();
    q.close();
    return n;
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

bool ExportCsvFile(TdmCmn &dm, const QString &file, QDate first, QDate last, const ExportProgress &progress)
{
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile begin"));
    Fb::Query &q = dm.sqlWork;
    const QString where =
        QStringLiteral(" from LOG_T g, HISTORY h where g.HIS_NO = h.HIS_NO and g.DT_FROM >= ") +
        SendLogExport::LowerBound(first) + QStringLiteral(" and g.DT_FROM < ") +
        SendLogExport::UpperBound(last);
    try {
        const QString countSql = QStringLiteral("select count(*) CNT") + where;
        LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL=") + countSql);
        const qint64 n = countRows(q, countSql);
        ProgressScope bar(progress, n);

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

        const QString dataSql =
            QStringLiteral("select g.*, h.ORG_NAME, h.TITLE") + where + QStringLiteral(" order by g.LOG_NO");
        LogDebug(QStringLiteral("TfrmFrame.ExportCsvFile sSQL2=") + dataSql);
        q.setSql(dataSql);
        q.open();
        const Columns col(q);
        qint64 i = 0;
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
        writeOrThrow(out, buffer);
        bar.flush(i);
        if (!out.commit())
            throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(file)) +
                              QStringLiteral("\n") + out.errorString());
    } catch (...) {
        q.close();
        throw;
    }
    LogAlways(QStringLiteral("TfrmFrame.ExportCsvFile end"));
    return true;
}

qint64 MakeAllDataSheet(TdmCmn &dm, TExl &x, QDate first, QDate last, const ExportProgress &progress)
{
    Fb::Query &q = dm.sqlWork;
    x.SetLeftHeader(ExportText::LeftHeader);
    const QString range = QStringLiteral("where g.DT_FROM >= ") + SendLogExport::LowerBound(first) +
                          QStringLiteral(" and g.DT_FROM < ") + SendLogExport::UpperBound(last);
    const QString countSql = QStringLiteral("select count(*) CNT from LOG_T g  ") + range;
    LogAlways(QStringLiteral("MakeAllDataSheet sSQL=") + countSql);
    qint64 rows = 0;
    try {
        const qint64 n = countRows(q, countSql);
        if (n > SendLogExport::MaxSheetRows)
            throw ExportError(ExportText::MsgTooManyRows.arg(
                DateTimeUtil::formatCount(n), DateTimeUtil::formatCount(SendLogExport::MaxSheetRows)));
        ProgressScope bar(progress, n);
        if (n > 1)
            x.CopyInsertRows(2, 2, int(n - 1));
        x.DeleteSheetRows(int(n + 2), 1);

        const QString dataSql =
            QStringLiteral(
                "select g.*, h.ORG_NAME, h.TITLE from LOG_T g left join HISTORY h on g.HIS_NO = h.HIS_NO ") +
            range + QStringLiteral(" order by g.LOG_NO");
        LogAlways(QStringLiteral("MakeAllDataSheet sSQL2=") + dataSql);
        QJsonArray values;
        q.setSql(dataSql);
        q.open();
        const Columns col(q);
        // Rows a run adds after the count wait for the next export instead of overflowing the sheet.
        for (; !q.eof() && rows < n; q.next()) {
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
            for (int c :
                 {col.TEL_NO, col.CUST_NAME, col.ZIP_CD, col.ADDRESS, col.ORG_NAME, col.TITLE, col.MESSAGE})
                r.append(q.field(c).asString());
            values.append(r);
            bar.row(rows);
        }
        q.close();
        bar.flush(rows);
        // Rows deleted since the count leave formatted empty rows behind: remove them.
        if (rows < n)
            x.DeleteSheetRows(int(rows + 2), int(n - rows));
        if (rows > 0)
            x.WriteRange(1, 2, ColumnCount, int(rows + 1), values);
    } catch (...) {
        q.close();
        throw;
    }
    x.SetPrintArea(QStringLiteral("A"), 1, ColumnLetters(ColumnCount), rows > 0 ? int(rows + 1) : 2);
    x.SelectRange(1, 1, 1, 1);
    return rows;
}

bool ExcelFileCopy(const QString &templatePath, const QString &target, const QString &copy)
{
    LogAlways(QStringLiteral("ExcelFileCopy strExFileTo=") + target);
    if (!QFileInfo::exists(templatePath)) {
        Dialogs::warning(ExportText::MsgTemplateMissing.arg(QDir::toNativeSeparators(templatePath)));
        return false;
    }
    QFile in(templatePath);
    if (!in.open(QIODevice::ReadOnly))
        throw ExportError(ExportText::MsgCannotCopyTemplate.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + in.errorString());
    const QByteArray workbook = in.readAll();
    in.close();
    // An empty file or one that is no Excel 97-2003 workbook would be taken by the office for a
    // new workbook or a text file, and the export would be no workbook either.
    if (!workbook.startsWith(Ole2Signature)) {
        Dialogs::warning(ExportText::MsgTemplateBroken.arg(QDir::toNativeSeparators(templatePath)));
        return false;
    }
    const QFileInfo fi(target);
    QDir().mkpath(fi.absolutePath());
    for (const QString &lock : SendLogExport::LockFilesOf(target)) {
        if (QFileInfo::exists(lock)) {
            Dialogs::warning(ExportText::MsgWorkbookOpen.arg(fi.fileName()));
            return false;
        }
    }
    refuseReadOnly(target);
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(workbook) != workbook.size() ||
        !out.flush())
        throw ExportError(ExportText::MsgCannotCopyTemplate.arg(QDir::toNativeSeparators(target)) +
                          QStringLiteral("\n") + out.errorString());
    out.close();
    LogAlways(QStringLiteral("ExcelFileCopy end"));
    return true;
}

bool ExportExcelFile(TdmCmn &dm, const QString &file, QDate first, QDate last, const ExportProgress &progress,
                     bool askToOpen, const QString &templatePath)
{
    LogAlways(QStringLiteral("TfrmFrame.ExportExcelFile FileName=") + file);
    // The workbook is made from a copy of the template in a folder of its own and replaces the
    // target only when the office has saved it as a workbook: a failed export leaves the target
    // as it was.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/peltosms-export-XXXXXX"));
    if (!work.isValid())
        throw ExportError(ExportText::MsgCannotWrite.arg(QDir::toNativeSeparators(work.path())) +
                          QStringLiteral("\n") + work.errorString());
    const QString copy = work.filePath(QFileInfo(file).fileName());
    if (!ExcelFileCopy(templatePath, file, copy))
        return false;
    {
        TExl x;
        try {
            if (!isWorkbookFilter(x.OpenBook(copy)))
                throw ExportError(ExportText::MsgTemplateBroken.arg(QDir::toNativeSeparators(templatePath)));
            x.SelectSheet(1);
            MakeAllDataSheet(dm, x, first, last, progress);
            if (!isWorkbookFilter(x.SaveBook(copy)))
                throw ExportError(ExportText::MsgNotWorkbook.arg(QDir::toNativeSeparators(file)));
        } catch (...) {
            x.QuitApp();
            throw;
        }
        // The office lets go of the file before it moves.
        x.QuitApp();
    }
    replaceWithWorkbook(copy, file);
    // Shown in the desktop's spreadsheet program, which stays open; the hidden office has ended.
    if (askToOpen &&
        Dialogs::message(Dialogs::Icon::Information, ExportText::MsgDoneOpen, Dialogs::Yes | Dialogs::No) ==
            Dialogs::Yes &&
        !DesktopOpen::open(file))
        throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (") + QDir::toNativeSeparators(file) +
                       QStringLiteral(")"));
    LogAlways(QStringLiteral("TfrmFrame.ExportExcelFile end"));
    return true;
}
