#pragma once

class TfrmProcess;
class TfrmSearch;

// The destination commands of a job window that work through dialogs: "ｲﾝﾎﾟｰﾄ..." (with "中止"),
// "入力..." and "検索".
void ConnectDestinationCommands(TfrmProcess &window);

// "ｲﾝﾎﾟｰﾄ...": file dialog, mapping dialog, then the lines of the file into the list. The window
// stays responsive ("中止" stops after the line being read) and cannot be closed meanwhile.
void ImportDestinations(TfrmProcess &window);
// "入力...": the entry dialog, then the destination at the end or in front of the current row.
void EnterDestination(TfrmProcess &window);
// "検索": brings the search window to the front, or opens it for this window's list.
void ShowSearchWindow(TfrmProcess &window);
// The search window while one is open.
TfrmSearch *CurrentSearchWindow();
