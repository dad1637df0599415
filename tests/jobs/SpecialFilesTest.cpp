// Files that are no regular files where the tool expects a job file, a destination list, a JSON
// file or an export target: a named pipe without a writer, a folder, a link to a character device
// and a link to nothing. Every command ends within seconds with status 1 and says why; none waits.
#include "JobTestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

struct Kind
{
    const char *name;
    bool regularMessage; // the message names it as not a regular file (a link to nothing is missing)
};
const Kind Kinds[] = {{"fifo", true}, {"folder", true}, {"device", true}, {"dangling", false}};

class SpecialFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // a valid job and destination list beside the special files
        TPeltoTelObject job;
        job.Title = QStringLiteral("案内");
        job.SaveToFile(path(QStringLiteral("job.qjb")));
        writeAll(path(QStringLiteral("list.csv")), "09011112222\r\n");
        writeAll(path(QStringLiteral("job.json")), R"({"Title": "x"})");
        for (const Kind &k : Kinds)
            for (const char *ext : {".qjb", ".csv", ".json"})
                makeSpecial(QString::fromLatin1(k.name),
                            path(QString::fromLatin1(k.name) + QLatin1String(ext)));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    static void makeSpecial(const QString &kind, const QString &at)
    {
        const QByteArray p = QFile::encodeName(at);
        if (kind == QLatin1String("fifo"))
            ASSERT_EQ(::mkfifo(p.constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            ASSERT_TRUE(QDir().mkdir(at));
        else if (kind == QLatin1String("device"))
            ASSERT_EQ(::symlink("/dev/zero", p.constData()), 0);
        else
            ASSERT_EQ(::symlink(QFile::encodeName(at + QStringLiteral(".gone")).constData(), p.constData()),
                      0);
    }

    QTemporaryDir m_dir;
};

TEST_F(SpecialFiles, EveryOpenerOfTheToolRefusesThemAtOnce)
{
    for (const Kind &k : Kinds) {
        const QString kind = QString::fromLatin1(k.name);
        const QString qjb = path(kind + QStringLiteral(".qjb"));
        const struct
        {
            const char *opener;
            QStringList args;
        } openers[] = {
            {"job dump", {QStringLiteral("job"), QStringLiteral("dump"), qjb}},
            {"job write (target)",
             {QStringLiteral("job"), QStringLiteral("write"), path(QStringLiteral("job.json")), qjb}},
            {"job write (JSON)",
             {QStringLiteral("job"), QStringLiteral("write"), path(kind + QStringLiteral(".json")),
              path(QStringLiteral("out.qjb"))}},
            {"job import (job file)",
             {QStringLiteral("job"), QStringLiteral("import"), qjb, path(QStringLiteral("list.csv")),
              QStringLiteral("--map"), QStringLiteral("0")}},
            {"job import (CSV)",
             {QStringLiteral("job"), QStringLiteral("import"), path(QStringLiteral("job.qjb")),
              path(kind + QStringLiteral(".csv")), QStringLiteral("--map"), QStringLiteral("0")}},
            {"job run",
             {QStringLiteral("job"), QStringLiteral("run"), qjb, QStringLiteral("--wait"),
              QStringLiteral("1")}},
            {"export (target)",
             {QStringLiteral("export"), QStringLiteral("--from"), QStringLiteral("2024-01-01"),
              QStringLiteral("--to"), QStringLiteral("2024-01-31"), path(kind + QStringLiteral(".csv"))}},
        };
        for (const auto &o : openers) {
            SCOPED_TRACE(std::string(o.opener) + " of a " + k.name);
            const QByteArray jobBefore = readAll(path(QStringLiteral("job.qjb")));
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), path(QStringLiteral("common")));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            QElapsedTimer t;
            t.start();
            p.start(QStringLiteral(PELTOSMS_TOOL), o.args);
            ASSERT_TRUE(p.waitForStarted(10000));
            p.closeWriteChannel();
            const bool finished = p.waitForFinished(10000);
            if (!finished) {
                p.kill();
                p.waitForFinished(5000);
            }
            const QString output = QString::fromUtf8(p.readAll());
            ASSERT_TRUE(finished) << "still waiting after 10 s";
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
            if (k.regularMessage) {
                EXPECT_TRUE(output.contains(QStringLiteral("通常のファイルではないため使えません")))
                    << output.toStdString();
            }
            EXPECT_EQ(readAll(path(QStringLiteral("job.qjb"))), jobBefore);
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out.qjb"))));
        }
        // the special file is still what it was (nothing replaced it with a job file)
        const QFileInfo after(qjb);
        if (kind == QLatin1String("fifo")) {
            EXPECT_FALSE(after.isFile());
        }
        if (kind == QLatin1String("dangling")) {
            EXPECT_TRUE(after.isSymLink() && !after.exists());
        }
    }
}

} // namespace
