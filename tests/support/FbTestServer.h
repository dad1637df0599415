#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// A Firebird server of its own for tests and benchmarks: listens on 127.0.0.1 at a free port, with
// its configuration, security database (one user) and lock folder inside the given folder, so it
// neither needs nor disturbs the machine's Firebird service. Stopped by stop() or the destructor.
class FbTestServer
{
public:
    FbTestServer() = default;
    ~FbTestServer();
    FbTestServer(const FbTestServer &) = delete;
    FbTestServer &operator=(const FbTestServer &) = delete;

    // False with the reason in `error` when the server could not be set up or did not come up.
    bool start(const QString &folder, const QString &user, const QString &password, QString *error);
    void stop();
    // Starts the stopped server again on the same port, with the same files.
    bool restart(QString *error);
    bool running() const;
    // Stops the server process where it is (SIGSTOP): its connections stay open and nothing is
    // answered until thaw() (SIGCONT). A frozen server is thawed before it is stopped.
    bool freeze();
    bool thaw();

    int port() const { return m_port; }
    // The connection string of a database file on this server.
    QString databasePath(const QString &file) const;

private:
    bool launch(QString *error);

    std::unique_ptr<QProcess> m_server;
    QString m_root;
    QProcessEnvironment m_env;
    int m_port = 0;
    bool m_frozen = false;
};
