// Destinations from CSV: splitting, the line rules, whole files and the configuration keys.
#include "JobTestUtil.h"

#include "Cp932.h"
#include "CsvImport.h"
#include "IniFile.h"
#include "PeltoCmn.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

QByteArray sjis(const QString &text)
{
    return Cp932::fromUnicode(text);
}

TCsvImportSettings settingsOf(std::array<int, 4> columns, int addrNum = 1, bool kakomu = true,
                              bool dedup = true, bool hasTitle = false)
{
    TCsvImportSettings s;
    s.columns = columns;
    s.addrNum = addrNum;
    s.kakomu = kakomu;
    s.dedup = dedup;
    s.hasTitle = hasTitle;
    return s;
}

struct Imported
{
    TCsvImportResult result;
    std::unique_ptr<TPeltoTelObject> job = std::make_unique<TPeltoTelObject>();
};

Imported importBytes(const QByteArray &bytes, const TCsvImportSettings &s, const CsvImportProgress &progress = {},
                     TPeltoTelObject *into = nullptr)
{
    Imported out;
    TCsvSource source;
    source.setBytes(bytes);
    TPeltoTelObject &job = into ? *into : *out.job;
    TJobDestinations target(job);
    out.result = ImportCsv(source, s, target, progress);
    return out;
}

QStringList rowTexts(const TPeltoTelObject &job)
{
    QStringList rows;
    for (int i = 0; i < job.Count(); ++i) {
        const TCallDataObject &r = *job.Items(i);
        rows.append(QString::number(r.OrdNo) + QLatin1Char('|') + r.TelNo + QLatin1Char('|') + r.CustName +
                    QLatin1Char('|') + r.ZipCd + QLatin1Char('|') + r.Address);
    }
    return rows;
}

} // namespace

TEST(CsvSplit, ValuesOfALine)
{
    struct Case
    {
        const char16_t *line;
        QStringList values;
    };
    const Case cases[] = {
        {u"090-1234-5678,山田 太郎,123-4567,東京都,港区",
         {u"090-1234-5678"_s, u"山田"_s, u"太郎"_s, u"123-4567"_s, u"東京都"_s, u"港区"_s}},
        {u"\"090\",\"山田 太郎\"", {u"090"_s, u"山田 太郎"_s}},
        {u"\"a\"\"b\",c", {u"a\"b"_s, u"c"_s}},       // a doubled quote is one quote
        {u"a,,b", {u"a"_s, QString(), u"b"_s}},      // two commas: an empty value
        {u"a,", {u"a"_s, QString()}},                 // a comma at the end: one empty value
        {u"a, ", {u"a"_s}},                           // ... but not when blanks follow it
        {u"  a ,\tb \r", {u"a"_s, u"b"_s}},          // blanks and control characters around values
        {u",a", {QString(), u"a"_s}},                 // a leading comma
        {u"\"x\"y,z", {u"x"_s, u"y"_s, u"z"_s}},   // text after a closing quote is a value of its own
        {u"\"open to the end", {u"open to the end"_s}}, // a quote that never closes
        {u"全角　空白,b", {u"全角　空白"_s, u"b"_s}}, // U+3000 is not a blank
        {u"", {}},
        {u" \t ", {}},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf16(c.line);
        EXPECT_EQ(SplitCsvValues(line), c.values) << line.toStdString();
        // With every value quoted, the one-pass split agrees with the rewrite and the plain split.
        QStringList quoted;
        SplitQuotedEveryValue(line, quoted);
        if (!IsBlankLine(line)) {
            EXPECT_EQ(quoted, SplitCsvValues(QuoteEveryValue(line))) << line.toStdString();
        }
    }
}

// With every value quoted, a value a spreadsheet quoted because it holds a comma keeps its commas
// (and a doubled quote in it is one quote); every other line reads as before, with each quote
// dropped and every comma a separator. The window's and the tool's import (bytes) and the split
// of the text agree.
TEST(CsvSplit, QuotedValuesKeepTheirCommas)
{
    struct Case
    {
        const char16_t *line;
        QStringList values;
        bool kept; // some value kept a comma
    };
    const Case cases[] = {
        {u"\"090-1234-5678\",\"山田 太郎\",\"105-0011\",\"東京都港区芝公園4-2-8, 東京タワー\",\"備考\"",
         {u"090-1234-5678"_s, u"山田 太郎"_s, u"105-0011"_s, u"東京都港区芝公園4-2-8, 東京タワー"_s,
          u"備考"_s},
         true},
        {u"\"a \"\"b\"\", c\",x", {u"a \"b\", c"_s, u"x"_s}, true},     // a doubled quote is one quote
        {u"\"x,\"\"\",y", {u"x,\""_s, u"y"_s}, true},                   // ... also just before the end
        {u"\",\",z", {u","_s, u"z"_s}, true},                           // a value that is only a comma
        {u"\"\",\"x,y\",\"\"", {QString(), u"x,y"_s, QString()}, true}, // empty values beside it
        {u"\"a,b\",", {u"a,b"_s, QString()}, true},                     // a comma at the end
        {u" \"a, b\" ,c", {u" a, b "_s, u"c"_s}, true},                 // blanks around the quotes stay
        {u"\"a,b\"c,d", {u"a,bc"_s, u"d"_s}, true},                     // text after the closing quote
        {u"\"a,b\",\"c,d", {u"a,b"_s, u"c"_s, u"d"_s}, true},           // the second quote never closes
        // No quoted comma: as before.
        {u"\"a \"\"b\"\"\",x", {u"a b"_s, u"x"_s}, false},               // doubled quotes go
        {u"\"abc,def", {u"abc"_s, u"def"_s}, false},                     // a quote that never closes
        {u"5\" floppy, 3\" disk", {u"5 floppy"_s, u" 3 disk"_s}, false}, // quotes inside a value
        {u"x\"a,b\"", {u"xa"_s, u"b"_s}, false}, // a quote that does not start the value
        {u"\"a\"\",b", {u"a"_s, u"b"_s}, false}, // never closed: pairs do not close
        {u"090, 山田 太郎 ,", {u"090"_s, u" 山田 太郎 "_s, QString()}, false},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf16(c.line);
        QStringList values;
        EXPECT_EQ(SplitQuotedEveryValue(line, values), c.kept) << line.toStdString();
        EXPECT_EQ(values, c.values) << line.toStdString();
        if (!c.kept) {
            EXPECT_EQ(values, SplitCsvValues(QuoteEveryValue(line))) << line.toStdString();
        }

        // The import of the line as Shift_JIS bytes gives the same values.
        TCsvImportSettings s = settingsOf({0, 1, 2, 3}, 1, true, false);
        const Imported r = importBytes(sjis(line) + "\r\n", s);
        ASSERT_EQ(r.job->Count(), 1) << line.toStdString();
        const TCallDataObject &row = *r.job->Items(0);
        EXPECT_EQ(row.TelNo, NormalizeImportTelNo(c.values.value(0))) << line.toStdString();
        EXPECT_EQ(row.CustName, c.values.value(1)) << line.toStdString();
        EXPECT_EQ(row.ZipCd, c.values.value(2)) << line.toStdString();
        EXPECT_EQ(row.Address, c.values.value(3)) << line.toStdString();
    }

    // The address made of two columns joins the text of the quoted value with its comma.
    const Imported joined = importBytes(sjis(u"\"090\",\"東京都\",\"港区芝公園4-2-8, 東京タワー\"\r\n"_s),
                                        settingsOf({0, -1, -1, 1}, 2));
    EXPECT_EQ(rowTexts(*joined.job), QStringList{u"1|090|||東京都港区芝公園4-2-8, 東京タワー"_s});
    // Without "every value quoted" nothing changed: the quoted value is read by the plain split.
    const Imported plain =
        importBytes(sjis(u"090,\"港区, 東京タワー\",x\r\n"_s), settingsOf({0, 1, 2, -1}, 1, false));
    EXPECT_EQ(rowTexts(*plain.job), QStringList{u"1|090|港区, 東京タワー|x|"_s});
}

TEST(CsvImportLine, MappingQuotingAndNumbers)
{
    const QString yamada = QStringLiteral("090-1234-5678,山田 太郎,123-4567,東京都,港区");
    struct Case
    {
        QString line;
        TCsvImportSettings settings;
        CsvLineKind kind;
        QString tel, name, zip, address;
    };
    const Case cases[] = {
        // Every value quoted: the blank stays in the name, the address joins two columns.
        {yamada, settingsOf({0, 1, 2, 3}, 2), CsvLineKind::Destination, u"09012345678"_s, u"山田 太郎"_s,
         u"123-4567"_s, u"東京都港区"_s},
        // Not quoted: the blank ends the name and every later value moves by one.
        {yamada, settingsOf({0, 1, 2, 3}, 2, false), CsvLineKind::Destination, u"09012345678"_s, u"山田"_s,
         u"太郎"_s, u"123-4567東京都"_s},
        // Quotes inside values go away, commas stay separators.
        {u"\"090\",\"a\"\"b\""_s, settingsOf({0, 1, -1, -1}), CsvLineKind::Destination, u"090"_s, u"ab"_s, {}, {}},
        // The address takes as many columns as the line has; unmapped and missing fields are blank.
        {u"090,n,z,a1,a2"_s, settingsOf({0, -1, 9, 3}, 4), CsvLineKind::Destination, u"090"_s, {}, {}, u"a1a2"_s},
        {u"9012345678,x"_s, settingsOf({0, 1, -1, -1}), CsvLineKind::Destination, u"09012345678"_s, u"x"_s, {}, {}},
        {u"+819012345678"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Destination, u"0+819012345678"_s, {}, {},
         {}},
        {u" - 090 - ,x"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Destination, u"090"_s, {}, {}, {}},
        // Full-width digits, every hyphen form and blanks inside the number.
        {u"090 7777\t7777,x"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Destination, u"09077777777"_s, {}, {},
         {}},
        {u"９０－７７７７ー７７７７　,x"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Destination,
         u"09077777777"_s, {}, {}, {}},
        // An empty number value still makes a row.
        {u",name"_s, settingsOf({0, 1, -1, -1}), CsvLineKind::Destination, {}, u"name"_s, {}, {}},
        {u"---"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Destination, {}, {}, {}, {}},
        // No value for the number, or no number column at all.
        {u"a,b"_s, settingsOf({2, 0, -1, -1}), CsvLineKind::NoNumber, {}, {}, {}, {}},
        {u"a,b"_s, settingsOf({-1, 0, -1, -1}), CsvLineKind::NoNumber, {}, {}, {}, {}},
        {u" \t\r"_s, settingsOf({0, -1, -1, -1}), CsvLineKind::Blank, {}, {}, {}, {}},
    };
    QStringList scratch;
    for (const Case &c : cases) {
        TDestination d;
        const CsvLineKind kind = CsvLineToDestination(c.line, c.settings, d, scratch);
        EXPECT_EQ(kind, c.kind) << c.line.toStdString();
        if (kind != CsvLineKind::Destination)
            continue;
        EXPECT_EQ(d.TelNo, c.tel) << c.line.toStdString();
        EXPECT_EQ(d.CustName, c.name) << c.line.toStdString();
        EXPECT_EQ(d.ZipCd, c.zip) << c.line.toStdString();
        EXPECT_EQ(d.Address, c.address) << c.line.toStdString();
    }
}

TEST(CsvImportFile, HeaderBlanksDuplicatesAndNumberingAfterTheList)
{
    // A spreadsheet's Shift_JIS export: header, CR LF, a blank line, the same number three times
    // (one written with hyphens, one already in the list), a line without the number column.
    const QByteArray file = sjis(QStringLiteral("電話番号,名前,郵便番号,住所1,住所2\r\n"
                                                "090-1111-2222,山田 太郎,100-0001,東京都,千代田区\r\n"
                                                "\r\n"
                                                "9011112222,重複,,,\r\n"
                                                "08033334444,佐藤,,大阪府,\r\n"
                                                "   \r\n"
                                                "07055556666,既存,,,\r\n"
                                                "\r\n"
                                                "～波ダッシュ\r\n"));
    TPeltoTelObject job;
    TCallDataObject *existing = job.Add();
    existing->OrdNo = 57;
    existing->TelNo = QStringLiteral("07055556666");
    existing->ResultCd = CallResult::Success;

    const auto s = settingsOf({0, 1, 2, 3}, 2, true, true, true);
    int calls = 0;
    const Imported r = importBytes(file, s, [&calls](qint64) { return ++calls > 0; }, &job);
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(r.result.read, 9);
    EXPECT_EQ(r.result.header, 1);
    EXPECT_EQ(r.result.imported, 3);
    EXPECT_EQ(r.result.blank, 3);
    EXPECT_EQ(r.result.duplicates, 2);
    EXPECT_EQ(r.result.withoutNumber, 0); // the last line's only value is its number
    EXPECT_FALSE(r.result.stopped);
    // "～波ダッシュ" is a value in the number column, so it is a row of its own (0 put in front).
    EXPECT_EQ(rowTexts(job), (QStringList{u"57|07055556666|||"_s, u"58|09011112222|山田 太郎|100-0001|東京都千代田区"_s,
                                          u"59|08033334444|佐藤||大阪府"_s, u"60|0～波ダッシュ|||"_s}))
        << rowTexts(job).join(u'\n').toStdString();
    EXPECT_EQ(r.result.read,
              r.result.header + r.result.imported + r.result.blank + r.result.duplicates + r.result.withoutNumber);
}

// Numbers typed every which way are one number (and so duplicates); rows whose number cannot be
// sent are imported and counted.
TEST(CsvImportFile, NumbersAreNormalisedAndUnusableOnesCounted)
{
    const QByteArray file = sjis(u"090 7777 7777,a\r\n"
                                 u"０９０７７７７７７７７,b\r\n"
                                 u"\"090-7777-7777\",c\r\n"
                                 u"abc,d\r\n"
                                 u",e\r\n"
                                 u"1,f\r\n"
                                 u"+81 90 1234 5678,g\r\n"_s);
    const Imported r = importBytes(file, settingsOf({0, 1, -1, -1}));
    EXPECT_EQ(rowTexts(*r.job), (QStringList{u"1|09077777777|a||"_s, u"2|0abc|d||"_s, u"3||e||"_s,
                                             u"4|01|f||"_s, u"5|0+819012345678|g||"_s}))
        << rowTexts(*r.job).join(u'\n').toStdString();
    EXPECT_EQ(r.result.imported, 5);
    EXPECT_EQ(r.result.duplicates, 2);
    EXPECT_EQ(r.result.unusableNumber, 4);
}

TEST(CsvImportFile, LineEndsAndOddFiles)
{
    const auto s = settingsOf({0, 1, -1, -1}, 1, false, false);
    // A lone LF ends a line like CR LF; a lone CR stays inside the line as a blank.
    EXPECT_EQ(rowTexts(*importBytes("090,a\n091,b\r\n092,c", s).job),
              (QStringList{u"1|090|a||"_s, u"2|091|b||"_s, u"3|092|c||"_s}));
    EXPECT_EQ(rowTexts(*importBytes("090,a\r091,b\n", s).job), (QStringList{u"1|090|a||"_s}));

    // An empty file and a file of only a header give nothing, and say so.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("tel,name\r\n")}) {
        const Imported r = importBytes(bytes, settingsOf({0, 1, -1, -1}, 1, true, true, true));
        EXPECT_EQ(r.job->Count(), 0);
        EXPECT_EQ(r.result.imported, 0);
        EXPECT_EQ(r.result.read, r.result.header);
    }

    // A 10 MB line is one row with all of it.
    QByteArray big("090,");
    big.append(QByteArray(10 * 1024 * 1024, 'x'));
    big.append("\r\n091,y\r\n");
    const Imported bigRun = importBytes(big, s);
    ASSERT_EQ(bigRun.job->Count(), 2);
    EXPECT_EQ(bigRun.job->Items(0)->CustName.size(), 10 * 1024 * 1024);
    EXPECT_EQ(bigRun.job->Items(1)->TelNo, QStringLiteral("091"));

    // Bytes that are not Shift_JIS read as U+30FB and are counted; nothing is lost or invented.
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 131 + 7) & 0xFF));
    const Imported junkRun = importBytes(junk, s);
    TCsvSource source;
    source.setBytes(junk);
    EXPECT_EQ(junkRun.result.read, source.lineCount());
    EXPECT_EQ(junkRun.result.read, junkRun.result.imported + junkRun.result.blank + junkRun.result.withoutNumber);
    EXPECT_GT(junkRun.result.undecodable, 0);
    const Imported badByte = importBytes(QByteArray("090,\x81\x20name\r\n091,\xA0\r\n092,ok\r\n"), s);
    EXPECT_EQ(badByte.result.undecodable, 2);
    EXPECT_EQ(badByte.job->Count(), 3);
    EXPECT_EQ(badByte.job->Items(0)->CustName, QString(QChar(Cp932::Undecodable)));
}

// The duplicate test's set, grown from empty and reserved ahead: numbers of digits only (kept as
// keys, where "090" and "90" differ) and any other text.
TEST(CsvImportFile, NumberSetKeepsEveryNumberOnce)
{
    for (const qsizetype reserved : {qsizetype(0), qsizetype(5000)}) {
        TTelNoSet set;
        set.reserve(reserved);
        QStringList numbers;
        for (int i = 0; i < 3000; ++i)
            numbers << QStringLiteral("090%1").arg(i * 7919, 8, 10, QLatin1Char('0'));
        numbers << u"0"_s << u"00"_s << u"90"_s << u"090"_s << u"999999999999999999"_s // 18 digits: a key
                << u"9999999999999999999"_s << u"0+819012345678"_s << u"0abc"_s << QString(); // the others
        for (const QString &n : numbers)
            EXPECT_TRUE(set.insert(n)) << n.toStdString();
        for (const QString &n : numbers) {
            EXPECT_FALSE(set.insert(n)) << n.toStdString();
            EXPECT_TRUE(set.contains(n)) << n.toStdString();
        }
        EXPECT_EQ(set.size(), numbers.size());
        EXPECT_FALSE(set.contains(u"0900"_s));
        EXPECT_FALSE(set.contains(u"99999999999999999"_s));
    }
}

TEST(CsvImportFile, StopKeepsTheRowsAddedSoFar)
{
    QByteArray file;
    for (int i = 1; i <= 10; ++i)
        file.append("0900000000" + QByteArray::number(i) + "\r\n");
    const Imported r = importBytes(file, settingsOf({0, -1, -1, -1}), [](qint64 n) { return n < 4; });
    EXPECT_TRUE(r.result.stopped);
    EXPECT_EQ(r.result.read, 3); // the line read when the stop was seen is not used
    EXPECT_EQ(rowTexts(*r.job), (QStringList{u"1|09000000001|||"_s, u"2|09000000002|||"_s, u"3|09000000003|||"_s}));
}

TEST(CsvImportLabels, NumberedAndCutToTwentyBytes)
{
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QStringLiteral("c") + QString::number(i));
    const QStringList labels = CsvColumnLabels(twelve.join(u','));
    ASSERT_EQ(labels.size(), 12);
    EXPECT_EQ(labels.at(0), QStringLiteral(" 1：c1") + QString(18, u' '));
    EXPECT_EQ(labels.at(11), QStringLiteral("12：c12") + QString(17, u' '));

    struct Case
    {
        QString value;
        QString shown;
    };
    const Case cases[] = {
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"_s, u"ABCDEFGHIJKLMNOPQRST"_s}, // 30 bytes: the first 20
        {u"あいうえおかきくけこさしすせそ"_s, u"あいうえおかきくけこ"_s},  // 30 bytes of kana: 10 kana
        {u"aあいうえおかきくけこ"_s, u"aあいうえおかきくけ "_s}, // never half a kana; padded to 20 bytes
        {u"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆ"_s, u"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄ"_s}, // half-width kana: 1 byte
        {QString(), QString(20, u' ')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CsvColumnLabel(1, 9, c.value), QStringLiteral("1：") + c.shown) << c.value.toStdString();
}

TEST(CsvImportSettingsKeys, ReadDefaultsAndWrite)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath(QStringLiteral("peltosms.ini")));
    Cmn::Ini = &ini;

    const TCsvImportSettings defaults = TCsvImportSettings::read();
    EXPECT_EQ(defaults.columns, (std::array<int, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(defaults.addrNum, 1);
    EXPECT_TRUE(defaults.dedup);
    EXPECT_TRUE(defaults.kakomu);
    EXPECT_FALSE(defaults.hasTitle);

    ini.write(IniKeys::CsvSelected, QStringLiteral("3,x,,1,7"));
    ini.write(IniKeys::CsvAddrNum, QStringLiteral("many"));
    ini.write(IniKeys::CsvJufukuTel, QStringLiteral("false"));
    ini.write(IniKeys::CsvKakomu, QStringLiteral("maybe")); // unreadable: the default
    ini.write(IniKeys::CsvHasTitle, QStringLiteral("2"));
    const TCsvImportSettings odd = TCsvImportSettings::read();
    EXPECT_EQ(odd.columns, (std::array<int, 4>{3, -1, -1, 1}));
    EXPECT_EQ(odd.addrNum, 1);
    EXPECT_FALSE(odd.dedup);
    EXPECT_TRUE(odd.kakomu);
    EXPECT_TRUE(odd.hasTitle);

    TCsvImportSettings s = settingsOf({0, 2, -1, 3}, 3, false, true, false);
    s.write();
    EXPECT_EQ(ini.read(IniKeys::CsvSelected), QStringLiteral("0,2,,3"));
    EXPECT_EQ(ini.read(IniKeys::CsvAddrNum), QStringLiteral("3"));
    EXPECT_EQ(ini.read(IniKeys::CsvJufukuTel), QStringLiteral("-1"));
    EXPECT_EQ(ini.read(IniKeys::CsvKakomu), QStringLiteral("0"));
    EXPECT_EQ(ini.read(IniKeys::CsvHasTitle), QStringLiteral("0"));
    const TCsvImportSettings back = TCsvImportSettings::read();
    EXPECT_EQ(back.columns, s.columns);
    EXPECT_EQ(back.addrNum, 3);
    Cmn::Ini = nullptr;
}
