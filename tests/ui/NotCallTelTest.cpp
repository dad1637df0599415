// The do-not-send window against a real database: registration, update, deletion, search, the
// Enter-key rules and the reload of the dispatcher's list after a change.
#include "Dialogs.h"
#include "DoNotSendList.h"
#include "NotCallTelForm.h"
#include "UiTestSupport.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// Fixture giving each test a fresh do-not-send window built on the fixture's m_dm. The window is
// shown and must become active before the test body runs.
class NotCallTel : public UiDbTest
{
protected:
    void SetUp() override
    {
        UiDbTest::SetUp();
        m_form = new TfrmNotCallTel(*m_dm);
        m_form->show();
        m_form->activateWindow();
        // ASSERT here ends SetUp, and with it the test, if the window never becomes the active
        // window. The key clicks sent to its boxes later rely on it being active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form));
    }
    void TearDown() override
    {
        // m_form is a QPointer, so data() is null once the window has freed itself, as happens
        // after btnClose in TheListIsReloadedOnlyAfterAChange. Deleting a null pointer does
        // nothing.
        delete m_form.data();
        UiDbTest::TearDown();
    }

    // Flattens the grid to one "number|name|memo" string per row from the first three columns
    // only. A cell without an item counts as empty, so an empty table's single blank row comes out
    // as "||".
    QStringList gridRows() const
    {
        QStringList out;
        QTableWidget *g = m_form->sgdMain();
        for (int r = 0; r < g->rowCount(); ++r) {
            QStringList cols;
            for (int c = 0; c < 3; ++c)
                cols << (g->item(r, c) ? g->item(r, c)->text() : QString());
            out << cols.join(QLatin1Char('|'));
        }
        return out;
    }
    void registerNumber(const QString &tel, const QString &name, const QString &memo)
    {
        m_form->edtId()->setText(tel);
        m_form->edtName()->setText(name);
        m_form->edtMemo()->setText(memo);
        m_form->btnOk()->click();
    }
    // Reads REMOVENO directly through the fixture's rows(), so each test checks what reached the
    // database and not only what the grid shows.
    QStringList stored() const
    {
        return rows(QStringLiteral("select TEL_NO, TEL_NAME, TEL_MEMO from REMOVENO"));
    }

    // Records every message box the window raises and replies with the answers queued through
    // answer(). shown() and texts() give back what would have been displayed, in order.
    Dialogs::Script m_dialogs;
    QPointer<TfrmNotCallTel> m_form;
};

TEST_F(NotCallTel, HyphensAreRemovedAndASecondRegistrationUpdatesTheRow)
{
    EXPECT_EQ(m_form->windowTitle(), u("禁止番号登録"));
    EXPECT_EQ(gridRows(), QStringList{u("||")}); // an empty table shows one empty row

    // The number is typed with hyphens but must be stored as digits only, which the next two
    // checks confirm for the table and the grid.
    registerNumber(u("090-1234-5678"), u("山田 太郎"), u("苦情あり"));
    EXPECT_EQ(stored(), QStringList{u("09012345678|山田 太郎|苦情あり")});
    EXPECT_EQ(gridRows(), QStringList{u("09012345678|山田 太郎|苦情あり")});
    // After a registration the new row is selected and the number box is cleared, ready for the
    // next entry.
    EXPECT_EQ(m_form->sgdMain()->selectionModel()->selectedRows().value(0).row(), 0);
    EXPECT_TRUE(m_form->edtId()->text().isEmpty());
    const QStringList firstUpdt = rows(QStringLiteral("select UPDT from REMOVENO"));

    // UPDT keeps whole seconds, so without this wait both writes could fall in one second and the
    // inequality check below would fail.
    QTest::qWait(1100); // UPDT has whole seconds
    registerNumber(u("090-1234-5678"), u("山田 花子"), QString());
    EXPECT_EQ(stored(), QStringList{u("09012345678|山田 花子|")});
    EXPECT_NE(rows(QStringLiteral("select UPDT from REMOVENO")), firstUpdt);
    // Any successful write sets ListChanged. That flag is what later makes closing the window emit
    // listChanged.
    EXPECT_TRUE(m_form->ListChanged());
    EXPECT_TRUE(m_dialogs.shown().empty());

    // The log pins the statements the window builds: an insert for a new number, an update of
    // name, memo and UPDT for a known one, and a reload of the grid sorted by TEL_NO.
    const QString log = logText();
    EXPECT_TRUE(log.contains(u("TfrmNotCallTel.btnOkClick begin")));
    EXPECT_TRUE(log.contains(u("strSql=insert into REMOVENO (TEL_NO, TEL_NAME, TEL_MEMO, UPDT) values "
                               "('09012345678', '山田 太郎', '苦情あり', '")));
    EXPECT_TRUE(
        log.contains(u("strSql=update REMOVENO set TEL_NAME = '山田 花子', TEL_MEMO = '', UPDT = '")));
    EXPECT_TRUE(log.contains(u("MakeMainGrid SQL=select * from REMOVENO order by TEL_NO")));
}

// Each number mixes quotes, comment markers and LIKE wildcards, and the name and memo carry quotes
// and a drop statement. The expected TEL_NO comes from DoNotSendNumber, so only verbatim storage
// is under test, not that normalisation.
TEST_F(NotCallTel, QuotesAndSqlFragmentsAreStoredVerbatim)
{
    // The number box takes 16 characters at most.
    const QString numbers[] = {u("0';delete--"), u("03' or '1'='1"), u("%_\\")};
    for (const QString &n : numbers)
        registerNumber(n, u("O'Brien \"x\""), u("'); drop table REMOVENO; --"));
    QStringList expected;
    for (const QString &n : numbers)
        expected << DoNotSendNumber(n) + u("|O'Brien \"x\"|'); drop table REMOVENO; --");
    QStringList got = stored();
    // The query has no order by, so both lists are sorted before they are compared.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(NotCallTel, EmptyNumberIsRefusedAndNothingIsWritten)
{
    // An empty box and an all-space box both count as empty. Each pass clicks OK and Delete, which
    // gives four identical warnings and no write at all.
    for (const QString &typed : {QString(), u("   ")}) {
        m_form->edtId()->setText(typed);
        m_form->btnOk()->click();
        m_form->btnDelete()->click();
    }
    EXPECT_EQ(m_dialogs.texts(), QStringList(4, u("電話番号を入力してください。")));
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_FALSE(m_form->ListChanged());
}

TEST_F(NotCallTel, DeletionTakesTheNumberAsTypedAndAsksFirst)
{
    registerNumber(u("09012345678"), u("山田"), QString());

    // Unlike registration, deletion does not strip hyphens. Confirming with Ok therefore matches
    // no row and leaves the stored number in place.
    m_form->edtId()->setText(u("090-1234-5678"));
    m_dialogs.answer(Dialogs::Ok);
    m_form->btnDelete()->click();
    EXPECT_EQ(stored().size(), 1); // the hyphens are kept, so nothing matched

    // Emitting cellClicked directly acts like a click on row 0. It loads the stored, hyphen-free
    // number into the boxes so the next deletion can match.
    m_form->sgdMain()->cellClicked(0, 1); // selecting the row fills the boxes with the stored number
    EXPECT_EQ(m_form->edtId()->text(), u("09012345678"));
    EXPECT_EQ(m_form->edtName()->text(), u("山田"));
    // Cancel on the confirmation keeps the row. The Ok queued next answers the deletion that
    // Escape triggers.
    m_dialogs.answer(Dialogs::Cancel);
    m_form->btnDelete()->click();
    EXPECT_EQ(stored().size(), 1);
    m_dialogs.answer(Dialogs::Ok);
    QTest::keyClick(m_form->edtId(), Qt::Key_Escape); // Esc presses the delete button
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(gridRows(), QStringList{u("||")});

    // Three confirmations are expected: the hyphenated attempt, the cancelled one and the Escape
    // one. Each uses the same question and Ok/Cancel buttons.
    ASSERT_EQ(m_dialogs.shown().size(), 3u);
    for (const Dialogs::Shown &s : m_dialogs.shown()) {
        EXPECT_EQ(s.text, u("削除してよろしいですか？"));
        EXPECT_EQ(s.buttons, Dialogs::Ok | Dialogs::Cancel);
    }
}

TEST_F(NotCallTel, SearchAndEnterKeys)
{
    registerNumber(u("0311112222"), u("佐藤"), u("本社"));
    registerNumber(u("09012345678"), u("山田"), u("支店"));

    // A name is set first so the test can see that a failed search empties it.
    m_form->edtName()->setText(u("残り"));
    m_form->edtId()->setText(u("090-1234-5678")); // stored without hyphens: not found
    m_form->btnSearch()->click();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u("該当する電話番号は登録されていません。")});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Information);
    EXPECT_TRUE(m_form->edtName()->text().isEmpty());

    m_form->edtId()->setText(u("09012345678"));
    m_form->btnSearch()->click();
    // A hit shows no message box, so the count stays at the single not-found notice. 09012345678
    // sorts after 0311112222, which puts it on row 1.
    EXPECT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_form->sgdMain()->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(m_form->edtMemo()->text(), u("支店"));

    // Enter with a number: found fills the boxes, not found empties name and memo.
    m_form->edtId()->setText(u("0311112222"));
    QTest::keyClick(m_form->edtId(), Qt::Key_Return);
    EXPECT_EQ(m_form->edtName()->text(), u("佐藤"));
    // Enter with an unknown number shows no box either. It empties name and memo but keeps the
    // typed number.
    m_form->edtId()->setText(u("0000"));
    QTest::keyClick(m_form->edtId(), Qt::Key_Return);
    EXPECT_TRUE(m_form->edtName()->text().isEmpty());
    EXPECT_TRUE(m_form->edtMemo()->text().isEmpty());
    EXPECT_EQ(m_form->edtId()->text(), u("0000"));

    // Enter in an empty box empties name and memo.
    m_form->edtId()->clear();
    m_form->edtName()->setText(u("x"));
    m_form->edtMemo()->setText(u("y"));
    QTest::keyClick(m_form->edtId(), Qt::Key_Return);
    EXPECT_TRUE(m_form->edtName()->text().isEmpty());
    EXPECT_TRUE(m_form->edtMemo()->text().isEmpty());
    // None of the Enter presses raised a message, so the only box is still the one from the first
    // search.
    EXPECT_EQ(m_dialogs.shown().size(), 1u);
    SaveShot(m_form, QStringLiteral("donotsend"));
}

TEST_F(NotCallTel, TheListIsReloadedOnlyAfterAChange)
{
    // The row is inserted behind the window's back, to show that LoadDoNotSendList reads whatever
    // the table holds.
    exec(u("insert into REMOVENO (TEL_NO) values ('0120000000')"));
    QStringList list;
    LoadDoNotSendList(*m_dm, list);
    EXPECT_EQ(list, QStringList{u("0120000000")});

    // Closing without a change does not ask for the reload.
    QSignalSpy unchanged(m_form, &TfrmNotCallTel::listChanged);
    // btnClose may hide the window at once or free it later, and either is accepted. After
    // deferred deletions are flushed, the QPointer must be null, so the window frees itself on
    // close.
    m_form->btnClose()->click();
    EXPECT_TRUE(m_form.isNull() || !m_form->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_form.isNull());
    EXPECT_EQ(unchanged.count(), 0);

    // After a registration the close asks for it, and the new list holds the stored number.
    m_form = new TfrmNotCallTel(*m_dm);
    m_form->show();
    QSignalSpy changed(m_form, &TfrmNotCallTel::listChanged);
    // Reloads the list on listChanged the way a listener would. m_form is the context object, so
    // the connection ends with the window.
    QObject::connect(m_form, &TfrmNotCallTel::listChanged, m_form, [&] { LoadDoNotSendList(*m_dm, list); });
    registerNumber(u("080-9999-0000"), QString(), QString());
    // The registration itself does not emit; only the close emits, and exactly once.
    EXPECT_EQ(changed.count(), 0);
    m_form->close();
    EXPECT_EQ(changed.count(), 1);
    list.sort();
    // The reloaded list holds the pre-existing row plus the new number without its hyphens.
    EXPECT_EQ(list, (QStringList{u("0120000000"), u("08099990000")}));
}

TEST_F(NotCallTel, AFailingStatementShowsTheErrorAndKeepsTheGrid)
{
    registerNumber(u("0311112222"), u("佐藤"), QString());
    // A check constraint added at run time makes the next insert fail inside the database.
    exec(u("alter table REMOVENO add constraint CK_TEST_NAME check (TEL_NAME <> 'NG')"));
    registerNumber(u("0322223333"), u("NG"), QString());

    // Exactly one box is expected, an error whose text carries the database message naming the
    // constraint.
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_TRUE(m_dialogs.shown()[0].text.contains(u("CK_TEST_NAME")));
    // The grid keeps only the first row, and the typed number stays in its box so the entry can be
    // corrected and retried.
    EXPECT_EQ(gridRows(), QStringList{u("0311112222|佐藤|")});
    EXPECT_EQ(m_form->edtId()->text(), u("0322223333")); // what was typed is not lost
    EXPECT_EQ(stored().size(), 1);
    // The failure passes through the application's exception handler, which logs its message.
    EXPECT_TRUE(logText().contains(u("frmFrame.AppException E.Message=")));
}

} // namespace
