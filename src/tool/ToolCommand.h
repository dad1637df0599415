#pragma once

#include <QStringList>
#include <QTextStream>

// One command of peltosms-tool: "peltosms-tool <name> ...". run() gets the arguments after the
// name and returns the exit code; output goes to the streams.
struct ToolCommand
{
    const char *name;
    const char *summary;
    int (*run)(const QStringList &args, QTextStream &out, QTextStream &err);
};
