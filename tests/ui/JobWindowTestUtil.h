#pragma once

#include "JobHost.h"
#include "JobState.h"
#include "JobTestUtil.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// The holder of job windows in tests: a number of lines, a busy flag, and a save that either saves
// the window to its path or fails.
class TestHost : public TJobHost
{
public:
    int lines = 0;
    bool busy = false;
    bool saveSucceeds = true;
    int saves = 0;
    bool saveEnabled = false;
    int closed = 0;

    int lineCount() const override { return lines; }
    bool anyLineBusy() const override { return busy; }
    void saveJobWindow(TfrmProcess *window, bool) override
    {
        ++saves;
        if (!saveSucceeds)
            return;
        window->GetPeltoTelData();
        window->SaveProcessFile();
    }
    void setSaveCommandEnabled(bool enabled) override { saveEnabled = enabled; }
    void jobWindowClosed(TfrmProcess *) override { ++closed; }
};

inline std::unique_ptr<TPeltoTelObject> jobWithRows(int count)
{
    auto job = std::make_unique<TPeltoTelObject>();
    for (int i = 0; i < count; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("090%1").arg(i, 8, 10, QLatin1Char('0'));
    }
    job->TelCount = count;
    return job;
}

// A window holding the job as the main window opens one: filled, shown, unmodified.
inline TfrmProcess *openWindow(TestHost &host, std::unique_ptr<TPeltoTelObject> job, int frmId = 1,
                               const QString &path = QString())
{
    const double stamp = job->FileNameDt;
    TfrmProcess *w = TfrmProcess::Construct(&host, path, stamp, std::move(job), frmId);
    w->SetPeltoTelData();
    w->showFirstPage();
    w->setFilePath(path);
    w->setModified(false);
    w->SetTelsButtonState(false);
    w->show();
    return w;
}

template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}
