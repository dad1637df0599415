-- The PeltoSMS database: settings, run history, send log and do-not-send numbers.
-- `peltosms-tool db create PATH` runs this script on a new, empty database (SQL dialect 3).
--
-- Text columns are CHARACTER SET NONE and every connection uses lc_ctype NONE: the program stores
-- its CP932 (Shift_JIS) bytes and reads them back unchanged. Widths are in bytes, two per Japanese
-- character. Statements are separated by semicolons.

-- The settings: one row, written by the settings window (update without WHERE).
CREATE TABLE CTRL_T (
    LOG_DAY_NUM           INTEGER,
    SEND_INTERVAL         INTEGER,
    DEBUG_FLG             VARCHAR(1) CHARACTER SET NONE,
    SENDER_MAIL           VARCHAR(256) CHARACTER SET NONE,
    SMTP_SERVER           VARCHAR(256) CHARACTER SET NONE,
    SMTP_PORT             VARCHAR(16) CHARACTER SET NONE,
    SMTP_AUTH_TYPE        INTEGER,
    SMTP_USERID           VARCHAR(256) CHARACTER SET NONE,
    SMTP_PWD              VARCHAR(512) CHARACTER SET NONE,
    POP_BEFORE_FLG        VARCHAR(1) CHARACTER SET NONE,
    SLEEP_MSEC            VARCHAR(16) CHARACTER SET NONE,
    POP_SERVER            VARCHAR(256) CHARACTER SET NONE,
    POP_PORT              VARCHAR(16) CHARACTER SET NONE,
    POP_AUTH_TYPE         INTEGER,
    POP_USERID            VARCHAR(256) CHARACTER SET NONE,
    POP_PWD               VARCHAR(512) CHARACTER SET NONE,
    MAIL_ERROR_TO         VARCHAR(4000) CHARACTER SET NONE,
    MAIL_ERROR_CC         VARCHAR(4000) CHARACTER SET NONE,
    MAIL_ERROR_BCC        VARCHAR(4000) CHARACTER SET NONE,
    MAIL_ERROR_SUBJECT    VARCHAR(1000) CHARACTER SET NONE,
    MAIL_ERROR_BODY       VARCHAR(8000) CHARACTER SET NONE,
    MAIL_ERROR_COUNT_TALK INTEGER,
    UPDT                  TIMESTAMP
);

-- One row per start of a job run.
CREATE TABLE HISTORY (
    HIS_NO    INTEGER NOT NULL,
    DT_CREATE TIMESTAMP,
    DT_FROM   TIMESTAMP,
    DT_TO     TIMESTAMP,
    TITLE     VARCHAR(400) CHARACTER SET NONE,
    TOTAL     INTEGER,
    CALL_NUM  INTEGER,
    FILE_NAME VARCHAR(1024) CHARACTER SET NONE,
    ORG_NAME  VARCHAR(2048) CHARACTER SET NONE,
    CONSTRAINT PK_HISTORY PRIMARY KEY (HIS_NO)
);

-- One row per send attempt that reached a line. LOG_NO comes from SEQ_LOG_NO and is unique by
-- construction; it has no key (a unique index would refuse the rows of an older database that
-- were numbered twice), only the plain index below.
CREATE TABLE LOG_T (
    LOG_NO    INTEGER NOT NULL,
    CH_NO     INTEGER,
    MY_TEL_NO VARCHAR(64) CHARACTER SET NONE,
    TEL_TYPE  INTEGER,
    DT_FROM   TIMESTAMP,
    DT_TO     TIMESTAMP,
    TEL_NO    VARCHAR(64) CHARACTER SET NONE,
    CUST_NAME VARCHAR(400) CHARACTER SET NONE,
    ZIP_CD    VARCHAR(64) CHARACTER SET NONE,
    ADDRESS   VARCHAR(1000) CHARACTER SET NONE,
    MESSAGE   VARCHAR(8000) CHARACTER SET NONE,
    RESULT_CD INTEGER,
    RESULT_NM VARCHAR(64) CHARACTER SET NONE,
    EXEC_NUM  INTEGER,
    HIS_NO    INTEGER
);

-- The numbers that never receive a message (stored without hyphens).
CREATE TABLE REMOVENO (
    TEL_NO   VARCHAR(64) CHARACTER SET NONE,
    TEL_NAME VARCHAR(400) CHARACTER SET NONE,
    TEL_MEMO VARCHAR(1000) CHARACTER SET NONE,
    UPDT     TIMESTAMP
);

-- One row per SMS received from a sender on one of the lines. TEL_NO is the sender's number in
-- the program's one form; HIS_NO and LOG_NO name the run and the send-log row of the last send to
-- that number before the reply was stored (null when there was none). OPT_OUT is '1' when the
-- reply was taken as a request to send no more (the number went on REMOVENO).
CREATE TABLE RECV_T (
    RECV_NO   INTEGER NOT NULL,
    DT_RECV   TIMESTAMP,
    CH_NO     INTEGER,
    MY_TEL_NO VARCHAR(64) CHARACTER SET NONE,
    TEL_NO    VARCHAR(64) CHARACTER SET NONE,
    MESSAGE   VARCHAR(20000) CHARACTER SET NONE,
    OPT_OUT   VARCHAR(1) CHARACTER SET NONE,
    HIS_NO    INTEGER,
    LOG_NO    INTEGER,
    CONSTRAINT PK_RECV_T PRIMARY KEY (RECV_NO)
);

CREATE GENERATOR SEQ_HIS_NO;
CREATE GENERATOR SEQ_LOG_NO;
CREATE GENERATOR SEQ_RECV_NO;

-- What the history, export, retention and do-not-send windows search by.
CREATE INDEX IX_LOG_T_DT_FROM ON LOG_T (DT_FROM);
CREATE INDEX IX_LOG_T_HIS_NO ON LOG_T (HIS_NO);
CREATE INDEX IX_HISTORY_DT_FROM ON HISTORY (DT_FROM);
CREATE INDEX IX_HISTORY_DT_CREATE ON HISTORY (DT_CREATE);
CREATE INDEX IX_REMOVENO_TEL_NO ON REMOVENO (TEL_NO);

-- The orders the export and the history window list rows in, read along an index instead of
-- sorting whole rows: a sort carries every column at its declared width, and the message alone is
-- 8,000 bytes. A send pays one more index entry at the end of the index. A database made before
-- these existed gets them from the program's schema upgrade (src/data/SchemaUpgrade.cpp), which
-- adds every object of this file that an older database lacks.
CREATE INDEX IX_LOG_T_LOG_NO ON LOG_T (LOG_NO);
CREATE DESCENDING INDEX IX_HISTORY_HIS_NO_DESC ON HISTORY (HIS_NO);

-- The replies window lists the replies of a range of days newest first along this index, and the
-- retention deletes by it; a reply finds the last send to its number along the second.
CREATE DESCENDING INDEX IX_RECV_T_DT_RECV_DESC ON RECV_T (DT_RECV);
CREATE INDEX IX_LOG_T_TEL_NO ON LOG_T (TEL_NO);
