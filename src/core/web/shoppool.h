#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class NamedConnection;

// Each shop's database is read by a fixed number of threads of ours, each
// with a connection of its own that stays open: a request's statements wait
// their turn instead of loading the shop's server, and pay no connect. A
// connection that dies reconnects by itself on its next statement.
class ShopPool
{
public:
    ShopPool(const QStringList &shops, const QString &store, int perShop);
    ~ShopPool(); // lets the running work finish, then ends the threads
    ShopPool(const ShopPool &) = delete;
    ShopPool &operator=(const ShopPool &) = delete;

    // Runs `work` on one of the shop's connections and returns when it is
    // done; what it throws is thrown here. Waits at most `waitMs` for a free
    // connection: false when none came (work not run). A shop that rests
    // (below) or a pool that stops throws KeluError at once, of kind
    // Unreachable or Cancelled.
    bool run(const QString &shop, const std::function<void(NamedConnection &)> &work, int waitMs);

    // A shop whose server could not be reached rests this long: its work
    // fails at once instead of each request waiting out the deadline again.
    static constexpr int RestSeconds = 15;
    // Seconds the shop still rests (0: it does not).
    int resting(const QString &shop) const;
    // The program ends: work waiting in line fails at once, and so does new
    // work. Running work ends by its deadlines (or ServerWait::abandonAll()).
    void stop();

private:
    struct Job
    {
        std::function<void(NamedConnection &)> work;
        std::exception_ptr failure;
        bool done = false;
    };
    struct Shop
    {
        std::mutex mutex;
        std::condition_variable wake, finished;
        std::deque<Job *> queue;
        int idle = 0;
        bool stopping = false;
        std::chrono::steady_clock::time_point restUntil;
        QString restReason;
        std::vector<std::thread> threads;
    };
    void serve(Shop &shop, const QString &name, const QString &store);
    // Under the shop's lock: the shop rests after `failure`; the work in line fails with it.
    static void rest(Shop &shop, const QString &name, const QString &failure);

    QHash<QString, Shop *> m_shops;
};
