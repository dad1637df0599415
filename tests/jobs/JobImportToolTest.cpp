// peltosms-tool job import, run as the operator runs it.
#include "JobTestUtil.h"

#include "Cp932.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

struct ToolResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

class JobImportTool : public testing::Test
{
protected:
    // addressSpace: a cap on the tool's address space (ulimit -v) in bytes, 0 for none.
    ToolResult tool(const QStringList &args, rlim_t addressSpace = 0)
    {
        QProcess p;
        if (addressSpace > 0) {
            p.setChildProcessModifier([addressSpace] {
                const rlimit cap{addressSpace, addressSpace};
                ::setrlimit(RLIMIT_AS, &cap);
            });
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PELTOSMS_COMMON_APPDATA"), m_dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELTOSMS_TOOL), QStringList{QStringLiteral("job"), QStringLiteral("import")} + args);
        if (!p.waitForStarted(30000))
            return {};
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir m_dir;
};

// A spreadsheet's Shift_JIS export: header, quotes, a blank inside a name, a lost leading zero,
// the same number twice and a blank line.
const QString Csv = QStringLiteral("\"電話番号\",\"氏名\",\"〒\",\"都道府県\",\"市区町村\"\r\n"
                                   "\"090-1234-5678\",\"山田 太郎\",\"123-4567\",\"東京都\",\"港区\"\r\n"
                                   "\"9012345678\",\"鈴木 花子\",\"\",\"大阪府\",\"大阪市\"\r\n"
                                   "\r\n"
                                   "\"09012345678\",\"重複\",\"\",\"\",\"\"\r\n");

} // namespace

TEST_F(JobImportTool, AppendsToANewJobWithTheGivenMappingAndCountsEveryLine)
{
    writeAll(path("list.csv"), Cp932::fromUnicode(Csv));
    const QString job = path("job.qjb");
    const ToolResult first = tool({job, path("list.csv"), QStringLiteral("--map"), QStringLiteral("0,1,2,3"),
                            QStringLiteral("--addr-num"), QStringLiteral("2"), QStringLiteral("--kakomu"),
                            QStringLiteral("--dedup"), QStringLiteral("--has-title")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("read:                      5 lines"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("imported:                  1\n"))) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("skipped as blank:          1\n")));
    EXPECT_TRUE(first.out.contains(QStringLiteral("skipped as duplicates:     2\n")));

    // "9012345678" became "09012345678", the same number as the first line.
    std::unique_ptr<TPeltoTelObject> loaded = TPeltoTelObject::Load(job);
    ASSERT_EQ(loaded->Count(), 1);
    const TCallDataObject &r = *loaded->Items(0);
    EXPECT_EQ(r.OrdNo, 1);
    EXPECT_EQ(r.TelNo, QStringLiteral("09012345678"));
    EXPECT_EQ(r.CustName, QStringLiteral("山田 太郎"));
    EXPECT_EQ(r.ZipCd, QStringLiteral("123-4567"));
    EXPECT_EQ(r.Address, QStringLiteral("東京都港区"));
    EXPECT_EQ(loaded->TelCount, 1);
    EXPECT_EQ(loaded->NonCnt, 1);

    // Again without duplicate skipping: appended after No. 1, the header still dropped.
    const ToolResult second = tool({job, path("list.csv"), QStringLiteral("--map"), QStringLiteral("0,,,3"),
                             QStringLiteral("--no-dedup"), QStringLiteral("--has-title")});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    loaded = TPeltoTelObject::Load(job);
    ASSERT_EQ(loaded->Count(), 4);
    EXPECT_EQ(loaded->Items(3)->OrdNo, 4);
    EXPECT_EQ(loaded->Items(3)->CustName, QString());
    EXPECT_EQ(loaded->Items(2)->Address, QStringLiteral("大阪府")); // ADDR_NUM 1 from the missing ini
    EXPECT_EQ(loaded->TotalCnt, 4);
}

TEST_F(JobImportTool, DefaultsComeFromTheConfigurationFile)
{
    const QString iniDir = m_dir.filePath(QStringLiteral("qarvo/peltosms"));
    ASSERT_TRUE(QDir().mkpath(iniDir));
    writeAll(iniDir + QStringLiteral("/peltosms.ini"),
             Cp932::fromUnicode(QStringLiteral("[CSV]\r\nSELECTED=4,0\r\nADDR_NUM=1\r\nJUFUKU_TEL=0\r\n"
                                               "KAKOMU=0\r\nHAS_TITLE=-1\r\n")));
    writeAll(path("list.csv"), Cp932::fromUnicode(QStringLiteral("名前,a,b,c,番号\n山田 太郎,x,y,z,080-1\n")));
    const ToolResult r = tool({path("job.qjb"), path("list.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::unique_ptr<TPeltoTelObject> loaded = TPeltoTelObject::Load(path("job.qjb"));
    ASSERT_EQ(loaded->Count(), 1);
    // KAKOMU off: the blank ends the name and moves the number one column on, out of column 4.
    EXPECT_EQ(loaded->Items(0)->TelNo, QStringLiteral("0z"));
    EXPECT_EQ(loaded->Items(0)->CustName, QStringLiteral("山田"));
    // imported, and told apart as a row no run will send
    EXPECT_TRUE(r.out.contains(QStringLiteral("imported:                  1\n"
                                              "  without a usable number: 1\n")))
        << r.out.toStdString();
}

TEST_F(JobImportTool, RefusesWhatItCannotDo)
{
    writeAll(path("list.csv"), "090\r\n");
    struct Case
    {
        QStringList args;
        int exitCode;
        QString err;
    };
    const Case cases[] = {
        {{path("job.qjb"), path("list.csv")}, 2, QStringLiteral("送信先番号は必須です。")},
        {{path("job.qjb"), path("list.csv"), QStringLiteral("--map"), QStringLiteral("a,1")}, 2,
         QStringLiteral("--map")},
        {{path("job.qjb"), path("list.csv"), QStringLiteral("--map"), QStringLiteral("0"),
          QStringLiteral("--addr-num"), QStringLiteral("5")},
         2, QStringLiteral("--addr-num")},
        {{path("job.qjb"), path("missing.csv"), QStringLiteral("--map"), QStringLiteral("0")}, 1,
         QStringLiteral("missing.csv")},
        {{path("list.csv"), path("list.csv"), QStringLiteral("--map"), QStringLiteral("0")}, 1,
         QStringLiteral("list.csv")}, // not a job file
    };
    for (const Case &c : cases) {
        const ToolResult r = tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path("job.qjb")));
    EXPECT_EQ(readAll(path("list.csv")), QByteArray("090\r\n"));
}

// A list too large for the memory the tool may use: a clear message and status 1 instead of an
// abort, and the job file exactly as it was (no temporary file left beside it either).
TEST_F(JobImportTool, RunningOutOfMemoryLeavesTheJobFileAsItWas)
{
    TPeltoTelObject job;
    job.Title = QStringLiteral("既存");
    job.Add()->TelNo = QStringLiteral("09000000000");
    job.SaveToFile(path("job.qjb"));
    const QByteArray before = readAll(path("job.qjb"));
    {
        QFile f(path("big.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray tail = Cp932::fromUnicode(QStringLiteral(",名前,100-0001,東京都港区芝公園\r\n"));
        QByteArray chunk;
        for (int i = 0; i < 400000; ++i) {
            chunk += "090" + QByteArray::number(10000000 + i) + tail;
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
    }
    const ToolResult r =
        tool({path("job.qjb"), path("big.csv"), QStringLiteral("--map"), QStringLiteral("0,1,2,3")},
             rlim_t(200) * 1024 * 1024);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("not enough memory"))) << r.err.toStdString();
    EXPECT_EQ(readAll(path("job.qjb")), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
}
