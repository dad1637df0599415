/*
 * Builds the job window's totals page and fills it with a job's figures. The constructor lays out
 * three caption and value rows for the start, current and stop times. Below them it builds a grid
 * of six right-aligned counter panels. showTotals later writes one TJobTotals into those panels.
 * The two fixed arrays m_pnlTimes and m_pnlCounters are the only state the two methods share, so
 * showTotals relies on the constructor having filled every slot in a known order.
 */
#include "ProcessTotalsPage.h"

#include "JobTotals.h"
#include "ProcessLook.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace ProcessLook;

namespace {
const QString TextStartTime = QStringLiteral("開始時間");
const QString TextNowTime = QStringLiteral("現在時間");
const QString TextStopTime = QStringLiteral("停止時間");
const QString TextKind = QStringLiteral("区分");
const QString TextCount = QStringLiteral("件数");
const QString TextSent = QStringLiteral("送信済");
const QString TextSuccess = QStringLiteral("送信成功");
const QString TextFailure = QStringLiteral("送信失敗");
const QString TextDoNotSend = QStringLiteral("禁止番号");
const QString TextUnsent = QStringLiteral("未送信");
const QString TextTotal = QStringLiteral("合計");
} // namespace

TProcessTotalsPage::TProcessTotalsPage(QWidget *parent)
    : QWidget(parent)
{

    auto *page = this;
    auto *layout = new QVBoxLayout(page);
    auto *times = new QGridLayout;
    // Captions and object names pair by index: row i of the times grid gets caption i in column 0
    // and value panel i in column 1.
    const QString timeCaptions[3] = {TextStartTime, TextNowTime, TextStopTime};
    const char *timeNames[3] = {"pnlStartTime", "pnlNowTime", "pnlStopTime"};
    for (int i = 0; i < 3; ++i) {
        QLabel *caption = panel(timeCaptions[i], page);
        setBackground(caption, SkyBlue);
        caption->setFixedWidth(100);
        times->addWidget(caption, i, 0);
        m_pnlTimes[i] = panel(QString(), page);
        m_pnlTimes[i]->setObjectName(QLatin1String(timeNames[i]));
        m_pnlTimes[i]->setFixedWidth(180);
        times->addWidget(m_pnlTimes[i], i, 1);
    }
    // The empty column 2 takes all spare width, so the fixed-width captions and panels stay packed
    // at the left.
    times->setColumnStretch(2, 1);
    layout->addLayout(times);
    layout->addSpacing(16);

    auto *table = new QGridLayout;
    table->setSpacing(1);
    const auto header = [page](const QString &text) {
        QLabel *l = panel(text, page);
        setBackground(l, Grey);
        setTextColour(l, Qt::white);
        return l;
    };
    // The kind header spans columns 0 and 1 because each counter row below uses either one caption
    // across both columns or two nested captions.
    table->addWidget(header(TextKind), 0, 0, 1, 2);
    table->addWidget(header(TextCount), 0, 2);
    const auto caption = [page](const QString &text) {
        QLabel *l = panel(text, page);
        setBackground(l, SkyBlue);
        l->setMinimumWidth(100);
        return l;
    };
    // This TextSent caption spans rows 1 and 2 in column 0 and groups the success and failure
    // captions beside it; row 3 repeats TextSent across both columns for the sent count itself.
    table->addWidget(caption(TextSent), 1, 0, 2, 1);
    table->addWidget(caption(TextSuccess), 1, 1);
    table->addWidget(caption(TextFailure), 2, 1);
    table->addWidget(caption(TextSent), 3, 0, 1, 2);
    table->addWidget(caption(TextDoNotSend), 4, 0, 1, 2);
    table->addWidget(caption(TextUnsent), 5, 0, 1, 2);
    table->addWidget(caption(TextTotal), 6, 0, 1, 2);
    const char *names[6] = {"pnlSuccess", "pnlFailure", "pnlSent", "pnlDoNotSend", "pnlUnsent", "pnlTotal"};
    // Counter i goes to row i + 1 of column 2, so the names order must follow the caption rows,
    // e.g. pnlSent is i = 2 and lands in row 3 beside the second TextSent caption.
    for (int i = 0; i < 6; ++i) {
        m_pnlCounters[i] = panel(QString(), page, Qt::AlignRight | Qt::AlignVCenter);
        m_pnlCounters[i]->setObjectName(QLatin1String(names[i]));
        m_pnlCounters[i]->setFixedWidth(140);
        table->addWidget(m_pnlCounters[i], i + 1, 2);
    }
    table->setColumnStretch(3, 1);
    layout->addLayout(table);
    layout->addStretch();
}

void TProcessTotalsPage::showTotals(const TJobTotals &t)
{
    m_pnlTimes[0]->setText(t.StartText);
    m_pnlTimes[1]->setText(t.CurrentText);
    m_pnlTimes[2]->setText(t.StopText);
    // The order here must match m_pnlCounters as the constructor placed them, e.g. values[2] =
    // t.Sent goes to pnlSent in row 3.
    const qint32 values[6] = {t.Successes, t.Failures, t.Sent, t.DoNotSend, t.Unsent, t.Total};
    for (int i = 0; i < 6; ++i)
        m_pnlCounters[i]->setText(TJobTotals::panelText(values[i]));
}
