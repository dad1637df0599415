// The replies window against a real database: the range, the filter by number or text and
// "停止のみ", the CSV of the rows shown, and the registration of a number the words did not catch;
// the settings window's tab of the opt-out words and the quiet-line minutes.
#include "DialParamSetForm.h"
#include "Dialogs.h"
#include "DoNotSendSet.h"
#include "OptOut.h"
#include "ReplyDesk.h"
#include "ReplyForm.h"
#include "UiTestSupport.h"

#include "Cp932.h"
#include "DateTimeUtil.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

namespace {

class RepliesWindow : public UiDbTest
{
protected:
    void SetUp() override
    {
        UiDbTest::SetUp();
        exec(QStringLiteral("insert into HISTORY (HIS_NO, TITLE) values (4, '冬の案内')"));
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
        const QString old = QDate::currentDate().addDays(-30).toString(QStringLiteral("yyyy/MM/dd"));
        const struct
        {
            int no;
            QString at;
            const char *tel;
            const char *text;
            const char *optOut;
            const char *hisNo;
        } rows[] = {
            {1, old + QStringLiteral(" 09:00:00"), "09011110000", "停止", "1", "4"},
            {2, today + QStringLiteral(" 09:00:00"), "09022220000", "停止", "1", "4"},
            {3, today + QStringLiteral(" 10:00:00"), "09033330000", "もう送らないで", "0", "4"},
            {4, today + QStringLiteral(" 11:00:00"), "09044440000", "=HYPERLINK(\"x\")", "0", "null"},
        };
        for (const auto &r : rows)
            exec(QStringLiteral(
                     "insert into RECV_T (RECV_NO, DT_RECV, CH_NO, MY_TEL_NO, TEL_NO, MESSAGE, OPT_OUT, "
                     "HIS_NO) values (%1, '%2', 1, '09000000001', '%3', '%4', '%5', %6)")
                     .arg(r.no)
                     .arg(r.at, QString::fromUtf8(r.tel),
                          QString::fromUtf8(r.text).replace(QLatin1Char('\''), QStringLiteral("''")),
                          QString::fromUtf8(r.optOut), QString::fromUtf8(r.hisNo)));
        m_doNotSend.add(QStringLiteral("09022220000"));
        m_form = new TfrmReplies(*m_dm, m_doNotSend);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_form->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        m_form->show();
    }
    void TearDown() override
    {
        m_tester.reset();
        delete m_form;
        UiDbTest::TearDown();
    }
    QStringList shownNumbers() const
    {
        QStringList out;
        for (const TReplyRow &r : m_form->model()->rows())
            out << r.TelNo;
        return out;
    }
    void select(int row)
    {
        m_form->sgdMain()->selectionModel()->select(
            m_form->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    TDoNotSendList m_doNotSend;
    TfrmReplies *m_form = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(RepliesWindow, RangeFilterAndOptOutOnly)
{
    m_form->SearchReplies();
    EXPECT_EQ(shownNumbers(), (QStringList{QStringLiteral("09044440000"), QStringLiteral("09033330000"),
                                           QStringLiteral("09022220000")}));
    EXPECT_EQ(m_form->pnlCount()->text(), QStringLiteral("3"));
    EXPECT_EQ(m_form->model()->index(2, TReplyModel::ColTitle).data().toString(), QStringLiteral("冬の案内"));
    EXPECT_EQ(m_form->model()->index(2, TReplyModel::ColOptOut).data().toString(), QStringLiteral("停止"));
    m_form->edtFilter()->setText(QStringLiteral("送らない"));
    m_form->SearchReplies();
    EXPECT_EQ(shownNumbers(), QStringList{QStringLiteral("09033330000")});
    m_form->edtFilter()->setText(QStringLiteral("0902222"));
    m_form->SearchReplies();
    EXPECT_EQ(shownNumbers(), QStringList{QStringLiteral("09022220000")});
    m_form->edtFilter()->clear();
    m_form->dtpFromDate()->setDate(QDate::currentDate().addDays(-31));
    m_form->cbxOptOutOnly()->setChecked(true); // searches again by itself
    EXPECT_EQ(shownNumbers(), (QStringList{QStringLiteral("09022220000"), QStringLiteral("09011110000")}));
    SaveShot(m_form, QStringLiteral("replies-window-opt-out-only"));
}

// The CSV holds the rows shown, quoted as the send-log export quotes, a formula-like text with an
// apostrophe in front.
TEST_F(RepliesWindow, ExportsTheRowsShown)
{
    Dialogs::Script script;
    m_form->edtFilter()->setText(QStringLiteral("0904444"));
    m_form->SearchReplies();
    const QString file = path(QStringLiteral("out.csv"));
    ASSERT_TRUE(m_form->ExportCsv(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = Cp932::toUnicode(f.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3); // captions, one row, the end
    EXPECT_TRUE(
        lines[1].contains(QStringLiteral(",\"09044440000\",\"'=HYPERLINK(\"\"x\"\")\",\"\",\"\",\"\",\"\"")))
        << lines[1].toStdString();
    EXPECT_EQ(script.texts().value(0), QStringLiteral("ファイル出力完了しました。( 1件 )"));
    // Nothing shown, nothing written.
    m_form->edtFilter()->setText(QStringLiteral("該当なし"));
    m_form->SearchReplies();
    EXPECT_FALSE(m_form->ExportCsv(path(QStringLiteral("none.csv"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("none.csv"))));
}

// "禁止番号に登録" puts a number the words did not catch on REMOVENO and on the running jobs' set at
// once and marks the reply; "登録を外す" takes it off again.
TEST_F(RepliesWindow, RegisterAndUnregisterANumber)
{
    Dialogs::Script script;
    m_form->SearchReplies();
    select(1); // 09033330000 "もう送らないで"
    m_form->btnRegisterClick();
    EXPECT_TRUE(m_doNotSend.contains(QStringLiteral("09033330000")));
    EXPECT_EQ(rows(QStringLiteral("select TEL_NO, TEL_MEMO from REMOVENO")),
              QStringList{QStringLiteral("09033330000|受信: もう送らないで")});
    EXPECT_EQ(rows(QStringLiteral("select OPT_OUT from RECV_T where RECV_NO = 3")),
              QStringList{QStringLiteral("1")});
    EXPECT_EQ(m_form->model()->index(1, TReplyModel::ColOptOut).data().toString(), QStringLiteral("停止"));
    script.answer(Dialogs::Yes);
    m_form->btnUnregisterClick();
    EXPECT_FALSE(m_doNotSend.contains(QStringLiteral("09033330000")));
    EXPECT_TRUE(rows(QStringLiteral("select TEL_NO from REMOVENO")).isEmpty());
    EXPECT_EQ(rows(QStringLiteral("select OPT_OUT from RECV_T where RECV_NO = 3")),
              QStringList{QStringLiteral("0")});
    // Already registered: told so, REMOVENO stays as it is.
    select(2); // 09022220000
    m_form->btnRegisterClick();
    EXPECT_EQ(script.texts().last(), ReplyFormText::MsgAlreadyRegistered);
    EXPECT_TRUE(rows(QStringLiteral("select TEL_NO from REMOVENO")).isEmpty());
}

// The tab "受信" shows the words of the configuration file (the defaults at first) and the minutes;
// "設定" writes them there and tells the runtime.
TEST_F(RepliesWindow, SettingsTabKeepsTheWordsInTheConfigurationFile)
{
    Dialogs::Script script;
    TfrmDialParamSet settings(*m_dm);
    int told = 0;
    settings.repliesChanged = [&told] { ++told; };
    settings.show();
    EXPECT_EQ(settings.memOptOutWords()->toPlainText(), OptOut::DefaultWords.join(QLatin1Char('\n')));
    EXPECT_EQ(settings.sedtQuietLineMinutes()->value(), 10);
    settings.memOptOutWords()->setPlainText(QStringLiteral("停止\n\n  やめて \nＮＯ"));
    settings.sedtQuietLineMinutes()->setValue(15);
    settings.pageControl()->setCurrentIndex(settings.pageControl()->count() - 1);
    SaveShot(&settings, QStringLiteral("settings-reply-tab"));
    settings.btnOkClick();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(ReadIniString(Engine::ReplyKeys::Section, Engine::ReplyKeys::OptOutWords),
              QStringLiteral("停止,やめて,ＮＯ"));
    EXPECT_EQ(Engine::ConfiguredOptOutWords(),
              (QStringList{QStringLiteral("停止"), QStringLiteral("やめて"), QStringLiteral("ＮＯ")}));
    EXPECT_EQ(Engine::ConfiguredQuietLineMinutes(), 15);
    // An empty list is no words at all, not the defaults.
    settings.memOptOutWords()->clear();
    settings.btnOkClick();
    EXPECT_TRUE(Engine::ConfiguredOptOutWords().isEmpty());
}

} // namespace
