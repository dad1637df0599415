#pragma once

#include <QString>

class TdmCmn;

// Removes every file directly in the folder (hidden ones included, sub-folders untouched) whose
// last-write time, local time, lies before the cut-off (days since 1899-12-30). A file that
// cannot be deleted stays, silently. Returns the number of files looked at; 0 for a missing
// folder.
int PurgeOldFiles(const QString &folder, double cutoff);

// Retention at exit: with logDayNum above 0, cut-off := now - logDayNum days; send-log and
// history rows before the cut-off's day go (DbDeleteOldLog), then the older files of LogDir and
// HistoryDir. Never raises.
void RetainAtExit(TdmCmn *dm, int logDayNum, double now);
