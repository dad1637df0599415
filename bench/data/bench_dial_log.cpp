// Send-log inserts: InsertDialLog with its connect, insert and disconnect, one call after another
// and from ten threads at once, on the embedded engine and through a local Firebird server; each
// on a database without the index on LOG_NO (the schema before the export read along it) and on
// one with it, twice in turn, so that the index's cost to a send shows in one run.
// Usage: bench_dial_log [calls per measurement, default 300]
#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "FbTestServer.h"
#include "IniFile.h"
#include "PeltoCmn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

TDiaLog sampleRow()
{
    TDiaLog l;
    l.CH_NO = 1;
    l.DT_FROM = DateTimeUtil::now();
    l.DT_TO = l.DT_FROM + 2.0 / 86400.0;
    l.MY_TEL_NO = QStringLiteral("08011112222");
    l.TEL_NO = QStringLiteral("09012345678");
    l.CUST_NAME = QStringLiteral("山田太郎");
    l.ZIP_CD = QStringLiteral("100-0001");
    l.ADDRESS = QStringLiteral("東京都千代田区千代田１－１");
    l.MESSAGE = QStringLiteral("山田太郎様　いつもご利用ありがとうございます。ご予約の確認です。～ペルト～");
    l.RESULT_CD = 1;
    l.RESULT_NM = QStringLiteral("成功");
    l.EXEC_NUM = 1;
    l.HIS_NO = 1;
    return l;
}

void perCall(const char *where, const Fb::ConnectParams &params, int calls)
{
    TLineConnection line(params);
    const TDiaLog row = sampleRow();
    std::vector<double> ms;
    ms.reserve(size_t(calls));
    int failed = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer t;
        t.start();
        if (!TdmCmn::InsertDialLog(line, row))
            ++failed;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s one line : %5d rows in %6.2f s = %7.1f rows/s; per call median %.2f ms, p99 %.2f ms, "
                "max %.2f ms; failed %d\n",
                where, calls, seconds, calls / seconds, ms[ms.size() / 2], ms[ms.size() * 99 / 100],
                ms.back(), failed);
}

void tenThreads(const char *where, const Fb::ConnectParams &params, int calls)
{
    constexpr int Threads = 10;
    const int perThread = std::max(1, calls / Threads);
    std::atomic<int> ok{0};
    std::vector<std::thread> workers;
    QElapsedTimer total;
    total.start();
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            TLineConnection line(params);
            TDiaLog row = sampleRow();
            row.CH_NO = t + 1;
            for (int i = 0; i < perThread; ++i)
                if (TdmCmn::InsertDialLog(line, row))
                    ++ok;
        });
    }
    for (auto &w : workers)
        w.join();
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::printf("%-26s 10 lines : %5d rows in %6.2f s = %7.1f rows/s in total (goal 200); failed %d\n", where,
                ok.load(), seconds, ok.load() / seconds, Threads * perThread - ok.load());
}

// A fresh database, with or without the index on LOG_NO.
void create(const QString &database, bool logNoIndex)
{
    Cmn::DbPath = database;
    TdmCmn::CreateDatabase(TdmCmn::ConnectionParams());
    if (!logNoIndex) {
        Fb::Database db(TdmCmn::ConnectionParams());
        db.open();
        db.execute(QStringLiteral("drop index IX_LOG_T_LOG_NO"));
        db.close();
    }
}

void run(const char *where, const QString &database, int calls)
{
    Cmn::DbPath = database;
    // The program keeps its main connection open while the lines write (without its schema
    // upgrade, which would add the index again).
    TdmCmn dm;
    dm.IBDatabase1.open();
    perCall(where, dm.IBDatabase1.params(), calls);
    tenThreads(where, dm.IBDatabase1.params(), calls);
}

// Both layouts, twice in turn.
void compare(const char *where, const QString &folder, const std::function<QString(const QString &)> &path,
             int calls)
{
    for (int round = 1; round <= 2; ++round) {
        for (const bool index : {false, true}) {
            const QString name =
                QStringLiteral("%1-%2-%3.fdb").arg(QLatin1String(where)).arg(round).arg(index);
            create(path(folder + QLatin1Char('/') + name), index);
            const QByteArray label = QByteArray(where) + (index ? " +LOG_NO index" : " no LOG_NO index");
            run(label.constData(), path(folder + QLatin1Char('/') + name), calls);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    QTemporaryDir dir;
    qputenv("FIREBIRD_LOCK", QFile::encodeName(dir.path() + QStringLiteral("/fblock")));
    Cmn::AppDataDir = dir.path();

    compare(
        "embedded", dir.path(), [](const QString &p) { return p; }, calls);

    FbTestServer server;
    QString error;
    if (!server.start(dir.path() + QStringLiteral("/server"), IniKeys::DbUser.defaultValue,
                      IniKeys::DbPassword.defaultValue, &error)) {
        std::printf("server: not measured (%s)\n", qPrintable(error));
        return 0;
    }
    compare(
        "server", dir.path(), [&server](const QString &p) { return server.databasePath(p); }, calls);
    return 0;
}
