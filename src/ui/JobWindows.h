#pragma once

#include <array>

class QWidget;
class TPeltoTelObject;
class TfrmProcess;

// The main window's job windows by their numbers 1..10 (JobWindows): which numbers are taken, the
// number a new or an opened job gets, and the window that already shows a job.
class TJobWindows
{
public:
    static constexpr int MaxJobWindows = 10;

    TfrmProcess *window(int n) const;
    void set(int n, TfrmProcess *window);
    // The window's number becomes free (the window is going).
    void remove(const TfrmProcess *window);
    void clear();
    // How many numbers are taken (ProcessFormCnt); logs "ProcessFormCnt=" + the count.
    int ProcessFormCnt() const;
    // The lowest free number of 1..10 for "新規", or -1.
    int lowestFree() const;
    // The lowest free number for an opened job, or -1: up to min(lines, 10) while each line may be
    // used by one window only, else up to 10 (none without a line). Logs "GetNewProcessFormId=".
    int GetNewProcessFormId(int lineCount) const;
    // The first window whose title box and job's FileNameDt are the job's, or -1.
    int GetSameProcessFormId(const TPeltoTelObject &job) const;
    // The job window that is this widget, or null.
    TfrmProcess *windowOf(const QWidget *widget) const;

private:
    std::array<TfrmProcess *, MaxJobWindows + 1> m_slots{};
};
