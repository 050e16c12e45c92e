#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

// Sessions of the web view, in memory: a random 256-bit token (the cookie)
// per login, with its user, the shops the user may see, a CSRF token of its
// own, an idle expiry and an end however busy it is. Thread-safe.
class WebSessions
{
public:
    using Clock = std::chrono::steady_clock;

    struct Session
    {
        QString user;
        QStringList shops;
        QString csrf;
        QString hash; // the user's password hash at login: a new password ends the session
        Clock::time_point started;
        Clock::time_point lastSeen;
    };

    WebSessions(std::chrono::milliseconds idle, std::chrono::milliseconds longest) : m_idle(idle), m_longest(longest) {}

    // A new session; returns its token.
    QString open(const QString &user, const QStringList &shops, const QString &hash);
    // The live session of a token, its idle time renewed; none when the
    // token is unknown, the session has been idle too long or has lived
    // its longest (then it goes).
    std::optional<Session> touch(const QString &token);
    void close(const QString &token);
    // Keeps the sessions `keep` agrees to, with the shops it leaves them;
    // the others end.
    void retain(const std::function<bool(Session &)> &keep);

    // 64 hex digits from the system's random source.
    static QString randomToken();
    // Compares in a time that does not depend on where they differ.
    static bool sameSecret(const QString &a, const QString &b);
    // HMAC-SHA-512/256 of `message` under `key` (32 bytes), in hex.
    static QString mac(const QByteArray &key, const QByteArray &message);

private:
    bool expired(const Session &s, Clock::time_point now) const
    {
        return now - s.lastSeen > m_idle || now - s.started > m_longest;
    }
    std::chrono::milliseconds m_idle;
    std::chrono::milliseconds m_longest;
    QMutex m_mutex;
    QHash<QString, Session> m_sessions;
};

// Failed logins per key (a user name, a client address, a known browser of
// a user): from the SlowFrom-th failure within the window each answer is
// slowed; from RefuseFrom failures on, logins of that key are refused for
// the window. A try counts from the moment it is let in, before its
// password is checked, so tries sent at once cannot pass the limit.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int SlowFrom = 3;
    static constexpr int RefuseFrom = 5; // the 6th attempt is refused
    static constexpr std::chrono::minutes Window{15};

    // Lets a try in on every key, or on none (false: refused).
    bool reserve(const QStringList &keys);
    // The try let in failed: recorded; true when the answer is to be slowed.
    bool failed(const QStringList &keys);
    // The try let in succeeded: the failures of `clear` are forgotten.
    void succeeded(const QStringList &keys, const QStringList &clear);
    // The try let in was never checked.
    void release(const QStringList &keys);

private:
    int recent(const QString &key, Clock::time_point now); // drops old ones
    void unreserve(const QStringList &keys);
    QMutex m_mutex;
    QHash<QString, std::deque<Clock::time_point>> m_failures;
    QHash<QString, int> m_inFlight;
};

// Password checks at once: at most `width` in the whole process (argon2id
// takes 64 MB and a core a try), and one at a time per key (a name, an
// address), so one name or one address under attack holds at most one of
// them and other users' logins go on.
// Log lines that an attacker can make by the thousand (refused logins):
// at most `perMinute` a minute; the next line let through after a quiet
// spell says how many were left out.
class LogLimit
{
public:
    explicit LogLimit(int perMinute) : m_perMinute(perMinute) {}
    // Whether to write a line now; `skipped`: the lines left out since the
    // last one written.
    bool take(qint64 *skipped);

private:
    int m_perMinute;
    qint64 m_windowStart = 0; // ms, monotonic
    int m_written = 0;
    qint64 m_skipped = 0;
    QMutex m_mutex;
};

class HashGate
{
public:
    explicit HashGate(int width) : m_width(width) {}
    // Waits up to `waitMs` for a turn; false when none came.
    bool enter(const QStringList &keys, int waitMs);
    void leave(const QStringList &keys);

private:
    int m_width;
    int m_busy = 0;
    QStringList m_keys;
    QMutex m_mutex;
    QWaitCondition m_changed;
};
