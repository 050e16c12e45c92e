/*
 * Keeps, for each shop, a fixed set of worker threads. Each worker owns one connection that stays
 * open and takes jobs from the shop's queue. run() puts a pointer to a Job on its own stack into
 * the queue, wakes a worker, and waits on the shop's finished condition until the job is marked
 * done; the worker runs the work outside the lock and passes back anything it throws through the
 * job. One mutex per shop guards the queue, idle count, stopping flag and rest deadline. An
 * Unreachable failure makes the shop rest: queued jobs fail at once and run() refuses new work
 * until the rest ends.
 */
#include "shoppool.h"

#include "keluerror.h"
#include "namedconnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

ShopPool::ShopPool(const QStringList &shops, const QString &store, int perShop)
{
    for (const QString &name : shops) {
        // The Shop lives on the heap and is stored by pointer because its threads capture that
        // pointer, so its address must not change.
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
            // Setting stopping under the lock means a worker between its check and its wait cannot
            // miss the notify that follows.
            std::lock_guard<std::mutex> lock(shop->mutex);
            shop->stopping = true;
        }
        shop->wake.notify_all();
        // Every thread uses the Shop, so each one is joined before the Shop is deleted.
        for (std::thread &t : shop->threads)
            t.join();
        delete shop;
    }
}

void ShopPool::serve(Shop &shop, const QString &name, const QString &store)
{
    // Each worker opens its own connection under a distinct Qt name, so the threads never share
    // one.
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("pool-")), name, store);
    try {
        conn.connect(); // early, so the first request finds the database open
    } catch (const KeluError &e) {
        std::fprintf(stderr, "kelu-serve: shop %s cannot be reached now: %s\n", qPrintable(name), qPrintable(e.text()));
        if (e.kind() == KeluError::Kind::Unreachable) {
            std::lock_guard<std::mutex> lock(shop.mutex);
            // rest() requires the lock to be held; other failures are only logged, and the
            // connection is retried on its first statement.
            rest(shop, name, e.text());
        }
    }
    std::unique_lock<std::mutex> lock(shop.mutex);
    for (;;) {
        ++shop.idle;
        shop.wake.wait(lock, [&] { return shop.stopping || !shop.queue.empty(); });
        --shop.idle;
        // When stopping is set but jobs are still queued, the worker keeps draining them; it
        // leaves only once the queue is empty.
        if (shop.queue.empty())
            break;
        Job *job = shop.queue.front();
        shop.queue.pop_front();
        // The lock is released while the work runs so that callers can queue jobs and other
        // workers can take them meanwhile.
        lock.unlock();
        bool unreachable = false;
        QString failure;
        try {
            job->work(conn);
        } catch (const KeluError &e) {
            // The exception is stored rather than rethrown here; run() rethrows it on the caller's
            // thread.
            job->failure = std::current_exception();
            unreachable = e.kind() == KeluError::Kind::Unreachable;
            failure = e.text();
        } catch (...) {
            job->failure = std::current_exception();
        }
        lock.lock();
        // Resting after the lock is retaken lets rest() also fail every job that queued while this
        // one ran.
        if (unreachable)
            rest(shop, name, failure);
        // Several callers wait on the same finished variable, so all of them are woken and each
        // rechecks its own job's done flag.
        job->done = true;
        shop.finished.notify_all();
    }
    lock.unlock();
    conn.close();
}

void ShopPool::rest(Shop &shop, const QString &name, const QString &failure)
{
    // With RestSeconds at 15, a failure at time t makes run() refuse until t + 15 s.
    shop.restUntil = std::chrono::steady_clock::now() + std::chrono::seconds(RestSeconds);
    shop.restReason = failure;
    for (Job *job : shop.queue) {
        job->failure = std::make_exception_ptr(KeluError(failure, KeluError::Kind::Unreachable));
        job->done = true;
    }
    if (!shop.queue.empty())
        std::fprintf(stderr, "kelu-serve: shop %s: %d request(s) in line answered at once\n", qPrintable(name),
                     int(shop.queue.size()));
    shop.queue.clear();
    shop.finished.notify_all();
}

int ShopPool::resting(const QString &shop) const
{
    Shop *s = m_shops.value(shop);
    if (!s)
        return 0;
    std::lock_guard<std::mutex> lock(s->mutex);
    const auto left = s->restUntil - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // The remaining time is rounded up: 1.2 s left reports 2, so a shop that is still resting
    // never reports 0.
    return int(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void ShopPool::stop()
{
    for (Shop *shop : std::as_const(m_shops)) {
        std::lock_guard<std::mutex> lock(shop->mutex);
        shop->stopping = true;
        for (Job *job : shop->queue) {
            job->failure = std::make_exception_ptr(KeluError(QStringLiteral("the server is stopping"), KeluError::Kind::Cancelled));
            job->done = true;
        }
        shop->queue.clear();
        shop->finished.notify_all();
        shop->wake.notify_all();
    }
}

bool ShopPool::run(const QString &shop, const std::function<void(NamedConnection &)> &work, int waitMs)
{
    Shop *s = m_shops.value(shop);
    if (!s)
        throw KeluError(QStringLiteral("shop %1 is not served").arg(shop));
    // The job lives on this stack frame. Its pointer stays valid because run() returns only once
    // the job is done or has been erased from the queue.
    Job job{work, nullptr, false};
    std::unique_lock<std::mutex> lock(s->mutex);
    if (s->stopping)
        throw KeluError(QStringLiteral("the server is stopping"), KeluError::Kind::Cancelled);
    // Rests after a failure: the next try comes when the rest is over.
    if (std::chrono::steady_clock::now() < s->restUntil)
        throw KeluError(s->restReason, KeluError::Kind::Unreachable);
    // A job waits in line for at most waitMs before a connection takes it.
    s->queue.push_back(&job);
    s->wake.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!job.done) {
        // Once a worker has taken the job, the deadline stops applying, and the caller waits for
        // the work to finish however long it takes.
        const bool queued = std::find(s->queue.begin(), s->queue.end(), &job) != s->queue.end();
        if (queued) {
            // On timeout, the job is erased only if it is still queued; if a worker took it in the
            // meantime, the loop goes on waiting for it.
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
    // The exception is rethrown only after unlocking, so the caller's handlers never run while the
    // shop's lock is held.
    if (job.failure)
        std::rethrow_exception(job.failure);
    return true;
}
