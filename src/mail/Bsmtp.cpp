#include "Bsmtp.h"

#include "MailMessage.h"
#include "SecretBox.h"

#include <QSet>
#include <QStringList>
#include <QSysInfo>

#include <curl/curl.h>

#include <mutex>

namespace Bsmtp {

namespace {

// A dead or silent server ends the call within these limits: the connection including the server's
// greeting (and TLS) within 5 s, each later reply within 20 s, the whole call within 60 s.
constexpr long ConnectTimeoutMs = 5000;
constexpr long ResponseTimeoutS = 20;
constexpr long TotalTimeoutS = 60;
constexpr int ImplicitTlsSmtpPort = 465;
constexpr int ImplicitTlsPop3Port = 995;
// A CA bundle (PEM) that replaces the system's for checking the mail servers' certificates, for
// sites whose servers carry certificates of their own authority.
const char *const CaFileVariable = "PELTOSMS_MAIL_CA_FILE";

const QString ApopPrefix = QStringLiteral("a ");
const QStringList Mechanisms = {QStringLiteral("LOGIN"), QStringLiteral("CRAM-MD5"), QStringLiteral("PLAIN")};

bool globalInitDone()
{
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

struct Easy
{
    CURL *h = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Easy()
    {
        if (globalInitDone())
            h = curl_easy_init();
    }
    ~Easy()
    {
        if (h)
            curl_easy_cleanup(h);
    }
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;
};

struct StringList
{
    curl_slist *list = nullptr;
    ~StringList() { curl_slist_free_all(list); }
    bool append(const QByteArray &s)
    {
        curl_slist *next = curl_slist_append(list, s.constData());
        if (next)
            list = next;
        return next != nullptr;
    }
};

struct Upload
{
    QByteArray data;
    qsizetype pos = 0;
};

size_t readUpload(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *up = static_cast<Upload *>(userdata);
    const qsizetype n = qMin(qsizetype(size * count), up->data.size() - up->pos);
    memcpy(buffer, up->data.constData() + up->pos, size_t(n));
    up->pos += n;
    return size_t(n);
}

int fail(Status &status, int code, const QString &text)
{
    status.Code = code;
    status.Text = text;
    return 0;
}

int failCurl(Status &status, CURLcode code, const Easy &easy)
{
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    if (easy.error[0])
        text += QStringLiteral(": ") + QString::fromUtf8(easy.error);
    long response = 0;
    if (easy.h && curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &response) == CURLE_OK && response)
        text += QStringLiteral(" (last reply ") + QString::number(response) + QLatin1Char(')');
    return fail(status, int(code), text);
}

// The name we greet the server with: this computer's name as far as it is a valid host name.
QByteArray helloName()
{
    QByteArray name;
    for (const char c : QSysInfo::machineHostName().toLatin1())
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.')
            name += c;
    return name.isEmpty() ? QByteArrayLiteral("localhost") : name;
}

QByteArray url(const char *scheme, const Server &server, const QByteArray &path)
{
    QByteArray host = server.Host.toUtf8();
    if (host.contains(':') && !host.startsWith('['))
        host = '[' + host + ']';
    return QByteArray(scheme) + "://" + host + ':' + QByteArray::number(server.Port) + '/' + path;
}

// Whether the connection is encrypted when a command goes out. libcurl reports every command it
// sends to the debug callback (the texts are not kept: they hold the log-in); at that moment the
// connection's TLS session, if any, is there to be asked for. TLS is never given up on the way, so
// the state at the last command is the state of the log-in and of the mail.
struct TlsWatch
{
    CURL *handle = nullptr;
    bool commandSent = false;
    bool encrypted = false;
};

int watchCommands(CURL *handle, curl_infotype type, char *, size_t, void *userdata)
{
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    auto *watch = static_cast<TlsWatch *>(userdata);
    curl_tlssessioninfo *tls = nullptr;
    watch->commandSent = true;
    watch->encrypted = curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
                       tls->backend != CURLSSLBACKEND_NONE && tls->internals;
    return 0;
}

// Options every call shares: no signals (threads), short waits, TLS whenever the server offers it.
void commonOptions(Easy &easy, TlsWatch &watch)
{
    watch.handle = easy.h;
    curl_easy_setopt(easy.h, CURLOPT_DEBUGFUNCTION, watchCommands);
    curl_easy_setopt(easy.h, CURLOPT_DEBUGDATA, &watch);
    curl_easy_setopt(easy.h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    curl_easy_setopt(easy.h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseTimeoutS);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT, TotalTimeoutS);
    curl_easy_setopt(easy.h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    const QByteArray caFile = qgetenv(CaFileVariable);
    if (!caFile.isEmpty())
        curl_easy_setopt(easy.h, CURLOPT_CAINFO, caFile.constData());
}

QByteArray angle(const QString &address)
{
    return '<' + address.toUtf8() + '>';
}

} // namespace

Server ParseServer(const QString &serverAndPort, int defaultPort)
{
    const qsizetype tab = serverAndPort.indexOf(QLatin1Char('\t'));
    Server s;
    s.Host = (tab >= 0 ? serverAndPort.left(tab) : serverAndPort).trimmed();
    const QString port = tab >= 0 ? serverAndPort.mid(tab + 1).trimmed() : QString();
    if (s.Host.isEmpty())
        return s;
    for (const QChar c : s.Host)
        if (c.unicode() <= 32 || c.unicode() == 127 || QStringLiteral("/?#@\\%").contains(c))
            return s;
    if (port.isEmpty()) {
        s.Port = defaultPort;
    } else {
        bool ok = false;
        s.Port = port.toInt(&ok);
        if (!ok || s.Port < 1 || s.Port > 65535)
            return s;
    }
    s.Ok = true;
    return s;
}

Mailbox ParseMailbox(const QString &item)
{
    const QString t = item.trimmed();
    const qsizetype open = t.lastIndexOf(QLatin1Char('<'));
    if (open < 0)
        return {QString(), t};
    const qsizetype close = t.indexOf(QLatin1Char('>'), open);
    Mailbox m;
    m.Address = t.mid(open + 1, (close < 0 ? t.size() : close) - open - 1).trimmed();
    m.Display = t.left(open).trimmed();
    if (m.Display.size() >= 2 && m.Display.startsWith(QLatin1Char('"')) &&
        m.Display.endsWith(QLatin1Char('"')))
        m.Display = m.Display.mid(1, m.Display.size() - 2).trimmed();
    return m;
}

Recipients ParseRecipients(const QString &list)
{
    Recipients r;
    QList<Mailbox> *part = &r.To;
    QList<Mailbox> names; // items without "@", waiting for the address they may name
    auto keepNamesAsAddresses = [&] {
        part->append(names);
        names.clear();
    };
    for (const QString &raw : list.split(QLatin1Char('\t'))) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        if (item.compare(QLatin1String("cc"), Qt::CaseInsensitive) == 0 ||
            item.compare(QLatin1String("bcc"), Qt::CaseInsensitive) == 0) {
            keepNamesAsAddresses();
            part = item.size() == 2 ? &r.Cc : &r.Bcc;
            continue;
        }
        Mailbox m = ParseMailbox(item);
        if (m.Address.isEmpty())
            continue;
        if (!m.Address.contains(QLatin1Char('@'))) {
            names << m;
            continue;
        }
        if (!names.isEmpty()) {
            QStringList words;
            for (const Mailbox &n : std::as_const(names))
                words << n.Display << n.Address;
            words << m.Display;
            words.removeAll(QString());
            m.Display = words.join(QLatin1Char(' '));
            names.clear();
        }
        part->append(m);
    }
    keepNamesAsAddresses();
    return r;
}

SenderLogin ParseSender(const QString &senderText)
{
    // Read through views: the only copies of the password made here are the one returned.
    SenderLogin s;
    const QStringView text(senderText);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    s.Sender = ParseMailbox((tab >= 0 ? text.left(tab) : text).toString());
    if (s.Sender.Address.isEmpty())
        return s;
    if (tab >= 0) {
        QStringView credentials = text.mid(tab + 1);
        const qsizetype last = credentials.lastIndexOf(QLatin1Char('\t'));
        if (last >= 0) {
            const QStringView mechanism = credentials.mid(last + 1).trimmed();
            for (const QString &known : Mechanisms) {
                if (mechanism.compare(known, Qt::CaseInsensitive) == 0) {
                    s.Mechanism = known;
                    credentials = credentials.left(last);
                    break;
                }
            }
        }
        const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
        s.User = (colon >= 0 ? credentials.left(colon) : credentials).toString();
        s.Password = colon >= 0 ? credentials.mid(colon + 1).toString() : QString();
        s.Authenticate = true;
    }
    s.Ok = true;
    return s;
}

int BPOP3(const QString &serverAndPort, const QString &user, const QString &passwordText,
          const QString &command, const QString &folder, Status *status)
{
    Q_UNUSED(folder); // only retrieving commands store mail
    Status local;
    Status &st = status ? *status : local;
    st = Status();
    const Server server = ParseServer(serverAndPort, 110);
    if (!server.Ok)
        return fail(st, ErrBadServer, QStringLiteral("POP3 server or port not usable"));
    const QByteArray request = command.trimmed().toLatin1();
    for (const char c : request)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '))
            return fail(st, ErrBadArgument, QStringLiteral("POP3 command not usable"));
    const bool apop = passwordText.startsWith(ApopPrefix);
    QByteArray password = QStringView(passwordText).mid(apop ? ApopPrefix.size() : 0).toUtf8();
    const TSecretBox::WipeOnExit wipePassword(password);

    TlsWatch watch; // outlives the handle, whose clean-up still sends QUIT
    Easy easy;
    if (!easy.h)
        return fail(st, CURLE_FAILED_INIT, QStringLiteral("libcurl could not start"));
    const bool implicitTls = server.Port == ImplicitTlsPop3Port;
    const QByteArray address = url(implicitTls ? "pop3s" : "pop3", server, QByteArray());
    curl_easy_setopt(easy.h, CURLOPT_URL, address.constData());
    commonOptions(easy, watch);
    curl_easy_setopt(easy.h, CURLOPT_USERNAME, user.toUtf8().constData());
    curl_easy_setopt(easy.h, CURLOPT_PASSWORD, password.constData());
    if (apop)
        curl_easy_setopt(easy.h, CURLOPT_LOGIN_OPTIONS, "AUTH=+APOP");
    // A command without a multi-line answer: libcurl sends it after the log-in and reads one line.
    curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.isEmpty() ? "STAT" : request.constData());
    curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(easy.h);
    if (rc != CURLE_OK)
        return failCurl(st, rc, easy);
    st.Encrypted = watch.commandSent && watch.encrypted;
    return 1;
}

int BSendMail(const QString &serverAndPort, const QString &recipients, const QString &senderText,
              const QString &subject, const QString &body, const QString &attachments, Status *status)
{
    Status local;
    Status &st = status ? *status : local;
    st = Status();
    const Server server = ParseServer(serverAndPort, 25);
    if (!server.Ok)
        return fail(st, ErrBadServer, QStringLiteral("SMTP server or port not usable"));
    SenderLogin sender = ParseSender(senderText);
    const TSecretBox::WipeOnExit wipeSenderPassword(sender.Password);
    if (!sender.Ok)
        return fail(st, ErrBadArgument, QStringLiteral("no sender address"));
    const Recipients to = ParseRecipients(recipients);
    if (to.To.isEmpty() && to.Cc.isEmpty() && to.Bcc.isEmpty())
        return fail(st, ErrBadArgument, QStringLiteral("no recipient"));
    if (!attachments.trimmed().isEmpty())
        return fail(st, ErrBadArgument, QStringLiteral("attachments are not supported"));

    MailMessage::Content content;
    content.From = sender.Sender;
    content.To = to.To;
    content.Cc = to.Cc;
    content.Subject = subject;
    content.Body = body;
    content.Date = QDateTime::currentDateTime();
    content.MessageId = MailMessage::NewMessageId(sender.Sender.Address);
    Upload upload{MailMessage::Build(content), 0};

    QByteArray password = sender.Password.toUtf8();
    const TSecretBox::WipeOnExit wipePassword(password);
    TlsWatch watch; // outlives the handle, whose clean-up still sends QUIT
    Easy easy;
    if (!easy.h)
        return fail(st, CURLE_FAILED_INIT, QStringLiteral("libcurl could not start"));
    const bool implicitTls = server.Port == ImplicitTlsSmtpPort;
    const QByteArray address = url(implicitTls ? "smtps" : "smtp", server, helloName());
    curl_easy_setopt(easy.h, CURLOPT_URL, address.constData());
    commonOptions(easy, watch);

    // The envelope: every To, Cc and Bcc address once.
    StringList rcpt;
    QSet<QString> seen;
    for (const QList<Mailbox> *part : {&to.To, &to.Cc, &to.Bcc})
        for (const Mailbox &m : *part)
            if (!seen.contains(m.Address.toLower())) {
                seen.insert(m.Address.toLower());
                if (!rcpt.append(angle(m.Address)))
                    return fail(st, CURLE_OUT_OF_MEMORY, QStringLiteral("out of memory"));
            }
    curl_easy_setopt(easy.h, CURLOPT_MAIL_FROM, angle(sender.Sender.Address).constData());
    curl_easy_setopt(easy.h, CURLOPT_MAIL_RCPT, rcpt.list);

    if (sender.Authenticate) {
        curl_easy_setopt(easy.h, CURLOPT_USERNAME, sender.User.toUtf8().constData());
        curl_easy_setopt(easy.h, CURLOPT_PASSWORD, password.constData());
        const QByteArray mechanism =
            sender.Mechanism.isEmpty() ? QByteArrayLiteral("*") : sender.Mechanism.toLatin1();
        const QByteArray options = "AUTH=" + mechanism;
        curl_easy_setopt(easy.h, CURLOPT_LOGIN_OPTIONS, options.constData());
    }

    curl_easy_setopt(easy.h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy.h, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(easy.h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy.h, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
    const CURLcode rc = curl_easy_perform(easy.h);
    if (rc != CURLE_OK)
        return failCurl(st, rc, easy);
    st.Encrypted = watch.commandSent && watch.encrypted;
    return 1;
}

} // namespace Bsmtp
