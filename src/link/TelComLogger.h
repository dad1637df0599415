#pragma once

#include "ThreadLogger.h"

// The log writer of one link: time stamps on, one file per day named
// <prefix>_yyyymmdd<extension> in the link's log folder (for example TelCom60600_20240131.log).
// The file name is taken at each write, so a link that runs past midnight goes on in the next
// day's file. Writes in batches like the application log instead of pausing after each line.
class TTelComLogger : public TThreadLogger
{
public:
    TTelComLogger(const QString &folder, const QString &namePrefix, const QString &extension);
};
