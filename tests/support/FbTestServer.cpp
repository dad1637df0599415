/*
 * Sets up and runs a private Firebird server process for tests. start() checks that the programs
 * exist, picks a free loopback port, writes firebird.conf and an intl link into the folder, and
 * builds the security database with one user through isql. launch() then starts the server and
 * polls the port until it accepts a connection. The folder, environment and port are kept, so
 * restart() can launch again with the same files. freeze() and thaw() suspend and resume the
 * process with signals, and stop() resumes a frozen process before ending it.
 */
#include "FbTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

namespace {

const QString ServerProgram = QStringLiteral("/usr/sbin/firebird");
const QString IsqlProgram = QStringLiteral("/usr/bin/isql-fb");

// Listening on port 0 makes the system assign a port, which is read back. The listener is closed
// so the server can bind that port. A result of 0 means failure, and start() reports it.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// True only when the file opened and every byte was written. Truncate replaces an earlier
// configuration in a reused folder.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

FbTestServer::~FbTestServer()
{
    stop();
}

bool FbTestServer::running() const
{
    // False before the first launch, after stop() has reset the process, and when the process has
    // ended by itself.
    return m_server && m_server->state() == QProcess::Running;
}

QString FbTestServer::databasePath(const QString &file) const
{
    return QStringLiteral("127.0.0.1/") + QString::number(m_port) + QLatin1Char(':') + file;
}

bool FbTestServer::start(const QString &folder, const QString &user, const QString &password, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Checked first, so a machine without Firebird gets the package names instead of a later
    // process failure.
    if (!QFile::exists(ServerProgram) || !QFile::exists(IsqlProgram))
        return fail(QStringLiteral(
            "Firebird server or isql-fb missing (packages firebird3.0-server, firebird3.0-utils)"));
    // Made absolute because the paths go into firebird.conf and into the environment of isql,
    // which runs in the test's working directory.
    const QString root = QDir(folder).absolutePath();
    const QString lockDir = root + QStringLiteral("/lock");
    const QString securityDb = root + QStringLiteral("/security3.fdb");
    if (!QDir().mkpath(lockDir))
        return fail(QStringLiteral("cannot create ") + lockDir);
    m_port = freePort();
    if (m_port == 0)
        return fail(QStringLiteral("no free port on 127.0.0.1"));

    // The server binds only loopback at the chosen port, runs in Super mode and uses the folder's
    // security database instead of the system one.
    const QByteArray conf = "RemoteServicePort = " + QByteArray::number(m_port) +
                            "\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\nSecurityDatabase = " +
                            QFile::encodeName(securityDb) + "\n";
    if (!writeFile(root + QStringLiteral("/firebird.conf"), conf))
        return fail(QStringLiteral("cannot write firebird.conf"));

    // With FIREBIRD pointing here the server looks for its character sets here too.
    const QStringList intl =
        QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // The first architecture folder holding libfbintl.so is linked as root/intl. When none has it,
    // or the link fails, start goes on without it.
    for (const QString &arch : intl) {
        const QString dir = QStringLiteral("/usr/lib/") + arch + QStringLiteral("/firebird/3.0/intl");
        if (QFile::exists(dir + QStringLiteral("/libfbintl.so"))) {
            QFile::link(dir, root + QStringLiteral("/intl"));
            break;
        }
    }

    // FIREBIRD makes both isql and the server read this folder's firebird.conf. The caller's
    // ISC_USER and ISC_PASSWORD are removed so they do not reach either process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), root);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), lockDir);
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));

    // The security database with the one user the tests log in as.
    QProcess isql;
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(IsqlProgram, {QStringLiteral("-q")});
    if (!isql.waitForStarted(10000))
        return fail(QStringLiteral("isql-fb did not start"));
    // Single quotes are doubled so the password stays one SQL literal: a'b becomes 'a''b'.
    QByteArray quotedPassword = password.toUtf8();
    quotedPassword.replace('\'', "''");
    isql.write("create database '" + QFile::encodeName(securityDb) +
               "' user 'SYSDBA';\n"
               "create user " +
               user.toUtf8() + " password '" + quotedPassword +
               "' using plugin Srp;\n"
               "commit;\nexit;\n");
    // Closing input ends the isql session even if the script's exit is not reached.
    isql.closeWriteChannel();
    // On a timeout or a non-zero exit, m_root stays empty, so restart() keeps refusing.
    if (!isql.waitForFinished(30000) || isql.exitCode() != 0)
        return fail(QStringLiteral("creating the security database failed: ") +
                    QString::fromLocal8Bit(isql.readAll()));

    // Stored only once the security database exists, because restart() and launch() depend on
    // them.
    m_root = root;
    m_env = env;
    return launch(error);
}

bool FbTestServer::restart(QString *error)
{
    if (m_root.isEmpty()) {
        if (error)
            *error = QStringLiteral("the server was never started");
        return false;
    }
    stop();
    return launch(error);
}

bool FbTestServer::launch(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(m_env);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setWorkingDirectory(m_root);
    m_server->start(ServerProgram, {});
    if (!m_server->waitForStarted(10000))
        return fail(QStringLiteral("the Firebird server did not start"));

    QElapsedTimer t;
    t.start();
    // For up to 15 s: fail at once if the process has ended, otherwise try a TCP connect for 500
    // ms, then wait 50 ms.
    while (t.elapsed() < 15000) {
        if (m_server->state() != QProcess::Running)
            return fail(QStringLiteral("the Firebird server ended: ") +
                        QString::fromLocal8Bit(m_server->readAll()));
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (s.waitForConnected(500)) {
            s.disconnectFromHost();
            return true;
        }
        QThread::msleep(50);
    }
    // The process is stopped so a server that never listened is not left running.
    stop();
    return fail(QStringLiteral("the Firebird server does not listen on port ") + QString::number(m_port));
}

bool FbTestServer::freeze()
{
    // m_frozen changes only when the signal was sent.
    if (!running() || ::kill(pid_t(m_server->processId()), SIGSTOP) != 0)
        return false;
    m_frozen = true;
    return true;
}

bool FbTestServer::thaw()
{
    if (!running() || ::kill(pid_t(m_server->processId()), SIGCONT) != 0)
        return false;
    m_frozen = false;
    return true;
}

void FbTestServer::stop()
{
    if (!m_server)
        return;
    // A stopped process does not act on SIGTERM until it is continued, so it is resumed first.
    if (m_frozen)
        thaw();
    if (m_server->state() != QProcess::NotRunning) {
        // The server does not always end promptly on SIGTERM (its listener may sit in a long poll);
        // a test server's files are thrown away, so it is killed when it does not end soon.
        m_server->terminate();
        if (!m_server->waitForFinished(3000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    // After the reset, running() is false and freeze() and thaw() fail.
    m_server.reset();
}
