// The job file byte for byte: the empty job, the row record, CP932 texts, a round trip of every
// field, and files that are cut short, too long or that claim impossible lengths.
#include "JobTestUtil.h"

#include <QTemporaryDir>

// The address-space cap of the impossible-count test; sanitizers reserve address space of their own.
#if defined(Q_OS_LINUX) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PELTO_CAP_ADDRESS_SPACE 1
#include <sys/resource.h>
#endif

namespace {

// 2024/01/05 12:00:00
const double FixedDt = 45296.5;
// The hex of the eight bytes a save writes for FixedDt. The fixtures splice it in where FileNameDt
// goes, so a change to FixedDt must change this too.
const char FixedDtHex[] = "00000000101ee640";

// A new job saved: no rows, TelCount 0, "1.0.0", FileNameDt, empty message and title, mode 0,
// the four schedule arrays, no limit, kind 0, the default limit 200, no run times, zero counts.
QByteArray emptyJobFixture()
{
    // The field sizes add up to 3284: 4+4, then 4+5 for the version, 8, 4+4 for two empty texts,
    // 4, 3200, 1, 2, 4, 16 and 24. The Message length sits at offset 25 and the Title length at
    // 29, which the impossible-count test patches.
    QByteArray b;
    b += QByteArray::fromHex("00000000");           // row count
    b += QByteArray::fromHex("00000000");           // TelCount
    // A text is a 32-bit little-endian count of its CP932 bytes, followed by those bytes. So
    // 05000000 comes before the five bytes of 1.0.0, and this length starts at offset 8.
    b += QByteArray::fromHex("05000000") + "1.0.0"; // FileVersion
    b += QByteArray::fromHex(FixedDtHex);           // FileNameDt
    b += QByteArray::fromHex("00000000");           // Message
    b += QByteArray::fromHex("00000000");           // Title
    b += QByteArray::fromHex("00000000");           // ScheduleMode
    // Four arrays of 100 doubles each, all zero in a new job.
    b += QByteArray(4 * 100 * 8, '\0');             // SchStart, SchEnd, SchStopStart, SchStopEnd
    b += QByteArray::fromHex("00");                 // BasicHasCount
    b += QByteArray::fromHex("0000");               // BasicCountKind
    // 0xc8, read little-endian, is 200.
    b += QByteArray::fromHex("c8000000");           // BasicCount
    b += QByteArray(16, '\0');                      // DtFrom, DtTo
    b += QByteArray(24, '\0');                      // six counters
    return b;
}

// A row holding only OrdNo 1 and an 11-digit number.
QByteArray phoneOnlyRowFixture()
{
    // The fixed fields and empty texts come to 92 bytes, and the number's 11 bytes make 103. The
    // TelNo length sits 26 bytes into the row.
    QByteArray b;
    b += QByteArray::fromHex("01000000");                 // OrdNo
    b += QByteArray::fromHex("0000000000000000");         // DtFrom 0.0
    // ProcSec takes eight bytes and ChNo two, both all ones for -1, which is what a default row
    // holds.
    b += QByteArray::fromHex("ffffffffffffffff");         // ProcSec -1
    b += QByteArray::fromHex("00000000");                 // MyTelNo
    b += QByteArray::fromHex("ffff");                     // ChNo -1
    b += QByteArray::fromHex("0b000000") + "09012345678"; // TelNo
    b += QByteArray::fromHex("00000000").repeated(3);     // CustName, ZipCd, Address
    // Ten empty texts, one for each ExtraItems slot.
    b += QByteArray::fromHex("00000000").repeated(10);    // ExtraItems
    b += QByteArray::fromHex("00000000");                 // ResultNm
    b += QByteArray::fromHex("0000");                     // ResultCd 0
    b += QByteArray::fromHex("00000000");                 // ExecNum
    return b;
}

// A job with a value of its own in every field.
std::unique_ptr<TPeltoTelObject> fullJob()
{
    auto job = std::make_unique<TPeltoTelObject>();
    // Row 2's ProcSec of 4000000000 does not fit in 32 bits. Its name mixes 髙 and ～ with kana, and
    // row 1's address holds half-width kana. Row 3 keeps the -1 and empty values of a default row,
    // so each field is written at the edges of its range.
    const struct
    {
        qint32 ordNo;
        double dtFrom;
        qint64 procSec;
        const char16_t *myTel;
        qint16 chNo;
        const char16_t *tel, *name, *zip, *address, *resultNm;
        qint16 resultCd;
        const char16_t *execNum;
    } rows[] = {
        {1, 45296.375011574, 3, u"08011112222", 1, u"09012345678", u"山田 太郎", u"150-0001",
         u"東京都渋谷区神宮前1-2-3 ｺｰﾎﾟ101", u"成功", 1, u"1"},
        {2, 45296.4, 4000000000LL, u"08033334444", 10, u"08098765432", u"髙橋 花子～", u"530-0001",
         u"大阪府大阪市北区梅田2丁目", u"失敗", 2, u"3"},
        {3, 0.0, -1, u"", -1, u"07000000000", u"", u"", u"", u"禁止番号", -1, u""},
    };
    for (const auto &r : rows) {
        TCallDataObject *row = job->Add();
        row->OrdNo = r.ordNo;
        row->DtFrom = r.dtFrom;
        row->ProcSec = r.procSec;
        row->MyTelNo = QString::fromUtf16(r.myTel);
        row->ChNo = r.chNo;
        row->TelNo = QString::fromUtf16(r.tel);
        row->CustName = QString::fromUtf16(r.name);
        row->ZipCd = QString::fromUtf16(r.zip);
        row->Address = QString::fromUtf16(r.address);
        row->ResultNm = QString::fromUtf16(r.resultNm);
        row->ResultCd = r.resultCd;
        row->ExecNum = QString::fromUtf16(r.execNum);
    }
    // Only the second row gets extra items, so the other rows check that ten empty texts come back
    // beside filled ones.
    for (int i = 0; i < TCallDataObject::ExtraItemCount; ++i)
        job->Items(1)->ExtraItems[size_t(i)] = QStringLiteral("項目%1").arg(i);
    job->TelCount = 3;
    job->FileVersion = QStringLiteral("1.0.0");
    job->FileNameDt = FixedDt;
    job->Message = QStringLiteral("<#名前#>様\r\n〒<#郵便番号#> <#住所#>\r\nお知らせです");
    job->Title = QStringLiteral("春のご案内");
    job->ScheduleMode = 1;
    // Slots 1, 2 and 100 are filled, the first and last valid indexes; the rest stay at 0.0.
    for (int i : {1, 2, 100}) {
        job->SetSchStart(i, 45296.375 + i);
        job->SetSchEnd(i, 45296.70833 + i);
        job->SetSchStopStart(i, 45296.5 + i);
        job->SetSchStopEnd(i, 45296.54166 + i);
    }
    job->BasicHasCount = true;
    job->BasicCountKind = 1;
    job->BasicCount = 150;
    job->DtFrom = 45296.3750115;
    job->DtTo = 45296.71;
    job->ConOKCnt = 1;
    job->ConNGCnt = 2;
    job->CallCnt = 3;
    job->NotCallCnt = 4;
    job->NonCnt = 5;
    job->TotalCnt = 6;
    return job;
}

// Doubles are compared exactly: a round trip must give back the same bits, not a close value.
void expectSameRow(const TCallDataObject &a, const TCallDataObject &b)
{
    EXPECT_EQ(a.OrdNo, b.OrdNo);
    EXPECT_EQ(a.DtFrom, b.DtFrom);
    EXPECT_EQ(a.ProcSec, b.ProcSec);
    EXPECT_EQ(a.MyTelNo, b.MyTelNo);
    EXPECT_EQ(a.ChNo, b.ChNo);
    EXPECT_EQ(a.TelNo, b.TelNo);
    EXPECT_EQ(a.CustName, b.CustName);
    EXPECT_EQ(a.ZipCd, b.ZipCd);
    EXPECT_EQ(a.Address, b.Address);
    EXPECT_EQ(a.ExtraItems, b.ExtraItems);
    EXPECT_EQ(a.ResultNm, b.ResultNm);
    EXPECT_EQ(a.ResultCd, b.ResultCd);
    EXPECT_EQ(a.ExecNum, b.ExecNum);
}

void expectSameJob(const TPeltoTelObject &a, const TPeltoTelObject &b)
{
    // ASSERT leaves this helper before Items is called past the end of the shorter job.
    ASSERT_EQ(a.Count(), b.Count());
    for (int i = 0; i < a.Count(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        expectSameRow(*a.Items(i), *b.Items(i));
    }
    EXPECT_EQ(a.TelCount, b.TelCount);
    EXPECT_EQ(a.FileVersion, b.FileVersion);
    EXPECT_EQ(a.FileNameDt, b.FileNameDt);
    EXPECT_EQ(a.Message, b.Message);
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.ScheduleMode, b.ScheduleMode);
    // All 100 slots of each schedule array, indexed from 1.
    for (int i = 1; i <= TPeltoTelObject::ScheduleCount; ++i) {
        EXPECT_EQ(a.SchStart(i), b.SchStart(i)) << i;
        EXPECT_EQ(a.SchEnd(i), b.SchEnd(i)) << i;
        EXPECT_EQ(a.SchStopStart(i), b.SchStopStart(i)) << i;
        EXPECT_EQ(a.SchStopEnd(i), b.SchStopEnd(i)) << i;
    }
    EXPECT_EQ(a.BasicHasCount, b.BasicHasCount);
    EXPECT_EQ(a.BasicCountKind, b.BasicCountKind);
    EXPECT_EQ(a.BasicCount, b.BasicCount);
    EXPECT_EQ(a.DtFrom, b.DtFrom);
    EXPECT_EQ(a.DtTo, b.DtTo);
    EXPECT_EQ(a.ConOKCnt, b.ConOKCnt);
    EXPECT_EQ(a.ConNGCnt, b.ConNGCnt);
    EXPECT_EQ(a.CallCnt, b.CallCnt);
    EXPECT_EQ(a.NotCallCnt, b.NotCallCnt);
    EXPECT_EQ(a.NonCnt, b.NonCnt);
    EXPECT_EQ(a.TotalCnt, b.TotalCnt);
}

QString loadError(const QString &path)
{
    // Returns the message of the error Load raised; callers compare it with the StreamMessages
    // texts.
    return errorOf([&] { TPeltoTelObject::Load(path); });
}

} // namespace

TEST(JobFile, EmptyJobIs3284BytesByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.qjb"));
    TPeltoTelObject job;
    // Fixing FileNameDt makes the bytes comparable; everything else keeps the new job's defaults.
    job.FileNameDt = FixedDt;
    job.SaveToFile(path);
    const QByteArray bytes = readAll(path);
    EXPECT_EQ(bytes.size(), 3284);
    EXPECT_EQ(bytes, emptyJobFixture());
}

TEST(JobFile, VersionIsAlwaysWrittenAs100)
{
    TPeltoTelObject job;
    job.FileNameDt = FixedDt;
    // The save ignores FileVersion, so the bytes still carry 1.0.0.
    job.FileVersion = QStringLiteral("9.9");
    EXPECT_EQ(savedBytes(job), emptyJobFixture());
}

TEST(JobFile, RowWithOnlyAPhoneNumberIs92Plus11Bytes)
{
    TCallDataObject row;
    row.OrdNo = 1;
    row.TelNo = QStringLiteral("09012345678");
    const QByteArray bytes = savedBytes(row);
    EXPECT_EQ(bytes.size(), 92 + 11);
    EXPECT_EQ(bytes, phoneOnlyRowFixture());
    // A default row, with an empty TelNo, is the bare 92 bytes.
    EXPECT_EQ(savedBytes(TCallDataObject()).size(), 92);

    TPeltoTelObject job;
    job.FileNameDt = FixedDt;
    job.Add()->TelNo = QStringLiteral("09012345678");
    job.Items(0)->OrdNo = 1;
    // The rows come right after the row count and before TelCount. So the job's file is the count
    // 1, then the row, then the empty fixture minus its own count. TelCount stays 0 here, because
    // the save does not derive it from the rows.
    EXPECT_EQ(savedBytes(job), le32(1) + phoneOnlyRowFixture() + emptyJobFixture().mid(4));
}

TEST(JobFile, TextsAreCountedInCp932Bytes)
{
    const struct
    {
        const char16_t *text;
        const char *hex;
    } cases[] = {
        {u"名前", "04000000 96bc914f"}, {u"～", "02000000 8160"}, // FULLWIDTH TILDE, the Microsoft mapping
        {u"ｱ", "01000000 b1"},          {u"abc", "03000000 616263"}, {u"", "00000000"},
    };
    // Each case writes the text and checks the count and bytes. It then seeks back and reads the
    // text again, which must give the same string.
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        TMemoryStream s;
        StreamIo::WriteText(s, text);
        EXPECT_EQ(s.Bytes(), QByteArray::fromHex(c.hex));
        s.Seek(0);
        EXPECT_EQ(StreamIo::ReadText(s), text);
    }

    TCallDataObject row;
    row.CustName = QStringLiteral("名前");
    // OrdNo, DtFrom, ProcSec, MyTelNo, ChNo, TelNo come first: 4+8+8+4+2+4 = 30 bytes.
    EXPECT_EQ(savedBytes(row).mid(30, 8), QByteArray::fromHex("0400000096bc914f"));
}

TEST(JobFile, SaveAndLoadReproduceEveryField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.qjb"));
    const auto job = fullJob();
    job->SaveToFile(path);
    const auto loaded = TPeltoTelObject::Load(path);
    expectSameJob(*job, *loaded);
    EXPECT_EQ(loaded->Items(2)->ResultCd, -1);
    EXPECT_EQ(loaded->Items(1)->ExecNum, QStringLiteral("3"));
    // Reading is the mirror of writing: the loaded job saves to the same bytes.
    EXPECT_EQ(savedBytes(*loaded), readAll(path));
}

TEST(JobFile, EveryCutOfTheFileFailsWithReadLessThanExpected)
{
    QTemporaryDir dir;
    const QString full = dir.filePath(QStringLiteral("full.qjb"));
    fullJob()->SaveToFile(full);
    const QByteArray bytes = readAll(full);
    const QString cut = dir.filePath(QStringLiteral("cut.qjb"));
    // Every length from one byte short down to zero is tried, so each field and each length prefix
    // gets cut somewhere. ASSERT ends the loop at the first cut that gives another result.
    for (qsizetype n = bytes.size() - 1; n >= 0; --n) {
        writeAll(cut, bytes.left(n));
        ASSERT_EQ(loadError(cut), StreamMessages::ReadLess) << "file cut to " << n << " of " << bytes.size();
    }
}

TEST(JobFile, BytesAfterTheLastFieldAreIgnored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.qjb"));
    const auto job = fullJob();
    // Fifteen bytes of text and four 0xff bytes; the length is given so that all 19 are appended.
    writeAll(path, savedBytes(*job) + QByteArray("trailing bytes \xff\xff\xff\xff", 19));
    const auto loaded = TPeltoTelObject::Load(path);
    expectSameJob(*job, *loaded);
}

TEST(JobFile, NegativeAndImpossibleCountsFailWithoutAllocating)
{
    const QByteArray empty = emptyJobFixture();
    // The one-row file is the count 1, the row, then the empty job after its own count. Its TelNo
    // length lies at 4 + 26.
    QByteArray oneRow = le32(1) + phoneOnlyRowFixture() + empty.mid(4);
    // Copies the bytes and overwrites the four bytes at offset with the value, little-endian.
    const auto patched = [](QByteArray b, int offset, qint32 value) {
        b.replace(offset, 4, le32(value));
        return b;
    };
    // The largest qint32. As a count of rows or bytes it claims far more than the data holds, so
    // the load must fail on the short read. Negative counts, by contrast, fail as an invalid
    // format.
    const qint32 huge = 0x7FFFFFFF;
    const struct
    {
        const char *what;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"row count -1", patched(empty, 0, -1), StreamMessages::InvalidFormat},
        {"row count -2147483648", patched(empty, 0, qint32(0x80000000)), StreamMessages::InvalidFormat},
        {"TelNo length -1", patched(oneRow, 4 + 26, -1), StreamMessages::InvalidFormat},
        {"Title length -1", patched(empty, 29, -1), StreamMessages::InvalidFormat},
        {"FileVersion length -5", patched(empty, 8, -5), StreamMessages::InvalidFormat},
        {"row count 2^31-1 in 100 bytes", patched(empty, 0, huge).left(100), StreamMessages::ReadLess},
        {"row count 100 in one row's bytes", patched(oneRow, 0, 100), StreamMessages::ReadLess},
        {"TelNo length 2 GiB", patched(oneRow, 4 + 26, huge), StreamMessages::ReadLess},
        {"Message length 2 GiB in 100 bytes", patched(empty, 25, huge).left(100), StreamMessages::ReadLess},
    };

#ifdef PELTO_CAP_ADDRESS_SPACE
    // With the address space capped, an attempt to allocate what a count claims would end in
    // bad_alloc rather than in the loader's own error.
    rlimit old{};
    // Reads the current virtual size in kB from the VmSize line. The process may then grow by only
    // 512 MiB past it, with the limit converted to bytes.
    getrlimit(RLIMIT_AS, &old);
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 vmKb = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            vmKb = line.mid(7).trimmed().split(' ').first().toLongLong();
    ASSERT_GT(vmKb, 0);
    rlimit capped = old;
    capped.rlim_cur = rlim_t(vmKb + 512 * 1024) * 1024;
    // The limit is only ever lowered: an existing soft limit below the cap is left as it is.
    const bool cap = old.rlim_cur == RLIM_INFINITY || old.rlim_cur > capped.rlim_cur;
    if (cap)
        setrlimit(RLIMIT_AS, &capped);
#endif
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TBufferedStream s(std::make_unique<TMemoryStream>(c.bytes), -1, 0);
        auto job = std::make_unique<TPeltoTelObject>();
        try {
            // Only an EJobError with the expected message passes. A normal return or a bad_alloc
            // fails the case.
            job->LoadFromStream(s);
            ADD_FAILURE() << "loaded";
        } catch (const EJobError &e) {
            EXPECT_EQ(e.Message(), c.error);
        } catch (const std::bad_alloc &) {
            ADD_FAILURE() << "tried to allocate what the bytes cannot hold";
        }
    }
#ifdef PELTO_CAP_ADDRESS_SPACE
    // Restores the old limit so that later tests run uncapped.
    if (cap)
        setrlimit(RLIMIT_AS, &old);
#endif

    // The same through the file: the load fails and gives no job.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.qjb"));
    writeAll(path, patched(empty, 0, -1));
    std::unique_ptr<TPeltoTelObject> job;
    // Load throws before the assignment, so job stays null.
    EXPECT_EQ(errorOf([&] { job = TPeltoTelObject::Load(path); }), StreamMessages::InvalidFormat);
    EXPECT_EQ(job, nullptr);
}

TEST(JobFile, AnotherVersionTextLoadsTheSameWay)
{
    QByteArray bytes = emptyJobFixture();
    // Replaces the nine bytes of the version (its length and 1.0.0) with the seven of 2.5, so
    // every later field moves back two bytes. FileNameDt and BasicCount still read correctly,
    // which shows the loader follows the stored length.
    bytes.replace(8, 9, QByteArray(le32(3) + "2.5"));
    TMemoryStream s(bytes);
    TPeltoTelObject job;
    job.LoadFromStream(s);
    EXPECT_EQ(job.FileVersion, QStringLiteral("2.5"));
    EXPECT_EQ(job.FileNameDt, FixedDt);
    EXPECT_EQ(job.BasicCount, 200);
}

TEST(CallDataList, OwnsItsRowsInOrder)
{
    TCallDataList list;
    TCallDataObject *a = list.Add();
    auto owned = std::make_unique<TCallDataObject>();
    // Add either takes a row already made or makes one, and returns the pointer the list now owns.
    TCallDataObject *b = list.Add(std::move(owned));
    TCallDataObject *c = list.Add();
    a->TelNo = QStringLiteral("a");
    b->TelNo = QStringLiteral("b");
    c->TelNo = QStringLiteral("c");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1), b);
    // Each row points back at its list.
    EXPECT_EQ(b->List(), &list);
    // An index outside 0 to Count-1 raises an error that names it.
    EXPECT_EQ(errorOf([&] { list.Items(3); }), QStringLiteral("List index out of bounds (3)"));
    EXPECT_EQ(errorOf([&] { list.Items(-1); }), QStringLiteral("List index out of bounds (-1)"));

    delete b; // a freed row leaves its list first
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(1), c);

    // Loading appends: rows already in the list stay in front.
    TCallDataList other;
    other.Add()->TelNo = QStringLiteral("x");
    TMemoryStream s(savedBytes(other));
    list.LoadFromStream(s);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->TelNo, QStringLiteral("a"));
    EXPECT_EQ(list.Items(2)->TelNo, QStringLiteral("x"));

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(PeltoTelObject, ScheduleIndexesRunFrom1To100)
{
    TPeltoTelObject job;
    // Setting slot 100 leaves slot 1 at its 0.0 default.
    job.SetSchStart(100, 1.5);
    EXPECT_EQ(job.SchStart(100), 1.5);
    EXPECT_EQ(job.SchStart(1), 0.0);
    // Indexes 0 and 101 lie outside 1 to 100 and raise the list-bounds error, whether reading or
    // setting.
    EXPECT_EQ(errorOf([&] { job.SchEnd(0); }), QStringLiteral("List index out of bounds (0)"));
    EXPECT_EQ(errorOf([&] { job.SetSchStopEnd(101, 1.0); }),
              QStringLiteral("List index out of bounds (101)"));
}
