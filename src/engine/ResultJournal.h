#pragma once

#include "DmCmn.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class TPeltoTelObject;

// The results of a running job, appended as they arrive to a file beside the job file, so that a
// crash, a kill or a power cut in mid-run loses none of them. The job file itself is written only
// when the run stops; the journal is started right after the save at the start of a run and
// removed by the next clean save. When a job is opened and its journal is still there, the last
// run did not stop cleanly: RecoverJournal replays it into the job.
//
// One record a line, fields separated by TAB, texts percent-encoded, and last the CRC-32 of the
// line up to that TAB as eight hexadecimal digits, so that a damaged record is recognised:
//   H  history number, run start, number of lines   (the run began; always the first record)
//   S  row, No., number, line, start                (a send is about to go to the phone)
//   R  row, No., number, result, start, seconds, count, line, own number, end   (the phone answered)
//   X  row, No., number                              (a do-not-send row was marked)
//   L  row, No., number, start                       (the send's row is in the send log, LOG_T)
//   P  row, line, own number, start, end, number, name, postal code, address, message, result,
//      count, history number                         (a send-log row that the stop could not write)
//   E  time                                          (the run stopped and the job file holds every
//                                                     result; only the P rows are missing in LOG_T)
// Journals of earlier versions have no checksums and only H (without the number of lines), S, R
// and X; they are read with the same checks of every field.
//
// A send is recorded as about to go ("S") before the phone is asked, and the phone's answer ("R")
// before the line is freed; both are on disk by then (fdatasync). The syncs are batched: a worker
// that appends waits until a sync that began after its write has finished; whoever finds no sync
// running does it for everyone waiting.
class TResultJournal
{
public:
    TResultJournal() = default;
    ~TResultJournal();
    TResultJournal(const TResultJournal &) = delete;
    TResultJournal &operator=(const TResultJournal &) = delete;

    // The journal of a job file.
    static QString PathFor(const QString &jobFile);

    // Creates (empties) the journal and writes the run's header. Refuses a path at which there is
    // something other than a regular file (a FIFO, a device, a folder, a link), without opening it.
    // Throws std::runtime_error.
    void begin(const QString &jobFile, qint32 hisNo, double dtFrom, int lines);
    // Closes and deletes the journal.
    void finish();
    // After the job file was saved with every result while the job is idle: deletes the journal
    // when every send-log row of the run is in LOG_T. Otherwise writes the rows still missing ("P")
    // and the end mark ("E"), closes the journal and keeps it; a later recovery, stop or start
    // writes those rows (pendingOnDisk). Returns how many rows were kept.
    int settle();
    // A stopped run's journal found when the job was opened: pending, it still holds send-log rows
    // that are not in LOG_T (a later stop or start writes them); otherwise the next clean save
    // deletes it.
    void adopt(const QString &jobFile, bool pending);
    // The journal of a run that broke off, replayed into the job when it was opened: the next clean
    // save (the job file then holds its results) deletes it, or, when unwritten holds send-log rows
    // the database did not take, rewrites it as the journal of a stopped run with just those rows.
    void adoptBroken(const QString &jobFile, std::vector<TDiaLog> unwritten, qint32 hisNo, double dtFrom);
    // A stop that could not save the job file: the journal closes and stays as it is (the results
    // are in it); the next clean save of the job settles it like a recovered one, with the send-log
    // rows still missing.
    void keepForNextSave();
    // The job was saved under another name while it runs: the journal moves beside that file.
    // False (logged) when it cannot; it then stays where it is.
    bool moveTo(const QString &jobFile);
    bool isOpen() const;
    // A closed journal on disk still holds send-log rows that are not in LOG_T.
    bool pendingOnDisk() const;
    QString path() const;

    // From any thread. Failures of the journal are logged once and never stop a send.
    void sending(int row, qint32 ordNo, const QString &telNo, int line, double dtFrom);
    void result(int row, qint32 ordNo, const QString &telNo, int resultCd, double dtFrom, qint64 procSec,
                const QString &execNum, int line, const QString &myTelNo, double dtTo);
    void doNotSend(int row, qint32 ordNo, const QString &telNo);

    // The send log. A row is handed to a send-log writer with the run's generation; the writer
    // answers with logWritten ("L", the insert committed) or logFailed. Rows of a run that has been
    // settled, or of an earlier run, are no longer wanted.
    std::uint64_t logHandedOver(int row, qint32 ordNo, const TDiaLog &log);
    bool wantsLog(std::uint64_t generation) const;
    void logWritten(std::uint64_t generation, int row);
    void logFailed(std::uint64_t generation, int row);
    // Rows of the current run not known to be in LOG_T; of them, those a writer still holds.
    int unlogged() const;
    int unloggedInFlight() const;
    // The rows whose insert failed, handed back for another try (they count as in flight again).
    struct Retry
    {
        int row = 0;
        qint32 ordNo = 0;
        TDiaLog log;
        std::uint64_t generation = 0;
    };
    std::vector<Retry> retryFailed();
    // Rows kept by the last settle().
    int keptRows() const;

private:
    struct Unlogged
    {
        TDiaLog log;
        qint32 ordNo = 0;
        bool inFlight = true;
    };
    // Appends one record (checksum and end of line added); returns the write's sequence number
    // (0 when nothing was written). appendLocked: m_mutex held.
    std::uint64_t append(const QByteArray &record);
    std::uint64_t appendLocked(const QByteArray &record);
    void syncUpTo(std::uint64_t seq);
    void failed(const QString &what);
    void closeLocked(bool remove);
    // Replaces the journal by one of a stopped run holding the rows ("H", "P"..., "E"), written
    // beside it and renamed over it. m_mutex held.
    bool rewriteStoppedLocked(const std::vector<TDiaLog> &rows);
    static QByteArray pendingRecord(int row, const TDiaLog &log);

    mutable std::mutex m_mutex;
    std::condition_variable m_synced;
    int m_fd = -1;
    QString m_path;
    std::uint64_t m_written = 0; // sequence of the last append
    std::uint64_t m_durable = 0; // every append up to here is on disk
    bool m_syncing = false;
    bool m_reportedFailure = false;
    std::uint64_t m_generation = 0;
    std::map<int, Unlogged> m_unlogged; // by row
    int m_kept = 0;
    bool m_pendingOnDisk = false;
    bool m_adopted = false;
    std::vector<TDiaLog> m_adoptedRows; // send-log rows an adopted journal still owes
    qint32 m_hisNo = 0;                 // the run's header
    double m_dtFrom = 0.0;
    int m_lines = 0;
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
    bool logged = false; // an "L" record says its send-log row is in LOG_T
};

// What a replay found.
struct TJournalRecovery
{
    std::vector<TRecoveredResult> recovered;
    std::vector<TDiaLog> pendingLog; // "P" records: send-log rows the stop could not write
    bool found = false;              // a journal was there: the last run did not stop cleanly, or did not
                                     // write every send-log row (stopped)
    bool stopped = false;            // an "E" record: the run stopped, the job file holds its results
    bool damaged = false;            // some of it could not be read (see RecoverJournal)
    bool oldFormat = false;          // written by an earlier version (no checksums)
    int results = 0;                 // results put back into rows
    int doNotSend = 0;               // do-not-send marks put back
    int unknown = 0;    // rows marked "送信不明": sends on their way, and rows the damage hides
    int mismatched = 0; // unreadable records, and records that did not fit the job's rows
    qint32 hisNo = 0;   // HISTORY row of that run (0: unknown)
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
// ... and when its journal could not be read in full.
inline const QString MsgDamaged = QStringLiteral("前回の送信は正常に終了していません。送信結果の記録ファイル"
                                                 "が壊れているため、読み取れた送信結果だけを復元しました。");
inline const QString MsgDamagedUnknown =
    QStringLiteral("送信したかどうか確認できない宛先 %1 件を「送信不明」(失敗) "
                   "としました。送信ログで確認してから再開してください。");
// Told when the send-log rows that a stop could not write have been written now.
inline const QString MsgSendLogRestored =
    QStringLiteral("前回の送信で送信ログに登録できなかった %1 件を登録しました。");
// Told by a stop that could not write every send-log row (%1: rows).
inline const QString MsgSendLogPending =
    QStringLiteral("データベースが応答しないため、送信結果 %1 件を送信ログに登録できませんでした。"
                   "結果は送信結果の記録ファイルに残しています。データベースの復旧後に「停止」を押すか、ファ"
                   "イルを開き直すと登録します。");
// The journal cannot be created (%1: its path).
inline const QString MsgCannotCreate = QStringLiteral("送信結果の記録ファイルを作成できません。%1");
} // namespace JournalTexts

// Reads the journal of jobFile against the job's rows without changing them: every record is
// checked (checksum, kind, each field's range, the row's No. and number); what fails is unreadable.
// lines: the configured lines, the bound of line numbers in journals that do not record theirs.
TJournalRecovery ReadJournal(const TPeltoTelObject &job, const QString &jobFile, int lines);

// Replays the journal of jobFile into the job's rows (results, do-not-send marks, and the sends
// whose answer never came as state 2 "送信不明"), recounts the job's counters, sets DtTo to the
// time of the last record when it is unset, and logs what it did. The journal stays in place until
// the job is saved. Nothing happens when there is no journal, and nothing is replayed from the
// journal of a run that stopped ("E": the job file holds its results).
//
// A journal that cannot be read in full (damaged: an unreadable record, a record cut short, no
// readable header, or something other than a regular file at its path) is never applied silently
// (damaged is set) and no row it cannot account for reads as unsent: besides the sends on their
// way, every row that has no result in the readable records and holds none in the job either
// (success, failure or do-not-send) becomes "送信不明" when its number or row is named in an
// unreadable part, when it lies at or before the last row the readable records name (rows are
// handed out in order, so its record was lost), or, when the damage reaches the end of the journal
// (or nothing at all can be read), anywhere after it (the run may have gone on beyond what can be
// read).
TJournalRecovery RecoverJournal(TPeltoTelObject &job, const QString &jobFile, int lines);

// Inserts the send-log rows that the journal has and LOG_T may lack: the answered sends without
// an "L" mark (the run may have ended between the result and its LOG_T row) and the "P" rows of a
// stop. A row counts as written when LOG_T has one for the same history number, destination and
// start time. One connection for all of them; each row's statements give up after
// TdmCmn::AnswerBoundMs. At the first database error it stops: that row and the ones after it are
// unwritten. Never raises.
struct TSendLogRestore
{
    int inserted = 0;
    std::vector<TDiaLog> unwritten;
    QString error; // the database's error
};
TSendLogRestore RestoreSendLogRows(const TPeltoTelObject &job, const TJournalRecovery &recovery);
// The same; returns how many rows it inserted and raises the first database error.
int RestoreSendLog(const TPeltoTelObject &job, const TJournalRecovery &recovery);

// What the operator is told after RecoverJournal (lines joined by CR LF): that the last run did not
// stop cleanly, whether its journal could be read in full, and how many rows became "送信不明".
// Empty when there was no journal, or when the run had stopped (only send-log rows were left).
QString RecoveryText(const TJournalRecovery &recovery);

// Counters of the job from its rows: successes, failures, sent, do-not-send, unsent, total.
void RecountJob(TPeltoTelObject &job);
