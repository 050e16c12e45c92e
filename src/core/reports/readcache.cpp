#include "readcache.h"

#include <QMutexLocker>

QString ReadCache::historyKey(const QString &shop, const QString &store, const QDate &first,
                              const MonthSearch::Filters &filters, bool sales)
{
    // Fields apart by a character none of them can hold.
    const QChar sep(0x1f);
    return QStringList{shop, store, first.toString(Qt::ISODate), filters.cashier, filters.reg, filters.shift,
                       sales ? QStringLiteral("1") : QStringLiteral("0")}
        .join(sep);
}

void ReadCache::sweep(Clock::time_point now)
{
    // A bounded memory: old entries go whenever the map has grown.
    if (m_history.size() >= 256) {
        for (auto it = m_history.begin(); it != m_history.end();)
            it = now - it->made > m_lifetime ? m_history.erase(it) : std::next(it);
    }
    if (m_choices.size() >= 256) {
        for (auto it = m_choices.begin(); it != m_choices.end();)
            it = now - it->made > m_lifetime ? m_choices.erase(it) : std::next(it);
    }
}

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

void ReadCache::keepTitle(const QString &shop, const QString &title)
{
    QMutexLocker lock(&m_mutex);
    m_titles.insert(shop, {title, Clock::now()});
}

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
