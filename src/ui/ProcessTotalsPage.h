#pragma once

#include <QWidget>

class QLabel;
class TJobTotals;

// The job window's page "集計情報": the three time panels and the six counters of the job's totals.
class TProcessTotalsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TProcessTotalsPage(QWidget *parent = nullptr);

    void showTotals(const TJobTotals &totals);

private:
    QLabel *m_pnlTimes[3] = {};
    QLabel *m_pnlCounters[6] = {};
};
