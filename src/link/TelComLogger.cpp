/*
 * Builds a TThreadLogger with time stamps on and the link's date pattern.
 */
#include "TelComLogger.h"

#include "TelComTexts.h"

TTelComLogger::TTelComLogger(const QString &folder, const QString &namePrefix, const QString &extension)
    : TThreadLogger(folder, namePrefix, extension, true, TelComTexts::LogDatePattern)
{}
