#include "PeltoTelObject.h"

#include "DateTimeUtil.h"
#include "JobFieldStream.h"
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
    ForEachField(*this, JobFieldStream::Writer{s});
}

void TPeltoTelObject::LoadFromStream(TBaseStream &s)
{
    ForEachField(*this, JobFieldStream::Reader{s});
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
