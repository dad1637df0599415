#pragma once

#include <QString>

class TfrmProcess;
class TfrmSearch;
struct TCsvImportResult;

// The destination commands of a job window that work through dialogs: "ｲﾝﾎﾟｰﾄ..." (with "中止"),
// "入力..." and "検索".
void ConnectDestinationCommands(TfrmProcess &window);

// "ｲﾝﾎﾟｰﾄ...": file dialog, mapping dialog, then the lines of the file into the list. The window
// stays responsive ("中止" stops after the line being read) and cannot be closed meanwhile. At the
// end one information box tells what became of the lines (ImportSummaryText).
void ImportDestinations(TfrmProcess &window);
// The text of that box: finished or stopped, lines read, rows imported (and how many of them have a
// number that cannot be sent), lines skipped by reason, lines with bytes that are not Shift_JIS.
QString ImportSummaryText(const TCsvImportResult &r);
// "入力...": the entry dialog, then the destination at the end or in front of the current row.
void EnterDestination(TfrmProcess &window);
// "検索": brings the search window to the front, or opens it for this window's list: a window of
// its own above the main window (never maximised with the job window), at the top right of the
// main window's client area, so that the grid's first columns stay in sight.
void ShowSearchWindow(TfrmProcess &window);
// The search window while one is open.
TfrmSearch *CurrentSearchWindow();
