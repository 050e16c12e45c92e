#include "shoppool.h"

#include "keluerror.h"
#include "namedconnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

ShopPool::ShopPool(const QStringList &shops, const QString &store, int perShop)
{
    for (const QString &name : shops) {
        Shop *shop = new Shop;
        m_shops.insert(name, shop);
        for (int i = 0; i < perShop; ++i)
            shop->threads.emplace_back([this, shop, name, store] { serve(*shop, name, store); });
    }
}

ShopPool::~ShopPool()
{
    for (Shop *shop : std::as_const(m_shops)) {
        {
            std::lock_guard<std::mutex> lock(shop->mutex);
            shop->stopping = true;
        }
        shop->wake.notify_all();
        for (std::thread &t : shop->threads)
            t.join();
        delete shop;
    }
}

void ShopPool::serve(Shop &shop, const QString &name, const QString &store)
{
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("pool-")), name, store);
    try {
        conn.connect(); // early, so the first request finds the database open
    } catch (const KeluError &e) {
        std::fprintf(stderr, "kelu-serve: shop %s cannot be reached now: %s\n", qPrintable(name), qPrintable(e.text()));
    }
    std::unique_lock<std::mutex> lock(shop.mutex);
    for (;;) {
        ++shop.idle;
        shop.wake.wait(lock, [&] { return shop.stopping || !shop.queue.empty(); });
        --shop.idle;
        if (shop.queue.empty())
            break;
        Job *job = shop.queue.front();
        shop.queue.pop_front();
        lock.unlock();
        try {
            job->work(conn);
        } catch (...) {
            job->failure = std::current_exception();
        }
        lock.lock();
        job->done = true;
        shop.finished.notify_all();
    }
    lock.unlock();
    conn.close();
}

bool ShopPool::run(const QString &shop, const std::function<void(NamedConnection &)> &work, int waitMs)
{
    Shop *s = m_shops.value(shop);
    if (!s)
        throw KeluError(QStringLiteral("shop %1 is not served").arg(shop));
    Job job{work, nullptr, false};
    std::unique_lock<std::mutex> lock(s->mutex);
    // A job waits in line for at most waitMs before a connection takes it.
    s->queue.push_back(&job);
    s->wake.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!job.done) {
        const bool queued = std::find(s->queue.begin(), s->queue.end(), &job) != s->queue.end();
        if (queued) {
            if (s->finished.wait_until(lock, deadline) == std::cv_status::timeout) {
                const auto at = std::find(s->queue.begin(), s->queue.end(), &job);
                if (at != s->queue.end()) {
                    s->queue.erase(at);
                    return false;
                }
            }
        } else {
            s->finished.wait(lock);
        }
    }
    lock.unlock();
    if (job.failure)
        std::rethrow_exception(job.failure);
    return true;
}
