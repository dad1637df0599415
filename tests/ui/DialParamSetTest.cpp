// The settings window against a real database: what it shows, what "設定" stores and reloads, the
// enabled states, the keys and copies of its boxes, and the test mail through a real SMTP server.
#include "DialParamSetForm.h"
#include "Dialogs.h"
#include "MailServers.h"
#include "MailSettingsCheck.h"
#include "UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Turns a UTF-8 literal into a QString; the Japanese expectations depend on it.
QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// Fixture over UiDbTest: open() hands the settings to m_dm and builds the window; m_form is a
// QPointer, so TearDown deletes only a window that still exists, and one a test deleted itself
// leaves it null.
class DialParamSet : public UiDbTest
{
protected:
    void SetUp() override { UiDbTest::SetUp(); }
    void TearDown() override
    {
        delete m_form.data();
        UiDbTest::TearDown();
    }
    // Opens the window on these settings, as the main window does.
    TfrmDialParamSet *open(const TCtrl &ctrl)
    {
        // The settings are placed before the window is built so it shows them; CTRL_T is not
        // written, as the empty-table check after the test mail shows.
        m_dm->ReplaceCurrentCtrl(ctrl);
        m_form = new TfrmDialParamSet(*m_dm);
        m_form->show();
        return m_form;
    }
    // The first row's value of one CTRL_T column; an empty string when the table has no row.
    QString ctrlColumn(const char *column) const
    {
        return rows(QStringLiteral("select ") + QLatin1String(column) + QStringLiteral(" from CTRL_T"))
            .value(0);
    }
    // Fills the mail settings of the window for the test server (nothing is saved).
    void fillMail(TfrmDialParamSet *f, int port)
    {
        f->edtSenderMail()->setText(u("sender@example.jp"));
        f->edtSmtpServer()->setText(u("127.0.0.1"));
        f->edtSmtpPort()->setText(QString::number(port));
        f->cbxSmtpAuthType()->setCurrentIndex(4);
        f->edtSmtpUserId()->setText(QString::fromLatin1(SmtpTestServer::User));
        f->edtSmtpPwd()->setText(QString::fromLatin1(SmtpTestServer::Password));
        f->memMailToError()->setPlainText(u("admin@example.jp\nboss@example.jp"));
        f->edtMailSubjectError()->setText(u("回線異常"));
        f->memMailBodyError()->setPlainText(u("一行目\n二行目"));
    }

    // Records each message box of a test for the checks.
    Dialogs::Script m_dialogs;
    QPointer<TfrmDialParamSet> m_form;
};

// Out-of-range stored values: the spin boxes clamp 0 to 2 and 123456 to 99999, the unbounded count
// keeps -5, and saving writes what is shown.
TEST_F(DialParamSet, OutOfRangeValuesShowAtTheNearestBoundAndAreSavedSo)
{
    TCtrl c = TCtrl::Defaults();
    c.SEND_INTERVAL = 0; // as the schema upgrade leaves it
    c.LOG_DAY_NUM = 123456;
    c.MAIL_ERROR_COUNT_TALK = -5; // that box has no bounds
    TfrmDialParamSet *f = open(c);
    EXPECT_EQ(f->windowTitle(), u("基本設定"));
    EXPECT_EQ(f->pageControl()->currentIndex(), 0);
    EXPECT_EQ(f->sedtSendInterval()->value(), 2);
    EXPECT_EQ(f->sedtLogDayNum()->value(), 99999);
    EXPECT_EQ(f->TalkErrorMailCnt()->value(), -5);

    f->btnOk()->click();
    EXPECT_EQ(m_dialogs.texts(), QStringList{u("設定完了しました。")});
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Information);
    EXPECT_EQ(ctrlColumn("SEND_INTERVAL"), u("2"));
    EXPECT_EQ(ctrlColumn("LOG_DAY_NUM"), u("99999"));
    EXPECT_EQ(ctrlColumn("MAIL_ERROR_COUNT_TALK"), u("-5"));
    // The current settings are reloaded from the save, not only the table.
    EXPECT_EQ(m_dm->CurrentCtrlSnapshot().SEND_INTERVAL, 2);
    EXPECT_TRUE(f->isVisible()); // saving does not close
}

// The detailed-log box goes to the ini file as "0" or "-1", switches the debug logging flag at
// once, and is also stored in CTRL_T and the current settings.
TEST_F(DialParamSet, DetailedLoggingSwitchGoesToTheIniFileAndTakesEffectAtOnce)
{
    TCtrl c = TCtrl::Defaults();
    c.DEBUG_FLG = true;
    TfrmDialParamSet *f = open(c);
    EXPECT_TRUE(f->chkDebug()->isChecked());
    f->chkDebug()->setChecked(false);
    f->btnOk()->click();
    EXPECT_EQ(m_ini->read(IniKeys::LogDebug), u("0"));
    EXPECT_FALSE(Cmn::DebugLogEnabled.load());
    EXPECT_FALSE(m_dm->CurrentCtrlSnapshot().DEBUG_FLG);
    EXPECT_EQ(ctrlColumn("DEBUG_FLG"), u("0"));

    f->chkDebug()->setChecked(true);
    f->btnOk()->click();
    EXPECT_EQ(m_ini->read(IniKeys::LogDebug), u("-1"));
    EXPECT_TRUE(Cmn::DebugLogEnabled.load());
}

// Auth type 0 and POP before SMTP off grey out their boxes, yet saving keeps their values; the
// SMTP password is stored in a form other than its text while the current settings hold it as
// typed.
TEST_F(DialParamSet, GreyedBoxesAreStillSavedAndPasswordsNeverShowOrLog)
{
    const QString secret = u("pw-Secret-7781");
    TCtrl c = TCtrl::Defaults();
    c.MailServer.SmtpAuthType = 0;
    c.MailServer.SmtpUserId = u("smtp-user");
    c.MailServer.SmtpPwd = secret;
    c.MailServer.PopBeforeFlg = false;
    c.MailServer.PopUserId = u("pop-user");
    TfrmDialParamSet *f = open(c);

    EXPECT_FALSE(f->edtSmtpUserId()->isEnabled());
    EXPECT_FALSE(f->edtSmtpPwd()->isEnabled());
    for (QWidget *w : f->smtpLoginWidgets())
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(f->edtPop3Server()->isEnabled());
    EXPECT_FALSE(f->edtSleepMsec()->isEnabled());
    EXPECT_FALSE(f->rbnPopAuthApop()->isEnabled());
    // Password echo, with '*' as the character the style draws.
    EXPECT_EQ(f->edtSmtpPwd()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(
        f->edtSmtpPwd()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f->edtSmtpPwd()),
        int(u'*'));

    f->btnOk()->click();
    EXPECT_EQ(ctrlColumn("SMTP_USERID"), u("smtp-user"));
    EXPECT_NE(ctrlColumn("SMTP_PWD"), secret); // sealed at rest
    EXPECT_EQ(m_dm->CurrentCtrlSnapshot().MailServer.SmtpPwd, secret);
    EXPECT_EQ(ctrlColumn("POP_USERID"), u("pop-user"));

    // Index 3 turns the SMTP login boxes on, and checking POP before SMTP turns the POP boxes on.
    f->cbxSmtpAuthType()->setCurrentIndex(3);
    EXPECT_TRUE(f->edtSmtpPwd()->isEnabled());
    for (QWidget *w : f->smtpLoginWidgets())
        EXPECT_TRUE(w->isEnabled());
    f->cbxPopBefore()->setChecked(true);
    EXPECT_TRUE(f->edtPop3Server()->isEnabled());
    EXPECT_TRUE(f->edtSleepMsec()->isEnabled());
    for (QWidget *w : f->popWidgets())
        EXPECT_TRUE(w->isEnabled());
    SaveShot(f, QStringLiteral("settings-basic"));
    f->pageControl()->setCurrentIndex(1);
    SaveShot(f, QStringLiteral("settings-mail"));

    // Neither the save nor the screenshots put the password in the log.
    EXPECT_FALSE(logText().contains(secret));
}

// Each box keeps only the digits of a typed mix, and Backspace still deletes.
TEST_F(DialParamSet, PortAndWaitBoxesTakeDigitsOnly)
{
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    // POP before SMTP is turned on so the POP3 port and the wait box are enabled and take key
    // clicks.
    f->cbxPopBefore()->setChecked(true);
    for (QLineEdit *box : {f->edtSmtpPort(), f->edtSleepMsec(), f->edtPop3Port()}) {
        box->clear();
        QTest::keyClicks(box, u("5a8-x 7"));
        EXPECT_EQ(box->text(), u("587")) << box->objectName().toStdString();
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->text(), u("58"));
    }
    // The key filter on its own: code 6 passes, code 7 does not.
    EXPECT_TRUE(DigitsOnlyKey(QChar(6)));
    EXPECT_FALSE(DigitsOnlyKey(QChar(7)));
}

// Leaving one login box copies its text into the matching SMTP or POP3 box only when that one is
// empty; a filled counterpart is kept, and an empty box copies nothing.
TEST_F(DialParamSet, LeavingALoginBoxCopiesItIntoAnEmptyCounterpart)
{
    struct Case
    {
        QLineEdit *(TfrmDialParamSet::*left)() const;
        QLineEdit *(TfrmDialParamSet::*other)() const;
    };
    const Case cases[] = {
        {&TfrmDialParamSet::edtSmtpUserId, &TfrmDialParamSet::edtPop3UserId},
        {&TfrmDialParamSet::edtSmtpPwd, &TfrmDialParamSet::edtPop3Pwd},
        {&TfrmDialParamSet::edtPop3UserId, &TfrmDialParamSet::edtSmtpUserId},
        {&TfrmDialParamSet::edtPop3Pwd, &TfrmDialParamSet::edtSmtpPwd},
    };
    TCtrl c = TCtrl::Defaults();
    c.MailServer.SmtpAuthType = 2;
    c.MailServer.PopBeforeFlg = true;
    TfrmDialParamSet *f = open(c);
    // Sends a focus-out event straight to the box, so no real focus change is needed offscreen.
    const auto leave = [](QLineEdit *box) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(box, &out);
    };
    for (const Case &k : cases) {
        QLineEdit *left = (f->*k.left)();
        QLineEdit *other = (f->*k.other)();
        const std::string name = left->objectName().toStdString();
        left->setText(u("abc"));
        other->clear();
        leave(left);
        EXPECT_EQ(other->text(), u("abc")) << name;
        other->setText(u("keep"));
        left->setText(u("new"));
        leave(left);
        EXPECT_EQ(other->text(), u("keep")) << name;
        left->clear();
        other->clear();
        leave(left);
        EXPECT_TRUE(other->text().isEmpty()) << name;
    }
}

// Custom texts are saved with CRLF and shown with LF; the defaults button only fills the boxes,
// and closing without 設定 leaves CTRL_T as it was and shows no message.
TEST_F(DialParamSet, RestoringTheDefaultsSavesNothingUntilSet)
{
    TCtrl c = TCtrl::Defaults();
    c.MAIL_ERROR_SUBJECT = u("独自の件名");
    c.MAIL_ERROR_BODY = u("独自の本文\r\n二行目");
    m_dm->SaveCtrl(c);
    TfrmDialParamSet *f = open(c);
    EXPECT_EQ(f->memMailBodyError()->toPlainText(), u("独自の本文\n二行目"));

    f->btnErrorInit()->click();
    EXPECT_EQ(f->edtMailSubjectError()->text(), u("SMS送信異常通知"));
    EXPECT_EQ(f->memMailBodyError()->toPlainText(),
              QString(DmCmnText::DefaultErrorBody).replace(u("\r\n"), u("\n")));
    f->btnClose()->click();
    EXPECT_EQ(ctrlColumn("MAIL_ERROR_SUBJECT"), u("独自の件名"));
    EXPECT_EQ(ctrlColumn("MAIL_ERROR_BODY"), u("独自の本文\r\n二行目"));
    EXPECT_TRUE(m_dialogs.shown().empty());
}

// Each case starts from valid mail settings, breaks one and clicks the test button on tab 2:
// exactly one warning appears, the mail-setting warnings switch to the mail tab while the
// recipient and subject ones do not, and no test mail runs.
TEST_F(DialParamSet, TestMailChecksSwitchToTheMailTab)
{
    struct Case
    {
        void (*change)(TfrmDialParamSet *);
        const char *warning;
        bool mailTab;
    };
    const Case cases[] = {
        {[](TfrmDialParamSet *f) { f->edtSenderMail()->clear(); }, "送信者メールアドレスを設定してください。",
         true},
        {[](TfrmDialParamSet *f) { f->edtSmtpPort()->clear(); }, "SMTP (送信) ポートを設定してください。",
         true},
        {[](TfrmDialParamSet *f) { f->edtSmtpUserId()->clear(); }, "SMTP (送信) ユーザ名を設定してください。",
         true},
        {[](TfrmDialParamSet *f) { f->cbxPopBefore()->setChecked(true); },
         "POP3 (受信) サーバを設定してください。", true},
        {[](TfrmDialParamSet *f) { f->memMailToError()->clear(); }, "送信先を設定してください。", false},
        {[](TfrmDialParamSet *f) { f->edtMailSubjectError()->clear(); }, "件名を設定してください。", false},
    };
    for (const Case &k : cases) {
        // A new window per case, deleted at its end, so no state carries over.
        TfrmDialParamSet *f = open(TCtrl::Defaults());
        fillMail(f, 25);
        f->edtSmtpServer()->setText(u(" ")); // blanks count as filled
        k.change(f);
        // Starting on tab 2 makes a switch to the mail tab visible.
        f->pageControl()->setCurrentIndex(2);
        m_dialogs.clear();
        f->btnErrorMailTest()->click();
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << k.warning;
        EXPECT_EQ(m_dialogs.shown()[0].text, u(k.warning));
        EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Warning);
        EXPECT_EQ(f->pageControl()->currentWidget() == f->tabMail(), k.mailTab) << k.warning;
        EXPECT_FALSE(f->testMailRunning());
        delete f;
    }
}

// The test mail goes to a real SMTP server with values that were never saved.
TEST_F(DialParamSet, TestMailUsesTheUnsavedValuesAndMarksTheSubject)
{
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    fillMail(f, smtp.port());
    f->memMailBccError()->setPlainText(u("hidden@example.jp"));
    f->pageControl()->setCurrentIndex(2);
    SaveShot(f, QStringLiteral("settings-error-mail"));

    QSignalSpy finished(f, &TfrmDialParamSet::testMailFinished);
    f->btnErrorMailTest()->click();
    // Disabled while the mail is sent and enabled again once testMailFinished brings the result.
    EXPECT_FALSE(f->btnErrorMailTest()->isEnabled());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(f->btnErrorMailTest()->isEnabled());
    // This server offers no STARTTLS: the box says that the mail went without encryption.
    EXPECT_EQ(
        m_dialogs.texts(),
        QStringList{
            u("テスト送信しました。メールが届いているかを確認してください。（暗号化なしで送信しました）")});

    const QList<QJsonObject> messages = smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_FALSE(messages[0][u("tls")].toBool());
    // The configured subject with (テスト) appended, and the BCC address joins the recipients.
    EXPECT_EQ(messages[0][u("subject")].toString(), u("回線異常(テスト)"));
    EXPECT_EQ(messages[0][u("mail_from")].toString(), u("sender@example.jp"));
    EXPECT_EQ(messages[0][u("rcpt_tos")].toVariant().toStringList(),
              (QStringList{u("admin@example.jp"), u("boss@example.jp"), u("hidden@example.jp")}));
    EXPECT_TRUE(rows(u("select * from CTRL_T")).isEmpty()); // nothing was saved
    EXPECT_FALSE(logText().contains(QString::fromLatin1(SmtpTestServer::Password)));
}

// With a certificate from openssl the server offers STARTTLS, and the success text appears without
// the no-encryption note.
TEST_F(DialParamSet, TestMailOverStartTlsShowsTheSuccessTextAlone)
{
    QTemporaryDir dir;
    const TestCertificate cert(dir.path());
    ASSERT_FALSE(cert.CertFile.isEmpty()) << "openssl could not make a certificate";
    SmtpTestServer::Options options;
    options.CertFile = cert.CertFile;
    options.KeyFile = cert.KeyFile;
    SmtpTestServer smtp(options);
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    // Names the certificate file for the mail check; it is unset right after the wait and before
    // any assertion, so a failure cannot leave it set for later tests.
    qputenv("PELTOSMS_MAIL_CA_FILE", QFile::encodeName(cert.CertFile));
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    fillMail(f, smtp.port());

    QSignalSpy finished(f, &TfrmDialParamSet::testMailFinished);
    f->btnErrorMailTest()->click();
    const bool ended = finished.wait(60000);
    qunsetenv("PELTOSMS_MAIL_CA_FILE");
    ASSERT_TRUE(ended);
    EXPECT_EQ(m_dialogs.texts(),
              QStringList{u("テスト送信しました。メールが届いているかを確認してください。")});
    const QList<QJsonObject> messages = smtp.events(u("message"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0][u("tls")].toBool());
}

// POP before SMTP with APOP chosen: the POP3 server logs an APOP log-in and one message reaches
// SMTP.
TEST_F(DialParamSet, TestMailLogsInToPop3FirstWithTheWindowsApopChoice)
{
    Pop3TestServer pop;
    // A POP3 server that cannot start skips the test, except on CI where it fails.
    if (!pop.startError().isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << pop.startError().toStdString();
        GTEST_SKIP() << pop.startError().toStdString();
    }
    SmtpTestServer smtp;
    ASSERT_TRUE(smtp.isRunning()) << smtp.startError().toStdString();
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    fillMail(f, smtp.port());
    f->cbxPopBefore()->setChecked(true);
    f->edtSleepMsec()->setText(u("300"));
    f->edtPop3Server()->setText(u("127.0.0.1"));
    f->edtPop3Port()->setText(QString::number(pop.port()));
    f->rbnPopAuthApop()->setChecked(true);
    f->edtPop3UserId()->setText(QString::fromLatin1(Pop3TestServer::User));
    f->edtPop3Pwd()->setText(QString::fromLatin1(Pop3TestServer::Password));

    QSignalSpy finished(f, &TfrmDialParamSet::testMailFinished);
    f->btnErrorMailTest()->click();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().first().toBool()) << m_dialogs.texts().join(u(" ")).toStdString();
    EXPECT_TRUE(pop.waitForLog(u("method=APOP")));
    EXPECT_EQ(smtp.events(u("message")).size(), 1);

    // A wrong POP3 password stops before SMTP with the log-in error.
    f->edtPop3Pwd()->setText(u("wrong"));
    m_dialogs.clear();
    f->btnErrorMailTest()->click();
    // The same spy waits for the second run's signal.
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(m_dialogs.texts(), QStringList{u("送信前の受信認証に失敗しました。")});
    // Still one message: SMTP was never reached.
    EXPECT_EQ(smtp.events(u("message")).size(), 1);
}

// A server that accepts and never answers: the send ends in failure while a 100 ms timer keeps
// ticking and edits the subject on its third tick.
TEST_F(DialParamSet, ASilentServerEndsTheTestMailWithTheErrorWhileTheWindowKeepsWorking)
{
    QTcpServer silent; // accepts and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Accepted sockets are held here and deleted at the end.
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent,
                     [&] { held << silent.nextPendingConnection(); });
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    fillMail(f, silent.serverPort());

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        ++ticks;
        if (ticks == 3)
            f->edtMailSubjectError()->setText(u("送信中に編集")); // the window takes input meanwhile
    });
    tick.start(100);
    QSignalSpy finished(f, &TfrmDialParamSet::testMailFinished);
    f->btnErrorMailTestClick();
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_GE(ticks, 10); // events ran while the mail was on its way
    // The edit made during the send survives its end.
    EXPECT_EQ(f->edtMailSubjectError()->text(), u("送信中に編集"));
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(m_dialogs.shown()[0].text, u("メール送信に失敗しました。"));
    EXPECT_TRUE(logText().contains(u("ErrorMsg=メール送信に失敗しました。")));
    qDeleteAll(held);
}

// A check constraint makes the save of 60 fail: an error box, the current settings keep 2, and the
// log switch is not written to the ini file.
TEST_F(DialParamSet, AFailingSaveReloadsNothingAndLeavesTheIniFile)
{
    TfrmDialParamSet *f = open(TCtrl::Defaults());
    exec(u("alter table CTRL_T add constraint CK_TEST_INTERVAL check (SEND_INTERVAL < 50)"));
    f->sedtSendInterval()->setValue(60);
    f->chkDebug()->setChecked(false);
    f->btnOk()->click();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, Dialogs::Icon::Error);
    EXPECT_EQ(m_dm->CurrentCtrlSnapshot().SEND_INTERVAL, 2);
    // A default of "unset" tells an absent key from a written one.
    EXPECT_EQ(m_ini->ReadString(IniKeys::LogDebug.section, IniKeys::LogDebug.key, u("unset")), u("unset"));
}

} // namespace
