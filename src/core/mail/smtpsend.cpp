/*
 * Sends one composed message through libcurl's SMTP support and reports in Chinese and English.
 * send sets up a curl easy handle from MailSettings and streams the bytes through readBody from an
 * Upload cursor. It installs watch as the debug callback, so server replies and per-recipient
 * refusals gather in Replies during the transfer. After curl_easy_perform, describe maps the curl
 * code and the last reply code to text in both languages, and Outcome::text joins that with the
 * server's first refusal for display.
 */
#include "smtpsend.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace SmtpSend {

namespace {
struct Upload
{
    // The message is pointed at, not held, so it must outlive curl_easy_perform. offset counts the
    // bytes already handed to libcurl.
    const QByteArray *data;
    qsizetype offset = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const qsizetype room = qsizetype(size * count);
    // Copies at most size*count bytes from the offset. For a 100-byte message and 64 bytes of
    // room, the calls give 64, then 36, then 0, and 0 tells libcurl the body is complete.
    const qsizetype n = std::min(room, u->data->size() - u->offset);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, u->data->constData() + u->offset, size_t(n));
    u->offset += n;
    return size_t(n);
}

// The server's first refusal (a 4xx or 5xx answer; later ones are the
// goodbye of QUIT), else its last answer.
struct Replies
{
    QString refusal;
    QString last;
    // Set by an outgoing RCPT and cleared by the next server line, which is taken as that
    // recipient's answer.
    QString recipient;  // the RCPT whose answer comes next
    QStringList refused; // recipients the server refused, with its answer
};

// Looks at the server's answers, and of what the client sends only at the
// recipients (RCPT TO), to pair each with its answer: the login is never
// looked at.
int watch(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *r = static_cast<Replies *>(user);
    if (type == CURLINFO_HEADER_OUT) {
        // Outgoing lines are looked at only up to 400 bytes, and only RCPT is kept: "RCPT
        // TO:<a@b>" leaves "a@b". Any other command is ignored.
        const QByteArray sent(data, qsizetype(std::min<size_t>(size, 400)));
        if (sent.startsWith("RCPT TO:"))
            r->recipient = QString::fromUtf8(sent.mid(8)).trimmed().remove(QLatin1Char('<')).remove(QLatin1Char('>'));
        return 0;
    }
    if (type != CURLINFO_HEADER_IN)
        return 0;
    // Each server line is trimmed and cut to 300 characters, and blank lines are skipped.
    const QString line = QString::fromUtf8(data, qsizetype(size)).trimmed().left(300);
    if (line.isEmpty())
        return 0;
    // The first answer after an RCPT belongs to it. A 4xx or 5xx answer is listed as "a@b: 550
    // ...", and the pending recipient is cleared either way.
    if (!r->recipient.isEmpty()) {
        if (line.startsWith(QLatin1Char('4')) || line.startsWith(QLatin1Char('5')))
            r->refused << QStringLiteral("%1: %2").arg(r->recipient, line);
        r->recipient.clear();
    }
    r->last = line;
    if (r->refusal.isEmpty() && (line.startsWith(QLatin1Char('4')) || line.startsWith(QLatin1Char('5'))))
        r->refusal = line;
    return 0;
}

void describe(Outcome *o, CURLcode code, long reply, const MailSettings &s)
{
    // Specific curl codes are checked first: login, timeout, connect, resolve, STARTTLS and
    // certificates. Only then does a reply code of 400 or more mean the server refused the
    // message, then broken-connection codes, and last a generic text. An unknown host names only
    // the host, since no port was reached.
    const QString server = QStringLiteral("%1:%2").arg(s.server).arg(s.effectivePort());
    switch (code) {
    case CURLE_LOGIN_DENIED:
        o->chinese = QStringLiteral("郵件伺服器 %1 不接受登入：帳號或密碼不對").arg(server);
        o->english = QStringLiteral("the mail server %1 refused the login: wrong user or password").arg(server);
        return;
    case CURLE_OPERATION_TIMEDOUT:
        o->chinese = QStringLiteral("郵件伺服器 %1 在期限內沒有回應（連線 %2 秒，整封信 %3 秒）")
                         .arg(server)
                         .arg(s.connectTimeout)
                         .arg(s.timeout);
        o->english = QStringLiteral("no answer from the mail server %1 within the deadline (connect %2 s, whole "
                                    "message %3 s)")
                         .arg(server)
                         .arg(s.connectTimeout)
                         .arg(s.timeout);
        return;
    case CURLE_COULDNT_CONNECT:
        o->chinese = QStringLiteral("無法連線到郵件伺服器 %1（連線被拒或到不了）").arg(server);
        o->english = QStringLiteral("cannot connect to the mail server %1 (refused or unreachable)").arg(server);
        return;
    case CURLE_COULDNT_RESOLVE_HOST:
        o->chinese = QStringLiteral("找不到郵件伺服器 %1").arg(s.server);
        o->english = QStringLiteral("unknown mail server host %1").arg(s.server);
        return;
    case CURLE_USE_SSL_FAILED:
        o->chinese = QStringLiteral("郵件伺服器 %1 不提供 STARTTLS 加密").arg(server);
        o->english = QStringLiteral("the mail server %1 does not offer STARTTLS").arg(server);
        return;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        o->chinese = QStringLiteral("與郵件伺服器 %1 的加密連線失敗（憑證無法驗證）").arg(server);
        o->english = QStringLiteral("the encrypted connection to the mail server %1 failed (certificate not trusted)").arg(server);
        return;
    default:
        break;
    }
    if (reply >= 400) {
        o->chinese = QStringLiteral("郵件伺服器 %1 拒絕了這封信").arg(server);
        o->english = QStringLiteral("the mail server %1 refused the message").arg(server);
        return;
    }
    if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING
        || code == CURLE_PARTIAL_FILE || code == CURLE_WEIRD_SERVER_REPLY) {
        o->chinese = QStringLiteral("與郵件伺服器 %1 的連線在寄送中途斷了").arg(server);
        o->english = QStringLiteral("the connection to the mail server %1 broke off while sending").arg(server);
        return;
    }
    o->chinese = QStringLiteral("寄到郵件伺服器 %1 時出錯").arg(server);
    o->english = QStringLiteral("sending to the mail server %1 failed").arg(server);
}
} // namespace

QString Outcome::text() const
{
    // Empty once sent. Otherwise two lines, Chinese then English, each followed by the server's
    // refusal when one was seen.
    if (sent)
        return QString();
    const QString said = serverReply.isEmpty() ? QString() : QStringLiteral("（伺服器回答：%1）").arg(serverReply);
    const QString saidEn = serverReply.isEmpty() ? QString() : QStringLiteral(" (the server said: %1)").arg(serverReply);
    return QStringLiteral("寄送失敗：%1%2\nSending failed: %3%4").arg(chinese, said, english, saidEn);
}

Outcome send(const MailSettings &s, const QStringList &to, const QByteArray &message)
{
    static std::once_flag once;
    // curl_global_init must come before any other libcurl use and is not thread-safe, so call_once
    // runs it once per process, even when several threads send.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Outcome o;
    CURL *curl = curl_easy_init();
    if (!curl) {
        o.chinese = QStringLiteral("郵件程式庫無法啟動");
        o.english = QStringLiteral("libcurl could not start");
        return o;
    }
    // The handle keeps pointers to these buffers, so they live until perform ends. The recipient
    // list in particular must stay allocated until then and is freed just after.
    const QByteArray url = s.url().toUtf8();
    // MAIL FROM and RCPT TO take addresses in angle brackets.
    const QByteArray from = ("<" + s.sender + ">").toUtf8();
    const QByteArray user = s.user.toUtf8();
    QByteArray password = s.password.toUtf8();
    const QByteArray ca = s.caFile.toUtf8();
    curl_slist *recipients = nullptr;
    for (const QString &address : to)
        recipients = curl_slist_append(recipients, ("<" + address + ">").toUtf8().constData());
    Upload upload{&message};
    Replies replies;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // The handle is limited to the two SMTP schemes url() can produce.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // The process's signals are its own (kelu-report stops on SIGTERM).
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(s.connectTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(s.timeout));
    // The per-reply deadline is the whole-message deadline.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(s.timeout));
    // StartTls demands encryption, so a server without STARTTLS fails with CURLE_USE_SSL_FAILED
    // instead of going on in plain text. Tls relies on the smtps scheme, and None sets nothing.
    if (s.security == MailSettings::Security::StartTls)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // A login is attempted only with a user; load has already refused a user without a password.
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    // One refused address does not keep the message from the others.
#if LIBCURL_VERSION_NUM >= 0x080200
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
    // Upload mode with the size known in advance, so the body comes from readBody.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watch);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    // libcurl calls the debug callback only in verbose mode, so watch depends on this line.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);

    const CURLcode code = curl_easy_perform(curl);
    long reply = 0;
    // The reply code is read before cleanup frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    // The local copy of the password is zeroed once the handle that pointed at it is gone.
    password.fill('\0');

    // Refused recipients are reported even on success: with failures allowed, delivery to the
    // others still ends in CURLE_OK.
    o.refused = replies.refused;
    if (code == CURLE_OK) {
        o.sent = true;
        return o;
    }
    describe(&o, code, reply, s);
    const QString words = QString::fromUtf8(error).trimmed();
    // libcurl's own error text is preferred and curl_easy_strerror is the fallback. It is added in
    // brackets to the English text only.
    o.english += QStringLiteral(" [%1]").arg(words.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : words);
    o.serverReply = replies.refusal;
    return o;
}

} // namespace SmtpSend
