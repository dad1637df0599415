/*
 * Builds the settings window for the common control record: logging and send timing, the SMTP and
 * optional POP-before-SMTP servers, and the error notification mail. A show made by the program
 * loads a snapshot of the current settings into the boxes. OK reads them back, saves and reloads
 * the record through the data module, and writes the debug flag to the ini file. The test mail
 * runs on a worker thread, and a future watcher reports its result on the window's thread and
 * through a signal. An event filter keeps the port boxes numeric and mirrors login fields between
 * SMTP and POP.
 */
#include "DialParamSetForm.h"

#include "AppException.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MailSettingsCheck.h"
#include "PeltoCmn.h"
#include "SecretBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace {
const QString Caption = QStringLiteral("基本設定");
const QString TabBasic = QStringLiteral("基本設定");
const QString TabMail = QStringLiteral("メール設定");
const QString TabError = QStringLiteral("異常通知");
const QString LabelDebug = QStringLiteral("詳細ログ出力する");
const QString LabelLogDayNum = QStringLiteral("履歴保存期間");
const QString LabelDays = QStringLiteral("日");
const QString LabelSendInterval = QStringLiteral("送信間隔");
const QString LabelSeconds = QStringLiteral("秒");
const QString NoteInterval1 = QStringLiteral("※次を送信するまでの待機秒数です。");
const QString NoteInterval2 =
    QStringLiteral("スマホに大量送信を許可するメッセージが出る場合には間隔秒数を大きくしてください。");
const QString LabelSender = QStringLiteral("送信者メールアドレス");
const QString LabelSmtpServer = QStringLiteral("SMTP (送信) サーバ");
const QString LabelSmtpPort = QStringLiteral("SMTP (送信) ポート");
const QString HintSmtpPort = QStringLiteral("(標準：25)");
const QString LabelAuth = QStringLiteral("認証方式");
const QString LabelUser = QStringLiteral("ユーザ名");
const QString LabelPassword = QStringLiteral("パスワード");
const QString LabelPopBefore = QStringLiteral("送信前に受信する (POP before SMTP)");
const QString LabelWaitBefore = QStringLiteral("受信後");
const QString LabelWaitAfter = QStringLiteral("ミリ秒待って送信する");
const QString LabelPopServer = QStringLiteral("POP3 (受信) サーバ");
const QString LabelPopPort = QStringLiteral("POP3 (受信) ポート");
const QString HintPopPort = QStringLiteral("(標準：110)");
const QString LabelPopStd = QStringLiteral("標準");
const QString LabelPopApop = QStringLiteral("APOP");
const QString ExampleSender = QStringLiteral("例) sms@example.co.jp");
const QString ExampleSmtpServer = QStringLiteral("例) smtp.example.co.jp");
const QString ExampleSmtpUser = QStringLiteral("例) sms01");
const QString ExamplePopServer = QStringLiteral("例) pop.example.co.jp");
const QString ExamplePopUser = QStringLiteral("例) sms01");
const QString LabelTo = QStringLiteral("TO");
const QString LabelCc = QStringLiteral("CC");
const QString LabelBcc = QStringLiteral("BCC");
const QString LabelSubject = QStringLiteral("件名");
const QString LabelBody = QStringLiteral("本文");
const QString LabelErrorCount = QStringLiteral("次の回数、連続で異常が発生したらメールします。（1回線当り）");
const QString LabelSendFailure = QStringLiteral("送信失敗");
const QString ButtonErrorInit = QStringLiteral("初期に戻す");
const QString ButtonErrorMailTest = QStringLiteral("ﾃｽﾄﾒｰﾙ");
const QString ButtonOk = QStringLiteral("設定");
const QString ButtonClose = QStringLiteral("閉じる");
const QString MsgSaved = QStringLiteral("設定完了しました。");
// The ini file stores the debug flag as -1 for true and 0 for false.
const QString IniTrue = QStringLiteral("-1");
const QString IniFalse = QStringLiteral("0");
const QString DefaultSleepMsec = QStringLiteral("300");

// Password boxes show "*" for every character.
class StarPasswordStyle : public QProxyStyle
{
public:
    // Returns '*' as the mask character and a mask delay of 0, so typed characters are masked at
    // once. All other hints pass to the base style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return int(u'*');
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Normalises line ends to CRLF. Existing CRLF pairs are first collapsed to LF so they do not
// become CR CR LF. Example: "a\r\nb\nc" becomes "a\r\nb\r\nc".
QString toCrLf(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return out;
}

// Only CRLF pairs become LF; a lone CR stays. The stored texts use CRLF, and the plain text boxes
// are given LF.
QString fromCrLf(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

QLabel *exampleLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(128, 0, 0));
    l->setPalette(p);
    return l;
}

// Enabled boxes have the window colour, disabled ones the button face.
void setBoxEnabled(QWidget *box, bool on)
{
    box->setEnabled(on);
    QPalette p = box->palette();
    // The same colour goes into all three colour groups, so the box keeps it whether the window is
    // active or inactive and whether the box is enabled or disabled.
    const QColor colour = QApplication::palette().color(on ? QPalette::Base : QPalette::Button);
    p.setColor(QPalette::Active, QPalette::Base, colour);
    p.setColor(QPalette::Inactive, QPalette::Base, colour);
    p.setColor(QPalette::Disabled, QPalette::Base, colour);
    box->setPalette(p);
}
} // namespace

// True for the digits 0 to 9 and for the character codes 8 and 6. The event filter drops key
// presses whose text starts with anything else.
bool DigitsOnlyKey(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == QChar(8) || c == QChar(6);
}

// Builds three tab pages, with each widget parented to its page; addTab then hands the pages to
// the tab widget. The window gets OK and close buttons. One proxy style serves both password
// boxes. The two enable handlers run at the end, so the boxes start in the state matching the
// initial choices.
TfrmDialParamSet::TfrmDialParamSet(TdmCmn &dm, QWidget *parent)
    : QWidget(parent)
    , FDm(dm)
{
    setObjectName(QStringLiteral("frmDialParamSet"));
    setWindowTitle(Caption);
    setAttribute(Qt::WA_DeleteOnClose);
    auto *starStyle = new StarPasswordStyle;
    // setStyle does not take ownership of the style, so the window's child list holds it.
    starStyle->setParent(this);

    FPages = new QTabWidget(this);
    FPages->setObjectName(QStringLiteral("PageControl"));

    // Tab "基本設定"
    auto *basic = new QWidget;
    FchkDebug = new QCheckBox(LabelDebug, basic);
    FchkDebug->setObjectName(QStringLiteral("chkDebug"));
    FsedtLogDayNum = new QSpinBox(basic);
    FsedtLogDayNum->setObjectName(QStringLiteral("sedtLogDayNum"));
    // History days run from 1 to 99999 with 100 as the default. The send interval is at least 2
    // seconds.
    FsedtLogDayNum->setRange(1, 99999);
    FsedtLogDayNum->setValue(100);
    FsedtSendInterval = new QSpinBox(basic);
    FsedtSendInterval->setObjectName(QStringLiteral("sedtSendInterval"));
    FsedtSendInterval->setRange(2, 99999);
    FsedtSendInterval->setValue(2);
    {
        auto *g = new QGridLayout(basic);
        g->addWidget(FchkDebug, 0, 0, 1, 3);
        g->addWidget(new QLabel(LabelLogDayNum, basic), 1, 0);
        g->addWidget(FsedtLogDayNum, 1, 1);
        g->addWidget(new QLabel(LabelDays, basic), 1, 2);
        g->addWidget(new QLabel(LabelSendInterval, basic), 2, 0);
        g->addWidget(FsedtSendInterval, 2, 1);
        g->addWidget(new QLabel(LabelSeconds, basic), 2, 2);
        g->addWidget(new QLabel(NoteInterval1, basic), 3, 0, 1, 4);
        g->addWidget(new QLabel(NoteInterval2, basic), 4, 0, 1, 4);
        g->setColumnStretch(3, 1);
        g->setRowStretch(5, 1);
    }
    FPages->addTab(basic, TabBasic);

    // Tab "メール設定"
    FtabMail = new QWidget;
    QWidget *mail = FtabMail;
    // Every mail box created here prefers Latin input without prediction; the given name becomes
    // its object name.
    const auto lineEdit = [mail](const char *name) {
        auto *e = new QLineEdit(mail);
        e->setObjectName(QLatin1String(name));
        e->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
        return e;
    };
    FedtSenderMail = lineEdit("edtSenderMail");
    FedtSmtpServer = lineEdit("edtSmtpServer");
    FedtSmtpPort = lineEdit("edtSmtpPort");
    FedtSmtpPort->setToolTip(HintSmtpPort);
    FcbxSmtpAuthType = new QComboBox(mail);
    FcbxSmtpAuthType->setObjectName(QStringLiteral("cbxSmtpAuthType"));
    // The item index is what is stored as SmtpAuthType. Index 0 is the one choice that leaves the
    // login boxes disabled.
    for (const QString &item : SmtpAuthCaptions)
        FcbxSmtpAuthType->addItem(item);
    FedtSmtpUserId = lineEdit("edtSmtpUserId");
    FedtSmtpPwd = lineEdit("edtSmtpPwd");
    FedtSmtpPwd->setEchoMode(QLineEdit::Password);
    FedtSmtpPwd->setStyle(starStyle);
    FcbxPopBefore = new QCheckBox(LabelPopBefore, mail);
    FcbxPopBefore->setObjectName(QStringLiteral("cbxPopBefore"));
    FedtSleepMsec = lineEdit("edtSleepMsec");
    FedtSleepMsec->setText(DefaultSleepMsec);
    FedtPop3Server = lineEdit("edtPop3Server");
    FedtPop3Port = lineEdit("edtPop3Port");
    FedtPop3Port->setToolTip(HintPopPort);
    FrbnPopAuthStd = new QRadioButton(LabelPopStd, mail);
    FrbnPopAuthStd->setObjectName(QStringLiteral("rbnPopAuthStd"));
    FrbnPopAuthStd->setChecked(true);
    FrbnPopAuthApop = new QRadioButton(LabelPopApop, mail);
    FrbnPopAuthApop->setObjectName(QStringLiteral("rbnPopAuthApop"));
    FedtPop3UserId = lineEdit("edtPop3UserId");
    FedtPop3Pwd = lineEdit("edtPop3Pwd");
    FedtPop3Pwd->setEchoMode(QLineEdit::Password);
    FedtPop3Pwd->setStyle(starStyle);
    {
        auto *smtpUserLabel = new QLabel(LabelUser, mail);
        auto *smtpPwdLabel = new QLabel(LabelPassword, mail);
        auto *smtpUserExample = exampleLabel(ExampleSmtpUser, mail);
        // Labels are collected into lists so the enable handlers can switch them together with
        // their boxes.
        FSmtpLogin = {smtpUserLabel, smtpPwdLabel, smtpUserExample};

        auto *popServerLabel = new QLabel(LabelPopServer, mail);
        auto *popPortLabel = new QLabel(LabelPopPort, mail);
        auto *popAuthLabel = new QLabel(LabelAuth, mail);
        auto *popUserLabel = new QLabel(LabelUser, mail);
        auto *popPwdLabel = new QLabel(LabelPassword, mail);
        auto *waitBefore = new QLabel(LabelWaitBefore, mail);
        auto *waitAfter = new QLabel(LabelWaitAfter, mail);
        auto *popServerExample = exampleLabel(ExamplePopServer, mail);
        auto *popUserExample = exampleLabel(ExamplePopUser, mail);
        FPopWidgets = {popServerLabel, popPortLabel, popAuthLabel,     popUserLabel,  popPwdLabel,
                       waitBefore,     waitAfter,    popServerExample, popUserExample};

        auto *g = new QGridLayout(mail);
        int r = 0;
        g->addWidget(new QLabel(LabelSender, mail), r, 0);
        g->addWidget(FedtSenderMail, r, 1, 1, 2);
        g->addWidget(exampleLabel(ExampleSender, mail), r++, 3);
        g->addWidget(new QLabel(LabelSmtpServer, mail), r, 0);
        g->addWidget(FedtSmtpServer, r, 1, 1, 2);
        g->addWidget(exampleLabel(ExampleSmtpServer, mail), r++, 3);
        g->addWidget(new QLabel(LabelSmtpPort, mail), r, 0);
        g->addWidget(FedtSmtpPort, r, 1);
        g->addWidget(new QLabel(HintSmtpPort, mail), r++, 2);
        g->addWidget(new QLabel(LabelAuth, mail), r, 0);
        g->addWidget(FcbxSmtpAuthType, r++, 1);
        g->addWidget(smtpUserLabel, r, 0);
        g->addWidget(FedtSmtpUserId, r, 1, 1, 2);
        g->addWidget(smtpUserExample, r++, 3);
        g->addWidget(smtpPwdLabel, r, 0);
        g->addWidget(FedtSmtpPwd, r++, 1, 1, 2);
        g->addWidget(FcbxPopBefore, r++, 0, 1, 4);
        auto *wait = new QHBoxLayout;
        wait->addWidget(waitBefore);
        wait->addWidget(FedtSleepMsec);
        wait->addWidget(waitAfter);
        wait->addStretch(1);
        g->addLayout(wait, r++, 1, 1, 3);
        g->addWidget(popServerLabel, r, 0);
        g->addWidget(FedtPop3Server, r, 1, 1, 2);
        g->addWidget(popServerExample, r++, 3);
        g->addWidget(popPortLabel, r, 0);
        g->addWidget(FedtPop3Port, r, 1);
        g->addWidget(new QLabel(HintPopPort, mail), r++, 2);
        auto *auth = new QHBoxLayout;
        auth->addWidget(FrbnPopAuthStd);
        auth->addWidget(FrbnPopAuthApop);
        auth->addStretch(1);
        g->addWidget(popAuthLabel, r, 0);
        g->addLayout(auth, r++, 1, 1, 2);
        g->addWidget(popUserLabel, r, 0);
        g->addWidget(FedtPop3UserId, r, 1, 1, 2);
        g->addWidget(popUserExample, r++, 3);
        g->addWidget(popPwdLabel, r, 0);
        g->addWidget(FedtPop3Pwd, r++, 1, 1, 2);
        g->setColumnStretch(1, 1);
        g->setColumnStretch(2, 1);
        g->setRowStretch(r, 1);
    }
    FPages->addTab(mail, TabMail);

    // Tab "異常通知"
    auto *err = new QWidget;
    const auto memo = [err](const char *name, int height) {
        auto *m = new QPlainTextEdit(err);
        m->setObjectName(QLatin1String(name));
        m->setMinimumHeight(height);
        return m;
    };
    FmemMailToError = memo("memMailToError", 48);
    FmemMailCCError = memo("memMailCCError", 48);
    FmemMailBccError = memo("memMailBccError", 48);
    FedtMailSubjectError = new QLineEdit(err);
    FedtMailSubjectError->setObjectName(QStringLiteral("edtMailSubjectError"));
    FmemMailBodyError = memo("memMailBodyError", 110);
    FTalkErrorMailCnt = new QSpinBox(err);
    FTalkErrorMailCnt->setObjectName(QStringLiteral("TalkErrorMailCnt"));
    // Any int is accepted, negatives included; the default is 3.
    FTalkErrorMailCnt->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    FTalkErrorMailCnt->setValue(3);
    FbtnErrorInit = new QPushButton(ButtonErrorInit, err);
    FbtnErrorInit->setObjectName(QStringLiteral("btnErrorInit"));
    FbtnErrorMailTest = new QPushButton(ButtonErrorMailTest, err);
    FbtnErrorMailTest->setObjectName(QStringLiteral("btnErrorMailTest"));
    {
        auto *g = new QGridLayout(err);
        int r = 0;
        g->addWidget(new QLabel(LabelTo, err), r, 0, Qt::AlignTop);
        g->addWidget(FmemMailToError, r++, 1, 1, 3);
        g->addWidget(new QLabel(LabelCc, err), r, 0, Qt::AlignTop);
        g->addWidget(FmemMailCCError, r++, 1, 1, 3);
        g->addWidget(new QLabel(LabelBcc, err), r, 0, Qt::AlignTop);
        g->addWidget(FmemMailBccError, r++, 1, 1, 3);
        g->addWidget(new QLabel(LabelSubject, err), r, 0);
        g->addWidget(FedtMailSubjectError, r++, 1, 1, 3);
        g->addWidget(new QLabel(LabelBody, err), r, 0, Qt::AlignTop);
        g->addWidget(FmemMailBodyError, r++, 1, 1, 3);
        g->addWidget(new QLabel(LabelErrorCount, err), r++, 1, 1, 3);
        auto *count = new QHBoxLayout;
        count->addWidget(new QLabel(LabelSendFailure, err));
        count->addWidget(FTalkErrorMailCnt);
        count->addStretch(1);
        count->addWidget(FbtnErrorInit);
        count->addWidget(FbtnErrorMailTest);
        g->addLayout(count, r++, 1, 1, 3);
        g->setColumnStretch(1, 1);
    }
    FPages->addTab(err, TabError);

    FbtnOk = new QPushButton(ButtonOk, this);
    FbtnOk->setObjectName(QStringLiteral("btnOk"));
    FbtnOk->setDefault(true);
    FbtnClose = new QPushButton(ButtonClose, this);
    FbtnClose->setObjectName(QStringLiteral("btnClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(FbtnOk);
    buttons->addWidget(FbtnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FPages, 1);
    layout->addLayout(buttons);
    resize(620, 560);

    // The filter handles key presses for the three port and wait boxes and focus loss for the four
    // login boxes.
    for (QLineEdit *e : {FedtSmtpPort, FedtSleepMsec, FedtPop3Port, FedtSmtpUserId, FedtSmtpPwd,
                         FedtPop3UserId, FedtPop3Pwd})
        e->installEventFilter(this);

    connect(FcbxSmtpAuthType, &QComboBox::currentIndexChanged, this,
            &TfrmDialParamSet::cbxSmtpAuthTypeChange);
    connect(FcbxPopBefore, &QCheckBox::toggled, this, &TfrmDialParamSet::cbxPopBeforeClick);
    connect(FbtnOk, &QPushButton::clicked, this, &TfrmDialParamSet::btnOkClick);
    connect(FbtnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(FbtnErrorInit, &QPushButton::clicked, this, &TfrmDialParamSet::btnErrorInitClick);
    connect(FbtnErrorMailTest, &QPushButton::clicked, this, &TfrmDialParamSet::btnErrorMailTestClick);
    cbxSmtpAuthTypeChange();
    cbxPopBeforeClick();
}

TfrmDialParamSet::~TfrmDialParamSet()
{
    // A test mail still on its way writes to the application log: let it end (the mail's own
    // time-outs bound the wait) before the program can release the log.
    if (FTestMail && FTestMail->isRunning()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FTestMail->waitForFinished();
        QApplication::restoreOverrideCursor();
    }
    // A password typed here is held by its box alone: wipe it before the box frees it. One shown
    // from the settings is still theirs and stays.
    for (QLineEdit *box : {FedtSmtpPwd, FedtPop3Pwd}) {
        QString typed = box->text();
        box->setText(QString());
        TSecretBox::wipe(typed);
    }
}

void TfrmDialParamSet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows, such as the system restoring the window, keep the edits; only a show made
    // by the program reloads the snapshot.
    if (event->spontaneous())
        return;
    ShowCtrl(FDm.CurrentCtrlSnapshot());
    // Run again because setCurrentIndex emits nothing when the index is unchanged, and the login
    // boxes must still match.
    cbxSmtpAuthTypeChange();
}

void TfrmDialParamSet::ShowCtrl(const TCtrl &ctrl)
{
    const TMailServer &m = ctrl.MailServer;
    FchkDebug->setChecked(ctrl.DEBUG_FLG);
    FsedtLogDayNum->setValue(ctrl.LOG_DAY_NUM); // clamped to the box's bounds
    FsedtSendInterval->setValue(ctrl.SEND_INTERVAL);
    FedtSenderMail->setText(m.SenderMail);
    FedtSmtpServer->setText(m.SmtpServer);
    FedtSmtpPort->setText(m.SmtpPort);
    // An auth type outside the items leaves no selection, which ReadCtrl later turns into 0.
    FcbxSmtpAuthType->setCurrentIndex(
        m.SmtpAuthType >= 0 && m.SmtpAuthType < FcbxSmtpAuthType->count() ? m.SmtpAuthType : -1);
    FedtSmtpUserId->setText(m.SmtpUserId);
    FedtSmtpPwd->setText(m.SmtpPwd);
    FcbxPopBefore->setChecked(m.PopBeforeFlg);
    FedtSleepMsec->setText(m.SleepMsec);
    FedtPop3Server->setText(m.PopServer);
    FedtPop3Port->setText(m.PopPort);
    // Any PopAuthType other than 0 selects APOP.
    if (m.PopAuthType == 0)
        FrbnPopAuthStd->setChecked(true);
    else
        FrbnPopAuthApop->setChecked(true);
    FedtPop3UserId->setText(m.PopUserId);
    FedtPop3Pwd->setText(m.PopPwd);
    // Stored multi-line texts use CRLF, and the boxes are given LF.
    FmemMailToError->setPlainText(fromCrLf(ctrl.MAIL_ERROR_TO));
    FmemMailCCError->setPlainText(fromCrLf(ctrl.MAIL_ERROR_CC));
    FmemMailBccError->setPlainText(fromCrLf(ctrl.MAIL_ERROR_BCC));
    FedtMailSubjectError->setText(ctrl.MAIL_ERROR_SUBJECT);
    FmemMailBodyError->setPlainText(fromCrLf(ctrl.MAIL_ERROR_BODY));
    FTalkErrorMailCnt->setValue(ctrl.MAIL_ERROR_COUNT_TALK);
}

TMailJouken TfrmDialParamSet::ReadMailJouken() const
{
    TMailJouken m;
    m.SenderMail = FedtSenderMail->text();
    m.SmtpServer = FedtSmtpServer->text();
    m.SmtpPort = FedtSmtpPort->text();
    // An unselected auth box is read as 0. POP auth is read as 0 for standard and 1 for APOP.
    m.SmtpAuthType = qint16(std::max(0, FcbxSmtpAuthType->currentIndex()));
    m.SmtpUserId = FedtSmtpUserId->text();
    m.SmtpPwd = FedtSmtpPwd->text();
    m.PopBeforeFlg = FcbxPopBefore->isChecked();
    m.SleepMsec = FedtSleepMsec->text();
    m.PopServer = FedtPop3Server->text();
    m.PopPort = FedtPop3Port->text();
    m.PopAuthType = FrbnPopAuthStd->isChecked() ? 0 : 1;
    m.PopUserId = FedtPop3UserId->text();
    m.PopPwd = FedtPop3Pwd->text();
    return m;
}

// When no auth item is selected, item 0 is selected first, so the box shows what is saved.
// Multi-line texts are stored with CRLF line ends, and the subject is taken as it stands.
TCtrl TfrmDialParamSet::ReadCtrl()
{
    if (FcbxSmtpAuthType->currentIndex() < 0)
        FcbxSmtpAuthType->setCurrentIndex(0);
    TCtrl c;
    c.LOG_DAY_NUM = FsedtLogDayNum->value();
    c.SEND_INTERVAL = FsedtSendInterval->value();
    c.MAIL_ERROR_COUNT_TALK = FTalkErrorMailCnt->value();
    c.DEBUG_FLG = FchkDebug->isChecked();
    c.MailServer = ReadMailJouken();
    c.MAIL_ERROR_TO = toCrLf(FmemMailToError->toPlainText());
    c.MAIL_ERROR_CC = toCrLf(FmemMailCCError->toPlainText());
    c.MAIL_ERROR_BCC = toCrLf(FmemMailBccError->toPlainText());
    c.MAIL_ERROR_SUBJECT = FedtMailSubjectError->text();
    c.MAIL_ERROR_BODY = toCrLf(FmemMailBodyError->toPlainText());
    return c;
}

void TfrmDialParamSet::cbxSmtpAuthTypeChange()
{
    // The login boxes are on for every auth choice except the first; no choice (-1) also leaves
    // them off.
    const bool on = FcbxSmtpAuthType->currentIndex() > 0;
    setBoxEnabled(FedtSmtpUserId, on);
    setBoxEnabled(FedtSmtpPwd, on);
    for (QWidget *w : std::as_const(FSmtpLogin))
        w->setEnabled(on);
}

void TfrmDialParamSet::cbxPopBeforeClick()
{
    // The POP boxes also need the checkbox itself to be enabled. The wait box belongs to this
    // group.
    const bool on = FcbxPopBefore->isChecked() && FcbxPopBefore->isEnabled();
    for (QWidget *box : {static_cast<QWidget *>(FedtSleepMsec), static_cast<QWidget *>(FedtPop3Server),
                         static_cast<QWidget *>(FedtPop3Port), static_cast<QWidget *>(FedtPop3UserId),
                         static_cast<QWidget *>(FedtPop3Pwd)})
        setBoxEnabled(box, on);
    FrbnPopAuthStd->setEnabled(on);
    FrbnPopAuthApop->setEnabled(on);
    for (QWidget *w : std::as_const(FPopWidgets))
        w->setEnabled(on);
}

// The debug flag written to the ini file comes from the reloaded snapshot, not from the boxes. Any
// std::exception from these steps is shown, and the success message is then skipped. Steps that
// already ran are not undone.
void TfrmDialParamSet::btnOkClick()
{
    try {
        FDm.SaveCtrl(ReadCtrl());
        FDm.LoadCurrentCtrl();
        WriteIniString(IniKeys::LogDebug.section, IniKeys::LogDebug.key,
                       FDm.CurrentCtrlSnapshot().DEBUG_FLG ? IniTrue : IniFalse);
    } catch (const std::exception &e) {
        ShowAppException(e, this);
        return;
    }
    Dialogs::information(MsgSaved, this);
}

// Puts the default subject and body into the boxes only; nothing is saved until OK.
void TfrmDialParamSet::btnErrorInitClick()
{
    FedtMailSubjectError->setText(DmCmnText::DefaultErrorSubject);
    FmemMailBodyError->setPlainText(fromCrLf(DmCmnText::DefaultErrorBody));
}

bool TfrmDialParamSet::testMailRunning() const
{
    return FTestMail && FTestMail->isRunning();
}

// Only one test runs at a time. The checks run in this order: server settings (switching to the
// mail tab on a problem), a non-empty TO box, then a non-empty subject. The mail is captured by
// value, so the worker uses the box contents of this moment. The watcher is created once and
// reused, and the button stays disabled until testMailDone.
void TfrmDialParamSet::btnErrorMailTestClick()
{
    if (testMailRunning())
        return;
    TMailJouken mail = ReadMailJouken();
    const QString settingsProblem = CheckMailSettings(mail);
    if (!settingsProblem.isEmpty()) {
        Dialogs::warning(settingsProblem, this);
        FPages->setCurrentWidget(FtabMail);
        return;
    }
    if (FmemMailToError->toPlainText().isEmpty()) {
        Dialogs::warning(MailCheckText::ToEmpty, this);
        return;
    }
    if (FedtMailSubjectError->text().isEmpty()) {
        Dialogs::warning(MailCheckText::SubjectEmpty, this);
        return;
    }
    mail.RecipientList =
        BuildRecipientList(toCrLf(FmemMailToError->toPlainText()), toCrLf(FmemMailCCError->toPlainText()),
                           toCrLf(FmemMailBccError->toPlainText()));
    mail.Subject = FedtMailSubjectError->text() + MailCheckText::TestSuffix;
    mail.Body = toCrLf(FmemMailBodyError->toPlainText());

    if (!FTestMail) {
        FTestMail = new QFutureWatcher<TestMailResult>(this);
        connect(FTestMail, &QFutureWatcherBase::finished, this, &TfrmDialParamSet::testMailDone);
    }
    FbtnErrorMailTest->setEnabled(false);
    // The lambda is mutable so it can wipe its own copies of the passwords after sending.
    FTestMail->setFuture(QtConcurrent::run([mail]() mutable {
        TestMailResult r;
        MailTransport transport;
        r.Sent = SendMail(mail, r.ErrorText, nullptr, &transport);
        if (r.Sent)
            r.Message = TestMailSentText(transport);
        // The boxes may have changed meanwhile, leaving these copies the last ones.
        TSecretBox::wipe(mail.SmtpPwd);
        TSecretBox::wipe(mail.PopPwd);
        return r;
    }));
}

// Runs on the window's thread once the watcher finishes. A failure is shown and also written to
// the log. Either outcome is emitted as testMailFinished.
void TfrmDialParamSet::testMailDone()
{
    const TestMailResult r = FTestMail->result();
    FbtnErrorMailTest->setEnabled(true);
    if (r.Sent) {
        Dialogs::information(r.Message, this);
    } else {
        Dialogs::error(r.ErrorText, this);
        LogAlways(QStringLiteral("ErrorMsg=") + r.ErrorText);
    }
    emit testMailFinished(r.Sent);
}

// The four exit handlers copy a user name or password into the other protocol's box only when that
// box is empty, so a filled box is never overwritten. Example: SMTP user "sms01" with an empty POP
// user fills in the POP user.
void TfrmDialParamSet::edtSmtpUserIdExit()
{
    if (!FedtSmtpUserId->text().isEmpty() && FedtPop3UserId->text().isEmpty())
        FedtPop3UserId->setText(FedtSmtpUserId->text());
}

void TfrmDialParamSet::edtSmtpPwdExit()
{
    if (!FedtSmtpPwd->text().isEmpty() && FedtPop3Pwd->text().isEmpty())
        FedtPop3Pwd->setText(FedtSmtpPwd->text());
}

void TfrmDialParamSet::edtPop3UserIdExit()
{
    if (!FedtPop3UserId->text().isEmpty() && FedtSmtpUserId->text().isEmpty())
        FedtSmtpUserId->setText(FedtPop3UserId->text());
}

void TfrmDialParamSet::edtPop3PwdExit()
{
    if (!FedtPop3Pwd->text().isEmpty() && FedtSmtpPwd->text().isEmpty())
        FedtSmtpPwd->setText(FedtPop3Pwd->text());
}

// In the port and wait boxes, a key press whose first text character fails DigitsOnlyKey is
// consumed; keys without text, such as arrows, still reach the box. Focus loss on the four login
// boxes runs the matching mirror handler. Every event then goes on to the base filter, except the
// consumed key presses.
bool TfrmDialParamSet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == FedtSmtpPort || watched == FedtSleepMsec || watched == FedtPop3Port)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        if (!text.isEmpty() && !DigitsOnlyKey(text.front()))
            return true; // discarded
    } else if (event->type() == QEvent::FocusOut) {
        if (watched == FedtSmtpUserId)
            edtSmtpUserIdExit();
        else if (watched == FedtSmtpPwd)
            edtSmtpPwdExit();
        else if (watched == FedtPop3UserId)
            edtPop3UserIdExit();
        else if (watched == FedtPop3Pwd)
            edtPop3PwdExit();
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmDialParamSet::closeEvent(QCloseEvent *event)
{
    // closed is emitted only when the base handling has accepted the close. With WA_DeleteOnClose
    // the window is then deleted.
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
