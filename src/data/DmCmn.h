#pragma once

#include "FbClient.h"
#include "MailServer.h"
#include "SecretBox.h"

#include <QString>

#include <mutex>

// The settings record: one field per CTRL_T column.
struct TCtrl
{
    qint32 LOG_DAY_NUM = 0;
    qint32 SEND_INTERVAL = 0;
    bool DEBUG_FLG = false;
    TMailServer MailServer; // SENDER_MAIL .. POP_PWD
    QString MAIL_ERROR_TO;
    QString MAIL_ERROR_CC;
    QString MAIL_ERROR_BCC;
    QString MAIL_ERROR_SUBJECT;
    QString MAIL_ERROR_BODY;
    qint32 MAIL_ERROR_COUNT_TALK = 0;

    // The values used while CTRL_T has no row.
    static TCtrl Defaults();
};

// One send-log row (LOG_T). A date-time of 0 means unset and is stored as null.
struct TDiaLog
{
    qint32 CH_NO = 0;
    double DT_FROM = 0.0;
    double DT_TO = 0.0;
    qint16 TEL_TYPE = 1;
    QString MY_TEL_NO;
    QString TEL_NO;
    QString CUST_NAME;
    QString ZIP_CD;
    QString ADDRESS;
    QString MESSAGE;
    qint16 RESULT_CD = 0;
    QString RESULT_NM;
    qint32 EXEC_NUM = 0;
    qint32 HIS_NO = 0;
};

// What the HISTORY rows take from a job (the fields of TPeltoTelObject of the same names).
struct THistoryJob
{
    double FileNameDt = 0.0;
    double DtFrom = 0.0;
    double DtTo = 0.0;
    QString Title;
    qint32 TotalCnt = 0;
    qint32 CallCnt = 0;
    qint32 NotCallCnt = 0;
};

// The connection of one line, used only by that line's worker to insert send-log rows. It is
// created closed and is open only inside one InsertDialLog call.
struct TLineConnection
{
    explicit TLineConnection(const Fb::ConnectParams &params)
        : database(params)
        , query(database)
    {}
    Fb::Database database;
    Fb::Query query;
};

// The text columns that the send log and the run history write, with their declared widths in
// bytes (the columns are CHARACTER SET NONE and hold CP932 bytes). The one copy of these widths in
// the code; they are those of resources/schema.sql.
struct TColumnWidth
{
    const char *table;
    const char *column;
    int bytes;
};
inline constexpr TColumnWidth WrittenTextColumns[] = {
    {"LOG_T", "MY_TEL_NO", 64},    {"LOG_T", "TEL_NO", 64},    {"LOG_T", "CUST_NAME", 400},
    {"LOG_T", "ZIP_CD", 64},       {"LOG_T", "ADDRESS", 1000}, {"LOG_T", "MESSAGE", 8000},
    {"LOG_T", "RESULT_NM", 64},    {"HISTORY", "TITLE", 400},  {"HISTORY", "FILE_NAME", 1024},
    {"HISTORY", "ORG_NAME", 2048},
};
// The width of one of those columns.
int ColumnWidth(const char *table, const char *column);

// The value as the column can hold it: when its CP932 form is longer than the column, the longest
// prefix that fits, never ending inside a double-byte character, and one line in the application
// log (operation + " " + table.column + the widths). Otherwise the value unchanged.
QString FitColumn(const QString &value, const char *table, const char *column, const QString &operation);

// SQL literals. Every statement of the program is built as text with these.
// The text in single quotes, each single quote inside written twice.
QString QuotedSql(const QString &text);
// "null" when the value is exactly 0, otherwise QuotedSql of the value in the pattern.
QString SqlDateOrNull(const QString &pattern, double value);
// QuotedSql of the value as "yyyy/mm/dd hh:nn:ss".
QString SqlDateTime(double value);
// QuotedSql("1") for true, QuotedSql("0") for false.
QString SqlBool(bool value);

// The data module: the main connection, its two queries and every operation on the database.
// Everything but InsertDialLog runs on the main thread.
class TdmCmn
{
public:
    // How long the statements of a send (the send-log row, the run's history row at its start and
    // stop) and a new connection may wait for the database before they give up with an error: a
    // database server that hangs never holds a run.
    static constexpr int AnswerBoundMs = 5000;

    // DataModuleCreate: a closed main connection to DbPath with the configured user and password.
    TdmCmn();
    ~TdmCmn();
    TdmCmn(const TdmCmn &) = delete;
    TdmCmn &operator=(const TdmCmn &) = delete;

    // Parameters of every connection of the program: DbPath, PELTO_DB/DB_USER and DB_PASSWORD,
    // lc_ctype NONE, dialect 3, a server's answer to a new connection awaited for AnswerBoundMs.
    static Fb::ConnectParams ConnectionParams();

    // Opens the main connection and runs the schema upgrade, within AnswerBoundMs. On failure logs it, closes
    // the connection, puts the operator's message (the failure text and the database's reason) into *message
    // when given, and returns false: the program must end. Shows nothing itself.
    bool ConnectAtStart(QString *message = nullptr);

    void AddSendIntervalColumn();
    bool TableHasRows(const QString &table);
    bool RowExists(const QString &table, const QString &column, const QString &sqlValue);
    void DeleteRows(const QString &table, const QString &column, const QString &sqlValue);
    qint32 NextGeneratorValue(const QString &generator);

    // Inserts the HISTORY row of a run that starts; returns its HIS_NO. Gives up after AnswerBoundMs.
    qint32 InsertHistory(const THistoryJob &job, const QString &copyPath, const QString &jobPath);
    // Writes the figures of a run that stops into its own HISTORY row. Gives up after AnswerBoundMs.
    void UpdateHistory(const THistoryJob &job, qint32 hisNo);

    void SaveCtrl(const TCtrl &ctrl);
    void InsertCtrl(const TCtrl &ctrl);
    void UpdateCtrl(const TCtrl &ctrl);
    // True when a CTRL_T row was read, false when the defaults were used. Sets DebugLogEnabled.
    bool GetCtrl(TCtrl &ctrl);

    // The settings record as the program uses it (CurrentCtrl): read at the start (LoadCurrentCtrl)
    // and replaced after the settings window saved. The send workers read it (the send interval)
    // while the settings window may replace it: both go through one lock. A snapshot is a copy.
    TCtrl CurrentCtrlSnapshot() const;
    // Replaces it; the passwords of the record replaced are wiped (a snapshot keeps its own copy).
    void ReplaceCurrentCtrl(const TCtrl &ctrl);
    // GetCtrl into CurrentCtrl. Raises the database error (CurrentCtrl then stays as it was).
    void LoadCurrentCtrl();

    // Inserts one send-log row through a line's own connection: opens it, inserts, closes it (with
    // keepOpen, a connection that worked stays open for the line's next send; a failed one is
    // closed, so the next send connects again). Runs on a worker thread; never raises: a failure is
    // logged with its statement and gives false. Gives up after AnswerBoundMs.
    // The error's text goes to *error when given.
    static bool InsertDialLog(Fb::Database &connection, Fb::Query &query, const TDiaLog &log,
                              bool keepOpen = false, QString *error = nullptr);
    static bool InsertDialLog(TLineConnection &line, const TDiaLog &log, bool keepOpen = false,
                              QString *error = nullptr)
    {
        return InsertDialLog(line.database, line.query, log, keepOpen, error);
    }

    // The insert statement of a send-log row, every text cut to its column (FitColumn).
    static QString DialLogSql(TDiaLog log);

    // Deletes LOG_T and HISTORY rows whose DT_FROM lies before the cut-off's day. Never raises.
    // boundMs > 0: the statements give up after that long (the end of the program on a termination
    // request, whatever the database does).
    void DbDeleteOldLog(double cutoff, int boundMs = 0);

    // Creates an empty database with the program's schema; refuses an existing file.
    static void CreateDatabase(const Fb::ConnectParams &params);
    // The schema script.
    static QString SchemaSql();

    // The password sealer (key file in AppDataDir).
    static QString KeyFilePath();

    Fb::Database IBDatabase1; // the main connection
    Fb::Query sqlWork;        // the general query, filled by the windows with their own SQL
    Fb::Query IBQueryFnc;     // used by the operations of the data module only

private:
    mutable std::mutex m_ctrlMutex;
    TCtrl m_currentCtrl;

    QString SealPassword(const QString &plain) const;
    QString ReadPassword(const QString &stored, const char *column) const;
    QString CtrlValues(const TCtrl &ctrl, bool forUpdate) const;
};

namespace DmCmnText {
inline const QString MsgDbConnectFailed = QStringLiteral("データベースへの接続に失敗しました。");
inline const QString DefaultErrorSubject = QStringLiteral("SMS送信異常通知");
inline const QString DefaultErrorBody = QStringLiteral("管理者どの\r\n\r\nお世話になります。ペルトです。\r\n"
                                                       "SMS送信で連続異常が発生していますので\r\n"
                                                       "ご確認お願いいたします。");
inline const QString KeyFileName = QStringLiteral("peltosms.key");
// A statement given up because the database did not answer in time (%1: seconds); the database's
// own error follows on the next line.
inline const QString MsgNoAnswer = QStringLiteral("データベースが %1 秒以内に応答しませんでした。");
} // namespace DmCmnText
