/*
 * Keeps web login state in memory and guards logins. WebSessions maps 64-hex tokens to sessions
 * under one mutex, and drops expired sessions on open and on lookup. LoginThrottle counts recent
 * failures plus tries in flight per key. A try is reserved first, then ends in failed, succeeded
 * or release, and each of these gives the reservation back. HashGate bounds concurrent password
 * checks overall and per key, with enter paired to leave. LogLimit caps lines per minute.
 */
#include "websessions.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstring>
#include <utility>

#include <sodium.h>

QString WebSessions::randomToken()
{
    // 32 random bytes give the 64 hex digits that touch insists on.
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

bool WebSessions::sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    // Empty secrets never match, so two missing values do not pass as equal.
    if (x.size() != y.size() || x.isEmpty())
        return false;
    return sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

QString WebSessions::mac(const QByteArray &key, const QByteArray &message)
{
    unsigned char out[crypto_auth_BYTES];
    unsigned char k[crypto_auth_KEYBYTES] = {};
    // The key is copied into a buffer of crypto_auth_KEYBYTES, and a longer key is cut there; the
    // copy is wiped after use.
    memcpy(k, key.constData(), size_t(qMin(key.size(), int(sizeof k))));
    crypto_auth(out, reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()), k);
    sodium_memzero(k, sizeof k);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), sizeof out).toHex());
}

QString WebSessions::open(const QString &user, const QStringList &shops, const QString &hash)
{
    const QString token = randomToken();
    QMutexLocker lock(&m_mutex);
    // Drop expired ones now and then, so memory stays flat.
    const auto now = Clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (expired(*it, now))
            it = m_sessions.erase(it);
        else
            ++it;
    }
    m_sessions.insert(token, Session{user, shops, randomToken(), hash, now, now});
    return token;
}

std::optional<WebSessions::Session> WebSessions::touch(const QString &token)
{
    // A token of any other length cannot come from randomToken, so it is turned away before the
    // mutex is taken.
    if (token.size() != 64)
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return std::nullopt;
    const auto now = Clock::now();
    if (expired(*it, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastSeen = now;
    // This is a copy: changes the caller makes to it do not reach the stored session.
    return *it;
}

void WebSessions::close(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_sessions.remove(token);
}

void WebSessions::retain(const std::function<bool(Session &)> &keep)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (keep(*it))
            ++it;
        else
            it = m_sessions.erase(it);
    }
}

// The caller holds m_mutex. Times are appended in order, so old ones sit at the front; a key left
// with none is removed.
int LoginThrottle::recent(const QString &key, Clock::time_point now)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return 0;
    while (!it->empty() && now - it->front() > Window)
        it->pop_front();
    if (it->empty()) {
        m_failures.erase(it);
        return 0;
    }
    return int(it->size());
}

bool LoginThrottle::reserve(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    const auto now = Clock::now();
    for (const QString &k : keys) {
        // With 4 recent failures and 1 try being checked, 4 + 1 >= 5 refuses. A refusal reserves
        // on no key.
        if (recent(k, now) + m_inFlight.value(k) >= RefuseFrom)
            return false;
    }
    for (const QString &k : keys)
        ++m_inFlight[k];
    return true;
}

void LoginThrottle::unreserve(const QStringList &keys)
{
    for (const QString &k : keys) {
        auto it = m_inFlight.find(k);
        if (it != m_inFlight.end() && --*it <= 0)
            m_inFlight.erase(it);
    }
}

void LoginThrottle::release(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    unreserve(keys);
}

bool LoginThrottle::failed(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    // The reservation ends, and the failure recorded below takes its place in the count.
    unreserve(keys);
    const auto now = Clock::now();
    // Made-up names by the thousand must not grow memory for ever: keys
    // whose failures are all old go.
    if (m_failures.size() > 10000) {
        const QStringList all = m_failures.keys();
        for (const QString &k : all)
            recent(k, now);
    }
    bool slow = false;
    for (const QString &k : keys) {
        auto &list = m_failures[k];
        list.push_back(now);
        // A bounded memory per key: older failures beyond the refusal count
        // say nothing more.
        while (list.size() > size_t(RefuseFrom) * 2)
            list.pop_front();
        // The answer is slowed once any key of this try has 3 or more recent failures.
        slow = slow || recent(k, now) >= SlowFrom;
    }
    return slow;
}

void LoginThrottle::succeeded(const QStringList &keys, const QStringList &clear)
{
    QMutexLocker lock(&m_mutex);
    unreserve(keys);
    for (const QString &k : clear)
        m_failures.remove(k);
}

bool LogLimit::take(qint64 *skipped)
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    QMutexLocker lock(&m_mutex);
    const qint64 now = clock.elapsed();
    // With perMinute 10, the 11th call in a window returns false and m_skipped becomes 1; the
    // first call of the next window then reports *skipped = 1.
    if (now - m_windowStart >= 60000) {
        m_windowStart = now;
        m_written = 0;
    }
    if (m_written >= m_perMinute) {
        ++m_skipped;
        return false;
    }
    ++m_written;
    *skipped = std::exchange(m_skipped, 0);
    return true;
}

bool HashGate::enter(const QStringList &keys, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    QMutexLocker lock(&m_mutex);
    auto free = [&] {
        if (m_busy >= m_width)
            return false;
        for (const QString &k : keys) {
            if (m_keys.contains(k))
                return false;
        }
        return true;
    };
    while (!free()) {
        // After a timed-out wait the state is checked once more, so a turn freed at the deadline
        // is still taken.
        if (!m_changed.wait(&m_mutex, deadline) && !free())
            return false;
    }
    ++m_busy;
    // The keys stay held until leave removes one copy of each, so leave must get the same keys.
    m_keys += keys;
    return true;
}

void HashGate::leave(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    --m_busy;
    for (const QString &k : keys)
        m_keys.removeOne(k);
    // All waiters wake, since each one waits on its own keys.
    m_changed.wakeAll();
}
