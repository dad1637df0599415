#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// What the frame of one line in a job window shows. The send engine writes the texts and the image
// while it sends; the window's "有効" / "中断" buttons switch Enabled.
struct TLineView
{
    enum class Image { Idle, Ready, Sending };
    bool Enabled = true;
    QString Status;
    bool StatusUsedElsewhere = false; // "他で使用中", shown in maroon
    QString Command;
    QString Result;
    Image Img = Image::Idle;
    bool EnabledCaptionBlue = false;
};

namespace LineTexts {
inline const QString Ready = QStringLiteral("待機中");
inline const QString Idle = QStringLiteral("無効");
inline const QString Paused = QStringLiteral("中断中");
inline const QString UsedElsewhere = QStringLiteral("他で使用中");
inline const QString Sending = QStringLiteral("送信中");
} // namespace LineTexts

// The lines of one job window, 0-based.
class TJobLines : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the phone of a line is connected; unset means none is.
    std::function<bool(int)> lineConnected;

    void resize(int count);
    int count() const { return int(m_lines.size()); }
    const TLineView &line(int i) const { return m_lines[size_t(i)]; }
    void setLine(int i, const TLineView &view);

    // "有効" pressed: the line may send for this window.
    void enableLine(int i);
    // "中断" pressed, or the line taken by another window (usedElsewhere).
    void SetChanelStopStatus(int i, bool usedElsewhere);
    // The image for the line's state; nothing for a line outside the list.
    void SetChanelImage(int i);

signals:
    void lineChanged(int i);

private:
    bool connected(int i) const { return lineConnected && lineConnected(i); }
    std::vector<TLineView> m_lines;
};
