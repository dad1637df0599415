#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QTimer;
class QLockFile;

// What the program needs from the operating system, in one place.
namespace Platform {

// The all-users application data folder: $PELTOSMS_COMMON_APPDATA when set, else the
// platform's data location. No trailing separator.
QString commonAppDataFolder();
// The current user's desktop folder, no trailing separator.
QString desktopFolder();
QString computerName();
QString userName();
// Short operating-system name: the Windows table where it applies, otherwise the platform's own.
QString osName();
// The Windows naming table, by version numbers ("Win7", "WinXP Service Pack 3", "Unknown").
QString windowsOsName(int major, int minor, bool ntPlatform, const QString &servicePack);
// Folder of the program file with a trailing separator.
QString exeDir();
// Core dumps would hold whatever the process has in memory (the mail passwords once unsealed):
// none is written, and other processes of the same user cannot read this one's memory either.
// Call first thing in main().
void disableCoreDumps();

// Termination requests from the system (SIGTERM, SIGINT, SIGHUP: the counterparts of the
// session-end and close messages). installTerminationSignals() takes them over; call it first
// thing in main(), before any thread starts and before any library (the database client)
// installs handlers of its own. What happens to a request while no onTerminationRequest()
// receiver exists: Keep holds it and delivers it to the first receiver (the program, whose
// windows come later); Default ends the process as the signal's default action would (the tool,
// whose commands mostly do not listen).
enum class UnhandledTermination { Keep, Default };
void installTerminationSignals(UnhandledTermination unhandled = UnhandledTermination::Keep);
// Runs `onRequest` on the main thread for each request, so the program closes as the operator
// would close it. The receiver lives as long as `context`.
void onTerminationRequest(QObject *context, std::function<void()> onRequest);
// The signal of the last request delivered (0 when it came from requestTermination()).
int lastTerminationSignal();
// Files a termination request; async-signal-safe (for libraries that catch the signals first).
// False when the program has not taken the signals over.
bool requestTermination();

// Device name of serial port number n: "COM<n>" on Windows. Elsewhere a pattern in which every
// "%1" becomes n (a pattern without "%1" gets n appended): the one set by setSerialPortPattern,
// else $PELTOSMS_SERIAL_PATTERN, else "/dev/rfcomm%1".
QString serialPortName(int portNo);
// Replaces the pattern for the rest of the process (tests); an empty text restores the default rule.
void setSerialPortPattern(const QString &pattern);

} // namespace Platform

// Hand-over of a job file path from a second start to the running instance: identifier,
// byte length of the path plus one, and the path in CP932 with a terminating zero
// (32-bit little-endian numbers).
namespace HandOver {

inline constexpr quint32 HandOverId = 1;
// Longest message body a receiver accepts.
inline constexpr quint32 MaxLength = 32 * 1024;
// A connection that has not completed a message within this time is closed (a sender writes its
// message at once; one that stalls must not hold the receiver's resources).
inline constexpr int StallTimeoutMs = 5000;

QByteArray encode(quint32 id, const QString &path);
// Takes one complete message off the front of the buffer. Returns false while incomplete;
// sets `bad` when the buffer can never form a valid message.
bool decode(QByteArray &buffer, quint32 &id, QString &path, bool &bad);

// Name of the local socket of the running instance (per common data folder and user).
QString serverName();

// Sends the path to the running instance and waits until it has taken it. False when no
// instance listens or it did not answer in time.
bool send(const QString &path, int timeoutMs = 5000);

} // namespace HandOver

// Receives hand-over messages; only identifier 1 is passed on. When the server stops listening
// on its own (accepting a connection failed, for example while no file descriptor was free) the
// failure is logged and the server listens again, so later hand-overs still arrive.
class THandOverServer : public QObject
{
    Q_OBJECT
public:
    explicit THandOverServer(QObject *parent = nullptr);
    ~THandOverServer() override;
    bool listen();
    bool isListening() const;

    // How often the server checks that it still listens.
    static constexpr int WatchIntervalMs = 1000;

signals:
    void pathReceived(const QString &path);

private:
    bool open();
    void onNewConnection();
    void watch();
    QLocalServer *m_server;
    QTimer *m_watch;
    bool m_reopenFailed = false;
};

// One running instance per machine (per common data folder).
class TSingleInstance
{
public:
    TSingleInstance();
    ~TSingleInstance();
    bool tryAcquire();
    void release();
    bool held() const { return m_held; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};
