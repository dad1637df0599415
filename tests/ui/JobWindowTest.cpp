// The job window offscreen: its defaults, enabling rules, deletes, message count, tags, close query,
// lines page, and a job file written by the tool opened and saved back unchanged.
#include "JobRun.h"
#include "JobWindowTestUtil.h"

#include "DestEntry.h"
#include "Dialogs.h"
#include "PeltoCmn.h"
#include "ProcessSettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

namespace {

// Reports whether the named push button under the window is enabled, so the tests below can
// compare button states as plain booleans.
bool enabled(QWidget *w, const char *name)
{
    return child<QPushButton>(w, name)->isEnabled();
}

// Collects the number column of every destination row, top to bottom, so a test can check that a
// delete renumbers the rows from 1 with no gaps.
QStringList numbersShown(TfrmProcess *w)
{
    QStringList out;
    const auto &m = w->state().Dest;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.cellText(r, TDestModel::ColNo);
    return out;
}

} // namespace

// Constructs a window with no file path, the date-time stamp 45296.5 and window number 2, then
// checks what an empty job looks like before any edit.
TEST(JobWindow, NewWindowDefaults)
{
    TestHost host;
    auto *w = TfrmProcess::Construct(&host, QString(), 45296.5, std::make_unique<TPeltoTelObject>(), 2);
    // Construct hands back a raw pointer; the unique_ptr deletes the window when the test ends.
    std::unique_ptr<TfrmProcess> owner(w);
    w->show();
    // With no file name, the caption is the fixed prefix followed by one blank.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("送信処理 "));
    EXPECT_EQ(w->size(), QSize(800, 590));
    EXPECT_EQ(w->FfrmID(), 2);
    EXPECT_EQ(w->FileNameDt(), 45296.5);
    EXPECT_EQ(w->job().FileNameDt, 45296.5);
    // CurRow is -1 because no run has picked a row yet.
    EXPECT_EQ(w->state().CurRow, -1);
    // The grid shows one blank row even though the job holds no destinations, which is why the
    // count reads 0 rather than 1.
    EXPECT_EQ(w->sgdMain()->model()->rowCount(), 1);
    EXPECT_EQ(w->GetTelCount(), 0);
    EXPECT_EQ(child<QLabel>(w, "pnlCount")->text(), QStringLiteral("0"));
    EXPECT_TRUE(child<QCheckBox>(w, "cbxHasCount")->isChecked());
    EXPECT_EQ(child<QComboBox>(w, "cbxCountKind")->currentText(), QStringLiteral("送信件数"));
    EXPECT_EQ(child<QSpinBox>(w, "edtCount")->value(), 200);
    EXPECT_TRUE(w->titleText().isEmpty());
    EXPECT_FALSE(w->modified());
    EXPECT_FALSE(w->hasFile());
    // Opening a window leaves the host's save command on; the MDI close test below checks it turns
    // off once no job window is left.
    EXPECT_TRUE(host.saveEnabled);
    // No line configured: the label says so, and the job cannot start.
    EXPECT_FALSE(child<QLabel>(w, "lblNoLine")->isHidden());
    // Start is refused for lack of lines, while stop and close stay enabled.
    EXPECT_FALSE(enabled(w, "btnStart"));
    EXPECT_TRUE(enabled(w, "btnStop"));
    EXPECT_TRUE(enabled(w, "btnClose"));
    // "すぐに開始": the schedule and its buttons are disabled.
    EXPECT_FALSE(w->sgdSchedule()->isEnabled());
    EXPECT_FALSE(enabled(w, "btnScheEdt"));
    // The edit toggle exists only with in-place editing allowed.
    EXPECT_FALSE(child<QPushButton>(w, "btnEdit")->isVisibleTo(w));
    // A new job saves its settings as shown.
    w->GetPeltoTelData();
    EXPECT_TRUE(w->job().BasicHasCount);
    EXPECT_EQ(w->job().BasicCount, 200);
    EXPECT_EQ(w->job().Count(), 0);
    EXPECT_EQ(w->job().FileVersion, QStringLiteral("1.0.0"));
}

// SetButtonState takes (running, busy). Idle enables all three buttons; running alone leaves only
// stop; any busy line disables all three, whether or not this window runs.
TEST(JobWindow, ButtonEnablingRules)
{
    TestHost host;
    // Two lines are configured so that the idle case can enable start at all.
    host.lines = 2;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(3)));
    struct Case
    {
        bool running, busy;
        bool start, stop, close;
    };
    for (const Case &c : {Case{false, false, true, true, true}, Case{true, false, false, true, false},
                          Case{false, true, false, false, false}, Case{true, true, false, false, false}}) {
        // Labels any failure inside the loop with the case's two flags.
        SCOPED_TRACE(testing::Message() << "running " << c.running << " busy " << c.busy);
        w->SetButtonState(c.running, c.busy);
        EXPECT_EQ(enabled(w.get(), "btnStart"), c.start);
        EXPECT_EQ(enabled(w.get(), "btnStop"), c.stop);
        EXPECT_EQ(enabled(w.get(), "btnClose"), c.close);
    }
    // While the destinations are being sent, only the destination stop button is enabled; passing
    // false swaps every one of the five buttons.
    w->SetTelsButtonState(true);
    EXPECT_EQ((std::array{enabled(w.get(), "btnTelsAllDel"), enabled(w.get(), "btnTelsDel"),
                          enabled(w.get(), "btnTelsNoIn"), enabled(w.get(), "btnTelsFileIn"),
                          enabled(w.get(), "btnTelsStop")}),
              (std::array{false, false, false, false, true}));
    w->SetTelsButtonState(false);
    EXPECT_EQ((std::array{enabled(w.get(), "btnTelsAllDel"), enabled(w.get(), "btnTelsDel"),
                          enabled(w.get(), "btnTelsNoIn"), enabled(w.get(), "btnTelsFileIn"),
                          enabled(w.get(), "btnTelsStop")}),
              (std::array{true, true, true, true, false}));

    // Locked while running: settings page disabled, destination buttons hidden.
    w->ChangeModeTabs(false);
    EXPECT_FALSE(child<QWidget>(w.get(), "tabSettings")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(w.get(), "btnTelsAllDel")->isVisibleTo(w.get()));
    w->ChangeModeTabs(true);
    EXPECT_TRUE(child<QPushButton>(w.get(), "btnTelsAllDel")->isVisibleTo(w.get()));
}

TEST(JobWindow, DeletingSelectedRowsAsksThenRenumbers)
{
    TestHost host;
    host.lines = 1;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(10)));
    QTableView *grid = w->sgdMain();
    // Selects grid rows 2 to 4, which are the third to fifth destinations, across columns 0 to 10,
    // replacing any earlier selection.
    grid->selectionModel()->select(QItemSelection(grid->model()->index(2, 0), grid->model()->index(4, 10)),
                                   QItemSelectionModel::ClearAndSelect);
    {
        Dialogs::Script script;
        // The scripted Cancel answers the confirmation, so the rows must stay and the window must
        // stay unmodified.
        script.answer(Dialogs::Cancel);
        child<QPushButton>(w.get(), "btnTelsDel")->click();
        // Exactly one dialog appears: a warning with OK and Cancel.
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].icon, Dialogs::Icon::Warning);
        EXPECT_EQ(script.shown()[0].text, QStringLiteral("一覧表で選択されている行を削除していいですか？"));
        EXPECT_EQ(script.shown()[0].buttons, Dialogs::Ok | Dialogs::Cancel);
        EXPECT_EQ(w->GetTelCount(), 10);
        EXPECT_FALSE(w->modified());
    }
    Dialogs::Script script;
    script.answer(Dialogs::Ok);
    child<QPushButton>(w.get(), "btnTelsDel")->click();
    // 10 rows minus the 3 selected leave 7, numbered 1 to 7 again.
    EXPECT_EQ(numbersShown(w.get()),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")}));
    // The row now third is the first row that followed the deleted block.
    EXPECT_EQ(w->state().Dest.row(2).TelNo, QStringLiteral("09000000005"));
    EXPECT_TRUE(w->modified());
    EXPECT_EQ(child<QLabel>(w.get(), "pnlCount")->text(), QStringLiteral("7"));
    // The total label carries two trailing blanks, as the success label does in the file test
    // below.
    EXPECT_EQ(child<QLabel>(w.get(), "pnlTotal")->text(), QStringLiteral("7  "));

    // Delete all: one blank row, the buttons that need rows are disabled.
    script.answer(Dialogs::Ok);
    child<QPushButton>(w.get(), "btnTelsAllDel")->click();
    EXPECT_EQ(script.texts().last(), QStringLiteral("一覧表のデータ全てを削除していいですか？"));
    // Deleting everything leaves the single blank row, so the count drops to 0, and start is
    // disabled even though a line is configured.
    EXPECT_EQ(w->sgdMain()->model()->rowCount(), 1);
    EXPECT_EQ(w->GetTelCount(), 0);
    EXPECT_EQ(child<QLabel>(w.get(), "pnlCount")->text(), QStringLiteral("0"));
    EXPECT_FALSE(enabled(w.get(), "btnTelsDel"));
    EXPECT_FALSE(enabled(w.get(), "btnStart"));
}

// The character count treats CR LF as one character: "あいう", one break and "abc" give 3 + 1 + 3 =
// 7.
TEST(JobWindow, MessageCountAndTags)
{
    TestHost host;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(1)));
    QPlainTextEdit *memo = w->memMessage();
    QLabel *count = w->lblCharCount();
    const auto red = [count] { return count->palette().color(QPalette::WindowText) == QColor(Qt::red); };

    memo->setPlainText(QStringLiteral("あいう\r\nabc"));
    EXPECT_EQ(count->text(), QStringLiteral("7"));
    EXPECT_TRUE(w->modified());
    memo->setPlainText(QString(70, QLatin1Char('a')));
    EXPECT_EQ(count->text(), QStringLiteral("70"));
    // 70 characters is still within the limit; the label turns red only above 70.
    EXPECT_FALSE(red());
    memo->setPlainText(QString(71, QLatin1Char('a')));
    EXPECT_TRUE(red());
    memo->setPlainText(QString(1000, QChar(0x3042)));
    // Large counts are shown with a thousands separator.
    EXPECT_EQ(count->text(), QStringLiteral("1,000"));

    memo->setPlainText(QStringLiteral("こんにちは"));
    // The modified flag is cleared first, so the tag click alone must set it again.
    w->setModified(false);
    child<QPushButton>(w.get(), "btnTagName")->click();
    EXPECT_TRUE(w->modified());
    child<QPushButton>(w.get(), "btnTagZip")->click();
    child<QPushButton>(w.get(), "btnTagAddress")->click();
    // Each tag button adds its tag on a new line; the memo holds LF breaks, and GetPeltoTelData
    // stores CR LF in the job's message.
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("こんにちは\n<#名前#>\n<#郵便番号#>\n<#住所#>"));
    w->GetPeltoTelData();
    EXPECT_EQ(w->job().Message, QStringLiteral("こんにちは\r\n<#名前#>\r\n<#郵便番号#>\r\n<#住所#>"));
}

// A tag button gives the typing back to the memo: what is typed next (a blank first) follows the tag
// instead of pressing the button again.
TEST(JobWindow, TagButtonsGiveTheFocusBackToTheMemo)
{
    TestHost host;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(1)));
    w->show();
    // The window must be active for focus to move between its widgets.
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QPlainTextEdit *memo = w->memMessage();
    memo->setPlainText(QStringLiteral("ご案内"));
    for (const char *name : {"btnTagName", "btnTagZip", "btnTagAddress"}) {
        auto *button = child<QPushButton>(w.get(), name);
        // Gives the button the focus a mouse press would, so the test checks that the button
        // really hands the focus back.
        button->setFocus(Qt::MouseFocusReason); // as the click of a mouse leaves it
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), memo) << name;
        // Types into whatever holds the focus; the expected text shows that each " x" lands right
        // after the tag just inserted.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" x"));
    }
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("ご案内\n<#名前#> x\n<#郵便番号#> x\n<#住所#> x"));
}

// Beside the count, the message as the phones get it over the destinations: the longest after the
// tags are filled and how many go over 70 characters.
TEST(JobWindow, FilledLengthOverTheDestinations)
{
    // Each case sets the message over its destinations and expects the label text and its colour.
    // Worked numbers: the 60-character name plus "様", one break and 14 characters gives 76. The 71
    // is 2 for the name, 1 blank, 8 for the zip, 1 blank and 59 for the address. A tag used twice
    // over 35 characters gives exactly 70, which is not over the limit.
    struct Row
    {
        QString name, zip, address;
    };
    struct Case
    {
        const char *what;
        QString message;
        std::vector<Row> rows;
        QString shown; // empty: nothing shown
        bool red;
    };
    // 60 copies of one character: with "様" it comes to 61, and with the long message it goes over
    // 70.
    const QString longName(60, QChar(0x540D)); // 60 characters
    const QString longAddress =
        QStringLiteral("東京都港区芝公園4-2-8 東京タワー") + QString(40, QChar(0x968E));
    const std::vector<Case> cases = {
        {"no destination", QStringLiteral("<#名前#>様"), {}, QString(), false},
        {"short values",
         QStringLiteral("<#名前#>様"),
         {{QStringLiteral("山田"), {}, {}}},
         QStringLiteral("差込後最大 3 文字　70文字超 0 件"),
         false},
        {"one long name of three",
         QStringLiteral("<#名前#>様\nご来店をお待ちしております。"),
         {{QStringLiteral("山田"), {}, {}}, {longName, {}, {}}, {QString(), {}, {}}},
         QStringLiteral("差込後最大 76 文字　70文字超 1 件"),
         true},
        {"every tag, a long address",
         QStringLiteral("<#名前#> <#郵便番号#> <#住所#>"),
         {{QStringLiteral("佐藤"), QStringLiteral("105-0011"), longAddress},
          {QStringLiteral("鈴木"), QStringLiteral("105-0011"), QStringLiteral("港区")}},
         QStringLiteral("差込後最大 71 文字　70文字超 1 件"),
         true},
        {"a tag twice",
         QStringLiteral("<#住所#><#住所#>"),
         {{{}, {}, QString(35, QLatin1Char('a'))}},
         QStringLiteral("差込後最大 70 文字　70文字超 0 件"),
         false},
        // A CR LF in a value goes out as one line break, a control character not at all.
        {"control characters",
         QStringLiteral("<#名前#>"),
         {{QString(QStringLiteral("a\r\nb") + QChar(0x01) + QLatin1Char('c')), {}, {}}},
         QStringLiteral("差込後最大 4 文字　70文字超 0 件"),
         false},
        {"no tag: every destination the same",
         QString(71, QLatin1Char('a')),
         {{QStringLiteral("a"), {}, {}}, {QStringLiteral("b"), {}, {}}},
         QStringLiteral("差込後最大 71 文字　70文字超 2 件"),
         true},
    };
    for (const Case &c : cases) {
        auto job = std::make_unique<TPeltoTelObject>();
        for (size_t i = 0; i < c.rows.size(); ++i) {
            TCallDataObject *r = job->Add();
            r->OrdNo = qint32(i + 1);
            r->TelNo = QStringLiteral("0900000000") + QString::number(i);
            r->CustName = c.rows[i].name;
            r->ZipCd = c.rows[i].zip;
            r->Address = c.rows[i].address;
        }
        job->TelCount = qint32(c.rows.size());
        TestHost host;
        std::unique_ptr<TfrmProcess> w(openWindow(host, std::move(job)));
        w->memMessage()->setPlainText(c.message);
        TProcessSettingsPage *page = w->settingsPage();
        // The figures are not ready right after the text changes; waits up to five seconds for the
        // page to clear its pending flag before reading the label.
        ASSERT_TRUE(QTest::qWaitFor([page] { return !page->filledLengthPending(); }, 5000)) << c.what;
        QLabel *label = page->lblFilledLength();
        EXPECT_EQ(label->text(), c.shown) << c.what;
        // Red marks that at least one destination goes over 70 characters, matching every case
        // whose count of rows over 70 is non-zero.
        EXPECT_EQ(label->palette().color(QPalette::WindowText) == QColor(Qt::red), c.red) << c.what;
    }
}

// The figures follow the destinations too: an added row with a long name is counted.
TEST(JobWindow, FilledLengthFollowsTheDestinations)
{
    TestHost host;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(2)));
    TProcessSettingsPage *page = w->settingsPage();
    w->memMessage()->setPlainText(QStringLiteral("<#名前#>様"));
    ASSERT_TRUE(QTest::qWaitFor([page] { return !page->filledLengthPending(); }, 5000));
    // The helper's rows carry no names here, so "様" alone gives a longest message of 1 and none
    // over 70.
    EXPECT_EQ(page->filledLength(), (TFilledLength{1, 0}));
    TDestination d;
    d.TelNo = QStringLiteral("09011112222");
    d.CustName = QString(80, QChar(0x540D));
    // A non-negative result means the row was added to the destination model the page watches.
    ASSERT_GE(AddManualDestination(w->state().Dest, d, false, 0, nullptr), 0);
    ASSERT_TRUE(QTest::qWaitFor([page] { return !page->filledLengthPending(); }, 5000));
    // The new 80-character name plus "様" gives 81, one destination over 70.
    EXPECT_EQ(page->filledLength(), (TFilledLength{81, 1}));
}

// Each case drives close() with a modified flag, a scripted answer, a save result and the two
// running conditions, then checks whether the window closes and which messages appear in order. A
// line busy elsewhere is only reported after the save question has been answered No. A running
// window refuses at once, without asking to save.
TEST(JobWindow, CloseQuery)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("job.qjb"));
    const QString asked = QStringLiteral("変更を保存しますか？");
    const QString running = QStringLiteral("実行中です。停止してください。");
    struct Case
    {
        const char *name;
        bool modified;
        int answer; // to the save question
        bool saveSucceeds;
        bool busy;
        bool windowRunning;
        bool closes;
        QStringList shown;
    };
    const Case cases[] = {
        {"unmodified", false, 0, true, false, false, true, {}},
        {"cancel keeps", true, Dialogs::Cancel, true, false, false, false, {asked}},
        {"no closes unsaved", true, Dialogs::No, true, false, false, true, {asked}},
        {"yes saves", true, Dialogs::Yes, true, false, false, true, {asked}},
        {"yes, save failed", true, Dialogs::Yes, false, false, false, false, {asked}},
        {"line sending elsewhere", false, 0, true, true, false, false, {running}},
        {"no, but a line sends", true, Dialogs::No, true, true, false, false, {asked, running}},
        {"this window runs", true, Dialogs::No, true, false, true, false, {running}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.busy = c.busy;
        host.saveSucceeds = c.saveSucceeds;
        // QPointer turns null once the window is deleted, which tells a real close from a refused
        // one.
        QPointer<TfrmProcess> w = openWindow(host, jobWithRows(2), 1, path);
        w->setModified(c.modified);
        w->run()->setJobStopped(!c.windowRunning);
        Dialogs::Script script;
        // An answer of 0 marks cases where no save question is expected, so none is scripted.
        if (c.answer)
            script.answer(c.answer);
        const bool closed = w->close();
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(script.texts(), c.shown);
        // Runs the pending deferred deletes so a closed window is actually gone before the pointer
        // is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w.isNull(), c.closes);
        // host.closed counts the window's close notices to the host: one for a close, none for a
        // refusal.
        EXPECT_EQ(host.closed, c.closes ? 1 : 0);
        if (c.answer == Dialogs::Yes && c.saveSucceeds) {
            EXPECT_EQ(TPeltoTelObject::Load(path)->Count(), 2);
        }
        // Deleting a null pointer does nothing, so this frees only windows that refused to close.
        delete w.data();
        // Removes the saved file so the next case starts without one.
        QFile::remove(path);
    }
}

TEST(JobWindow, ClosingTheSubWindowOfARunningJobIsRefused)
{
    TestHost host;
    QMdiArea area;
    area.resize(900, 700);
    area.show();
    // The window is wrapped in an MDI sub-window, as the main window shows it, so the refusal goes
    // through the sub-window's own close.
    TfrmProcess *w = TfrmProcess::Construct(&host, QString(), 1.0, jobWithRows(1), 1);
    QMdiSubWindow *sub = area.addSubWindow(w);
    sub->show();
    QPointer<QMdiSubWindow> guard(sub);
    w->run()->setJobStopped(false);
    Dialogs::Script script;
    sub->close();
    // Closing while the job runs shows only the running message and leaves the sub-window in the
    // area.
    EXPECT_EQ(script.texts(), QStringList{QStringLiteral("実行中です。停止してください。")});
    EXPECT_EQ(area.subWindowList().size(), 1);

    w->run()->setJobStopped(true);
    sub->close();
    // Once the job is stopped the close goes through, and running deferred deletes destroys the
    // sub-window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(host.closed, 1);
    EXPECT_FALSE(host.saveEnabled); // no other job window left
}

// Three lines give three frames named from 0, titled from 1, laid out two to a row at x 10 and
// 386, with the second row at y 92.
TEST(JobWindow, LinesPageHasOneFramePerLine)
{
    TestHost host;
    host.lines = 3;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(1)));
    EXPECT_TRUE(child<QLabel>(w.get(), "lblNoLine")->isHidden());
    const QPoint places[] = {{10, 4}, {386, 4}, {10, 92}};
    for (int i = 0; i < 3; ++i) {
        TfraChanel *f = w->frame(i);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->objectName(), QStringLiteral("fraChanel%1").arg(i));
        EXPECT_EQ(f->title(), QStringLiteral("ﾁｬﾈﾙ%1").arg(i + 1));
        EXPECT_EQ(f->pos(), places[i]);
        EXPECT_TRUE(f->btnWait()->isChecked());
        // Each frame starts with its wait button checked, so the line is enabled, yet reads "無効"
        // because no phone is connected.
        EXPECT_EQ(f->lblStatus()->text(), QStringLiteral("無効")); // enabled, phone not connected
    }
    // Asking for a frame past the line count returns null.
    EXPECT_EQ(w->frame(3), nullptr);
    // The stop button disables the line in the window's state and shows "中断中"; the wait button
    // enables it again.
    w->frame(1)->btnStop()->click();
    EXPECT_EQ(w->frame(1)->lblStatus()->text(), QStringLiteral("中断中"));
    EXPECT_FALSE(w->state().Lines.line(1).Enabled);
    w->frame(1)->btnWait()->click();
    EXPECT_TRUE(w->state().Lines.line(1).Enabled);
    // The engine's texts reach the frame.
    TLineView v = w->state().Lines.line(0);
    v.Command = QStringLiteral("AT+SMS");
    v.Result = QStringLiteral("成功");
    w->state().Lines.setLine(0, v);
    EXPECT_EQ(w->frame(0)->lblCommand()->text(), QStringLiteral("AT+SMS"));
    EXPECT_EQ(w->frame(0)->lblResult()->text(), QStringLiteral("成功"));
}

TEST(JobWindow, InPlaceEditRefusesANonNumber)
{
    // The grid-edit switch is global, so its value is saved here and put back at the end.
    const bool saved = Cmn::CanGridEdit;
    Cmn::CanGridEdit = true;
    TestHost host;
    std::unique_ptr<TfrmProcess> w(openWindow(host, jobWithRows(2)));
    auto *edit = child<QPushButton>(w.get(), "btnEdit");
    EXPECT_TRUE(edit->isVisibleTo(w.get()));
    edit->click();
    QTableView *grid = w->sgdMain();
    // The channel column of the second row, which should accept only integers.
    const QModelIndex cell = grid->model()->index(1, TDestModel::ColChNo);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    auto *editor = grid->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    Dialogs::Script script;
    editor->setText(QStringLiteral("二"));
    // Commits the editor's text as the delegate would when editing ends; the non-number is refused
    // with a message, and ChNo keeps -1.
    grid->itemDelegate()->setModelData(editor, grid->model(), cell);
    EXPECT_EQ(script.texts(), QStringList{QStringLiteral("「ﾁｬﾝﾈﾙ」には整数を入力してください。")});
    EXPECT_EQ(w->state().Dest.row(1).ChNo, -1);
    edit->click(); // up again: read-only
    // Clicking the edit toggle a second time makes the cells read-only again.
    EXPECT_FALSE(grid->model()->flags(cell) & Qt::ItemIsEditable);
    Cmn::CanGridEdit = saved;
}

// A job file written by the command-line tool opens in a window and, with nothing changed, saves
// back byte for byte; the window's save replaces the file atomically and updates its caption.
TEST(JobWindow, ToolWrittenFileSavesBackUnchanged)
{
    // The JSON below is handed to the command-line tool, whose "job write" command produces the
    // .qjb file that the window then opens.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString json = dir.filePath(QStringLiteral("job.json"));
    const QString file = dir.filePath(QStringLiteral("春.qjb"));
    writeAll(json, R"({
  "Title": "春のご案内", "Message": "<#名前#>様\r\nご来店ください～", "ScheduleMode": 1,
  "FileNameDt": "2024/01/05 09:30:12",
  "SchStart": ["2024/03/01 09:00", "2024/03/02 09:00:30"],
  "SchEnd": ["2024/03/01 17:00", "2024/03/02 18:00"],
  "SchStopStart": ["2024/03/01 12:00"], "SchStopEnd": ["2024/03/01 13:00"],
  "BasicHasCount": true, "BasicCountKind": 1, "BasicCount": 50,
  "DtFrom": "2024/03/01 09:00:05", "DtTo": "2024/03/01 17:00:00",
  "TelCount": 3, "ConOKCnt": 1, "ConNGCnt": 1, "CallCnt": 2, "NotCallCnt": 0, "NonCnt": 1, "TotalCnt": 3,
  "Rows": [
    {"OrdNo": 1, "TelNo": "09011112222", "CustName": "山田", "ZipCd": "100-0001", "Address": "東京都",
     "DtFrom": {"raw": 45352.37506}, "ProcSec": 4, "ExecNum": "1", "ResultNm": "成功", "ResultCd": 1,
     "MyTelNo": "08000000001", "ChNo": 1},
    {"OrdNo": 2, "TelNo": "09011113333", "ResultNm": "失敗", "ResultCd": 2, "ExecNum": "2",
     "ExtraItems": ["", "x"]},
    {"OrdNo": 3, "TelNo": "09011114444"}
  ]
})");
    QProcess tool;
    // PELTOSMS_TOOL is a build-time macro giving the tool's path.
    tool.start(QStringLiteral(PELTOSMS_TOOL), {QStringLiteral("job"), QStringLiteral("write"), json, file});
    ASSERT_TRUE(tool.waitForFinished(60000));
    // On a non-zero exit, the tool's standard error is printed with the failure.
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QByteArray original = readAll(file);
    ASSERT_FALSE(original.isEmpty());

    TestHost host;
    host.lines = 1;
    auto job = TPeltoTelObject::Load(file);
    std::unique_ptr<TfrmProcess> w(openWindow(host, std::move(job), 1, file));
    EXPECT_EQ(w->titleText(), QStringLiteral("春のご案内"));
    EXPECT_EQ(w->GetTelCount(), 3);
    // The start time is shown as date and hours:minutes, so 09:00:05 reads 09:00.
    EXPECT_EQ(child<QLabel>(w.get(), "pnlStartTime")->text(), QStringLiteral("2024/03/01 09:00"));
    EXPECT_EQ(child<QLabel>(w.get(), "pnlSuccess")->text(), QStringLiteral("1  "));
    // The first schedule row's lunch column pairs the single stop start with its stop end.
    EXPECT_EQ(w->state().Schedule.cellText(0, TScheduleModel::ColLunch), QStringLiteral("12:00-13:00"));
    // The second schedule date, 2024/03/02, falls on a Saturday.
    EXPECT_EQ(w->state().Schedule.cellText(1, TScheduleModel::ColWeekday), QStringLiteral("土"));
    // Count kind 1 shows "成功件数", where a new window shows "送信件数".
    EXPECT_EQ(child<QComboBox>(w.get(), "cbxCountKind")->currentText(), QStringLiteral("成功件数"));
    EXPECT_TRUE(w->lblStatus()->text().isEmpty());
    // The progress bar stays hidden while nothing runs.
    EXPECT_FALSE(w->progressBar()->isVisible());

    w->GetPeltoTelData();
    w->SaveProcessFile();
    // With nothing changed, the saved bytes must equal what the tool wrote.
    EXPECT_EQ(readAll(file), original);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("送信処理 春.qjb"));
    EXPECT_FALSE(w->modified());

    // An edit reaches the file; the history copy carries the window's stamp and number.
    Cmn::HistoryDir = dir.path();
    w->memMessage()->setPlainText(QStringLiteral("変更"));
    w->GetPeltoTelData();
    w->SaveProcessFile();
    EXPECT_EQ(TPeltoTelObject::Load(file)->Message, QStringLiteral("変更"));
    w->CopyToHistory();
    // The history name comes from the job's FileNameDt, 2024/01/05 09:30:12, giving
    // 20240105_093012, and from window number 1, giving Form01.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("20240105_093012_Form01.qjb"))), readAll(file));

    // A failing save leaves the window as it was.
    w->setModified(true);
    // Saving into a folder that does not exist throws EJobError and leaves both the modified flag
    // and the file path as they were.
    EXPECT_THROW(w->SaveProcessFile(dir.filePath(QStringLiteral("missing/x.qjb"))), EJobError);
    EXPECT_TRUE(w->modified());
    EXPECT_EQ(w->filePath(), file);
    Cmn::HistoryDir.clear();
}
