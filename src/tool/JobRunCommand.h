#pragma once

#include <QStringList>
#include <QTextStream>

// "peltosms-tool job run FILE [--from-start | --from-failures | --from-unsent] [--wait SECONDS]".
int runJobRunCommand(const QStringList &args, QTextStream &out, QTextStream &err);
