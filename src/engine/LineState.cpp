/*
 * Defines TLine's defaulted constructor and destructor, and a line's log prefix: index 2 gives
 * "peltosms_ch3".
 */
#include "LineState.h"

#include "DmCmn.h"
#include "SendLogWriter.h"
#include "TddThread.h"
#include "ThreadLogger.h"

namespace Engine {

TLine::TLine() = default;
TLine::~TLine() = default;

QString LineLogPrefix(int i)
{
    return QStringLiteral("peltosms_ch") + QString::number(i + 1);
}

} // namespace Engine
