/*
 * Builds the "回線情報" page: a legend of the three line images, a label shown when there are no
 * lines, and a scroll area holding one fixed-size group box per line, in two columns. Each frame's
 * two exclusive checkable buttons emit enableClicked or stopClicked with the frame's line index,
 * and the page forwards both signals. showLine paints a TLineView into the frame for an index and
 * ignores indices that have no frame.
 */
#include "ProcessLinesPage.h"

#include "JobLines.h"
#include "ProcessLook.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace ProcessLook;

namespace {
const QString TextNoLine = QStringLiteral("使用可能な回線がありません。");
const QString TextLinePrefix = QStringLiteral("ﾁｬﾈﾙ");
const QString TextProcess = QStringLiteral("処理：");
const QString TextResult = QStringLiteral("結果：");
const QString TextEnable = QStringLiteral("有効");
const QString TextPause = QStringLiteral("中断");
} // namespace

TfraChanel::TfraChanel(int line, QWidget *parent)
    : QGroupBox(TextLinePrefix + QString::number(line + 1), parent)
    , m_line(line)
    , m_imgTel(new QLabel(this))
    , m_lblStatus(new QLabel(this))
    , m_lblCommand(new QLabel(this))
    , m_lblResult(new QLabel(this))
    , m_btnWait(new QPushButton(TextEnable, this))
    , m_btnStop(new QPushButton(TextPause, this))
{
    setObjectName(QStringLiteral("fraChanel") + QString::number(line));
    setFixedSize(FrameWidth, FrameHeight);
    m_imgTel->setGeometry(8, 20, 40, 40);
    m_imgTel->setAlignment(Qt::AlignCenter);
    m_lblStatus->setGeometry(56, 18, 120, 18);
    auto *process = new QLabel(TextProcess, this);
    process->setGeometry(56, 38, 40, 18);
    m_lblCommand->setGeometry(96, 38, 180, 18);
    auto *result = new QLabel(TextResult, this);
    result->setGeometry(56, 58, 40, 18);
    m_lblResult->setGeometry(96, 58, 180, 18);
    m_btnWait->setGeometry(288, 18, 72, 28);
    m_btnStop->setGeometry(288, 50, 72, 28);
    for (QPushButton *b : {m_btnWait, m_btnStop})
        b->setCheckable(true);
    // Exclusive grouping keeps exactly one of "有効" and "中断" checked, starting with "有効".
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_btnWait);
    group->addButton(m_btnStop);
    m_btnWait->setChecked(true);
    connect(m_btnWait, &QPushButton::clicked, this, [this] { emit enableClicked(m_line); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { emit stopClicked(m_line); });
}

void TfraChanel::showLine(const TLineView &v)
{
    m_imgTel->setPixmap(lineImage(v.Img));
    m_lblStatus->setText(v.Status);
    // The status is drawn in maroon when the line is used elsewhere, otherwise in the palette's
    // normal text colour.
    setTextColour(m_lblStatus, v.StatusUsedElsewhere ? Maroon : palette().color(QPalette::WindowText));
    m_lblCommand->setText(v.Command);
    m_lblResult->setText(v.Result);
    (v.Enabled ? m_btnWait : m_btnStop)->setChecked(true);
    setTextColour(m_btnWait, v.EnabledCaptionBlue ? EnabledBlue : palette().color(QPalette::ButtonText));
}

// ---------------------------------------------------------------------------------------------
// TProcessLinesPage

TProcessLinesPage::TProcessLinesPage(QWidget *parent)
    : QWidget(parent)
{

    auto *page = this;
    auto *layout = new QVBoxLayout(page);
    auto *legend = new QHBoxLayout;
    const struct
    {
        TLineView::Image image;
        const QString &text;
    } items[] = {{TLineView::Image::Idle, LineTexts::Idle},
                 {TLineView::Image::Ready, LineTexts::Ready},
                 {TLineView::Image::Sending, LineTexts::Sending}};
    for (const auto &item : items) {
        auto *img = new QLabel(page);
        img->setPixmap(lineImage(item.image));
        img->setFixedSize(36, 36);
        img->setAlignment(Qt::AlignCenter);
        legend->addWidget(img);
        legend->addWidget(new QLabel(item.text, page));
        legend->addSpacing(16);
    }
    legend->addStretch();
    layout->addLayout(legend);
    m_lblNoLine = new QLabel(TextNoLine, page);
    m_lblNoLine->setObjectName(QStringLiteral("lblNoLine"));
    m_lblNoLine->setVisible(false);
    layout->addWidget(m_lblNoLine);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(false);
    m_linesArea = new QWidget(scroll);
    m_linesArea->setObjectName(QStringLiteral("pnlLines"));
    // The starting width fits two frame columns with their margins; buildFrames sets the height.
    m_linesArea->resize(10 + 2 * (TfraChanel::FrameWidth + 6), 10);
    scroll->setWidget(m_linesArea);
    layout->addWidget(scroll, 1);
}

void TProcessLinesPage::buildFrames(int count)
{
    m_lblNoLine->setVisible(count == 0);
    for (int i = 0; i < count; ++i) {
        auto *frame = new TfraChanel(i, m_linesArea);
        frame->move(i % 2 == 0 ? 10 : 386, 4 + 88 * (i / 2));
        frame->show();
        connect(frame, &TfraChanel::enableClicked, this, &TProcessLinesPage::enableClicked);
        connect(frame, &TfraChanel::stopClicked, this, &TProcessLinesPage::stopClicked);
        // Frames are appended to m_frames, so the index in the list matches the line number.
        m_frames.push_back(frame);
    }
    // The height covers the rows, rounded up: e.g. 3 lines need 2 rows, so 8 + 176 = 184; no lines
    // gives 8.
    m_linesArea->resize(10 + 2 * (TfraChanel::FrameWidth + 6), 8 + 88 * ((count + 1) / 2));
}

TfraChanel *TProcessLinesPage::frame(int line) const
{
    // An index outside the built frames gives null rather than failing.
    return line >= 0 && size_t(line) < m_frames.size() ? m_frames[size_t(line)] : nullptr;
}

void TProcessLinesPage::showLine(int line, const TLineView &view)
{
    if (TfraChanel *f = frame(line))
        f->showLine(view);
}
