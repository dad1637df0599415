/*
 * Prefixes each line with the link's current port and passes it to the installed writer under a
 * mutex. replaceWriter swaps writers inside the lock, but the old writer is destroyed only after
 * the lock is released.
 */
#include "TelComLog.h"

#include "TelComLogger.h"

TTelComLog::TTelComLog(const std::atomic<int> &portNo)
    : FPortNo(portNo)
{}

TTelComLog::~TTelComLog()
{
    replaceWriter(nullptr); // the writer writes its queued lines before it ends
}

void TTelComLog::write(const QString &text)
{
    const int port = FPortNo.load();
    // Port 5 gives "COM5: text"; a port of 0 or below leaves the text bare.
    const QString line =
        port > 0 ? QStringLiteral("COM") + QString::number(port) + QStringLiteral(": ") + text : text;
    std::lock_guard lock(FMutex);
    if (FWriter)
        FWriter->Add(line);
}

void TTelComLog::writeDebug(const QString &text)
{
    if (FDetailed.load())
        write(text);
}

void TTelComLog::writeLines(const std::vector<TLinkLogLine> &lines)
{
    for (const TLinkLogLine &l : lines) {
        if (l.debug)
            writeDebug(l.text);
        else
            write(l.text);
    }
}

void TTelComLog::replaceWriter(std::unique_ptr<TTelComLogger> writer)
{
    std::unique_ptr<TTelComLogger> previous;
    {
        std::lock_guard lock(FMutex);
        previous = std::move(FWriter);
        FWriter = std::move(writer);
    }
    // the previous writer ends here, outside the lock, after writing its queued lines
}

QString TTelComLog::fileNameAt(const QDateTime &when) const
{
    std::lock_guard lock(FMutex);
    return FWriter ? FWriter->fileNameAt(when) : QString();
}
