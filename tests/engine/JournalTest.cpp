// The result journal when what is on disk is not what the run wrote: damaged journals of either
// format against a small job (what the operator is told, which rows become "送信不明", that no row
// the run sent reads as unsent, that the job still saves and loads), something other than a file
// at the journal's path, and the command-line run of a job whose journal is damaged.
#include "EngineTestSupport.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "PeltoTelObject.h"
#include "ResultJournal.h"
#include "ServiceSkip.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace EngineTest;
using LinkTest::pumpUntil;

namespace {

constexpr int Rows = 8;
constexpr double T0 = 46000.5; // the run's start

QString numberOf(int row)
{
    return QStringLiteral("0901000000") + QString::number(row + 1);
}

// Rows 1..8, never sent: the job file as the start of the run saved it.
std::unique_ptr<TPeltoTelObject> smallJob()
{
    auto job = std::make_unique<TPeltoTelObject>();
    job->Message = QStringLiteral("ご案内");
    for (int i = 0; i < Rows; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = numberOf(i);
        r->CustName = QStringLiteral("客") + QString::number(i + 1);
    }
    return job;
}

// How the record of row 3's answer (a success) is spoilt, as a writer could have spoilt it.
enum class Answer { Good, NanEnd, InfStart, HugeStart, RowOutOfRange, WrongNumber };

// The run as the program writes it: row 0 succeeded (and is in the send log), row 1 failed, row 2
// is a do-not-send number, row 3 succeeded, row 4 was on its way; rows 5..7 were never reached.
void writeRun(const QString &jobFile, Answer answer = Answer::Good)
{
    TResultJournal j;
    j.begin(jobFile, 7, T0, 2);
    j.sending(0, 1, numberOf(0), 1, T0 + 0.001);
    j.result(0, 1, numberOf(0), 1, T0 + 0.001, 2, QStringLiteral("1"), 1, QStringLiteral("080 1"),
             T0 + 0.0011);
    TDiaLog log;
    log.TEL_NO = numberOf(0);
    log.DT_FROM = T0 + 0.001;
    j.logWritten(j.logHandedOver(0, 1, log), 0);
    j.sending(1, 2, numberOf(1), 2, T0 + 0.002);
    j.result(1, 2, numberOf(1), 2, T0 + 0.002, 10, QStringLiteral("3"), 2, QStringLiteral("0802"),
             T0 + 0.0021);
    j.doNotSend(2, 3, numberOf(2));
    j.sending(3, 4, numberOf(3), 1, T0 + 0.003);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int row = answer == Answer::RowOutOfRange ? 99 : 3;
    const QString number = answer == Answer::WrongNumber ? numberOf(6) : numberOf(3);
    const double start = answer == Answer::InfStart ? inf : answer == Answer::HugeStart ? 1e300 : T0 + 0.003;
    const double end = answer == Answer::NanEnd ? nan : T0 + 0.0031;
    j.result(row, 4, number, 1, start, 1, QStringLiteral("1"), 1, QStringLiteral("080 1"), end);
    j.sending(4, 5, numberOf(4), 2, T0 + 0.004);
}

// The same run in the format of the earlier version: no checksums, no send-log marks.
QByteArray oldFormatRun(const QByteArray &answerStart = "46000.503")
{
    const QByteArray n = numberOf(0).toLatin1(), n1 = numberOf(1).toLatin1(), n2 = numberOf(2).toLatin1(),
                     n3 = numberOf(3).toLatin1(), n4 = numberOf(4).toLatin1();
    return "H\t7\t46000.5\n"
           "S\t0\t1\t" +
           n +
           "\t1\t46000.501\n"
           "R\t0\t1\t" +
           n +
           "\t1\t46000.501\t2\t1\t1\t080%201\t46000.5011\n"
           "S\t1\t2\t" +
           n1 +
           "\t2\t46000.502\n"
           "R\t1\t2\t" +
           n1 +
           "\t2\t46000.502\t10\t3\t2\t0802\t46000.5021\n"
           "X\t2\t3\t" +
           n2 +
           "\n"
           "S\t3\t4\t" +
           n3 +
           "\t1\t46000.503\n"
           "R\t3\t4\t" +
           n3 + "\t1\t" + answerStart +
           "\t1\t1\t1\t080%201\t46000.5031\n"
           "S\t4\t5\t" +
           n4 + "\t2\t46000.504\n";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The k-th line (0-based) of the bytes.
QByteArray flipByteInLine(QByteArray bytes, int k, int offsetFromEnd)
{
    qsizetype start = 0;
    for (int i = 0; i < k; ++i)
        start = bytes.indexOf('\n', start) + 1;
    const qsizetype end = bytes.indexOf('\n', start);
    bytes[end - offsetFromEnd] = char(bytes[end - offsetFromEnd] ^ 0x04);
    return bytes;
}

QByteArray randomBytes(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(20240611);
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

struct DamageCase
{
    const char *name;
    std::function<void(const QString &jobFile, const QString &journal)> make;
    bool damaged;
    std::set<int> unknown; // rows that read "送信不明"
    bool oldFormat = false;
    bool ran = true; // the run handed rows 0 to 4 out (rows 0, 1, 3 and 4 went to a phone)
};

std::set<int> rowsRange(int from, int to)
{
    std::set<int> s;
    for (int i = from; i <= to; ++i)
        s.insert(i);
    return s;
}

// Every kind of damage against the same small job: the operator is told whether the journal could
// be read in full, the rows the journal cannot account for read "送信不明", a row the run sent never
// reads as unsent, and the job saves and loads with sane values.
TEST(JournalDamage, RowsItCannotAccountForBecomeUnknownAndTheOperatorIsTold)
{
    const std::vector<DamageCase> cases = {
        {"intact", [](auto &f, auto &) { writeRun(f); }, false, {4}},
        {"random bytes", [](auto &, auto &j) { writeAll(j, randomBytes(3000)); }, true, rowsRange(0, 7)},
        {"empty file", [](auto &, auto &j) { writeAll(j, QByteArray()); }, true, rowsRange(0, 7)},
        {"header only",
         [](auto &f, auto &) { TResultJournal().begin(f, 7, T0, 2); },
         false,
         {},
         false,
         false},
        {"cut inside the last record",
         [](auto &f, auto &j) {
             writeRun(f);
             QByteArray b = readAll(j);
             writeAll(j, b.left(b.size() - 20));
         },
         true, rowsRange(4, 7)},
        {"a flipped byte in a middle record",
         [](auto &f, auto &j) {
             writeRun(f);
             writeAll(j, flipByteInLine(readAll(j), 8, 12)); // row 3's answer, in its end time
         },
         true,
         {3, 4}},
        {"a flipped byte in the header",
         [](auto &f, auto &j) {
             writeRun(f);
             writeAll(j, flipByteInLine(readAll(j), 0, 12));
         },
         true,
         {4}},
        {"nan end time", [](auto &f, auto &) { writeRun(f, Answer::NanEnd); }, true, {3, 4}},
        {"inf start time", [](auto &f, auto &) { writeRun(f, Answer::InfStart); }, true, {3, 4}},
        {"start time 1e300", [](auto &f, auto &) { writeRun(f, Answer::HugeStart); }, true, {3, 4}},
        {"row out of range", [](auto &f, auto &) { writeRun(f, Answer::RowOutOfRange); }, true, {3, 4}},
        {"wrong number for the row",
         [](auto &f, auto &) { writeRun(f, Answer::WrongNumber); },
         true,
         {3, 4, 6}},
        {"old format", [](auto &, auto &j) { writeAll(j, oldFormatRun()); }, false, {4}, true},
        {"old format cut inside the last record",
         [](auto &, auto &j) { writeAll(j, oldFormatRun().chopped(5)); }, true, rowsRange(4, 7), true},
        {"old format nan time",
         [](auto &, auto &j) { writeAll(j, oldFormatRun("nan")); },
         true,
         {3, 4},
         true},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("j.qjb"));
        const QString journal = TResultJournal::PathFor(file);
        auto job = smallJob();
        job->SaveToFile(file);
        c.make(file, journal);

        const TJournalRecovery rec = RecoverJournal(*job, file, 2);
        EXPECT_TRUE(rec.found);
        EXPECT_EQ(rec.damaged, c.damaged);
        EXPECT_EQ(rec.oldFormat, c.oldFormat);
        std::set<int> unknown;
        for (int i = 0; i < Rows; ++i)
            if (job->Items(i)->ResultNm == JournalTexts::UnknownResult) {
                unknown.insert(i);
                EXPECT_EQ(job->Items(i)->ResultCd, CallResult::Failure);
            }
        EXPECT_EQ(unknown, c.unknown);
        EXPECT_EQ(rec.unknown, int(c.unknown.size()));
        // rows 0, 1, 3 and 4 went to a phone: none of them may read as unsent
        for (const int sent : {0, 1, 3, 4}) {
            if (c.ran) {
                EXPECT_NE(job->Items(sent)->ResultCd, CallResult::NotSent) << "row " << sent;
            }
        }
        if (rec.results > 0) {
            EXPECT_EQ(job->Items(0)->ResultCd, CallResult::Success);
        }

        QString told = c.damaged ? JournalTexts::MsgDamaged : JournalTexts::MsgRecovered;
        if (!c.unknown.empty())
            told += QStringLiteral("\r\n") +
                    (c.damaged ? JournalTexts::MsgDamagedUnknown : JournalTexts::MsgRecoveredUnknown)
                        .arg(c.unknown.size());
        EXPECT_EQ(RecoveryText(rec), told);

        // the job is usable: sane times, counters that add up, and it saves and loads
        EXPECT_TRUE(std::isfinite(job->DtTo) && job->DtTo >= 0.0 && job->DtTo < 2958466.0) << job->DtTo;
        for (int i = 0; i < Rows; ++i)
            EXPECT_TRUE(std::isfinite(job->Items(i)->DtFrom) && job->Items(i)->DtFrom < 2958466.0);
        EXPECT_EQ(job->CallCnt + job->NotCallCnt + job->NonCnt, Rows);
        job->SaveToFile(file);
        auto reloaded = TPeltoTelObject::Load(file);
        EXPECT_EQ(reloaded->ConNGCnt, job->ConNGCnt);
        EXPECT_EQ(reloaded->Items(3)->ResultCd, job->Items(3)->ResultCd);
    }
}

// Something other than a regular file at the journal's path is refused without waiting on it: the
// run does not begin (with the operator's message), and the opening reads it as a journal that
// cannot be read at all.
TEST(JournalPath, AFifoAFolderOrALinkIsRefusedWithoutWaiting)
{
    enum Kind { Fifo, Folder, Link };
    for (const Kind kind : {Fifo, Folder, Link}) {
        SCOPED_TRACE(kind == Fifo ? "fifo" : kind == Folder ? "folder" : "link");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("j.qjb"));
        const QString journal = TResultJournal::PathFor(file);
        const QByteArray path = QFile::encodeName(journal);
        auto job = smallJob();
        job->SaveToFile(file);
        if (kind == Fifo) {
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == Folder) {
            ASSERT_TRUE(QDir().mkpath(journal));
        } else {
            const QString target = dir.filePath(QStringLiteral("elsewhere"));
            writeAll(target, oldFormatRun());
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        }
        // On a FIFO a blocking open would wait for its other end for ever: the test gives it that
        // end if the call has not returned in time, and fails.
        const auto within = [&](auto &&f) {
            auto done = std::async(std::launch::async, f);
            if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                return done.get();
            const int other = ::open(path.constData(), O_RDWR | O_NONBLOCK);
            done.wait();
            if (other >= 0)
                ::close(other);
            ADD_FAILURE() << "waited on the journal's path";
            return done.get();
        };
        const QString error = within([&] {
            try {
                TResultJournal().begin(file, 7, T0, 2);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        });
        EXPECT_EQ(error, JournalTexts::MsgCannotCreate.arg(journal));
        const TJournalRecovery rec = within([&] { return RecoverJournal(*job, file, 2); });
        EXPECT_TRUE(rec.found);
        EXPECT_TRUE(rec.damaged);
        EXPECT_EQ(rec.unknown, Rows);
        EXPECT_EQ(rec.results, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The command-line run of a job whose journal is damaged.

enum class Spoilt { RandomBytes, NanTime, Fifo };

class JobRunDamagedJournal : public World, public ::testing::WithParamInterface<Spoilt>
{
};

// The broken run sent rows 1..3 (successes) and had row 4 on its way; its journal (of the earlier
// format, as operators have them) is spoilt. The run tells the operator, and "--from-unsent" sends
// only rows that no readable record and no unreadable part accounts for; a succeeded number never
// goes out again; the job runs and ends normally, or says that nothing is left to send.
TEST_P(JobRunDamagedJournal, TellsItAndSendsNoNumberTwice)
{
    ASSERT_TRUE(createDatabaseForTheTool());
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 1);
    auto job = std::make_unique<TPeltoTelObject>();
    job->Message = QStringLiteral("ご案内");
    for (int i = 0; i < 6; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = numberOf(i);
    }
    const QString file = path(QStringLiteral("run.qjb"));
    job->SaveToFile(file);
    const QString journal = TResultJournal::PathFor(file);
    const auto line = [](int row, const QByteArray &rest) -> QByteArray {
        return QByteArray::number(row) + '\t' + QByteArray::number(row + 1) + '\t' +
               numberOf(row).toLatin1() + rest;
    };
    QByteArray old = "H\t3\t46000.5\n";
    for (int row = 0; row < 3; ++row)
        old +=
            "S\t" + line(row, "\t1\t46000.51\n") + "R\t" +
            line(row, QByteArray("\t1\t") + (row == 1 && GetParam() == Spoilt::NanTime ? "nan" : "46000.51") +
                          "\t1\t1\t1\t080\t46000.511\n");
    old += "S\t" + line(3, "\t1\t46000.52\n");
    switch (GetParam()) {
    case Spoilt::RandomBytes:
        writeAll(journal, randomBytes(old.size()));
        break;
    case Spoilt::NanTime:
        writeAll(journal, old);
        break;
    case Spoilt::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
        break;
    }
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base)});
    ASSERT_PHONES(sim);

    auto tool = startJobRun(common, file, {QStringLiteral("--from-unsent")});
    const bool finished = tool->waitForFinished(60000);
    if (!finished)
        tool->kill();
    ASSERT_TRUE(finished) << "the run did not end: " << tool->readAll().toStdString();
    const QString output = QString::fromUtf8(tool->readAll());
    EXPECT_TRUE(output.contains(JournalTexts::MsgDamaged)) << output.toStdString();
    std::set<QString> sent;
    for (const QJsonObject &r : sim.journal())
        EXPECT_TRUE(sent.insert(r.value(QStringLiteral("to")).toString()).second);
    if (GetParam() == Spoilt::NanTime) {
        // rows 2 (its answer unreadable) and 4 (on its way) are "送信不明"; rows 5 and 6 go out
        EXPECT_TRUE(output.contains(JournalTexts::MsgDamagedUnknown.arg(2))) << output.toStdString();
        EXPECT_EQ(tool->exitCode(), 0) << output.toStdString();
        EXPECT_EQ(sent, (std::set<QString>{numberOf(4), numberOf(5)}));
        auto saved = TPeltoTelObject::Load(file);
        EXPECT_EQ(saved->ConOKCnt, 4);
        EXPECT_EQ(saved->ConNGCnt, 2);
        EXPECT_EQ(column(QStringLiteral("select count(*) from LOG_T where HIS_NO = 3")),
                  QStringList{QStringLiteral("2")}); // rows 1 and 3: row 2's answer is unreadable
    } else {
        // nothing can be accounted for: every row is "送信不明" and nothing is left unsent
        EXPECT_TRUE(output.contains(JournalTexts::MsgDamagedUnknown.arg(6))) << output.toStdString();
        EXPECT_EQ(tool->exitCode(), 2) << output.toStdString();
        EXPECT_TRUE(sent.empty());
        auto saved = TPeltoTelObject::Load(file);
        EXPECT_EQ(saved->ConNGCnt, 6);
    }
    EXPECT_FALSE(QFileInfo::exists(journal));
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobRunDamagedJournal,
                         ::testing::Values(Spoilt::RandomBytes, Spoilt::NanTime, Spoilt::Fifo),
                         [](const ::testing::TestParamInfo<Spoilt> &info) {
                             return info.param == Spoilt::RandomBytes ? std::string("RandomBytes")
                                    : info.param == Spoilt::NanTime   ? std::string("NanTime")
                                                                      : std::string("Fifo");
                         });

class JobRunRecovery : public World
{
};

// A run of three rows broke off after row 1 had succeeded. The tool's run takes the recovered
// result (told once), writes its send-log row, sends the other two and saves cleanly: the journal
// goes with that save. The next run finds nothing to recover, asks and tells nothing about it,
// and writes no send-log row again.
TEST_F(JobRunRecovery, IsAdoptedOnceAndGoesWithTheCleanSave)
{
    ASSERT_TRUE(createDatabaseForTheTool());
    const int base = LinkTest::freePorts(1);
    ASSERT_GT(base, 0);
    const QString common = writeToolConfig(base, 1);
    TPeltoTelObject job;
    job.Message = QStringLiteral("ご案内");
    for (int i = 0; i < 3; ++i) {
        TCallDataObject *r = job.Add();
        r->OrdNo = i + 1;
        r->TelNo = numberOf(i);
    }
    const QString file = path(QStringLiteral("run.qjb"));
    job.SaveToFile(file);
    {
        TResultJournal journal;
        journal.begin(file, 7, DateTimeUtil::now() - 0.01, 1);
        const double t = DateTimeUtil::now() - 0.005;
        journal.sending(0, 1, numberOf(0), 1, t);
        journal.result(0, 1, numberOf(0), 1, t, 2, QStringLiteral("1"), 1, QStringLiteral("08011112222"),
                       t + 2.0 / 86400);
    }
    LinkTest::PhoneSim sim({QStringLiteral("--port"), QString::number(base)});
    ASSERT_PHONES(sim);
    const auto logged = [&] { return column(QStringLiteral("select TEL_NO from LOG_T order by TEL_NO")); };

    auto first = startJobRun(common, file, {QStringLiteral("--from-unsent")});
    ASSERT_TRUE(first->waitForFinished(60000));
    const QString output = QString::fromUtf8(first->readAll());
    EXPECT_EQ(first->exitCode(), 0) << output.toStdString();
    EXPECT_EQ(output.count(JournalTexts::MsgRecovered), 1) << output.toStdString();
    std::set<QString> sent;
    for (const QJsonObject &r : sim.journal())
        sent.insert(r.value(QStringLiteral("to")).toString());
    EXPECT_EQ(sent, (std::set<QString>{numberOf(1), numberOf(2)}));
    EXPECT_EQ(TPeltoTelObject::Load(file)->ConOKCnt, 3);
    EXPECT_FALSE(QFileInfo::exists(TResultJournal::PathFor(file)));
    const QStringList all{numberOf(0), numberOf(1), numberOf(2)};
    EXPECT_EQ(logged(), all);

    auto again = startJobRun(common, file, {QStringLiteral("--from-unsent")});
    ASSERT_TRUE(again->waitForFinished(60000));
    const QString second = QString::fromUtf8(again->readAll());
    EXPECT_EQ(again->exitCode(), 2) << second.toStdString(); // nothing is left unsent
    EXPECT_FALSE(second.contains(JournalTexts::MsgRecovered)) << second.toStdString();
    EXPECT_FALSE(second.contains(JournalTexts::MsgSendLogRestored.arg(1))) << second.toStdString();
    EXPECT_EQ(logged(), all);
    EXPECT_EQ(sim.journal().size(), 2u);
}

} // namespace
