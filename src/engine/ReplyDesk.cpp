#include "ReplyDesk.h"

#include "DateTimeUtil.h"
#include "DoNotSendSet.h"
#include "OptOut.h"
#include "PeltoCmn.h"
#include "PhoneText.h"
#include "ReplyWriter.h"

#include <algorithm>

namespace Engine {

QStringList ConfiguredOptOutWords()
{
    // A key that is missing reads as this marker: the defaults. An empty value is no words at all.
    const QString missing = QStringLiteral("\x01");
    const QString stored = ReadIniString(ReplyKeys::Section, ReplyKeys::OptOutWords, missing);
    if (stored == missing)
        return OptOut::DefaultWords;
    return OptOut::SplitWords(stored);
}

void SaveOptOutWords(const QStringList &words)
{
    WriteIniString(ReplyKeys::Section, ReplyKeys::OptOutWords, OptOut::JoinWords(words));
}

int ConfiguredQuietLineMinutes()
{
    bool ok = false;
    const int v = ReadIniString(ReplyKeys::Section, ReplyKeys::QuietLineMinutes,
                                QString::number(ReplyKeys::DefaultQuietLineMinutes))
                      .trimmed()
                      .toInt(&ok);
    return ok && v >= 0 ? v : ReplyKeys::DefaultQuietLineMinutes;
}

void SaveQuietLineMinutes(int minutes)
{
    WriteIniString(ReplyKeys::Section, ReplyKeys::QuietLineMinutes, QString::number(std::max(minutes, 0)));
}

TReplyDesk::TReplyDesk(TDoNotSendList &doNotSend, TReplyWriter &writer)
    : m_doNotSend(doNotSend)
    , m_writer(writer)
    , m_words(ConfiguredOptOutWords())
{}

void TReplyDesk::reloadWords()
{
    m_words = ConfiguredOptOutWords();
}

void TReplyDesk::received(int line, const QString &myTelNo, const QString &phoneNo, const QString &message)
{
    TReply r;
    r.DtRecv = now ? now() : DateTimeUtil::now();
    r.ChNo = line + 1;
    r.MyTelNo = myTelNo;
    r.TelNo = NormalizeTelNo(phoneNo);
    // Line breaks as LF; no control character reaches the database or a CSV file.
    r.Message = CleanSmsMessage(message);
    const QString word = OptOut::MatchingWord(r.Message, m_words);
    // A sender that is no phone number (a service's name) is never put on the list.
    if (!word.isEmpty() && IsSendableTelNo(r.TelNo)) {
        r.OptOut = true;
        const bool known = m_doNotSend.contains(r.TelNo);
        if (!known) {
            m_doNotSend.add(r.TelNo);
            r.Register = true;
            r.Name = nameOf ? nameOf(r.TelNo) : QString();
        }
        LogAlways(QStringLiteral("TReplyDesk.received 配信停止の受信 CH=") + QString::number(r.ChNo) +
                  QStringLiteral(" TEL=") + r.TelNo + QStringLiteral(" 語=") + word +
                  (known ? QStringLiteral(" 禁止番号に登録済み") : QStringLiteral(" 禁止番号に登録")));
    }
    m_writer.post(std::move(r));
}

} // namespace Engine
