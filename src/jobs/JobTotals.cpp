#include "JobTotals.h"

#include "CallData.h"
#include "DateTimeUtil.h"
#include "DestModel.h"
#include "PeltoTelObject.h"

void TJobTotals::ClearTotalTab(int telCount)
{
    StartText.clear();
    CurrentText.clear();
    StopText.clear();
    Successes = Failures = Sent = DoNotSend = Unsent = 0;
    Total = telCount;
    emit changed();
}

void TJobTotals::recount()
{
    Sent = Successes + Failures;
    Unsent = Total - Sent - DoNotSend;
}

void TJobTotals::AddTotalCount(int code)
{
    switch (code) {
    case CallResult::DoNotSend:
        ++DoNotSend;
        break;
    case CallResult::Success:
        ++Successes;
        break;
    case CallResult::Failure:
        ++Failures;
        break;
    default:
        break;
    }
    recount();
    emit changed();
}

void TJobTotals::UpdateTotalCount(const TDestModel &model)
{
    {
        const QSignalBlocker block(this);
        const int n = model.GetTelCount();
        for (int r = 0; r < n; ++r) {
            const TDestRow &row = model.row(r);
            if (row.HasState && row.ResultCd != CallResult::NotSent)
                AddTotalCount(row.ResultCd);
        }
        recount();
    }
    emit changed();
}

void TJobTotals::setTimes(const QString &start, const QString &current, const QString &stop)
{
    StartText = start;
    CurrentText = current;
    StopText = stop;
    emit changed();
}

void TJobTotals::loadFrom(const TPeltoTelObject &job)
{
    const QString pattern = DateTimeUtil::PatDate + QLatin1Char(' ') + DateTimeUtil::PatHourMin;
    StartText = DateTimeUtil::format(pattern, job.DtFrom);
    StopText = DateTimeUtil::format(pattern, job.DtTo);
    CurrentText.clear();
    Successes = job.ConOKCnt;
    Failures = job.ConNGCnt;
    Sent = job.CallCnt;
    DoNotSend = job.NotCallCnt;
    Unsent = job.NonCnt;
    Total = job.TotalCnt;
    emit changed();
}

void TJobTotals::saveTo(TPeltoTelObject &job) const
{
    job.ConOKCnt = Successes;
    job.ConNGCnt = Failures;
    job.CallCnt = Sent;
    job.NotCallCnt = DoNotSend;
    job.NonCnt = Unsent;
    job.TotalCnt = Total;
}

QString TJobTotals::panelText(qint64 n)
{
    return DateTimeUtil::formatCount(n) + QStringLiteral("  ");
}
