#include "JobCommand.h"
#include "JobRunCommand.h"

#include "DateTimeUtil.h"
#include "PeltoTelObject.h"
#include "StreamErrors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace {

const char *const Usage = R"(usage: peltosms-tool job dump FILE
       peltosms-tool job write JSON FILE
       peltosms-tool job run FILE [--from-start | --from-failures | --from-unsent] [--wait SECONDS]

  dump FILE        prints the job file FILE (.qjb) as JSON on standard output
  write JSON FILE  writes the job file FILE from the JSON file JSON ("-" reads standard input);
                   an existing FILE is replaced only after the new one is complete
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

// ---------------------------------------------------------------------------------------------
// Job to JSON

QJsonValue rawValue(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return v;
}

QString localText(double v)
{
    // 0.0 is "not set"; values outside the years 1..9999 have no calendar text.
    if (v == 0.0 || !std::isfinite(v) || v < -693593.0 || v >= 2958466.0)
        return QString();
    return DateTimeUtil::format(DateTimeUtil::PatDateTime, v);
}

QJsonObject dateTimeJson(double v)
{
    return QJsonObject{{QStringLiteral("raw"), rawValue(v)}, {QStringLiteral("local"), localText(v)}};
}

QJsonObject rowJson(const TCallDataObject &r)
{
    QJsonArray extra;
    for (const QString &item : r.ExtraItems)
        extra.append(item);
    return QJsonObject{
        {QStringLiteral("OrdNo"), r.OrdNo},       {QStringLiteral("DtFrom"), dateTimeJson(r.DtFrom)},
        {QStringLiteral("ProcSec"), r.ProcSec},   {QStringLiteral("MyTelNo"), r.MyTelNo},
        {QStringLiteral("ChNo"), r.ChNo},         {QStringLiteral("TelNo"), r.TelNo},
        {QStringLiteral("CustName"), r.CustName}, {QStringLiteral("ZipCd"), r.ZipCd},
        {QStringLiteral("Address"), r.Address},   {QStringLiteral("ExtraItems"), extra},
        {QStringLiteral("ResultNm"), r.ResultNm}, {QStringLiteral("ResultCd"), r.ResultCd},
        {QStringLiteral("ExecNum"), r.ExecNum},
    };
}

QJsonObject jobJson(const TPeltoTelObject &job)
{
    QJsonArray rows;
    for (int i = 0; i < job.Count(); ++i)
        rows.append(rowJson(*job.Items(i)));
    QJsonArray schStart, schEnd, schStopStart, schStopEnd;
    for (int i = 1; i <= TPeltoTelObject::ScheduleCount; ++i) {
        schStart.append(dateTimeJson(job.SchStart(i)));
        schEnd.append(dateTimeJson(job.SchEnd(i)));
        schStopStart.append(dateTimeJson(job.SchStopStart(i)));
        schStopEnd.append(dateTimeJson(job.SchStopEnd(i)));
    }
    return QJsonObject{
        {QStringLiteral("Rows"), rows},
        {QStringLiteral("TelCount"), job.TelCount},
        {QStringLiteral("FileVersion"), job.FileVersion},
        {QStringLiteral("FileNameDt"), dateTimeJson(job.FileNameDt)},
        {QStringLiteral("Message"), job.Message},
        {QStringLiteral("Title"), job.Title},
        {QStringLiteral("ScheduleMode"), job.ScheduleMode},
        {QStringLiteral("SchStart"), schStart},
        {QStringLiteral("SchEnd"), schEnd},
        {QStringLiteral("SchStopStart"), schStopStart},
        {QStringLiteral("SchStopEnd"), schStopEnd},
        {QStringLiteral("BasicHasCount"), job.BasicHasCount},
        {QStringLiteral("BasicCountKind"), job.BasicCountKind},
        {QStringLiteral("BasicCount"), job.BasicCount},
        {QStringLiteral("DtFrom"), dateTimeJson(job.DtFrom)},
        {QStringLiteral("DtTo"), dateTimeJson(job.DtTo)},
        {QStringLiteral("ConOKCnt"), job.ConOKCnt},
        {QStringLiteral("ConNGCnt"), job.ConNGCnt},
        {QStringLiteral("CallCnt"), job.CallCnt},
        {QStringLiteral("NotCallCnt"), job.NotCallCnt},
        {QStringLiteral("NonCnt"), job.NonCnt},
        {QStringLiteral("TotalCnt"), job.TotalCnt},
    };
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

void readRow(const QJsonValue &value, const QString &path, TCallDataObject &r)
{
    Fields f(value, path);
    f.integer(QStringLiteral("OrdNo"), r.OrdNo);
    f.dateTime(QStringLiteral("DtFrom"), r.DtFrom);
    f.integer(QStringLiteral("ProcSec"), r.ProcSec);
    f.text(QStringLiteral("MyTelNo"), r.MyTelNo);
    f.integer(QStringLiteral("ChNo"), r.ChNo);
    f.text(QStringLiteral("TelNo"), r.TelNo);
    f.text(QStringLiteral("CustName"), r.CustName);
    f.text(QStringLiteral("ZipCd"), r.ZipCd);
    f.text(QStringLiteral("Address"), r.Address);
    f.array(QStringLiteral("ExtraItems"), TCallDataObject::ExtraItemCount,
            [&r](int i, const QJsonValue &v, const QString &p) {
                r.ExtraItems[size_t(i)] = Fields::toText(v, p);
            });
    f.text(QStringLiteral("ResultNm"), r.ResultNm);
    f.integer(QStringLiteral("ResultCd"), r.ResultCd);
    f.text(QStringLiteral("ExecNum"), r.ExecNum);
    f.finish();
}

std::unique_ptr<TPeltoTelObject> readJob(const QJsonValue &value)
{
    auto job = std::make_unique<TPeltoTelObject>();
    Fields f(value, QString());
    f.array(QStringLiteral("Rows"), std::numeric_limits<qint32>::max(),
            [&job](int, const QJsonValue &v, const QString &p) { readRow(v, p, *job->Add()); });
    f.integer(QStringLiteral("TelCount"), job->TelCount);
    f.text(QStringLiteral("FileVersion"), job->FileVersion);
    f.dateTime(QStringLiteral("FileNameDt"), job->FileNameDt);
    f.text(QStringLiteral("Message"), job->Message);
    f.text(QStringLiteral("Title"), job->Title);
    f.integer(QStringLiteral("ScheduleMode"), job->ScheduleMode);
    const int n = TPeltoTelObject::ScheduleCount;
    TPeltoTelObject *j = job.get();
    f.array(QStringLiteral("SchStart"), n, [j](int i, const QJsonValue &v, const QString &p) {
        j->SetSchStart(i + 1, Fields::toDateTime(v, p));
    });
    f.array(QStringLiteral("SchEnd"), n, [j](int i, const QJsonValue &v, const QString &p) {
        j->SetSchEnd(i + 1, Fields::toDateTime(v, p));
    });
    f.array(QStringLiteral("SchStopStart"), n, [j](int i, const QJsonValue &v, const QString &p) {
        j->SetSchStopStart(i + 1, Fields::toDateTime(v, p));
    });
    f.array(QStringLiteral("SchStopEnd"), n, [j](int i, const QJsonValue &v, const QString &p) {
        j->SetSchStopEnd(i + 1, Fields::toDateTime(v, p));
    });
    f.boolean(QStringLiteral("BasicHasCount"), job->BasicHasCount);
    f.integer(QStringLiteral("BasicCountKind"), job->BasicCountKind);
    f.integer(QStringLiteral("BasicCount"), job->BasicCount);
    f.dateTime(QStringLiteral("DtFrom"), job->DtFrom);
    f.dateTime(QStringLiteral("DtTo"), job->DtTo);
    f.integer(QStringLiteral("ConOKCnt"), job->ConOKCnt);
    f.integer(QStringLiteral("ConNGCnt"), job->ConNGCnt);
    f.integer(QStringLiteral("CallCnt"), job->CallCnt);
    f.integer(QStringLiteral("NotCallCnt"), job->NotCallCnt);
    f.integer(QStringLiteral("NonCnt"), job->NonCnt);
    f.integer(QStringLiteral("TotalCnt"), job->TotalCnt);
    f.finish();
    return job;
}

// ---------------------------------------------------------------------------------------------
// Commands

int dump(const QString &file, QTextStream &out, QTextStream &err)
{
    std::unique_ptr<TPeltoTelObject> job;
    try {
        job = TPeltoTelObject::Load(file);
    } catch (const EJobError &e) {
        err << "peltosms-tool job dump: " << file << ": " << e.Message() << '\n';
        return 1;
    }
    out << QString::fromUtf8(QJsonDocument(jobJson(*job)).toJson(QJsonDocument::Indented));
    return 0;
}

int write(const QString &jsonFile, const QString &file, QTextStream &err)
{
    QFile in;
    const bool stdIn = jsonFile == QLatin1String("-");
    const bool opened = stdIn ? in.open(stdin, QIODevice::ReadOnly)
                              : (in.setFileName(jsonFile), in.open(QIODevice::ReadOnly));
    if (!opened) {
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
    try {
        job->SaveToFile(file);
    } catch (const EJobError &e) {
        err << "peltosms-tool job write: " << file << ": " << e.Message() << '\n';
        return 1;
    }
    return 0;
}

} // namespace

int JobCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (!args.isEmpty() && args.at(0) == QLatin1String("run"))
        return runJobRunCommand(args.mid(1), out, err);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        out << Usage;
        return 0;
    }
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
