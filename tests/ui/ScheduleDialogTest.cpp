// The schedule dialog from the job window: opening on the selected entry, the checks keeping the
// dialog open, the remembered times, the 100-entry limit, and cancelling.
#include "JobWindowTestUtil.h"

#include "DateTimeUtil.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "PeltoCmn.h"
#include "ScheduleSetForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>

namespace {

// Turns a local date and time into the double form taken by the job's schedule setters.
double at(int y, int mo, int d, int h, int mi)
{
    return DateTimeUtil::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi)));
}

class ScheduleDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ini = std::make_unique<TIniFile>(m_dir.filePath(QStringLiteral("peltosms.ini")));
        // A fresh ini file in the temporary folder, so no remembered schedule times carry over
        // between tests.
        Cmn::Ini = m_ini.get();
        // The allowed sending hours 09:00–21:00, which the dialog checks against; the 08:59 start
        // below is refused with a message naming 09:00.
        Cmn::LimitStartTime = *DateTimeUtil::parseTime(QStringLiteral("09:00:00"));
        Cmn::LimitEndTime = *DateTimeUtil::parseTime(QStringLiteral("21:00:00"));
    }
    // Cmn::Ini is cleared here, and the members, m_ini included, are destroyed only after
    // TearDown, so the global never points at a deleted ini.
    void TearDown() override { Cmn::Ini = nullptr; }

    // A window in mode "下表の時間帯" with entries on 1 and 3 March (3 March with a lunch stop).
    TfrmProcess *window()
    {
        auto job = jobWithRows(1);
        job->ScheduleMode = ScheduleModes::BySchedule;
        // Schedule entries are numbered from 1 while the table rows start at 0, so entry 2 (3
        // March) is table row 1.
        job->SetSchStart(1, at(2024, 3, 1, 9, 0));
        job->SetSchEnd(1, at(2024, 3, 1, 17, 0));
        job->SetSchStart(2, at(2024, 3, 3, 10, 15));
        job->SetSchEnd(2, at(2024, 3, 3, 16, 45));
        // Only entry 2 has a lunch stop, which the dialog should show checked when opened on it.
        job->SetSchStopStart(2, at(2024, 3, 3, 11, 30));
        job->SetSchStopEnd(2, at(2024, 3, 3, 12, 30));
        return openWindow(m_host, std::move(job));
    }

    // Presses "追加・編集..." and runs step on the dialog while it is shown.
    void editSchedule(TfrmProcess *w, const std::function<void(TfrmScheduleSet *)> &step)
    {
        bool ran = false;
        // Queued before the click: the click opens the modal dialog, whose own event loop runs
        // this timer, so the dialog is the active modal widget by then.
        QTimer::singleShot(0, w, [&] {
            auto *dialog = qobject_cast<TfrmScheduleSet *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Set only once the dialog was found, so the check after the click reports a dialog
            // that never opened.
            ran = true;
            step(dialog);
            // Rejecting a dialog the step left open lets the click return instead of blocking the
            // test.
            if (dialog->isVisible())
                dialog->reject();
        });
        child<QPushButton>(w, "btnScheEdt")->click();
        EXPECT_TRUE(ran);
    }

    QString ini(const IniKey &key) const { return m_ini->read(key); }

    // Declared before m_ini, so the folder outlives the ini file written into it.
    QTemporaryDir m_dir;
    std::unique_ptr<TIniFile> m_ini;
    TestHost m_host;
};

} // namespace

TEST_F(ScheduleDialogTest, OpensOnTheSelectedEntryAndKeepsOpenUntilTheTimesPass)
{
    std::unique_ptr<TfrmProcess> w(window());
    EXPECT_TRUE(w->sgdSchedule()->isEnabled());
    w->sgdSchedule()->selectRow(1);
    Dialogs::Script script;
    script.answer(Dialogs::Ok);
    editSchedule(w.get(), [&](TfrmScheduleSet *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("スケジュール設定"));
        // The calendar range opens as the single day of the selected entry.
        EXPECT_EQ(d->calendar()->firstDay(), QDate(2024, 3, 3));
        EXPECT_EQ(d->calendar()->lastDay(), QDate(2024, 3, 3));
        EXPECT_EQ(d->dtpStart()->time(), QTime(10, 15));
        EXPECT_EQ(d->dtpEnd()->time(), QTime(16, 45));
        EXPECT_TRUE(d->cbxLunch()->isChecked());
        EXPECT_EQ(d->dtpLunchStart()->time(), QTime(11, 30));
        EXPECT_EQ(d->dtpLunchEnd()->time(), QTime(12, 30));

        d->dtpStart()->setTime(QTime(8, 59));
        d->btnOk()->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(script.texts(),
                  QStringList{QStringLiteral("開始時間の設定が無効です。09:00 以上の時刻にしてください。")});
        EXPECT_EQ(script.shown().at(0).icon, Dialogs::Icon::Warning);

        d->dtpStart()->setTime(QTime(9, 0));
        // Widening to 3–4 March makes OK replace the 3 March entry and add 4 March with the same
        // times and lunch stop, giving three rows.
        d->calendar()->setRange(QDate(2024, 3, 3), QDate(2024, 3, 4));
        d->btnOk()->click();
        EXPECT_FALSE(d->isVisible());
    });
    EXPECT_TRUE(w->modified());
    const TScheduleModel &s = w->state().Schedule;
    ASSERT_EQ(s.rowCount(), 3);
    EXPECT_EQ(s.cellText(1, TScheduleModel::ColStart), QStringLiteral("09:00"));
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColDate), QStringLiteral("2024/03/04"));
    EXPECT_EQ(s.cellText(2, TScheduleModel::ColLunch), QStringLiteral("11:30-12:30"));
    // Accepted times are remembered in the ini file for the next new entry.
    EXPECT_EQ(ini(IniKeys::ScheduleStartTime), QStringLiteral("09:00"));
    EXPECT_EQ(ini(IniKeys::ScheduleEndTime), QStringLiteral("16:45"));
    EXPECT_EQ(ini(IniKeys::ScheduleStopStartTime), QStringLiteral("11:30"));
    EXPECT_EQ(ini(IniKeys::ScheduleStopEndTime), QStringLiteral("12:30"));
}

TEST_F(ScheduleDialogTest, CancellingChangesNothing)
{
    std::unique_ptr<TfrmProcess> w(window());
    m_ini->write(IniKeys::ScheduleStartTime, QStringLiteral("07:30"));
    w->sgdSchedule()->selectRow(0);
    editSchedule(w.get(), [](TfrmScheduleSet *d) {
        d->dtpStart()->setTime(QTime(11, 0));
        d->reject();
    });
    EXPECT_FALSE(w->modified());
    EXPECT_EQ(w->state().Schedule.cellText(0, TScheduleModel::ColStart), QStringLiteral("09:00"));
    EXPECT_EQ(ini(IniKeys::ScheduleStartTime), QStringLiteral("07:30"));
    // The read falls back to 17:00 because the key was never written, not because cancelling wrote
    // it.
    EXPECT_EQ(ini(IniKeys::ScheduleEndTime), QStringLiteral("17:00")); // never written
}

TEST_F(ScheduleDialogTest, NewEntryStartsFromTheRememberedTimesAndStopsAtOneHundred)
{
    m_ini->write(IniKeys::ScheduleStartTime, QStringLiteral("10:00"));
    // "bad" cannot be read as a time, so the dialog uses its own 17:00, and accepting writes 17:00
    // back.
    m_ini->write(IniKeys::ScheduleEndTime, QStringLiteral("bad"));
    auto job = jobWithRows(1);
    job->ScheduleMode = ScheduleModes::BySchedule;
    std::unique_ptr<TfrmProcess> w(openWindow(m_host, std::move(job)));
    // An empty schedule: the dialog offers the remembered times; 98 days are added at once.
    editSchedule(w.get(), [](TfrmScheduleSet *d) {
        EXPECT_EQ(d->dtpStart()->time(), QTime(10, 0));
        EXPECT_EQ(d->dtpEnd()->time(), QTime(17, 0)); // unreadable: the dialog's own default
        EXPECT_FALSE(d->cbxLunch()->isChecked());
        EXPECT_FALSE(d->dtpLunchStart()->isEnabled());
        // 1 April plus 97 days gives 98 days, each added as one entry.
        d->calendar()->setRange(QDate(2024, 4, 1), QDate(2024, 4, 1).addDays(97));
        d->btnOk()->click();
    });
    const TScheduleModel &s = w->state().Schedule;
    ASSERT_EQ(s.entryCount(), 98);
    EXPECT_EQ(ini(IniKeys::ScheduleEndTime), QStringLiteral("17:00"));

    // Five more days, picked backwards: two are added, then the limit message.
    Dialogs::Script script;
    script.answer(Dialogs::Ok);
    editSchedule(w.get(), [](TfrmScheduleSet *d) {
        // Picked from 5 January back to 1 January, yet days are added from the earlier end: 1 and
        // 2 January bring the count from 98 to 100, and 3–5 January are dropped with the message.
        d->calendar()->setRange(QDate(2025, 1, 5), QDate(2025, 1, 1));
        d->btnOk()->click();
    });
    EXPECT_EQ(script.texts(),
              QStringList{QStringLiteral("最大100件しか登録できません。登録を中断しました。")});
    EXPECT_EQ(s.entryCount(), 100);
    // Entries are listed by date, so the April days come first and the two January days fill rows
    // 98 and 99.
    EXPECT_EQ(s.cellText(0, TScheduleModel::ColDate), QStringLiteral("2024/04/01"));
    EXPECT_EQ(s.cellText(98, TScheduleModel::ColDate), QStringLiteral("2025/01/01"));
    EXPECT_EQ(s.cellText(99, TScheduleModel::ColDate), QStringLiteral("2025/01/02"));

    // The deletes beside the schedule ask first.
    w->sgdSchedule()->selectRow(0);
    script.answer(Dialogs::Ok);
    child<QPushButton>(w.get(), "btnScheDel")->click();
    EXPECT_EQ(script.texts().last(),
              QStringLiteral("一覧表で選択されているスケジュールを削除していいですか？"));
    EXPECT_EQ(s.entryCount(), 99);
    script.answer(Dialogs::Ok);
    child<QPushButton>(w.get(), "btnScheAllDel")->click();
    EXPECT_EQ(script.texts().last(), QStringLiteral("一覧表のスケジュールを全て削除していいですか？"));
    EXPECT_EQ(s.entryCount(), 0);
    // The table keeps one row when no entries remain, so rowCount and entryCount differ here.
    EXPECT_EQ(s.rowCount(), 1);
}
