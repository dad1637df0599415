#pragma once

#include "CallData.h"

#include <QString>

#include <array>
#include <memory>
#include <type_traits>

// Schedule modes.
namespace ScheduleModes {
inline constexpr qint32 AtOnce = 0;     // "すぐに開始"
inline constexpr qint32 BySchedule = 1; // "下表の時間帯"
} // namespace ScheduleModes

// Fields of a job that need their own handling in a field visitor (see ForEachField).
// The rows of the job, saved as the list's count and rows.
template <typename List> struct TJobRows
{
    List &Rows;
};
// The version text: read as it is, but every save writes TPeltoTelObject::CurrentFileVersion.
template <typename Text> struct TJobFileVersion
{
    Text &Value;
};

// A send job: its destination rows (the list part) and its own settings, run times and counters.
// The job file is the list part followed by the own fields in declaration order.
class TPeltoTelObject : public TCallDataList
{
public:
    static constexpr int ScheduleCount = 100;
    // The version text every save writes.
    static inline const QString CurrentFileVersion = QStringLiteral("1.0.0");
    static constexpr qint32 DefaultBasicCount = 200;

    TPeltoTelObject() = default;

    // Calls visit(name, field) for every field of the job in file order, the rows first: the one
    // list of the job's fields behind the job file's save and load and the tool's JSON. Field
    // types: TJobRows, TJobFileVersion, qint16, qint32, bool, QString (text), double (a
    // date-time), std::array<double, ScheduleCount> (schedule date-times, entry 1 first).
    template <typename Job, typename Visit> static void ForEachField(Job &job, Visit &&visit);

    QString ClassName() const override;
    // Writes FileVersion as CurrentFileVersion whatever the field holds.
    void SaveToStream(TBaseStream &stream) const override;
    void LoadFromStream(TBaseStream &stream) override;

    // Reads a job file into a new job. When the load fails the partly read job is freed before
    // the error reaches the caller.
    static std::unique_ptr<TPeltoTelObject> Load(const QString &fileName);

    // Schedule entries 1..100; other indexes fail with "List index out of bounds (i)".
    double SchStart(int i) const { return FSchStart[slot(i)]; }
    double SchEnd(int i) const { return FSchEnd[slot(i)]; }
    double SchStopStart(int i) const { return FSchStopStart[slot(i)]; }
    double SchStopEnd(int i) const { return FSchStopEnd[slot(i)]; }
    void SetSchStart(int i, double v) { FSchStart[slot(i)] = v; }
    void SetSchEnd(int i, double v) { FSchEnd[slot(i)] = v; }
    void SetSchStopStart(int i, double v) { FSchStopStart[slot(i)] = v; }
    void SetSchStopEnd(int i, double v) { FSchStopEnd[slot(i)] = v; }

    qint32 TelCount = 0;     // rows at the last save
    QString FileVersion;     // as read; empty until the job is saved or loaded
    double FileNameDt = 0.0; // creation time of the window that holds the job
    QString Message;         // lines separated by CR LF
    QString Title;
    qint32 ScheduleMode = ScheduleModes::AtOnce;
    bool BasicHasCount = false; // daily limit per line on
    qint16 BasicCountKind = 0;  // 0 every attempt, 1 successes only
    qint32 BasicCount = DefaultBasicCount;
    double DtFrom = 0.0; // start of the current or last run
    double DtTo = 0.0;   // end of the last run; 0.0 while running
    qint32 ConOKCnt = 0;
    qint32 ConNGCnt = 0;
    qint32 CallCnt = 0;
    qint32 NotCallCnt = 0;
    qint32 NonCnt = 0;
    qint32 TotalCnt = 0;

private:
    static size_t slot(int i);

    std::array<double, ScheduleCount> FSchStart{};
    std::array<double, ScheduleCount> FSchEnd{};
    std::array<double, ScheduleCount> FSchStopStart{};
    std::array<double, ScheduleCount> FSchStopEnd{};
};

template <typename Job, typename Visit> void TPeltoTelObject::ForEachField(Job &job, Visit &&visit)
{
    using List = std::conditional_t<std::is_const_v<Job>, const TCallDataList, TCallDataList>;
    using Text = std::conditional_t<std::is_const_v<Job>, const QString, QString>;
    visit("Rows", TJobRows<List>{job});
    visit("TelCount", job.TelCount);
    visit("FileVersion", TJobFileVersion<Text>{job.FileVersion});
    visit("FileNameDt", job.FileNameDt);
    visit("Message", job.Message);
    visit("Title", job.Title);
    visit("ScheduleMode", job.ScheduleMode);
    visit("SchStart", job.FSchStart);
    visit("SchEnd", job.FSchEnd);
    visit("SchStopStart", job.FSchStopStart);
    visit("SchStopEnd", job.FSchStopEnd);
    visit("BasicHasCount", job.BasicHasCount);
    visit("BasicCountKind", job.BasicCountKind);
    visit("BasicCount", job.BasicCount);
    visit("DtFrom", job.DtFrom);
    visit("DtTo", job.DtTo);
    visit("ConOKCnt", job.ConOKCnt);
    visit("ConNGCnt", job.ConNGCnt);
    visit("CallCnt", job.CallCnt);
    visit("NotCallCnt", job.NotCallCnt);
    visit("NonCnt", job.NonCnt);
    visit("TotalCnt", job.TotalCnt);
}

// True when the job must not send at that moment (a date-time): in mode 1, when no schedule
// entry falls on now's date, when now is outside the entry's start and end, or inside its lunch
// stop. Start and end count as inside the entry, the stop's ends as inside the stop.
bool IsOutOfSchedule(const TPeltoTelObject &job, double now);
