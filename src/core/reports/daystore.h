#pragma once

#include "periodreport.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <QJsonArray>
#include <QSqlQuery>
#include <QMap>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class NamedConnection;
class QSqlQuery;

namespace SalesAnalysis {
struct Figures;
struct Query;
}

// The store of closed days: each shop's figures of every day before the
// day of its last sync, summed once at the grain the filters need (day ×
// cashier × register × shift): takings, hours, products and categories,
// with the day's bills and returns and the names of cashiers and shifts,
// in an SQLite file. A report takes the stored days from it and the later ones
// from the shop, so a year costs the shop's server the days since the last
// sync. Each stored day keeps a signature of the shop's rows of that day;
// a sync re-checks the recent days and sums a changed day again.
namespace DayStore {

// Where a report's days come from: the store's closed days and the shop for
// the rest (Auto), the shop only (Live), the store only (Store: the shop is
// never connected).
enum class Source { Auto, Live, Store };
// "auto", "live", "store"; false for any other text.
bool parseSource(const QString &text, Source *source);

// A PostgreSQL store's address (postgresql://...), not a file.
bool isUrl(const QString &store);

// The user's store when no setting names one:
// <data home>/VUzu_Kelu/days.sqlite.
QString defaultPath();

struct ShopState
{
    bool stored = false;      // the shop was synced into this store
    QString storedThrough;    // the last closed day of its last sync, "YYYY/MM/DD"
    QDateTime syncedAt;       // UTC
    QString title;            // the shop's report title as of the sync
};

struct SyncOptions
{
    QDate today;              // invalid: the current date; days before it are closed
    int recheckDays = 35;     // the recent days whose signature is checked every sync
    bool verifyAll = false;   // check every stored day
    int lockWaitMs = 10 * 60 * 1000; // how long a sync waits for another of the same store
};

struct SyncResult
{
    int checked = 0;     // days whose signature was compared
    int summed = 0;      // days summed (new or changed)
    int removed = 0;     // stored days the shop no longer has
    QString storedThrough;
};

class Store
{
public:
    // Opens the store at `path`; `create`: makes the file and its tables
    // when missing. KeluError when it cannot be opened or is no store.
    Store(const QString &path, bool create);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const QString &path() const { return m_path; }
    // The path, or the address without its password: for messages.
    const QString &shown() const { return m_shown; }

    ShopState state(const QString &shop);
    // The shops' states in one statement; a shop never synced is missing.
    QMap<QString, ShopState> states(const QStringList &shops);

    // Sums the shop's closed days not yet stored and those whose signature
    // changed among the re-checked ones. Each day is written whole: a
    // killed sync leaves every day as it was or as new. Two syncs of one
    // store wait for each other. KeluError on any failure.
    SyncResult sync(const QString &shop, NamedConnection &connection, const SyncOptions &options);

    // The stored days of the shop as PeriodReport::read() gives them, of
    // days up to `through` ("" for all stored).
    PeriodReport::Days read(const QString &shop, const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                            bool sales, int historyDays, const QString &through = QString());
    // The same for many shops in one statement each for takings and sales;
    // a shop without stored days in the period is missing.
    QMap<QString, PeriodReport::Days> readMany(const QStringList &shops, const PeriodReport::Range &range,
                                               const MonthSearch::Filters &filters, bool sales, int historyDays,
                                               const QString &through = QString());
    // The shops' stored days without filters added up by the store, as
    // PeriodReport::sum() adds up each shop's read().
    PeriodReport::Days readSum(const QStringList &shops, const PeriodReport::Range &range, bool sales, int historyDays);
    // The stored days' products, categories, hours or people as
    // SalesAnalysis::readShop() gives them from the shop.
    SalesAnalysis::Figures readAnalysis(const QString &shop, const PeriodReport::Range &range,
                                        const MonthSearch::Filters &filters, const SalesAnalysis::Query &query,
                                        const QString &through = QString());

private:
    // Runs a statement on the store; KeluError naming the store on failure.
    // PostgreSQL's sums are numeric: HighPrecision reads them as exact text.
    QSqlQuery run(const QString &sql, const QVariantList &binds = {},
                  QSql::NumericalPrecisionPolicy precision = QSql::HighPrecision);
    void exec(const QString &sql, const QVariantList &binds = {});
    // The same statement many times (a sync's rows), prepared once.
    void insert(const QString &sql, const QVariantList &binds);
    void createTables();
    void begin();
    void commit();
    void rollback();
    QString m_path;
    QString m_shown;
    std::map<QString, QSqlQuery> m_prepared;
    bool m_earlierForm = false; // tables of an earlier form: the next sync replaces them
    QString m_qtName;
    bool m_pg = false; // a PostgreSQL store (a chain's), else an SQLite file
};

// What a report read for a shop: where from, and up to which day the
// store served.
struct Provenance
{
    bool fromStore = false;
    bool readLive = false; // days were read from the shop
    ShopState state;
    QString note; // the store could not be used, and the shop was read live
};

// Which shops' figures a report took from the store, and how far.
struct Sources
{
    QMap<QString, ShopState> stored;
    QStringList storeOnly; // could not be reached: shown from stored days only
    QStringList notAsked;  // every day asked for was stored: the shop was not asked

    // Adds a shop's read (its note is the caller's).
    void add(const QString &shop, const Provenance &from, bool standIn);
    // The heading's lines: 「name」 with how far its stored days go.
    QStringList headingLines(const QStringList &shops, const QMap<QString, QString> &titles = {}) const;
    // Per shop: "source" store / store+live / live, "stored_through",
    // "synced_at"; empty when no shop was served by the store.
    QJsonArray json(const QStringList &shops) const;
    // 「title」現在連不上：顯示 D 以前的日結資料
    static QString standInNote(const QString &shop, const ShopState &state);
};

// The stored takings of many shops (a chain's 全部), read at once on one
// connection for one period, filters and history: each shop's read takes
// its days from here instead of asking the store again.
struct Batch
{
    PeriodReport::Range range;
    MonthSearch::Filters filters;
    bool sales = false;
    int historyDays = 0;
    QString shown; // the store, for messages
    QString error; // the store could not be used: each shop's read says so
    QMap<QString, ShopState> states;
    QMap<QString, PeriodReport::Days> days;
    // Every shop's days added up (the store alone, or in Auto every shop's
    // asked days stored; no filters; no shop's own days wanted): each
    // shop's read gets none of its own.
    std::optional<PeriodReport::Days> summed;
    bool serves(const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales, int historyDays) const;
    // Every day of the batch's reads is stored for `shop`: in Auto, the
    // shop need not be connected.
    bool covers(const QString &shop) const;
};
// Reads a batch as readDays() would read each shop from the store (through
// its last sync in Auto); none when no store is to be read. Never throws:
// a store that cannot be used is the batch's error. `sumShops`: only the
// shops' sum is wanted (see Batch::summed).
std::optional<Batch> readBatch(Source source, const QString &storePath, const QStringList &shops,
                               const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales,
                               int historyDays, bool sumShops = false);
// The one place that decides where a shop's days come from: with a store
// that holds the shop (and `source` not Live), `fromStore(store, through)`
// reads its stored days up to `through` ("" for every stored day) and
// `fromShop(after)` the shop's days after `after` ("" for all), unless
// every day before `before` (the end of what is asked) is stored, when the
// shop is not asked. A store that cannot be used in Auto: the shop only,
// with a note. Store: never the shop. With a `batch`, the shop's state
// comes from it and `fromStore` gets no store (null): the days are the
// batch's. KeluError on failure.
void readSplit(Source source, const QString &storePath, const QString &shop, bool canReadShop, const QString &before,
               const std::function<void(Store *store, const QString &through)> &fromStore,
               const std::function<void(const QString &after)> &fromShop, Provenance *provenance,
               const Batch *batch = nullptr);

// The one place that decides where a shop's days come from. With a store
// that holds the shop (and `source` not Live), its stored days up to its
// last sync and the shop's days after; Store: the store only, `connection`
// unused (may be null). `storePath` empty: live. KeluError on failure.
PeriodReport::Days readDays(Source source, const QString &storePath, const QString &shop, NamedConnection *connection,
                            const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales,
                            int historyDays, Provenance *provenance = nullptr, const Batch *batch = nullptr);

// The same as a reader of days for one shop, for the reports that take one.
PeriodReport::Reader reader(Source source, const QString &storePath, const QString &shop, NamedConnection *connection);

// The store a setting names ("day_store" in login.ini, relative to `base`,
// the folder of the file that holds it); an empty setting: defaultPath().
QString pathFromSetting(const QString &setting, const QString &base);

} // namespace DayStore
