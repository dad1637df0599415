#include "JobState.h"

#include "DateTimeUtil.h"
#include "PeltoCmn.h"
#include "PeltoTelObject.h"

TJobState::TJobState(QObject *parent)
    : QObject(parent)
{}

void GetPeltoTelData(const TJobState &state, TPeltoTelObject &job, const TRowProgress &progress)
{
    const TJobSettings &s = state.Settings;
    job.FileVersion = TPeltoTelObject::CurrentFileVersion;
    job.Title = s.Title;
    job.ScheduleMode = s.ScheduleMode;
    state.Schedule.saveTo(job);
    job.Message = s.Message;
    job.BasicHasCount = s.BasicHasCount;
    job.BasicCountKind = s.BasicCountKind;
    job.BasicCount = s.BasicCount;
    job.TelCount = state.Dest.GetTelCount();
    state.Totals.saveTo(job);

    // The job's rows are rewritten in place (the texts are shared, not copied): a list of the
    // same length costs no allocation. Rows beyond the list are freed, the last one first.
    const int n = state.Dest.GetTelCount();
    while (job.Count() > n)
        delete job.Items(job.Count() - 1);
    for (int r = 0; r < n; ++r) {
        state.Dest.row(r).toCallData(r < job.Count() ? *job.Items(r) : *job.Add());
        if (progress && (r + 1) % RowProgressStep == 0)
            progress(r + 1);
    }
    if (progress)
        progress(n);
}

void SetPeltoTelData(TJobState &state, const TPeltoTelObject &job, const TRowProgress &progress)
{
    TJobSettings &s = state.Settings;
    s.Title = job.Title;
    s.ScheduleMode = job.ScheduleMode;
    state.Schedule.loadFrom(job);
    s.Message = job.Message;
    s.BasicHasCount = job.BasicHasCount;
    for (const TEndCountElement &e : EndCountTable)
        if (e.Kind == job.BasicCountKind)
            s.BasicCountKind = e.Kind;
    s.BasicCount = job.BasicCount;
    if (job.DtFrom > 0.0)
        state.Totals.loadFrom(job);

    std::vector<TDestRow> rows;
    rows.reserve(size_t(job.Count()));
    for (int i = 0; i < job.Count(); ++i) {
        rows.emplace_back().assign(*job.Items(i));
        if (progress && (i + 1) % RowProgressStep == 0)
            progress(i + 1);
    }
    state.Dest.resetRows(std::move(rows));
    if (progress)
        progress(job.Count());
}

QString GetHistoryFileName(const QString &historyDir, double fileNameDt, int frmId)
{
    return historyDir + QLatin1Char('/') + DateTimeUtil::format(u"yyyymmdd_hhnnss", fileNameDt) +
           QStringLiteral("_Form") + QStringLiteral("%1").arg(frmId, 2, 10, QLatin1Char('0')) +
           QStringLiteral(".qjb");
}
