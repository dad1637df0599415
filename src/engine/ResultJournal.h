#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class TPeltoTelObject;

// The results of a running job, appended as they arrive to a file beside the job file, so that a
// crash, a kill or a power cut in mid-run loses none of them. The job file itself is written only
// when the run stops; the journal is started right after the save at the start of a run and
// removed by the next clean save. When a job is opened and its journal is still there, the last
// run did not stop cleanly: RecoverJournal replays it into the job.
//
// One record a line, fields separated by TAB, texts percent-encoded:
//   H  history number, run start               (the run began)
//   S  row, No., number, line, start            (a send is about to go to the phone)
//   R  row, No., number, result, start, seconds, count, line, own number, end   (the phone answered)
//   X  row, No., number                         (a do-not-send row was marked)
// A record that is cut short (no end of line) is ignored.
//
// Results are made durable with one fdatasync per batch: a worker that appends a result waits
// until a sync that began after its write has finished; whoever finds no sync running does it for
// everyone waiting. The "about to send" record is only written (it survives a killed process; after
// a power cut the row reads as unsent, which it may well be).
class TResultJournal
{
public:
    TResultJournal() = default;
    ~TResultJournal();
    TResultJournal(const TResultJournal &) = delete;
    TResultJournal &operator=(const TResultJournal &) = delete;

    // The journal of a job file.
    static QString PathFor(const QString &jobFile);

    // Creates (empties) the journal and writes the run's header. Throws std::runtime_error.
    void begin(const QString &jobFile, qint32 hisNo, double dtFrom);
    // Closes and deletes the journal (after the job file was saved cleanly).
    void finish();
    bool isOpen() const;
    QString path() const { return m_path; }

    // From any thread. Failures of the journal are logged once and never stop a send.
    void sending(int row, qint32 ordNo, const QString &telNo, int line, double dtFrom);
    void result(int row, qint32 ordNo, const QString &telNo, int resultCd, double dtFrom, qint64 procSec,
                const QString &execNum, int line, const QString &myTelNo, double dtTo);
    void doNotSend(int row, qint32 ordNo, const QString &telNo);

private:
    // Appends one line; returns the write's sequence number (0 when nothing was written).
    std::uint64_t append(const QString &line);
    void syncUpTo(std::uint64_t seq);
    void failed(const QString &what);

    mutable std::mutex m_mutex;
    std::condition_variable m_synced;
    int m_fd = -1;
    QString m_path;
    std::uint64_t m_written = 0; // sequence of the last append
    std::uint64_t m_durable = 0; // every append up to here is on disk
    bool m_syncing = false;
    bool m_reportedFailure = false;
};

// One answered send as the journal recorded it.
struct TRecoveredResult
{
    int row = 0;
    int resultCd = 0;
    double dtFrom = 0.0;
    double dtTo = 0.0;
    int chNo = 0;
    QString myTelNo;
    qint32 execNum = 0;
};

// What a replay found.
struct TJournalRecovery
{
    std::vector<TRecoveredResult> recovered;
    bool found = false; // a journal was there: the last run did not stop cleanly
    int results = 0;    // results put back into rows
    int doNotSend = 0;  // do-not-send marks put back
    int unknown = 0;    // sends that were on their way when the run ended: outcome unknown
    int mismatched = 0; // records that did not fit the job's rows (left out)
    qint32 hisNo = 0;   // HISTORY row of that run
    double dtFrom = 0.0;
    double lastTime = 0.0; // time of the last record
};

namespace JournalTexts {
// The result name of a row whose send was on its way when the run broke off (state "2").
inline const QString UnknownResult = QStringLiteral("送信不明");
// Told to the operator when a job is opened after a run that did not stop cleanly.
inline const QString MsgRecovered =
    QStringLiteral("前回の送信は正常に終了していません。記録されていた送信結果を復元しました。");
inline const QString MsgRecoveredUnknown =
    QStringLiteral("送信中だった宛先 %1 件は結果が不明のため「送信不明」(失敗) としました。");
} // namespace JournalTexts

// Replays the journal of jobFile into the job's rows (results, do-not-send marks, and the sends
// whose answer never came as state 2 "送信不明"), recounts the job's counters, sets DtTo to the
// time of the last record when it is unset, and logs what it did. The journal stays in place until
// the job is saved. Nothing happens when there is no journal.
TJournalRecovery RecoverJournal(TPeltoTelObject &job, const QString &jobFile);

class TdmCmn;
// Inserts the send-log rows of recovered results that the broken run had not written yet (the run
// may have ended between the result and its LOG_T row); a row counts as written when LOG_T has one
// for the same history number, destination and start time. Returns how many it inserted. Raises
// the database error.
int RestoreSendLog(const TPeltoTelObject &job, const TJournalRecovery &recovery);

// Counters of the job from its rows: successes, failures, sent, do-not-send, unsent, total.
void RecountJob(TPeltoTelObject &job);
