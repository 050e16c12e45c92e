#pragma once

#include "daystore.h"
#include "monthsearch.h"
#include "periodreport.h"
#include "readcache.h"
#include "reportjson.h"
#include "reporttable.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class NamedConnection;

// A report as a front end asks for it (kelu-report's options, the window's
// export, the web view's address): a request, turned into figures (every
// shop read at once, each on a connection of its own with the deadlines),
// the figures into a table, and the table written by a writer of output/.
namespace ReportPipeline {

struct Request
{
    PeriodReport::Range range; // whole months
    bool oneMonth = false;     // rows are the month's days "01".."31"
    bool byDay = false;        // a range by day (else by month)
    MonthSearch::Filters filters;
    bool sales = false;
    QStringList shops;     // connection names, each once
    QString store;         // the connection store file
    bool perShop = false;  // a block of rows per shop before the added-up one
    bool skipUnreachable = false;
    // With one month of one shop: the previous month's or the same month a
    // year earlier's subtotal beside each day (columns A_earlier, change_pct;
    // empty on every row when the earlier period has no data).
    enum class Compare { None, PreviousMonth, PreviousYear };
    Compare compare = Compare::None;
    // Which earlier day a day meets: the same day of the month, or the same
    // weekday (28 or 364 days back).
    PeriodReport::Match compareBy = PeriodReport::Match::DayOfMonth;
    // What a day tells (DayFigures): receipts and the average ticket, and on
    // rows of days the weekday and the unusual-day flag with its reason
    // (columns receipts, avg_ticket[, weekday, flag, flag_reason]). The
    // range is read with DayFigures::HistoryDays of history.
    bool kpi = false;
    QDate today; // days from it on are not judged; invalid: the current date
    // Every shop's report title, into Figures::titles (one month of one
    // shop reads its title anyway).
    bool titles = false;
    // A server's cache of the history that judges the days and of the
    // report title (nullptr: both read every time, as kelu-report does).
    ReadCache *cache = nullptr;
    // Where the days come from: the day store at `dayStore` (a file; "" for
    // none) for closed days and the shop for the rest, or as `source` says.
    DayStore::Source source = DayStore::Source::Auto;
    QString dayStore;
    // A shop that cannot be reached shows its stored days, with a note
    // naming it and how far they go, instead of failing or dropping out.
    bool storeStandsIn = false;
    // Runs a shop's reading on a connection of the caller's (a server's,
    // kept open); unset: a connection of its own per shop, closed after.
    std::function<void(const QString &shop, const std::function<void(NamedConnection &)> &work)> onConnection;

    // "2003/01", or "2003/01 ~ 2003/12".
    QString periodText() const;
};

struct Figures
{
    QStringList shops;        // read
    QStringList missingShops; // left out: could not be reached
    // Each read shop's days; empty when the store added them up (the
    // store alone, no filters, no Request::perShop or kpi).
    QVector<PeriodReport::Days> perShop;
    PeriodReport::Days all;   // added up
    PeriodReport::Days earlier;
    PeriodReport::Range earlierRange; // the whole months read for it
    QString title;            // the shop's report title (one shop; "" when none)
    QMap<QString, QString> titles; // with Request::titles: each read shop's, where it has one
    QString titleError;       // why it could not be read
    QStringList notes;        // for the log: shops left out, stray dates
    // The shops whose days came from the day store, and how far it served.
    DayStore::Sources sources;

    bool hasData() const;
};

// Runs `work(i, connection)` for every shop i of the request at once, each
// on its thread and connection (or the caller's, see onConnection), with
// the deadlines. The shops read go to `shops`; a shop that cannot be
// reached is left out into `missingShops` (with a note) when the request
// lets it, else KeluError names it ("shop X: ..."), as for any other fault.
// `standIn`, when set, is asked for a shop that cannot be reached: true
// when it filled the shop's figures otherwise (the day store), and the shop
// then counts as read. `readElsewhere`: more shops of the same question,
// read without a connection (they count as shops that answered).
void readShops(const Request &request, const std::function<void(int shop, NamedConnection &)> &work,
               QStringList *shops, QStringList *missingShops, QStringList *notes,
               const std::function<bool(int shop)> &standIn = {}, int readElsewhere = 0);

// readShops() through the day store: `readOne(i, connection, request)`
// reads shop i and tells where from; `connection` is null where the shop
// is not to be connected (the source is the store, or the store stands in
// for a shop that cannot be reached: `request` then says Store). Shops
// shown from the store alone get the note that says so. `storeHolds(i)`,
// when set, is true for a shop whose stored days hold all that is asked:
// it is read without connecting it.
void readEach(const Request &request,
              const std::function<DayStore::Provenance(int shop, NamedConnection *, const Request &)> &readOne,
              QStringList *shops, QStringList *missingShops, QStringList *notes, DayStore::Sources *sources,
              const std::function<bool(int shop)> &storeHolds = {});

// Reads the request's shops at once. Throws KeluError naming the shop
// ("shop X: ...") for one that fails, unless it cannot be reached and the
// request lets such shops be left out.
Figures read(const Request &request);

// The rows: per shop (when asked) then all shops added up, the total last.
// Columns: [shop,] day|date|month, Y, N, U, S, A[, A_earlier, change_pct]
// [, receipts, avg_ticket[, weekday, flag, flag_reason]].
ReportTable table(const Request &request, const Figures &figures);

// A comparison of like with like: the days of the month up to `today`
// whose earlier day exists, and their subtotals in both periods (the
// table's total row sets whole periods side by side).
struct Matched
{
    int days = 0;          // 0: nothing to compare
    int firstDay = 0, lastDay = 0;
    qint64 now = 0, was = 0;
    bool earlierHasData = false;
};
Matched matchedDays(const Request &request, const Figures &figures);

// What a JSON report says of itself.
ReportJson::About about(const Request &request, const Figures &figures);

// The report as JSON, as kelu-report writes it and the web view's API
// answers: what it holds, then the rows ("days" of a month, else "rows").
QString json(const Request &request, const Figures &figures, const ReportTable &table);

} // namespace ReportPipeline
