/*
 * Builds a job in memory with the requested number of rows for the benchmarks. A Mersenne Twister
 * with a fixed seed picks a surname, a given name, a place, a city and a building from the tables
 * below for each row, and fills its phone number, zip code and address. The same row count
 * therefore gives the same job each run. Three rows in four also get a channel, sender number,
 * start, processing time, try count and result. The rest keep whatever TCallDataObject holds by
 * default.
 */
#pragma once
// A job of many rows with Japanese names and addresses, in the mix a real job has after a run.
#include "PeltoTelObject.h"

#include <memory>
#include <random>

namespace BenchJob {

inline const char16_t *const Surnames[] = {
    u"佐藤", u"鈴木", u"高橋",   u"田中", u"伊藤", u"渡辺", u"山本", u"中村", u"小林", u"加藤",
    u"吉田", u"山田", u"佐々木", u"山口", u"松本", u"井上", u"木村", u"林",   u"斎藤", u"清水",
    u"山崎", u"森",   u"池田",   u"橋本", u"阿部", u"石川", u"山下", u"中島", u"石井", u"小川",
    u"前田", u"岡田", u"長谷川", u"藤田", u"後藤", u"近藤", u"村上", u"遠藤", u"青木", u"坂本",
};
inline const char16_t *const GivenNames[] = {
    u"太郎", u"花子",   u"翔太", u"陽菜", u"大翔", u"結衣",   u"蓮",   u"美咲",   u"健一", u"直子",
    u"誠",   u"由美子", u"浩二", u"恵美", u"悠真", u"さくら", u"拓也", u"真由美", u"一郎", u"千尋",
    u"和也", u"裕子",   u"隆",   u"明美", u"颯太", u"葵",     u"修",   u"久美子", u"大輔", u"智子",
};
struct Place
{
    const char16_t *prefecture;
    // makeJob picks with pick(4), so each Place must fill all four entries.
    const char16_t *cities[4];
    // Leading digit of the zip code, followed by two and four padded digits. For example, "1" with
    // picks 7 and 42 gives "107-0042".
    const char16_t *zipHead;
};
inline const Place Places[] = {
    {u"東京都", {u"新宿区西新宿", u"世田谷区三軒茶屋", u"練馬区豊玉北", u"八王子市明神町"}, u"1"},
    {u"神奈川県",
     {u"横浜市中区本町", u"川崎市中原区小杉町", u"相模原市南区相模大野", u"藤沢市鵠沼海岸"},
     u"2"},
    {u"大阪府", {u"大阪市北区梅田", u"堺市堺区南瓦町", u"豊中市新千里東町", u"東大阪市荒本北"}, u"5"},
    {u"愛知県", {u"名古屋市中区栄", u"豊田市西町", u"岡崎市十王町", u"一宮市本町"}, u"4"},
    {u"福岡県", {u"福岡市博多区博多駅前", u"北九州市小倉北区城内", u"久留米市城南町", u"飯塚市新立岩"}, u"8"},
    {u"北海道", {u"札幌市中央区北一条西", u"旭川市六条通", u"函館市東雲町", u"釧路市黒金町"}, u"0"},
};
// The three empty entries leave about three rows in seven without a building. A non-empty one gets
// a room number appended.
inline const char16_t *const Buildings[] = {
    u"", u"", u"", u" ハイツ青葉", u" グランドメゾン", u" コーポ桜", u" サンシャインマンション"};

inline std::unique_ptr<TPeltoTelObject> makeJob(int rows)
{
    std::mt19937 rng(20240105);
    // Gives a value from 0 to n-1, so n must be positive.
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
        // "0" with 7, 8 or 9, then eight zero-padded digits. For example, picks 1 and 1234 give
        // "08000001234".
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
        // A fate of 0–59 gives result 1, 60–69 gives 2, and 70–74 gives -1. A fate of 75–99 leaves
        // the row untouched.
        const int fate = pick(100);
        if (fate < 75) { // sent (most of them successfully), or on the do-not-send list
            r->ChNo = qint16(1 + pick(10));
            // The channel sets the last digits. For example, ChNo 3 gives "08011110003".
            r->MyTelNo = QStringLiteral("080%1").arg(11110000 + r->ChNo, 8, 10, QLatin1Char('0'));
            // Spaced by the row index i, not by how many rows were sent, so skipped rows leave
            // gaps.
            r->DtFrom = start + i * (3.0 / 86400.0);
            r->ProcSec = 2 + pick(8);
            // Result-1 rows always count one try. The others get 1 to 3.
            r->ExecNum = QString::number(1 + (fate >= 60 ? pick(3) : 0));
            r->ResultCd = fate < 60 ? 1 : fate < 70 ? 2 : -1;
            r->ResultNm = fate < 60   ? QStringLiteral("成功")
                          : fate < 70 ? QStringLiteral("失敗")
                                      : QStringLiteral("禁止番号");
        }
    }
    // Both counts include the unsent rows.
    job->TelCount = job->TotalCnt = rows;
    return job;
}

} // namespace BenchJob
