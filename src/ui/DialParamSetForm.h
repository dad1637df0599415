#pragma once

#include <functional>

#include "DmCmn.h"
#include "MailJouken.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
template <typename T> class QFutureWatcher;

// True for the characters a port or wait box accepts when typed: digits, backspace (8) and the
// control character 6.
bool DigitsOnlyKey(QChar c);

// The settings window (MDI child): retention, send interval, detailed logging, the mail server and
// the failure mail. "設定" saves into CTRL_T and reloads the process-wide settings; the test mail
// goes out on a worker thread while the window stays responsive.
class TfrmDialParamSet : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmDialParamSet(TdmCmn &dm, QWidget *parent = nullptr);
    ~TfrmDialParamSet() override;

    // Tab "基本設定"
    QCheckBox *chkDebug() const { return FchkDebug; }
    QSpinBox *sedtLogDayNum() const { return FsedtLogDayNum; }
    QSpinBox *sedtSendInterval() const { return FsedtSendInterval; }
    // Tab "メール設定"
    QLineEdit *edtSenderMail() const { return FedtSenderMail; }
    QLineEdit *edtSmtpServer() const { return FedtSmtpServer; }
    QLineEdit *edtSmtpPort() const { return FedtSmtpPort; }
    QComboBox *cbxSmtpAuthType() const { return FcbxSmtpAuthType; }
    QLineEdit *edtSmtpUserId() const { return FedtSmtpUserId; }
    QLineEdit *edtSmtpPwd() const { return FedtSmtpPwd; }
    QCheckBox *cbxPopBefore() const { return FcbxPopBefore; }
    QLineEdit *edtSleepMsec() const { return FedtSleepMsec; }
    QLineEdit *edtPop3Server() const { return FedtPop3Server; }
    QLineEdit *edtPop3Port() const { return FedtPop3Port; }
    QRadioButton *rbnPopAuthStd() const { return FrbnPopAuthStd; }
    QRadioButton *rbnPopAuthApop() const { return FrbnPopAuthApop; }
    QLineEdit *edtPop3UserId() const { return FedtPop3UserId; }
    QLineEdit *edtPop3Pwd() const { return FedtPop3Pwd; }
    // Tab "異常通知"
    QPlainTextEdit *memMailToError() const { return FmemMailToError; }
    QPlainTextEdit *memMailCCError() const { return FmemMailCCError; }
    QPlainTextEdit *memMailBccError() const { return FmemMailBccError; }
    QLineEdit *edtMailSubjectError() const { return FedtMailSubjectError; }
    QPlainTextEdit *memMailBodyError() const { return FmemMailBodyError; }
    QSpinBox *TalkErrorMailCnt() const { return FTalkErrorMailCnt; }
    QPushButton *btnErrorInit() const { return FbtnErrorInit; }
    QPushButton *btnErrorMailTest() const { return FbtnErrorMailTest; }
    // Tab "受信": the opt-out words (one a line) and the quiet-line minutes, kept in the
    // configuration file (section REPLY).
    QPlainTextEdit *memOptOutWords() const { return FmemOptOutWords; }
    QPushButton *btnOptOutInit() const { return FbtnOptOutInit; }
    QSpinBox *sedtQuietLineMinutes() const { return FsedtQuietLineMinutes; }
    // After "設定" saved the words (the runtime reads them again).
    std::function<void()> repliesChanged;
    QPushButton *btnOk() const { return FbtnOk; }
    QPushButton *btnClose() const { return FbtnClose; }
    QTabWidget *pageControl() const { return FPages; }
    QWidget *tabMail() const { return FtabMail; }
    // The labels that follow the SMTP and POP3 switches (for their enabled state).
    QList<QWidget *> smtpLoginWidgets() const { return FSmtpLogin; }
    QList<QWidget *> popWidgets() const { return FPopWidgets; }

    void ShowCtrl(const TCtrl &ctrl);
    void ShowReplySettings();
    void SaveReplySettings();
    TCtrl ReadCtrl();
    TMailJouken ReadMailJouken() const;
    void cbxSmtpAuthTypeChange();
    void cbxPopBeforeClick();
    void btnOkClick();
    void btnErrorInitClick();
    // Checks and starts the test mail; its result box comes when the worker has finished.
    void btnErrorMailTestClick();
    bool testMailRunning() const;
    void edtSmtpUserIdExit();
    void edtSmtpPwdExit();
    void edtPop3UserIdExit();
    void edtPop3PwdExit();

signals:
    // The test mail has ended and its message box has been shown.
    void testMailFinished(bool sent);
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TestMailResult
    {
        bool Sent = false;
        QString Message; // when sent: the success text, with a note when unencrypted
        QString ErrorText;
    };
    void testMailDone();

    TdmCmn &FDm;
    QTabWidget *FPages;
    QWidget *FtabMail;
    QCheckBox *FchkDebug;
    QSpinBox *FsedtLogDayNum;
    QSpinBox *FsedtSendInterval;
    QLineEdit *FedtSenderMail;
    QLineEdit *FedtSmtpServer;
    QLineEdit *FedtSmtpPort;
    QComboBox *FcbxSmtpAuthType;
    QLineEdit *FedtSmtpUserId;
    QLineEdit *FedtSmtpPwd;
    QCheckBox *FcbxPopBefore;
    QLineEdit *FedtSleepMsec;
    QLineEdit *FedtPop3Server;
    QLineEdit *FedtPop3Port;
    QRadioButton *FrbnPopAuthStd;
    QRadioButton *FrbnPopAuthApop;
    QLineEdit *FedtPop3UserId;
    QLineEdit *FedtPop3Pwd;
    QPlainTextEdit *FmemMailToError;
    QPlainTextEdit *FmemMailCCError;
    QPlainTextEdit *FmemMailBccError;
    QLineEdit *FedtMailSubjectError;
    QPlainTextEdit *FmemMailBodyError;
    QSpinBox *FTalkErrorMailCnt;
    QPushButton *FbtnErrorInit;
    QPushButton *FbtnErrorMailTest;
    QPlainTextEdit *FmemOptOutWords;
    QPushButton *FbtnOptOutInit;
    QSpinBox *FsedtQuietLineMinutes;
    QPushButton *FbtnOk;
    QPushButton *FbtnClose;
    QList<QWidget *> FSmtpLogin;  // user and password boxes, their labels, the user example
    QList<QWidget *> FPopWidgets; // the POP3 labels (boxes and radio buttons are handled apart)
    QFutureWatcher<TestMailResult> *FTestMail = nullptr;
};
