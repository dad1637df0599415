// Framing and dispatch throughput of the link protocol on typical phone traffic: the echo and
// result of each SMS request, keep-alives, and now and then a received SMS and a delivery report.
#include "Cp932.h"
#include "TelComProtocol.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

QByteArray traffic(qsizetype bytes, bool japanese)
{
    const QByteArray ascii = "Your appointment is confirmed for 2024/01/31 10:00. Reply STOP to opt out.";
    const QByteArray jp =
        QString::fromUtf8("ご予約ありがとうございます。１月３１日（水）１０時〜お待ちしております。")
            .toUtf8();
    const QByteArray &message = japanese ? jp : ascii;
    QByteArray out;
    for (int n = 0; out.size() < bytes; ++n) {
        out += "AT+SMS090" + QByteArray::number(10000000 + n) + ',' + message + "\r\n";
        out += (n % 17 == 16) ? "ERROR\r\n" : "OK\r\n";
        if (n % 10 == 9)
            out += "\t\n\t\r";
        if (n % 50 == 49)
            out += "+SMSRCV:\"09011112222\"," + message + "\r\n";
        if (n % 50 == 24)
            out += "+SMS:\"090" + QByteArray::number(10000000 + n) + "\",24/01/31 10:00:00,delivered\r\n";
    }
    return out;
}

struct Result
{
    double mbPerSecond;
    qint64 lines;
};

// Feeds the traffic in chunks of the given size; with dispatch, every line is also handled.
Result run(const QByteArray &data, qsizetype chunk, bool dispatch, int rounds, bool debugLines = true)
{
    qint64 lines = 0;
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < rounds; ++r) {
        TTelComProtocol p;
        p.beginCommand(ctSendSMS);
        p.setDebugLines(debugLines);
        std::vector<TLinkLogLine> logs;
        for (qsizetype at = 0; at < data.size(); at += chunk) {
            p.append(QByteArrayView(data).sliced(at, std::min(chunk, data.size() - at)), logs);
            while (std::optional<QByteArray> line = p.takeLine()) {
                ++lines;
                if (dispatch)
                    p.handleLine(*line, TLinkTransport::Tcp, 0);
            }
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    return {double(data.size()) * rounds / (1024.0 * 1024.0) / seconds, lines};
}

} // namespace

int main(int argc, char *argv[])
{
    const qsizetype size = (argc > 1 ? std::atoi(argv[1]) : 16) * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("link protocol throughput, %lld MiB of traffic x %d rounds\n",
                static_cast<long long>(size / 1024 / 1024), rounds);
    std::printf("%-10s %-8s %-18s %10s %12s\n", "text", "chunk", "work", "MB/s", "lines/s");
    for (const bool japanese : {false, true}) {
        const QByteArray data = traffic(size, japanese);
        for (const qsizetype chunk : {qsizetype(64), qsizetype(1460), qsizetype(65536)}) {
            for (const bool dispatch : {false, true}) {
                run(data, chunk, dispatch, 1); // warm-up
                QElapsedTimer t;
                t.start();
                const Result r = run(data, chunk, dispatch, rounds);
                const double seconds = double(t.nsecsElapsed()) / 1e9;
                std::printf("%-10s %-8lld %-18s %10.1f %12.0f\n", japanese ? "Japanese" : "ASCII",
                            static_cast<long long>(chunk), dispatch ? "frame + dispatch" : "frame",
                            r.mbPerSecond, double(r.lines) / seconds);
            }
        }
    }

    // A phone flooding the link: bare CRs (empty lines, dropped by the framing) and short lines
    // (each one handled), as the link reads them in 64 KiB chunks and with the debug lines the
    // link turns off after the first lines of a read.
    std::printf("\nflood, %lld MiB\n", static_cast<long long>(size / 1024 / 1024));
    std::printf("%-18s %10s %12s\n", "input", "MB/s", "lines/s");
    const std::pair<const char *, QByteArray> floods[] = {
        {"bare CRs", QByteArray(size, '\r')},
        {"\"x\" CR lines", QByteArray("x\r").repeated(size / 2)},
    };
    for (const auto &[name, data] : floods) {
        QElapsedTimer t;
        t.start();
        const Result r = run(data, 65536, true, 1, false);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        std::printf("%-18s %10.1f %12.0f\n", name, r.mbPerSecond, double(data.size() / 2) / seconds);
    }
    return 0;
}
