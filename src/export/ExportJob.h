#pragma once

#include "FbClient.h"
#include "SendLogExport.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

// One send-log export on a thread of its own with a database connection of its own, so that the
// window that started it keeps answering (its timers, the phones' checks, repaints) and no window
// can close the export's cursor. The thread that starts it hears of the end through finished();
// the progress is read from position() and maximum() while it runs. One export at a time per
// object.
class TExportJob : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        Fb::ConnectParams database;
        QString path; // the target, its extension decided
        SendLogExport::Kind kind = SendLogExport::Kind::Csv;
        QDate first;
        QDate last;
        QString templatePath = SendLogExport::TemplatePath();
    };
    enum class Status {
        Written,   // the target holds the send log of the days
        Refused,   // nothing written: message is the warning for the operator
        Cancelled, // stopped by cancel(): the target is as it was
        Failed     // nothing written: message is the error
    };
    struct Outcome
    {
        Status status = Status::Failed;
        QString message;
        QString path;
        SendLogExport::Kind kind = SendLogExport::Kind::Csv;
        qint64 rows = 0;
    };

    explicit TExportJob(QObject *parent = nullptr);
    // Cancels a running export and waits for its thread.
    ~TExportJob() override;
    TExportJob(const TExportJob &) = delete;
    TExportJob &operator=(const TExportJob &) = delete;

    // Starts the export; false (nothing started) while one runs.
    bool start(const Request &request);
    bool running() const { return m_running; }
    // Asks the running export to stop; it ends soon after with Status::Cancelled unless it had
    // finished already.
    void cancel();
    // Waits until the export has ended and finished() has been emitted (it may be on its way).
    void wait();

    // -1 until the rows are counted.
    qint64 maximum() const { return m_shared->maximum.load(); }
    qint64 position() const { return m_shared->position.load(); }

    // The export in the calling thread with a connection of its own, as the worker runs it.
    static Outcome run(const Request &request, const ExportProgress &progress);

signals:
    void finished(const TExportJob::Outcome &outcome);

private:
    struct Shared
    {
        std::atomic<qint64> maximum{-1};
        std::atomic<qint64> position{0};
        std::atomic<bool> cancel{false};
    };
    // On this object's thread once the worker's thread has ended; also called by wait().
    void threadEnded();

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Outcome> m_outcome;
    QThread *m_thread = nullptr;
    quint64 m_generation = 0;
    bool m_running = false;
};

Q_DECLARE_METATYPE(TExportJob::Outcome)
