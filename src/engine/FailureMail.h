#pragma once

#include "MailJouken.h"

#include <memory>
#include <thread>

class TThreadLogger;

namespace Engine {

// Sends the lines' failure mails on a thread of its own, one after the other, so that neither a
// send, nor the stop of a run, nor the end of the program waits for a mail server. The outcome goes
// to the line's log: "送信成功(異常通知メール)", or the error text + "(異常通知メール)".
class TFailureMailSender
{
public:
    TFailureMailSender();
    // shutdown(0)
    ~TFailureMailSender();
    TFailureMailSender(const TFailureMailSender &) = delete;
    TFailureMailSender &operator=(const TFailureMailSender &) = delete;

    // Any thread. After shutdown a mail is only logged as not sent.
    void post(TMailJouken mail, std::shared_ptr<TThreadLogger> lineLog);
    // No mail queued and none being sent.
    bool idle() const;
    // Takes no mail any more and drops the queued ones (each logged as not sent); the mail being
    // sent gets at most boundMs. When it is not done by then the thread is left to end on its own
    // (it holds everything it uses) and the program goes on without it.
    void shutdown(int boundMs);

    // The line log's text for a mail dropped at the end of the program.
    static const QString NotSentAtExit;

private:
    struct Shared;
    std::shared_ptr<Shared> d;
    std::thread m_thread;
};

} // namespace Engine
