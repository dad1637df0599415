#pragma once

#include "DestModel.h"
#include "JobLines.h"
#include "JobTotals.h"
#include "ScheduleModel.h"

#include <QObject>
#include <QString>

#include <functional>

class TPeltoTelObject;

// The settings of a job as its window edits them.
struct TJobSettings
{
    QString Title;
    qint32 ScheduleMode = 0;
    QString Message; // lines separated by CR LF
    bool BasicHasCount = true;
    qint16 BasicCountKind = 0;
    qint32 BasicCount = 200;
};

// Everything a job window shows besides its controls: the destination list, the schedule, the
// totals and the lines. The send engine and the tools drive it without any window.
class TJobState : public QObject
{
    Q_OBJECT
public:
    explicit TJobState(QObject *parent = nullptr);

    TDestModel Dest;
    TScheduleModel Schedule;
    TJobTotals Totals;
    TJobLines Lines;
    TJobSettings Settings;
    int CurRow = -1;          // last row handed out; -1 while the job does not run
    qint16 CallType = 0;      // restart kind of the last start: 0 first row, 1 failures, 2 unsent rows
    qint32 HisNo = 0;         // HISTORY row of the current run
    double PeriodStart = 0.0; // time frame of the current run
    double PeriodEnd = 0.0;
};

// Called with the number of rows done so far while rows are copied (to step a progress bar and let
// the user interface run).
using TRowProgress = std::function<void(int rowsDone)>;

// Copies the state into the job: version, settings, schedule entries (from every filled row,
// whatever the mode), destination count and counters, and the destination rows.
void GetPeltoTelData(const TJobState &state, TPeltoTelObject &job, const TRowProgress &progress = {});
// Fills the state from a freshly loaded job. The times and counters are taken only from a job that
// has run (DtFrom set); the schedule is shown only in mode "下表の時間帯".
void SetPeltoTelData(TJobState &state, const TPeltoTelObject &job, const TRowProgress &progress = {});

// The history copy's name: folder + "/" + "yyyymmdd_hhnnss" of fileNameDt + "_Form" + two-digit
// window number + ".qjb".
QString GetHistoryFileName(const QString &historyDir, double fileNameDt, int frmId);

// Every how many rows the copies report progress.
inline constexpr int RowProgressStep = 1024;
