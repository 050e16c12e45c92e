// kelu-serve: the web view. civetweb parses HTTP; every request goes to
// WebApp, which answers it. TLS is a reverse proxy's (nginx).
#include "connectionstore.h"
#include "embeddedengine.h"
#include "keluerror.h"
#include "paths.h"
#include "serverwait.h"
#include "termination.h"
#include "webapp.h"
#include "webconfig.h"
#include "webusers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <termios.h>
#include <unistd.h>

namespace {
constexpr int ExitOk = 0;
constexpr int ExitFailure = 2;

void err(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// The password for --add-user: asked twice without echo on a terminal,
// else one line from stdin (for scripts).
bool readPassword(QString *password)
{
    auto readLine = [](std::string *line) { return bool(std::getline(std::cin, *line)); };
    std::string first;
    if (!isatty(STDIN_FILENO)) {
        if (!readLine(&first))
            return false;
        *password = QString::fromUtf8(first.c_str());
        return true;
    }
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string second;
    std::fprintf(stderr, "Password: ");
    const bool ok1 = readLine(&first);
    std::fprintf(stderr, "\nAgain: ");
    const bool ok2 = ok1 && readLine(&second);
    std::fprintf(stderr, "\n");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!ok2)
        return false;
    if (first != second) {
        err(QStringLiteral("The two passwords differ"));
        return false;
    }
    *password = QString::fromUtf8(first.c_str());
    return true;
}

int addUser(const WebConfig &config, const QString &name, const QString &shopList)
{
    if (!WebUsers::validName(name))
        return err(QStringLiteral("A user name is 1 to 64 letters, digits, \".\", \"_\" or \"-\"")), ExitFailure;
    QStringList shops;
    for (const QString &s : shopList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        shops << s.trimmed();
    for (const QString &s : shops) {
        if (!config.shops.contains(s))
            return err(QStringLiteral("Shop \"%1\" is not served: [shops] names= lists %2").arg(s, config.shops.join(QLatin1Char(',')))),
                   ExitFailure;
    }
    if (shops.isEmpty())
        return err(QStringLiteral("--add-user needs --shops A,B: the shops the user may see")), ExitFailure;
    QString password;
    if (!readPassword(&password))
        return err(QStringLiteral("No password was given")), ExitFailure;
    if (password.size() < 8)
        return err(QStringLiteral("A password has at least 8 characters")), ExitFailure;
    const QString error = WebUsers::addUser(config.usersFile, name, password, shops);
    if (!error.isEmpty())
        return err(error), ExitFailure;
    err(QStringLiteral("User %1 may see %2 (%3)").arg(name, shops.join(QStringLiteral(", ")), QDir::toNativeSeparators(config.usersFile)));
    return ExitOk;
}

WebApp *app = nullptr;
constexpr long long MaxBody = 16 * 1024;
// Requests being answered: at the end they get their answer before
// civetweb stops writing.
std::atomic_int answering{0};

int handler(mg_connection *conn, void *)
{
    const auto started = std::chrono::steady_clock::now();
    ++answering;
    struct Done
    {
        ~Done() { --answering; }
    } done;
    const mg_request_info *ri = mg_get_request_info(conn);
    Web::Request req;
    req.method = ri->request_method;
    req.path = QString::fromUtf8(QByteArray::fromPercentEncoding(ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri));
    req.query = ri->query_string ? QByteArray(ri->query_string) : QByteArray();
    req.peer = QString::fromLatin1(ri->remote_addr);
    req.tls = ri->is_ssl != 0;
    for (int i = 0; i < ri->num_headers; ++i)
        req.headers.insert(QByteArray(ri->http_headers[i].name).toLower(), QByteArray(ri->http_headers[i].value));

    Web::Response res;
    // A chunked body states no length: it is read up to the bound.
    bool tooLarge = ri->content_length > MaxBody;
    if (!tooLarge) {
        char buf[4096];
        int n = 0;
        while (req.body.size() <= MaxBody && (n = mg_read(conn, buf, sizeof buf)) > 0)
            req.body.append(buf, n);
        tooLarge = req.body.size() > MaxBody;
    }
    if (tooLarge) {
        res = Web::answer(413, Web::TextType, "Request body too large\n");
        res.user = QStringLiteral("-");
        Web::addSecurityHeaders(&res, req.tls);
    } else {
        // civetweb's worker threads have small stacks; the database engine
        // and the workbook writer want the usual 8 MB: the request is
        // answered on a thread of the usual size.
        std::thread worker([&] { res = app->handle(req); });
        worker.join();
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(res.status) + ' '
                      + QByteArray(mg_get_response_code_text(conn, res.status)) + "\r\n";
    if (!res.contentType.isEmpty())
        head += "Content-Type: " + res.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\n";
    for (const auto &h : res.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    mg_write(conn, head.constData(), size_t(head.size()));
    if (req.method != "HEAD" && !res.body.isEmpty())
        mg_write(conn, res.body.constData(), size_t(res.body.size()));

    // The access log: who, what route, the answer; never the query (it may
    // carry filters) nor a cookie. Every field escaped: a path cannot write
    // a line of its own.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "%s %s %s %s %s %d %lldms\n",
                 qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)),
                 Web::logText(req.peer).constData(), Web::logText(res.user).constData(),
                 Web::logText(QString::fromLatin1(req.method)).constData(), Web::logText(req.path).constData(), res.status,
                 (long long)ms);
    return res.status;
}

// civetweb answers a WebSocket upgrade itself when no WebSocket handler is
// set, and without a status line: every request with Upgrade is answered
// here, as plain HTTP (the upgrade is declined).
int beginRequest(mg_connection *conn)
{
    if (mg_get_header(conn, "Upgrade") != nullptr)
        return handler(conn, nullptr);
    return 0;
}

int logMessage(const mg_connection *, const char *message)
{
    std::fprintf(stderr, "kelu-serve: %s\n", Web::logText(QString::fromUtf8(message), 2000).constData());
    return 1;
}

std::mutex stopMutex;
std::condition_variable stopWanted;
int stopSignal = 0;
} // namespace

int main(int argc, char *argv[])
{
    Termination::install([](int signal) {
        {
            std::lock_guard<std::mutex> lock(stopMutex);
            stopSignal = signal;
        }
        stopWanted.notify_all();
    });
    Paths::keepFilesPrivate();
    QCoreApplication qapp(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelu-serve"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELU_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The web view of the daily takings: today, the month, comparisons and ranges of the shops in the\n"
        "configuration, for the users of its users file, as pages and as a JSON API under /api/.\n"
        "Listens on 127.0.0.1 unless told otherwise; on a network nginx must be in front (TLS, slow clients).\n"
        "SIGTERM ends it."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("config"), QStringLiteral("The configuration file (INI)."), QStringLiteral("FILE")},
        {QStringLiteral("add-user"), QStringLiteral("Add or replace a user in the users file and end; the password is asked "
                                                    "for without echo, or read as one line from stdin."),
         QStringLiteral("NAME")},
        {QStringLiteral("shops"), QStringLiteral("With --add-user: the shops the user may see, A,B."), QStringLiteral("A,B")},
    });
    parser.process(qapp);
    if (!parser.isSet(QStringLiteral("config")))
        return err(QStringLiteral("Give --config FILE (see --help)")), ExitFailure;

    WebConfig config;
    try {
        config = WebConfig::load(parser.value(QStringLiteral("config")));
    } catch (const KeluError &e) {
        return err(QStringLiteral("Bad configuration: ") + e.text()), ExitFailure;
    }
    if (parser.isSet(QStringLiteral("add-user")))
        return addUser(config, parser.value(QStringLiteral("add-user")), parser.value(QStringLiteral("shops")));

    WebUsers users;
    try {
        users = WebUsers::load(config.usersFile);
        for (const QString &shop : config.shops)
            ConnectionStore(config.store).load(shop);
    } catch (const KeluError &e) {
        return err(e.text()), ExitFailure;
    }
    if (users.isEmpty())
        return err(QStringLiteral("The users file %1 has no user: add one with --add-user").arg(config.usersFile)), ExitFailure;
    ServerWait::setDefaults(ServerWait::fromSetting(config.timeoutSeconds));
    const QString engineNote = EmbeddedEngine::shareDatabaseFiles();
    if (!engineNote.isEmpty())
        err(QStringLiteral("Note: the embedded database stays single-process: %1").arg(engineNote));

    const QString reportProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelu-report"));
    std::unique_ptr<WebApp> web;
    try {
        web = std::make_unique<WebApp>(config, users, reportProgram);
    } catch (const KeluError &e) {
        return err(e.text()), ExitFailure;
    }
    app = web.get();

    const QByteArray ports = QStringLiteral("%1:%2").arg(config.address).arg(config.port).toUtf8();
    // The answers civetweb makes itself (a malformed request) carry our
    // headers too.
    const QByteArray ownHeaders = Web::securityHeaderLines(config.behindTlsProxy);
    std::vector<const char *> options{"listening_ports", ports.constData(),
                                      // A kept-alive or slow connection holds a thread:
                                      // enough threads for a shop's people, and short
                                      // waits for a request that does not come. Slow
                                      // clients by the hundred are nginx's to hold off.
                                      "num_threads", "256",
                                      "connection_queue", "256",
                                      "listen_backlog", "256",
                                      "request_timeout_ms", "10000",
                                      "keep_alive_timeout_ms", "2000",
                                      "enable_keep_alive", "yes",
                                      "enable_directory_listing", "no",
                                      // The path is decoded here: a %00 in it is seen,
                                      // not a cut string.
                                      "decode_url", "no",
                                      // No CORS at all: no other site's script may read an answer.
                                      "access_control_allow_origin", "",
                                      "access_control_allow_methods", "",
                                      "access_control_allow_headers", "",
                                      "additional_header", ownHeaders.constData()};
    options.push_back(nullptr);

    mg_init_library(0);
    mg_callbacks callbacks{};
    callbacks.log_message = logMessage;
    callbacks.begin_request = beginRequest;
    mg_context *ctx = mg_start(&callbacks, nullptr, options.data());
    if (!ctx) {
        err(QStringLiteral("Cannot listen on %1 (in use, or not an address of this machine?)").arg(QString::fromUtf8(ports)));
        mg_exit_library();
        return ExitFailure;
    }
    mg_set_request_handler(ctx, "/", handler, nullptr);
    mg_server_port bound[4];
    const int n = mg_get_server_ports(ctx, 4, bound);
    const int port = n > 0 ? bound[0].port : config.port;
    const QString &host = config.address;
    if (!QHostAddress(host).isLoopback())
        err(QStringLiteral("Note: listening beyond this machine: nginx must be in front (it does TLS and holds slow clients off)"));
    std::printf("listening: http://%s:%d/\n", qPrintable(host), port);
    std::fflush(stdout);

    {
        std::unique_lock<std::mutex> lock(stopMutex);
        stopWanted.wait(lock, [] { return stopSignal != 0; });
    }
    err(QStringLiteral("kelu-serve: stopping (signal %1)").arg(stopSignal));
    // Requests waiting on a shop end first (answered 503), so civetweb's
    // stop does not wait out their deadlines.
    web->stop();
    for (int i = 0; i < 40 && answering.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // civetweb's listener looks at its stop flag between waits of up to two
    // seconds: a connection of our own to our listener ends the wait.
    std::atomic_bool stopped{false};
    std::thread nudge([&] {
        const QString to = host == QLatin1String("0.0.0.0") ? QStringLiteral("127.0.0.1")
                           : host == QLatin1String("::")    ? QStringLiteral("::1")
                                                            : host;
        while (!stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QTcpSocket s;
            s.connectToHost(to, quint16(port));
            s.waitForConnected(200);
            s.abort();
        }
    });
    mg_stop(ctx);
    stopped = true;
    nudge.join();
    mg_exit_library();
    app = nullptr;
    return ExitOk;
}
