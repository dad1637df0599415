#pragma once

#include "DmCmn.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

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
    int Row = 0; // 0-based row of the destination model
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

// One send to one destination on one line: sends through the line's link, writes the result into
// the job's row and totals (on the main thread, while the worker waits), into the journal and the
// send log, counts the line's day, sends the failure mail after a run of failures, keeps the line
// for the send interval, and frees it. Deletes itself (on the main thread) when it has ended.
class TTddThread : public QThread
{
    Q_OBJECT
public:
    TTddThread(TSendEngine *engine, TSendOrder order);
    ~TTddThread() override;

    const TSendOrder &SendOrder() const { return FOrder; }

    // The row as comma text (every cell, quoted where needed).
    static QString CommaText(const QStringList &cells);
    // Replaces "<#" + header + "#>" (any letter case) of columns 1 to 10 by the row's cells.
    static QString ReplaceRowTags(const QString &text, const QStringList &cells);

protected:
    void run() override;

private:
    void Execute();
    // Runs f on the main thread for this worker's job window, if it is still there; waits for it.
    bool onMain(const std::function<void(TJobRun &)> &f);
    void SetStatusText();
    void SetTelTalkingImage();
    void UpdateResultStatus_Grid();
    void UpdateCounters();
    void SetTelWaitImage();
    void UpdateResultStatus_DB();
    void UpdateResultStatus_ErrorMail();
    void SendErrorMail();
    void LogLine(const QString &text);
    void LogLineDebug(const QString &text);
    void Destroy();

    TSendEngine *FEngine;
    TSendOrder FOrder;
    double FStartTime = 0.0;
    double FEndTime = 0.0;
    int FResult = 2;
    QString FMessage;
    QString FSelfTelNo;
    QStringList FCells; // the row after this send, as shown
};

} // namespace Engine
