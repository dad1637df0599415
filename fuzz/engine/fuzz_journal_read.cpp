// Fuzz target of the result journal's reader against a job of eight rows. The first byte chooses
// the mode.
//
// Even: the rest is the journal as it lies on disk. Nothing may crash; reading changes nothing in
// the job, and the replay gives the same rows every time; every row holds a known state with sane
// times, and the counters add up; a journal that ends inside a record leaves no row unsent.
//
// Odd: the next bytes drive a run written with the journal's own writer (each pair: what to record,
// for which row), and the three after them spoil the file once (where, and whether a bit is
// flipped, the file cut, or bytes put in). Unspoilt, the replay gives back exactly what the run
// recorded; spoilt in a way the reader can see (anything but a cut at the end of a record), no row
// the run sent reads as unsent.
#include "PeltoTelObject.h"
#include "ResultJournal.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr int Rows = 8;
constexpr int Lines = 2;

[[noreturn]] void fail(const char *what, int row = -1)
{
    std::fprintf(stderr, "fuzz_journal_read: %s (row %d)\n", what, row);
    std::abort();
}

const QString &jobFile()
{
    static QTemporaryDir dir(QFileInfo::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/pelto-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/pelto-fuzz-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("job.qjb"));
    return path;
}

QString numberOf(int row)
{
    return QStringLiteral("0901000000") + QString::number(row + 1);
}

std::unique_ptr<TPeltoTelObject> freshJob()
{
    auto job = std::make_unique<TPeltoTelObject>();
    for (int i = 0; i < Rows; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = numberOf(i);
    }
    return job;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fail("cannot write the journal");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray rowsOf(const TPeltoTelObject &job)
{
    QByteArray out;
    for (int i = 0; i < job.Count(); ++i) {
        const TCallDataObject *r = job.Items(i);
        out += QByteArray::number(r->ResultCd) + '|' + r->ResultNm.toUtf8() + '|' +
               QByteArray::number(r->DtFrom, 'g', 17) + '|' + r->ExecNum.toUtf8() + '|' +
               QByteArray::number(r->ChNo) + '\n';
    }
    return out;
}

// What every replay must leave, whatever the journal.
void checkSane(const TPeltoTelObject &job)
{
    if (!std::isfinite(job.DtTo) || job.DtTo < 0.0 || job.DtTo >= 2958466.0)
        fail("end time of the job");
    for (int i = 0; i < job.Count(); ++i) {
        const TCallDataObject *r = job.Items(i);
        if (r->ResultCd != 0 && r->ResultCd != 1 && r->ResultCd != 2 && r->ResultCd != -1)
            fail("unknown state", i);
        if (!std::isfinite(r->DtFrom) || r->DtFrom < 0.0 || r->DtFrom >= 2958466.0)
            fail("start time of a row", i);
        if (r->ProcSec < -1)
            fail("seconds of a row", i);
        if (r->ChNo != -1 && (r->ChNo < 1 || r->ChNo > Lines))
            fail("line of a row", i);
    }
}

TJournalRecovery replay(TPeltoTelObject &job)
{
    const TJournalRecovery rec = RecoverJournal(job, jobFile(), Lines);
    checkSane(job);
    // A replay recounts; the journal of a run that stopped leaves the job as it is.
    if (rec.found && !rec.stopped &&
        (job.CallCnt != job.ConOKCnt + job.ConNGCnt ||
         job.CallCnt + job.NotCallCnt + job.NonCnt != job.TotalCnt || job.TotalCnt != job.Count()))
        fail("counters");
    return rec;
}

void rawJournal(const QByteArray &bytes)
{
    writeFile(TResultJournal::PathFor(jobFile()), bytes);
    auto job = freshJob();
    const QByteArray before = rowsOf(*job);
    const TJournalRecovery read = ReadJournal(*job, jobFile(), Lines);
    if (rowsOf(*job) != before)
        fail("reading changed the job");
    const TJournalRecovery rec = replay(*job);
    if (rec.damaged != read.damaged || rec.hisNo != read.hisNo ||
        rec.recovered.size() != read.recovered.size())
        fail("reading and replaying disagree");
    auto again = freshJob();
    replay(*again);
    if (rowsOf(*again) != rowsOf(*job))
        fail("two replays differ");
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && !rec.stopped) {
        if (!rec.damaged)
            fail("a cut record was not seen");
        for (int i = 0; i < Rows; ++i)
            if (job->Items(i)->ResultCd == 0)
                fail("a row after a cut record reads as unsent", i);
    }
}

struct Truth
{
    std::map<int, int> result; // row -> 1, 2 or -1 (do-not-send)
    std::set<int> sent;        // rows whose send was recorded as going out
};

void spoiltRun(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    // The run: up to 24 pairs.
    const size_t ops = std::min<size_t>((size - 1) / 2, data[0] % 25);
    Truth truth;
    {
        TResultJournal j;
        j.begin(jobFile(), 5, 46000.5, Lines);
        for (size_t k = 0; k < ops; ++k) {
            const uint8_t what = data[1 + 2 * k], which = data[2 + 2 * k];
            const int row = which % Rows;
            const int line = 1 + (which >> 3) % Lines;
            const double t = 46000.5 + double(k + 1) / 1000.0;
            switch (what % 4) {
            case 0:
                j.sending(row, row + 1, numberOf(row), line, t);
                truth.sent.insert(row);
                truth.result.erase(row);
                break;
            case 1: {
                const int code = 1 + (what >> 2) % 2;
                j.result(row, row + 1, numberOf(row), code, t, 1, QStringLiteral("1"), line,
                         QStringLiteral("080"), t + 0.0001);
                truth.sent.insert(row);
                truth.result[row] = code;
                break;
            }
            case 2:
                if (!truth.sent.count(row)) {
                    j.doNotSend(row, row + 1, numberOf(row));
                    truth.result[row] = -1;
                }
                break;
            default: {
                TDiaLog log;
                log.TEL_NO = numberOf(row);
                log.DT_FROM = t;
                j.logWritten(j.logHandedOver(row, row + 1, log), row);
                break;
            }
            }
        }
    }
    const QString path = TResultJournal::PathFor(jobFile());
    QByteArray bytes = readFile(path);
    const QByteArray written = bytes;
    bool seeable = false; // spoilt in a way the reader can see
    bool cleanCut = false;
    if (const size_t k = 1 + 2 * ops; k + 3 <= size && !bytes.isEmpty()) {
        const qsizetype at = qsizetype((data[k] << 8) | data[k + 1]) % bytes.size();
        switch (data[k + 2] % 3) {
        case 0:
            bytes[at] = char(bytes[at] ^ (1 << (data[k + 2] >> 5)));
            seeable = true;
            break;
        case 1:
            bytes.truncate(at);
            if (at == 0 || bytes.endsWith('\n'))
                cleanCut = true;
            else
                seeable = true;
            break;
        default:
            bytes.insert(at, QByteArray(1 + data[k + 2] % 7, char(data[k + 2])));
            seeable = true;
            break;
        }
    }
    writeFile(path, bytes);
    auto job = freshJob();
    const TJournalRecovery rec = replay(*job);
    if (bytes == written) {
        if (rec.damaged)
            fail("an intact journal read as damaged");
        for (int i = 0; i < Rows; ++i) {
            const TCallDataObject *r = job->Items(i);
            const auto it = truth.result.find(i);
            const int expected = it != truth.result.end() ? it->second : truth.sent.count(i) ? 2 : 0;
            if (r->ResultCd != expected)
                fail("the replay differs from the run", i);
            if (truth.sent.count(i) && it == truth.result.end() && r->ResultNm != JournalTexts::UnknownResult)
                fail("a send on its way is not \"送信不明\"", i);
        }
        return;
    }
    if (!seeable || cleanCut)
        return; // cut at the end of a record: nothing tells what followed
    if (!rec.damaged)
        fail("a spoilt journal read as intact");
    for (const int row : truth.sent)
        if (job->Items(row)->ResultCd == 0)
            fail("a row the run sent reads as unsent", row);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        rawJournal(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)));
    else
        spoiltRun(data + 1, size - 1);
    return 0;
}
