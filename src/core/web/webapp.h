#pragma once

#include "filterchoices.h"
#include "readcache.h"
#include "keluerror.h"
#include "reportpipeline.h"
#include "shoppool.h"
#include "webconfig.h"
#include "webhtml.h"
#include "why.h"
#include "websessions.h"
#include "webusers.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSemaphore>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The web view without its HTTP library: a request as the library parsed
// it, an answer to send. Routes, login, sessions, pages and the API; every
// figure through the report pipeline, as kelu-report gets it.
namespace Web {

struct Request
{
    QByteArray method;
    QString path;                           // decoded, without the query
    QByteArray query;                       // raw, after "?"
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QString peer;                           // the client's address
    bool tls = false;

    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

struct Response
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QVector<QPair<QByteArray, QByteArray>> headers;
    QString user; // for the access log: who asked, "-" when nobody
};

// "a=1&b=x+y" as a map; "+" is a space, %XX decoded. False on a name given
// twice or a text that is not UTF-8.
bool parseForm(const QByteArray &text, QMap<QString, QString> *out);

// The headers every answer carries.
void addSecurityHeaders(Response *response, bool tls);
// The same, but Cache-Control, as "Name: value" lines joined by CRLF: for
// the answers the HTTP library makes itself (a malformed request).
QByteArray securityHeaderLines(bool tls);

// A text for the log as one field of one line: control, format and space
// characters, quotes and backslashes written as escapes; at most `limit`
// characters of it.
QByteArray logText(const QString &text, int limit = 200);

constexpr const char *HtmlType = "text/html; charset=utf-8";
constexpr const char *JsonType = "application/json; charset=utf-8";
constexpr const char *TextType = "text/plain; charset=utf-8";
Response answer(int status, const QByteArray &type, const QByteArray &body);
Response jsonError(int status, const QString &text); // {"error": text}

} // namespace Web

class WebApp
{
public:
    // `reportProgram`: kelu-report, which prints the month's PDF.
    WebApp(WebConfig config, WebUsers users, QString reportProgram);
    ~WebApp();

    Web::Response handle(const Web::Request &request);

    const WebConfig &config() const { return m_config; }

    // The program ends: every wait on a shop ends within a second or two
    // and new requests are answered 503 at once.
    void stop();

private:
    // What one request carries through its handling.
    struct Context
    {
        const Web::Request &req;
        QMap<QString, QString> params;
        std::optional<WebSessions::Session> session;
        QString token;
    };
    Web::Response route(Context &c);
    Web::Response login(Context &c, bool api);
    // The login page, with a message and the name given again.
    Web::Response loginForm(int status, const QString &user, const QString &message, const QString &next = {},
                            bool notice = false) const;
    // The login form's token: a nonce and its time, signed with this
    // process's key, so only a form this server gave passes; and its check.
    QString loginToken() const;
    bool validLoginToken(const QString &token) const;
    // A browser's mark of a successful login as `user` (the cookie
    // kelu_device), signed with a key from the user's password hash: it
    // outlives restarts and ends with the password. Its check gives the
    // browser's id.
    static QString deviceMark(const WebUsers::User &user);
    static bool knownDevice(const QString &mark, const WebUsers::User &user, QString *id);
    // Whether `session` may go on under `users` (its user is there with the
    // same password and still has every shop it had), its shops renewed.
    bool stillAllowed(WebSessions::Session *session, const WebUsers &users) const;
    Web::Response logout(Context &c, bool api);
    Web::Response today(Context &c, bool api);
    Web::Response month(Context &c, const QString &kind);
    Web::Response compare(Context &c, const QString &kind);
    // /api/why: kelu-report --why's JSON.
    Web::Response why(Context &c);
    // The 比較 page's part: the sentence, the waterfall, the movers.
    static QString whySection(const Why::Result &why);
    Web::Response range(Context &c, const QString &kind);
    Web::Response day(Context &c, const QString &kind);
    Web::Response pdf(Context &c);
    // What sold, when, by whom (`name`: items, hours, people) as a page,
    // a download or the API's JSON (`kind` as the other pages').
    Web::Response analysis(Context &c, const QString &name, const QString &kind);

    // Where a request's answer goes: its kind ("page", "api", "csv", "xlsx", "pdf"),
    // and for a page its frame and its form, shown again above a message.
    struct Shown
    {
        QString kind;
        WebHtml::Shell shell;
        QString form;
    };
    static Web::Response refused(const Shown &at, int status, const QString &why);
    // A shop's reading on one of the pool's connections.
    using Reader = std::function<void(const QString &shop, const std::function<void(NamedConnection &)> &work)>;
    // Runs `work`, which reads `shops` through the reader it is given:
    // nothing when it ran, else the answer to give (busy: 503, a shop that
    // cannot be reached: 503 with Retry-After, another failure: 502), which
    // names the shop in the user's words; what went wrong goes to the log.
    std::optional<Web::Response> onShops(const QStringList &shops, const Shown &at,
                                         const std::function<void(const Reader &read)> &work);
    // Why::read on the pool, as a heavy request: an answer instead when it
    // cannot run now or the shops cannot be read.
    std::optional<Web::Response> readWhy(ReportPipeline::Request &r, const PeriodReport::Range &before, const Shown &at,
                                         Why::Result *why,
                                         const QVector<SalesAnalysis::Who> &people = {SalesAnalysis::Who::Cashier});
    // Every period read of a page: the request gets the server's stores
    // (the day store's days, a shop that is down standing in, of several
    // shops those that answer), and `read` runs on the pool's connections.
    // An answer instead when the shops cannot be read.
    std::optional<Web::Response> readThrough(ReportPipeline::Request &r, const Shown &at, const std::function<void()> &read);
    // A read's notes as answered: a shop left out goes to the log with its
    // server's words and is named first in the user's; `inWords` turns
    // each other note.
    QStringList shownNotes(const QStringList &notes, const QStringList &missing,
                           const std::function<QString(const QString &)> &inWords = {});
    // The figures of `r`, read on the pool: nothing when there are some,
    // else the answer to give (busy, a failure, no data; `noDataNote`: the
    // page's words for the last). With several shops, those that cannot be
    // reached are left out and named.
    // `params`: a month page's, for links to the nearest months with data
    // when the month has none.
    std::optional<Web::Response> readFigures(ReportPipeline::Request &r, const Shown &at, const QString &noDataNote,
                                             ReportPipeline::Figures *figures, const QMap<QString, QString> *params = nullptr);
    // What the report handlers share once asked: the figures read (see
    // readFigures), answered as the API's JSON or a download naming the
    // shops left out; nullopt for a page, which is the handler's, with
    // `figures` and `table` filled.
    std::optional<Web::Response> readReport(ReportPipeline::Request &r, const Shown &at, const QString &noDataNote,
                                            const QString &fileBase, const QMap<QString, QString> *params,
                                            ReportPipeline::Figures *figures, ReportTable *table);
    // "最近有資料的月份" with links, for a month page without data; "" when
    // none is found.
    QString nearMonthsLinks(const QStringList &shops, const QDate &month, const QString &path,
                            const QMap<QString, QString> &params);
    // A failed read's answer; `busy`: no connection came in time.
    Web::Response unreadable(const Shown &at, const QStringList &shops, const KeluError &e, bool busy);
    // A shop as the user knows it: its report title when known, and its name.
    QString shopLabel(const QString &shop);
    // The picker's words per shop: its report title once read, with the name where titles are alike.
    QMap<QString, QString> pickerNames(const QStringList &shops);
    // The shops as their owner knows them (pickerNames), joined.
    QString shopsLabel(const QStringList &shops);
    // A report's context for a page: its "店: " line by title, and none for
    // one shop whose title already heads the lines (one name, not three).
    ReportTable withShopTitles(ReportTable t, const QStringList &shops);
    // What the filters of `shops` offer around `month`, kept a while; a shop
    // that cannot be read now offers nothing (its figures will say why).
    FilterChoices::Choices choicesOf(const QStringList &shops, const QDate &month);
    // A page's or download's filters as typed, turned into the codes they
    // plainly mean (the API takes codes, as kelu-report does): `params` and
    // `filters` get the codes; the choices are given back for the form.
    FilterChoices::Choices resolveFilters(Context &c, const QStringList &shops, const QDate &month,
                                          MonthSearch::Filters *filters);
    // Shops left out of a sum, in the user's words (a page's note).
    QString missingNote(const QStringList &shops);

    // A heavy request (a range, a printed report) runs when fewer than
    // HeavyAtOnce do, else waits HeavyWaitMs at most: null when its turn
    // did not come. The memory freed by the last heavy one to end goes back
    // to the system.
    static constexpr int HeavyAtOnce = 3;
    static constexpr int HeavyWaitMs = 5000;
    class HeavyTurn
    {
    public:
        explicit HeavyTurn(QSemaphore &turns) : m_turns(turns) {}
        ~HeavyTurn();
        HeavyTurn(const HeavyTurn &) = delete;
        HeavyTurn &operator=(const HeavyTurn &) = delete;

    private:
        QSemaphore &m_turns;
    };
    std::unique_ptr<HeavyTurn> heavyTurn();
    Web::Response tooBusy(const Shown &at);

    // A Set-Cookie header: script cannot read it, another site's request
    // does not carry it, and under TLS it goes over TLS only.
    QPair<QByteArray, QByteArray> cookie(const QString &name, const QString &value, const char *scope) const;

    // The client as throttling sees it: behind our own TLS proxy, the
    // address it forwards.
    QString clientOf(const Web::Request &request) const;

    // A slot for one statement at a time on each of `shops`; waits its turn
    // up to the statement deadline, false when none came. For the printed
    // report, whose process reads the shop without the pool.
    class Slots
    {
    public:
        explicit Slots(QVector<QSemaphore *> held) : m_held(std::move(held)) {}
        ~Slots()
        {
            for (QSemaphore *s : m_held)
                s->release();
        }
        Slots(const Slots &) = delete;
        Slots &operator=(const Slots &) = delete;

    private:
        QVector<QSemaphore *> m_held;
    };
    std::unique_ptr<Slots> acquire(const QStringList &shops);
    // Waits at most `ms` for the semaphore, less when the program ends.
    bool take(QSemaphore *s, int ms) const;

    WebConfig m_config;
    WebUsersFile m_users;
    QString m_reportProgram;
    WebSessions m_sessions;
    LoginThrottle m_throttle;
    HashGate m_hashing{2}; // argon2id takes 64 MB a try
    // A browser that logged in before checks on a gate of its own: unknown
    // names' tries, however many, never queue it.
    HashGate m_knownHashing{1};
    LogLimit m_loginLog{600};
    // A line about a refused or failed login, within m_loginLog's bound.
    void logLogin(const QByteArray &line);
    QByteArray m_secret;   // this process's, for the login form's token
    QSemaphore m_heavy{HeavyAtOnce};
    std::atomic_bool m_stopping{false};
    QHash<QString, QSemaphore *> m_shopSlots;
    // The weeks that judge a month's days and the shops' report titles, kept
    // ten minutes: the month itself is read on every request.
    ReadCache m_cache{std::chrono::minutes(10)};
    // Every statement runs on one of the shop's kept connections.
    std::unique_ptr<ShopPool> m_pool;
    // A shop's reading on the pool; sets `busy` when no connection came in time.
    void onPool(const QString &shop, const std::function<void(NamedConnection &)> &work, std::atomic_bool *busy);
};
