#pragma once

#include <QObject>
#include <QString>

class TDestModel;
class TPeltoTelObject;

// The totals of a job window: three time texts and six counters. The send engine counts results
// into it; the window's totals page shows it.
class TJobTotals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    qint32 Successes = 0; // ConOKCnt
    qint32 Failures = 0;  // ConNGCnt
    qint32 Sent = 0;      // CallCnt
    qint32 DoNotSend = 0; // NotCallCnt
    qint32 Unsent = 0;    // NonCnt
    qint32 Total = 0;     // TotalCnt
    QString StartText;    // "開始時間"
    QString CurrentText;  // "現在時間"
    QString StopText;     // "停止時間"

    // Blanks the times and counters; the total becomes the given number of destinations.
    void ClearTotalTab(int telCount);
    // Counts one result: -1 do-not-send, 1 success, 2 failure (other codes count nothing).
    void AddTotalCount(int code);
    // Counts every row whose state is set, not "0" and an integer.
    void UpdateTotalCount(const TDestModel &model);
    // The three time panels' texts.
    void setTimes(const QString &start, const QString &current, const QString &stop);
    // The job's times and counters (a job that has run).
    void loadFrom(const TPeltoTelObject &job);
    void saveTo(TPeltoTelObject &job) const;

    // A counter as its panel shows it: "#,##0" and two blanks.
    static QString panelText(qint64 n);

signals:
    void changed();

private:
    void recount();
};
