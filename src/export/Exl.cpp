/*
 * Drives a headless office through a helper script. Each request is one compact JSON object per
 * line on the helper's standard input, and each answer is one JSON line on its standard output.
 * Impl owns both processes, the profile folder (a locked shared one or a temporary one) and the
 * checkpoint. start() must have run before request(), which every TExl operation after OpenBook
 * goes through. A failed wait in readAnswer ends both processes at once, while stop() asks the
 * helper to quit and gives each process a grace period. ColumnLetters and RangeAddress turn
 * 1-based column numbers into the A1 addresses that range requests carry.
 */
#include "Exl.h"

#include "DesktopOpen.h"
#include "PeltoCmn.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace {

constexpr int StartTimeoutSec = 120; // a first start makes the profile folder: several seconds
// 600000 ms is ten minutes for a single request, and one WriteRange carries the values of a whole
// sheet.
constexpr int RequestTimeoutMs = 600000;
// How long stop() waits for the helper, and then again for the office, to end on its own before
// killing it.
constexpr int QuitTimeoutMs = 30000;
constexpr int CheckpointMs = 50; // how often a wait for the office asks whether to go on
// Looked for by helperPath() in the program folder.
const QString HelperFileName = QStringLiteral("exl_uno.py");

// Only the helper's error output is read, since its standard output is the answer channel.
QString processOutput(QProcess &p)
{
    return QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
}

} // namespace

// The QString is kept beside what(), which holds its UTF-8 form, so message() returns the
// operator's text unchanged.
ExlError::ExlError(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{}

// Bijective base 26, built from the last letter backwards. For n=28: r=27%26=1 gives "B" and
// n=27/26=1; then r=0 gives "A", so the result is "AB". n of 0 or less gives an empty string.
QString ColumnLetters(int n)
{
    QString letters;
    while (n > 0) {
        const int r = (n - 1) % 26;
        letters.prepend(QChar(u'A' + r));
        n = (n - 1) / 26;
    }
    return letters;
}

// Columns come before rows here, unlike the TExl methods. RangeAddress(1, 13, 2, 5) is "A2:M5".
QString RangeAddress(int firstCol, int lastCol, int firstRow, int lastRow)
{
    return ColumnLetters(firstCol) + QString::number(firstRow) + QLatin1Char(':') + ColumnLetters(lastCol) +
           QString::number(lastRow);
}

struct TExl::Impl
{
    QProcess office;
    QProcess helper;
    // Held while the office uses the shared profile, so a second export meanwhile falls back to a
    // temporary one.
    std::unique_ptr<QLockFile> profileLock;
    std::unique_ptr<QTemporaryDir> tempProfile;
    QString profile;
    std::function<void()> checkpoint;

    ~Impl() { stop(); }

    // Only the helper counts: an office left without its helper cannot take requests.
    bool running() const { return helper.state() != QProcess::NotRunning; }

    void chooseProfile()
    {
        // The program's own profile keeps later starts quick; a second export at the same time gets a
        // throw-away one, since two offices cannot share a profile.
        if (!Cmn::AppDataDir.isEmpty()) {
            const QString dir = Cmn::AppDataDir + QStringLiteral("/office-profile");
            auto lock = std::make_unique<QLockFile>(dir + QStringLiteral(".lock"));
            lock->setStaleLockTime(0);
            // tryLock(0) does not wait, so a profile held by another export sends this one
            // straight to a temporary folder.
            if (QDir().mkpath(Cmn::AppDataDir) && lock->tryLock(0)) {
                profileLock = std::move(lock);
                profile = dir;
                return;
            }
        }
        tempProfile =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/peltosms-office-XXXXXX"));
        if (!tempProfile->isValid())
            throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (profile folder)"));
        // The temporary folder goes away when stop() or kill() resets tempProfile.
        profile = tempProfile->path();
    }

    void start()
    {
        const QString program = TExl::officeProgram();
        if (program.isEmpty())
            throw ExlError(ExlText::MsgOfficeMissing);
        const QString script = TExl::helperPath();
        if (!QFileInfo::exists(script))
            throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (") + script + QStringLiteral(")"));
        chooseProfile();
        // Process id plus a per-process counter keeps each start's pipe unique: the second start
        // in process 4242 listens on "peltosms_exl_4242_2".
        static std::atomic<int> counter{0};
        const QString pipe =
            QStringLiteral("peltosms_exl_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
        LogAlways(QStringLiteral("TExl.Start office=") + program + QStringLiteral(" profile=") + profile);
#ifdef Q_OS_UNIX
        // The office runs as a launcher and its child: a process group of their own lets a stuck
        // office be ended as a whole.
        office.setChildProcessModifier([] { ::setsid(); });
#endif
        // Errors go to this program's error output and normal output to the null device, since
        // nothing here reads the office's pipes.
        office.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        office.setStandardOutputFile(QProcess::nullDevice());
        // UserInstallation takes a file URL, so the profile path is percent-encoded. The --accept
        // pipe name is the one handed to the helper.
        office.start(program, {QStringLiteral("--headless"), QStringLiteral("--invisible"),
                               QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                               QStringLiteral("--nodefault"), QStringLiteral("--nolockcheck"),
                               QStringLiteral("-env:UserInstallation=") +
                                   QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
                               QStringLiteral("--accept=pipe,name=") + pipe + QStringLiteral(";urp;")});
        if (!office.waitForStarted(30000))
            throw ExlError(ExlText::MsgOfficeMissing);
        // The helper gets the pipe name and the start timeout in seconds; it is the helper that
        // waits for the office to accept.
        helper.start(pythonProgram(), {script, pipe, QString::number(StartTimeoutSec)});
        if (!helper.waitForStarted(30000)) {
            stop();
            throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (python3-uno)"));
        }
        // Ten seconds beyond the helper's own limit lets the helper report a failed connection
        // before this side gives up: 120 s becomes 130000 ms.
        readAnswer(StartTimeoutSec * 1000 + 10000);
    }

    static QString pythonProgram()
    {
        const QString env = qEnvironmentVariable("PELTOSMS_PYTHON");
        if (!env.isEmpty())
            return env;
        // The system's interpreter is the one the office's UNO bridge is built for.
        if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
            return QStringLiteral("/usr/bin/python3");
        return QStringLiteral("python3");
    }

    // The helper's answer to the last request. An answer that reports the office's failure is
    // raised as it is; no answer in time, a helper that ended or a checkpoint that raised end the
    // office and the helper at once.
    QJsonValue readAnswer(int timeoutMs)
    {
        // Any failure here, including an ExportCancelled raised by the checkpoint, ends both
        // processes and reaches the caller unchanged.
        try {
            waitForLine(timeoutMs);
        } catch (...) {
            kill();
            throw;
        }
        // A line that is not a JSON object gives an empty object, so "ok" is false and the error
        // text is empty.
        const QJsonObject answer = QJsonDocument::fromJson(helper.readLine()).object();
        if (!answer.value(QLatin1String("ok")).toBool())
            throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral("\n") +
                           answer.value(QLatin1String("error")).toString());
        // An absent "result" is an undefined value; toString() and toArray() on it give empty
        // values.
        return answer.value(QLatin1String("result"));
    }

    // Waits in short slices, asking the checkpoint between them.
    void waitForLine(int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        // The checkpoint runs before each 50 ms slice, so a cancel is seen even while no answer
        // comes.
        while (!helper.canReadLine()) {
            if (checkpoint)
                checkpoint();
            const bool running = helper.state() != QProcess::NotRunning;
            // Partial output also ends the slice early; the loop then checks again for a whole
            // line.
            if (running && helper.waitForReadyRead(CheckpointMs))
                continue;
            // Catches a line that arrived just as the helper ended.
            if (helper.canReadLine())
                break;
            // The limit counts from the start of this wait. A helper that has ended fails at once.
            if (running && waited.elapsed() < timeoutMs)
                continue;
            // Only the last 2000 characters of the helper's error output reach the message.
            const QString detail = processOutput(helper);
            throw ExlError(ExlText::MsgOfficeFailed +
                           (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail.right(2000)));
        }
    }

    QJsonValue request(const QJsonObject &req)
    {
        if (!running())
            throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (no workbook is open)"));
        // Compact JSON has no line breaks, so the added newline ends exactly one request.
        QByteArray line = QJsonDocument(req).toJson(QJsonDocument::Compact);
        line.append('\n');
        helper.write(line);
        return readAnswer(RequestTimeoutMs);
    }

    // Ends the helper and the office without waiting for them to finish their work.
    void kill() noexcept
    {
        // No Quit is sent; each process gets at most 5 s to be reaped after it is killed.
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
        }
        if (office.state() != QProcess::NotRunning)
            killOffice();
        // The lock is released only after both processes are gone, so the next export can reuse
        // the profile.
        profileLock.reset();
        tempProfile.reset();
    }

    // The office and every process it started (its process group).
    void killOffice() noexcept
    {
#ifdef Q_OS_UNIX
        ::kill(-pid_t(office.processId()), SIGKILL);
#endif
        office.kill();
        office.waitForFinished(5000);
    }

    // Worst case 70 s: 30 s plus 5 s for the helper, then 30 s plus 5 s for the office.
    void stop() noexcept
    {
        if (helper.state() != QProcess::NotRunning) {
            helper.write("{\"op\":\"Quit\"}\n");
            // Closing the write channel also gives the helper end of input after the Quit line.
            helper.closeWriteChannel();
            if (!helper.waitForFinished(QuitTimeoutMs)) {
                helper.kill();
                helper.waitForFinished(5000);
            }
        }
        if (office.state() != QProcess::NotRunning) {
            // The office is expected to end once the helper has quit it; otherwise it is killed
            // with its group.
            if (!office.waitForFinished(QuitTimeoutMs))
                killOffice();
        }
        profileLock.reset();
        tempProfile.reset();
    }
};

TExl::TExl()
    : d(std::make_unique<Impl>())
{}

TExl::~TExl() = default;

void TExl::setCheckpoint(std::function<void()> checkpoint)
{
    // Called by waitForLine once per slice.
    d->checkpoint = std::move(checkpoint);
}

QString TExl::officeProgram()
{
    const QString env = qEnvironmentVariable("PELTOSMS_OFFICE");
    // A set variable is used as a path when it names an executable, else looked up on the PATH. If
    // it names nothing found, the result is empty and start() raises MsgOfficeMissing; there is no
    // fallback to soffice.
    if (!env.isEmpty())
        return QFileInfo(env).isExecutable() ? env : QStandardPaths::findExecutable(env);
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

QString TExl::helperPath()
{
    const QString dir = Cmn::ExeDir.isEmpty() ? Platform::exeDir() : Cmn::ExeDir;
    return QDir(dir).filePath(HelperFileName);
}

QString TExl::OpenBook(const QString &path)
{
    if (!d->running())
        d->start();
    // Made absolute so the helper receives a full path whatever its working directory.
    m_path = QFileInfo(path).absoluteFilePath();
    m_visible = false;
    return d->request({{QStringLiteral("op"), QStringLiteral("OpenBook")}, {QStringLiteral("path"), m_path}})
        .toString();
}

void TExl::SelectSheet(int index)
{
    d->request({{QStringLiteral("op"), QStringLiteral("SelectSheet")}, {QStringLiteral("index"), index}});
}

void TExl::SetLeftHeader(const QString &text)
{
    d->request({{QStringLiteral("op"), QStringLiteral("SetLeftHeader")}, {QStringLiteral("text"), text}});
}

void TExl::CopyInsertRows(int source, int target, int count)
{
    d->request({{QStringLiteral("op"), QStringLiteral("CopyInsertRows")},
                {QStringLiteral("source"), source},
                {QStringLiteral("target"), target},
                {QStringLiteral("count"), count}});
}

void TExl::DeleteSheetRows(int first, int count)
{
    d->request({{QStringLiteral("op"), QStringLiteral("DeleteSheetRows")},
                {QStringLiteral("first"), first},
                {QStringLiteral("count"), count}});
}

void TExl::WriteRange(int firstCol, int firstRow, int lastCol, int lastRow, const QJsonArray &values)
{
    d->request({{QStringLiteral("op"), QStringLiteral("WriteRange")},
                {QStringLiteral("address"), RangeAddress(firstCol, lastCol, firstRow, lastRow)},
                {QStringLiteral("values"), values}});
}

void TExl::SelectRange(int firstCol, int firstRow, int lastCol, int lastRow)
{
    d->request({{QStringLiteral("op"), QStringLiteral("SelectRange")},
                {QStringLiteral("address"), RangeAddress(firstCol, lastCol, firstRow, lastRow)}});
}

void TExl::SetPrintArea(const QString &firstCol, int firstRow, const QString &lastCol, int lastRow)
{
    const QString address =
        firstCol + QString::number(firstRow) + QLatin1Char(':') + lastCol + QString::number(lastRow);
    d->request(
        {{QStringLiteral("op"), QStringLiteral("SetPrintArea")}, {QStringLiteral("address"), address}});
}

// Recorded so that a later SetVisible(true) opens the saved file.
QString TExl::SaveBook(const QString &path)
{
    m_path = QFileInfo(path).absoluteFilePath();
    return d->request({{QStringLiteral("op"), QStringLiteral("SaveBook")}, {QStringLiteral("path"), m_path}})
        .toString();
}

void TExl::SetVisible(bool visible)
{
    // Hiding after showing returns here without a change, so IsVisible() stays true.
    if (visible == m_visible)
        return;
    if (!visible) {
        // The desktop's program belongs to the operator now; only our own office can be hidden.
        return;
    }
    // The workbook is closed through the helper before the office ends. Without a running office,
    // only the desktop open happens.
    if (d->running()) {
        d->request({{QStringLiteral("op"), QStringLiteral("CloseBook")}});
        d->stop();
    }
    if (!DesktopOpen::open(m_path))
        throw ExlError(ExlText::MsgOfficeFailed + QStringLiteral(" (") + m_path + QStringLiteral(")"));
    m_visible = true;
}

void TExl::QuitApp()
{
    d->stop();
}

QJsonArray TExl::ReadRange(const QString &address)
{
    return d
        ->request({{QStringLiteral("op"), QStringLiteral("ReadRange")}, {QStringLiteral("address"), address}})
        .toArray();
}
