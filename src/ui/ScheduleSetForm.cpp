/*
 * Provides the schedule dialog: a calendar that selects a span of days, and time pickers for the
 * sending window and an optional lunch pause. TRangeCalendar keeps an anchor day and a
 * first-to-last span, and paints the span with a background after clearing the span it painted
 * before. TfrmScheduleSet loads its four times from the configuration file and can be prefilled
 * from a schedule row through setFromRow. On OK it runs confirm, which checks the times against
 * the Cmn limits and writes them back before the dialog accepts.
 */
#include "ScheduleSetForm.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "ScheduleModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QVBoxLayout>

const QString TfrmScheduleSet::Caption = QStringLiteral("スケジュール設定");

namespace {
const QString TextPickDays = QStringLiteral("①対象日付を選択してください。範囲選択もできます。");
const QString TextPickTimes = QStringLiteral("②発信する時間帯を入力してください。");
const QString TextLunch = QStringLiteral("お昼休に停止する");
const QString TextTilde = QStringLiteral("～");
const QString TextCancel = QStringLiteral("ｷｬﾝｾﾙ");
const QString TimeFormat = QStringLiteral("HH:mm");
const QColor RangeColour(173, 216, 230);

// Reads the stored text and falls back to the key's default when that text does not parse, so the
// default itself is expected to parse; the value is turned into milliseconds and then a time of
// day.
QTime timeFromIni(const IniKey &key)
{
    const auto t = DateTimeUtil::parseTime(ReadIniString(key.section, key.key, key.defaultValue));
    const auto def = DateTimeUtil::parseTime(key.defaultValue);
    const double v = t ? *t : *def;
    return QTime::fromMSecsSinceStartOfDay(int(DateTimeUtil::toMs(v)));
}

QString hourMin(const QTime &t)
{
    return t.toString(QStringLiteral("HH:mm"));
}

QTimeEdit *timePicker(QWidget *parent)
{
    auto *edit = new QTimeEdit(parent);
    edit->setDisplayFormat(TimeFormat);
    edit->setFixedWidth(70);
    return edit;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TRangeCalendar

TRangeCalendar::TRangeCalendar(QWidget *parent)
    : QCalendarWidget(parent)
{
    // Japanese month and weekday names, weeks from Sunday, whatever the system's locale.
    setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    setFirstDayOfWeek(Qt::Sunday);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setGridVisible(true);
    const QDate today = QDate::currentDate();
    // The calendar starts with today as both the anchor and the whole span.
    setRange(today, today);
    connect(this, &QCalendarWidget::clicked, this, &TRangeCalendar::dayClicked);
}

// The first argument becomes the anchor and the span is ordered, e.g. setRange(10th, 5th) spans
// the 5th to the 10th with the 10th selected.
void TRangeCalendar::setRange(const QDate &a, const QDate &b)
{
    m_anchor = a;
    m_first = std::min(a, b);
    m_last = std::max(a, b);
    setSelectedDate(b);
    paintRange();
}

// A Shift-click stretches the span from the fixed anchor, e.g. anchor the 3rd and Shift-click the
// 8th gives 3 to 8, then Shift-click the 1st gives 1 to 3; a plain click starts a new one-day span
// there.
void TRangeCalendar::dayClicked(const QDate &date)
{
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier) {
        const QDate anchor = m_anchor;
        m_first = std::min(anchor, date);
        m_last = std::max(anchor, date);
        paintRange();
    } else {
        setRange(date, date);
    }
}

void TRangeCalendar::paintRange()
{
    // The previously painted days are cleared first, so a shrinking span leaves no coloured days
    // behind.
    if (m_paintedFirst.isValid())
        for (QDate d = m_paintedFirst; d <= m_paintedLast; d = d.addDays(1))
            setDateTextFormat(d, QTextCharFormat());
    QTextCharFormat f;
    f.setBackground(RangeColour);
    for (QDate d = m_first; d <= m_last; d = d.addDays(1))
        setDateTextFormat(d, f);
    // The painted span is remembered because m_first and m_last can change before the next paint.
    m_paintedFirst = m_first;
    m_paintedLast = m_last;
}

// ---------------------------------------------------------------------------------------------
// TfrmScheduleSet

TfrmScheduleSet::TfrmScheduleSet(QWidget *parent)
    : QDialog(parent)
    , m_calendar(new TRangeCalendar(this))
    , m_dtpStart(timePicker(this))
    , m_dtpEnd(timePicker(this))
    , m_dtpLunchStart(timePicker(this))
    , m_dtpLunchEnd(timePicker(this))
    , m_cbxLunch(new QCheckBox(TextLunch, this))
    , m_btnOk(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("frmScheduleSet"));
    setWindowTitle(Caption);
    m_calendar->setObjectName(QStringLiteral("calDays"));
    m_dtpStart->setObjectName(QStringLiteral("dtpStart"));
    m_dtpEnd->setObjectName(QStringLiteral("dtpEnd"));
    m_dtpLunchStart->setObjectName(QStringLiteral("dtpLunchStart"));
    m_dtpLunchEnd->setObjectName(QStringLiteral("dtpLunchEnd"));
    m_cbxLunch->setObjectName(QStringLiteral("cbxLunch"));

    m_dtpStart->setTime(timeFromIni(IniKeys::ScheduleStartTime));
    m_dtpEnd->setTime(timeFromIni(IniKeys::ScheduleEndTime));
    m_dtpLunchStart->setTime(timeFromIni(IniKeys::ScheduleStopStartTime));
    m_dtpLunchEnd->setTime(timeFromIni(IniKeys::ScheduleStopEndTime));
    // Lunch starts unchecked even though its times were loaded; setFromRow checks it when the row
    // has a lunch pause.
    m_cbxLunch->setChecked(false);
    const auto applyLunch = [this] {
        m_dtpLunchStart->setEnabled(m_cbxLunch->isChecked());
        m_dtpLunchEnd->setEnabled(m_cbxLunch->isChecked());
    };
    connect(m_cbxLunch, &QCheckBox::toggled, this, applyLunch);
    // Run once so the lunch pickers start disabled to match the unchecked box.
    applyLunch();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(TextPickDays, this));
    layout->addWidget(m_calendar);
    layout->addSpacing(6);
    layout->addWidget(new QLabel(TextPickTimes, this));
    auto *times = new QHBoxLayout;
    times->addSpacing(16);
    times->addWidget(m_dtpStart);
    times->addWidget(new QLabel(TextTilde, this));
    times->addWidget(m_dtpEnd);
    times->addSpacing(8);
    // The label shows the allowed limits, formatted as hours and minutes, next to the pickers.
    times->addWidget(new QLabel(
        QLatin1Char('(') + DateTimeUtil::format(DateTimeUtil::PatHourMin, Cmn::LimitStartTime) + TextTilde +
            DateTimeUtil::format(DateTimeUtil::PatHourMin, Cmn::LimitEndTime) + QLatin1Char(')'),
        this));
    times->addStretch();
    layout->addLayout(times);
    auto *lunch = new QHBoxLayout;
    lunch->addSpacing(16);
    lunch->addWidget(m_cbxLunch);
    lunch->addWidget(m_dtpLunchStart);
    lunch->addWidget(new QLabel(TextTilde, this));
    lunch->addWidget(m_dtpLunchEnd);
    lunch->addStretch();
    layout->addLayout(lunch);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(TextCancel, this);
    m_btnOk->setDefault(true);
    buttons->addWidget(m_btnOk);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // OK accepts only when confirm succeeds; otherwise the warning is shown and the dialog stays
    // open.
    connect(m_btnOk, &QPushButton::clicked, this, [this] {
        if (confirm())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmScheduleSet::setFromRow(const QString &date, const QString &start, const QString &lunch,
                                 const QString &end)
{
    // A date that does not parse as yyyy/MM/dd leaves the calendar as it was.
    const QDate d = QDate::fromString(date, QStringLiteral("yyyy/MM/dd"));
    if (d.isValid()) {
        m_calendar->setRange(d, d);
        m_calendar->setCurrentPage(d.year(), d.month());
    }
    // Text that does not parse leaves that picker unchanged.
    const auto setTime = [](QTimeEdit *edit, const QString &text) {
        if (const auto t = DateTimeUtil::parseTime(text))
            edit->setTime(QTime::fromMSecsSinceStartOfDay(int(DateTimeUtil::toMs(*t))));
    };
    setTime(m_dtpStart, start);
    setTime(m_dtpEnd, end);
    if (!lunch.trimmed().isEmpty()) {
        m_cbxLunch->setChecked(true);
        // The lunch text is read as its first five and last five characters, e.g. "12:00～13:00"
        // gives 12:00 and 13:00.
        setTime(m_dtpLunchStart, lunch.left(5));
        setTime(m_dtpLunchEnd, lunch.right(5));
    }
}

bool TfrmScheduleSet::confirm()
{
    // An empty message means the times passed every check.
    const QString error = CheckScheduleTimes(m_dtpStart->time(), m_dtpEnd->time(), m_cbxLunch->isChecked(),
                                             m_dtpLunchStart->time(), m_dtpLunchEnd->time(),
                                             Cmn::LimitStartTime, Cmn::LimitEndTime);
    if (!error.isEmpty()) {
        Dialogs::warning(error, this);
        return false;
    }
    // Only the four times are saved here, and the lunch times are saved even while the box is
    // unchecked.
    WriteIniString(IniKeys::SecSchedule, IniKeys::ScheduleStartTime.key, hourMin(m_dtpStart->time()));
    WriteIniString(IniKeys::SecSchedule, IniKeys::ScheduleEndTime.key, hourMin(m_dtpEnd->time()));
    WriteIniString(IniKeys::SecSchedule, IniKeys::ScheduleStopStartTime.key,
                   hourMin(m_dtpLunchStart->time()));
    WriteIniString(IniKeys::SecSchedule, IniKeys::ScheduleStopEndTime.key, hourMin(m_dtpLunchEnd->time()));
    return true;
}
