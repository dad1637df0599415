#include "LineState.h"

#include "DmCmn.h"
#include "PeltoCmn.h"
#include "SendLogWriter.h"
#include "ThreadLogger.h"

#include <vector>

namespace Engine {

namespace {
std::vector<std::unique_ptr<TLine>> g_lines;
int g_lineCount = 0;
} // namespace

std::atomic<double> CountDay{0.0};
std::atomic<bool> DeviceSettingsChanged{false};
std::array<std::atomic<bool>, MaxJobWindows + 1> JobStopped{};

int LineCountAtStart()
{
    return g_lineCount;
}

TLine *Line(int i)
{
    return (i >= 0 && i < g_lineCount) ? g_lines[size_t(i)].get() : nullptr;
}

bool AnyLineBusy()
{
    for (int i = 0; i < g_lineCount; ++i)
        if (g_lines[size_t(i)]->LineBusy.load() != 0)
            return true;
    return false;
}

bool AllJobsStopped()
{
    for (int n = 1; n <= MaxJobWindows; ++n)
        if (!JobStopped[size_t(n)].load())
            return false;
    return true;
}

QString LineLogPrefix(int i)
{
    return QStringLiteral("peltosms_ch") + QString::number(i + 1);
}

void CreateLineState(int lineCount)
{
    FreeLineState();
    for (auto &stopped : JobStopped)
        stopped.store(true);
    CountDay.store(0.0);
    const int count = lineCount > 0 ? lineCount : 0;
    g_lines.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto line = std::make_unique<TLine>();
        Fb::ConnectParams params = TdmCmn::ConnectionParams();
        params.connectTimeout = TSendLogWriter::ConnectTimeoutSeconds;
        line->LineConnections = std::make_unique<TLineConnection>(params);
        g_lines.push_back(std::move(line));
    }
    for (int i = 0; i < count; ++i)
        g_lines[size_t(i)]->LineLogs = std::make_unique<TThreadLogger>(
            Cmn::LogDir, LineLogPrefix(i), QStringLiteral(".txt"), true, QStringLiteral("yyyymmdd_hh"));
    for (const auto &line : g_lines)
        line->LineLogWriter = std::make_unique<TSendLogWriter>(*line->LineConnections, line->LineLogs.get());
    g_lineCount = count;
}

void FreeLineState()
{
    g_lineCount = 0;
    // Every writer is told first, so that their connections close side by side.
    for (const auto &line : g_lines)
        if (line->LineLogWriter)
            line->LineLogWriter->requestStop();
    for (const auto &line : g_lines)
        line->LineLogWriter.reset();
    g_lines.clear(); // each log writes its queued lines before it stops
}

} // namespace Engine
