#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <optional>

// Sessions of the web view, in memory: a random 256-bit token (the cookie)
// per login, with its user, the shops the user may see, a CSRF token of its
// own and an idle expiry. Thread-safe.
class WebSessions
{
public:
    using Clock = std::chrono::steady_clock;

    struct Session
    {
        QString user;
        QStringList shops;
        QString csrf;
        Clock::time_point lastSeen;
    };

    explicit WebSessions(std::chrono::milliseconds idle) : m_idle(idle) {}

    // A new session; returns its token.
    QString open(const QString &user, const QStringList &shops);
    // The live session of a token, its idle time renewed; none when the
    // token is unknown or the session has been idle too long (then it goes).
    std::optional<Session> touch(const QString &token);
    void close(const QString &token);

    // 64 hex digits from the system's random source.
    static QString randomToken();
    // Compares in a time that does not depend on where they differ.
    static bool sameSecret(const QString &a, const QString &b);

private:
    std::chrono::milliseconds m_idle;
    QMutex m_mutex;
    QHash<QString, Session> m_sessions;
};

// Failed logins per key (a user name, a client address): from the
// SlowFrom-th failure within the window each answer is slowed; from
// RefuseFrom failures on, logins of that key are refused for the window.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int SlowFrom = 3;
    static constexpr int RefuseFrom = 5; // the 6th attempt is refused
    static constexpr std::chrono::minutes Window{15};

    enum class Verdict { Go, Refuse };
    Verdict before(const QStringList &keys);
    // Records a failure; true when the answer is to be slowed.
    bool failed(const QStringList &keys);
    void succeeded(const QStringList &keys);

private:
    int recent(const QString &key, Clock::time_point now); // drops old ones
    QMutex m_mutex;
    QHash<QString, std::deque<Clock::time_point>> m_failures;
};
