#pragma once

#include <QString>

#include <atomic>
#include <memory>

class TThreadLogger;
struct TLineConnection;

namespace Engine {

class TSendLogWriter;
class TTddThread;

// The job-window numbers are 1..MaxJobWindows.
inline constexpr int MaxJobWindows = 10;

// One line: the configured phone at index i of section ADAPTA (users see i + 1). The send engine
// makes one per line counted at its creation and keeps them, whatever the device window changes,
// until it ends. The dispatcher (main thread) and the line's worker share the flags; the counts are
// cleared by the main thread while a worker may count, hence atomics.
struct TLine
{
    TLine();
    ~TLine();
    TLine(const TLine &) = delete;
    TLine &operator=(const TLine &) = delete;

    // 1 from the dispatcher's choice until the worker is done with the line (its send interval
    // included): no other row goes to the line meanwhile.
    std::atomic<int> LineBusy{0};
    // Job-window number whose row the line is sending, -1 when free.
    std::atomic<int> LineOwner{-1};
    // 1 from the hand-over until the send's result is recorded (row, totals, journal, send log):
    // what a stop, a pause and the close of a window wait for. The interval after it is not.
    std::atomic<int> LineSending{0};
    std::atomic<int> LineSendCount{0};         // attempts made on CountDay
    std::atomic<int> LineSuccessCount{0};      // successes made on CountDay
    std::atomic<int> LineErrorRun{0};          // consecutive failed sends
    std::atomic<qint16> LineErrorMailState{0}; // 0 normal, 1 counting a run, -1 mail sent

    // In the order they are made; they go in the reverse order (the worker first, the log last).
    // The log is shared: a failure mail still on its way writes its outcome there.
    std::shared_ptr<TThreadLogger> LineLogs;
    std::unique_ptr<TLineConnection> LineConnections;
    // Inserts the line's send-log rows through LineConnections.
    std::unique_ptr<TSendLogWriter> LineLogWriter;
    // The line's long-lived worker; null when its thread could not be started (the line then takes
    // no row).
    std::unique_ptr<TTddThread> LineWorker;
};

// Prefix of a line's log file for line index i: "peltosms_ch" + (i + 1).
QString LineLogPrefix(int i);

} // namespace Engine
