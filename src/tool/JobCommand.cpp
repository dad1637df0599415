#include "JobCommand.h"
#include "JobRunCommand.h"

#include "DateTimeUtil.h"
#include "FileKind.h"
#include "JobFileLock.h"
#include "PeltoTelObject.h"
#include "StreamErrors.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace {

const char *const Usage = R"(usage: peltosms-tool job dump FILE
       peltosms-tool job write JSON FILE
       peltosms-tool job import JOB.qjb FILE.csv [options]   (below)
       peltosms-tool job run FILE [--from-start | --from-failures | --from-unsent] [--wait SECONDS]

  dump FILE        prints the job file FILE (.qjb) as JSON on standard output
  write JSON FILE  writes the job file FILE from the JSON file JSON ("-" reads standard input);
                   an existing FILE is replaced only after the new one is complete, and not at
                   all while a run sends that job (FILE.lock beside it)
  run FILE         sends the job through the configured phones (see job run --help)

The JSON is one object with every field of the job under its own name, in the file's terms:
  Rows                      array of row objects: OrdNo, DtFrom, ProcSec, MyTelNo, ChNo, TelNo,
                            CustName, ZipCd, Address, ExtraItems (10 texts), ResultNm, ResultCd,
                            ExecNum
  TelCount, FileVersion, FileNameDt, Message, Title, ScheduleMode,
  SchStart, SchEnd, SchStopStart, SchStopEnd   arrays of the 100 schedule entries, entry 1 first
  BasicHasCount, BasicCountKind, BasicCount, DtFrom, DtTo,
  ConOKCnt, ConNGCnt, CallCnt, NotCallCnt, NonCnt, TotalCnt
Texts are Unicode (CP932 in the file). A date-time is {"raw": days since 1899-12-30 as the file
holds them, "local": "yyyy/mm/dd hh:nn:ss" local time, "" when unset (0.0)}; a non-finite raw
value is the text "NaN", "Infinity" or "-Infinity".

For write, a missing field takes the value of a new job (rows: the value of a new row), arrays
may be shorter than their full length (the rest is empty), and a date-time may also be given as
the raw number, as the "local" text alone ("yyyy/mm/dd hh:nn[:ss]" or "yyyy/mm/dd") or as that
text in place of the object. Unknown names are errors. The file always records the version
"1.0.0", whatever FileVersion says.

Exit status: 0 done, 1 the file or the JSON could not be read or written, 2 wrong arguments.
)";

const char *const OutOfMemory = "not enough memory for this job (try again with more memory free)";

// ---------------------------------------------------------------------------------------------
// Job to JSON, written as it goes: the output never exists as a whole in memory.

QString rawText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("\"NaN\"");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("\"Infinity\"") : QStringLiteral("\"-Infinity\"");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString localText(double v)
{
    // 0.0 is "not set"; values outside the years 1..9999 have no calendar text.
    if (v == 0.0 || !std::isfinite(v) || v < -693593.0 || v >= 2958466.0)
        return QString();
    return DateTimeUtil::format(DateTimeUtil::PatDateTime, v);
}

QString jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Writes the members of one JSON object, each field that ForEachField names under that name:
// on lines of their own at the indent, or all on one line.
class JsonObjectWriter
{
public:
    JsonObjectWriter(QTextStream &out, int indent, bool oneLine)
        : m_out(out)
        , m_indent(indent)
        , m_oneLine(oneLine)
    {
        m_out << '{';
    }
    void finish()
    {
        if (!m_oneLine && !m_first)
            m_out << '\n' << QString(m_indent - 4, QLatin1Char(' '));
        m_out << '}';
    }

    template <typename T> void operator()(const char *name, const T &value)
    {
        if (!m_first)
            m_out << ',';
        if (m_oneLine) {
            if (!m_first)
                m_out << ' ';
        } else {
            m_out << '\n' << QString(m_indent, QLatin1Char(' '));
        }
        m_first = false;
        m_out << '"' << name << "\": ";
        write(value);
    }

private:
    void write(qint16 v) { m_out << v; }
    void write(qint32 v) { m_out << v; }
    void write(qint64 v) { m_out << v; }
    void write(bool v) { m_out << (v ? "true" : "false"); }
    void write(double v)
    {
        m_out << "{\"raw\": " << rawText(v) << ", \"local\": " << jsonString(localText(v)) << '}';
    }
    void write(const QString &v) { m_out << jsonString(v); }
    void write(TJobFileVersion<const QString> v) { write(v.Value); }
    template <size_t N> void write(const std::array<QString, N> &items)
    {
        m_out << '[';
        for (size_t i = 0; i < N; ++i)
            m_out << (i ? ", " : "") << jsonString(items[i]);
        m_out << ']';
    }
    template <size_t N> void write(const std::array<double, N> &items)
    {
        m_out << '[';
        const QString pad(m_indent + 4, QLatin1Char(' '));
        for (size_t i = 0; i < N; ++i) {
            m_out << (i ? "," : "") << '\n' << pad;
            write(items[i]);
        }
        m_out << '\n' << QString(m_indent, QLatin1Char(' ')) << ']';
    }
    void write(TJobRows<const TCallDataList> rows)
    {
        m_out << '[';
        const QString pad(m_indent + 4, QLatin1Char(' '));
        const int count = rows.Rows.Count();
        for (int i = 0; i < count; ++i) {
            m_out << (i ? "," : "") << '\n' << pad;
            JsonObjectWriter row(m_out, 0, true);
            TCallDataObject::ForEachField(*rows.Rows.Items(i), row);
            row.finish();
        }
        if (count > 0)
            m_out << '\n' << QString(m_indent, QLatin1Char(' '));
        m_out << ']';
    }

    QTextStream &m_out;
    int m_indent;
    bool m_oneLine;
    bool m_first = true;
};

void writeJobJson(const TPeltoTelObject &job, QTextStream &out)
{
    JsonObjectWriter writer(out, 4, false);
    TPeltoTelObject::ForEachField(job, writer);
    writer.finish();
    out << '\n';
}

// ---------------------------------------------------------------------------------------------
// JSON to job

struct BadJson
{
    QString message;
};

[[noreturn]] void bad(const QString &path, const QString &what)
{
    throw BadJson{path + QStringLiteral(": ") + what};
}

// Reads the fields of one JSON object; remembers which names were used so that the rest can be
// reported as unknown.
class Fields
{
public:
    Fields(const QJsonValue &value, const QString &path)
        : m_path(path)
    {
        if (!value.isObject())
            bad(path.isEmpty() ? QStringLiteral("(top)") : path, QStringLiteral("expected an object"));
        m_object = value.toObject();
    }

    // The value of the name, or nothing when the name is absent.
    std::optional<QJsonValue> take(const QString &name)
    {
        m_used.append(name);
        const auto it = m_object.constFind(name);
        if (it == m_object.constEnd())
            return std::nullopt;
        return *it;
    }
    QString pathOf(const QString &name) const
    {
        return m_path.isEmpty() ? name : m_path + QLatin1Char('.') + name;
    }

    template <typename T> void integer(const QString &name, T &field)
    {
        if (const auto v = take(name))
            field = toInteger<T>(*v, pathOf(name));
    }
    void text(const QString &name, QString &field)
    {
        if (const auto v = take(name))
            field = toText(*v, pathOf(name));
    }
    void boolean(const QString &name, bool &field)
    {
        if (const auto v = take(name)) {
            if (!v->isBool())
                bad(pathOf(name), QStringLiteral("expected true or false"));
            field = v->toBool();
        }
    }
    void dateTime(const QString &name, double &field)
    {
        if (const auto v = take(name))
            field = toDateTime(*v, pathOf(name));
    }
    // An array of at most max values; calls each(index, value, path).
    template <typename F> void array(const QString &name, int max, F each)
    {
        const auto v = take(name);
        if (!v)
            return;
        const QString path = pathOf(name);
        if (!v->isArray())
            bad(path, QStringLiteral("expected an array"));
        const QJsonArray a = v->toArray();
        if (a.size() > max)
            bad(path, QStringLiteral("at most %1 entries, found %2").arg(max).arg(a.size()));
        for (qsizetype i = 0; i < a.size(); ++i)
            each(int(i), a.at(i), path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'));
    }
    void finish() const
    {
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it)
            if (!m_used.contains(it.key()))
                bad(pathOf(it.key()), QStringLiteral("unknown name"));
    }

    template <typename T> static T toInteger(const QJsonValue &v, const QString &path)
    {
        constexpr qint64 lo = std::numeric_limits<T>::min();
        constexpr qint64 hi = std::numeric_limits<T>::max();
        const QString range = QStringLiteral("expected an integer from %1 to %2").arg(lo).arg(hi);
        if (!v.isDouble())
            bad(path, range);
        // toInteger() gives its default when the number is no whole qint64: try two defaults.
        const qint64 a = v.toInteger(std::numeric_limits<qint64>::min());
        const qint64 b = v.toInteger(std::numeric_limits<qint64>::max());
        if (a != b || a < lo || a > hi)
            bad(path, range);
        return T(a);
    }
    static QString toText(const QJsonValue &v, const QString &path)
    {
        if (!v.isString())
            bad(path, QStringLiteral("expected a text"));
        return v.toString();
    }
    static double toDateTime(const QJsonValue &v, const QString &path)
    {
        if (v.isDouble())
            return v.toDouble();
        if (v.isString())
            return parseLocal(v.toString(), path);
        if (v.isObject()) {
            Fields f(v, path);
            const auto raw = f.take(QStringLiteral("raw"));
            const auto local = f.take(QStringLiteral("local"));
            f.finish();
            if (raw) {
                if (raw->isDouble())
                    return raw->toDouble();
                const QString s = raw->toString();
                if (s == QLatin1String("NaN"))
                    return std::numeric_limits<double>::quiet_NaN();
                if (s == QLatin1String("Infinity"))
                    return std::numeric_limits<double>::infinity();
                if (s == QLatin1String("-Infinity"))
                    return -std::numeric_limits<double>::infinity();
                bad(path + QStringLiteral(".raw"), QStringLiteral("expected a number"));
            }
            if (local) {
                if (!local->isString())
                    bad(path + QStringLiteral(".local"), QStringLiteral("expected a text"));
                return parseLocal(local->toString(), path + QStringLiteral(".local"));
            }
            return 0.0;
        }
        bad(path,
            QStringLiteral("expected a date-time: {\"raw\": number, \"local\": text}, a number or a text"));
    }
    static double parseLocal(const QString &text, const QString &path)
    {
        if (text.isEmpty())
            return 0.0;
        static const QRegularExpression re(
            QStringLiteral("^(\\d{4})/(\\d{1,2})/(\\d{1,2})(?: (\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?$"));
        const auto m = re.match(text);
        if (m.hasMatch()) {
            const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
            if (d.isValid() && t.isValid())
                return DateTimeUtil::fromDateTime(QDateTime(d, t));
        }
        bad(path, QStringLiteral("expected a date-time \"yyyy/mm/dd hh:nn:ss\", got \"%1\"").arg(text));
    }

private:
    QString m_path;
    QJsonObject m_object;
    QStringList m_used;
};

void readRow(const QJsonValue &value, const QString &path, TCallDataObject &r);

// Reads the fields that ForEachField names from one JSON object.
class JsonFieldReader
{
public:
    explicit JsonFieldReader(Fields &fields)
        : f(fields)
    {}

    void operator()(const char *name, qint16 &v) const { f.integer(QLatin1String(name), v); }
    void operator()(const char *name, qint32 &v) const { f.integer(QLatin1String(name), v); }
    void operator()(const char *name, qint64 &v) const { f.integer(QLatin1String(name), v); }
    void operator()(const char *name, bool &v) const { f.boolean(QLatin1String(name), v); }
    void operator()(const char *name, double &v) const { f.dateTime(QLatin1String(name), v); }
    void operator()(const char *name, QString &v) const { f.text(QLatin1String(name), v); }
    void operator()(const char *name, TJobFileVersion<QString> v) const
    {
        f.text(QLatin1String(name), v.Value);
    }
    template <size_t N> void operator()(const char *name, std::array<QString, N> &items) const
    {
        f.array(QLatin1String(name), int(N), [&items](int i, const QJsonValue &v, const QString &p) {
            items[size_t(i)] = Fields::toText(v, p);
        });
    }
    template <size_t N> void operator()(const char *name, std::array<double, N> &items) const
    {
        f.array(QLatin1String(name), int(N), [&items](int i, const QJsonValue &v, const QString &p) {
            items[size_t(i)] = Fields::toDateTime(v, p);
        });
    }
    void operator()(const char *name, TJobRows<TCallDataList> rows) const
    {
        f.array(QLatin1String(name), std::numeric_limits<qint32>::max(),
                [&rows](int, const QJsonValue &v, const QString &p) { readRow(v, p, *rows.Rows.Add()); });
    }

private:
    Fields &f;
};

void readRow(const QJsonValue &value, const QString &path, TCallDataObject &r)
{
    Fields f(value, path);
    TCallDataObject::ForEachField(r, JsonFieldReader(f));
    f.finish();
}

std::unique_ptr<TPeltoTelObject> readJob(const QJsonValue &value)
{
    auto job = std::make_unique<TPeltoTelObject>();
    Fields f(value, QString());
    TPeltoTelObject::ForEachField(*job, JsonFieldReader(f));
    f.finish();
    return job;
}

// ---------------------------------------------------------------------------------------------
// Commands

int dump(const QString &file, QTextStream &out, QTextStream &err)
{
    try {
        std::unique_ptr<TPeltoTelObject> job;
        try {
            job = TPeltoTelObject::Load(file);
        } catch (const EJobError &e) {
            err << "peltosms-tool job dump: " << file << ": " << e.Message() << '\n';
            return 1;
        }
        writeJobJson(*job, out);
        out.flush();
        if (out.status() != QTextStream::Ok) {
            err << "peltosms-tool job dump: the output could not be written\n";
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        out.flush();
        err << "peltosms-tool job dump: " << file << ": " << OutOfMemory << '\n';
        return 1;
    }
}

int writeJob(const QString &jsonFile, const QString &file, QTextStream &err)
{
    QFile in;
    const bool stdIn = jsonFile == QLatin1String("-");
    if (!stdIn) {
        // A regular file only, opened without waiting on it; "-" reads a pipe.
        FileKind::Kind kind = FileKind::Kind::Regular;
        const int fd = FileKind::openRegularForRead(jsonFile, &kind);
        if (fd < 0) {
            const int code = errno;
            err << "peltosms-tool job write: "
                << (kind == FileKind::Kind::Regular || kind == FileKind::Kind::Missing
                        ? QString(jsonFile + QStringLiteral(": ") + qt_error_string(code))
                        : QString(FileKind::notRegularMessage(QDir::toNativeSeparators(jsonFile), kind) +
                                  QStringLiteral(" (\"-\" reads the standard input)")))
                << '\n';
            return 1;
        }
        if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            err << "peltosms-tool job write: " << jsonFile << ": " << in.errorString() << '\n';
            return 1;
        }
    } else if (!in.open(stdin, QIODevice::ReadOnly)) {
        err << "peltosms-tool job write: " << jsonFile << ": " << in.errorString() << '\n';
        return 1;
    }
    const QByteArray text = in.readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        err << "peltosms-tool job write: " << jsonFile << ": not JSON at offset " << parseError.offset << ": "
            << parseError.errorString() << '\n';
        return 1;
    }
    std::unique_ptr<TPeltoTelObject> job;
    try {
        job = readJob(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    } catch (const BadJson &e) {
        err << "peltosms-tool job write: " << jsonFile << ": " << e.message << '\n';
        return 1;
    } catch (const EJobError &e) {
        err << "peltosms-tool job write: " << jsonFile << ": " << e.Message() << '\n';
        return 1;
    }
    // never while a run sends that job: its stop would overwrite what is written here
    TJobFileLock lock(file);
    if (lock.tryLock() == TJobFileLock::Result::Busy) {
        err << "peltosms-tool job write: " << file << ": the job is being sent (" << lock.holder()
            << " holds " << lock.lockFile() << "); nothing was changed, write after the run\n";
        return 1;
    }
    try {
        job->SaveToFile(file);
    } catch (const EJobError &e) {
        err << "peltosms-tool job write: " << file << ": " << e.Message() << '\n';
        return 1;
    }
    return 0;
}

int write(const QString &jsonFile, const QString &file, QTextStream &err)
{
    try {
        return writeJob(jsonFile, file, err);
    } catch (const std::bad_alloc &) {
        err << "peltosms-tool job write: " << jsonFile << ": " << OutOfMemory << '\n';
        return 1;
    }
}

} // namespace

int JobCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (!args.isEmpty() && args.at(0) == QLatin1String("run"))
        return runJobRunCommand(args.mid(1), out, err);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << Usage << '\n';
        PrintJobImportUsage(out);
        return 0;
    }
    if (!args.isEmpty() && args.at(0) == QLatin1String("import"))
        return JobImportCommand(args.mid(1), out, err);
    if (args.size() == 2 && args.at(0) == QLatin1String("dump"))
        return dump(args.at(1), out, err);
    if (args.size() == 3 && args.at(0) == QLatin1String("write"))
        return write(args.at(1), args.at(2), err);
    err << "peltosms-tool job: "
        << (args.isEmpty() ? QStringLiteral("a subcommand is missing")
                           : QStringLiteral("unknown subcommand or wrong number of arguments: ") +
                                 args.join(QLatin1Char(' ')))
        << "\n\n"
        << Usage;
    return 2;
}
