#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// A TCP proxy on loopback in front of a server, for links that stop
// passing bytes (a network partition, a hung server): it passes bytes both
// ways until stall(); from then on it holds every connection open and
// passes nothing. Connections made after stall() pass again, so a later
// reconnect works. With Silent, connections are taken and never answered.
class StallProxy
{
public:
    enum Mode { Pass, Silent };
    // `target` as "host/port" of the real server (unused when Silent).
    explicit StallProxy(const QString &target, Mode mode = Pass);
    ~StallProxy();
    StallProxy(const StallProxy &) = delete;
    StallProxy &operator=(const StallProxy &) = delete;

    int port() const { return m_port; }
    // "127.0.0.1/<port>", as a Database parameter's host part.
    QString address() const;
    void stall() { m_stallGeneration.store(m_generation.load()); }
    // While held, nothing passes on any connection; then it passes again
    // (a connect kept in progress for as long as a test needs).
    void hold(bool held) { m_held.store(held); }
    int accepted() const { return m_accepted.load(); }

private:
    void run();
    int m_listen = -1;
    int m_port = 0;
    QString m_host;
    int m_targetPort = 0;
    Mode m_mode;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_generation{0};      // of the newest connection
    std::atomic<int> m_stallGeneration{0}; // connections up to this one stall
    std::atomic_bool m_stop{false};
    std::atomic_bool m_held{false};
    std::thread m_thread;
};
