#include "SchemaUpgrade.h"

#include "FbClient.h"
#include "PeltoCmn.h"

namespace {

bool hasObject(Fb::Database &db, const QString &probe)
{
    Fb::Query q(db);
    q.setSql(probe);
    q.open();
    const bool found = !q.eof();
    q.close();
    return found;
}

} // namespace

QString IndexProbe(const QString &table, const QString &column, IndexDirection direction)
{
    QString sql =
        QStringLiteral("select 1 from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = "
                       "i.RDB$INDEX_NAME where i.RDB$RELATION_NAME = '") +
        table + QStringLiteral("' and s.RDB$FIELD_NAME = '") + column +
        QStringLiteral("' and s.RDB$FIELD_POSITION = 0 and coalesce(i.RDB$INDEX_INACTIVE, 0) = 0");
    if (direction == IndexDirection::Ascending)
        sql += QStringLiteral(" and coalesce(i.RDB$INDEX_TYPE, 0) = 0");
    else if (direction == IndexDirection::Descending)
        sql += QStringLiteral(" and i.RDB$INDEX_TYPE = 1");
    return sql;
}

const std::vector<TSchemaStep> &SchemaSteps()
{
    static const std::vector<TSchemaStep> steps = {
        // Databases of the first versions have no send interval in their settings.
        {QStringLiteral("CTRL_T.SEND_INTERVAL"),
         QStringLiteral("SELECT RDB$RELATION_NAME AS TABLE_NAME, RDB$FIELD_NAME AS COLUMN_NAME FROM "
                        "RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME IN ('ctrl_t', 'CTRL_T') and "
                        "RDB$FIELD_NAME IN ('send_interval', 'SEND_INTERVAL')"),
         {QStringLiteral("alter table CTRL_T add SEND_INTERVAL integer")},
         true},
        // The export and the retention select the send log by day.
        {QStringLiteral("IX_LOG_T_DT_FROM"),
         IndexProbe(QStringLiteral("LOG_T"), QStringLiteral("DT_FROM"), IndexDirection::Any),
         {QStringLiteral("CREATE INDEX IX_LOG_T_DT_FROM ON LOG_T (DT_FROM)")}},
        // The export reads the send log in LOG_NO order along this index instead of sorting whole
        // rows (the message alone is 8,000 bytes wide in a sort).
        {QStringLiteral("IX_LOG_T_LOG_NO"),
         IndexProbe(QStringLiteral("LOG_T"), QStringLiteral("LOG_NO"), IndexDirection::Ascending),
         {QStringLiteral("CREATE INDEX IX_LOG_T_LOG_NO ON LOG_T (LOG_NO)")}},
        // The history window selects runs by the day they started ...
        {QStringLiteral("IX_HISTORY_DT_FROM"),
         IndexProbe(QStringLiteral("HISTORY"), QStringLiteral("DT_FROM"), IndexDirection::Any),
         {QStringLiteral("CREATE INDEX IX_HISTORY_DT_FROM ON HISTORY (DT_FROM)")}},
        // ... and lists them newest first along this index, without a sort of whole rows.
        {QStringLiteral("IX_HISTORY_HIS_NO_DESC"),
         IndexProbe(QStringLiteral("HISTORY"), QStringLiteral("HIS_NO"), IndexDirection::Descending),
         {QStringLiteral("CREATE DESCENDING INDEX IX_HISTORY_HIS_NO_DESC ON HISTORY (HIS_NO)")}},
        // The received SMS: the numbers of its rows, the table and the order the replies window
        // lists it in (also the retention's range). Without them the replies wait in the reply
        // writer's journal (the sends do not need them), so the steps are not required.
        {QStringLiteral("SEQ_RECV_NO"),
         QStringLiteral("select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = 'SEQ_RECV_NO'"),
         {QStringLiteral("CREATE GENERATOR SEQ_RECV_NO")}},
        {QStringLiteral("RECV_T"),
         QStringLiteral("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'RECV_T'"),
         {QStringLiteral("CREATE TABLE RECV_T (RECV_NO INTEGER NOT NULL, DT_RECV TIMESTAMP, CH_NO INTEGER, "
                         "MY_TEL_NO VARCHAR(64) CHARACTER SET NONE, TEL_NO VARCHAR(64) CHARACTER SET NONE, "
                         "MESSAGE VARCHAR(20000) CHARACTER SET NONE, OPT_OUT VARCHAR(1) CHARACTER SET NONE, "
                         "HIS_NO INTEGER, LOG_NO INTEGER, CONSTRAINT PK_RECV_T PRIMARY KEY (RECV_NO))")}},
        {QStringLiteral("IX_RECV_T_DT_RECV_DESC"),
         IndexProbe(QStringLiteral("RECV_T"), QStringLiteral("DT_RECV"), IndexDirection::Descending),
         {QStringLiteral("CREATE DESCENDING INDEX IX_RECV_T_DT_RECV_DESC ON RECV_T (DT_RECV)")}},
        // A reply looks up the last send to its number.
        {QStringLiteral("IX_LOG_T_TEL_NO"),
         IndexProbe(QStringLiteral("LOG_T"), QStringLiteral("TEL_NO"), IndexDirection::Any),
         {QStringLiteral("CREATE INDEX IX_LOG_T_TEL_NO ON LOG_T (TEL_NO)")}},
    };
    return steps;
}

TSchemaUpgradeResult UpgradeSchema(Fb::Database &db, const std::vector<TSchemaStep> &steps)
{
    TSchemaUpgradeResult result;
    for (const TSchemaStep &step : steps) {
        try {
            if (hasObject(db, step.probe))
                continue;
            LogAlways(QStringLiteral("SchemaUpgrade step=") + step.name + QStringLiteral(" begin"));
            for (const QString &statement : step.ddl) {
                LogAlways(QStringLiteral("SchemaUpgrade SQL=") + statement);
                db.execute(statement);
            }
            LogAlways(QStringLiteral("SchemaUpgrade step=") + step.name + QStringLiteral(" end"));
            result.added << step.name;
        } catch (const Fb::Error &e) {
            LogAlways(QStringLiteral("SchemaUpgrade step=") + step.name + QStringLiteral(" error. Message=") +
                      e.message());
            if (step.required)
                throw;
            result.failed << step.name + QStringLiteral(": ") + e.message();
        }
    }
    return result;
}
