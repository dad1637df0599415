#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TThreadLogger;

// A free TCP port on 127.0.0.1 (nothing listens on it when this returns).
int FreeLocalPort();

// The SMTP server of smtp_server.py (aiosmtpd), listening on 127.0.0.1 until destroyed. It accepts
// the user "smtp-user" with the password "smtp-secret" by AUTH LOGIN, PLAIN and CRAM-MD5.
class SmtpTestServer
{
public:
    struct Options
    {
        QString CertFile; // with KeyFile: offers STARTTLS, or TLS from the start with ImplicitTls
        QString KeyFile;
        bool ImplicitTls = false;
        int Port = 0; // 0: any free port
    };
    static constexpr const char *User = "smtp-user";
    static constexpr const char *Password = "smtp-secret";

    explicit SmtpTestServer(const Options &options);
    SmtpTestServer();
    ~SmtpTestServer();

    bool isRunning() const { return m_port > 0; }
    QString startError() const { return m_error; }
    int port() const { return m_port; }
    // Everything the server recorded so far ("connect", "auth", "message"), in order.
    QList<QJsonObject> events() const;
    QList<QJsonObject> events(const QString &kind) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

// Dovecot as a POP3 server on 127.0.0.1 with a configuration of its own in a temporary folder.
// Needs root; the user "taro" logs in with "pop-secret" by USER/PASS, SASL or APOP.
class Pop3TestServer
{
public:
    struct Options
    {
        QString CertFile; // with KeyFile: offers STLS, and TLS from the start on TlsPort
        QString KeyFile;
        int TlsPort = 0;
    };
    static constexpr const char *User = "taro";
    static constexpr const char *Password = "pop-secret";

    explicit Pop3TestServer(const Options &options);
    Pop3TestServer();
    ~Pop3TestServer();

    // Empty when the server runs; otherwise why it could not start (a reason to skip).
    QString startError() const { return m_error; }
    int port() const { return m_port; }
    // Dovecot's log so far (log-in lines name the method: "method=APOP").
    QString log() const;
    // Waits until the log holds the text (dovecot writes its log asynchronously).
    bool waitForLog(const QString &text, int timeoutMs = 5000) const;

private:
    QTemporaryDir m_dir;
    QString m_config;
    // A shell that starts dovecot and stops it (doveadm stop) when its stdin closes: at the end of
    // the test, or when the test process dies.
    QProcess m_guard;
    int m_port = 0;
    QString m_error;
};

// Sends the application log to a file in a temporary folder, with detailed logging on.
class AppLogCapture
{
public:
    AppLogCapture();
    ~AppLogCapture();
    // Writes every queued line, stops capturing and returns the log's text.
    QString finish();

private:
    QTemporaryDir m_dir;
    std::shared_ptr<TThreadLogger> m_logger;
    QString m_text;
};

// A self-signed certificate for 127.0.0.1 made with openssl; empty paths when that failed.
struct TestCertificate
{
    QString CertFile;
    QString KeyFile;
    explicit TestCertificate(const QString &folder);
};
