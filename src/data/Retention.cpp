#include "Retention.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "PeltoCmn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

int PurgeOldFiles(const QString &folder, double cutoff)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    int count = 0;
    for (const QFileInfo &fi : entries) {
        if (fi.isDir()) // a link to a folder
            continue;
        ++count;
        const QDateTime written = fi.lastModified().toLocalTime();
        if (!written.isValid() || DateTimeUtil::fromDateTime(written) >= cutoff)
            continue;
        if (!QFile::remove(fi.absoluteFilePath()))
            LogDebug(QStringLiteral("PurgeOldFiles cannot delete ") + fi.absoluteFilePath());
    }
    return count;
}

void DeleteOldHistory(TdmCmn &dm, double cutoff, const QString &logDir, const QString &historyDir,
                      int boundMs)
{
    dm.DbDeleteOldLog(cutoff, boundMs);
    PurgeOldFiles(logDir, cutoff);
    PurgeOldFiles(historyDir, cutoff);
}

double RetentionCutoff(double now, int logDayNum)
{
    return now - double(logDayNum);
}

void RunRetentionAtExit(TdmCmn &dm, int logDayNum, double now, const QString &logDir,
                        const QString &historyDir, int boundMs)
{
    if (logDayNum <= 0)
        return;
    DeleteOldHistory(dm, RetentionCutoff(now, logDayNum), logDir, historyDir, boundMs);
}
