#include "PeltoTelObject.h"

#include "DateTimeUtil.h"
#include "StreamErrors.h"
#include "Streams.h"

using namespace StreamIo;

QString TPeltoTelObject::ClassName() const
{
    return QStringLiteral("TPeltoTelObject");
}

size_t TPeltoTelObject::slot(int i)
{
    if (i < 1 || i > ScheduleCount)
        throw EListError(StreamMessages::ListIndexError.arg(i));
    return size_t(i - 1);
}

void TPeltoTelObject::SaveToStream(TBaseStream &s) const
{
    TCallDataList::SaveToStream(s);
    WriteInt32(s, TelCount);
    WriteText(s, CurrentFileVersion);
    WriteDateTime(s, FileNameDt);
    WriteText(s, Message);
    WriteText(s, Title);
    WriteInt32(s, ScheduleMode);
    for (const auto *array : {&FSchStart, &FSchEnd, &FSchStopStart, &FSchStopEnd})
        for (double v : *array)
            WriteDateTime(s, v);
    WriteBool(s, BasicHasCount);
    WriteInt16(s, BasicCountKind);
    WriteInt32(s, BasicCount);
    WriteDateTime(s, DtFrom);
    WriteDateTime(s, DtTo);
    WriteInt32(s, ConOKCnt);
    WriteInt32(s, ConNGCnt);
    WriteInt32(s, CallCnt);
    WriteInt32(s, NotCallCnt);
    WriteInt32(s, NonCnt);
    WriteInt32(s, TotalCnt);
}

void TPeltoTelObject::LoadFromStream(TBaseStream &s)
{
    TCallDataList::LoadFromStream(s);
    TelCount = ReadInt32(s);
    FileVersion = ReadText(s);
    FileNameDt = ReadDateTime(s);
    Message = ReadText(s);
    Title = ReadText(s);
    ScheduleMode = ReadInt32(s);
    for (auto *array : {&FSchStart, &FSchEnd, &FSchStopStart, &FSchStopEnd})
        for (double &v : *array)
            v = ReadDateTime(s);
    BasicHasCount = ReadBool(s);
    BasicCountKind = ReadInt16(s);
    BasicCount = ReadInt32(s);
    DtFrom = ReadDateTime(s);
    DtTo = ReadDateTime(s);
    ConOKCnt = ReadInt32(s);
    ConNGCnt = ReadInt32(s);
    CallCnt = ReadInt32(s);
    NotCallCnt = ReadInt32(s);
    NonCnt = ReadInt32(s);
    TotalCnt = ReadInt32(s);
}

std::unique_ptr<TPeltoTelObject> TPeltoTelObject::Load(const QString &fileName)
{
    auto job = std::make_unique<TPeltoTelObject>();
    job->LoadFromFile(fileName);
    return job;
}

bool IsOutOfSchedule(const TPeltoTelObject &job, double now)
{
    using DateTimeUtil::toMs;
    if (job.ScheduleMode == ScheduleModes::AtOnce)
        return false;
    // Compared to the millisecond, the resolution every date-time of the program has.
    const qint64 nowMs = toMs(now);
    const qint64 today = toMs(DateTimeUtil::dateOf(now));
    for (int i = 1; i <= TPeltoTelObject::ScheduleCount; ++i) {
        const double start = job.SchStart(i);
        if (toMs(DateTimeUtil::dateOf(start)) != today)
            continue;
        if (toMs(start) > nowMs || nowMs > toMs(job.SchEnd(i)))
            return true;
        const double stopStart = job.SchStopStart(i);
        const double stopEnd = job.SchStopEnd(i);
        if (stopStart > 0.0 && stopEnd > 0.0 && toMs(stopStart) <= nowMs && nowMs <= toMs(stopEnd))
            return true;
        return false;
    }
    return true;
}
