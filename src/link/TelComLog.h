#pragma once

#include "TelComProtocol.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TTelComLogger;

// The log of one link as every part of the link writes to it: a line of a link with a port
// above 0 starts "COM<port>: ", and a debug line is written only while the detailed log is on.
// Any thread may write. Connect installs a new writer; a line written meanwhile goes to the old
// or to the new one, never to a freed one.
class TTelComLog
{
public:
    // portNo: the link's port, read at each line.
    explicit TTelComLog(const std::atomic<int> &portNo);
    ~TTelComLog();
    TTelComLog(const TTelComLog &) = delete;
    TTelComLog &operator=(const TTelComLog &) = delete;

    void write(const QString &text);
    void writeDebug(const QString &text);
    void writeLines(const std::vector<TLinkLogLine> &lines);
    bool detailed() const { return FDetailed.load(); }
    void setDetailed(bool on) { FDetailed.store(on); }

    // Installs the writer; the previous one writes its queued lines and ends before this returns.
    void replaceWriter(std::unique_ptr<TTelComLogger> writer);
    // The file a line written at that moment goes to ("" without a writer).
    QString fileNameAt(const QDateTime &when) const;

private:
    const std::atomic<int> &FPortNo;
    std::atomic<bool> FDetailed{false};
    mutable std::mutex FMutex; // guards the writer, which Connect replaces
    std::unique_ptr<TTelComLogger> FWriter;
};
