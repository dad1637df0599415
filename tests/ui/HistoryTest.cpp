// The history search: its statements, the rows it lists against a real database, the count panel
// and the opening of a run's job copy.
#include "Dialogs.h"
#include "HistoryForm.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// Checks the WHERE text and parameter list HistoryFilter builds for each mix of date boxes and
// title. Both dates carry a time of day, but only the day reaches the SQL: the From day 2024/03/01
// is an inclusive lower bound, and the To day 2024/03/05 becomes the exclusive bound '2024/03/06',
// so the whole To day is covered. The title never enters the statement text. It goes into Params
// wrapped in '%', so the quote in O'Neil stays data.
TEST(HistoryFilter, StatementTextsByCondition)
{
    struct Case
    {
        bool useFrom;
        bool useTo;
        const char *title;
        const char *sql;
        const char *param; // nullptr: none
    };
    const Case cases[] = {
        {true, true, "", "where ( DT_FROM >= '2024/03/01' ) and ( DT_FROM < '2024/03/06' )", nullptr},
        {true, false, "", "where DT_FROM >= '2024/03/01'", nullptr},
        {false, true, "", "where DT_FROM < '2024/03/06'", nullptr},
        {false, false, "", "", nullptr},
        {false, false, "定期", "where TITLE like ?", "%定期%"},
        {true, false, "定期", "where DT_FROM >= '2024/03/01'and TITLE like ?", "%定期%"},
        {true, true, "O'Neil",
         "where ( DT_FROM >= '2024/03/01' ) and ( DT_FROM < '2024/03/06' )and TITLE like ?", "%O'Neil%"},
    };
    for (const Case &c : cases) {
        TSearchCondition cond;
        cond.UseFrom = c.useFrom;
        cond.FromDate = Days("2024/03/01 10:30:00");
        cond.UseTo = c.useTo;
        cond.ToDate = Days("2024/03/05 18:00:00");
        cond.Title = u(c.title);
        const THistoryFilter f = HistoryFilter(cond);
        EXPECT_EQ(f.Sql, u(c.sql));
        EXPECT_EQ(f.Params, c.param ? QStringList{u(c.param)} : QStringList());
    }
}

// Runs each test against a real database with a shown TfrmHistory. Its two callbacks only append
// to m_calls, so tests can check what the form asked for and in what order. The model sits under a
// QAbstractItemModelTester in Fatal mode, so any model signal or index inconsistency stops the
// test at once.
class History : public UiDbTest
{
protected:
    void SetUp() override
    {
        UiDbTest::SetUp();
        // The first callback receives the path to open and reports success. The second receives
        // the enable/disable switch, logged as "enable" or "disable".
        m_form = new TfrmHistory(*m_dm, {[this](const QString &p) {
                                             m_calls << u("open ") + p;
                                             return true;
                                         },
                                         [this](bool on) { m_calls << (on ? u("enable") : u("disable")); }});
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_form->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        m_form->show();
    }
    void TearDown() override
    {
        // The tester goes first, while the model it watches still exists.
        m_tester.reset();
        // If the form was already destroyed during the test, the QPointer yields null, and
        // deleting null does nothing.
        delete m_form.data();
        UiDbTest::TearDown();
    }
    // Inserts one HISTORY row with a fixed DT_CREATE and FILE_NAME 'run<no>.qjb'. A null from or
    // to becomes SQL null, and quotes in the title are doubled. For example, addRun(3, "2024/03/05
    // 23:59:59", nullptr, "臨時") stores DT_TO null and FILE_NAME 'run3.qjb'.
    void addRun(int no, const char *from, const char *to, const char *title, int total = 10)
    {
        const auto ts = [](const char *t) { return t ? u("'") + u(t) + u("'") : u("null"); };
        exec(u("insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, DT_TO, TITLE, TOTAL, FILE_NAME) values (") +
             QString::number(no) + u(", '2024/02/01 09:00:00', ") + ts(from) + u(", ") + ts(to) + u(", '") +
             u(title).replace(u("'"), u("''")) + u("', ") + QString::number(total) + u(", 'run") +
             QString::number(no) + u(".qjb')"));
    }
    // Dates are given as yyyy/MM/dd. A nullptr unchecks that box and leaves the date edit as it
    // was.
    void setDays(const char *from, const char *to)
    {
        m_form->cbxFromDate()->setChecked(from != nullptr);
        if (from)
            m_form->dtpFromDate()->setDate(QDate::fromString(u(from), u("yyyy/MM/dd")));
        m_form->cbxToDate()->setChecked(to != nullptr);
        if (to)
            m_form->dtpToDate()->setDate(QDate::fromString(u(to), u("yyyy/MM/dd")));
    }
    // The shown cells of the listed rows: "No.|作成日時|タイトル|開始日時|終了日時|合計件数".
    QStringList listed() const
    {
        QStringList out;
        const QAbstractItemModel *m = m_form->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cols;
            // Only the visible columns are read, so the hidden file-name column never appears in
            // the joined text.
            for (int c = 0; c < THistoryModel::VisibleColumns; ++c)
                cols << m->index(r, c).data().toString();
            out << cols.join(QLatin1Char('|'));
        }
        return out;
    }
    // Reads the model's rows directly, in the order they are listed.
    QStringList titles() const
    {
        QStringList out;
        for (const THistoryRow &r : m_form->model()->rows())
            out << r.Title;
        return out;
    }
    // Selects whole rows and makes the first listed one current without touching the selection. An
    // empty list leaves nothing selected and the current index unchanged.
    void selectRows(std::initializer_list<int> rowsToSelect)
    {
        QItemSelectionModel *s = m_form->sgdMain()->selectionModel();
        s->clearSelection();
        for (int r : rowsToSelect)
            s->select(m_form->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (rowsToSelect.size() > 0)
            s->setCurrentIndex(m_form->model()->index(*rowsToSelect.begin(), 0),
                               QItemSelectionModel::NoUpdate);
    }

    Dialogs::Script m_dialogs;
    // A QPointer, because tests can make the form destroy itself; it then reads as null instead of
    // dangling.
    QPointer<TfrmHistory> m_form;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    QStringList m_calls;
};

// The four runs straddle the day bounds. Run 1 at 02/29 23:59:59 and run 4 at 03/06 00:00:00 fall
// outside 03/01–03/05, while run 2 at exactly 03/01 00:00:00 and run 3 at 03/05 23:59:59 fall
// inside.
TEST_F(History, DaysAndTitleSelectRunsNewestFirst)
{
    addRun(1, "2024/02/29 23:59:59", "2024/03/01 01:00:00", "定期A");
    addRun(2, "2024/03/01 00:00:00", "2024/03/01 12:00:00", "定期B", 1234);
    addRun(3, "2024/03/05 23:59:59", nullptr, "臨時");
    addRun(4, "2024/03/06 00:00:00", "2024/03/06 01:00:00", "定期C");
    EXPECT_EQ(m_form->windowTitle(), u("送信履歴・検索"));
    EXPECT_EQ(m_form->minimumSize(), QSize(800, 590));
    EXPECT_TRUE(m_form->cbxFromDate()->isChecked());
    EXPECT_FALSE(m_form->cbxToDate()->isChecked());
    EXPECT_EQ(m_form->dtpFromDate()->date(), QDate::currentDate());
    EXPECT_EQ(m_form->ShownRowCount(), 0); // nothing is searched before "検索"

    setDays("2024/03/01", "2024/03/05");
    m_form->btnSearch()->click();
    // Rows come in descending HIS_NO order, and the No. column is the listed position rather than
    // HIS_NO: run 3 shows as 1. Run 3's null DT_TO shows as an empty cell.
    EXPECT_EQ(listed(),
              (QStringList{u("1|2024/02/01 09:00:00|臨時|2024/03/05 23:59:59||10"),
                           u("2|2024/02/01 09:00:00|定期B|2024/03/01 00:00:00|2024/03/01 12:00:00|1234")}));
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("2"));
    EXPECT_FALSE(m_form->ProgressBar()->isVisible());
    EXPECT_TRUE(m_form->sgdMain()->isColumnHidden(THistoryModel::ColFileName));
    SaveShot(m_form, QStringLiteral("history"));

    // With both boxes unchecked there is no WHERE clause, so all four runs are listed, giving the
    // bare select found in the log below.
    setDays(nullptr, nullptr);
    m_form->btnSearch()->click();
    EXPECT_EQ(titles(), (QStringList{u("定期C"), u("臨時"), u("定期B"), u("定期A")}));

    setDays("2024/03/01", nullptr);
    m_form->edtTitle()->setText(u("定期"));
    m_form->btnSearch()->click();
    EXPECT_EQ(titles(), (QStringList{u("定期C"), u("定期B")}));

    // The To bound alone with the title 定期 drops 定期C by date and 臨時 by title.
    setDays(nullptr, "2024/03/05");
    m_form->edtTitle()->setText(u("定期"));
    m_form->btnSearch()->click();
    EXPECT_EQ(titles(), (QStringList{u("定期B"), u("定期A")}));
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("2"));

    // Each search logs both a count statement and the row select with the same condition. A bound
    // parameter is logged after the statement as Params.
    const QString log = logText();
    EXPECT_TRUE(log.contains(u("SQL=select count(*) cnt from HISTORY where ( DT_FROM >= '2024/03/01' ) and "
                               "( DT_FROM < '2024/03/06' )\r\n")));
    EXPECT_TRUE(log.contains(u("SQL=select * from HISTORY where ( DT_FROM >= '2024/03/01' ) and "
                               "( DT_FROM < '2024/03/06' ) order by HIS_NO desc\r\n")));
    EXPECT_TRUE(log.contains(u("SQL=select * from HISTORY  order by HIS_NO desc\r\n")));
    EXPECT_TRUE(
        log.contains(u("SQL=select count(*) cnt from HISTORY where DT_FROM >= '2024/03/01'and TITLE like ? "
                       "Params='%定期%'\r\n")));
}

// The typed title is bound as the LIKE parameter. Quote tricks therefore match nothing and delete
// nothing, while '%' and '_' inside it still act as the database's wildcards. For example, "100%"
// matches 達成率100% because the trailing % can match nothing, and "%" alone matches all four runs.
// The final count proves no row was removed.
TEST_F(History, TitleFragmentIsDataWithTheDatabasesWildcards)
{
    addRun(1, "2024/03/01 09:00:00", nullptr, "O'Neil様向け");
    addRun(2, "2024/03/01 10:00:00", nullptr, "達成率100%");
    addRun(3, "2024/03/01 11:00:00", nullptr, "A_B案内");
    addRun(4, "2024/03/01 12:00:00", nullptr, "AXB案内");
    setDays(nullptr, nullptr);
    struct Case
    {
        const char *typed;
        QStringList found;
    };
    const Case cases[] = {
        {"O'Neil", {u("O'Neil様向け")}},
        {"' or '1'='1", {}},
        {"'); delete from HISTORY; --", {}},
        {"A_B", {u("AXB案内"), u("A_B案内")}}, // "_" stands for any one character
        {"100%", {u("達成率100%")}},
        {"%", {u("AXB案内"), u("A_B案内"), u("達成率100%"), u("O'Neil様向け")}},
    };
    for (const Case &c : cases) {
        m_form->edtTitle()->setText(u(c.typed));
        m_form->btnSearch()->click();
        EXPECT_EQ(titles(), c.found) << c.typed;
        EXPECT_EQ(m_form->pnlTelsCount()->text(), QString::number(c.found.size())) << c.typed;
    }
    EXPECT_EQ(rows(u("select count(*) from HISTORY")), QStringList{u("4")});
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// With no matching run the grid still holds one blank row: six empty cells joined as "|||||".
// Double-clicking it gives a warning instead of calling either callback.
TEST_F(History, OneRunNoRunAndTheBlankRow)
{
    addRun(7, "2024/03/01 09:00:00", nullptr, "単発");
    // Equal From and To days still find the run, since the upper bound is the next day.
    setDays("2024/03/01", "2024/03/01");
    m_form->btnSearch()->click();
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("1"));
    EXPECT_EQ(m_form->model()->rowCount(), 1);

    setDays("2025/01/01", nullptr);
    m_form->btnSearch()->click();
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("0"));
    EXPECT_EQ(listed(), QStringList{u("|||||")});

    selectRows({0});
    m_form->sgdMainDblClick();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u("対象履歴は０件です。")});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(m_calls.isEmpty());
}

// The two double-clicks with the wrong number of rows selected only show messages and call
// nothing. A single row is always bracketed by disable and enable. The open callback is called
// only when the run's file exists under Cmn::HistoryDir.
TEST_F(History, OpeningAJobCopy)
{
    addRun(1, "2024/03/01 09:00:00", nullptr, "古い");
    addRun(2, "2024/03/02 09:00:00", nullptr, "新しい");
    // Only run2.qjb is created, and empty, since only its existence is checked; run1.qjb never
    // exists.
    QFile copy(Cmn::HistoryDir + u("/run2.qjb"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    setDays(nullptr, nullptr);
    m_form->btnSearch()->click();

    selectRows({});
    m_form->sgdMainDblClick();
    selectRows({0, 1});
    m_form->sgdMainDblClick();
    EXPECT_EQ(m_dialogs.texts(), (QStringList{u("行選択してください。"), u("１行だけ選択してください。")}));
    EXPECT_TRUE(m_calls.isEmpty());

    selectRows({0}); // the newest run, whose copy exists
    m_form->sgdMainDblClick();
    EXPECT_EQ(m_calls,
              (QStringList{u("disable"), u("open ") + Cmn::HistoryDir + u("/run2.qjb"), u("enable")}));

    m_calls.clear();
    m_dialogs.clear();
    selectRows({1}); // its copy was deleted
    m_form->sgdMainDblClick();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u("履歴ファイルが見つかりません。")});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(m_calls, (QStringList{u("disable"), u("enable")}));
    const QString log = logText();
    // "begin" is logged for each of the four double-clicks but "end" only for the two single-row
    // ones. The selection refusals therefore return before the end entry.
    EXPECT_EQ(log.count(u("TfrmHistory.PeltoTelFileOpen begin")), 4);
    EXPECT_EQ(log.count(u("TfrmHistory.PeltoTelFileOpen end")), 2);
}

// After TOTAL is dropped, the second search must fail. The form then shows one error box, resets
// the count to 0, hides the progress bar, leaves the search button enabled and keeps the data.
TEST_F(History, AFailingStatementShowsTheErrorBox)
{
    addRun(1, "2024/03/01 09:00:00", nullptr, "一件");
    setDays(nullptr, nullptr);
    m_form->btnSearch()->click();
    exec(u("alter table HISTORY drop TOTAL"));
    m_form->btnSearch()->click();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("0"));
    EXPECT_FALSE(m_form->ProgressBar()->isVisible());
    EXPECT_TRUE(m_form->btnSearch()->isEnabled());
    EXPECT_EQ(rows(u("select TITLE from HISTORY")), QStringList{u("一件")});
}

// The block inserts 100,000 runs numbered 1 to 100,000. A zero-interval timer fires only when the
// event loop runs, so more than one tick shows that the search keeps processing events while it
// reads. The progress maximum matches the total row count. The count panel groups digits as
// "100,000".
TEST_F(History, ALargeHistoryIsListedWhileEventsKeepRunning)
{
    exec(u("execute block as declare i integer = 0; begin while (i < 100000) do begin "
           "insert into HISTORY (HIS_NO, DT_CREATE, DT_FROM, TITLE, TOTAL, FILE_NAME) values "
           "(:i + 1, '2024/03/01 09:00:00', '2024/03/01 09:00:00', '大量' || :i, 1, 'x.qjb'); i = i + 1; end "
           "end"));
    setDays(nullptr, nullptr);
    int ticks = 0;
    int maximum = 0;
    int listedWhileReading = 0; // the newest runs show before the oldest are read
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        ++ticks;
        if (m_form->ProgressBar()->isVisible()) {
            maximum = m_form->ProgressBar()->maximum();
            // Only partial states count, so a nonzero value proves rows were listed before reading
            // finished.
            if (m_form->ShownRowCount() < 100000)
                listedWhileReading = std::max(listedWhileReading, m_form->ShownRowCount());
        }
    });
    tick.start(0);
    m_form->btnSearch()->click();
    tick.stop();
    EXPECT_EQ(m_form->pnlTelsCount()->text(), u("100,000"));
    EXPECT_EQ(m_form->model()->rows().front().HisNo, 100000);
    EXPECT_EQ(m_form->model()->rows().back().HisNo, 1);
    EXPECT_GT(ticks, 1); // the search let events run while it read
    EXPECT_EQ(maximum, 100000);
    EXPECT_GT(listedWhileReading, 0);

    // Closing the window meanwhile stops the reading; the window goes once the search returns.
    QTimer::singleShot(0, m_form, [this] { m_form->close(); });
    m_form->btnSearch()->click();
    for (int i = 0; i < 100 && m_form && m_form->isVisible(); ++i)
        QTest::qWait(20);
    EXPECT_TRUE(m_form.isNull() || !m_form->isVisible());

    // Destroyed outright while rows arrive (as at program exit): the reading stops, nothing is left.
    m_tester.reset();
    delete m_form.data();
    // This form has empty callbacks and no model tester, and it searches all runs because the From
    // box is unchecked.
    auto *form = new TfrmHistory(*m_dm, {});
    form->cbxFromDate()->setChecked(false);
    form->show();
    const QPointer<TfrmHistory> watch(form);
    QTimer killer;
    // The form is deleted from inside its own SearchHistory as soon as a row shows. The test
    // expects SearchHistory to return after that and the watch pointer to be null.
    QObject::connect(&killer, &QTimer::timeout, &killer, [&watch] {
        if (watch && watch->ShownRowCount() > 0)
            delete watch.data();
    });
    killer.start(0);
    form->SearchHistory();
    killer.stop();
    EXPECT_TRUE(watch.isNull());
}

} // namespace
