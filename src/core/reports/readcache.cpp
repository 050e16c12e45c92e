/*
 * Keeps three kinds of read results in hash maps keyed by text, each entry stamped with the
 * steady-clock time it was stored. A lookup returns a copy only while the entry is no older than
 * the lifetime. Every public call takes the one mutex. Storing history or choices first sweeps
 * that map, so those two stay at MaxEntries or fewer; titles are never swept. Keys come from the
 * static key functions, whose fields are joined by the character 0x1f.
 */
#include "readcache.h"

#include <QMutexLocker>

#include <algorithm>

// The key holds every input that changes the history read: shop, store, first day of the range,
// the three filters and the sales flag. The range's last month is not part of it, so periods that
// start on the same day share one history.
QString ReadCache::historyKey(const QString &shop, const QString &store, const QDate &first,
                              const MonthSearch::Filters &filters, bool sales)
{
    // Fields apart by a character none of them can hold.
    const QChar sep(0x1f);
    return QStringList{shop, store, first.toString(Qt::ISODate), filters.cashier, filters.reg, filters.shift,
                       sales ? QStringLiteral("1") : QStringLiteral("0")}
        .join(sep);
}

namespace {
// A bounded memory: when a map is full, its old entries go, then the oldest
// until there is room, however many a user asked for within the lifetime.
template<typename Map>
void makeRoom(Map &kept, std::chrono::steady_clock::time_point now, std::chrono::seconds lifetime)
{
    // Nothing is dropped while the map is below MaxEntries, so a sweep costs nothing until the map
    // is full.
    if (kept.size() < ReadCache::MaxEntries)
        return;
    for (auto it = kept.begin(); it != kept.end();)
        it = now - it->made > lifetime ? kept.erase(it) : std::next(it);
    // Each pass is a linear scan for the oldest stamp. Example: 256 entries with none expired
    // loses one, and the insert that follows brings the map back to 256.
    while (kept.size() >= ReadCache::MaxEntries)
        kept.erase(std::min_element(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.made < b.made; }));
}
} // namespace

// Takes no lock: both callers already hold m_mutex.
void ReadCache::sweep(Clock::time_point now)
{
    makeRoom(m_history, now, m_lifetime);
    makeRoom(m_choices, now, m_lifetime);
}

// Counts expired entries too, since they stay until a sweep removes them.
qsizetype ReadCache::size()
{
    QMutexLocker lock(&m_mutex);
    return m_history.size() + m_titles.size() + m_choices.size();
}

// Staleness is judged against the clock at lookup time. A stale entry is only reported as missing,
// not erased.
template<typename T>
std::optional<T> ReadCache::fresh(const QHash<QString, Entry<T>> &kept, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    const auto it = kept.constFind(key);
    if (it == kept.constEnd() || Clock::now() - it->made > m_lifetime)
        return std::nullopt;
    return it->value;
}

std::optional<QMap<QString, PeriodReport::Figures>> ReadCache::history(const QString &key)
{
    return fresh(m_history, key);
}

// An existing key is replaced and stamped again, so its lifetime starts over.
void ReadCache::keepHistory(const QString &key, const QMap<QString, PeriodReport::Figures> &days)
{
    QMutexLocker lock(&m_mutex);
    const auto now = Clock::now();
    sweep(now);
    m_history.insert(key, {days, now});
}

std::optional<QString> ReadCache::title(const QString &shop)
{
    return fresh(m_titles, shop);
}

// No sweep here, so the titles map grows by one for each distinct shop name.
void ReadCache::keepTitle(const QString &shop, const QString &title)
{
    QMutexLocker lock(&m_mutex);
    m_titles.insert(shop, {title, Clock::now()});
}

// The month is written as "yyyy-MM", so every day of one month gives the same key.
QString ReadCache::choicesKey(const QString &shop, const QDate &month)
{
    return shop + QChar(0x1f) + month.toString(QStringLiteral("yyyy-MM"));
}

std::optional<FilterChoices::Choices> ReadCache::choices(const QString &key)
{
    return fresh(m_choices, key);
}

void ReadCache::keepChoices(const QString &key, const FilterChoices::Choices &choices)
{
    QMutexLocker lock(&m_mutex);
    const auto now = Clock::now();
    sweep(now);
    m_choices.insert(key, {choices, now});
}
