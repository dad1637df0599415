#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QTime>

class QCheckBox;
class QPushButton;
class QTimeEdit;

// A calendar that selects one day or a continuous range of days: a click selects a day, a click
// with Shift held extends the selection to the clicked day.
class TRangeCalendar : public QCalendarWidget
{
    Q_OBJECT
public:
    explicit TRangeCalendar(QWidget *parent = nullptr);

    QDate firstDay() const { return m_first; }
    QDate lastDay() const { return m_last; }
    void setRange(const QDate &a, const QDate &b);

private:
    void dayClicked(const QDate &date);
    void paintRange();

    QDate m_anchor, m_first, m_last;
    QDate m_paintedFirst, m_paintedLast;
};

// "スケジュール設定": the days and times of schedule entries. OK is accepted only after the times
// passed their checks; then the times are remembered in section SCHEDULE.
class TfrmScheduleSet : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmScheduleSet(QWidget *parent = nullptr);

    TRangeCalendar *calendar() const { return m_calendar; }
    QTimeEdit *dtpStart() const { return m_dtpStart; }
    QTimeEdit *dtpEnd() const { return m_dtpEnd; }
    QTimeEdit *dtpLunchStart() const { return m_dtpLunchStart; }
    QTimeEdit *dtpLunchEnd() const { return m_dtpLunchEnd; }
    QCheckBox *cbxLunch() const { return m_cbxLunch; }
    QPushButton *btnOk() const { return m_btnOk; }

    // Starts the dialog from an entry's texts ("yyyy/mm/dd", "hh:nn", "hh:nn-hh:nn" or blank,
    // "hh:nn"); a text that does not read leaves its control as it was.
    void setFromRow(const QString &date, const QString &start, const QString &lunch, const QString &end);

    // The checks and the remembering of the times; true when the dialog may close with OK.
    bool confirm();

    static const QString Caption;

private:
    TRangeCalendar *m_calendar;
    QTimeEdit *m_dtpStart;
    QTimeEdit *m_dtpEnd;
    QTimeEdit *m_dtpLunchStart;
    QTimeEdit *m_dtpLunchEnd;
    QCheckBox *m_cbxLunch;
    QPushButton *m_btnOk;
};
