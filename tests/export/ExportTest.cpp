// The CSV export, the names a save dialog gives, the template copy and the command-line export.
#include "ExportTestSupport.h"

#include "Cp932.h"
#include "Dialogs.h"
#include "Exl.h"
#include "PeltoCmn.h"
#include "SendLogExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

// The CSV of 2024/03/01 for the fixture, as it must be byte for byte (CP932, CR LF, all quoted).
QByteArray expectedCsv()
{
    // Row 1 is LOG_NO 2: 00:00:00 to 00:00:12.900 gives 12 seconds, so the fraction is cut and not
    // rounded. Row 2 is LOG_NO 4, which ends a second before it starts, so it shows 0. No. counts
    // the rows written and is not LOG_NO. The file name column carries the run's ORG_NAME and not
    // its FILE_NAME. Quotes inside a field are doubled, and the message's CR LF stays inside its
    // quoted field. Absent name, postal code and address come out as "".
    const QString text = QStringLiteral(
        "\"No.\",\"開始日時\",\"処理秒数\",\"結果\",\"送信元番号\",\"ﾁｬﾝﾈﾙ\",\"送信先番号\",\"名前\","
        "\"郵便番号\","
        "\"住所\",\"ファイル名\",\"タイトル\",\"メッセージ\"\r\n"
        "\"1\",\"2024/03/01 00:00:00\",\"12\",\"成功\",\"08011112222\",\"1\",\"09012345678\",\"山田 太郎\","
        "\"100-0005\",\"千代田区丸の内1-1\",\"C:\\jobs\\案内.qjb\",\"3月'案内\","
        "\"お知らせ \"\"特売\"\" です\r\n2行目～\"\r\n"
        "\"2\",\"2024/03/01 23:59:59\",\"0\",\"成功\",\"08011112222\",\"12\",\"0311112222\",\"\",\"\",\"\","
        "\"C:\\jobs\\案内.qjb\",\"3月'案内\",\"last\"\r\n");
    // The text is kept readable here and encoded once, so the test compares the exact bytes the
    // export must write.
    return Cp932::fromUnicode(text);
}

} // namespace

// Checks that the export keeps only sends from 00:00:00 to 23:59:59 of the chosen day, drops the
// send whose HISTORY row is missing, and replaces whatever file stood at the target.
TEST_F(ExportTest, CsvHoldsTheDayFromMidnightToMidnightByteForByte)
{
    // An older file at the target is replaced; the run whose history is gone is left out.
    const QString file = path(QStringLiteral("out/day.csv"));
    QDir().mkpath(path(QStringLiteral("out")));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // 100000 bytes is far longer than the export, so a write that did not truncate would leave a
    // tail of x and fail the byte comparison.
    old.write(QByteArray(100000, 'x'));
    old.close();

    // -1 marks a callback that was never called.
    qint64 maximum = -1, last = -1;
    bool ended = false;
    // The first callback receives the total, the second the latest position and the third the end;
    // the fourth is left empty.
    ExportProgress progress{
        [&](qint64 m) { maximum = m; }, [&](qint64 p) { last = p; }, [&] { ended = true; }, {}};
    ASSERT_TRUE(ExportCsvFile(m_dm->IBDatabase1, file, Day, Day, progress));
    const QByteArray bytes = readFile(file);
    EXPECT_EQ(bytes, expectedCsv());
    EXPECT_TRUE(bytes.contains("\x81\x60")) << "the wave dash is written as CP932 81 60";
    // The progress counts the sends of the day read, the one of the run that is gone included.
    EXPECT_EQ(maximum, 3);
    // last also reaches 3, so the send that is left out still advances the progress although only
    // two rows are written.
    EXPECT_EQ(last, 3);
    EXPECT_TRUE(ended);
    // No temporary or backup file may stay beside the result.
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files),
              QStringList{QStringLiteral("day.csv")});
}

TEST_F(ExportTest, CsvOfDaysWithoutSendsIsTheHeaderLineAlone)
{
    const QString file = path(QStringLiteral("empty.csv"));
    // The fixture has no sends in April unless addFormulaLikeSends runs, so the whole range is
    // empty.
    ASSERT_TRUE(ExportCsvFile(m_dm->IBDatabase1, file, QDate(2024, 4, 1), QDate(2024, 4, 30)));
    const QByteArray bytes = readFile(file);
    // The first CR LF of the expected CSV ends the header, because the message's CR LF comes
    // later.
    EXPECT_EQ(bytes, expectedCsv().left(expectedCsv().indexOf("\r\n") + 2));
}

TEST_F(ExportTest, FailedCsvExportLeavesTheTargetAsItWas)
{
    const QString file = path(QStringLiteral("kept.csv"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier export\r\n");
    old.close();
    // Without LOG_T the reading query fails, and the Fb::Error must reach the caller.
    m_dm->IBDatabase1.execute(QStringLiteral("drop table LOG_T"));
    bool ended = false;
    ExportProgress progress;
    progress.end = [&] { ended = true; };
    EXPECT_THROW(ExportCsvFile(m_dm->IBDatabase1, file, Day, Day, progress), Fb::Error);
    EXPECT_EQ(readFile(file), QByteArray("earlier export\r\n"));
    // Only kept.csv matches kept*, so no partly written file is left beside the target.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files),
              QStringList{QStringLiteral("kept.csv")});
    // The general query is usable again after the error.
    m_dm->sqlWork.setSql(QStringLiteral("select count(*) CNT from HISTORY"));
    m_dm->sqlWork.open();
    EXPECT_EQ(m_dm->sqlWork.fieldByName(QStringLiteral("CNT")).asInteger(), 1);
    m_dm->sqlWork.close();
}

// Columns are numbered from 1 in letters without a zero: 27 is AA, and 702 = 26×26 + 26 is ZZ. 703
// = 676 + 26 + 1 is AAA, and 16384 = 24×676 + 6×26 + 4 is XFD. The arguments go column, column,
// row, row.
TEST(ExportNames, RangeAddressNamesColumnsPastZ)
{
    struct Case
    {
        int c1, c2, r1, r2;
        const char *address;
    };
    const Case cases[] = {{1, 13, 2, 11, "A2:M11"},         {1, 1, 1, 1, "A1:A1"},
                          {26, 27, 1, 65536, "Z1:AA65536"}, {52, 53, 3, 4, "AZ3:BA4"},
                          {256, 702, 1, 2, "IV1:ZZ2"},      {703, 16384, 9, 10, "AAA9:XFD10"}};
    for (const Case &c : cases)
        EXPECT_EQ(RangeAddress(c.c1, c.c2, c.r1, c.r2), QLatin1String(c.address));
}

// Filter 1 stands for CSV and filter 2 for XLS. A typed extension wins over the filter, in any
// letter case, and comes back upper case. With no extension the filter's is added. Only the last
// suffix of the file name counts, so a dot in a folder name is ignored. Any other extension, such
// as TXT or BAK, gives ok false.
TEST(ExportNames, ExtensionDecidesTheFormat)
{
    using SendLogExport::Kind;
    struct Case
    {
        const char *chosen;
        int filterIndex;
        const char *path;
        const char *ext;
        bool ok;
        Kind kind;
    };
    const Case cases[] = {
        {"/d/report.xls", 1, "/d/report.xls", "XLS", true, Kind::Excel}, // CSV chosen, .xls typed
        {"/d/report.CSV", 2, "/d/report.CSV", "CSV", true, Kind::Csv},
        {"/d/report", 1, "/d/report.csv", "CSV", true, Kind::Csv}, // no extension: the filter's
        {"/d/report", 2, "/d/report.xls", "XLS", true, Kind::Excel},
        {"/d/v1.2/report", 2, "/d/v1.2/report.xls", "XLS", true, Kind::Excel}, // a dotted folder
        {"/d/report.txt", 1, "/d/report.txt", "TXT", false, Kind::Csv},
        {"/d/report.csv.bak", 1, "/d/report.csv.bak", "BAK", false, Kind::Csv},
    };
    for (const Case &c : cases) {
        const SendLogExport::Target t =
            SendLogExport::ResolveTarget(QString::fromUtf8(c.chosen), c.filterIndex);
        EXPECT_EQ(t.path, QString::fromUtf8(c.path)) << c.chosen;
        EXPECT_EQ(t.ext, QLatin1String(c.ext)) << c.chosen;
        EXPECT_EQ(t.ok, c.ok) << c.chosen;
        // kind is checked only for accepted names.
        if (c.ok) {
            EXPECT_EQ(t.kind, c.kind) << c.chosen;
        }
    }
    // The extension is placed in the message between the brackets, so the text must read exactly
    // so.
    EXPECT_EQ(ExportText::MsgBadExtension.arg(QStringLiteral("TXT")),
              QStringLiteral("ファイル拡張子名( TXT )が不正です。"));
    // Switching the kind in the save dialog changes the name's extension only.
    EXPECT_EQ(SendLogExport::WithFilterExtension(QStringLiteral("/d/v1.2/無題.csv"), 2),
              QStringLiteral("/d/v1.2/無題.xls"));
    EXPECT_EQ(SendLogExport::WithFilterExtension(QStringLiteral("/d/v1.2/report"), 1),
              QStringLiteral("/d/v1.2/report.csv"));
}

TEST_F(ExportTest, TemplateCopyRefusesAMissingTemplateAnOpenWorkbookAndAReadOnlyTarget)
{
    // The script collects the texts of the messages the copy shows; they are checked below.
    Dialogs::Script script;
    const QString target = path(QStringLiteral("new/folder/list.xls"));
    const QString copy = path(QStringLiteral("list-copy.xls"));
    // The template does not exist and the target's folder is not made yet; the copy is refused and
    // no copy file appears.
    EXPECT_FALSE(ExcelFileCopy(path(QStringLiteral("nowhere.xls")), target, copy));
    EXPECT_FALSE(QFile::exists(copy));

    // The lock files LibreOffice and Excel keep beside a workbook they have open.
    QDir().mkpath(path(QStringLiteral("new/folder")));
    // Each lock file is made alone and removed before the next, so each refusal comes from one
    // lock file. The two messages checked below show that two paths are given here.
    for (const QString &lock : SendLogExport::LockFilesOf(target)) {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        EXPECT_FALSE(ExcelFileCopy(SendLogExport::TemplatePath(), target, copy));
        QFile::remove(lock);
    }
    EXPECT_FALSE(QFile::exists(copy));
    // The missing template is named with native separators. Only the file name of an open workbook
    // is named, not its folder.
    EXPECT_EQ(
        script.texts(),
        QStringList({QStringLiteral("原本ファイルが見つかりません。( ") +
                         QDir::toNativeSeparators(path(QStringLiteral("nowhere.xls"))) + QStringLiteral(" )"),
                     QStringLiteral("既に開いているエクセルファイル list.xls を閉じてください。"),
                     QStringLiteral("既に開いているエクセルファイル list.xls を閉じてください。")}));

    // A read-only file at the target is refused, whoever runs the program; a writable one is
    // left to the export, which fills the copy.
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // A read-only target makes the copy throw ExportError, unlike the missing template and the
    // lock files, which return false.
    EXPECT_THROW(ExcelFileCopy(SendLogExport::TemplatePath(), target, copy), ExportError);
    EXPECT_FALSE(QFile::exists(copy));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    // Once the target is writable again, the copy is a byte copy of the template. The target
    // itself is not touched yet, so it still reads "old".
    ASSERT_TRUE(ExcelFileCopy(SendLogExport::TemplatePath(), target, copy));
    EXPECT_EQ(readFile(copy), readFile(SendLogExport::TemplatePath()));
    EXPECT_EQ(readFile(target), QByteArray("old"));
}

TEST_F(ExportTest, ToolWritesTheSameCsvAndRefusesOtherExtensions)
{
    // Dropping the module closes the test's connection before another process opens the same
    // database file.
    m_dm.reset(); // the tool opens the database itself
    struct Case
    {
        QStringList args;
        int exitCode;
        const char *error;
    };
    const QString csv = path(QStringLiteral("tool.csv"));
    // The tool exits with 0 on success. It exits with 2 when its arguments are refused (a bad
    // extension, or --to before --from) and with 1 when it fails at run time (a missing database).
    // The expected error text must appear in standard error, and the empty text of the first case
    // always does.
    const Case cases[] = {
        {{QStringLiteral("--from"), QStringLiteral("2024/03/01"), QStringLiteral("--to"),
          QStringLiteral("2024/03/01"), csv, QStringLiteral("--db"), Cmn::DbPath},
         0,
         ""},
        {{QStringLiteral("--from"), QStringLiteral("2024/03/01"), QStringLiteral("--to"),
          QStringLiteral("2024/03/01"), path(QStringLiteral("tool.txt")), QStringLiteral("--db"),
          Cmn::DbPath},
         2,
         "ファイル拡張子名( TXT )が不正です。"},
        {{QStringLiteral("--from"), QStringLiteral("2024/03/02"), QStringLiteral("--to"),
          QStringLiteral("2024/03/01"), csv, QStringLiteral("--db"), Cmn::DbPath},
         2,
         "--to is before --from"},
        {{QStringLiteral("--from"), QStringLiteral("2024/03/01"), QStringLiteral("--to"),
          QStringLiteral("2024/03/01"), path(QStringLiteral("x.csv")), QStringLiteral("--db"),
          path(QStringLiteral("missing.fdb"))},
         1,
         "missing.fdb"},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.start(QStringLiteral(PELTO_TOOL_PATH), QStringList{QStringLiteral("export")} + c.args);
        // The tool starts the program anew each time, so two minutes are allowed per case.
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QString::fromUtf8(c.error)))
            << c.error;
    }
    // Checked after every case, so the case with reversed dates, which names the same file, must
    // leave the good CSV untouched.
    EXPECT_EQ(readFile(csv), expectedCsv());
    // A refused extension writes no file at all.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("tool.txt"))));
}

namespace {

// The CSV lines of FormulaDay after the header: every text that starts like a formula has an
// apostrophe in front; the numbers (here a negative channel) and the near misses stay as they are.
QByteArray expectedFormulaDayRows()
{
    // LOG_NO 10 takes 5 seconds, and LOG_NO 11 has no end, so it takes 0. The channel -1 is a
    // number and gets no apostrophe, but "-", "-100" and "+81…" do. A TAB or CR at the start also
    // gets an apostrophe put before it. " =1+1" (leading space) and "a=b" stay as they are. "'=1"
    // is stored with its apostrophe and is not given a second one. The run's title and ORG_NAME
    // repeat in both rows.
    return Cp932::fromUnicode(QStringLiteral(
        "\"1\",\"2024/04/01 09:00:00\",\"5\",\"'-\",\"'+819012345678\",\"-1\",\"'=1+1\","
        "\"'=HYPERLINK(\"\"http://example.com/x\"\",\"\"click\"\")\",\"'-100\",\"'@SUM(1)\",\"'@f.qjb\","
        "\"'\t=1+1\",\"'\r=1+1\"\r\n"
        "\"2\",\"2024/04/01 10:00:00\",\"0\",\"成功\",\"08011112222\",\"2\",\"09012345678\",\" =1+1\","
        "\"'=1\",\"a=b\",\"'@f.qjb\",\"'\t=1+1\",\"'+1+2\"\r\n"));
}

} // namespace

TEST_F(ExportTest, CsvTextsThatStartLikeFormulasGetAnApostrophe)
{
    addFormulaLikeSends();
    const QString file = path(QStringLiteral("formulas.csv"));
    ASSERT_TRUE(ExportCsvFile(m_dm->IBDatabase1, file, FormulaDay, FormulaDay));
    // The header does not depend on the data, so it is taken from the fixture's expected CSV.
    const QByteArray header = expectedCsv().left(expectedCsv().indexOf("\r\n") + 2);
    EXPECT_EQ(readFile(file), header + expectedFormulaDayRows());
}

TEST_F(ExportTest, CalcOpensTheCsvTextsThatStartLikeFormulasAsText)
{
    REQUIRE_OFFICE();
    addFormulaLikeSends();
    const QString file = path(QStringLiteral("formulas.csv"));
    ASSERT_TRUE(ExportCsvFile(m_dm->IBDatabase1, file, FormulaDay, FormulaDay));

    // Opened as the operator opens it: the office's own CSV import with its default options, which
    // evaluate a field that starts with "=". A formula would read as its result ("click", 2).
    TExl x;
    // The returned text names the import filter used; it must be the CSV import.
    EXPECT_TRUE(x.OpenBook(file).startsWith(QLatin1String("Text - txt - csv")));
    const QJsonArray rows = x.ReadRange(QStringLiteral("A2:M3"));
    // The office is ended before any ASSERT, so an early return cannot leave it running.
    x.QuitApp();
    ASSERT_EQ(rows.size(), 2);
    const QJsonArray first = rows.at(0).toArray();
    const QJsonArray second = rows.at(1).toArray();
    struct Cell
    {
        // A reference, so the failure message can tell the rows apart by address.
        const QJsonArray &row;
        int column; // 0-based: D is 3
        QJsonValue shown;
    };
    const Cell cells[] = {
        {first, 3, QStringLiteral("'-")},
        {first, 4, QStringLiteral("'+819012345678")},
        {first, 5, -1}, // the channel stays a number
        {first, 6, QStringLiteral("'=1+1")},
        {first, 7, QStringLiteral("'=HYPERLINK(\"http://example.com/x\",\"click\")")},
        {first, 8, QStringLiteral("'-100")},
        {first, 9, QStringLiteral("'@SUM(1)")},
        {first, 10, QStringLiteral("'@f.qjb")},
        {first, 11, QStringLiteral("'\t=1+1")},
        {first, 12, QStringLiteral("'\n=1+1")}, // the office reads the CR inside the field as a line break
        {second, 7, QStringLiteral(" =1+1")},
        {second, 8, QStringLiteral("'=1")},
        {second, 9, QStringLiteral("a=b")},
        {second, 12, QStringLiteral("'+1+2")},
    };
    // Comparing compact JSON keeps a number apart from a text that looks like it, and prints both
    // values readably.
    const auto json = [](const QJsonValue &v) {
        return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
    };
    for (const Cell &c : cells)
        EXPECT_EQ(json(c.row.at(c.column)), json(c.shown))
            << "row " << (&c.row == &first ? 2 : 3) << " column " << c.column + 1;
}

TEST_F(ExportTest, ToolRefusesABrokenTemplateAndKeepsTheTarget)
{
    m_dm.reset(); // the tool opens the database itself
    // A program folder of its own: the tool, the office helper and the template it finds beside it.
    const QString program = path(QStringLiteral("program"));
    ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/temp")));
    const QString tool = program + QStringLiteral("/peltosms-tool");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PELTO_TOOL_PATH), tool));
    ASSERT_TRUE(QFile::copy(TExl::helperPath(), program + QStringLiteral("/exl_uno.py")));
    const QString templatePath = program + QStringLiteral("/temp/export_list.xls");

    const QString target = path(QStringLiteral("out/report.xls"));
    QDir().mkpath(path(QStringLiteral("out")));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier export");
    old.close();

    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool office; // refused by what the office made of it, not by its first bytes
    };
    // The first two cases are refused before the office is involved. The third passes the
    // signature check and only the office's reading of it can reject it.
    const Case cases[] = {
        {"garbage", QByteArrayLiteral("this is no workbook\r\n1,2,3\r\n"), false},
        {"empty", QByteArray(), false},
        {"workbook signature, then zeros",
         QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(600, '\0'), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The office case is skipped when the office is missing; under CI that is reported as a
        // failure.
        if (c.office && !officeAvailable()) {
            if (!qEnvironmentVariableIsEmpty("CI"))
                ADD_FAILURE() << "LibreOffice Calc (soffice) or python3-uno is missing";
            continue;
        }
        QFile tpl(templatePath);
        // Truncate keeps a shorter case from inheriting the tail of the previous case's bytes.
        ASSERT_TRUE(tpl.open(QIODevice::WriteOnly | QIODevice::Truncate));
        tpl.write(c.bytes);
        tpl.close();
        QProcess p;
        p.start(tool, {QStringLiteral("export"), QStringLiteral("--from"), QStringLiteral("2024/03/01"),
                       QStringLiteral("--to"), QStringLiteral("2024/03/01"), target, QStringLiteral("--db"),
                       Cmn::DbPath});
        ASSERT_TRUE(p.waitForFinished(180000));
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("原本ファイルが壊れています。( ") +
                                 QDir::toNativeSeparators(templatePath) + QStringLiteral(" )")))
            << err.toStdString();
        EXPECT_EQ(readFile(target), QByteArray("earlier export"));
        // Hidden files are listed too, so a leftover lock or temporary file would show.
        EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("report.xls")});
    }
}

TEST_F(ExportTest, RowsGoneAfterTheCountAreAnErrorAndTheTargetStays)
{
    // Row 4 of the day goes between the count and the reading (as when another program deletes
    // it, or a cursor ends early): the file would not be the send log of the day.
    for (const bool workbook : {false, true}) {
        SCOPED_TRACE(workbook ? "workbook" : "CSV");
        if (workbook && !officeAvailable()) {
            if (!qEnvironmentVariableIsEmpty("CI"))
                ADD_FAILURE() << "LibreOffice Calc (soffice) or python3-uno is missing";
            continue;
        }
        const QString file = path(workbook ? QStringLiteral("kept.xls") : QStringLiteral("kept.csv"));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
        old.close();
        ExportProgress progress;
        // begin runs after the 3 sends are counted and before they are read, so the reading finds
        // only 2 and the message reports 3 and 2.
        progress.begin = [this](qint64) {
            m_dm->IBDatabase1.execute(QStringLiteral("delete from LOG_T where LOG_NO = 4"));
        };
        try {
            if (workbook)
                ExportExcelFile(m_dm->IBDatabase1, file, Day, Day, progress);
            else
                ExportCsvFile(m_dm->IBDatabase1, file, Day, Day, progress);
            // ADD_FAILURE rather than an ASSERT, so the loop still restores the fixture.
            ADD_FAILURE() << "no error";
        } catch (const ExportError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("送信履歴を最後まで読み取れませんでした。( 3件中 2件 )\n"
                                                  "ファイルは出力していません。もう一度出力してください。"));
        }
        EXPECT_EQ(readFile(file), QByteArray("earlier export"));
        EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(file).fileName()});
        // LOG_NO 4 goes back as the fixture had it, with its null columns left out, so the second
        // pass counts 3 again.
        m_dm->IBDatabase1.execute(
            QStringLiteral("insert into LOG_T (LOG_NO, CH_NO, DT_FROM, MESSAGE, HIS_NO) values (4, 12, "
                           "'2024/03/01 23:59:59', 'last', 1)"));
        // The next pass lists kept* and expects only its own file.
        QFile::remove(file);
    }
}
