// The workbook export through the real office, read back with xlrd.
#include "ExportTestSupport.h"

#include "Exl.h"
#include "PeltoCmn.h"
#include "SendLogExport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

QJsonArray row(const QJsonObject &book, const char *key, int index)
{
    // A missing key or index gives an empty array, so a comparison fails instead of crashing.
    return book.value(QLatin1String(key)).toArray().at(index).toArray();
}

} // namespace

TEST_F(ExportTest, WorkbookRowsCarryTheTemplateRowFormats)
{
    REQUIRE_OFFICE();
    const QString file = path(QStringLiteral("book/day.xls"));
    ASSERT_TRUE(ExportExcelFile(m_dm->IBDatabase1, file, Day, Day));
    // A leftover office process would still name the test's data folder on its command line.
    EXPECT_FALSE(officeRunningWith(Cmn::AppDataDir)) << "the office ends with the export";

    const QJsonObject tpl = readWorkbook(SendLogExport::TemplatePath());
    const QJsonObject book = readWorkbook(file);
    const QJsonArray rows = book.value(QLatin1String("rows")).toArray();
    // The caption plus three sends: unlike the CSV, the workbook keeps LOG_NO 3, whose run is
    // gone.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(0), row(tpl, "rows", 0)) << "row 1 stays as in the template";
    const QJsonArray first{1,
                           QStringLiteral("2024/03/01 00:00:00"),
                           12,
                           QStringLiteral("成功"),
                           QStringLiteral("08011112222"),
                           1,
                           QStringLiteral("09012345678"),
                           QStringLiteral("山田 太郎"),
                           QStringLiteral("100-0005"),
                           QStringLiteral("千代田区丸の内1-1"),
                           QStringLiteral("C:\\jobs\\案内.qjb"),
                           QStringLiteral("3月'案内")};
    // Column 13 holds the message with its line break, so it is checked by its start and end
    // below.
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(rows.at(1).toArray().at(c), first.at(c)) << "column " << c + 1;
    EXPECT_TRUE(rows.at(1).toArray().at(12).toString().startsWith(QStringLiteral("お知らせ \"特売\" です")));
    EXPECT_TRUE(rows.at(1).toArray().at(12).toString().endsWith(QStringLiteral("\n2行目～")));
    // The run whose history is gone: kept, with empty file name and title; no end time: 0 seconds.
    const QJsonArray gone{2,
                          QStringLiteral("2024/03/01 12:00:00"),
                          0,
                          QStringLiteral("失敗"),
                          QStringLiteral("08033334444"),
                          2,
                          QStringLiteral("09087654321"),
                          QStringLiteral("佐藤"),
                          QStringLiteral("530-0001"),
                          QStringLiteral("大阪"),
                          QString(),
                          QString(),
                          QStringLiteral("run gone")};
    EXPECT_EQ(rows.at(2).toArray(), gone);
    // Row 4 is LOG_NO 4: No. 3, 0 seconds because it ends before it starts, and channel 12.
    EXPECT_EQ(rows.at(3).toArray().at(0), 3);
    EXPECT_EQ(rows.at(3).toArray().at(2), 0);
    EXPECT_EQ(rows.at(3).toArray().at(5), 12);

    // Numbers in A, C and F; texts elsewhere (xlrd: 1 text, 2 number); every data row formatted as row 2.
    for (int r = 1; r < 4; ++r) {
        const QJsonArray kinds = row(book, "kinds", r);
        for (int c = 0; c < 13; ++c) {
            const bool number = c == 0 || c == 2 || c == 5;
            // Row index 3 (LOG_NO 4) lacks name, postal code and address in columns 8 to 10. Row
            // index 2 (the gone run) lacks file name and title in columns 11 and 12.
            const bool empty = (r == 3 && c >= 7 && c <= 9) || (r == 2 && c >= 10 && c <= 11);
            if (empty) { // no name, postal code and address; no run: empty cells (xlrd: 6 blank)
                EXPECT_EQ(kinds.at(c).toInt(), 6) << "row " << r + 1 << " column " << c + 1;
            } else {
                EXPECT_EQ(kinds.at(c).toInt(), number ? 2 : 1) << "row " << r + 1 << " column " << c + 1;
            }
        }
        // Every data row takes the formats and borders of the template's row 2.
        EXPECT_EQ(row(book, "formats", r), row(tpl, "formats", 1)) << "row " << r + 1;
        EXPECT_EQ(row(book, "borders", r), row(tpl, "borders", 1)) << "row " << r + 1;
    }
    // Rows 1 to 4: the caption and three sends.
    EXPECT_EQ(book.value(QLatin1String("printArea")).toString(), QStringLiteral("送信履歴!$A$1:$M$4"));
    EXPECT_TRUE(book.value(QLatin1String("header")).toString().startsWith(QStringLiteral("&L")));
    EXPECT_TRUE(book.value(QLatin1String("header")).toString().endsWith(ExportText::LeftHeader));
}

TEST_F(ExportTest, WorkbookOfDaysWithoutSendsKeepsTheCaptionsOnly)
{
    REQUIRE_OFFICE();
    const QString file = path(QStringLiteral("empty.xls"));
    ASSERT_TRUE(ExportExcelFile(m_dm->IBDatabase1, file, QDate(2024, 5, 1), QDate(2024, 5, 1)));
    const QJsonObject book = readWorkbook(file);
    // Only the caption row holds data, yet the print area checked next still reaches row 2.
    EXPECT_EQ(book.value(QLatin1String("rows")).toArray().size(), 1);
    EXPECT_EQ(book.value(QLatin1String("printArea")).toString(), QStringLiteral("送信履歴!$A$1:$M$2"));
}

TEST_F(ExportTest, ExlInsertsCopiesAboveTheCopiedRowAndSavesNewAndExistingBooks)
{
    REQUIRE_OFFICE();
    const QString file = path(QStringLiteral("scratch.xls"));
    TExl x;
    // The file does not exist yet, so this opens a new workbook.
    x.OpenBook(file); // no file yet: a new workbook
    // The arguments go column, row, column, row: columns A and B of rows 1 to 3 here, and column C
    // of row 1 at the later write.
    x.WriteRange(1, 1, 2, 3,
                 QJsonArray{QJsonArray{QStringLiteral("head"), 0}, QJsonArray{QStringLiteral("r2"), 2},
                            QJsonArray{QStringLiteral("r3"), 3}});
    // Three copies of row 2 appear, which pushes r3 from row 3 down to row 6; row 7 stays empty.
    x.CopyInsertRows(2, 2, 3);
    EXPECT_EQ(x.ReadRange(QStringLiteral("A1:B7")),
              (QJsonArray{QJsonArray{QStringLiteral("head"), 0}, QJsonArray{QStringLiteral("r2"), 2},
                          QJsonArray{QStringLiteral("r2"), 2}, QJsonArray{QStringLiteral("r2"), 2},
                          QJsonArray{QStringLiteral("r2"), 2}, QJsonArray{QStringLiteral("r3"), 3},
                          QJsonArray{QString(), QString()}}));
    // Removes rows 3 and 4, so the later read finds head, r2, r2, r3.
    x.DeleteSheetRows(3, 2);
    x.SaveBook(file);
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(readFile(file).startsWith("\xD0\xCF\x11\xE0")) << "an Excel 97-2003 (OLE) workbook";
    x.WriteRange(3, 1, 3, 1, QJsonArray{QJsonArray{QStringLiteral("saved again")}});
    x.SaveBook(file); // exists now: saved in place
    x.QuitApp();
    EXPECT_EQ(readWorkbook(file).value(QLatin1String("rows")).toArray(),
              (QJsonArray{QJsonArray{QStringLiteral("head"), 0, QStringLiteral("saved again")},
                          QJsonArray{QStringLiteral("r2"), 2, QString()},
                          QJsonArray{QStringLiteral("r2"), 2, QString()},
                          QJsonArray{QStringLiteral("r3"), 3, QString()}}));
    // After QuitApp any further call throws ExlError.
    EXPECT_THROW(x.SelectSheet(1), ExlError) << "no workbook after the office ended";
}

TEST_F(ExportTest, WorkbookKeepsTextsThatStartLikeFormulasAsText)
{
    REQUIRE_OFFICE();
    addFormulaLikeSends();
    const QString file = path(QStringLiteral("formulas.xls"));
    // Unlike the CSV, the workbook stores these texts with no apostrophe in front.
    ASSERT_TRUE(ExportExcelFile(m_dm->IBDatabase1, file, FormulaDay, FormulaDay));
    const QJsonObject book = readWorkbook(file);
    // Text cells as they were sent, without an apostrophe; a formula would read as its result.
    const QJsonArray first = row(book, "rows", 1);
    ASSERT_EQ(first.size(), 13);
    EXPECT_EQ(first.at(3), QStringLiteral("-"));
    EXPECT_EQ(first.at(4), QStringLiteral("+819012345678"));
    EXPECT_EQ(first.at(5), -1);
    EXPECT_EQ(first.at(6), QStringLiteral("=1+1"));
    EXPECT_EQ(first.at(7), QStringLiteral("=HYPERLINK(\"http://example.com/x\",\"click\")"));
    EXPECT_EQ(first.at(8), QStringLiteral("-100"));
    EXPECT_EQ(first.at(9), QStringLiteral("@SUM(1)"));
    EXPECT_EQ(first.at(10), QStringLiteral("@f.qjb"));
    EXPECT_EQ(first.at(11), QStringLiteral("\t=1+1"));
    // The message starts with a CR, so only its end is compared.
    EXPECT_TRUE(first.at(12).toString().endsWith(QStringLiteral("=1+1")));
    EXPECT_EQ(row(book, "rows", 2).at(12), QStringLiteral("+1+2"));
    const QJsonArray kinds = row(book, "kinds", 1);
    // Columns 4 to 13 are text, except the channel in column 6.
    for (int c = 3; c < 13; ++c)
        EXPECT_EQ(kinds.at(c).toInt(), c == 5 ? 2 : 1) << "column " << c + 1; // xlrd: 1 text, 2 number
}

TEST_F(ExportTest, MissingOfficeIsReportedAndLeavesTheTargetAsItWas)
{
    // An office path that does not exist makes the export fail before any file is written.
    qputenv("PELTOSMS_OFFICE", "/nonexistent/soffice");
    const QString file = path(QStringLiteral("nooffice.xls"));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier export");
    old.close();
    try {
        ExportExcelFile(m_dm->IBDatabase1, file, Day, Day);
        ADD_FAILURE() << "no error";
    } catch (const ExlError &e) {
        EXPECT_EQ(e.message(), ExlText::MsgOfficeMissing);
    }
    // Unset before the checks, so later tests in the process find the office again.
    qunsetenv("PELTOSMS_OFFICE");
    // Neither the target nor any hidden or temporary file beside it may change.
    EXPECT_EQ(readFile(file), QByteArray("earlier export"));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("nooffice*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("nooffice.xls")});
}
