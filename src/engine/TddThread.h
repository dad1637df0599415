#pragma once

#include "DmCmn.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TTelCom;
class TResultJournal;

namespace Engine {

class TSendEngine;
class TJobRun;

// Result names by code: 1 "成功", 2 "失敗", -1 "禁止番号", anything else empty.
QString ResultName(int code);

namespace ResultTexts {
// The result name of a destination whose number cannot be sent (empty, or not a phone number): a
// failure (code 2) that no line was taken for, so that a restart from the failures sends it once
// the number is corrected.
inline const QString BadNumber = QStringLiteral("番号不正");
} // namespace ResultTexts

namespace WorkerTexts {
inline const QString Sending = QStringLiteral("送信中");
inline const QString SendOk = QStringLiteral("送信成功");
inline const QString SendNg = QStringLiteral("送信失敗");
inline const QString Waiting = QStringLiteral("待機中");
inline const QString MailSent = QStringLiteral("送信成功(異常通知メール)");
inline const QString MailSuffix = QStringLiteral("(異常通知メール)");
// A line's frame while it sends ("処理："): the row's No. and the number.
inline const QString Command = QStringLiteral("No.%1 %2");
// Its last result ("結果："): "送信成功" or "送信失敗" and the number.
inline const QString Result = QStringLiteral("%1 %2");
} // namespace WorkerTexts

// What the dispatcher hands to a worker.
struct TSendOrder
{
    quint16 Line = 0;
    TTelCom *Link = nullptr;
    qint32 OrdNo = 0;
    QString TelNo;    // the number as it is sent (NormalizeTelNo of the row's number)
    QString RowTelNo; // the row's number as it stands (the journal finds the row by it)
    QString Message;  // as it is sent (TSendEngine::FillMessageTags)
    int Row = 0;      // 0-based row of the destination model
    qint16 FrmID = 0;
    TJobRun *Run = nullptr; // touched only on the main thread, and only while its slot still holds it
    TCtrl Ctrl;
    qint32 HisNo = 0;
    QString CustName;
    QString ZipCd;
    QString Address;
    qint32 ExecNum = 0;
    std::shared_ptr<TResultJournal> Journal;
    std::function<double()> Now;
};

// The worker of one line: a thread that lives as long as the line and carries out the sends the
// dispatcher hands to it, one at a time. One send: through the line's link, the result into the
// job's row and totals (on the main thread, while the worker waits), into the journal and the send
// log (the line's writer), the line's day counts, the failure mail after a run of failures (handed
// to the engine's mail sender), then the send interval, and the line is free again.
//
// The interval is a wait that the end of the engine cuts short; nothing a worker does waits for a
// mail server or the database. Every step that runs on the main thread is a blocking call to it:
// whoever waits on the main thread for a worker lets events run meanwhile.
class TTddThread
{
public:
    // Starts the thread. Raises std::system_error when it cannot be started.
    TTddThread(TSendEngine &engine, int line);
    // Asks the thread to end and joins it. The thread must have ended already, or be able to end
    // without the main thread (the engine waits for that while it lets events run).
    ~TTddThread();
    TTddThread(const TTddThread &) = delete;
    TTddThread &operator=(const TTddThread &) = delete;

    // Main thread: gives the worker its next send. False when the worker does not take it (it has
    // ended or is ending, or has an order already); the caller then frees the line.
    bool handOver(TSendOrder order);
    // Any thread: the worker ends after the send in flight (its interval cut short).
    void requestExit();
    // The thread has left its loop.
    bool ended() const { return m_ended.load(); }
    // The order being carried out (main thread, while it runs; for the windows' and tests' eyes).
    int line() const { return FLine; }

    // The row as comma text (every cell, quoted where needed).
    static QString CommaText(const QStringList &cells);
    // Replaces "<#" + header + "#>" (any letter case) of columns 1 to 10 by the row's cells.
    static QString ReplaceRowTags(const QString &text, const QStringList &cells);

private:
    void run();
    void Execute();
    // Runs f on the main thread for this worker's job window, if it is still there; waits for it.
    bool onMain(const std::function<void(TJobRun &)> &f);
    // The line's status (FMessage) and what it is doing ("処理："); the last result stays.
    void SetStatusText(const QString &command = QString());
    // The line's last result ("結果："): the outcome and the number it went to; the send is over,
    // so "処理：" empties.
    void SetResultText(const QString &result);
    void SetTelTalkingImage();
    void UpdateResultStatus_Grid();
    void UpdateCounters();
    void SetTelWaitImage();
    void UpdateResultStatus_DB();
    void UpdateResultStatus_ErrorMail();
    void SendErrorMail();
    void LogLine(const QString &text);
    void LogLineDebug(const QString &text);
    // The send's result is recorded: a stop need not wait any longer.
    void Recorded();
    // The interval: returns early when the worker is asked to end.
    void waitInterval(int ms);
    // Frees the line.
    void Destroy();

    TSendEngine &FEngine;
    const int FLine;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<TSendOrder> m_next;
    bool m_exit = false;
    std::atomic<bool> m_ended{false};

    // The send being carried out (the worker's thread only).
    TSendOrder FOrder;
    double FStartTime = 0.0;
    double FEndTime = 0.0;
    int FResult = 2;
    QString FMessage;
    QString FSelfTelNo;
    QStringList FCells; // the row after this send, as shown

    std::thread m_thread; // last: everything above exists when it starts
};

} // namespace Engine
