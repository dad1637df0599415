#pragma once

#include <QGroupBox>

#include <vector>

class QLabel;
class QPushButton;
struct TLineView;

// The frame of one line on the lines page: state image, status, command and result texts and the
// two buttons "有効" / "中断", one of them down.
class TfraChanel : public QGroupBox
{
    Q_OBJECT
public:
    TfraChanel(int line, QWidget *parent = nullptr);

    void showLine(const TLineView &view);
    QPushButton *btnWait() const { return m_btnWait; }
    QPushButton *btnStop() const { return m_btnStop; }
    QLabel *lblStatus() const { return m_lblStatus; }
    QLabel *lblCommand() const { return m_lblCommand; }
    QLabel *lblResult() const { return m_lblResult; }

    static constexpr int FrameWidth = 370;
    static constexpr int FrameHeight = 84;

signals:
    void enableClicked(int line);
    void stopClicked(int line);

private:
    int m_line;
    QLabel *m_imgTel;
    QLabel *m_lblStatus;
    QLabel *m_lblCommand;
    QLabel *m_lblResult;
    QPushButton *m_btnWait;
    QPushButton *m_btnStop;
};

// The job window's page "回線情報": the legend of the line images, "使用可能な回線がありません。"
// when no line is configured, and one frame per line in two columns.
class TProcessLinesPage : public QWidget
{
    Q_OBJECT
public:
    explicit TProcessLinesPage(QWidget *parent = nullptr);

    // The frames of count lines (once, when the window is first shown).
    void buildFrames(int count);
    TfraChanel *frame(int line) const;
    void showLine(int line, const TLineView &view);

signals:
    void enableClicked(int line);
    void stopClicked(int line);

private:
    QWidget *m_linesArea = nullptr;
    QLabel *m_lblNoLine = nullptr;
    std::vector<TfraChanel *> m_frames;
};
