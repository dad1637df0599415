#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace Fb {
class Database;
}

// The schema upgrade: what a database made by an earlier version of the program (or by the product
// it replaces) lacks is added when the program starts and when `peltosms-tool db init` opens it.
// Each step names one object of resources/schema.sql; a probe on the system tables tells whether
// the database already has it, and its statements add it. A new object of the schema is one more
// entry at the end of SchemaSteps().
struct TSchemaStep
{
    QString name;  // for the log: the object the step adds
    QString probe; // a select on RDB$ tables: a row means the database has the object
    QStringList ddl;
    // A required step that fails keeps the program from starting (its statements rely on the
    // object). Any other step that fails is logged and tried again at the next start: the object
    // makes statements faster, and the program works without it.
    bool required = false;
};

// The steps in the order they run.
const std::vector<TSchemaStep> &SchemaSteps();

// The probe for an index that serves an ordering or a range on one column: an active index of the
// table whose first column it is (whatever its name: a database may hold it under another one),
// in the given direction.
enum class IndexDirection { Any, Ascending, Descending };
QString IndexProbe(const QString &table, const QString &column, IndexDirection direction);

struct TSchemaUpgradeResult
{
    QStringList added;  // steps whose statements ran
    QStringList failed; // optional steps that failed (logged), as "name: reason"
};

// Runs the steps the database lacks, in order, on the open connection. Every step is logged
// ("SchemaUpgrade step=" + name + " begin" / " end", with its statements); a failing required step
// raises Fb::Error and the later steps do not run.
TSchemaUpgradeResult UpgradeSchema(Fb::Database &db, const std::vector<TSchemaStep> &steps = SchemaSteps());
