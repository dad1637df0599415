#pragma once

#include <QString>

class TdmCmn;

// Looks at every file directly in the folder (hidden and system files included, sub-folders and
// their contents never) and deletes those whose last-write time, in local time, lies before the
// cut-off (days since 1899-12-30). Deletion is silent: a file that cannot be deleted stays, and the
// others are still deleted. Returns how many files were looked at; 0 when the folder is missing.
int PurgeOldFiles(const QString &folder, double cutoff);

// Deletes the send-log and history rows whose DT_FROM lies before the cut-off's day, then the files
// of logDir and historyDir last written before the cut-off itself. Never raises. boundMs > 0: the
// database's statements give up after that long.
void DeleteOldHistory(TdmCmn &dm, double cutoff, const QString &logDir, const QString &historyDir,
                      int boundMs = 0);

// The cut-off of the retention at exit: now minus the days, time of day included.
double RetentionCutoff(double now, int logDayNum);

// The retention at program exit: nothing when logDayNum is 0 or less, otherwise DeleteOldHistory
// with RetentionCutoff(now, logDayNum). The runtime's shutdown runs it after the lines are
// disconnected. boundMs as for DeleteOldHistory.
void RunRetentionAtExit(TdmCmn &dm, int logDayNum, double now, const QString &logDir,
                        const QString &historyDir, int boundMs = 0);
