// peltosms-tool mail: the notification mail.
#include "DmCmn.h"
#include "IniFile.h"
#include "MailSender.h"
#include "MailSettingsCheck.h"
#include "PeltoCmn.h"
#include "Platform.h"
#include "ProgramIni.h"

#include <QFileInfo>
#include <QTextStream>

#include <exception>
#include <memory>

namespace {

void usage(QTextStream &s)
{
    s << "usage: peltosms-tool mail test [--db PATH]\n\n"
         "  test        sends the test of the failure mail with the settings stored in the database, as\n"
         "              the settings window's test button does: To, Cc and Bcc of the failure mail, its\n"
         "              subject + \"(テスト)\" and its body, through the stored SMTP server (after the POP3\n"
         "              log-in when POP before SMTP is on). Exit code 0 when the server took the mail.\n"
         "  --db PATH   the database; default PELTO_DB/DB_PATH of peltosms.ini, else SMSDB.FDB in the\n"
         "              common data folder (both under $PELTOSMS_COMMON_APPDATA when set)\n\n"
         "  The stored passwords are unsealed with the key file beside peltosms.ini. A server whose\n"
         "  certificate comes from a site's own authority is trusted through PELTOSMS_MAIL_CA_FILE\n"
         "  (a PEM bundle).\n";
}

const QString AuthNames[] = {QStringLiteral("none"), QStringLiteral("server's choice"),
                             QStringLiteral("LOGIN"), QStringLiteral("CRAM-MD5"), QStringLiteral("PLAIN")};

void describe(QTextStream &out, const TMailJouken &mail)
{
    const int kind = mail.SmtpAuthType;
    out << "SMTP server:   " << mail.SmtpServer << " port " << mail.SmtpPort << ", authentication "
        << (kind >= 0 && kind <= 4 ? AuthNames[kind] : QString::number(kind))
        << (kind > 0 ? QStringLiteral(" as ") + mail.SmtpUserId : QString()) << '\n';
    if (mail.PopBeforeFlg)
        out << "POP3 first:    " << mail.PopServer << " port " << mail.PopPort << ", "
            << (mail.PopAuthType == 1 ? "APOP" : "standard") << " as " << mail.PopUserId << ", then wait "
            << mail.SleepMsec << " ms\n";
    out << "From:          " << mail.SenderMail << '\n'
        << "Recipients:    " << QString(mail.RecipientList).replace(QLatin1Char('\t'), QLatin1Char(' '))
        << '\n'
        << "Subject:       " << mail.Subject << '\n';
    out.flush();
}

int runTest(const QString &dbOption, QTextStream &out, QTextStream &err)
{
    std::unique_ptr<TIniFile> ini;
    useProgramFolders(dbOption, ini);
    TCtrl ctrl;
    try {
        TdmCmn dm;
        dm.IBDatabase1.open();
        dm.GetCtrl(ctrl);
    } catch (const std::exception &e) {
        err << "peltosms-tool mail test: cannot read the settings from " << Cmn::DbPath << ": "
            << QString::fromUtf8(e.what()) << '\n';
        Cmn::Ini = nullptr;
        return 1;
    }
    Cmn::Ini = nullptr;

    TMailJouken mail = FailureMailFromCtrl(ctrl);
    mail.Subject = ctrl.MAIL_ERROR_SUBJECT + MailCheckText::TestSuffix;
    const QString warning = CheckTestMail(mail, ctrl.MAIL_ERROR_TO, ctrl.MAIL_ERROR_SUBJECT);
    if (!warning.isEmpty()) {
        err << warning << '\n';
        return 1;
    }
    describe(out, mail);
    QString error;
    QString detail;
    MailTransport transport;
    if (!SendMail(mail, error, &detail, &transport)) {
        err << error << ' ' << detail << '\n';
        return 1;
    }
    out << TestMailSentText(transport) << '\n';
    return 0;
}

} // namespace

int runMailCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        usage(out);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("test"))
        return runTest(QString(), out, err);
    if (args.size() == 3 && args[0] == QLatin1String("test") && args[1] == QLatin1String("--db"))
        return runTest(args[2], out, err);
    usage(err);
    return 2;
}
