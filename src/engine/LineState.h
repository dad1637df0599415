#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <memory>

class QThread;
class TThreadLogger;
struct TLineConnection;

// The state of the lines and of the ten job-window numbers that the dispatcher, the send workers
// and the windows share. Lines are 0-based; there are exactly LineCountAtStart of them from the
// main window's creation until it is destroyed, whatever the device window changes meanwhile.
namespace Engine {

class TSendLogWriter;

inline constexpr int MaxJobWindows = 10;

// One line's state. The flags are written by the dispatcher (main thread) and by the line's
// worker; the counts are cleared by the main thread while a worker may count, hence atomics.
struct TLine
{
    std::atomic<int> LineBusy{0};   // 1 from the dispatcher's choice until the worker has ended
    std::atomic<int> LineOwner{-1}; // job-window number whose row the line is sending, -1 when free
    std::atomic<QThread *> LineWorker{nullptr};
    std::atomic<int> LineSendCount{0};         // attempts made on CountDay
    std::atomic<int> LineSuccessCount{0};      // successes made on CountDay
    std::atomic<int> LineErrorRun{0};          // consecutive failed sends
    std::atomic<qint16> LineErrorMailState{0}; // 0 normal, 1 counting a run, -1 mail sent
    std::unique_ptr<TThreadLogger> LineLogs;
    std::unique_ptr<TLineConnection> LineConnections;
    // Inserts the line's send-log rows through LineConnections (goes first, before both above).
    std::unique_ptr<TSendLogWriter> LineLogWriter;
};

// Number of lines counted in section ADAPTA when the main window was created.
int LineCountAtStart();
// Line i (0 <= i < LineCountAtStart()); nullptr outside.
TLine *Line(int i);
// True while any line has a send in progress.
bool AnyLineBusy();
// Day (days since 1899-12-30, whole) on which the day counts are counted; 0 at start.
extern std::atomic<double> CountDay;

// Set when the device list was saved since the start: job starts are refused until a restart.
extern std::atomic<bool> DeviceSettingsChanged;

// Run flags of the job-window numbers 1..10 (index 0 unused): true while that job is not running.
extern std::array<std::atomic<bool>, MaxJobWindows + 1> JobStopped;
bool AllJobsStopped();

// Creates the per-line state in this order: for every line its database connection (to DbPath,
// closed until its send-log writer opens it), then the counters and flags, then its log in LogDir
// ("peltosms_ch" + line number + ".txt", hourly files), then its send-log writer. Sets
// LineCountAtStart. Sets every JobStopped flag.
void CreateLineState(int lineCount);
// Stops the send-log writers (all at once: the inserts in progress are cut off, the rows still
// queued stay in their journals), then frees the per-line logs (each writes its queued lines
// first) and connections.
void FreeLineState();

// Prefix of a line's log file for line index i: "peltosms_ch" + (i + 1).
QString LineLogPrefix(int i);

} // namespace Engine
