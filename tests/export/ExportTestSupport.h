#pragma once

#include "DmCmn.h"
#include "IniFile.h"

#include <QByteArray>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A fresh database in a temporary folder holding a small send log around 2024/03/01:
//   LOG_NO 1  2024/02/29 23:59:59                       the day before: never exported
//   LOG_NO 2  2024/03/01 00:00:00 .. 00:00:12.9, run 1  quotes, CR LF and a wave dash in the message
//   LOG_NO 3  2024/03/01 12:00:00, no end time, run 2   run 2's HISTORY row was deleted
//   LOG_NO 4  2024/03/01 23:59:59, ends before it starts, run 1, no name, postal code or address
//   LOG_NO 5  2024/03/02 00:00:00                       the day after: never exported
// AppDataDir, the configuration file and ExeDir (the template and helper beside the test) are set.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Two sends on FormulaDay (2024/04/01) of a run whose texts a spreadsheet program could take
    // for formulas:
    //   LOG_NO 10  09:00:00 .. 09:00:05, CH_NO -1, each text column starting with =, +, -, @, TAB or CR
    //   LOG_NO 11  10:00:00, no end, CH_NO 2, texts that only come close: " =1+1", "'=1", "a=b";
    //              "+1+2" in the message
    void addFormulaLikeSends();
    // `rows` sends of run 1 spread over the day, LOG_NO from `firstLogNo` on; the message repeats
    // every `distinct` rows (names and numbers differ in every row).
    void addSends(QDate day, int rows, int firstLogNo, int distinct = 1);
    static const QDate FormulaDay;
    static QByteArray readFile(const QString &path);
    // The workbook as the reader script sees it (rows, kinds, formats, borders, printArea, header).
    static QJsonObject readWorkbook(const QString &path);
    // Fails under CI, skips elsewhere, when the office is not installed.
    static bool officeAvailable();
    // True while an office process runs with a command line that mentions the text.
    static bool officeRunningWith(const QString &text);

    static const QDate Day;
    QTemporaryDir m_dir;
    std::unique_ptr<TdmCmn> m_dm;
    std::unique_ptr<TIniFile> m_ini;
};

#define REQUIRE_OFFICE()                                                                                     \
    do {                                                                                                     \
        if (!officeAvailable()) {                                                                            \
            if (!qEnvironmentVariableIsEmpty("CI"))                                                          \
                FAIL() << "LibreOffice Calc (soffice) or python3-uno is missing";                            \
            GTEST_SKIP() << "LibreOffice Calc (soffice) or python3-uno is missing";                          \
        }                                                                                                    \
    } while (false)
