/*
 * Turns parsed HTTP requests into responses. handle() first drops sessions that a changed users
 * file no longer allows, and refuses control characters in the path or an unreadable query.
 * route() then dispatches by path and method, and every answer gets security headers. Sessions
 * come from a cookie and are rechecked against the users file on each request. A login must carry
 * a signed form token, passes a throttle keyed by name and address (or by a known browser's mark),
 * and waits for a limited password-check gate. Shop work runs on the ShopPool; per-shop semaphores
 * are taken in configuration order, and a separate heavy-turn semaphore bounds large reads.
 */
#include "webapp.h"

#include "daydetail.h"
#include "dayfigures.h"
#include "keluerror.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "periodreport.h"
#include "reportjson.h"
#include "reportpipeline.h"
#include "serverwait.h"
#include "todayfigures.h"
#include "webform.h"
#include "webhtml.h"
#include "xlsxexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sodium.h>

#include <algorithm>

#ifdef __GLIBC__
#  include <malloc.h>
#endif

using WebHtml::esc;

namespace Web {

// '+' becomes a space before percent decoding, so "%2B" stays a plus. Empty pairs such as the
// middle one in "a=1&&b=2" are skipped, and a pair without '=' gets an empty value.
bool parseForm(const QByteArray &text, QMap<QString, QString> *out)
{
    // out is cleared first, and on failure it may hold the pairs read so far.
    out->clear();
    for (const QByteArray &pair : text.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        const QByteArray n = QByteArray::fromPercentEncoding(name);
        const QByteArray v = QByteArray::fromPercentEncoding(value);
        const QString key = QString::fromUtf8(n);
        const QString val = QString::fromUtf8(v);
        // The round trip refuses bytes that are not valid UTF-8, and a repeated key makes
        // "a=1&a=2" fail.
        if (key.toUtf8() != n || val.toUtf8() != v || out->contains(key))
            return false;
        out->insert(key, val);
    }
    return true;
}

Response answer(int status, const QByteArray &type, const QByteArray &body)
{
    Response r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    return r;
}

Response jsonError(int status, const QString &text)
{
    // The error is compact JSON followed by a newline.
    return answer(status, JsonType,
                  QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact) + '\n');
}

namespace {
QVector<QPair<QByteArray, QByteArray>> securityHeaders(bool tls)
{
    QVector<QPair<QByteArray, QByteArray>> h;
    h << qMakePair(QByteArrayLiteral("Content-Security-Policy"),
                   QByteArrayLiteral("default-src 'self'; frame-ancestors 'none'; "
                                     "form-action 'self'; base-uri 'none'; object-src 'none'"))
      << qMakePair(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"))
      // Our own pages' posts carry their origin (checked); other sites
      // learn nothing.
      << qMakePair(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("same-origin"))
      << qMakePair(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"))
      // The old filter of browsers is better off: the CSP is the guard.
      << qMakePair(QByteArrayLiteral("X-XSS-Protection"), QByteArrayLiteral("0"))
      << qMakePair(QByteArrayLiteral("Cross-Origin-Opener-Policy"), QByteArrayLiteral("same-origin"))
      << qMakePair(QByteArrayLiteral("Permissions-Policy"), QByteArrayLiteral("camera=(), microphone=(), geolocation=()"));
    // Strict-Transport-Security is sent only when the client reached us over TLS.
    if (tls)
        h << qMakePair(QByteArrayLiteral("Strict-Transport-Security"), QByteArrayLiteral("max-age=31536000"));
    return h;
}
} // namespace

void addSecurityHeaders(Response *r, bool tls)
{
    r->headers << securityHeaders(tls);
    // no-store is added only when the response has not set a Cache-Control of its own.
    bool cached = false;
    for (const auto &h : r->headers)
        cached = cached || h.first == "Cache-Control";
    if (!cached)
        r->headers << qMakePair(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
}

// These are the same headers as text lines joined by CRLF, with no CRLF after the last one.
QByteArray securityHeaderLines(bool tls)
{
    QByteArrayList lines;
    for (const auto &h : securityHeaders(tls))
        lines << h.first + ": " + h.second;
    return lines.join("\r\n");
}

QByteArray logText(const QString &text, int limit)
{
    QByteArray out;
    int n = 0;
    for (const char32_t c : text.toUcs4()) {
        if (++n > limit) {
            out += "...";
            break;
        }
        const QChar::Category cat = QChar::category(c);
        if (c == '\\' || c == '"')
            out += '\\' + QByteArray(1, char(c));
        else if (c < 0x20 || c == 0x7f)
            out += "\\x" + QByteArray::number(uint(c), 16).rightJustified(2, '0');
        else if (c == ' ' || cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line
                 || cat == QChar::Separator_Paragraph || cat == QChar::Separator_Space || cat == QChar::Other_Surrogate
                 || cat == QChar::Other_NotAssigned)
            out += "\\u{" + QByteArray::number(uint(c), 16) + '}';
        else
            out += QString::fromUcs4(&c, 1).toUtf8();
    }
    return out;
}

} // namespace Web

namespace {
const QByteArray Html(Web::HtmlType);
const QByteArray Json(Web::JsonType);
const QString CookieName = QStringLiteral("kelu_session");

using Web::answer;
using Web::jsonError;

Web::Response jsonAnswer(int status, const QJsonObject &o)
{
    return answer(status, Json, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

// Where a login may return to: a page of ours with its query, nothing else
// (no other site, no scheme, no "//host").
bool localNext(const QString &next)
{
    // Only the listed pages qualify, and the query uses a narrow character set, so "//host" or
    // "https:" cannot match; the length is capped at 512.
    static const QRegularExpression re(
        QStringLiteral("^/(today|month|compare|range|day|items|hours|people)(\\?[A-Za-z0-9_.~%&=+/-]*)?$"));
    return next.size() <= 512 && re.match(next).hasMatch();
}

Web::Response notFound(bool api)
{
    return api ? jsonError(404, QStringLiteral("no such route")) : answer(404, Html, QStringLiteral("找不到這一頁。\n").toUtf8());
}

Web::Response notAllowed(bool api, const QString &only)
{
    return api ? jsonError(405, only) : answer(405, Html, QStringLiteral("這一頁不接受這種要求。\n").toUtf8());
}

Web::Response redirect(const QString &to)
{
    // A 303 makes the browser follow with a GET.
    Web::Response r = answer(303, Html, QByteArray());
    r.headers << qMakePair(QByteArrayLiteral("Location"), to.toUtf8());
    return r;
}

const QString LoginCookie = QStringLiteral("kelu_login");
const QString DeviceCookie = QStringLiteral("kelu_device");
// A login form is good for two hours.
constexpr qint64 LoginFormSeconds = 2 * 3600;
// A login waits this long for its password check to start.
constexpr int HashWaitMs = 10000;

QString cookieOf(const Web::Request &req, const QString &name = CookieName)
{
    // The prefix includes '=', so a cookie whose name merely starts with this one does not match;
    // the first match wins.
    const QByteArray prefix = name.toLatin1() + '=';
    for (const QByteArray &part : req.header("cookie").split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith(prefix))
            return QString::fromLatin1(p.mid(prefix.size()));
    }
    return {};
}

} // namespace

// Minutes and hours are converted to milliseconds: 30 minutes becomes 1800000.
WebApp::WebApp(WebConfig config, WebUsers users, QString reportProgram)
    : m_config(std::move(config)), m_users(m_config.usersFile, std::move(users)),
      m_reportProgram(std::move(reportProgram)),
      m_sessions(std::chrono::milliseconds(qint64(m_config.sessionIdleMinutes * 60000.0)),
                 std::chrono::milliseconds(qint64(m_config.sessionMaxHours * 3600000.0)))
{
    // libsodium must start before randombytes_buf is used.
    if (sodium_init() < 0)
        throw KeluError(QStringLiteral("libsodium could not start"));
    // The secret is drawn fresh at each start, so login forms signed before a restart no longer
    // validate.
    m_secret.resize(crypto_auth_KEYBYTES);
    randombytes_buf(m_secret.data(), size_t(m_secret.size()));
    for (const QString &shop : m_config.shops)
        m_shopSlots.insert(shop, new QSemaphore(m_config.statementsPerShop));
    m_pool = std::make_unique<ShopPool>(m_config.shops, m_config.store, m_config.statementsPerShop);
}

void WebApp::onPool(const QString &shop, const std::function<void(NamedConnection &)> &work, std::atomic_bool *busy)
{
    // The wait is timeoutSeconds in milliseconds; when no connection came, busy is set and the
    // call throws.
    if (!m_pool->run(shop, work, m_config.timeoutSeconds * 1000)) {
        *busy = true;
        throw KeluError(QStringLiteral("shop %1: no connection was free within %2 s").arg(shop, QString::number(m_config.timeoutSeconds)));
    }
}

void WebApp::stop()
{
    // The flag comes first so that take() loops end; then the pool fails queued work, and last the
    // connections to the shops' servers are cut.
    m_stopping = true;
    m_pool->stop();
    // Statements are cancelled, connects and dead links cut: only the
    // connections to the shops' servers, nothing else of the process.
    ServerWait::abandonAll();
}

bool WebApp::take(QSemaphore *s, int ms) const
{
    // In short steps, so the end of the program does not wait for it.
    for (int left = ms; !m_stopping; left -= 100) {
        if (s->tryAcquire(1, qBound(0, left, 100)))
            return true;
        if (left <= 100)
            break;
    }
    return false;
}

WebApp::HeavyTurn::~HeavyTurn()
{
    // The turn is released before the check, so the last heavy request to end sees every turn
    // available.
    m_turns.release();
#ifdef __GLIBC__
    // A range's rows are many small blocks: once no heavy request runs,
    // what they took goes back to the system instead of staying with the
    // process.
    if (m_turns.available() == HeavyAtOnce)
        malloc_trim(0);
#endif
}

std::unique_ptr<WebApp::HeavyTurn> WebApp::heavyTurn()
{
    if (!take(&m_heavy, HeavyWaitMs))
        return nullptr;
    return std::make_unique<HeavyTurn>(m_heavy);
}

QPair<QByteArray, QByteArray> WebApp::cookie(const QString &name, const QString &value, const char *scope) const
{
    // Every cookie is HttpOnly and SameSite=Strict, and Secure when the configuration asks for it.
    QByteArray c = name.toLatin1() + '=' + value.toLatin1() + "; " + scope + "; HttpOnly; SameSite=Strict";
    if (m_config.secureCookies())
        c += "; Secure";
    return qMakePair(QByteArrayLiteral("Set-Cookie"), c);
}

WebApp::~WebApp()
{
    // The pool is destroyed first, which joins its threads, and only then are the semaphores
    // deleted.
    m_pool.reset();
    qDeleteAll(m_shopSlots);
}

// All or nothing: if one shop times out, the semaphores already taken are released and null is
// returned.
std::unique_ptr<WebApp::Slots> WebApp::acquire(const QStringList &shops)
{
    // Always in the configuration's order, so two requests never wait on
    // each other's half.
    QVector<QSemaphore *> held;
    const int waitMs = m_config.timeoutSeconds * 1000;
    // Shops that are not in the configuration are skipped.
    for (const QString &shop : m_config.shops) {
        if (!shops.contains(shop))
            continue;
        QSemaphore *s = m_shopSlots.value(shop);
        if (!take(s, waitMs)) {
            for (QSemaphore *h : held)
                h->release();
            return nullptr;
        }
        held << s;
    }
    return std::make_unique<Slots>(held);
}

QString WebApp::clientOf(const Web::Request &req) const
{
    // Only our proxy's word counts, and only what it adds: the last entry.
    if (m_config.behindTlsProxy && req.peer == m_config.proxyAddress) {
        const QByteArray fwd = req.header("x-forwarded-for");
        const QHostAddress client(QString::fromLatin1(fwd.split(',').last().trimmed()));
        if (!client.isNull())
            return client.toString();
    }
    return req.peer;
}

bool WebApp::stillAllowed(WebSessions::Session *s, const WebUsers &users) const
{
    // A session ends when its user is gone or the stored hash differs, as after a password change.
    const WebUsers::User *u = users.find(s->user);
    if (!u || u->hash != s->hash)
        return false;
    QStringList shops;
    // The session's shops are rebuilt in configuration order. Losing any shop ends the session,
    // while gained shops are added.
    for (const QString &shop : m_config.shops) {
        if (u->shops.contains(shop))
            shops << shop;
    }
    for (const QString &shop : s->shops) {
        if (!shops.contains(shop))
            return false;
    }
    s->shops = shops;
    return true;
}

Web::Response WebApp::handle(const Web::Request &req)
{
    Context c{req, {}, std::nullopt, {}};
    Web::Response r;
    // The users file's changes end the sessions they take away.
    if (m_users.refresh()) {
        const auto users = m_users.current();
        m_sessions.retain([&](WebSessions::Session &s) { return stillAllowed(&s, *users); });
    }
    if (m_stopping) {
        r = answer(503, Html, QStringLiteral("伺服器正在關閉，請稍後再試。\n").toUtf8());
        r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("10"));
    } else if (std::any_of(req.path.cbegin(), req.path.cend(), [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; })) {
        // A NUL or another control character in the path names no page.
        r = req.path.startsWith(QLatin1String("/api/")) ? jsonError(400, QStringLiteral("the path holds a control character"))
                                                        : answer(400, Html, QStringLiteral("網址裡有看不見的控制字元。\n").toUtf8());
    } else if (!Web::parseForm(req.query, &c.params)) {
        // The API answers in JSON, its errors too.
        r = req.path.startsWith(QLatin1String("/api/")) ? jsonError(400, QStringLiteral("the query cannot be read"))
                                                        : answer(400, Html, QStringLiteral("網址的查詢條件看不懂，請從選單重新開啟。\n").toUtf8());
    } else {
        try {
            r = route(c);
        } catch (const std::exception &e) {
            r = answer(500, Html, QStringLiteral("伺服器出了錯，請稍後再試。\n").toUtf8());
            std::fprintf(stderr, "kelu-serve: %s %s failed: %s\n", Web::logText(QString::fromLatin1(req.method)).constData(),
                         Web::logText(req.path).constData(), Web::logText(QString::fromUtf8(e.what()), 2000).constData());
        }
    }
    // The name recorded for the log is the session's user, or "-" when there is none.
    if (r.user.isEmpty())
        r.user = c.session ? c.session->user : QStringLiteral("-");
    // Headers fit for TLS are sent when the request came over TLS or through the TLS proxy.
    Web::addSecurityHeaders(&r, req.tls || m_config.behindTlsProxy);
    return r;
}

Web::Response WebApp::route(Context &c)
{
    const Web::Request &req = c.req;
    const QString &path = req.path;
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";

    if (path == QLatin1String("/static/app.css")) {
        if (!get)
            return notAllowed(false, QStringLiteral("GET only"));
        return answer(200, "text/css; charset=utf-8", WebHtml::styleSheet());
    }
    // Nothing else is served from there: no session needed to learn that.
    if (path.startsWith(QLatin1String("/static/")))
        return notFound(false);
    // Posts from another site's page are refused whatever they carry; so
    // is an origin a browser hides ("null": a sandboxed frame, a data: page).
    if (post) {
        // A POST is refused when Sec-Fetch-Site is something other than same-origin or none, or
        // when Origin is "null" or names a host other than the Host header. Requests without these
        // headers pass.
        const QByteArray site = req.header("sec-fetch-site");
        const QByteArray origin = req.header("origin");
        if ((!site.isEmpty() && site != "same-origin" && site != "none")
            || (!origin.isEmpty()
                && (origin == "null" || QUrl(QString::fromLatin1(origin)).authority() != QString::fromLatin1(req.header("host")))))
            return answer(403, Html, QStringLiteral("拒絕：這個要求不是從本站的頁面送出的。\n").toUtf8());
    }
    if (path == QLatin1String("/favicon.ico"))
        return notFound(false);
    if (path == QLatin1String("/login")) {
        if (get) {
            // A control character in any parameter refuses the login page.
            for (auto it = c.params.cbegin(); it != c.params.cend(); ++it) {
                if (WebForm::hasControl(it.key()) || WebForm::hasControl(it.value()))
                    return answer(400, Html, QStringLiteral("網址裡有看不見的控制字元。\n").toUtf8());
            }
            const QString next = c.params.value(QStringLiteral("next"));
            const QString said = c.params.value(QStringLiteral("said"));
            const QString message = said == QLatin1String("expired") ? QStringLiteral("登入逾時，請重新登入。")
                                    : said == QLatin1String("out") ? QStringLiteral("已登出。")
                                                                     : QString();
            // next is kept only when it is one of our own pages; a message shown here uses the
            // note style.
            return loginForm(200, {}, message, localNext(next) ? next : QString(), !message.isEmpty());
        }
        if (post)
            return login(c, false);
        return notAllowed(false, QStringLiteral("GET or POST only"));
    }
    if (path == QLatin1String("/api/login")) {
        if (!post)
            return notAllowed(true, QStringLiteral("POST only"));
        return login(c, true);
    }

    const bool api = path.startsWith(QLatin1String("/api/"));
    // No CORS: a preflight is a method not allowed, with or without a session.
    if (req.method == "OPTIONS")
        return notAllowed(api, QStringLiteral("GET or POST only"));
    c.token = cookieOf(req);
    c.session = m_sessions.touch(c.token);
    // The session is rechecked against the current users, and one that is no longer allowed is
    // closed.
    if (c.session && !stillAllowed(&*c.session, *m_users.current())) {
        m_sessions.close(c.token);
        c.session.reset();
    }
    if (!c.session) {
        if (api)
            return jsonError(401, QStringLiteral("login needed"));
        // After the login, back to the page that was asked for; a session
        // that ran out is said so.
        QString to = QStringLiteral("/login");
        QStringList parts;
        // A cookie that names no live session is reported as an expired login.
        if (!c.token.isEmpty())
            parts << QStringLiteral("said=expired");
        // The path and query are carried back only for GET requests that pass localNext.
        const QString next = req.query.isEmpty() ? path : path + QLatin1Char('?') + QString::fromLatin1(req.query);
        if (get && localNext(next))
            parts << QStringLiteral("next=") + QString::fromLatin1(QUrl::toPercentEncoding(next));
        if (!parts.isEmpty())
            to += QLatin1Char('?') + parts.join(QLatin1Char('&'));
        return redirect(to);
    }

    if (path == QLatin1String("/logout") || path == QLatin1String("/api/logout")) {
        if (!post)
            return notAllowed(api, QStringLiteral("POST only"));
        return logout(c, api);
    }
    if (!get)
        return notAllowed(api, QStringLiteral("GET only"));
    if (path == QLatin1String("/"))
        return redirect(QStringLiteral("/today"));
    if (path == QLatin1String("/api/shops")) {
        return jsonAnswer(200, QJsonObject{{QStringLiteral("user"), c.session->user},
                                           {QStringLiteral("shops"), QJsonArray::fromStringList(c.session->shops)}});
    }

    static const QRegularExpression pageRe(
        QStringLiteral("^/(api/)?(today|month|compare|range|day|items|hours|people|why)(\\.(csv|xlsx|pdf))?$"));
    const QRegularExpressionMatch m = pageRe.match(path);
    // An API path with a file extension is not found.
    if (!m.hasMatch() || (api && m.capturedLength(3)))
        return notFound(api);
    const QString name = m.captured(2);
    const QString kind = api ? QStringLiteral("api") : m.capturedLength(4) ? m.captured(4) : QStringLiteral("page");
    // People type months and days as their keypad lets them; the API, as
    // kelu-report, takes them as written.
    if (!api)
        WebForm::readTypedDates(&c.params);
    // The API takes codes, as kelu-report does: names are the pages'.
    if (api && c.params.value(QStringLiteral("cashier")).trimmed().size() > MonthSearch::FilterWidth)
        return jsonError(400, QStringLiteral("收銀員、機台、班別最多 %1 個字。").arg(MonthSearch::FilterWidth));
    // why exists only in the API.
    if (name == QLatin1String("why"))
        return kind == QLatin1String("api") ? why(c) : notFound(api);
    if (name == QLatin1String("today")) {
        if (kind != QLatin1String("page") && kind != QLatin1String("api"))
            return notFound(api);
        return today(c, api);
    }
    // Only the month report has a PDF.
    if (kind == QLatin1String("pdf")) {
        if (name != QLatin1String("month"))
            return notFound(api);
        return pdf(c);
    }
    if (name == QLatin1String("month"))
        return month(c, kind);
    if (name == QLatin1String("compare"))
        return compare(c, kind);
    if (name == QLatin1String("range"))
        return range(c, kind);
    if (name == QLatin1String("items") || name == QLatin1String("hours") || name == QLatin1String("people"))
        return analysis(c, name, kind);
    // Any name left over is day.
    return day(c, kind);
}

void WebApp::logLogin(const QByteArray &line)
{
    // take() limits how many lines are written; any lines it held back are counted in skipped and
    // reported before the next line.
    qint64 skipped = 0;
    if (!m_loginLog.take(&skipped))
        return;
    if (skipped > 0)
        std::fprintf(stderr, "kelu-serve: %lld more lines about refused or failed logins were left out\n", static_cast<long long>(skipped));
    std::fprintf(stderr, "kelu-serve: %s\n", line.constData());
}

Web::Response WebApp::loginForm(int status, const QString &user, const QString &message, const QString &next,
                                bool notice) const
{
    // A fresh token per form, in the form and in a cookie for the login's
    // path only.
    const QString token = loginToken();
    // Autofocus goes on the user field when it is empty, and on the password field otherwise.
    const QString body = QStringLiteral("<form class=\"login\" method=\"post\" action=\"/login\"><h1>登入</h1>%1"
                                        "<input type=\"hidden\" name=\"login_token\" value=\"%2\">%6"
                                        "<label>帳號<input type=\"text\" name=\"user\" value=\"%3\" autocomplete=\"username\" required%4></label>"
                                        "<label>密碼<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required%5></label>"
                                        "<button type=\"submit\">登入</button></form>")
                             .arg(message.isEmpty() ? QString()
                                                         : QStringLiteral("<p class=\"%1\">%2</p>")
                                                               .arg(notice ? QStringLiteral("note") : QStringLiteral("error"), esc(message)),
                                  token, esc(user), user.isEmpty() ? QStringLiteral(" autofocus") : QString(),
                                  user.isEmpty() ? QString() : QStringLiteral(" autofocus"),
                                  next.isEmpty() ? QString()
                                                 : QStringLiteral("<input type=\"hidden\" name=\"next\" value=\"%1\">").arg(esc(next)));
    Web::Response r = answer(status, Html, WebHtml::page({QStringLiteral("登入"), {}, {}, {}, false, {}}, body));
    // The token cookie is scoped to /login, so other pages never send it.
    r.headers << cookie(LoginCookie, token, "Path=/login");
    return r;
}

Web::Response WebApp::login(Context &c, bool api)
{
    QString user, password, next;
    if (api) {
        // JSON only: a form of another site cannot send this type.
        if (!c.req.header("content-type").trimmed().toLower().startsWith("application/json"))
            return jsonError(415, QStringLiteral("send the login as application/json"));
        const QJsonDocument doc = QJsonDocument::fromJson(c.req.body);
        if (!doc.isObject() || !doc.object().value(QStringLiteral("user")).isString()
            || !doc.object().value(QStringLiteral("password")).isString())
            return jsonError(400, QStringLiteral("expected {\"user\": ..., \"password\": ...}"));
        user = doc.object().value(QStringLiteral("user")).toString();
        password = doc.object().value(QStringLiteral("password")).toString();
    } else {
        QMap<QString, QString> form;
        if (!Web::parseForm(c.req.body, &form))
            return answer(400, Html, QStringLiteral("表單內容看不懂，請重新登入。\n").toUtf8());
        // The form's own token beside the cookie it came with: another
        // site's page cannot log a browser in under a name of its choosing.
        const QString token = form.value(QStringLiteral("login_token"));
        if (localNext(form.value(QStringLiteral("next"))))
            next = form.value(QStringLiteral("next"));
        // The form's token must equal its cookie and carry a valid MAC and age; otherwise a fresh
        // form is shown with 403.
        if (!WebSessions::sameSecret(token, cookieOf(c.req, LoginCookie)) || !validLoginToken(token))
            return loginForm(403, {}, QStringLiteral("登入頁已過期，請再登入一次。"), next);
        user = form.value(QStringLiteral("user"));
        password = form.value(QStringLiteral("password"));
    }
    const auto users = m_users.current();
    const QString client = clientOf(c.req);
    // Names are keyed as they are checked: a name that cannot exist still
    // counts against the address.
    const QString userKey = QStringLiteral("user:") + user.left(64);
    const QStringList unknownKeys{userKey, QStringLiteral("addr:") + client};
    // A browser that logged in as this user before has an allowance of its
    // own: tries on the name from elsewhere do not keep the owner out.
    const WebUsers::User *named = users->find(user);
    QString device;
    // A valid device cookie for the named user switches the throttle to that browser's own key.
    const bool known = named && knownDevice(cookieOf(c.req, DeviceCookie), *named, &device);
    const QStringList keys = known ? QStringList{QStringLiteral("device:") + named->name + QLatin1Char(':') + device} : unknownKeys;
    const QByteArray shownUser = Web::logText(WebUsers::validName(user) ? user : QStringLiteral("?"));
    const QByteArray shownClient = Web::logText(client);
    auto loginPage = [&](int status, const QString &message) {
        Web::Response r = api ? jsonError(status, message) : loginForm(status, user.left(64), message, next);
        r.user = WebUsers::validName(user) ? user : QStringLiteral("?");
        return r;
    };
    // The try counts from here, before its password is checked.
    if (!m_throttle.reserve(keys)) {
        logLogin("login refused (too many failures) for user " + shownUser + " from " + shownClient
                 + (known ? " (a known browser)" : ""));
        Web::Response r = loginPage(429, QStringLiteral("登入失敗太多次，請 15 分鐘後再試。"));
        r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("900"));
        return r;
    }
    const WebUsers::User *found = nullptr;
    // An over-long name or password is never hashed and counts as a failure.
    if (user.size() <= 64 && password.size() <= 1024) {
        // Known browsers use a gate of their own, but both gates are entered with the name and
        // address keys.
        HashGate &gate = known ? m_knownHashing : m_hashing;
        if (!gate.enter(unknownKeys, HashWaitMs)) {
            // A try that was never checked gives its reservation back.
            m_throttle.release(keys);
            logLogin("login of user " + shownUser + " from " + shownClient + " not checked: every check busy");
            Web::Response r = loginPage(503, QStringLiteral("現在登入的人太多，請稍後再試。"));
            r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5"));
            return r;
        }
        found = users->check(user, password);
        gate.leave(unknownKeys);
    }
    if (!found) {
        // When the throttle says to slow down, the answer is delayed one extra second.
        const bool slow = m_throttle.failed(keys);
        logLogin("failed login for user " + shownUser + " from " + shownClient + (known ? " (a known browser)" : ""));
        if (slow)
            QThread::sleep(1);
        return loginPage(401, QStringLiteral("帳號或密碼不對。"));
    }
    // A success clears the keys that were used, or for a browser that is not yet known, the user's
    // key.
    m_throttle.succeeded(keys, known ? keys : QStringList{userKey});
    // Only shops that are served count.
    QStringList shops;
    for (const QString &s : m_config.shops) {
        if (found->shops.contains(s))
            shops << s;
    }
    // The session records the password hash so stillAllowed() can detect a change later.
    const QString token = m_sessions.open(found->name, shops, found->hash);
    const std::optional<WebSessions::Session> session = m_sessions.touch(token);
    Web::Response r = api ? jsonAnswer(200, QJsonObject{{QStringLiteral("user"), found->name},
                                                        {QStringLiteral("shops"), QJsonArray::fromStringList(shops)},
                                                        {QStringLiteral("csrf"), session ? session->csrf : QString()}})
                          : redirect(next.isEmpty() ? QStringLiteral("/today") : next);
    r.headers << cookie(CookieName, token, "Path=/");
    // A new browser gets a device mark that lasts a year; a known one keeps its mark.
    if (!known)
        r.headers << cookie(DeviceCookie, deviceMark(*found), "Path=/; Max-Age=31536000");
    r.user = found->name;
    return r;
}

Web::Response WebApp::logout(Context &c, bool api)
{
    // The CSRF token is taken from the header and, if that is empty, from the posted form.
    QString token = QString::fromLatin1(c.req.header("x-csrf-token"));
    if (token.isEmpty()) {
        QMap<QString, QString> form;
        if (Web::parseForm(c.req.body, &form))
            token = form.value(QStringLiteral("csrf"));
    }
    if (!WebSessions::sameSecret(token, c.session->csrf))
        return api ? jsonError(403, QStringLiteral("CSRF token missing or wrong")) : answer(403, Html, QStringLiteral("拒絕：表單已過期或不是本站送出的，請重新整理頁面再試。\n").toUtf8());
    m_sessions.close(c.token);
    Web::Response r = api ? jsonAnswer(200, QJsonObject{{QStringLiteral("done"), true}}) : redirect(QStringLiteral("/login?said=out"));
    // Max-Age=0 clears the session cookie in the browser.
    r.headers << cookie(CookieName, {}, "Path=/; Max-Age=0");
    return r;
}

QString WebApp::loginToken() const
{
    // The token is 32 random characters, a dot, the epoch seconds, a dot, and a MAC over "login."
    // followed by the first two parts.
    const QString body = WebSessions::randomToken().left(32) + QLatin1Char('.')
                         + QString::number(QDateTime::currentSecsSinceEpoch());
    return body + QLatin1Char('.') + WebSessions::mac(m_secret, "login." + body.toLatin1());
}

bool WebApp::validLoginToken(const QString &token) const
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // A token that does not have three parts with a 32-character first part is refused before its
    // MAC is computed.
    if (parts.size() != 3 || parts.at(0).size() != 32)
        return false;
    const QString body = parts.at(0) + QLatin1Char('.') + parts.at(1);
    if (!WebSessions::sameSecret(parts.at(2), WebSessions::mac(m_secret, "login." + body.toLatin1())))
        return false;
    bool ok = false;
    const qint64 age = QDateTime::currentSecsSinceEpoch() - parts.at(1).toLongLong(&ok);
    // The accepted age runs from -60 to 7200 s, so a token stamped more than a minute ahead or
    // over two hours old is refused.
    return ok && age >= -60 && age <= LoginFormSeconds;
}

namespace {
QByteArray deviceKey(const WebUsers::User &user)
{
    // The key is derived from the user's password hash, so a password change makes every device
    // mark for that user invalid.
    const QByteArray hash = "kelu-serve device\n" + user.hash.toLatin1();
    QByteArray key(crypto_auth_KEYBYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()),
                       reinterpret_cast<const unsigned char *>(hash.constData()), quint64(hash.size()), nullptr, 0);
    return key;
}
} // namespace

QString WebApp::deviceMark(const WebUsers::User &user)
{
    const QString id = WebSessions::randomToken().left(32);
    // The mark is the id, a dot, and a MAC over the name and id joined by a dot.
    return id + QLatin1Char('.') + WebSessions::mac(deviceKey(user), (user.name + QLatin1Char('.') + id).toUtf8());
}

bool WebApp::knownDevice(const QString &mark, const WebUsers::User &user, QString *id)
{
    const QStringList parts = mark.split(QLatin1Char('.'));
    if (parts.size() != 2 || parts.at(0).size() != 32)
        return false;
    // The MAC is recomputed with the user's current key and compared; *id is set only when the
    // mark matches.
    if (!WebSessions::sameSecret(parts.at(1), WebSessions::mac(deviceKey(user), (user.name + QLatin1Char('.') + parts.at(0)).toUtf8())))
        return false;
    *id = parts.at(0);
    return true;
}
