/*
 * Runs the data module's database work: every statement is built as text with the quoting helpers
 * and run on the main connection's IBQueryFnc query, except send-log rows, which go through a
 * line's own connection. Text bound for a fixed-width CP932 column is first cut by FitColumn, so
 * an over-long value shortens instead of failing the row. The statements of a send are wrapped in
 * bounded, so a database that does not answer within AnswerBoundMs gives an error that says so.
 * The settings record moves between CTRL_T and TCtrl with its passwords sealed by TSecretBox, and
 * the program's own copy is read and replaced under m_ctrlMutex. Old rows are pruned by
 * DbDeleteOldLog, and CreateDatabase builds a new database from the schema script embedded in the
 * program.
 */
#include "DmCmn.h"

#include "Cp932.h"
#include "DateTimeUtil.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "SchemaUpgrade.h"
#include "SecretBox.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <stdexcept>

namespace {

QString num(qint64 v)
{
    return QString::number(v);
}

// Runs f with the calls on db bounded by TdmCmn::AnswerBoundMs; an error of a call that was cut off
// says so before the database's own text.
template <typename F> auto bounded(Fb::Database &db, F &&f)
{
    // The bound lasts for the whole call to f. The return type follows f, so the same wrapper
    // serves a lambda that returns nothing and one that returns a HIS_NO.
    const Fb::CallBound bound(db, TdmCmn::AnswerBoundMs);
    try {
        return f();
    } catch (const Fb::Error &e) {
        // An error is rewritten only when the bound ended the call; any other error passes through
        // unchanged.
        if (!bound.cutOff())
            throw;
        // With AnswerBoundMs at 5000, %1 becomes 5, followed by CR LF and then the database's own
        // text.
        throw Fb::Error(DmCmnText::MsgNoAnswer.arg(TdmCmn::AnswerBoundMs / 1000) + QStringLiteral("\r\n") +
                        e.message());
    }
}

// The columns of the two CTRL_T statements, in value order.
const char *const CtrlColumns[] = {
    "LOG_DAY_NUM",     "SEND_INTERVAL",
    "DEBUG_FLG",       "SENDER_MAIL",
    "SMTP_SERVER",     "SMTP_PORT",
    "SMTP_AUTH_TYPE",  "SMTP_USERID",
    "SMTP_PWD",        "POP_BEFORE_FLG",
    "SLEEP_MSEC",      "POP_SERVER",
    "POP_PORT",        "POP_AUTH_TYPE",
    "POP_USERID",      "POP_PWD",
    "MAIL_ERROR_TO",   "MAIL_ERROR_CC",
    "MAIL_ERROR_BCC",  "MAIL_ERROR_SUBJECT",
    "MAIL_ERROR_BODY", "MAIL_ERROR_COUNT_TALK",
};

} // namespace

// Linear search by string compare. A table and column pair that is not listed is a programming
// error and throws logic_error, so every FitColumn call must name a column in WrittenTextColumns.
int ColumnWidth(const char *table, const char *column)
{
    for (const TColumnWidth &c : WrittenTextColumns)
        if (std::strcmp(c.table, table) == 0 && std::strcmp(c.column, column) == 0)
            return c.bytes;
    throw std::logic_error(std::string("no width for ") + table + "." + column);
}

QString FitColumn(const QString &value, const char *table, const char *column, const QString &operation)
{
    const int width = ColumnWidth(table, column);
    // A UTF-16 unit never takes more than two bytes in CP932 (a pair of them becomes one '?').
    if (value.size() * 2 <= width)
        return value;
    // The cheap test failed, so the real CP932 length decides. For example, 40 units could need up
    // to 80 bytes against a 64-byte column, but they may still fit.
    const QByteArray bytes = Cp932::fromUnicode(value);
    if (bytes.size() <= width)
        return value;
    // Walks whole characters from the start. With a width of 64, 63 single bytes followed by a
    // lead byte stop at cut = 63, because the two-byte step would reach 65; the last byte of the
    // column stays unused rather than split a character.
    qsizetype cut = 0;
    while (cut < bytes.size()) {
        // A lead byte in the last position has no trail byte, so it counts as one byte.
        const qsizetype step =
            Cp932::isLeadByte(static_cast<unsigned char>(bytes[cut])) && cut + 1 < bytes.size() ? 2 : 1;
        if (cut + step > width)
            break;
        cut += step;
    }
    // Records the cut with the operation, the column and both lengths, so a shortened stored value
    // can be traced.
    LogAlways(operation + QLatin1Char(' ') + QLatin1String(table) + QLatin1Char('.') + QLatin1String(column) +
              QStringLiteral(" cut to ") + QString::number(cut) + QStringLiteral(" of ") +
              QString::number(bytes.size()) + QStringLiteral(" bytes (column width ") +
              QString::number(width) + QLatin1Char(')'));
    // Decodes only the kept prefix: the returned text is exactly what the column will hold.
    return Cp932::toUnicode(QByteArrayView(bytes).first(cut));
}

QString QuotedSql(const QString &text)
{
    QString out = text;
    // Doubling makes a quote part of the value instead of ending the literal, for example O'Brien
    // becomes 'O''Brien'.
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString SqlDateOrNull(const QString &pattern, double value)
{
    // An exact comparison: only 0 means unset, and any other value, however small, is formatted as
    // a date.
    if (value == 0.0)
        return QStringLiteral("null");
    return QuotedSql(DateTimeUtil::format(pattern, value));
}

QString SqlDateTime(double value)
{
    return QuotedSql(DateTimeUtil::format(DateTimeUtil::PatDateTime, value));
}

QString SqlBool(bool value)
{
    return QuotedSql(BoolToText(value));
}

// LOG_DAY_NUM 100 is also what GetCtrl substitutes for a stored 0. Server names, user ids and
// passwords stay empty.
TCtrl TCtrl::Defaults()
{
    TCtrl c;
    c.LOG_DAY_NUM = 100;
    c.SEND_INTERVAL = 2;
    c.DEBUG_FLG = true;
    c.MailServer.SmtpPort = QStringLiteral("25");
    c.MailServer.SmtpAuthType = 0;
    c.MailServer.PopBeforeFlg = false;
    c.MailServer.SleepMsec = QStringLiteral("300");
    c.MailServer.PopPort = QStringLiteral("110");
    c.MailServer.PopAuthType = 0;
    c.MAIL_ERROR_SUBJECT = DmCmnText::DefaultErrorSubject;
    c.MAIL_ERROR_BODY = DmCmnText::DefaultErrorBody;
    c.MAIL_ERROR_COUNT_TALK = 3;
    return c;
}

// ---------------------------------------------------------------------------------------------

TdmCmn::TdmCmn()
    : IBDatabase1(ConnectionParams())
    , sqlWork(IBDatabase1)
    , IBQueryFnc(IBDatabase1)
{}

TdmCmn::~TdmCmn()
{
    // The passwords of the program's settings copy are wiped before the module goes away.
    TSecretBox::wipe(m_currentCtrl.MailServer.SmtpPwd);
    TSecretBox::wipe(m_currentCtrl.MailServer.PopPwd);
    // The close runs under the same bound as the statements of a send.
    const Fb::CallBound bound(IBDatabase1, AnswerBoundMs);
    IBDatabase1.closeQuietly();
}

Fb::ConnectParams TdmCmn::ConnectionParams()
{
    Fb::ConnectParams p;
    p.database = Cmn::DbPath;
    p.user = ReadIniString(IniKeys::DbUser.section, IniKeys::DbUser.key, IniKeys::DbUser.defaultValue);
    p.password =
        ReadIniString(IniKeys::DbPassword.section, IniKeys::DbPassword.key, IniKeys::DbPassword.defaultValue);
    // NONE passes the CP932 bytes of the columns through unconverted, which is what the byte
    // widths of FitColumn assume.
    p.charset = QStringLiteral("NONE");
    p.dialect = 3;
    // The timeout is in seconds: 5000 / 1000 = 5.
    p.connectTimeout = AnswerBoundMs / 1000;
    return p;
}

QString TdmCmn::KeyFilePath()
{
    return Cmn::AppDataDir + QLatin1Char('/') + DmCmnText::KeyFileName;
}

bool TdmCmn::ConnectAtStart(QString *message)
{
    try {
        // Only the open is bounded.
        bounded(IBDatabase1, [this] { IBDatabase1.open(); });
        // not bounded: building an index on a large send log takes its time
        UpgradeSchema(IBDatabase1);
        return true;
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        LogAlways(QStringLiteral("TdmCmn.ConnectAtStart error. Message=") + text);
        if (message)
            *message = DmCmnText::MsgDbConnectFailed + QStringLiteral("\r\n") + text;
        // Closing here means a connection whose upgrade failed is not left open for later use.
        IBDatabase1.closeQuietly();
        return false;
    }
}

void TdmCmn::AddSendIntervalColumn()
{
    // Runs only the first of SchemaSteps, through the same upgrade routine as at start.
    UpgradeSchema(IBDatabase1, {SchemaSteps().front()});
}

bool TdmCmn::TableHasRows(const QString &table)
{
    // The first row decides, so no rows are counted. The table name goes into the text as given.
    IBQueryFnc.setSql(QStringLiteral("select 1 from ") + table);
    IBQueryFnc.open();
    Fb::QueryCloser closer(IBQueryFnc, QStringLiteral("TdmCmn.CloseQuery"));
    const bool found = !IBQueryFnc.eof();
    IBQueryFnc.close();
    return found;
}

bool TdmCmn::RowExists(const QString &table, const QString &column, const QString &sqlValue)
{
    // sqlValue must already be an SQL literal, for example QuotedSql("A") giving 'A', or num(5).
    IBQueryFnc.setSql(QStringLiteral("select 1 from ") + table + QStringLiteral(" where ") + column +
                      QStringLiteral(" = ") + sqlValue);
    IBQueryFnc.open();
    Fb::QueryCloser closer(IBQueryFnc, QStringLiteral("TdmCmn.CloseQuery"));
    const bool found = !IBQueryFnc.eof();
    IBQueryFnc.close();
    return found;
}

void TdmCmn::DeleteRows(const QString &table, const QString &column, const QString &sqlValue)
{
    IBQueryFnc.setSql(QStringLiteral("delete from ") + table + QStringLiteral(" where ") + column +
                      QStringLiteral(" = ") + sqlValue);
    IBQueryFnc.execSql();
}

qint32 TdmCmn::NextGeneratorValue(const QString &generator)
{
    // gen_id with a step of 1 advances the generator and returns the new value.
    IBQueryFnc.setSql(QStringLiteral("select gen_id(") + generator +
                      QStringLiteral(",1) as GENID FROM RDB$DATABASE"));
    IBQueryFnc.open();
    Fb::QueryCloser closer(IBQueryFnc, QStringLiteral("TdmCmn.CloseQuery"));
    const qint32 value =
        IBQueryFnc.eof() ? -1 : qint32(IBQueryFnc.fieldByName(QStringLiteral("GENID")).asInteger());
    IBQueryFnc.close();
    return value;
}

qint32 TdmCmn::InsertHistory(const THistoryJob &job, const QString &copyPath, const QString &jobPath)
{
    const QString op = QStringLiteral("dmCmn.InsertHistory");
    // The values are fitted before the bounded block, so only the generator draw and the insert
    // run under the bound.
    const QString title = FitColumn(job.Title, "HISTORY", "TITLE", op);
    const QString fileName = FitColumn(QFileInfo(copyPath).fileName(), "HISTORY", "FILE_NAME", op);
    const QString orgName = FitColumn(jobPath, "HISTORY", "ORG_NAME", op);
    return bounded(IBDatabase1, [&] {
        // The number is drawn first because it is both the row's key and the value returned to the
        // caller.
        const qint32 n = NextGeneratorValue(QStringLiteral("SEQ_HIS_NO"));
        const QString sql =
            QStringLiteral("insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, FILE_NAME, "
                           "ORG_NAME) values (") +
            num(n) + QStringLiteral(", ") + SqlDateTime(job.FileNameDt) + QStringLiteral(", ") +
            SqlDateTime(job.DtFrom) + QStringLiteral(", ") + QuotedSql(title) + QStringLiteral(", ") +
            num(job.TotalCnt) + QStringLiteral(", ") + QuotedSql(fileName) + QStringLiteral(", ") +
            QuotedSql(orgName) + QStringLiteral(")");
        LogDebug(QStringLiteral("dmCmn.InsertHistory strSql=") + sql);
        IBQueryFnc.setSql(sql);
        IBQueryFnc.execSql();
        return n;
    });
}

void TdmCmn::UpdateHistory(const THistoryJob &job, qint32 hisNo)
{
    // The row of this run only: a second run of the same job window has a row of its own.
    const QString title = FitColumn(job.Title, "HISTORY", "TITLE", QStringLiteral("dmCmn.UpdateHistory"));
    const QString sql =
        QStringLiteral("Update HISTORY set DT_FROM = ") + SqlDateTime(job.DtFrom) + QStringLiteral(", ") +
        QStringLiteral("DT_TO = ") + SqlDateTime(job.DtTo) + QStringLiteral(", ") +
        QStringLiteral("TITLE = ") + QuotedSql(title) + QStringLiteral(", ") + QStringLiteral("TOTAL = ") +
        num(job.TotalCnt) + QStringLiteral(", ") + QStringLiteral("CALL_NUM = ") +
        num(qint64(job.CallCnt) + job.NotCallCnt) + QStringLiteral(" where HIS_NO = ") + num(hisNo);
    LogDebug(QStringLiteral("strSql=") + sql);
    bounded(IBDatabase1, [&] {
        IBQueryFnc.setSql(sql);
        IBQueryFnc.execSql();
    });
}

QString TdmCmn::SealPassword(const QString &plain) const
{
    // Each seal builds a TSecretBox from the key file path.
    return TSecretBox(KeyFilePath()).seal(plain);
}

QString TdmCmn::ReadPassword(const QString &stored, const char *column) const
{
    bool ok = true;
    const QString plain = TSecretBox(KeyFilePath()).unseal(stored, &ok);
    // A failed unseal is logged with the column and the key file path, and whatever unseal
    // returned is still used.
    if (!ok)
        LogAlways(QStringLiteral("TdmCmn.GetCtrl error. Message=") + QLatin1String(column) +
                  QStringLiteral(" cannot be decrypted with ") + KeyFilePath());
    return plain;
}

// For an insert this gives the bare value list "v1, v2, ..."; for an update it gives "LOG_DAY_NUM
// = v1,  SEND_INTERVAL = v2, ...". The order of values must match both CtrlColumns and the column
// list written out in InsertCtrl.
QString TdmCmn::CtrlValues(const TCtrl &ctrl, bool forUpdate) const
{
    const TMailServer &m = ctrl.MailServer;
    const QString values[] = {
        num(ctrl.LOG_DAY_NUM),
        num(ctrl.SEND_INTERVAL),
        SqlBool(ctrl.DEBUG_FLG),
        QuotedSql(m.SenderMail),
        QuotedSql(m.SmtpServer),
        QuotedSql(m.SmtpPort),
        num(m.SmtpAuthType),
        QuotedSql(m.SmtpUserId),
        QuotedSql(SealPassword(m.SmtpPwd)),
        SqlBool(m.PopBeforeFlg),
        QuotedSql(m.SleepMsec),
        QuotedSql(m.PopServer),
        QuotedSql(m.PopPort),
        num(m.PopAuthType),
        QuotedSql(m.PopUserId),
        QuotedSql(SealPassword(m.PopPwd)),
        QuotedSql(ctrl.MAIL_ERROR_TO),
        QuotedSql(ctrl.MAIL_ERROR_CC),
        QuotedSql(ctrl.MAIL_ERROR_BCC),
        QuotedSql(ctrl.MAIL_ERROR_SUBJECT),
        QuotedSql(ctrl.MAIL_ERROR_BODY),
        num(ctrl.MAIL_ERROR_COUNT_TALK),
    };
    // Only the counts are checked; the order of the two lists is not.
    static_assert(std::size(values) == std::size(CtrlColumns));
    QString out;
    for (size_t i = 0; i < std::size(values); ++i) {
        if (!forUpdate) {
            if (i > 0)
                out += QStringLiteral(", ");
            out += values[i];
        } else if (i == 0) {
            out += QStringLiteral("LOG_DAY_NUM = ") + values[0];
        } else {
            out += QStringLiteral(", ") + QStringLiteral(" ") + QLatin1String(CtrlColumns[i]) +
                   QStringLiteral(" = ") + values[i];
        }
    }
    return out;
}

void TdmCmn::SaveCtrl(const TCtrl &ctrl)
{
    // CTRL_T is treated as one row. UpdateCtrl has no where clause and sets every row.
    if (TableHasRows(QStringLiteral("CTRL_T")))
        UpdateCtrl(ctrl);
    else
        InsertCtrl(ctrl);
}

void TdmCmn::InsertCtrl(const TCtrl &ctrl)
{
    LogDebug(QStringLiteral("TdmCmn.InsertCtrl"));
    const QString sql =
        QStringLiteral(
            "insert into CTRL_T ( LOG_DAY_NUM, SEND_INTERVAL, DEBUG_FLG,  SENDER_MAIL, "
            "SMTP_SERVER,SMTP_PORT, SMTP_AUTH_TYPE, SMTP_USERID, SMTP_PWD, POP_BEFORE_FLG,SLEEP_MSEC, "
            "POP_SERVER, POP_PORT, POP_AUTH_TYPE, POP_USERID, POP_PWD,MAIL_ERROR_TO, MAIL_ERROR_CC, "
            "MAIL_ERROR_BCC,MAIL_ERROR_SUBJECT, MAIL_ERROR_BODY,MAIL_ERROR_COUNT_TALK, UPDT) values (") +
        CtrlValues(ctrl, false) + QStringLiteral(", ") + QStringLiteral(" CURRENT_TIMESTAMP") +
        QStringLiteral(" )");
    LogDebug(QStringLiteral("strSql=") + sql);
    IBQueryFnc.setSql(sql);
    IBQueryFnc.execSql();
}

void TdmCmn::UpdateCtrl(const TCtrl &ctrl)
{
    LogDebug(QStringLiteral("TdmCmn.UpdateCtrl"));
    const QString sql = QStringLiteral("update CTRL_T set ") + CtrlValues(ctrl, true) + QStringLiteral(", ") +
                        QStringLiteral(" UPDT = CURRENT_TIMESTAMP ");
    LogDebug(QStringLiteral("strSql=") + sql);
    IBQueryFnc.setSql(sql);
    IBQueryFnc.execSql();
}

bool TdmCmn::GetCtrl(TCtrl &ctrl)
{
    // The record is reset first, so no field from a previous read survives.
    ctrl = TCtrl();
    IBQueryFnc.setSql(QStringLiteral("select * from CTRL_T"));
    IBQueryFnc.open();
    bool found = false;
    {
        Fb::QueryCloser closer(IBQueryFnc, QStringLiteral("TdmCmn.CloseQuery"));
        if (IBQueryFnc.eof()) {
            ctrl = TCtrl::Defaults();
        } else {
            found = true;
            const auto text = [this](const char *column) {
                return IBQueryFnc.fieldByName(QLatin1String(column)).asString();
            };
            const auto integer = [this](const char *column) {
                return IBQueryFnc.fieldByName(QLatin1String(column)).asInteger();
            };
            ctrl.LOG_DAY_NUM = qint32(integer("LOG_DAY_NUM"));
            // A stored 0 is read as 100, the same as the default.
            if (ctrl.LOG_DAY_NUM == 0)
                ctrl.LOG_DAY_NUM = 100;
            ctrl.SEND_INTERVAL = qint32(integer("SEND_INTERVAL"));
            ctrl.DEBUG_FLG = TextToBool(text("DEBUG_FLG"));
            TMailServer &m = ctrl.MailServer;
            m.SenderMail = text("SENDER_MAIL");
            m.SmtpServer = text("SMTP_SERVER");
            m.SmtpPort = text("SMTP_PORT");
            m.SmtpAuthType = qint16(integer("SMTP_AUTH_TYPE"));
            m.SmtpUserId = text("SMTP_USERID");
            // Stored passwords are unsealed here. A value that fails to unseal is logged and does
            // not stop the read.
            m.SmtpPwd = ReadPassword(text("SMTP_PWD"), "SMTP_PWD");
            m.PopBeforeFlg = TextToBool(text("POP_BEFORE_FLG"));
            m.SleepMsec = text("SLEEP_MSEC");
            m.PopServer = text("POP_SERVER");
            m.PopPort = text("POP_PORT");
            m.PopAuthType = qint16(integer("POP_AUTH_TYPE"));
            m.PopUserId = text("POP_USERID");
            m.PopPwd = ReadPassword(text("POP_PWD"), "POP_PWD");
            ctrl.MAIL_ERROR_TO = text("MAIL_ERROR_TO");
            ctrl.MAIL_ERROR_CC = text("MAIL_ERROR_CC");
            ctrl.MAIL_ERROR_BCC = text("MAIL_ERROR_BCC");
            ctrl.MAIL_ERROR_SUBJECT = text("MAIL_ERROR_SUBJECT");
            ctrl.MAIL_ERROR_BODY = text("MAIL_ERROR_BODY");
            ctrl.MAIL_ERROR_COUNT_TALK = qint32(integer("MAIL_ERROR_COUNT_TALK"));
        }
        IBQueryFnc.close();
    }
    // Set on both paths, so with no CTRL_T row the default DEBUG_FLG of true turns debug logging
    // on.
    Cmn::DebugLogEnabled = ctrl.DEBUG_FLG;
    LogDebug(QStringLiteral("TdmCmn.GetCtrl end"));
    return found;
}

// The record is taken by value, so the fitted texts change only this copy and not the caller's
// record.
QString TdmCmn::DialLogSql(TDiaLog log)
{
    // A value longer than its column would make the whole row fail: it is cut to the column.
    const QString op = QStringLiteral("dmCmn.InsertDialLog");
    log.MY_TEL_NO = FitColumn(log.MY_TEL_NO, "LOG_T", "MY_TEL_NO", op);
    log.TEL_NO = FitColumn(log.TEL_NO, "LOG_T", "TEL_NO", op);
    log.CUST_NAME = FitColumn(log.CUST_NAME, "LOG_T", "CUST_NAME", op);
    log.ZIP_CD = FitColumn(log.ZIP_CD, "LOG_T", "ZIP_CD", op);
    log.ADDRESS = FitColumn(log.ADDRESS, "LOG_T", "ADDRESS", op);
    log.MESSAGE = FitColumn(log.MESSAGE, "LOG_T", "MESSAGE", op);
    log.RESULT_NM = FitColumn(log.RESULT_NM, "LOG_T", "RESULT_NM", op);
    const QString sep = QStringLiteral(", ");
    // LOG_NO is drawn by the statement itself from SEQ_LOG_NO, so the worker makes no separate
    // generator call.
    return QStringLiteral(
               "insert into LOG_T (LOG_NO, CH_NO, MY_TEL_NO, TEL_TYPE, DT_FROM, DT_TO, TEL_NO, "
               "CUST_NAME, ZIP_CD, ADDRESS, MESSAGE, RESULT_CD, RESULT_NM, EXEC_NUM, HIS_NO) values ( "
               "next value for SEQ_LOG_NO, ") +
           num(log.CH_NO) + sep + QuotedSql(log.MY_TEL_NO) + sep + num(log.TEL_TYPE) + sep +
           SqlDateOrNull(DateTimeUtil::PatDateTime, log.DT_FROM) + sep +
           SqlDateOrNull(DateTimeUtil::PatDateTime, log.DT_TO) + sep + QuotedSql(log.TEL_NO) + sep +
           QuotedSql(log.CUST_NAME) + sep + QuotedSql(log.ZIP_CD) + sep + QuotedSql(log.ADDRESS) + sep +
           QuotedSql(log.MESSAGE) + sep + num(log.RESULT_CD) + sep + QuotedSql(log.RESULT_NM) + sep +
           num(log.EXEC_NUM) + sep + num(log.HIS_NO) + QStringLiteral(")");
}

namespace {

void logDialLogError(const QString &error, const QString &sql)
{
    LogAlways(QStringLiteral("dmCmn.InsertDialLog ERROR: ") + error + QStringLiteral("\r\n") +
              QStringLiteral("★SQL=") + sql);
}

} // namespace

// Every failure ends in false: the inner catch closes the connection and rethrows, and the outer
// catches log the error and fill *error.
bool TdmCmn::InsertDialLog(Fb::Database &connection, Fb::Query &query, const TDiaLog &log, bool keepOpen,
                           QString *error)
{
    QString sql;
    try {
        // sql is assigned inside the try, so if building it throws, the error is logged with an
        // empty statement.
        sql = DialLogSql(log);
        LogDebug(QStringLiteral("dmCmn.InsertDialLog SQL=") + sql);
        // The bound is on the line's own connection, not the main one.
        bounded(connection, [&] {
            try {
                // With keepOpen, an open connection from the previous send is reused; otherwise
                // each call opens its own connection.
                if (!keepOpen || !connection.connected())
                    connection.open();
                query.setSql(sql);
                query.execSql();
            } catch (...) {
                connection.closeQuietly(); // also when the insert fails; its own error is the one logged
                throw;
            }
            if (!keepOpen)
                connection.close(); // a commit that fails here is a row that was not stored
        });
        return true;
    } catch (const std::exception &e) {
        logDialLogError(QString::fromUtf8(e.what()), sql);
        if (error)
            *error = QString::fromUtf8(e.what());
    } catch (...) {
        logDialLogError(QStringLiteral("unknown error"), sql);
        if (error)
            *error = QStringLiteral("unknown error");
    }
    return false;
}

TCtrl TdmCmn::CurrentCtrlSnapshot() const
{
    std::lock_guard lock(m_ctrlMutex);
    // Returns a copy taken under the lock, so the caller may use it after the settings are
    // replaced.
    return m_currentCtrl;
}

void TdmCmn::ReplaceCurrentCtrl(const TCtrl &ctrl)
{
    // The new record is copied first, and the swap leaves the previous record in old. Its
    // passwords are wiped after the lock is released, so readers do not wait for the wipe.
    TCtrl old = ctrl;
    {
        std::lock_guard lock(m_ctrlMutex);
        std::swap(m_currentCtrl, old);
    }
    TSecretBox::wipe(old.MailServer.SmtpPwd);
    TSecretBox::wipe(old.MailServer.PopPwd);
}

void TdmCmn::LoadCurrentCtrl()
{
    TCtrl ctrl;
    // If GetCtrl throws, ReplaceCurrentCtrl is not reached and the current record stays as it was.
    GetCtrl(ctrl);
    ReplaceCurrentCtrl(ctrl);
}

void TdmCmn::DbDeleteOldLog(double cutoff, int boundMs)
{
    const Fb::CallBound bound(IBDatabase1, boundMs);
    // Formatted as a date only, so the cut-off falls at the start of that day.
    const QString d = QuotedSql(DateTimeUtil::format(DateTimeUtil::PatDate, cutoff));
    const QString sql1 = QStringLiteral("delete from LOG_T where DT_FROM < ") + d;
    const QString sql2 = QStringLiteral("delete from HISTORY where DT_FROM < ") + d;
    // current tracks which statement was running, so the log shows the one that failed. If sql1
    // fails, sql2 is not run.
    QString current = sql1;
    try {
        LogDebug(QStringLiteral("DbDeleteOldLog SQL1=") + sql1);
        IBQueryFnc.setSql(sql1);
        IBQueryFnc.execSql();
        current = sql2;
        LogDebug(QStringLiteral("DbDeleteOldLog SQL2=") + sql2);
        IBQueryFnc.setSql(sql2);
        IBQueryFnc.execSql();
    } catch (const std::exception &e) {
        LogAlways(QString::fromUtf8(e.what()) + QStringLiteral("DbDeleteOldLog SQL=") + current);
    }
    // The received SMS go with the send log they answered; apart, so that a database still without
    // their table keeps the deletions above.
    const QString sql3 = QStringLiteral("delete from RECV_T where DT_RECV < ") + d;
    try {
        LogDebug(QStringLiteral("DbDeleteOldLog SQL3=") + sql3);
        IBQueryFnc.setSql(sql3);
        IBQueryFnc.execSql();
    } catch (const std::exception &e) {
        LogAlways(QString::fromUtf8(e.what()) + QStringLiteral("DbDeleteOldLog SQL=") + sql3);
    }
}

QString TdmCmn::SchemaSql()
{
    // Read from the program's embedded resources.
    QFile f(QStringLiteral(":/pelto/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw Fb::Error(QStringLiteral("The schema script is missing from the program"));
    return QString::fromUtf8(f.readAll());
}

void TdmCmn::CreateDatabase(const Fb::ConnectParams &params)
{
    // The script is read before anything is created, so a missing script leaves no database file
    // behind.
    const QString script = SchemaSql();
    Fb::Database db(params);
    db.create();
    try {
        db.executeScript(script);
    } catch (...) {
        try {
            // A database whose script failed is dropped. If the drop fails, it is only closed.
            // Either way the script's error is rethrown.
            db.drop();
        } catch (const Fb::Error &) {
            db.closeQuietly();
        }
        throw;
    }
    db.close();
}
