// Memory and time of `peltosms-tool job dump` on a large job: the tool's peak resident memory
// against the size of the job file and of the JSON it writes (to a file, so that nothing else
// holds it).
//   bench_job_dump [rows] [folder]
#include "BenchJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-dump-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/bench-dump-XXXXXX"));
    const QString jobPath = tmp.filePath(QStringLiteral("job.qjb"));
    const QString jsonPath = tmp.filePath(QStringLiteral("job.json"));
    BenchJob::makeJob(rows)->SaveToFile(jobPath);

    const QByteArray tool = PELTOSMS_TOOL;
    const QByteArray job = QFile::encodeName(jobPath);
    const QByteArray json = QFile::encodeName(jsonPath);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(json.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::execl(tool.constData(), tool.constData(), "job", "dump", job.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const qint64 ms = timer.elapsed();
    const double fileMb = double(QFileInfo(jobPath).size()) / (1 << 20);
    const double jsonMb = double(QFileInfo(jsonPath).size()) / (1 << 20);
    const double peakMb = double(usage.ru_maxrss) / 1024;
    std::printf("job dump of %d rows: exit %d, %lld ms\n", rows, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                static_cast<long long>(ms));
    std::printf("  job file %.1f MiB, JSON %.1f MiB, tool peak resident %.1f MiB (%.1f x the file)\n", fileMb,
                jsonMb, peakMb, peakMb / fileMb);
    return 0;
}
