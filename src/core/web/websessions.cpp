#include "websessions.h"

#include <QMutexLocker>

#include <sodium.h>

QString WebSessions::randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

bool WebSessions::sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toLatin1();
    const QByteArray y = b.toLatin1();
    if (x.size() != y.size() || x.isEmpty())
        return false;
    return sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

QString WebSessions::open(const QString &user, const QStringList &shops)
{
    const QString token = randomToken();
    QMutexLocker lock(&m_mutex);
    // Drop expired ones now and then, so memory stays flat.
    const auto now = Clock::now();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->lastSeen > m_idle)
            it = m_sessions.erase(it);
        else
            ++it;
    }
    m_sessions.insert(token, Session{user, shops, randomToken(), now});
    return token;
}

std::optional<WebSessions::Session> WebSessions::touch(const QString &token)
{
    if (token.size() != 64)
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return std::nullopt;
    const auto now = Clock::now();
    if (now - it->lastSeen > m_idle) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->lastSeen = now;
    return *it;
}

void WebSessions::close(const QString &token)
{
    QMutexLocker lock(&m_mutex);
    m_sessions.remove(token);
}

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

LoginThrottle::Verdict LoginThrottle::before(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    const auto now = Clock::now();
    for (const QString &k : keys) {
        if (recent(k, now) >= RefuseFrom)
            return Verdict::Refuse;
    }
    return Verdict::Go;
}

bool LoginThrottle::failed(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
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
        slow = slow || recent(k, now) >= SlowFrom;
    }
    return slow;
}

void LoginThrottle::succeeded(const QStringList &keys)
{
    QMutexLocker lock(&m_mutex);
    for (const QString &k : keys)
        m_failures.remove(k);
}
