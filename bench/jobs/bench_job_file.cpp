// Job file throughput: save and load of a job of 100,000 rows with Japanese names and addresses,
// against writing and reading the same number of bytes with one plain buffered stream (stdio,
// 64 KiB buffer), once in 64 KiB blocks and once one call per field of the file. The plain
// writers flush to the disk before they close, as the job save does.
//   bench_job_file [rows] [rounds] [folder]
#include "BenchJob.h"
#include "PeltoTelObject.h"
#include "Streams.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#ifdef _WIN32
#include <io.h>
// Maps fsync to _commit so the same call pushes the file to the disk on both platforms.
#define fsync _commit
#else
#include <unistd.h>
#endif

namespace {

// Takes a copy, so sorting leaves the caller's vector in order. For an even size it returns the
// upper of the two middle values. v must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Measures the call by the wall clock, turning nanoseconds into milliseconds.
template <typename F> double timeMs(F f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// Used both as the stdio buffer size and as the chunk each plain write and read handles.
constexpr size_t Block = 65536;

// Ends the program when the file can't be opened.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

// Writes 'x' bytes in Block chunks with the last one shorter. For example, 150000 bytes go as
// 65536, 65536 and 18928.
void plainWrite(const QString &path, qint64 bytes, bool sync)
{
    std::vector<char> data(Block, 'x');
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    std::setvbuf(f, nullptr, _IOFBF, Block);
    for (qint64 done = 0; done < bytes; done += qint64(Block))
        std::fwrite(data.data(), 1, size_t(std::min<qint64>(qint64(Block), bytes - done)), f);
    // Moves the stdio buffer to the system first, so the fsync below covers every byte.
    std::fflush(f);
    if (sync)
        ::fsync(fileno(f));
    std::fclose(f);
}

// Returns the bytes read, which main compares to the file size.
qint64 plainRead(const QString &path)
{
    std::vector<char> data(Block);
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    std::setvbuf(f, nullptr, _IOFBF, Block);
    qint64 total = 0;
    size_t n;
    while ((n = std::fread(data.data(), 1, Block, f)) > 0)
        total += qint64(n);
    std::fclose(f);
    return total;
}

// The job file cut into its fields, as a reader meets them: the sizes of the pieces in order
// (a text is two pieces, its count and its bytes).
std::vector<int> fieldPieces(const QByteArray &file)
{
    std::vector<int> pieces;
    qsizetype pos = 0;
    const auto fixed = [&](int n) {
        pieces.push_back(n);
        pos += n;
    };
    // A text is a 4-byte count, then that many bytes only when the count is positive.
    const auto text = [&] {
        qint32 n;
        // The count is copied from the file in this machine's byte order.
        std::memcpy(&n, file.constData() + pos, 4);
        fixed(4);
        if (n > 0)
            fixed(n);
    };
    qint32 rows;
    // The first four bytes hold the row count.
    std::memcpy(&rows, file.constData(), 4);
    fixed(4);
    for (qint32 r = 0; r < rows; ++r) {
        // This sequence must match the layout the job save writes. Any difference moves pos off
        // the file's end and trips the check below.
        fixed(4), fixed(8), fixed(8), text(), fixed(2);
        for (int t = 0; t < 4 + 10 + 1; ++t)
            text();
        fixed(2), text();
    }
    fixed(4), text(), fixed(8), text(), text(), fixed(4);
    for (int i = 0; i < 400; ++i)
        fixed(8);
    fixed(1), fixed(2), fixed(4), fixed(8), fixed(8);
    for (int i = 0; i < 6; ++i)
        fixed(4);
    // Ends the program unless the walk lands exactly on the last byte.
    if (pos != file.size())
        std::abort();
    return pieces;
}

// One fwrite per piece through the same 64 KiB buffer, with the fsync always done.
void plainWritePieces(const QString &path, const QByteArray &file, const std::vector<int> &pieces)
{
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    std::setvbuf(f, nullptr, _IOFBF, Block);
    const char *p = file.constData();
    for (int n : pieces) {
        std::fwrite(p, 1, size_t(n), f);
        p += n;
    }
    std::fflush(f);
    ::fsync(fileno(f));
    std::fclose(f);
}

// Reads field by field the way a loader must: a text's count first, then its bytes.
qint64 plainReadPieces(const QString &path, const std::vector<int> &pieces)
{
    // Each piece is read into the start of this buffer and dropped. Only the byte count is kept.
    std::vector<char> buf(1 << 20);
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "rb");
    std::setvbuf(f, nullptr, _IOFBF, Block);
    qint64 total = 0;
    for (int n : pieces)
        total += qint64(std::fread(buf.data(), 1, size_t(n), f));
    std::fclose(f);
    return total;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    QTemporaryDir tmp(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/bench-job-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/bench-job-XXXXXX"));
    const QString jobPath = tmp.filePath(QStringLiteral("job.qjb"));
    const QString plainPath = tmp.filePath(QStringLiteral("plain.bin"));

    QElapsedTimer build;
    build.start();
    const auto job = BenchJob::makeJob(rows);
    std::printf("job of %d rows built in %lld ms (not timed below), folder %s\n", rows,
                static_cast<long long>(build.elapsed()), qPrintable(tmp.path()));

    // The first save's size sets how many bytes the plain writers produce.
    job->SaveToFile(jobPath); // warm-up; also gives the size
    const qint64 bytes = QFile(jobPath).size();
    const QByteArray fileBytes = readFile(jobPath);
    // Computed once, outside the timed rounds.
    const std::vector<int> pieces = fieldPieces(fileBytes);
    std::vector<double> save, load, free, encode, decode, plainW, plainWNoSync, plainR, piecesW, piecesR;
    for (int i = 0; i < rounds; ++i) {
        save.push_back(timeMs([&] { job->SaveToFile(jobPath); }));
        // Both plain writes and the field-by-field write reuse plainPath, each one overwriting the
        // last.
        plainW.push_back(timeMs([&] { plainWrite(plainPath, bytes, true); }));
        plainWNoSync.push_back(timeMs([&] { plainWrite(plainPath, bytes, false); }));
        std::unique_ptr<TPeltoTelObject> loaded;
        load.push_back(timeMs([&] { loaded = TPeltoTelObject::Load(jobPath); }));
        // Checks the load really produced every row before its time is kept.
        if (loaded->Count() != rows)
            std::abort();
        // Destruction is timed apart, so the load time excludes it.
        free.push_back(timeMs([&] { loaded.reset(); }));
        plainR.push_back(timeMs([&] {
            if (plainRead(plainPath) != bytes)
                std::abort();
        }));
        piecesW.push_back(timeMs([&] { plainWritePieces(plainPath, fileBytes, pieces); }));
        piecesR.push_back(timeMs([&] {
            if (plainReadPieces(plainPath, pieces) != bytes)
                std::abort();
        }));
        // The same work without the file: CP932 conversion, fields and row objects only.
        TMemoryStream memory;
        encode.push_back(timeMs([&] { job->SaveToStream(memory); }));
        // Rewinds so the decode reads what the encode just wrote.
        memory.Seek(0);
        decode.push_back(timeMs([&] {
            loaded = std::make_unique<TPeltoTelObject>();
            loaded->LoadFromStream(memory);
        }));
        // Frees the decoded job here, outside every timing.
        loaded.reset();
    }
    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("file: %lld bytes (%.1f MiB), %.1f bytes per row, %zu fields; median of %d rounds\n",
                static_cast<long long>(bytes), mb, double(bytes) / rows, pieces.size(), rounds);
    const auto line = [&](const char *what, double ms) {
        // For example, 20 MiB in 100 ms gives 200 MiB/s.
        std::printf("  %-52s %8.1f ms  %7.1f MiB/s\n", what, ms, mb / (ms / 1000.0));
    };
    line("save (SaveToFile: temporary file, fsync, rename)", median(save));
    line("plain stdio write of the same bytes + fsync", median(plainW));
    line("plain stdio write of the same bytes, no fsync", median(plainWNoSync));
    line("plain stdio write, one fwrite per field + fsync", median(piecesW));
    line("  of the save: SaveToStream into memory", median(encode));
    line("load (TPeltoTelObject::Load)", median(load));
    line("  freeing the loaded job (not part of the load)", median(free));
    line("plain stdio read of the same bytes", median(plainR));
    line("plain stdio read, one fread per field", median(piecesR));
    line("  of the load: LoadFromStream from memory", median(decode));
    // A ratio above 1 means the job save is slower than the plain write.
    std::printf("save / plain write (both with fsync): %.2f in 64 KiB blocks, %.2f field by field\n",
                median(save) / median(plainW), median(save) / median(piecesW));
    std::printf("load / plain read: %.2f in 64 KiB blocks, %.2f field by field\n",
                median(load) / median(plainR), median(load) / median(piecesR));
    return 0;
}
