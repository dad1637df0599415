#include "Retention.h"

#include "DateTimeUtil.h"
#include "DmCmn.h"
#include "PeltoCmn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

int PurgeOldFiles(const QString &folder, double cutoff)
{
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    const QDateTime limit = DateTimeUtil::toDateTime(cutoff);
    int count = 0;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        ++count;
        if (fi.lastModified().toLocalTime() < limit)
            QFile::remove(fi.absoluteFilePath());
    }
    return count;
}

void RetainAtExit(TdmCmn *dm, int logDayNum, double now)
{
    if (logDayNum <= 0)
        return;
    const double cutoff = now - double(logDayNum);
    if (dm)
        dm->DbDeleteOldLog(cutoff);
    PurgeOldFiles(Cmn::LogDir, cutoff);
    PurgeOldFiles(Cmn::HistoryDir, cutoff);
}
