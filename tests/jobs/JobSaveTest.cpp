// Saving is atomic: the new file is written beside the target and replaces it only when complete;
// a failed save reports the stream error and leaves the previous file and nothing else.
#include "JobTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

std::unique_ptr<TPeltoTelObject> jobWithRows(int rows)
{
    auto job = std::make_unique<TPeltoTelObject>();
    job->Title = QStringLiteral("案内 %1件").arg(rows);
    for (int i = 0; i < rows; ++i) {
        TCallDataObject *row = job->Add();
        row->OrdNo = i + 1;
        row->TelNo = QStringLiteral("090%1").arg(i, 8, 10, QLatin1Char('0'));
        row->CustName = QStringLiteral("鈴木 一郎");
        row->Address = QStringLiteral("神奈川県横浜市中区本町1-1");
    }
    return job;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// An object whose save writes part of its bytes and then fails.
class FailingSave : public TStreamClass
{
public:
    void SaveToStream(TBaseStream &s) const override
    {
        const QByteArray part(100000, 'x');
        s.Write(part.constData(), part.size());
        throw EStreamError(QStringLiteral("stopped half way"));
    }
};

} // namespace

TEST(JobSave, ReplacesTheFileAndKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.qjb"));
    jobWithRows(2)->SaveToFile(path);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const auto job = jobWithRows(5);
    job->SaveToFile(path);
    EXPECT_EQ(readAll(path), savedBytes(*job));
    EXPECT_EQ(QFile::permissions(path) & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("job.qjb")});
}

TEST(JobSave, ALinkStaysALinkToTheNewFile)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.qjb"));
    const QString link = dir.filePath(QStringLiteral("link.qjb"));
    jobWithRows(1)->SaveToFile(real);
    if (!QFile::link(real, link))
        GTEST_SKIP() << "no symbolic links here";
    const auto job = jobWithRows(4);
    job->SaveToFile(link);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(real), savedBytes(*job));
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("link.qjb"), QStringLiteral("real.qjb")}));
}

TEST(JobSave, MissingFolderReportsTheOpenErrorAndCreatesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone/job.qjb"));
    EXPECT_EQ(errorOf([&] { jobWithRows(1)->SaveToFile(path); }),
              QStringLiteral("Error opening \"%1\" - No such file or directory")
                  .arg(QDir::toNativeSeparators(path)));
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

TEST(JobSave, TargetThatCannotBeReplacedStaysAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.qjb"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("job.qjb")));
    writeAll(dir.filePath(QStringLiteral("job.qjb/inside")), "keep");
    const QString error = errorOf([&] { jobWithRows(1)->SaveToFile(path); });
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Error opening \"%1\" - ").arg(QDir::toNativeSeparators(path))))
        << error.toStdString();
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("job.qjb/inside"))), QByteArray("keep"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("job.qjb")});
}

TEST(JobSave, FailureWhileWritingLeavesThePreviousFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.qjb"));
    jobWithRows(3)->SaveToFile(path);
    const QByteArray before = readAll(path);
    EXPECT_EQ(errorOf([&] { FailingSave().SaveToFile(path); }), QStringLiteral("stopped half way"));
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("job.qjb")});
}

#ifdef Q_OS_LINUX
TEST(JobSave, FullDiskReportsTheWriteErrorAndLeavesThePreviousFile)
{
    // A file-size limit makes the system refuse writes past 64 KiB, as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("job.qjb"));
    jobWithRows(3)->SaveToFile(path);
    const QByteArray before = readAll(path);

    const auto big = jobWithRows(5000); // about 600 KB
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString error = errorOf([&] { big->SaveToFile(path); });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(error, QStringLiteral("Error writing to stream - File too large"));
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("job.qjb")});
}
#endif
