/*
 * Keeps a crash journal beside a job file while a run sends, and reads it back after the run stops
 * or the program dies. TResultJournal appends one percent-encoded, tab-separated record per event,
 * followed by a CRC-32 field: H from begin, S before each send, R for each result, X for a
 * do-not-send row, L once a row's send-log row is stored, and P rows plus E at settle. Send-log
 * rows handed to the writer are tracked under a generation number that every close raises.
 * JournalReader replays the file line by line into per-row finals. RecoverJournal writes these
 * into the job, and RestoreSendLogRows inserts the owed rows into LOG_T.
 */
#include "ResultJournal.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "PhoneText.h"
#include "SendEngine.h"
#include "TddThread.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

// Percent-encoding leaves only printable ASCII with no tab or newline, so any text fits in one
// field of one line; Fields::text rejects every other byte.
QByteArray enc(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

QString dec(const QByteArray &bytes)
{
    return QUrl::fromPercentEncoding(bytes);
}

// Seventeen significant digits read back to the same double, so an L record's start time compares
// equal to its R record's in loggedMarks.
QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 17);
}

QByteArray num(qint64 v)
{
    return QByteArray::number(v);
}

// CRC-32 (ISO 3309, the one of zip and PNG).
quint32 crc32(QByteArrayView bytes)
{
    // The 256-entry table is built once, on the first call, with the bitwise reflected loop.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Eight hex digits, zero-padded on the left: a CRC of 0x1f becomes "0000001f". splitChecksum
// relies on this fixed width of 8.
QByteArray checksumField(QByteArrayView record)
{
    return QByteArray::number(crc32(record), 16).rightJustified(8, '0');
}

// What is at a path: nothing, a regular file, or something else (not followed when a link).
enum class PathKind { Missing, Regular, Other };

// lstat does not follow a symbolic link, so a link reads as Other; any failure other than ENOENT
// also reads as Other.
PathKind pathKind(const QByteArray &path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
}

// Opens a regular file without following a link and without waiting on a FIFO or a device;
// -1 (errno set) for anything else.
int openRegular(const QByteArray &path, int flags, mode_t mode = 0)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO and O_NOFOLLOW makes a final symbolic link
    // fail. The fstat then refuses anything that is not a regular file, closing it and setting
    // EINVAL.
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writing

TResultJournal::~TResultJournal()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString TResultJournal::PathFor(const QString &jobFile)
{
    // The journal sits beside its job file: "a.dat" has "a.dat.journal". Writing, moveTo and both
    // readers all derive the name here.
    return jobFile + QStringLiteral(".journal");
}

void TResultJournal::begin(const QString &jobFile, qint32 hisNo, double dtFrom, int lines)
{
    {
        // Waits for a sync in flight, because syncUpTo uses the descriptor outside the lock and
        // closing it first would pull it from under that sync.
        std::unique_lock lock(m_mutex);
        m_synced.wait(lock, [this] { return !m_syncing; });
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_path = PathFor(jobFile);
        m_written = m_durable = 0;
        m_reportedFailure = false;
        ++m_generation;
        m_unlogged.clear();
        m_kept = 0;
        m_pendingOnDisk = false;
        m_adopted = false;
        m_adoptedRows.clear();
        m_hisNo = hisNo;
        m_dtFrom = dtFrom;
        m_lines = lines;
        const QByteArray path = QFile::encodeName(m_path);
        // A link, directory or other non-regular path is refused without opening it. A missing or
        // regular path is created or truncated, and O_APPEND keeps every write at the end.
        if (pathKind(path) == PathKind::Other) {
            errno = EINVAL;
        } else {
            m_fd = openRegular(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        }
        // The error is logged and thrown while m_fd is still -1, so later appends return 0 and
        // nothing waits on a sync.
        if (m_fd < 0) {
            const QString reason = QString::fromLocal8Bit(strerror(errno));
            LogAlways(QStringLiteral("TResultJournal.begin error. Message=") + reason +
                      QStringLiteral(" File=") + m_path);
            throw std::runtime_error(JournalTexts::MsgCannotCreate.arg(m_path).toStdString());
        }
    }
    // The header is on disk before begin returns. It holds hisNo, dtFrom and the line count that
    // bounds the line fields on reading.
    syncUpTo(append("H\t" + num(qint64(hisNo)) + '\t' + num(dtFrom) + '\t' + num(qint64(lines))));
}

// The caller holds m_mutex. With remove false the file stays on disk for a later replay or
// restore.
void TResultJournal::closeLocked(bool remove)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (remove && !m_path.isEmpty())
        QFile::remove(m_path);
    ++m_generation; // rows still with a writer are no longer wanted
    m_unlogged.clear();
    m_adopted = false;
    m_adoptedRows.clear();
}

// Drops the journal for good: an open, adopted or pending file is closed and removed. Otherwise
// only the pending flag and the kept count are reset.
void TResultJournal::finish()
{
    std::unique_lock lock(m_mutex);
    m_synced.wait(lock, [this] { return !m_syncing; });
    if (m_fd >= 0 || m_adopted || m_pendingOnDisk)
        closeLocked(true);
    m_pendingOnDisk = false;
    m_kept = 0;
}

// Ends a run's journal and returns how many send-log rows it still owes. With an open journal and
// nothing owed, the file is removed and 0 returned. Otherwise each owed row is appended as a P
// record followed by E, synced, and left on disk with pendingOnDisk set. Without an open journal
// it deals with an adopted one instead.
int TResultJournal::settle()
{
    std::unique_lock lock(m_mutex);
    m_synced.wait(lock, [this] { return !m_syncing; });
    if (m_fd < 0) {
        // A journal found at the opening goes with the save that holds its results; the send-log
        // rows it still owes stay in it, as those of a stopped run.
        if (m_adopted && !m_pendingOnDisk) {
            // An adopted journal that owes no rows is removed outright.
            if (m_adoptedRows.empty()) {
                closeLocked(true);
                return m_kept = 0;
            }
            const std::vector<TDiaLog> rows = m_adoptedRows;
            // When the rewrite fails, the adopted state stays and m_kept is returned unchanged, so
            // a later settle tries again.
            if (rewriteStoppedLocked(rows)) {
                m_adopted = false;
                m_adoptedRows.clear();
                m_pendingOnDisk = true;
                LogAlways(QStringLiteral("TResultJournal.settle Kept=") + QString::number(rows.size()) +
                          QStringLiteral(" File=") + m_path);
                return m_kept = int(rows.size());
            }
        }
        // Also reached when the journal is already pending on disk or nothing was adopted; the
        // count of the last settle stands.
        return m_kept;
    }
    if (m_unlogged.empty()) {
        closeLocked(true);
        return m_kept = 0;
    }
    for (const auto &[row, u] : m_unlogged)
        appendLocked(pendingRecord(row, u.log));
    // The E record makes a replay treat the run as stopped: the job file is left alone and only
    // the P rows are restored.
    appendLocked("E\t" + num(DateTimeUtil::now()));
    const int kept = int(m_unlogged.size());
    // A failed sync is logged once, but the file is still kept and its rows counted.
    if (::fdatasync(m_fd) != 0)
        failed(QStringLiteral("sync"));
    closeLocked(false);
    m_pendingOnDisk = true;
    LogAlways(QStringLiteral("TResultJournal.settle Kept=") + QString::number(kept) +
              QStringLiteral(" File=") + m_path);
    return m_kept = kept;
}

// Takes on the journal found for a job file while no run has one open. With pending true it is
// already a stopped journal holding P rows, which settle leaves alone. With pending false it is
// adopted with no owed rows, so settle removes it.
void TResultJournal::adopt(const QString &jobFile, bool pending)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return;
    m_path = PathFor(jobFile);
    m_adopted = !pending;
    m_adoptedRows.clear();
    m_pendingOnDisk = pending;
}

// Takes on a broken run's journal whose restore left rows unwritten. settle later rewrites it as a
// stopped journal owing these rows, with this hisNo and dtFrom and a line count of 0, which makes
// the reader fall back to the configured lines.
void TResultJournal::adoptBroken(const QString &jobFile, std::vector<TDiaLog> unwritten, qint32 hisNo,
                                 double dtFrom)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return;
    m_path = PathFor(jobFile);
    m_adopted = true;
    m_adoptedRows = std::move(unwritten);
    m_pendingOnDisk = false;
    m_hisNo = hisNo;
    m_dtFrom = dtFrom;
    m_lines = 0;
}

// Acts only on an open journal. It syncs and closes the file without removing it and keeps the
// owed send-log rows as adopted, so the next settle rewrites the file as a stopped journal owing
// just those rows.
void TResultJournal::keepForNextSave()
{
    std::unique_lock lock(m_mutex);
    m_synced.wait(lock, [this] { return !m_syncing; });
    if (m_fd < 0)
        return;
    std::vector<TDiaLog> rows;
    for (const auto &[row, u] : m_unlogged)
        rows.push_back(u.log);
    if (::fdatasync(m_fd) != 0)
        failed(QStringLiteral("sync"));
    closeLocked(false);
    m_adopted = true;
    m_adoptedRows = std::move(rows);
    LogAlways(QStringLiteral("TResultJournal.keepForNextSave Unlogged=") +
              QString::number(m_adoptedRows.size()) + QStringLiteral(" File=") + m_path);
}

// Renames the journal to follow its job file to a new name. Having nothing to move (no path, the
// same name, or no file) counts as success. A failed rename is logged, keeps the old path and
// returns false.
bool TResultJournal::moveTo(const QString &jobFile)
{
    std::lock_guard lock(m_mutex);
    const QString target = PathFor(jobFile);
    if (m_path.isEmpty() || target == m_path || !QFile::exists(m_path))
        return true;
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target).constData()) != 0) {
        LogAlways(QStringLiteral("TResultJournal.moveTo error. Message=") +
                  QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(" File=") + m_path +
                  QStringLiteral(" To=") + target);
        return false;
    }
    LogAlways(QStringLiteral("TResultJournal.moveTo File=") + m_path + QStringLiteral(" To=") + target);
    m_path = target;
    return true;
}

// A full LOG_T row in 14 fields with the texts percent-encoded; the reader accepts a P record only
// with exactly this count.
QByteArray TResultJournal::pendingRecord(int row, const TDiaLog &l)
{
    return "P\t" + num(qint64(row)) + '\t' + num(qint64(l.CH_NO)) + '\t' + enc(l.MY_TEL_NO) + '\t' +
           num(l.DT_FROM) + '\t' + num(l.DT_TO) + '\t' + enc(l.TEL_NO) + '\t' + enc(l.CUST_NAME) + '\t' +
           enc(l.ZIP_CD) + '\t' + enc(l.ADDRESS) + '\t' + enc(l.MESSAGE) + '\t' + num(qint64(l.RESULT_CD)) +
           '\t' + num(qint64(l.EXEC_NUM)) + '\t' + num(qint64(l.HIS_NO));
}

// Replaces the journal with a header, one P record per row and an E record. These are written to a
// ".tmp" sibling, synced and renamed over the journal, so a crash midway leaves either the old
// file or the whole new one. The row field is 0 because P rows carry their own values. On any
// failure the temporary file is unlinked and false is returned.
bool TResultJournal::rewriteStoppedLocked(const std::vector<TDiaLog> &rows)
{
    const QString temporary = m_path + QStringLiteral(".tmp");
    const QByteArray tmpPath = QFile::encodeName(temporary);
    const int fd = openRegular(tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    bool ok = fd >= 0;
    QByteArray bytes;
    const auto add = [&bytes](const QByteArray &record) {
        bytes += record + '\t' + checksumField(record) + '\n';
    };
    add("H\t" + num(qint64(m_hisNo)) + '\t' + num(m_dtFrom) + '\t' + num(qint64(m_lines)));
    for (const TDiaLog &l : rows)
        add(pendingRecord(0, l));
    add("E\t" + num(DateTimeUtil::now()));
    // The whole content goes in one write, and a short write counts as failure.
    if (ok)
        ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()) &&
             ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (ok)
        ok = ::rename(tmpPath.constData(), QFile::encodeName(m_path).constData()) == 0;
    if (!ok) {
        LogAlways(QStringLiteral("TResultJournal.settle error. Message=") +
                  QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(" File=") + m_path);
        ::unlink(tmpPath.constData());
    }
    return ok;
}

bool TResultJournal::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

bool TResultJournal::pendingOnDisk() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingOnDisk;
}

QString TResultJournal::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

int TResultJournal::keptRows() const
{
    std::lock_guard lock(m_mutex);
    return m_kept;
}

// The caller holds m_mutex and errno must still be that of the failed call. Only the first failure
// of a journal is logged (begin resets the flag), so a full disk does not log once per record.
void TResultJournal::failed(const QString &what)
{
    // m_mutex held
    if (m_reportedFailure)
        return;
    m_reportedFailure = true;
    LogAlways(QStringLiteral("TResultJournal.") + what + QStringLiteral(" error. Message=") +
              QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(" File=") + m_path);
}

// Returns the record's sequence number for syncUpTo, or 0 when the journal is closed or the write
// failed.
std::uint64_t TResultJournal::append(const QByteArray &record)
{
    std::lock_guard lock(m_mutex);
    return appendLocked(record);
}

std::uint64_t TResultJournal::appendLocked(const QByteArray &record)
{
    if (m_fd < 0)
        return 0;
    QByteArray bytes = record;
    bytes += '\t' + checksumField(record) + '\n';
    // One write of the whole line with O_APPEND: a killed process leaves whole lines or a cut last
    // line, which the replay recognises.
    const ssize_t n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    // A short write is logged once and gets no sequence number, so nothing waits to sync it.
    if (n != ssize_t(bytes.size())) {
        failed(QStringLiteral("append"));
        return 0;
    }
    // Numbers start at 1 after each begin, which leaves 0 free to mean "nothing to sync".
    return ++m_written;
}

// Blocks until every record up to seq is flushed, with one fdatasync at a time across threads. The
// syncing thread notes m_written before it unlocks, so one sync covers everything appended so far.
// Example: two workers append records 5 and 6, and the first syncs up to 6; the second wakes,
// finds m_durable at 6 and returns without a sync. The loop also ends once the journal is closed.
void TResultJournal::syncUpTo(std::uint64_t seq)
{
    if (seq == 0)
        return;
    std::unique_lock lock(m_mutex);
    while (m_durable < seq && m_fd >= 0) {
        if (m_syncing) {
            m_synced.wait(lock);
            continue;
        }
        m_syncing = true;
        const std::uint64_t upTo = m_written;
        const int fd = m_fd;
        lock.unlock();
        const int rc = ::fdatasync(fd);
        lock.lock();
        m_syncing = false;
        if (rc != 0)
            failed(QStringLiteral("sync"));
        m_durable = std::max(m_durable, upTo); // a failed sync is not retried for ever
        m_synced.notify_all();
    }
}

// Holds the row, order number, encoded number, line and start time; replay matches the row, order
// number and number against the job.
void TResultJournal::sending(int row, qint32 ordNo, const QString &telNo, int line, double dtFrom)
{
    // On disk before the phone is asked: a power cut then never leaves a sent row as unsent.
    syncUpTo(append("S\t" + num(qint64(row)) + '\t' + num(qint64(ordNo)) + '\t' + enc(telNo) + '\t' +
                    num(qint64(line)) + '\t' + num(dtFrom)));
}

// Eleven fields, synced before returning, so a reported result survives a power cut.
void TResultJournal::result(int row, qint32 ordNo, const QString &telNo, int resultCd, double dtFrom,
                            qint64 procSec, const QString &execNum, int line, const QString &myTelNo,
                            double dtTo)
{
    syncUpTo(append("R\t" + num(qint64(row)) + '\t' + num(qint64(ordNo)) + '\t' + enc(telNo) + '\t' +
                    num(qint64(resultCd)) + '\t' + num(dtFrom) + '\t' + num(procSec) + '\t' + enc(execNum) +
                    '\t' + num(qint64(line)) + '\t' + enc(myTelNo) + '\t' + num(dtTo)));
}

// X records are not synced here; they reach disk with the next synced record or at settle.
void TResultJournal::doNotSend(int row, qint32 ordNo, const QString &telNo)
{
    append("X\t" + num(qint64(row)) + '\t' + num(qint64(ordNo)) + '\t' + enc(telNo));
}

// While the journal is open, registers a row's send-log row as owed and in flight to the writer; a
// second hand-over of the same row replaces the first. Returns the generation the writer passes
// back to wantsLog, logWritten and logFailed.
std::uint64_t TResultJournal::logHandedOver(int row, qint32 ordNo, const TDiaLog &log)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        m_unlogged[row] = Unlogged{log, ordNo, true};
    return m_generation;
}

// False once the journal was closed or a new run began, so the writer can drop a row this journal
// no longer owes.
bool TResultJournal::wantsLog(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return generation == m_generation && m_fd >= 0;
}

// Removes the stored row from the owed set and appends an L record (row, order number, number,
// start time), which tells a replay that this send's row is already in LOG_T. A stale generation
// or an unknown row changes nothing.
void TResultJournal::logWritten(std::uint64_t generation, int row)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;
    const auto it = m_unlogged.find(row);
    if (it == m_unlogged.end())
        return;
    const Unlogged u = it->second;
    m_unlogged.erase(it);
    appendLocked("L\t" + num(qint64(row)) + '\t' + num(qint64(u.ordNo)) + '\t' + enc(u.log.TEL_NO) + '\t' +
                 num(u.log.DT_FROM));
}

// The row stays owed but is no longer in flight, so retryFailed hands it out again.
void TResultJournal::logFailed(std::uint64_t generation, int row)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;
    const auto it = m_unlogged.find(row);
    if (it != m_unlogged.end())
        it->second.inFlight = false;
}

int TResultJournal::unlogged() const
{
    std::lock_guard lock(m_mutex);
    return int(m_unlogged.size());
}

int TResultJournal::unloggedInFlight() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto &[row, u] : m_unlogged)
        n += u.inFlight ? 1 : 0;
    return n;
}

// Hands back every owed row that is not in flight, marking each in flight again and stamping it
// with the current generation.
std::vector<TResultJournal::Retry> TResultJournal::retryFailed()
{
    std::lock_guard lock(m_mutex);
    std::vector<Retry> out;
    for (auto &[row, u] : m_unlogged)
        if (!u.inFlight) {
            u.inFlight = true;
            out.push_back({row, u.ordNo, u.log, m_generation});
        }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr double MaxDateTime = 2958466.0; // 10000/01/01: beyond the date-times of the program
constexpr int MaxText = 4096;             // characters of a number or own number
constexpr qsizetype MaxMessage = 1 << 20; // characters of a message
constexpr int UnknownLines = 999;         // line bound of an old journal when no line is configured
constexpr int MaxLoggedPieces = 20;       // unreadable records written to the log one by one

// A readable date-time is finite and strictly between 0 and MaxDateTime; only DT_TO may also be 0,
// through zeroAllowed.
bool saneTime(double t)
{
    return std::isfinite(t) && t > 0.0 && t < MaxDateTime;
}

// The fields of one record. Each accessor reads field i and clears ok when it is absent,
// unparsable or out of range, so a record is checked in one pass and judged once at the end.
struct Fields
{
    QList<QByteArray> f;
    bool ok = true;

    // A missing field reads as an empty array, which does not parse, so ok drops.
    qint64 integer(int i, qint64 lo, qint64 hi)
    {
        bool good = false;
        const qint64 v = f.value(i).toLongLong(&good);
        if (!good || v < lo || v > hi)
            ok = false;
        return v;
    }
    double time(int i, bool zeroAllowed = false)
    {
        bool good = false;
        const double v = f.value(i).toDouble(&good);
        if (!good || !(saneTime(v) || (zeroAllowed && v == 0.0)))
            ok = false;
        return v;
    }
    // The length limit applies to the decoded characters, not to the encoded bytes.
    QString text(int i, qsizetype maxChars = MaxText)
    {
        const QByteArray &raw = f.value(i);
        for (const char c : raw)
            if (quint8(c) < 0x20 || quint8(c) > 0x7E) // the writer encodes everything else
                ok = false;
        const QString t = dec(raw);
        if (t.size() > maxChars)
            ok = false;
        return t;
    }
};

// What the readable records say about one row, the last record deciding.
struct RowFinal
{
    enum class Kind { None, Sending, Result, DoNotSend } kind = Kind::None;
    bool anyRecord = false;
    int line = 0; // S, R
    double dtFrom = 0.0;
    int resultCd = 0;
    qint64 procSec = -1;
    QString execNum;
    QString myTelNo;
    double dtTo = 0.0;
};

// Replays one journal against the job it belongs to, filling out with what it finds and keeping
// per-row finals, the rows named by unreadable pieces and the logged marks for RecoverJournal.
class JournalReader
{
public:
    // Maps each row's encoded number to its rows and skips empty numbers. The distinct encoded
    // lengths are kept so unreadable() scans only those window sizes.
    JournalReader(const TPeltoTelObject &job, int lines)
        : m_job(job)
        , m_configuredLines(lines)
        , m_rows(size_t(job.Count()))
        , m_named(size_t(job.Count()), false)
    {
        for (int i = 0; i < job.Count(); ++i) {
            const QByteArray n = enc(job.Items(i)->TelNo);
            if (n.isEmpty())
                continue;
            m_numberRows[n].push_back(i);
            m_numberLengths.insert(n.size());
        }
    }

    TJournalRecovery out;
    std::vector<RowFinal> &rows() { return m_rows; }
    const std::vector<bool> &named() const { return m_named; }
    int maxValidRow() const { return m_maxValidRow; }
    bool tailDamaged() const { return m_tailDamaged; }
    const std::set<std::pair<int, double>> &loggedMarks() const { return m_logged; }

    void read(const QString &file)
    {
        const QByteArray path = QFile::encodeName(file);
        const PathKind kind = pathKind(path);
        if (kind == PathKind::Missing)
            return;
        // Set before the open can fail, so an unreadable journal still counts as found and as
        // damaged.
        out.found = true;
        LogAlways(QStringLiteral("RecoverJournal begin File=") + file);
        const int fd = kind == PathKind::Regular ? openRegular(path, O_RDONLY) : -1;
        if (fd < 0) {
            LogAlways(QStringLiteral("RecoverJournal error. Message=not a regular file or unreadable: ") +
                      QString::fromLocal8Bit(strerror(errno)));
            noHeader();
            return;
        }
        // The format is that of the first line; when it is no header, the lines with a valid
        // checksum say whether the journal had them.
        if (!firstLineDecidesFormat(fd))
            m_v2 = anyChecksummedLine(fd);
        ::lseek(fd, 0, SEEK_SET);
        forEachLine(fd, [this](const QByteArray &line, bool complete) { take(line, complete); });
        ::close(fd);
        // An old-format journal needs at least one readable record to be reported as one.
        out.oldFormat = !m_v2 && m_validRecords > 0;
        if (!m_sawHeader)
            noHeader();
        if (out.damaged) {
            // The time of the last write is the best end of the run the journal can tell.
            const QDateTime modified = QFileInfo(file).lastModified();
            if (modified.isValid())
                out.lastTime = std::max(out.lastTime, DateTimeUtil::fromDateTime(modified));
        }
    }

private:
    static constexpr qsizetype Chunk = 1 << 16;

    // Reads in 64 KiB chunks and splits at newlines, carrying a line that spans chunks into the
    // next one. A trailing piece without a newline is passed with complete false. A read error
    // other than EINTR ends reading as if at end of file.
    template <typename F> static void forEachLine(int fd, F &&f)
    {
        QByteArray carry;
        QByteArray buffer(Chunk, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            qsizetype start = 0;
            for (qsizetype i = 0; i < n; ++i) {
                if (buffer[i] != '\n')
                    continue;
                carry.append(buffer.constData() + start, i - start);
                f(carry, true);
                carry.clear();
                start = i + 1;
            }
            carry.append(buffer.constData() + start, n - start);
        }
        if (!carry.isEmpty())
            f(carry, false);
    }

    // True when the first line is a header of either format (m_v2 set accordingly).
    bool firstLineDecidesFormat(int fd)
    {
        // Reads one byte at a time so only the first line is consumed. A first line without a
        // newline within 64 KiB leaves the format undecided.
        QByteArray first;
        bool complete = false;
        char c = 0;
        while (first.size() < Chunk) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1)
                break;
            if (c == '\n') {
                complete = true;
                break;
            }
            first.append(c);
        }
        if (!complete)
            return false;
        QByteArray body;
        // A v2 header ends in a valid checksum; an old header is exactly three fields H, hisNo,
        // dtFrom with no checksum.
        if (splitChecksum(first, body) && body.split('\t').value(0) == "H") {
            m_v2 = true;
            return true;
        }
        const QList<QByteArray> f = first.split('\t');
        if (f.size() == 3 && f[0] == "H") {
            m_v2 = false;
            return true;
        }
        return false;
    }

    // True when any complete line ends in a matching checksum, so a damaged first line does not
    // make a v2 journal read as old-format.
    bool anyChecksummedLine(int fd)
    {
        ::lseek(fd, 0, SEEK_SET);
        bool any = false;
        forEachLine(fd, [&any](const QByteArray &line, bool complete) {
            QByteArray body;
            any = any || (complete && splitChecksum(line, body));
        });
        return any;
    }

    // The last tab must be followed by exactly 8 characters equal to the checksum of everything
    // before it; body then receives the record without its checksum.
    static bool splitChecksum(const QByteArray &line, QByteArray &body)
    {
        const qsizetype tab = line.lastIndexOf('\t');
        if (tab < 0 || line.size() - tab - 1 != 8)
            return false;
        body = line.left(tab);
        return line.mid(tab + 1) == checksumField(body);
    }

    int lineBound() const
    {
        if (m_headerLines > 0)
            return m_headerLines;
        return m_configuredLines > 0 ? m_configuredLines : UnknownLines;
    }

    // No readable header: the journal cannot be trusted in full, and when nothing at all could be
    // read, nothing tells where the run got to.
    void noHeader()
    {
        out.damaged = true;
        if (m_validRecords == 0)
            m_tailDamaged = true;
    }

    // One line of the journal, in order.
    void take(const QByteArray &line, bool complete)
    {
        ++m_lineNo;
        const bool first = m_lineNo == 1;
        // A line without a newline is never taken, because it may be a cut write.
        bool ok = complete;
        QByteArray body = line;
        if (ok && m_v2)
            ok = splitChecksum(line, body);
        Fields fields{ok ? body.split('\t') : QList<QByteArray>{}};
        if (ok)
            ok = record(fields, first);
        if (ok) {
            ++m_validRecords;
            // A readable record after a damaged piece shows the damage was not at the end.
            m_tailDamaged = false;
            return;
        }
        unreadable(line, complete);
    }

    // The row a record names, checked against the job; -1 (and f.ok false) when it does not fit.
    int rowOf(Fields &f)
    {
        // The row must lie in 0..Count-1, so for an empty job every row-bearing record is
        // unreadable. The order number and number must then match that job row: a journal whose
        // row 3 no longer matches the job's row 3 cannot settle it.
        const int row = int(f.integer(1, 0, m_job.Count() - 1));
        if (!f.ok)
            return -1;
        const TCallDataObject *r = m_job.Items(row);
        const qint32 ordNo = qint32(f.integer(2, INT32_MIN, INT32_MAX));
        const QString telNo = f.text(3);
        if (!f.ok || ordNo != r->OrdNo || telNo != r->TelNo) {
            f.ok = false;
            return -1;
        }
        return row;
    }

    void seen(int row, double time)
    {
        m_rows[size_t(row)].anyRecord = true;
        m_maxValidRow = std::max(m_maxValidRow, row);
        out.lastTime = std::max(out.lastTime, time);
    }

    bool record(Fields &f, bool first)
    {
        const QByteArray kind = f.f.value(0);
        const qsizetype n = f.f.size();
        // The first line must be a header and a header may appear nowhere else. A v2 header has 4
        // fields and an old one 3; the line count must lie in 0..1000000.
        if (first || kind == "H") {
            if (!first || kind != "H" || n != (m_v2 ? 4 : 3))
                return false;
            const qint32 hisNo = qint32(f.integer(1, 0, INT32_MAX));
            const double dtFrom = f.time(2);
            const int lines = m_v2 ? int(f.integer(3, 0, 1000000)) : 0;
            if (!f.ok)
                return false;
            m_sawHeader = true;
            out.hisNo = hisNo;
            out.dtFrom = dtFrom;
            out.lastTime = std::max(out.lastTime, dtFrom);
            m_headerLines = lines;
            return true;
        }
        // A row's last readable S, R or X record sets its kind, so an R after an S settles the
        // row.
        if (kind == "S" && n == 6) {
            const int row = rowOf(f);
            const int line = int(f.integer(4, 1, lineBound()));
            const double dtFrom = f.time(5);
            if (!f.ok)
                return false;
            RowFinal &r = m_rows[size_t(row)];
            r.kind = RowFinal::Kind::Sending;
            r.line = line;
            r.dtFrom = dtFrom;
            seen(row, dtFrom);
            return true;
        }
        if (kind == "R" && n == 11) {
            const int row = rowOf(f);
            const int resultCd = int(f.integer(4, 1, 2));
            const double dtFrom = f.time(5);
            const qint64 procSec = f.integer(6, -1, INT64_MAX);
            const QString execNum = f.text(7);
            bool countOk = false;
            const int count = execNum.toInt(&countOk);
            // -1: a failure that took no line (a number that cannot be sent).
            const int line = int(f.integer(8, -1, lineBound()));
            const QString myTelNo = f.text(9);
            const double dtTo = f.time(10);
            // Rejects a line of 0, a line of -1 with success, and an attempt count that is not a
            // positive integer.
            if (!f.ok || !countOk || count < 1 || line == 0 || (line < 0 && resultCd != CallResult::Failure))
                return false;
            RowFinal &r = m_rows[size_t(row)];
            r.kind = RowFinal::Kind::Result;
            r.resultCd = resultCd;
            r.dtFrom = dtFrom;
            r.procSec = procSec;
            r.execNum = execNum;
            r.line = line;
            r.myTelNo = myTelNo;
            r.dtTo = dtTo;
            seen(row, dtTo);
            return true;
        }
        if (kind == "X" && n == 4) {
            const int row = rowOf(f);
            if (!f.ok)
                return false;
            m_rows[size_t(row)].kind = RowFinal::Kind::DoNotSend;
            seen(row, 0.0);
            return true;
        }
        // Old journals hold only H, S, R and X records.
        if (!m_v2)
            return false;
        // A logged mark is the pair (row, start time); only an R with the same start time counts
        // as already in LOG_T.
        if (kind == "L" && n == 5) {
            const int row = rowOf(f);
            const double dtFrom = f.time(4);
            if (!f.ok)
                return false;
            m_logged.insert({row, dtFrom});
            seen(row, dtFrom);
            return true;
        }
        if (kind == "P" && n == 14) {
            TDiaLog l;
            f.integer(1, 0, INT32_MAX); // the row, for the log only: the record carries its own values
            l.CH_NO = qint32(f.integer(2, 0, lineBound())); // 0: no line (a number that cannot be sent)
            l.MY_TEL_NO = f.text(3);
            l.DT_FROM = f.time(4);
            l.DT_TO = f.time(5, true);
            l.TEL_NO = f.text(6);
            l.CUST_NAME = f.text(7);
            l.ZIP_CD = f.text(8);
            l.ADDRESS = f.text(9);
            l.MESSAGE = f.text(10, MaxMessage);
            l.RESULT_CD = qint16(f.integer(11, 1, 2));
            l.RESULT_NM = l.CH_NO == 0 ? Engine::ResultTexts::BadNumber : Engine::ResultName(l.RESULT_CD);
            l.EXEC_NUM = qint32(f.integer(12, 1, INT32_MAX));
            l.HIS_NO = qint32(f.integer(13, 0, INT32_MAX));
            // A P row without a line must be a failure; one with a line must have a number.
            if (!f.ok || (l.CH_NO == 0 ? l.RESULT_CD != CallResult::Failure : l.TEL_NO.isEmpty()))
                return false;
            out.pendingLog.push_back(l);
            out.lastTime = std::max(out.lastTime, l.DT_TO);
            return true;
        }
        if (kind == "E" && n == 2) {
            const double t = f.time(1);
            if (!f.ok)
                return false;
            out.stopped = true;
            out.lastTime = std::max(out.lastTime, t);
            return true;
        }
        return false;
    }

    // An unreadable piece: the rows it names (its row field, and every number in it) are in doubt.
    void unreadable(const QByteArray &line, bool complete)
    {
        // Marks the journal damaged and in doubt at its end, and logs only the first 20 unreadable
        // pieces.
        out.damaged = true;
        ++out.mismatched;
        m_tailDamaged = true;
        if (out.mismatched <= MaxLoggedPieces)
            LogAlways(QStringLiteral("RecoverJournal unreadable record Line=%1 Bytes=%2%3")
                          .arg(m_lineNo)
                          .arg(line.size())
                          .arg(complete ? QString() : QStringLiteral(" (cut short)")));
        const QList<QByteArray> f = line.split('\t');
        static const std::set<QByteArray> kindsWithRow = {"S", "R", "X", "L"};
        bool isRow = false;
        const int row = f.value(1).toInt(&isRow);
        // The row field counts only on a line that starts with a row-bearing kind and names a row
        // of the job.
        if (kindsWithRow.count(f.value(0)) && isRow && row >= 0 && row < m_job.Count())
            m_named[size_t(row)] = true;
        // Every window of each known number length is looked up: with 11-byte encoded numbers, a
        // 40-byte line is checked in 30 windows.
        for (const qsizetype len : m_numberLengths)
            for (qsizetype i = 0; i + len <= line.size(); ++i) {
                const auto it = m_numberRows.constFind(QByteArray::fromRawData(line.constData() + i, len));
                if (it != m_numberRows.constEnd())
                    for (const int r : *it)
                        m_named[size_t(r)] = true;
            }
    }

    const TPeltoTelObject &m_job;
    int m_configuredLines;
    std::vector<RowFinal> m_rows;
    std::vector<bool> m_named;
    QHash<QByteArray, std::vector<int>> m_numberRows; // encoded number -> rows
    std::set<qsizetype> m_numberLengths;
    std::set<std::pair<int, double>> m_logged;
    bool m_v2 = true;
    bool m_sawHeader = false;
    int m_headerLines = 0;
    qint64 m_lineNo = 0;
    qint64 m_validRecords = 0;
    int m_maxValidRow = -1;
    bool m_tailDamaged = false;
};

// Turns each row whose last record was R into a recovered result. An attempt count that is not a
// number becomes 0, and the row counts as logged when an L record shares its row and start time.
void collectResults(JournalReader &reader)
{
    std::vector<RowFinal> &rows = reader.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const RowFinal &r = rows[i];
        if (r.kind != RowFinal::Kind::Result)
            continue;
        bool isNum = false;
        const int count = r.execNum.toInt(&isNum);
        reader.out.recovered.push_back({int(i), r.resultCd, r.dtFrom, r.dtTo, r.line, r.myTelNo,
                                        isNum ? count : 0,
                                        reader.loggedMarks().count({int(i), r.dtFrom}) > 0});
    }
}

} // namespace

// Recomputes the job's totals from the rows: with 10 rows of which 3 succeeded, 2 failed and 1 is
// do-not-send, CallCnt is 5 and NonCnt is 4.
void RecountJob(TPeltoTelObject &job)
{
    qint32 ok = 0, ng = 0, notCall = 0;
    for (int i = 0; i < job.Count(); ++i) {
        switch (job.Items(i)->ResultCd) {
        case CallResult::Success:
            ++ok;
            break;
        case CallResult::Failure:
            ++ng;
            break;
        case CallResult::DoNotSend:
            ++notCall;
            break;
        default:
            break;
        }
    }
    job.ConOKCnt = ok;
    job.ConNGCnt = ng;
    job.CallCnt = ok + ng;
    job.NotCallCnt = notCall;
    job.TotalCnt = job.Count();
    job.NonCnt = job.TotalCnt - job.CallCnt - notCall;
}

// Replays the journal without changing the job.
TJournalRecovery ReadJournal(const TPeltoTelObject &job, const QString &jobFile, int lines)
{
    JournalReader reader(job, lines);
    reader.read(TResultJournal::PathFor(jobFile));
    collectResults(reader);
    return std::move(reader.out);
}

TJournalRecovery RecoverJournal(TPeltoTelObject &job, const QString &jobFile, int lines)
{
    JournalReader reader(job, lines);
    reader.read(TResultJournal::PathFor(jobFile));
    collectResults(reader);
    TJournalRecovery &out = reader.out;
    if (!out.found)
        return std::move(out);
    // The run ended through settle, so the job rows already hold every result and are left as they
    // are.
    if (out.stopped) {
        // The job file was saved with every result when the run stopped; only send-log rows remain.
        LogAlways(QStringLiteral("RecoverJournal end Stopped=1 PendingLog=%1 Mismatched=%2")
                      .arg(out.pendingLog.size())
                      .arg(out.mismatched));
        return std::move(out);
    }
    std::vector<RowFinal> &rows = reader.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        TCallDataObject *r = job.Items(int(i));
        const RowFinal &f = rows[i];
        switch (f.kind) {
        case RowFinal::Kind::Result:
            r->ResultCd = qint16(f.resultCd);
            // A result with line -1 took no line and gets the bad-number text.
            r->ResultNm = f.line < 0                            ? Engine::ResultTexts::BadNumber
                          : f.resultCd == CallResult::Success ? QStringLiteral("成功")
                                                              : QStringLiteral("失敗");
            r->DtFrom = f.dtFrom;
            r->ProcSec = f.procSec;
            r->ExecNum = f.execNum;
            r->ChNo = qint16(f.line);
            r->MyTelNo = f.myTelNo;
            ++out.results;
            continue;
        case RowFinal::Kind::DoNotSend:
            r->ResultCd = CallResult::DoNotSend;
            r->ResultNm = QStringLiteral("禁止番号");
            r->DtFrom = 0.0;
            r->ProcSec = -1;
            r->MyTelNo.clear();
            r->ChNo = -1;
            ++out.doNotSend;
            continue;
        case RowFinal::Kind::Sending: {
            // The phone may or may not have sent it: never shown as unsent, so that a resume from
            // the unsent rows cannot send it twice.
            bool isNum = false;
            const int count = r->ExecNum.toInt(&isNum);
            // One more attempt is counted: "2" becomes "3", and a value that is not a number
            // becomes "1".
            r->ExecNum = QString::number((isNum ? count : 0) + 1);
            r->ResultCd = CallResult::Failure;
            r->ResultNm = JournalTexts::UnknownResult;
            r->DtFrom = f.dtFrom;
            r->ProcSec = -1;
            r->ChNo = qint16(f.line);
            ++out.unknown;
            continue;
        }
        case RowFinal::Kind::None:
            break;
        }
        // A row that holds a result, or is marked do-not-send, does not read as unsent.
        if (!out.damaged || r->ResultCd == CallResult::Success || r->ResultCd == CallResult::Failure ||
            r->ResultCd == CallResult::DoNotSend)
            continue;
        const int row = int(i);
        // Only rows of a damaged journal without a result reach here. Such a row is in doubt when
        // an unreadable piece names it, when it lies at or before the last row any readable record
        // names, or when the journal's end is damaged and it lies after that row. Example: with
        // the last named row at 7 and an intact end, rows 0..7 become failures of unknown result
        // and row 9 stays unsent.
        const bool inDoubt = reader.named()[i] || row <= reader.maxValidRow() ||
                             (reader.tailDamaged() && row > reader.maxValidRow());
        if (!inDoubt)
            continue;
        r->ResultCd = CallResult::Failure;
        r->ResultNm = JournalTexts::UnknownResult;
        r->DtFrom = 0.0;
        r->ProcSec = -1;
        r->ChNo = -1;
        r->MyTelNo.clear();
        ++out.unknown;
    }
    RecountJob(job);
    // A job without an end time takes the latest time the journal showed, or its file time when
    // damaged.
    if (job.DtTo == 0.0)
        job.DtTo = out.lastTime;
    LogAlways(QStringLiteral(
                  "RecoverJournal end Results=%1 DoNotSend=%2 Unknown=%3 Mismatched=%4 HisNo=%5 Damaged=%6")
                  .arg(out.results)
                  .arg(out.doNotSend)
                  .arg(out.unknown)
                  .arg(out.mismatched)
                  .arg(out.hisNo)
                  .arg(out.damaged ? 1 : 0));
    return std::move(out);
}

// Empty when no journal was found or the run had stopped; otherwise the recovered or damaged
// message, with the unknown count on a second line.
QString RecoveryText(const TJournalRecovery &recovery)
{
    if (!recovery.found || recovery.stopped)
        return QString();
    QString text = recovery.damaged ? JournalTexts::MsgDamaged : JournalTexts::MsgRecovered;
    if (recovery.unknown > 0)
        text += QStringLiteral("\r\n") +
                (recovery.damaged ? JournalTexts::MsgDamagedUnknown : JournalTexts::MsgRecoveredUnknown)
                    .arg(recovery.unknown);
    return text;
}

// Collects the send-log rows a journal still owes and inserts each one missing from LOG_T. Rows
// already present are skipped without counting, so running it again does not insert twice. It
// stops at the first error and returns the rest as unwritten.
TSendLogRestore RestoreSendLogRows(const TPeltoTelObject &job, const TJournalRecovery &recovery)
{
    TSendLogRestore out;
    // A stopped run's journal has every missing row as it was meant for LOG_T; a broken run's has
    // the answers, and the rest comes from the job.
    std::vector<TDiaLog> rows;
    // Only a broken run with a history number rebuilds rows from its results and the job; rows
    // already marked as logged are skipped.
    if (!recovery.stopped && recovery.hisNo > 0) {
        for (const TRecoveredResult &r : recovery.recovered) {
            if (r.logged)
                continue;
            const TCallDataObject *row = job.Items(r.row);
            if (!row)
                continue;
            TDiaLog log;
            log.CH_NO = std::max(0, r.chNo); // 0: no line was taken (a number that cannot be sent)
            log.MY_TEL_NO = r.myTelNo;
            log.DT_FROM = r.dtFrom;
            log.DT_TO = r.dtTo;
            log.TEL_NO = NormalizeTelNo(row->TelNo); // the send log holds the number as sent
            log.CUST_NAME = row->CustName;
            log.ZIP_CD = row->ZipCd;
            log.ADDRESS = row->Address;
            log.MESSAGE =
                Engine::TSendEngine::FillMessageTags(job.Message, row->CustName, row->ZipCd, row->Address);
            log.RESULT_CD = qint16(r.resultCd);
            log.RESULT_NM = r.chNo < 0 ? Engine::ResultTexts::BadNumber : Engine::ResultName(r.resultCd);
            log.EXEC_NUM = r.execNum;
            log.HIS_NO = recovery.hisNo;
            rows.push_back(log);
        }
    }
    rows.insert(rows.end(), recovery.pendingLog.begin(), recovery.pendingLog.end());
    if (rows.empty())
        return out;
    TLineConnection conn(TdmCmn::ConnectionParams());
    size_t next = 0;
    for (; next < rows.size(); ++next) {
        const TDiaLog &log = rows[next];
        bool present = false;
        {
            const Fb::CallBound bound(conn.database, TdmCmn::AnswerBoundMs);
            try {
                conn.database.open();
                conn.query.setSql(QStringLiteral("select count(*) from LOG_T where HIS_NO = ") +
                                  QString::number(log.HIS_NO) + QStringLiteral(" and TEL_NO = ") +
                                  QuotedSql(log.TEL_NO) + QStringLiteral(" and DT_FROM = ") +
                                  SqlDateTime(log.DT_FROM));
                conn.query.open();
                present = !conn.query.eof() && conn.query.field(0).asInteger() > 0;
                conn.query.close();
            } catch (const Fb::Error &e) {
                conn.database.closeQuietly();
                LogAlways(QStringLiteral("RestoreSendLog error. Message=") + e.message());
                out.error = e.message();
                break;
            }
        }
        if (present)
            continue;
        QString error;
        if (!TdmCmn::InsertDialLog(conn, log, true, &error)) {
            out.error = error;
            break;
        }
        ++out.inserted;
    }
    // Example: with 5 rows and a failure at index 2, rows 2, 3 and 4 are returned as unwritten.
    out.unwritten.assign(rows.begin() + qsizetype(next), rows.end());
    {
        const Fb::CallBound bound(conn.database, TdmCmn::AnswerBoundMs);
        conn.database.closeQuietly();
    }
    LogAlways(QStringLiteral("RestoreSendLog Inserted=") + QString::number(out.inserted) +
              QStringLiteral(" Unwritten=") + QString::number(out.unwritten.size()));
    return out;
}

// Throws the first error when any row stayed unwritten; otherwise returns the number of rows
// inserted.
int RestoreSendLog(const TPeltoTelObject &job, const TJournalRecovery &recovery)
{
    const TSendLogRestore out = RestoreSendLogRows(job, recovery);
    if (!out.unwritten.empty())
        throw Fb::Error(out.error);
    return out.inserted;
}
