#pragma once

#include <QStringList>
#include <QTextStream>

// "peltosms-tool job dump FILE" and "peltosms-tool job write JSON FILE".
int JobCommand(const QStringList &args, QTextStream &out, QTextStream &err);
