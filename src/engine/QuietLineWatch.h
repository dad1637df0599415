#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class TLineManager;
class TdmCmn;

namespace Engine {

class TSendEngine;

namespace QuietLineTexts {
inline const QString SubjectDown = QStringLiteral("SMS回線切断通知");
inline const QString SubjectBack = QStringLiteral("SMS回線復旧通知");
inline const QString BodyDown =
    QStringLiteral("管理者どの\r\n\r\nお世話になります。ペルトです。\r\n"
                   "送信中のジョブがありますが、次の回線が %1 分以上つながっていません。\r\n"
                   "携帯電話と通信設定をご確認お願いいたします。\r\n\r\n");
inline const QString BodyBack = QStringLiteral("管理者どの\r\n\r\nお世話になります。ペルトです。\r\n"
                                               "切断をお知らせした次の回線がつながりました。\r\n\r\n");
inline const QString LineItem = QStringLiteral("回線: ﾁｬﾈﾙ%1 %2\r\n");
inline const QString PortItem = QStringLiteral("ポート: %1\r\n");
inline const QString NumberItem = QStringLiteral("電話番号: %1\r\n");
inline const QString SinceItem = QStringLiteral("切断: %1\r\n");
inline const QString BackItem = QStringLiteral("復旧: %1\r\n");
} // namespace QuietLineTexts

// Watches the lines for one that went quiet: a line whose phone has not been connected for more
// than the configured minutes (ReplyKeys::QuietLineMinutes; 0: never) while at least one job runs
// is mailed about once to the failure mail's recipients, through the failure mail's server, and
// once more when its phone is back. Looks at every line check (AndroidTimer, 10 s): the time a line
// went quiet is that of the first check that found it without its phone. The mails go through the
// send engine's mail thread; nothing here waits for a mail server. Main thread.
class TQuietLineWatch : public QObject
{
    Q_OBJECT
public:
    TQuietLineWatch(TSendEngine &engine, TLineManager &lines, TdmCmn &dm, QObject *parent = nullptr);

    // The clock (date-time); tests set their own.
    std::function<double()> now;

    // One look at every line.
    void check();

    // How many mails were handed to the mail thread so far (down and back).
    int mailsPosted() const { return m_posted; }

private:
    struct LineWatch
    {
        double quietSince = 0.0; // 0: connected
        bool mailed = false;     // the line's "down" mail went
        QString number;          // the phone's own number, last seen connected
    };
    void post(int line, bool back, const LineWatch &w, int minutes, double at);

    TSendEngine &m_engine;
    TLineManager &m_lines;
    TdmCmn &m_dm;
    std::vector<LineWatch> m_watch;
    int m_posted = 0;
};

} // namespace Engine
