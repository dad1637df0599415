#include "FailureMail.h"

#include "MailSender.h"
#include "PeltoCmn.h"
#include "SecretBox.h"
#include "TddThread.h"
#include "ThreadLogger.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace Engine {

const QString TFailureMailSender::NotSentAtExit = QStringLiteral("終了のため送信しませんでした");

namespace {
struct Item
{
    TMailJouken mail;
    std::shared_ptr<TThreadLogger> log;
};

void wipe(TMailJouken &mail)
{
    TSecretBox::wipe(mail.SmtpPwd);
    TSecretBox::wipe(mail.PopPwd);
}

void send(Item &item)
{
    QString error;
    const bool ok = SendMail(item.mail, error);
    wipe(item.mail);
    if (item.log)
        item.log->Add(ok ? WorkerTexts::MailSent : error + WorkerTexts::MailSuffix);
}
} // namespace

struct TFailureMailSender::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Item> queue;
    bool busy = false;
    bool stop = false;
    bool ended = false;
};

TFailureMailSender::TFailureMailSender()
    : d(std::make_shared<Shared>())
{}

TFailureMailSender::~TFailureMailSender()
{
    shutdown(0);
}

void TFailureMailSender::post(TMailJouken mail, std::shared_ptr<TThreadLogger> lineLog)
{
    Item item{std::move(mail), std::move(lineLog)};
    std::unique_lock lock(d->mutex);
    if (d->stop) {
        lock.unlock();
        wipe(item.mail);
        if (item.log)
            item.log->Add(NotSentAtExit + WorkerTexts::MailSuffix);
        return;
    }
    if (!m_thread.joinable()) {
        // Started with the first mail: most runs send none.
        try {
            m_thread = std::thread([shared = d] {
                std::unique_lock l(shared->mutex);
                for (;;) {
                    shared->wake.wait(l, [&] { return shared->stop || !shared->queue.empty(); });
                    if (shared->stop)
                        break;
                    Item next = std::move(shared->queue.front());
                    shared->queue.pop_front();
                    shared->busy = true;
                    l.unlock();
                    send(next);
                    l.lock();
                    shared->busy = false;
                    shared->done.notify_all();
                }
                shared->ended = true;
                shared->done.notify_all();
            });
        } catch (const std::system_error &e) {
            // No thread: the mail goes from here, as it always did.
            lock.unlock();
            LogAlways(QStringLiteral("TFailureMailSender.post error. Message=") +
                      QString::fromUtf8(e.what()));
            send(item);
            return;
        }
    }
    d->queue.push_back(std::move(item));
    d->wake.notify_all();
}

bool TFailureMailSender::idle() const
{
    std::lock_guard lock(d->mutex);
    return d->queue.empty() && !d->busy;
}

void TFailureMailSender::shutdown(int boundMs)
{
    std::deque<Item> dropped;
    {
        std::unique_lock lock(d->mutex);
        d->stop = true;
        dropped.swap(d->queue);
        d->wake.notify_all();
        if (m_thread.joinable())
            d->done.wait_for(lock, std::chrono::milliseconds(qMax(boundMs, 0)), [this] { return d->ended; });
    }
    for (Item &item : dropped) {
        wipe(item.mail);
        if (item.log)
            item.log->Add(NotSentAtExit + WorkerTexts::MailSuffix);
    }
    if (!m_thread.joinable())
        return;
    bool ended = false;
    {
        std::lock_guard lock(d->mutex);
        ended = d->ended;
    }
    if (ended) {
        m_thread.join();
    } else {
        LogAlways(QStringLiteral("TFailureMailSender.shutdown a mail is still on its way; not waited for"));
        m_thread.detach();
    }
}

} // namespace Engine
