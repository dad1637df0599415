#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

class TExl;
namespace Fb {
class Database;
}

// How far an export has got, for the main window's progress bar, and whether it is to stop. Any
// member may be empty. The export calls them on the thread it runs on.
struct ExportProgress
{
    std::function<void(qint64 maximum)> begin; // shown, position 0
    std::function<void(qint64 position)> step;
    std::function<void()> end; // hidden; also after an error
    // Asked every few milliseconds while rows are read and while the office works: true ends the
    // export with ExportCancelled, and the target stays as it was.
    std::function<bool()> cancelled;
};

// An export that cannot be done; the text is for the operator.
class ExportError : public std::runtime_error
{
public:
    explicit ExportError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// An export the operator stopped; nothing was written.
class ExportCancelled : public ExportError
{
public:
    ExportCancelled();
};

namespace ExportText {
inline const QStringList Captions = {
    QStringLiteral("No."),        QStringLiteral("開始日時"),   QStringLiteral("処理秒数"),
    QStringLiteral("結果"),       QStringLiteral("送信元番号"), QStringLiteral("ﾁｬﾝﾈﾙ"),
    QStringLiteral("送信先番号"), QStringLiteral("名前"),       QStringLiteral("郵便番号"),
    QStringLiteral("住所"),       QStringLiteral("ファイル名"), QStringLiteral("タイトル"),
    QStringLiteral("メッセージ")};
inline const QString MsgJobsRunning = QStringLiteral("実行中はファイル出力できません。停止してください。");
inline const QString MsgDoneOpen = QStringLiteral("ファイル出力完了しました。ファイルを開きますか？");
inline const QString MsgTemplateMissing = QStringLiteral("原本ファイルが見つかりません。( %1 )");
inline const QString MsgWorkbookOpen = QStringLiteral("既に開いているエクセルファイル %1 を閉じてください。");
inline const QString MsgBadExtension = QStringLiteral("ファイル拡張子名( %1 )が不正です。");
inline const QString MsgCannotCopyTemplate = QStringLiteral("原本ファイルをコピーできません。( %1 )");
inline const QString MsgCannotWrite = QStringLiteral("ファイルに書き込めません。( %1 )");
inline const QString MsgReadOnly = QStringLiteral("読み取り専用のファイルです。");
inline const QString MsgTemplateBroken = QStringLiteral("原本ファイルが壊れています。( %1 )");
inline const QString MsgNotWorkbook = QStringLiteral("エクセルファイルを作成できませんでした。( %1 )");
inline const QString MsgTooManyRows =
    QStringLiteral("出力件数( %1件 )がエクセルファイルの上限( %2件 )を超えています。"
                   "期間を分けるか、CSVファイルで出力してください。");
inline const QString MsgRowsMissing =
    QStringLiteral("送信履歴を最後まで読み取れませんでした。( %1件中 %2件 )\n"
                   "ファイルは出力していません。もう一度出力してください。");
inline const QString MsgCancelled = QStringLiteral("データ出力を中止しました。");
inline const QString MsgExportRunning =
    QStringLiteral("データ出力中です。出力が終わるか中止してから、もう一度実行してください。");
inline const QString MsgNoProgram = QStringLiteral(
    "ファイルを開くプログラムが見つかりませんでした。\nファイルは次の場所に出力しています。\n%1");
inline const QString LeftHeader = QStringLiteral("送信履歴");
inline const QString TemplateRelPath = QStringLiteral("temp/export_list.xls");
} // namespace ExportText

namespace SendLogExport {
// The save dialog's kinds, in filter order (filter index = kind + 1).
enum class Kind { Csv = 0, Excel = 1 };
inline const QString SaveTitle = QStringLiteral("送信データを保存");
inline const QString SaveFilter = QStringLiteral("ｶﾝﾏ区切りﾌｧｲﾙ (*.csv);;ｴｸｾﾙ ﾌｧｲﾙ (*.xls)");
inline const QString DefaultName = QStringLiteral("無題");
// ".csv" for filter index 1, ".xls" for 2.
QString FilterExtension(int filterIndex);
// The file a chosen name stands for: a name without extension gets the filter's one. The format
// follows the extension; ok is false for any other (ext then holds it in upper case, no dot).
struct Target
{
    QString path;
    QString ext;
    Kind kind = Kind::Csv;
    bool ok = false;
};
Target ResolveTarget(const QString &chosen, int filterIndex);
// The name in a save dialog after its kind changed: the file name part gets the new extension.
QString WithFilterExtension(const QString &name, int filterIndex);

// Data rows an Excel 97-2003 sheet can take below its caption row (65,536 rows in all).
inline constexpr qint64 MaxSheetRows = 65535;
// SQL literals of the range: 00:00 of the first day and 00:00 of the day after the last.
QString LowerBound(QDate first);
QString UpperBound(QDate last);
// The statements of both exports. The count of the send-log rows of the days, with the lowest and
// highest LOG_NO among them (CNT, LOG_NO_MIN, LOG_NO_MAX) ...
QString CountSql(QDate first, QDate last);
// ... and those rows in LOG_NO order, each with its run's file name and title (RUN_NO is null for
// a run whose HISTORY row is gone). The send log is read along its LOG_NO index from the lowest to
// the highest number counted, however many days the table holds, and each run is looked up by its
// key: no sort of whole rows, which would carry every column at its declared width (the message
// alone is 8,000 bytes).
QString DataSql(QDate first, QDate last, qint64 firstLogNo, qint64 lastLogNo);
// One field of the CSV file, as the send-log export writes it (CP932 bytes): in double quotes,
// inner quotes doubled; a text field that a spreadsheet program would take for a formula gets an
// apostrophe in front. Other CSV files of the program write their fields with it.
void AppendCsvField(QByteArray &line, const QByteArray &cp932, bool text);
// The template installed beside the program.
QString TemplatePath();
// Lock files a spreadsheet program keeps beside a workbook it has open.
QStringList LockFilesOf(const QString &workbook);
} // namespace SendLogExport

// The exports read through a query of their own on the connection they are given; the program
// gives them a connection of their own on the thread they run on (ExportJob.h), so that no window
// can close their cursor. The rows are counted first (the progress bar's maximum); fewer rows read
// than counted raise ExportError (MsgRowsMissing) and nothing is written. The rows are read in
// LOG_NO order along the index on LOG_NO, between the lowest and highest LOG_NO the count found.

// Writes the send log of the days first..last (with its run's file name and title; rows whose run
// is gone are left out) as CP932 CSV. A text field that a spreadsheet program would take for a
// formula gets an apostrophe in front. The rows stream into a temporary file that replaces the
// target only when everything was written: a failed or cancelled export, or a read-only target,
// leaves the target as it was. Returns true when written; errors raise (Fb::Error, ExportError).
bool ExportCsvFile(Fb::Database &db, const QString &file, QDate first, QDate last,
                   const ExportProgress &progress = {});

// Fills the current sheet of an open workbook with the send log of first..last (every row, with
// empty file name and title for rows whose run is gone) from row 2, each row formatted as the
// template's row 2; sets the left page header, the print area and the cursor on A1. Returns the
// number of rows.
qint64 MakeAllDataSheet(Fb::Database &db, TExl &x, QDate first, QDate last,
                        const ExportProgress &progress = {});

// Checks the template and the target and copies the template to `copy`, the file the export
// fills (the target's folder is made). Returns the warning for the operator when the template is
// missing or is no Excel 97-2003 workbook, or the target is open in a spreadsheet program (nothing
// copied), else an empty text; raises ExportError when the target is read-only or the copy fails.
QString TemplateCopyRefusal(const QString &templatePath, const QString &target, const QString &copy);
// The same with the warning shown; false when refused.
bool ExcelFileCopy(const QString &templatePath, const QString &target, const QString &copy);

// The workbook export: template copy, fill and save by the office, then the saved workbook
// replaces the target (checked to be a workbook first: a failed or cancelled export leaves the
// target as it was). Returns false with *refusal set when nothing was written (the warnings of
// TemplateCopyRefusal); errors raise. Shows nothing: it may run on any thread.
bool MakeWorkbook(Fb::Database &db, const QString &file, QDate first, QDate last,
                  const ExportProgress &progress, const QString &templatePath, QString *refusal);
// The same with a refusal shown as a warning.
bool ExportExcelFile(Fb::Database &db, const QString &file, QDate first, QDate last,
                     const ExportProgress &progress = {},
                     const QString &templatePath = SendLogExport::TemplatePath());
