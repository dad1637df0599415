// Job file throughput: save and load of a job of 100,000 rows with Japanese names and addresses,
// against writing and reading the same number of bytes with one plain buffered stream (stdio,
// 64 KiB buffer), once in 64 KiB blocks and once one call per field of the file. The plain
// writers flush to the disk before they close, as the job save does.
//   bench_job_file [rows] [rounds] [folder]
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
#define fsync _commit
#else
#include <unistd.h>
#endif

namespace {

const char16_t *const Surnames[] = {
    u"佐藤", u"鈴木", u"高橋",   u"田中", u"伊藤", u"渡辺", u"山本", u"中村", u"小林", u"加藤",
    u"吉田", u"山田", u"佐々木", u"山口", u"松本", u"井上", u"木村", u"林",   u"斎藤", u"清水",
    u"山崎", u"森",   u"池田",   u"橋本", u"阿部", u"石川", u"山下", u"中島", u"石井", u"小川",
    u"前田", u"岡田", u"長谷川", u"藤田", u"後藤", u"近藤", u"村上", u"遠藤", u"青木", u"坂本",
};
const char16_t *const GivenNames[] = {
    u"太郎", u"花子",   u"翔太", u"陽菜", u"大翔", u"結衣",   u"蓮",   u"美咲",   u"健一", u"直子",
    u"誠",   u"由美子", u"浩二", u"恵美", u"悠真", u"さくら", u"拓也", u"真由美", u"一郎", u"千尋",
    u"和也", u"裕子",   u"隆",   u"明美", u"颯太", u"葵",     u"修",   u"久美子", u"大輔", u"智子",
};
const struct
{
    const char16_t *prefecture;
    const char16_t *cities[4];
    const char16_t *zipHead;
} Places[] = {
    {u"東京都", {u"新宿区西新宿", u"世田谷区三軒茶屋", u"練馬区豊玉北", u"八王子市明神町"}, u"1"},
    {u"神奈川県",
     {u"横浜市中区本町", u"川崎市中原区小杉町", u"相模原市南区相模大野", u"藤沢市鵠沼海岸"},
     u"2"},
    {u"大阪府", {u"大阪市北区梅田", u"堺市堺区南瓦町", u"豊中市新千里東町", u"東大阪市荒本北"}, u"5"},
    {u"愛知県", {u"名古屋市中区栄", u"豊田市西町", u"岡崎市十王町", u"一宮市本町"}, u"4"},
    {u"福岡県", {u"福岡市博多区博多駅前", u"北九州市小倉北区城内", u"久留米市城南町", u"飯塚市新立岩"}, u"8"},
    {u"北海道", {u"札幌市中央区北一条西", u"旭川市六条通", u"函館市東雲町", u"釧路市黒金町"}, u"0"},
};
const char16_t *const Buildings[] = {
    u"", u"", u"", u" ハイツ青葉", u" グランドメゾン", u" コーポ桜", u" サンシャインマンション"};

std::unique_ptr<TPeltoTelObject> makeJob(int rows)
{
    std::mt19937 rng(20240105);
    const auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
    auto job = std::make_unique<TPeltoTelObject>();
    job->Title = QStringLiteral("春の特別ご案内（全店共通）");
    job->Message =
        QStringLiteral("<#名前#>様\r\nいつもご利用ありがとうございます。春の特別セールのご案内です。\r\n"
                       "〒<#郵便番号#> <#住所#>");
    job->FileNameDt = 45296.5;
    job->ScheduleMode = 1;
    for (int i = 1; i <= 30; ++i) {
        job->SetSchStart(i, 45296.375 + i);
        job->SetSchEnd(i, 45296.75 + i);
    }
    const double start = 45296.375;
    for (int i = 0; i < rows; ++i) {
        TCallDataObject *r = job->Add();
        r->OrdNo = i + 1;
        r->TelNo = QStringLiteral("0%10%2").arg(7 + pick(3)).arg(pick(100000000), 8, 10, QLatin1Char('0'));
        r->CustName = QString::fromUtf16(Surnames[pick(std::size(Surnames))]) + QLatin1Char(' ') +
                      QString::fromUtf16(GivenNames[pick(std::size(GivenNames))]);
        const auto &place = Places[pick(std::size(Places))];
        r->ZipCd = QString::fromUtf16(place.zipHead) + QStringLiteral("%1-%2")
                                                           .arg(pick(100), 2, 10, QLatin1Char('0'))
                                                           .arg(pick(10000), 4, 10, QLatin1Char('0'));
        QString building = QString::fromUtf16(Buildings[pick(std::size(Buildings))]);
        if (!building.isEmpty())
            building += QString::number(101 + pick(8) * 100 + pick(10));
        r->Address = QString::fromUtf16(place.prefecture) + QString::fromUtf16(place.cities[pick(4)]) +
                     QStringLiteral("%1丁目%2番%3号").arg(1 + pick(9)).arg(1 + pick(30)).arg(1 + pick(20)) +
                     building;
        const int fate = pick(100);
        if (fate < 75) { // sent (most of them successfully), or on the do-not-send list
            r->ChNo = qint16(1 + pick(10));
            r->MyTelNo = QStringLiteral("080%1").arg(11110000 + r->ChNo, 8, 10, QLatin1Char('0'));
            r->DtFrom = start + i * (3.0 / 86400.0);
            r->ProcSec = 2 + pick(8);
            r->ExecNum = QString::number(1 + (fate >= 60 ? pick(3) : 0));
            r->ResultCd = fate < 60 ? 1 : fate < 70 ? 2 : -1;
            r->ResultNm = fate < 60   ? QStringLiteral("成功")
                          : fate < 70 ? QStringLiteral("失敗")
                                      : QStringLiteral("禁止番号");
        }
    }
    job->TelCount = job->TotalCnt = rows;
    return job;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> double timeMs(F f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

constexpr size_t Block = 65536;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

void plainWrite(const QString &path, qint64 bytes, bool sync)
{
    std::vector<char> data(Block, 'x');
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "wb");
    std::setvbuf(f, nullptr, _IOFBF, Block);
    for (qint64 done = 0; done < bytes; done += qint64(Block))
        std::fwrite(data.data(), 1, size_t(std::min<qint64>(qint64(Block), bytes - done)), f);
    std::fflush(f);
    if (sync)
        ::fsync(fileno(f));
    std::fclose(f);
}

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
    const auto text = [&] {
        qint32 n;
        std::memcpy(&n, file.constData() + pos, 4);
        fixed(4);
        if (n > 0)
            fixed(n);
    };
    qint32 rows;
    std::memcpy(&rows, file.constData(), 4);
    fixed(4);
    for (qint32 r = 0; r < rows; ++r) {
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
    if (pos != file.size())
        std::abort();
    return pieces;
}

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
    const auto job = makeJob(rows);
    std::printf("job of %d rows built in %lld ms (not timed below), folder %s\n", rows,
                static_cast<long long>(build.elapsed()), qPrintable(tmp.path()));

    job->SaveToFile(jobPath); // warm-up; also gives the size
    const qint64 bytes = QFile(jobPath).size();
    const QByteArray fileBytes = readFile(jobPath);
    const std::vector<int> pieces = fieldPieces(fileBytes);
    std::vector<double> save, load, free, encode, decode, plainW, plainWNoSync, plainR, piecesW, piecesR;
    for (int i = 0; i < rounds; ++i) {
        save.push_back(timeMs([&] { job->SaveToFile(jobPath); }));
        plainW.push_back(timeMs([&] { plainWrite(plainPath, bytes, true); }));
        plainWNoSync.push_back(timeMs([&] { plainWrite(plainPath, bytes, false); }));
        std::unique_ptr<TPeltoTelObject> loaded;
        load.push_back(timeMs([&] { loaded = TPeltoTelObject::Load(jobPath); }));
        if (loaded->Count() != rows)
            std::abort();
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
        memory.Seek(0);
        decode.push_back(timeMs([&] {
            loaded = std::make_unique<TPeltoTelObject>();
            loaded->LoadFromStream(memory);
        }));
        loaded.reset();
    }
    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("file: %lld bytes (%.1f MiB), %.1f bytes per row, %zu fields; median of %d rounds\n",
                static_cast<long long>(bytes), mb, double(bytes) / rows, pieces.size(), rounds);
    const auto line = [&](const char *what, double ms) {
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
    std::printf("save / plain write (both with fsync): %.2f in 64 KiB blocks, %.2f field by field\n",
                median(save) / median(plainW), median(save) / median(piecesW));
    std::printf("load / plain read: %.2f in 64 KiB blocks, %.2f field by field\n",
                median(load) / median(plainR), median(load) / median(piecesR));
    return 0;
}
