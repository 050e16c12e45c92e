#include "serverwait.h"

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#ifdef Q_OS_LINUX
#  include <arpa/inet.h>
#  include <dirent.h>
#  include <fcntl.h>
#  include <netdb.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace ServerWait {

using Clock = std::chrono::steady_clock;
// An IPv6 address, IPv4 ones mapped (::ffff:a.b.c.d).
using Address = std::array<unsigned char, 16>;

struct Wait::Entry
{
    const void *owner = nullptr;
    quintptr handle = 0;
    Sockets sockets;
    // A connect: its server, whether it holds that server's turn, and the
    // process's sockets when it took it.
    bool connect = false;
    QString server; // "host/port"
    int port = 0;
    std::vector<Address> addresses;
    bool turn = false;
    Sockets before;
    Clock::time_point deadline;
    Clock::time_point graceEnd;
    int stage = 0; // 0 waiting, 1 cancelled (grace running), 2 sockets being shut
    Clock::time_point nextShut;
    bool endNow = false;
    bool timedOut = false;
    bool cancelled = false;
    bool shut = false;
};

namespace {
struct Registry
{
    std::mutex mutex;
    std::condition_variable changed;
    std::list<std::shared_ptr<Wait::Entry>> entries;
    std::set<const void *> pendingCancels;
    bool quitting = false;
    Deadlines defaults;
};

Registry &registry()
{
    // Never destroyed: the watchdog may still look at it while the process ends.
    static Registry *r = new Registry;
    return *r;
}

#ifdef Q_OS_LINUX
// Calls `onSocket(fd, inode)` for every socket descriptor of the process.
template<typename F>
void forEachSocket(F onSocket)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent *d = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(d->d_name, &end, 10);
        if (end == d->d_name || *end != '\0')
            continue;
        struct stat st;
        if (fstat(int(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            onSocket(int(fd), quint64(st.st_ino));
    }
    closedir(dir);
}
#endif

#ifdef Q_OS_LINUX
Address mapped4(const unsigned char *v4)
{
    Address a{};
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, v4, 4);
    return a;
}

// A TCP socket of the system as /proc/net/tcp{,6} shows it.
struct TcpSocket
{
    Address local, remote;
    int localPort = 0, remotePort = 0;
    bool listening = false;
};

// The TCP sockets of the process's network namespace, by inode.
std::vector<std::pair<quint64, TcpSocket>> tcpSockets()
{
    std::vector<std::pair<quint64, TcpSocket>> found;
    for (const char *file : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        FILE *f = std::fopen(file, "re");
        if (!f)
            continue;
        const bool six = std::strstr(file, "tcp6") != nullptr;
        char line[512];
        std::fgets(line, sizeof line, f); // the heading
        while (std::fgets(line, sizeof line, f)) {
            char local[64], remote[64];
            unsigned state = 0;
            unsigned long long inode = 0;
            unsigned localPort = 0, remotePort = 0;
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (std::sscanf(line, " %*[^:]: %63[0-9A-Fa-f]:%x %63[0-9A-Fa-f]:%x %x %*s %*s %*s %*s %*s %llu", local,
                            &localPort, remote, &remotePort, &state, &inode) != 6)
                continue;
            // The address as the kernel's 32-bit words, each printed in the
            // machine's order: read back the same way, they are its bytes.
            auto address = [six](const char *hex) {
                unsigned char bytes[16];
                const int words = six ? 4 : 1;
                for (int w = 0; w < words; ++w) {
                    char part[9] = {};
                    std::memcpy(part, hex + 8 * w, 8);
                    const quint32 v = quint32(std::strtoul(part, nullptr, 16));
                    std::memcpy(bytes + 4 * w, &v, 4);
                }
                Address a{};
                if (six)
                    std::memcpy(a.data(), bytes, 16);
                else
                    a = mapped4(bytes);
                return a;
            };
            if (std::strlen(local) != (six ? 32u : 8u) || std::strlen(remote) != (six ? 32u : 8u))
                continue;
            TcpSocket t;
            t.local = address(local);
            t.remote = address(remote);
            t.localPort = int(localPort);
            t.remotePort = int(remotePort);
            t.listening = state == 0x0A;
            found.emplace_back(quint64(inode), t);
        }
        std::fclose(f);
    }
    return found;
}

// The server's addresses as the client library will find them.
std::vector<Address> resolve(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    std::vector<Address> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return found;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            found.push_back(mapped4(reinterpret_cast<const unsigned char *>(&in->sin_addr)));
        } else if (a->ai_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            Address x;
            std::memcpy(x.data(), &in6->sin6_addr, 16);
            found.push_back(x);
        }
    }
    freeaddrinfo(list);
    return found;
}

// A connect's own sockets: opened since it took its turn, to its server's
// address and port, neither listening nor accepted by a listener of ours.
template<typename F>
void forEachAttachSocket(const Wait::Entry &e, F onSocket)
{
    std::vector<std::pair<int, quint64>> mine;
    forEachSocket([&](int fd, quint64 inode) { mine.emplace_back(fd, inode); });
    const std::vector<std::pair<quint64, TcpSocket>> tcp = tcpSockets();
    auto ours = [&](quint64 inode) {
        return std::any_of(mine.begin(), mine.end(), [inode](const auto &m) { return m.second == inode; });
    };
    std::vector<int> listeningPorts;
    for (const auto &t : tcp) {
        if (t.second.listening && ours(t.first))
            listeningPorts.push_back(t.second.localPort);
    }
    for (const auto &m : mine) {
        if (std::find(e.before.begin(), e.before.end(), m.second) != e.before.end())
            continue;
        for (const auto &t : tcp) {
            if (t.first != m.second)
                continue;
            const TcpSocket &s = t.second;
            if (!s.listening && s.remotePort == e.port
                && std::find(listeningPorts.begin(), listeningPorts.end(), s.localPort) == listeningPorts.end()
                && std::find(e.addresses.begin(), e.addresses.end(), s.remote) != e.addresses.end())
                onSocket(m.first, m.second);
            break;
        }
    }
}
#endif

// Shuts down the entry's sockets; true when one was found.
bool shutSockets(const Wait::Entry &e)
{
#ifdef Q_OS_LINUX
    bool any = false;
    // The descriptor may have been closed since it was listed (the client
    // library gives up on a shut socket) and its number given to another
    // connection (a browser's): the socket is held by a copy of the
    // descriptor and shut only when it is still the one found.
    auto shut = [&](int fd, quint64 inode) {
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held < 0)
            return;
        struct stat st;
        if (::fstat(held, &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_ino) == inode
            && ::shutdown(held, SHUT_RDWR) == 0)
            any = true;
        ::close(held);
    };
    if (e.connect) {
        forEachAttachSocket(e, shut);
    } else {
        forEachSocket([&](int fd, quint64 inode) {
            if (std::find(e.sockets.begin(), e.sockets.end(), inode) != e.sockets.end())
                shut(fd, inode);
        });
    }
    return any;
#else
    Q_UNUSED(e);
    return false;
#endif
}

// On a thread of its own that ends at once: the client library gives the
// calling thread state of its own (thread-local storage of a library it may
// unload), which a thread living to the end of the process would keep.
void cancelStatement(quintptr handle)
{
    std::thread([handle] {
        ISC_STATUS_ARRAY status;
        isc_db_handle h = isc_db_handle(handle);
        fb_cancel_operation(status, &h, fb_cancel_raise);
    }).detach();
}

void watchdog()
{
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::hours(1);
        std::vector<std::shared_ptr<Wait::Entry>> toCancel, toShut;
        for (const std::shared_ptr<Wait::Entry> &e : r.entries) {
            if (e->stage == 0 && (e->endNow || now >= e->deadline)) {
                e->stage = 1;
                if (!e->endNow)
                    e->timedOut = true;
                // A connect has no attachment to cancel yet: its socket goes at once.
                e->graceEnd = e->handle ? now + std::chrono::milliseconds(GraceMs) : now;
                if (e->handle)
                    toCancel.push_back(e);
                // A connect waiting for its turn ends now.
                r.changed.notify_all();
            }
            if (e->stage == 1 && now >= e->graceEnd) {
                e->stage = 2;
                e->nextShut = now;
            }
            // Again and again while the call goes on: a connect may open its
            // socket only after the first look, or try a second one.
            if (e->stage == 2 && now >= e->nextShut) {
                // Before its turn a connect has made no socket.
                if (!e->connect || e->turn)
                    toShut.push_back(e);
                e->nextShut = now + std::chrono::milliseconds(100);
            }
            if (e->stage == 0)
                next = std::min(next, e->deadline);
            else if (e->stage == 1)
                next = std::min(next, e->graceEnd);
            else
                next = std::min(next, e->nextShut);
        }
        if (!toCancel.empty() || !toShut.empty()) {
            // Under the lock: a wait that has ended may not lose sockets that
            // are no longer its own. While a connect's entry is here no other
            // connect to that server takes its turn, so a new socket to it is
            // this one's.
            for (const auto &e : toShut) {
                if (std::find(r.entries.begin(), r.entries.end(), e) != r.entries.end() && shutSockets(*e))
                    e->shut = true;
            }
            // The cancel runs on threads of its own: it may take its time.
            lock.unlock();
            for (const auto &e : toCancel)
                cancelStatement(e->handle);
            lock.lock();
            continue;
        }
        r.changed.wait_until(lock, next);
    }
}

void startWatchdog()
{
    static std::once_flag once;
    std::call_once(once, [] { std::thread(watchdog).detach(); });
}
} // namespace

Deadlines fromSetting(int seconds)
{
    Deadlines d;
    d.statementSeconds = seconds;
    d.connectSeconds = std::min(seconds, Deadlines().connectSeconds);
    return d;
}

bool parseSeconds(const QString &text, int *seconds)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 86400)
        return false;
    *seconds = value;
    return true;
}

void setDefaults(const Deadlines &deadlines)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.defaults = deadlines;
}

Deadlines defaults()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.defaults;
}

void abandonAll()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.quitting = true;
    for (const auto &e : r.entries) {
        e->endNow = true;
        e->cancelled = true;
    }
    r.changed.notify_all();
}

void cancel(const void *owner)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    bool found = false;
    for (const auto &e : r.entries) {
        if (e->owner == owner) {
            e->endNow = true;
            e->cancelled = true;
            found = true;
        }
    }
    if (!found)
        r.pendingCancels.insert(owner);
    r.changed.notify_all();
}

void forget(const void *owner)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.pendingCancels.erase(owner);
}

Sockets openSockets()
{
    Sockets sockets;
#ifdef Q_OS_LINUX
    forEachSocket([&](int, quint64 inode) { sockets.push_back(inode); });
#endif
    return sockets;
}

namespace {
void enter(const std::shared_ptr<Wait::Entry> &entry)
{
    startWatchdog();
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.quitting || r.pendingCancels.erase(entry->owner) > 0) {
        entry->endNow = true;
        entry->cancelled = true;
    }
    r.entries.push_back(entry);
    r.changed.notify_all();
}
} // namespace

Wait::Wait(const void *owner, int seconds, quintptr handle, Sockets sockets)
    : m_entry(std::make_shared<Entry>()), m_seconds(seconds)
{
    Entry &e = *m_entry;
    e.owner = owner;
    e.handle = handle;
    e.sockets = std::move(sockets);
    e.deadline = Clock::now() + std::chrono::seconds(seconds);
    enter(m_entry);
}

Wait::Wait(const void *owner, int seconds, const QString &host, int port)
    : m_entry(std::make_shared<Entry>()), m_seconds(seconds)
{
    Entry &e = *m_entry;
    e.owner = owner;
    e.connect = true;
    e.port = port > 0 ? port : 3050;
    e.server = host.toLower() + QLatin1Char('/') + QString::number(e.port);
    e.deadline = Clock::now() + std::chrono::seconds(seconds);
#ifdef Q_OS_LINUX
    // Within the deadline's time, though the watchdog cannot end it: the
    // system's resolver has timeouts of its own.
    e.addresses = resolve(host);
#endif
    enter(m_entry);
}

bool Wait::takeTurn()
{
    Registry &r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    Entry &e = *m_entry;
    for (;;) {
        if (e.stage != 0 || e.endNow)
            return false;
        // One server under two names ("localhost", "127.0.0.1") is one.
        const bool taken = std::any_of(r.entries.begin(), r.entries.end(), [&](const std::shared_ptr<Entry> &other) {
            if (other == m_entry || !other->connect || !other->turn || other->port != e.port)
                return false;
            if (other->server == e.server)
                return true;
            return std::any_of(e.addresses.begin(), e.addresses.end(), [&](const Address &a) {
                return std::find(other->addresses.begin(), other->addresses.end(), a) != other->addresses.end();
            });
        });
        if (!taken)
            break;
        // Woken when a wait ends or the watchdog ends this one.
        r.changed.wait(lock);
    }
    lock.unlock();
    // No other attach to this server begins while the turn is held: a
    // socket to it that is not here yet is this attach's.
    Sockets before = openSockets();
    lock.lock();
    e.before = std::move(before);
    e.turn = true;
    return true;
}

Sockets Wait::attachSockets() const
{
    Sockets found;
#ifdef Q_OS_LINUX
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (!m_entry->turn)
            return found;
    }
    forEachAttachSocket(*m_entry, [&](int, quint64 inode) { found.push_back(inode); });
#endif
    return found;
}

Wait::~Wait()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.remove(m_entry);
    r.changed.notify_all();
}

bool Wait::timedOut() const
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return m_entry->timedOut;
}

bool Wait::cancelled() const
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return m_entry->cancelled;
}

bool Wait::socketShut() const
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    return m_entry->shut;
}

} // namespace ServerWait
