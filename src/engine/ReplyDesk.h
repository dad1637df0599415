#pragma once

#include "Replies.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDoNotSendList;
class TReplyWriter;

namespace Engine {

// The configuration keys of the replies: the opt-out words (comma text; missing: the defaults)
// and the minutes after which a line that went quiet during a run is mailed about (0: never).
namespace ReplyKeys {
inline const QString Section = QStringLiteral("REPLY");
inline const QString OptOutWords = QStringLiteral("OPT_OUT_WORDS");
inline const QString QuietLineMinutes = QStringLiteral("QUIET_LINE_MINUTES");
inline constexpr int DefaultQuietLineMinutes = 10;
} // namespace ReplyKeys

// The opt-out words of the configuration file (the defaults while the key is missing).
QStringList ConfiguredOptOutWords();
void SaveOptOutWords(const QStringList &words);
// The quiet-line minutes of the configuration file (0 and above; the default when unreadable).
int ConfiguredQuietLineMinutes();
void SaveQuietLineMinutes(int minutes);

// What becomes of each received SMS (main thread): it is kept (the reply writer stores it), and
// one that the opt-out rule takes for a request to send no more puts its number on the
// do-not-send set at once, so that every running job skips it from its next pass on, and in
// REMOVENO through the writer. A reply that is no opt-out changes nothing else.
class TReplyDesk
{
public:
    TReplyDesk(TDoNotSendList &doNotSend, TReplyWriter &writer);

    // The name of the job row that holds the number, when a job window holds it; empty otherwise.
    std::function<QString(const QString &number)> nameOf;
    // The clock (date-time); tests set their own.
    std::function<double()> now;

    // One received SMS of line `line` (0-based) whose own number is myTelNo.
    void received(int line, const QString &myTelNo, const QString &phoneNo, const QString &message);

    // The words in use; read again from the configuration file by reloadWords().
    const QStringList &words() const { return m_words; }
    void reloadWords();

private:
    TDoNotSendList &m_doNotSend;
    TReplyWriter &m_writer;
    QStringList m_words;
};

} // namespace Engine
