// Fuzz target of the job file loader: any byte sequence either loads or fails with one of the
// loader's own errors; nothing crashes, leaks or allocates what the bytes cannot hold (run with
// -malloc_limit_mb). A loaded job saves to bytes that load and save again to the same bytes,
// and the result does not depend on the read buffer's size.
#include "PeltoTelObject.h"
#include "StreamErrors.h"
#include "Streams.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_job_load: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QByteArray saved(const TPeltoTelObject &job)
{
    TMemoryStream out;
    job.SaveToStream(out);
    return out.Bytes();
}

// Loads through a buffered stream over memory; returns the saved bytes or the error text.
QByteArray loadFromMemory(const QByteArray &bytes, int readBuffer, QString &error)
{
    TPeltoTelObject job;
    try {
        TBufferedStream stream(std::make_unique<TMemoryStream>(bytes), readBuffer, 0);
        job.LoadFromStream(stream);
    } catch (const EJobError &e) {
        error = e.Message();
        return {};
    }
    return saved(job);
}

const QString &filePath()
{
    static QTemporaryDir dir(QFileInfo::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/pelto-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/pelto-fuzz-XXXXXX"));
    static const QString path = dir.filePath(QStringLiteral("job.qjb"));
    return path;
}

bool expectedError(const QString &message)
{
    return message == StreamMessages::ReadLess || message == StreamMessages::InvalidFormat;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile f(filePath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            fail("cannot write the input file");
    }

    // The real path: file stream, 65536-byte read buffer.
    std::unique_ptr<TPeltoTelObject> job;
    QString fileError;
    try {
        job = TPeltoTelObject::Load(filePath());
    } catch (const EJobError &e) {
        fileError = e.Message();
        if (!expectedError(fileError))
            fail("unexpected error:", fileError);
    }

    // The same bytes through a small read buffer give the same outcome.
    QString memoryError;
    const QByteArray viaMemory = loadFromMemory(input, 2 + int(size % 61), memoryError);
    if (memoryError != fileError)
        fail("buffer size changes the outcome:", fileError + QStringLiteral(" / ") + memoryError);
    if (!job)
        return 0;

    if (qint64(job->Count()) * TCallDataObject::EmptyRecordBytes > qint64(size))
        fail("more rows than the bytes can hold");
    // Whatever date-times the file holds, the schedule query answers.
    (void)IsOutOfSchedule(*job, job->FileNameDt);
    (void)IsOutOfSchedule(*job, job->SchStart(1) + 0.5);
    const QByteArray first = saved(*job);
    if (first != viaMemory)
        fail("file and memory loads differ");
    QString again;
    const QByteArray second = loadFromMemory(first, -1, again);
    if (!again.isEmpty())
        fail("a saved job does not load:", again);
    if (second != first)
        fail("save, load, save is not stable");
    return 0;
}
