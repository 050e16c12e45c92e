#pragma once

#include "filterchoices.h"
#include "monthsearch.h"
#include "periodreport.h"

#include <QDate>
#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <optional>

// What a server asked again and again may keep for a while instead of
// reading it each time: the weeks of history before a period that judge its
// days (DayFigures), a shop's report title and its filter choices. The period's own figures are
// always read. Thread-safe; entries go after `lifetime`.
class ReadCache
{
public:
    using Clock = std::chrono::steady_clock;
    explicit ReadCache(std::chrono::seconds lifetime) : m_lifetime(lifetime) {}
    // Most entries kept of each kind of figure (history, choices).
    static constexpr qsizetype MaxEntries = 256;
    // Entries kept now, of every kind.
    qsizetype size();

    static QString historyKey(const QString &shop, const QString &store, const QDate &first,
                              const MonthSearch::Filters &filters, bool sales);
    std::optional<QMap<QString, PeriodReport::Figures>> history(const QString &key);
    void keepHistory(const QString &key, const QMap<QString, PeriodReport::Figures> &days);

    std::optional<QString> title(const QString &shop);
    void keepTitle(const QString &shop, const QString &title);

    // A shop's filter choices around a month.
    static QString choicesKey(const QString &shop, const QDate &month);
    std::optional<FilterChoices::Choices> choices(const QString &key);
    void keepChoices(const QString &key, const FilterChoices::Choices &choices);

private:
    template<typename T>
    struct Entry
    {
        T value;
        Clock::time_point made;
    };
    void sweep(Clock::time_point now); // under the lock
    // An entry not older than the lifetime.
    template<typename T>
    std::optional<T> fresh(const QHash<QString, Entry<T>> &kept, const QString &key);

    std::chrono::seconds m_lifetime;
    QMutex m_mutex;
    QHash<QString, Entry<QMap<QString, PeriodReport::Figures>>> m_history;
    QHash<QString, Entry<QString>> m_titles;
    QHash<QString, Entry<FilterChoices::Choices>> m_choices;
};
