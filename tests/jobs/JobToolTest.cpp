// peltosms-tool job dump / job write, run as the operator runs them.
#include "JobTestUtil.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// dataLimit: a cap on the tool's data memory (RLIMIT_DATA) in bytes, 0 for none.
ToolRun tool(const QStringList &args, const QByteArray &input = {}, rlim_t dataLimit = 0)
{
    QProcess p;
    if (dataLimit > 0) {
        p.setChildProcessModifier([dataLimit] {
            const rlimit cap{dataLimit, dataLimit};
            ::setrlimit(RLIMIT_DATA, &cap);
        });
    }
    p.start(QStringLiteral(PELTOSMS_TOOL), args);
    if (!p.waitForStarted(30000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

// A job with Japanese texts, a schedule entry, a do-not-send row and every counter set.
std::unique_ptr<TPeltoTelObject> sampleJob()
{
    auto job = std::make_unique<TPeltoTelObject>();
    job->FileNameDt = 45296.5; // 2024/01/05 12:00:00
    job->Title = QStringLiteral("春のご案内");
    job->Message = QStringLiteral("<#名前#>様\r\nご来店ください～");
    job->ScheduleMode = 1;
    job->SetSchStart(1, 45296.375);
    job->SetSchEnd(1, 45296.625);
    job->SetSchStopStart(100, 45296.5);
    job->BasicHasCount = true;
    job->BasicCountKind = 1;
    job->BasicCount = 150;
    job->DtFrom = 45296.4;
    job->TelCount = 2;
    job->ConOKCnt = 1;
    job->NotCallCnt = 1;
    job->CallCnt = 1;
    job->TotalCnt = 2;
    TCallDataObject *a = job->Add();
    a->OrdNo = 1;
    a->DtFrom = 45296.400011574;
    a->ProcSec = 4000000000LL;
    a->MyTelNo = QStringLiteral("08011112222");
    a->ChNo = 3;
    a->TelNo = QStringLiteral("09012345678");
    a->CustName = QStringLiteral("山田 太郎");
    a->ZipCd = QStringLiteral("150-0001");
    a->Address = QStringLiteral("東京都渋谷区神宮前1-2-3");
    a->ExtraItems[9] = QStringLiteral("予備");
    a->ResultNm = QStringLiteral("成功");
    a->ResultCd = 1;
    a->ExecNum = QStringLiteral("3");
    TCallDataObject *b = job->Add();
    b->OrdNo = 2;
    b->TelNo = QStringLiteral("07000000000");
    b->ResultNm = QStringLiteral("禁止番号");
    b->ResultCd = -1;
    return job;
}

} // namespace

TEST(JobTool, DumpShowsEveryFieldAndWriteGivesTheSameBytesBack)
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("original.qjb"));
    sampleJob()->SaveToFile(original);

    const ToolRun dump = tool({QStringLiteral("job"), QStringLiteral("dump"), original});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    QJsonParseError pe;
    const QJsonObject json = QJsonDocument::fromJson(dump.out, &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError);

    EXPECT_EQ(json.value(QStringLiteral("Title")).toString(), QStringLiteral("春のご案内"));
    EXPECT_EQ(json.value(QStringLiteral("Message")).toString(),
              QStringLiteral("<#名前#>様\r\nご来店ください～"));
    EXPECT_EQ(json.value(QStringLiteral("FileVersion")).toString(), QStringLiteral("1.0.0"));
    const QJsonObject fileNameDt = json.value(QStringLiteral("FileNameDt")).toObject();
    EXPECT_EQ(fileNameDt.value(QStringLiteral("raw")).toDouble(), 45296.5);
    EXPECT_EQ(fileNameDt.value(QStringLiteral("local")).toString(), QStringLiteral("2024/01/05 12:00:00"));
    EXPECT_EQ(json.value(QStringLiteral("DtTo")).toObject().value(QStringLiteral("local")).toString(),
              QString());
    EXPECT_EQ(json.value(QStringLiteral("SchStart")).toArray().size(), 100);
    EXPECT_EQ(
        json.value(QStringLiteral("SchStopStart")).toArray().at(99).toObject().value(QStringLiteral("local")),
        QStringLiteral("2024/01/05 12:00:00"));
    EXPECT_EQ(json.value(QStringLiteral("BasicCount")).toInteger(), 150);
    const QJsonArray rows = json.value(QStringLiteral("Rows")).toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject a = rows.at(0).toObject();
    EXPECT_EQ(a.size(), 13);
    EXPECT_EQ(a.value(QStringLiteral("CustName")).toString(), QStringLiteral("山田 太郎"));
    EXPECT_EQ(a.value(QStringLiteral("ProcSec")).toInteger(), 4000000000LL);
    EXPECT_EQ(a.value(QStringLiteral("ExecNum")).toString(), QStringLiteral("3"));
    EXPECT_EQ(a.value(QStringLiteral("ExtraItems")).toArray().at(9).toString(), QStringLiteral("予備"));
    EXPECT_EQ(a.value(QStringLiteral("DtFrom")).toObject().value(QStringLiteral("raw")).toDouble(),
              45296.400011574);
    EXPECT_EQ(rows.at(1).toObject().value(QStringLiteral("ResultCd")).toInteger(), -1);

    const QString jsonPath = dir.filePath(QStringLiteral("job.json"));
    writeAll(jsonPath, dump.out);
    const QString copy = dir.filePath(QStringLiteral("copy.qjb"));
    const ToolRun written = tool({QStringLiteral("job"), QStringLiteral("write"), jsonPath, copy});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_EQ(readAll(copy), readAll(original));

    // Standard input works too.
    const QString viaStdin = dir.filePath(QStringLiteral("stdin.qjb"));
    EXPECT_EQ(tool({QStringLiteral("job"), QStringLiteral("write"), QStringLiteral("-"), viaStdin}, dump.out)
                  .exitCode,
              0);
    EXPECT_EQ(readAll(viaStdin), readAll(original));
}

TEST(JobTool, WriteFillsMissingFieldsAsANewJobAndAcceptsLocalTimes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.qjb"));
    const QByteArray json = R"({"Title": "名前", "FileNameDt": "2024/01/05 12:00:00",
                                "Rows": [{"OrdNo": 1, "TelNo": "09012345678"}]})";
    const ToolRun run =
        tool({QStringLiteral("job"), QStringLiteral("write"), QStringLiteral("-"), path}, json);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto job = TPeltoTelObject::Load(path);
    EXPECT_EQ(job->Title, QStringLiteral("名前"));
    EXPECT_EQ(job->FileNameDt, 45296.5);
    EXPECT_EQ(job->BasicCount, 200);
    ASSERT_EQ(job->Count(), 1);
    EXPECT_EQ(job->Items(0)->ProcSec, -1);
    EXPECT_EQ(job->Items(0)->ChNo, -1);
    EXPECT_EQ(readAll(path).size(), 3284 + 92 + 11 + 4);
}

TEST(JobTool, BadInputFailsClearly)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.qjb"));
    sampleJob()->SaveToFile(good);
    const QString cut = dir.filePath(QStringLiteral("cut.qjb"));
    writeAll(cut, readAll(good).chopped(1));
    const QString out = dir.filePath(QStringLiteral("out.qjb"));
    const QString job = QStringLiteral("job");
    const QString dump = QStringLiteral("dump");
    const QString write = QStringLiteral("write");
    const QString stdinName = QStringLiteral("-");

    const struct
    {
        QStringList args;
        QByteArray input;
        int exitCode;
        QString errContains;
    } cases[] = {
        {{job}, {}, 2, QStringLiteral("a subcommand is missing")},
        {{job, QStringLiteral("show"), good}, {}, 2, QStringLiteral("unknown subcommand")},
        {{job, dump}, {}, 2, QStringLiteral("usage: peltosms-tool job dump FILE")},
        {{job, dump, dir.filePath(QStringLiteral("none.qjb"))},
         {},
         1,
         QStringLiteral("No such file or directory")},
        {{job, dump, cut}, {}, 1, QStringLiteral("Read less than expected")},
        {{job, write, dir.filePath(QStringLiteral("none.json")), out}, {}, 1, QStringLiteral("none.json")},
        {{job, write, stdinName, out}, "{\"Title\": ", 1, QStringLiteral("not JSON at offset")},
        {{job, write, stdinName, out}, "[1, 2]", 1, QStringLiteral("(top): expected an object")},
        {{job, write, stdinName, out},
         R"({"Rows": [{"ChNo": 40000}]})",
         1,
         QStringLiteral("Rows[0].ChNo: expected an integer from -32768 to 32767")},
        {{job, write, stdinName, out},
         R"({"Rows": [{"TelNo": 9012345678}]})",
         1,
         QStringLiteral("Rows[0].TelNo: expected a text")},
        {{job, write, stdinName, out}, R"({"Titel": "x"})", 1, QStringLiteral("Titel: unknown name")},
        {{job, write, stdinName, out},
         R"({"BasicCount": 1.5})",
         1,
         QStringLiteral("BasicCount: expected an integer")},
        {{job, write, stdinName, out},
         R"({"SchStart": ["2024/13/01 09:00"]})",
         1,
         QStringLiteral("SchStart[0]: expected a date-time")},
        {{job, write, stdinName, out},
         R"({"DtTo": {"raw": true}})",
         1,
         QStringLiteral("DtTo.raw: expected a number")},
        {{job, write, stdinName, out},
         R"({"Rows": [{"ExtraItems": ["","","","","","","","","","",""]}]})",
         1,
         QStringLiteral("Rows[0].ExtraItems: at most 10 entries")},
        {{job, write, stdinName, dir.filePath(QStringLiteral("gone/out.qjb"))},
         "{}",
         1,
         QStringLiteral("No such file or directory")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + " <<< " + c.input.toStdString());
        const ToolRun run = tool(c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.errContains)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(out));
}

// A database that cannot be opened ends a run with the reason on standard error, not in the log only.
TEST(JobTool, RunWithoutItsDatabaseSaysWhy)
{
    QTemporaryDir common;
    QDir().mkpath(common.filePath(QStringLiteral("qarvo/peltosms")));
    QFile ini(common.filePath(QStringLiteral("qarvo/peltosms/peltosms.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[FILE]\r\nFILE_DIR=" + QFile::encodeName(common.filePath(QStringLiteral("data"))) +
              "\r\n[PELTO_DB]\r\nDB_PATH=" + QFile::encodeName(common.filePath(QStringLiteral("gone/SMSDB.FDB"))) +
              "\r\n");
    ini.close();
    const QString file = common.filePath(QStringLiteral("job.qjb"));
    sampleJob()->SaveToFile(file);
    qputenv("PELTOSMS_COMMON_APPDATA", QFile::encodeName(common.path()));
    const ToolRun run = tool({QStringLiteral("job"), QStringLiteral("run"), file});
    qunsetenv("PELTOSMS_COMMON_APPDATA");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("データベースへの接続に失敗しました。"))) << run.err.toStdString();
}

// A job of 200,000 rows is dumped with memory in proportion to its file, and a memory cap that
// cannot hold the job ends the tool with a clear error instead of an abort.
TEST(JobTool, LargeJobDumpsWithinMemoryInProportionToTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.qjb"));
    const int rowCount = 200000;
    {
        TPeltoTelObject job;
        for (int i = 0; i < rowCount; ++i) {
            TCallDataObject *r = job.Add();
            r->OrdNo = i + 1;
            r->TelNo = QStringLiteral("090%1").arg(i, 8, 10, QLatin1Char('0'));
            r->CustName = QStringLiteral("山田 太郎");
            r->Address = QStringLiteral("東京都渋谷区神宮前1丁目2番3号");
            r->DtFrom = 45296.5;
            r->ResultNm = QStringLiteral("成功");
            r->ResultCd = 1;
        }
        job.SaveToFile(path);
    }
    const qint64 fileBytes = QFileInfo(path).size();

    // Ten times the file is plenty for the job in memory plus the program; the whole JSON held in
    // memory would need far more.
    const ToolRun run =
        tool({QStringLiteral("job"), QStringLiteral("dump"), path}, {}, rlim_t(fileBytes * 10 + (64 << 20)));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QJsonParseError pe;
    const QJsonObject json = QJsonDocument::fromJson(run.out, &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << pe.errorString().toStdString();
    const QJsonArray rows = json.value(QStringLiteral("Rows")).toArray();
    ASSERT_EQ(rows.size(), rowCount);
    EXPECT_EQ(rows.last().toObject().value(QStringLiteral("TelNo")).toString(),
              QStringLiteral("09000199999"));

    // Too little memory for the rows: a clear error, exit 1, no partial JSON.
    const ToolRun starved =
        tool({QStringLiteral("job"), QStringLiteral("dump"), path}, {}, rlim_t(fileBytes));
    EXPECT_EQ(starved.exitCode, 1) << starved.err.toStdString();
    EXPECT_TRUE(starved.err.contains(QStringLiteral("not enough memory"))) << starved.err.toStdString();
    EXPECT_TRUE(starved.out.isEmpty());
}

TEST(JobTool, HelpDocumentsTheCommands)
{
    const ToolRun top = tool({QStringLiteral("--help")});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_TRUE(top.out.contains("job"));
    const ToolRun help = tool({QStringLiteral("job"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("peltosms-tool job dump FILE"));
    EXPECT_TRUE(help.out.contains("peltosms-tool job write JSON FILE"));
}
