/*
 * Runs one export on a worker QThread and reports its end on the owner's thread. The worker and
 * the owner share two heap objects through shared_ptr: Shared, holding atomic progress and the
 * cancel flag, and the Outcome the worker writes. finished() is emitted by threadEnded, reached
 * either through the queued QThread::finished connection or through wait(). A generation number
 * keeps a late queued call from ending a newer export.
 */
#include "ExportJob.h"

#include "Exl.h"
#include "PeltoCmn.h"

#include <QThread>

TExportJob::TExportJob(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    // Registered so that Outcome can travel through queued connections to finished().
    qRegisterMetaType<TExportJob::Outcome>();
}

TExportJob::~TExportJob()
{
    // Ends the worker without emitting finished().
    if (m_thread) {
        m_shared->cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

TExportJob::Outcome TExportJob::run(const Request &request, const ExportProgress &progress)
{
    Outcome out;
    out.path = request.path;
    out.kind = request.kind;
    qint64 rows = 0;
    ExportProgress counting = progress;
    // Remembers the last reported position; it becomes out.rows only when the export was written.
    counting.step = [&rows, &progress](qint64 position) {
        rows = position;
        if (progress.step)
            progress.step(position);
    };
    try {
        Fb::Database db(request.database);
        db.open();
        if (request.kind == SendLogExport::Kind::Excel) {
            if (!MakeWorkbook(db, request.path, request.first, request.last, counting, request.templatePath,
                              &out.message)) {
                out.status = Status::Refused;
                return out;
            }
        } else {
            ExportCsvFile(db, request.path, request.first, request.last, counting);
        }
        db.close();
        out.status = Status::Written;
        out.rows = rows;
    } catch (const ExportCancelled &) {
        LogAlways(QStringLiteral("TExportJob.Run cancelled. FileName=") + request.path);
        out.status = Status::Cancelled;
        out.message = ExportText::MsgCancelled;
    } catch (const ExportError &e) {
        out.message = e.message();
    } catch (const ExlError &e) {
        out.message = e.message();
    } catch (const Fb::Error &e) {
        out.message = e.message();
    } catch (const std::exception &e) {
        out.message = QString::fromUtf8(e.what());
    }
    return out;
}

bool TExportJob::start(const Request &request)
{
    if (m_running)
        return false;
    m_running = true;
    // Fresh state per export, so the flags of the previous export cannot leak into this one.
    m_shared = std::make_shared<Shared>();
    m_outcome = std::make_shared<Outcome>();
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<Outcome> outcome = m_outcome;
    m_thread = QThread::create([request, shared, outcome] {
        ExportProgress progress;
        progress.begin = [shared](qint64 maximum) { shared->maximum = maximum; };
        progress.step = [shared](qint64 position) { shared->position = position; };
        progress.cancelled = [shared] { return shared->cancel.load(); };
        *outcome = run(request, progress);
    });
    m_thread->setObjectName(QStringLiteral("SendLogExport"));
    // The end of an export that wait() has already taken care of must not end the next one.
    const quint64 generation = ++m_generation;
    connect(
        m_thread, &QThread::finished, this,
        [this, generation] {
            if (generation == m_generation)
                threadEnded();
        },
        Qt::QueuedConnection);
    m_thread->start();
    return true;
}

void TExportJob::cancel()
{
    if (m_running)
        m_shared->cancel = true;
}

void TExportJob::wait()
{
    if (m_thread) {
        m_thread->wait();
        // Emits finished() right here; the queued call that follows then finds m_thread null.
        threadEnded();
    }
}

void TExportJob::threadEnded()
{
    if (!m_thread)
        return; // wait() handled it already
    // The thread has already finished, so this returns at once.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    const Outcome outcome = *m_outcome;
    // Cleared before emitting, so a receiver can start the next export from its slot.
    m_running = false;
    emit finished(outcome);
}
