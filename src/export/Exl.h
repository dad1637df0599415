#pragma once

#include <QJsonArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

// The spreadsheet the send-log export fills: LibreOffice Calc, driven through UNO by the helper
// script exl_uno.py that is installed beside the program. TExl starts a headless office with a
// profile folder of its own and the helper connected to it when a workbook is opened, and ends both
// when it quits or is destroyed. Operations act on the workbook and sheet that OpenBook and
// SelectSheet made current; every failure raises ExlError with a text for the operator or the
// office's own message.
class ExlError : public std::runtime_error
{
public:
    explicit ExlError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Spreadsheet column name of column n (1 "A", 26 "Z", 27 "AA", 702 "ZZ", 703 "AAA").
QString ColumnLetters(int n);
// A1-style address of a cell range: letters(first column) + first row + ":" + letters(last column) + last
// row.
QString RangeAddress(int firstCol, int lastCol, int firstRow, int lastRow);

namespace ExlText {
inline const QString MsgOfficeMissing =
    QStringLiteral("表計算ソフト(LibreOffice Calc)が見つかりません。エクセルファイルを作成するには"
                   "LibreOffice Calcをインストールしてください。");
inline const QString MsgOfficeFailed = QStringLiteral("表計算ソフトの操作に失敗しました。");
} // namespace ExlText

class TExl
{
public:
    TExl();
    // Ends the office when it still runs (a hidden office nobody can reach is of no use).
    ~TExl();
    TExl(const TExl &) = delete;
    TExl &operator=(const TExl &) = delete;

    // Starts the office when needed; opens the file when it exists, else a new workbook; sheet 1.
    // Returns the office's filter the file was read with ("MS Excel 97" for an Excel 97-2003
    // workbook, a text filter for a file it took for text; empty for a new workbook).
    QString OpenBook(const QString &path);
    void SelectSheet(int index);
    void SetLeftHeader(const QString &text);
    // Inserts `count` copies of row `source` (values and formats) as rows target .. target+count-1.
    void CopyInsertRows(int source, int target, int count);
    void DeleteSheetRows(int first, int count);
    // Writes a rows x columns array (each row a QJsonArray of numbers and texts) in one call.
    void WriteRange(int firstCol, int firstRow, int lastCol, int lastRow, const QJsonArray &values);
    void SelectRange(int firstCol, int firstRow, int lastCol, int lastRow);
    void SetPrintArea(const QString &firstCol, int firstRow, const QString &lastCol, int lastRow);
    // Saves in place (in the format the file was read in) when the file exists, otherwise as a new
    // Excel 97-2003 workbook. Returns the filter it was written with.
    QString SaveBook(const QString &path);
    // Shown: the headless office cannot show a window, so the saved workbook is closed there, the
    // office ends and the file opens in the desktop's spreadsheet program, which stays open.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    // Closes the workbook without saving and ends the office.
    void QuitApp();

    // The values of a range as the sheet holds them (numbers and texts); for checks.
    QJsonArray ReadRange(const QString &address);

    // Called every few milliseconds while an operation waits for the office. When it raises, the
    // office and the helper are ended at once and the error goes on to the caller of the operation.
    void setCheckpoint(std::function<void()> checkpoint);

    // Where the office and the helper are looked for: $PELTOSMS_OFFICE or "soffice" on the PATH;
    // $PELTOSMS_PYTHON or the system's python3; exl_uno.py in the program folder.
    static QString officeProgram();
    static QString helperPath();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_path; // the workbook last opened or saved
    bool m_visible = false;
};
