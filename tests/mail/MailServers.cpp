#include "MailServers.h"

#include "Cp932.h"
#include "PeltoCmn.h"
#include "ThreadLogger.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The interpreter that sees the Debian package python3-aiosmtpd (a python3 earlier on PATH may not).
QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

bool waitUntilListening(int port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A POP3 server of its own: files in @DIR@, log-in lines naming the method, the local port and
// whether TLS was used, no delay after a failed log-in.
const char *const DovecotConfig = R"(protocols = pop3
listen = 127.0.0.1
base_dir = @DIR@/run
state_dir = @DIR@/state
log_path = @DIR@/dovecot.log
@SSL@
disable_plaintext_auth = no
auth_mechanisms = plain login apop
auth_failure_delay = 0
login_log_format_elements = user=<%u> method=%m rip=%r lip=%l lport=%{lport} %c mpid=%e
first_valid_uid = 1
mail_location = maildir:@DIR@/mail/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN @DIR@/passwd
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=@DIR@/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    port = @PORT@
  }
  inet_listener pop3s {
    port = @TLSPORT@
  }
}
)";

} // namespace

int FreeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

SmtpTestServer::SmtpTestServer()
    : SmtpTestServer(Options())
{}

SmtpTestServer::SmtpTestServer(const Options &options)
{
    QStringList args = {QStringLiteral(PELTO_SMTP_SERVER_SCRIPT),
                        QStringLiteral("--events"),
                        m_dir.filePath(QStringLiteral("events.jsonl")),
                        QStringLiteral("--user"),
                        QString::fromLatin1(User),
                        QStringLiteral("--password"),
                        QString::fromLatin1(Password),
                        QStringLiteral("--port"),
                        QString::number(options.Port)};
    if (!options.CertFile.isEmpty())
        args << QStringLiteral("--cert") << options.CertFile << QStringLiteral("--key") << options.KeyFile;
    if (options.ImplicitTls)
        args << QStringLiteral("--implicit-tls");
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(systemPython(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return;
    }
    QDeadlineTimer deadline(15000);
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    const int port = m_process.readLine().trimmed().toInt();
    if (port <= 0) {
        m_error = QStringLiteral("the SMTP test server did not start: ") +
                  QString::fromLocal8Bit(m_process.readAllStandardError());
        return;
    }
    m_port = port;
}

SmtpTestServer::~SmtpTestServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QList<QJsonObject> SmtpTestServer::events() const
{
    QList<QJsonObject> out;
    QFile f(m_dir.filePath(QStringLiteral("events.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

QList<QJsonObject> SmtpTestServer::events(const QString &kind) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : events())
        if (e.value(QStringLiteral("event")).toString() == kind)
            out << e;
    return out;
}

Pop3TestServer::Pop3TestServer()
    : Pop3TestServer(Options())
{}

Pop3TestServer::Pop3TestServer(const Options &options)
{
    if (geteuid() != 0) {
        m_error = QStringLiteral("dovecot runs as root here; the tests do not run as root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/dovecot"))) {
        m_error = QStringLiteral("dovecot is not installed (scripts/install-deps.sh)");
        return;
    }
    // The POP3 process runs as nobody and must reach the mail folder inside the temporary folder.
    const QString dir = m_dir.path();
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QString mail = dir + QStringLiteral("/mail");
    ::mkdir(QFile::encodeName(mail).constData(), 0777);
    ::chmod(QFile::encodeName(mail).constData(), 0777);
    m_port = FreeLocalPort();
    const QByteArray ssl = options.CertFile.isEmpty()
                               ? QByteArray("ssl = no")
                               : "ssl = yes\nssl_cert = <" + QFile::encodeName(options.CertFile) +
                                     "\nssl_key = <" + QFile::encodeName(options.KeyFile);
    const QByteArray config = QByteArray(DovecotConfig)
                                  .replace("@DIR@", QFile::encodeName(dir))
                                  .replace("@SSL@", ssl)
                                  .replace("@PORT@", QByteArray::number(m_port))
                                  .replace("@TLSPORT@", QByteArray::number(options.TlsPort));
    m_config = dir + QStringLiteral("/dovecot.conf");
    if (!writeFile(m_config, config) ||
        !writeFile(dir + QStringLiteral("/passwd"), QByteArray(User) + ":{PLAIN}" + Password + "::::::\n")) {
        m_error = QStringLiteral("cannot write the dovecot configuration");
        return;
    }
    m_guard.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("/usr/sbin/dovecot -c \"$1\" || exit 1; echo started; cat >/dev/null; "
                                  "exec /usr/bin/doveadm -c \"$1\" stop"),
                   QStringLiteral("sh"), m_config});
    QDeadlineTimer deadline(15000);
    while (!m_guard.canReadLine() && m_guard.state() != QProcess::NotRunning && !deadline.hasExpired())
        m_guard.waitForReadyRead(100);
    if (m_guard.readLine().trimmed() != "started") {
        m_error = QStringLiteral("dovecot did not start: ") +
                  QString::fromLocal8Bit(m_guard.readAllStandardError());
        m_guard.kill();
        m_guard.waitForFinished(5000);
        m_config.clear();
        return;
    }
    if (!waitUntilListening(m_port, 10000) ||
        (options.TlsPort && !waitUntilListening(options.TlsPort, 10000)))
        m_error = QStringLiteral("dovecot does not listen: ") + log();
}

Pop3TestServer::~Pop3TestServer()
{
    if (m_config.isEmpty())
        return;
    QFile pidFile(m_dir.filePath(QStringLiteral("run/master.pid")));
    const pid_t pid = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
    m_guard.closeWriteChannel();
    m_guard.waitForFinished(15000);
    // The temporary folder goes only after the master process (and with it every child) has ended.
    QDeadlineTimer deadline(10000);
    while (pid > 0 && ::kill(pid, 0) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
}

QString Pop3TestServer::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("dovecot.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool Pop3TestServer::waitForLog(const QString &text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

AppLogCapture::AppLogCapture()
    : m_logger(std::make_shared<TThreadLogger>(m_dir.path(), QStringLiteral("app"), QStringLiteral("log"),
                                               true, QString()))
{
    Cmn::AppLog().set(m_logger);
    Cmn::DebugLogEnabled = true;
}

AppLogCapture::~AppLogCapture()
{
    finish();
}

QString AppLogCapture::finish()
{
    if (!m_logger)
        return m_text;
    Cmn::AppLog().release();
    const QString path = m_logger->fileNameAt(QDateTime::currentDateTime());
    m_logger.reset();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        m_text = Cp932::toUnicode(f.readAll());
    return m_text;
}

TestCertificate::TestCertificate(const QString &folder)
{
    const QString cert = folder + QStringLiteral("/cert.pem");
    const QString key = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (openssl.waitForFinished(30000) && openssl.exitCode() == 0) {
        CertFile = cert;
        KeyFile = key;
    }
}
