/*
 * Holds a fixed table of job-window pointers numbered 1 to MaxJobWindows, and answers which
 * numbers are used, which is the lowest free one, and which window shows a given job. set and
 * window ignore numbers outside that range. remove and windowOf scan the whole table.
 */
#include "JobWindows.h"

#include "PeltoCmn.h"
#include "PeltoTelObject.h"
#include "ProcessForm.h"

TfrmProcess *TJobWindows::window(int n) const
{
    // A number out of range gives nullptr rather than indexing outside the table.
    return (n >= 1 && n <= MaxJobWindows) ? m_slots[size_t(n)] : nullptr;
}

void TJobWindows::set(int n, TfrmProcess *window)
{
    if (n >= 1 && n <= MaxJobWindows)
        m_slots[size_t(n)] = window;
}

void TJobWindows::remove(const TfrmProcess *window)
{
    // Every slot holding the window is cleared, so a window set under two numbers is fully
    // released.
    for (auto &slot : m_slots)
        if (slot == window)
            slot = nullptr;
}

void TJobWindows::clear()
{
    m_slots.fill(nullptr);
}

int TJobWindows::ProcessFormCnt() const
{
    int n = 0;
    for (int i = 1; i <= MaxJobWindows; ++i)
        if (m_slots[size_t(i)])
            ++n;
    LogAlways(QStringLiteral("ProcessFormCnt=") + QString::number(n));
    return n;
}

int TJobWindows::lowestFree() const
{
    for (int n = 1; n <= MaxJobWindows; ++n)
        if (!m_slots[size_t(n)])
            return n;
    return -1;
}

int TJobWindows::GetNewProcessFormId(int lineCount) const
{
    // With OneWindowPerLine, only numbers up to the line count are offered, capped at
    // MaxJobWindows. For example, 3 lines allow only 1 to 3. Otherwise any number is allowed when
    // at least one line exists, and none when there are no lines, so the result is -1.
    const int highest =
        Cmn::OneWindowPerLine ? qMin(lineCount, MaxJobWindows) : (lineCount > 0 ? MaxJobWindows : 0);
    for (int n = 1; n <= highest; ++n) {
        if (!m_slots[size_t(n)]) {
            LogAlways(QStringLiteral("GetNewProcessFormId=") + QString::number(n));
            return n;
        }
    }
    return -1;
}

int TJobWindows::GetSameProcessFormId(const TPeltoTelObject &job) const
{
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId begin"));
    int found = -1;
    // A job counts as open when both the title and FileNameDt match; the lowest matching number
    // wins.
    for (int n = 1; n <= MaxJobWindows && found < 0; ++n) {
        TfrmProcess *w = m_slots[size_t(n)];
        if (w && w->titleText() == job.Title && w->job().FileNameDt == job.FileNameDt)
            found = n;
    }
    LogAlways(QStringLiteral("TfrmFrame.GetSameProcessFormId end"));
    return found;
}

TfrmProcess *TJobWindows::windowOf(const QWidget *widget) const
{
    for (TfrmProcess *w : m_slots)
        if (w && static_cast<const QWidget *>(w) == widget)
            return w;
    return nullptr;
}
