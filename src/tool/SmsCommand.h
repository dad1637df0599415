#pragma once

#include <QStringList>
#include <QTextStream>

// peltosms-tool sms send: one SMS through a phone, as a line would send it.
int runSmsCommand(const QStringList &args, QTextStream &out, QTextStream &err);
