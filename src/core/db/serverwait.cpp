#include "serverwait.h"

#include <ibase.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#ifdef Q_OS_LINUX
#  include <dirent.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace ServerWait {

using Clock = std::chrono::steady_clock;

struct Wait::Entry
{
    const void *owner = nullptr;
    quintptr handle = 0;
    Sockets sockets;
    bool watchNew = false;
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

// Shuts down the entry's sockets; true when one was found.
bool shutSockets(const Wait::Entry &e)
{
#ifdef Q_OS_LINUX
    bool any = false;
    forEachSocket([&](int fd, quint64 inode) {
        const bool ours = e.watchNew ? std::find(e.before.begin(), e.before.end(), inode) == e.before.end()
                                     : std::find(e.sockets.begin(), e.sockets.end(), inode) != e.sockets.end();
        if (ours && ::shutdown(fd, SHUT_RDWR) == 0)
            any = true;
    });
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
            }
            if (e->stage == 1 && now >= e->graceEnd) {
                e->stage = 2;
                e->nextShut = now;
            }
            // Again and again while the call goes on: a connect may open its
            // socket only after the first look, or try a second one.
            if (e->stage == 2 && now >= e->nextShut) {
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
            // The client library may take its time: not under the lock.
            lock.unlock();
            for (const auto &e : toCancel)
                cancelStatement(e->handle);
            std::vector<std::shared_ptr<Wait::Entry>> shut;
            for (const auto &e : toShut) {
                if (shutSockets(*e))
                    shut.push_back(e);
            }
            lock.lock();
            for (const auto &e : shut)
                e->shut = true;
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

Wait::Wait(const void *owner, int seconds, quintptr handle, Sockets sockets, bool watchNewSockets, Sockets before)
    : m_entry(std::make_shared<Entry>()), m_seconds(seconds)
{
    startWatchdog();
    Entry &e = *m_entry;
    e.owner = owner;
    e.handle = handle;
    e.sockets = std::move(sockets);
    e.watchNew = watchNewSockets;
    e.before = std::move(before);
    e.deadline = Clock::now() + std::chrono::seconds(seconds);
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.quitting || r.pendingCancels.erase(owner) > 0) {
        e.endNow = true;
        e.cancelled = true;
    }
    r.entries.push_back(m_entry);
    r.changed.notify_all();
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
