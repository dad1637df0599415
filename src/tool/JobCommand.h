#pragma once

#include <QStringList>
#include <QTextStream>

// "peltosms-tool job dump FILE", "peltosms-tool job write JSON FILE" and "peltosms-tool job import ...".
int JobCommand(const QStringList &args, QTextStream &out, QTextStream &err);
// "peltosms-tool job import JOB.qjb FILE.csv [options]" (the arguments after "import").
int JobImportCommand(const QStringList &args, QTextStream &out, QTextStream &err);
void PrintJobImportUsage(QTextStream &out);
