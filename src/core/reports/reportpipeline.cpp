/*
 * Reads one or more shops' figures for a report request and turns them into a table, a comparison
 * summary and JSON. read() plans the earlier comparison range, may read one store batch for all
 * shops, and hands a per-shop reader to readEach. readEach decides which shops need a connection
 * and passes those to readShops, which reads each on its own thread into that shop's slot. The
 * slots are then summed into Figures along with notes. table() builds one block of rows per shop
 * and one for "all", then appends the comparison columns and then the KPI columns, in that order.
 */
#include "reportpipeline.h"

#include "calendar.h"
#include "dayfigures.h"
#include "keluerror.h"
#include "monthreport.h"
#include "namedconnection.h"
#include "numberformat.h"
#include "printjob.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace ReportPipeline {

namespace {
// One shop's results as readShop fills them. Each thread writes only its own slot of the vector in
// read().
struct ShopRead
{
    PeriodReport::Days days;
    PeriodReport::Days earlier;
    QString title;
    QString titleError;
    DayStore::Provenance provenance;
};

// One shop on its connection (several shops are read at once, each on
// its thread).
ShopRead readShop(NamedConnection *conn, const QString &name, const Request &request, const PeriodReport::Range &earlier,
                  const DayStore::Batch *batch)
{
    ShopRead r;
    {
        // The history that judges the days changes seldom: a server keeps it a
        // while, and then reads the period alone.
        const QString historyKey = ReadCache::historyKey(name, request.store, request.range.first, request.filters, request.sales);
        // The history is looked up in the cache only when KPI figures are asked for and a cache
        // exists. On a hit, readDays is asked for no history days at all.
        std::optional<QMap<QString, PeriodReport::Figures>> history;
        if (request.kpi && request.cache)
            history = request.cache->history(historyKey);
        r.days = DayStore::readDays(request.source, request.dayStore, name, conn, request.range, request.filters,
                                    request.sales, request.kpi && !history ? DayFigures::HistoryDays : 0,
                                    &r.provenance, batch);
        // On a hit, the cached map takes the place of the empty history just read. On a miss, the
        // fresh history is stored for the next request under the same key.
        if (history)
            r.days.history = *history;
        else if (request.kpi && request.cache)
            request.cache->keepHistory(historyKey, r.days.history);
        // The earlier period is read per shop, with no batch and no history days.
        if (request.compare != Request::Compare::None)
            r.earlier = DayStore::readDays(request.source, request.dayStore, name, conn, earlier, request.filters,
                                           request.sales, 0);
        // A title is fetched only for a one-month report of a single shop, or when the request
        // asks for titles.
        if ((request.oneMonth && request.shops.size() == 1) || request.titles) {
            const std::optional<QString> kept = request.cache ? request.cache->title(name) : std::nullopt;
            try {
                // The cached title comes first, then the shop. A title taken from the sync state
                // is also kept in the cache, since nothing was kept before.
                if (!conn && !kept)
                    r.title = r.provenance.state.title; // as of the sync: the shop is not asked
                else
                    r.title = kept ? *kept : MonthReport::reportTitle(*conn);
                if (request.cache && !kept)
                    request.cache->keepTitle(name, r.title);
            } catch (const KeluError &e) {
                r.titleError = e.text();
            }
        }
    }
    return r;
}

// Five cells in column order Y, N, U, S, A. Without sales, S is an empty cell so every row keeps
// the same width.
QVector<ReportTable::Cell> figureCells(const PeriodReport::Figures &f, bool sales)
{
    return {ReportTable::Cell::amount(f.y), ReportTable::Cell::amount(f.n), ReportTable::Cell::amount(f.u),
            sales ? ReportTable::Cell::amount(f.s) : ReportTable::Cell::empty(), ReportTable::Cell::amount(f.a)};
}

// DayFigures::NoTicket marks a row with no average ticket; it is shown empty rather than as an
// amount.
ReportTable::Cell ticketCell(qint64 units)
{
    return units == DayFigures::NoTicket ? ReportTable::Cell::empty() : ReportTable::Cell::amount(units);
}
} // namespace

// For example "2003/01" for one month, "2003/01 ~ 2003/12" for a range.
QString Request::periodText() const
{
    const QString first = range.first.toString(QStringLiteral("yyyy/MM"));
    return oneMonth ? first : first + QStringLiteral(" ~ ") + range.last.toString(QStringLiteral("yyyy/MM"));
}

// True when any day in the range has sale headers, including headers with no amount. The history
// days are not looked at.
bool Figures::hasData() const
{
    for (const PeriodReport::Figures &f : all.days) {
        if (f.hasHeaders)
            return true;
    }
    return false;
}

namespace {
// Compare::None also maps to PreviousMonth; every caller checks compare first.
PeriodReport::Earlier earlierOf(const Request &request)
{
    return request.compare == Request::Compare::PreviousYear ? PeriodReport::Earlier::PreviousYear
                                                             : PeriodReport::Earlier::PreviousMonth;
}

// The earlier side gets as many lines as the current month shows. A line the calendar lacks, such
// as 2003/02/30, then has a matching line to compare with.
PeriodReport::Side earlierSide(const Request &request, const Figures &figures)
{
    return PeriodReport::earlierSide(figures.earlier, request.range.first, earlierOf(request), request.compareBy,
                                     PeriodReport::dayLines(figures.all, request.range.first));
}
} // namespace

// The work callback runs on several threads at once. Each thread writes only its own slot of
// failures and kinds, and every thread is joined before those slots are read. Exceptions are
// caught inside each thread, since one escaping a std::thread would end the program.
void readShops(const Request &request, const std::function<void(int shop, NamedConnection &)> &work,
               QStringList *shops, QStringList *missingShops, QStringList *notes,
               const std::function<bool(int shop)> &standIn, int readElsewhere)
{
    const int n = int(request.shops.size());
    QVector<QString> failures(n);
    QVector<KeluError::Kind> kinds(n, KeluError::Kind::Other);
    {
        std::vector<std::thread> readers;
        for (int i = 0; i < n; ++i) {
            // i is captured by value, so each thread keeps its own index while the loop moves on.
            readers.emplace_back([&, i] {
                try {
                    const QString &name = request.shops.at(i);
                    auto run = [&](NamedConnection &conn) { work(i, conn); };
                    // When the request supplies onConnection, it is given the shop name and runs
                    // the work on a connection it provides; nothing is opened here.
                    if (request.onConnection) {
                        request.onConnection(name, run);
                        return;
                    }
                    // Each thread opens its own connection under a unique Qt name, so no
                    // connection name is shared between threads.
                    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("report-")), name, request.store);
                    conn.connect();
                    run(conn);
                    conn.close();
                } catch (const KeluError &e) {
                    failures[i] = e.text();
                    kinds[i] = e.kind();
                } catch (const std::exception &e) {
                    // Other standard exceptions keep the kind Other, so they are never skipped as
                    // unreachable.
                    failures[i] = QString::fromLocal8Bit(e.what());
                }
            });
        }
        for (std::thread &t : readers)
            t.join();
    }
    for (int i = 0; i < n; ++i) {
        const QString &shop = request.shops.at(i);
        // A failed shop still counts as read when it was unreachable and standIn filled it from
        // the store.
        if (failures.at(i).isEmpty()
            || (kinds.at(i) == KeluError::Kind::Unreachable && standIn && standIn(i))) {
            *shops << shop;
            continue;
        }
        // Only a shop that cannot be reached may be left out: a wrong
        // password or a missing column is a fault to mend, not to skip.
        if (!request.skipUnreachable || n + readElsewhere == 1 || kinds.at(i) != KeluError::Kind::Unreachable)
            throw KeluError(QStringLiteral("shop %1: %2").arg(shop, failures.at(i)), kinds.at(i));
        *notes << QStringLiteral("shop %1 is missing from the sums: %2").arg(shop, failures.at(i));
        *missingShops << shop;
    }
    // readElsewhere counts shops read without a connection. With none of those and no shop read,
    // the whole report fails as unreachable.
    if (shops->isEmpty() && readElsewhere == 0)
        throw KeluError(QStringLiteral("No shop could be reached"), KeluError::Kind::Unreachable);
}

// from[i] holds the provenance of every shop that was read. A skipped shop keeps a default
// Provenance, which is still passed to sources.
void readEach(const Request &request,
              const std::function<DayStore::Provenance(int shop, NamedConnection *, const Request &)> &readOne,
              QStringList *shops, QStringList *missingShops, QStringList *notes, DayStore::Sources *sources,
              const std::function<bool(int shop)> &storeHolds)
{
    const int n = int(request.shops.size());
    QVector<DayStore::Provenance> from(n);
    QVector<bool> standing(n, false);
    // A failure here propagates as it is, without the shop prefix used below.
    if (request.source == DayStore::Source::Store) {
        // The store alone: no shop is connected.
        for (int i = 0; i < n; ++i)
            from[i] = readOne(i, nullptr, request);
        *shops = request.shops;
    } else {
        // Shops whose asked days are all stored are not connected: a
        // chain's year costs no connection per shop.
        QVector<int> connected;
        QVector<bool> held(n, false);
        for (int i = 0; i < n; ++i) {
            // A shop is held only under Source::Auto, and only when storeHolds says the store has
            // every asked day for it.
            held[i] = request.source == DayStore::Source::Auto && storeHolds && storeHolds(i);
            if (!held.at(i)) {
                connected << i;
                continue;
            }
            try {
                from[i] = readOne(i, nullptr, request);
            } catch (const KeluError &e) {
                // A held shop's failure is never skipped: it throws at once, named with its shop.
                throw KeluError(QStringLiteral("shop %1: %2").arg(request.shops.at(i), e.text()), e.kind());
            }
        }
        Request others = request;
        others.shops.clear();
        for (int i : std::as_const(connected))
            others.shops << request.shops.at(i);
        auto standIn = [&](int k) {
            const int i = connected.at(k);
            if (!request.storeStandsIn)
                return false;
            Request fromStore = request;
            fromStore.source = DayStore::Source::Store;
            try {
                from[i] = readOne(i, nullptr, fromStore);
            } catch (const KeluError &) {
                return false; // nothing stored for it: it stays unreachable
            }
            standing[i] = true;
            return true;
        };
        QStringList read;
        if (!others.shops.isEmpty()) {
            // The held shops count as read elsewhere. Example: with 3 shops, 2 held and the third
            // unreachable under skipUnreachable, n + readElsewhere is 3, so the third is noted
            // missing instead of thrown.
            readShops(
                others, [&](int k, NamedConnection &conn) { from[connected.at(k)] = readOne(connected.at(k), &conn, request); },
                &read, missingShops, notes, standIn, n - int(others.shops.size()));
        }
        // The shop list keeps request order, whatever order the threads finished in.
        for (int i = 0; i < n; ++i) {
            if (held.at(i) || read.contains(request.shops.at(i)))
                *shops << request.shops.at(i);
        }
    }
    // Every requested shop goes into sources, missing ones included.
    for (int i = 0; i < n; ++i) {
        sources->add(request.shops.at(i), from.at(i), standing.at(i));
        if (standing.at(i))
            *notes << DayStore::Sources::standInNote(request.shops.at(i), from.at(i).state);
        if (!from.at(i).note.isEmpty())
            *notes << from.at(i).note;
    }
}

Figures read(const Request &request)
{
    // With no comparison, earlier keeps its default, invalid dates and is never read.
    PeriodReport::Range earlier;
    if (request.compare != Request::Compare::None)
        earlier = PeriodReport::earlierRange(request.range.first, earlierOf(request), request.compareBy);
    const int n = int(request.shops.size());
    QVector<ShopRead> reads(n);
    Figures f;
    f.earlierRange = earlier;
    // Several shops' stored days in one read of the store: 全部 of a chain
    // costs about what one shop's does.
    std::optional<DayStore::Batch> batch;
    // A batch is read only for several shops. Its last argument is true only when neither per-shop
    // blocks nor KPI figures are asked for; batch->summed is used below when present.
    if (n > 1)
        batch = DayStore::readBatch(request.source, request.dayStore, request.shops, request.range, request.filters,
                                    request.sales, request.kpi ? DayFigures::HistoryDays : 0,
                                    !request.perShop && !request.kpi);
    readEach(
        request,
        [&](int i, NamedConnection *conn, const Request &r) {
            // The batch was read for the request's source: a stand-in reads
            // the store itself.
            const bool sameSource = r.source == request.source;
            reads[i] = readShop(conn, request.shops.at(i), r, earlier, batch && sameSource ? &*batch : nullptr);
            return reads.at(i).provenance;
        },
        &f.shops, &f.missingShops, &f.notes, &f.sources,
        [&](int i) { return batch && batch->covers(request.shops.at(i)); });
    // perShop follows request order less the missing shops, the same order as f.shops, so table()
    // can pair figures.shops.at(i) with perShop.at(i).
    for (int i = 0; i < n; ++i) {
        if (!f.missingShops.contains(request.shops.at(i)))
            f.perShop << reads.at(i).days;
    }
    if (batch && batch->summed) {
        // The store added the shops up: theirs are empty.
        f.perShop.clear();
        // Sorted as sum() leaves it, since the day keys and notes expect date order.
        f.all = *batch->summed;
        f.all.nonCalendar.sort();
    } else {
        f.all = PeriodReport::sum(f.perShop);
    }
    // Only shops that were read get a title, trimmed; blank titles are left out.
    for (int i = 0; i < n && request.titles; ++i) {
        if (!f.missingShops.contains(request.shops.at(i)) && !reads.at(i).title.trimmed().isEmpty())
            f.titles.insert(request.shops.at(i), reads.at(i).title.trimmed());
    }
    // A single shop's earlier days and title are passed on as read, without a sum.
    if (n == 1) {
        f.earlier = reads.first().earlier;
        f.title = reads.first().title;
        f.titleError = reads.first().titleError;
    } else if (request.compare != Request::Compare::None) {
        // The earlier period of the shops that were read, added up as the
        // period itself is.
        QVector<PeriodReport::Days> earlier;
        for (int i = 0; i < n; ++i) {
            if (!f.missingShops.contains(request.shops.at(i)))
                earlier << reads.at(i).earlier;
        }
        // Missing shops are left out of the earlier sum too, so both periods cover the same shops.
        f.earlier = PeriodReport::sum(earlier);
    }
    if (request.compare != Request::Compare::None) {
        const PeriodReport::Side before = earlierSide(request, f);
        if (!before.hasData)
            f.notes << QStringLiteral("Note: the earlier period (%1 to %2) has no data: A_earlier and change_pct are empty")
                           .arg(before.first.toString(QStringLiteral("yyyy/MM/dd")),
                                before.last.toString(QStringLiteral("yyyy/MM/dd")));
    }
    // The left-out amount is shown through NumberFormat, from units to text.
    if (f.all.strayDates > 0)
        f.notes << QStringLiteral("Note: %1 date(s) are no calendar day (e.g. 2003/01/5) and are left out: %2 in all")
                       .arg(f.all.strayDates)
                       .arg(NumberFormat::fromUnitsText(f.all.strayUnits));
    if (!f.all.nonCalendar.isEmpty())
        f.notes << Calendar::nonCalendarNote(f.all.nonCalendar);
    return f;
}

ReportTable table(const Request &request, const Figures &figures)
{
    // Rows of one block: by month, by day, or the days of one month.
    auto block = [&](const PeriodReport::Days &days) {
        QVector<PeriodReport::Row> rows;
        if (request.oneMonth) {
            rows = PeriodReport::byDay(days, request.range);
            // In a one-month table a day key keeps only its last two characters ("2003/02/30"
            // becomes "30"). The comparison below parses them back with toInt.
            for (PeriodReport::Row &r : rows) {
                if (r.key != QLatin1String("total"))
                    r.key = r.key.right(2); // "01", as the month's grids
            }
        } else {
            rows = request.byDay ? PeriodReport::byDay(days, request.range) : PeriodReport::byMonth(days, request.range);
        }
        return rows;
    };
    ReportTable t;
    t.caption = PrintJob::caption();
    t.context = MonthReport::context(figures.title, request.periodText(), request.filters, request.sales);
    t.context << QStringLiteral("店: ") + figures.shops.join(QStringLiteral(", "));
    if (!figures.missingShops.isEmpty())
        t.context << QStringLiteral("缺少的店（無法連線）: ") + figures.missingShops.join(QStringLiteral(", "));
    // How far stored days go, for the shops whose days came from the store.
    t.context << figures.sources.headingLines(figures.shops, figures.titles);
    // The shop column comes first, so the key is the second column (keyColumns 2).
    if (request.perShop) {
        t.columns << QStringLiteral("shop");
        t.keyColumns = 2;
    }
    t.columns << (request.oneMonth ? QStringLiteral("day") : request.byDay ? QStringLiteral("date") : QStringLiteral("month"))
              << QStringLiteral("Y") << QStringLiteral("N") << QStringLiteral("U") << QStringLiteral("S")
              << QStringLiteral("A");
    // What a day tells, after every other column.
    const bool dayRows = request.oneMonth || request.byDay;
    // Without a date in the request, today is the current date; it is passed to DayFigures and
    // limits matchedDays.
    const QDate today = request.today.isValid() ? request.today : QDate::currentDate();
    // One entry per row, in t.rows order. These cells are appended only after the comparison
    // columns, so the KPI columns come last.
    QVector<QVector<ReportTable::Cell>> kpiCells;
    auto addBlock = [&](const QString &shop, const PeriodReport::Days &days) {
        const QVector<PeriodReport::Row> rows = block(days);
        DayFigures::Period period;
        if (request.kpi && dayRows)
            period = DayFigures::figures(days, request.range, today); // a day per row, the total last
        for (int i = 0; i < rows.size(); ++i) {
            const PeriodReport::Row &r = rows.at(i);
            QVector<ReportTable::Cell> row;
            if (request.perShop)
                row << ReportTable::Cell::textCell(shop);
            row << ReportTable::Cell::textCell(r.key) << figureCells(r.figures, request.sales);
            t.rows << row;
            if (!request.kpi)
                continue;
            const qint64 receipts = r.figures.receipts;
            QVector<ReportTable::Cell> kpi{
                ReportTable::Cell::count(receipts),
                ticketCell(DayFigures::averageTicket(DayFigures::takingsOf(r.figures), receipts))};
            if (dayRows) {
                // A row with no matching Day in the period gets three empty cells, so every row
                // keeps the same width.
                if (i < period.days.size()) {
                    const DayFigures::Day &d = period.days.at(i);
                    kpi << ReportTable::Cell::textCell(Calendar::weekdayCode(d.date))
                        << ReportTable::Cell::textCell(DayFigures::flagCode(d.flag))
                        << ReportTable::Cell::textCell(d.reason);
                } else {
                    kpi << ReportTable::Cell::empty() << ReportTable::Cell::empty() << ReportTable::Cell::empty();
                }
            }
            kpiCells << kpi;
        }
    };
    // Per-shop blocks come first, then the "all" block last.
    if (request.perShop) {
        for (int i = 0; i < figures.shops.size(); ++i)
            addBlock(figures.shops.at(i), figures.perShop.at(i));
    }
    addBlock(QStringLiteral("all"), figures.all);

    if (request.compare != Request::Compare::None) {
        // The subtotal of the day each day is compared with; empty for a day
        // the earlier month does not have, and on every row when the earlier
        // period has no data: no zeros for days nobody recorded.
        const PeriodReport::Side before = earlierSide(request, figures);
        const bool weekday = request.compareBy == PeriodReport::Match::Weekday;
        const bool year = request.compare == Request::Compare::PreviousYear;
        const QString days = QStringLiteral("yyyy/MM/dd");
        QString line = weekday ? QStringLiteral("比較: %1（%2 天前）%3 ~ %4")
                                     .arg(year ? QStringLiteral("去年同星期") : QStringLiteral("上月同星期"))
                                     .arg(year ? 364 : 28)
                                     .arg(before.first.toString(days), before.last.toString(days))
                               : QStringLiteral("比較: %1 %2，同日")
                                     .arg(year ? QStringLiteral("去年同月") : QStringLiteral("上月"),
                                          before.first.toString(QStringLiteral("yyyy/MM")));
        if (!before.hasData)
            line += QStringLiteral("（無資料）");
        t.context << line;
        // Column A is found by name, so a leading shop column does not shift it.
        const int aColumn = int(t.columns.indexOf(QStringLiteral("A")));
        t.columns << QStringLiteral("A_earlier") << QStringLiteral("change_pct");
        for (QVector<ReportTable::Cell> &row : t.rows) {
            // Only two-digit day keys parse. A longer key such as "2003/01" gives 0, so index is
            // -1, the row stays empty, and only "total" is compared.
            const QString key = row.at(t.keyColumns - 1).text;
            // The current subtotal is read back from the A cell's text, not from the figures.
            const qint64 now = NumberFormat::unitsOfText(row.at(aColumn).text);
            const bool total = key == QLatin1String("total");
            // Example: key "05" gives index 4, the fifth day line.
            const int index = total ? -1 : key.toInt() - 1;
            // With no data in the earlier period, every row, the total included, gets empty cells.
            if (!before.hasData || (!total && (index < 0 || index >= before.has.size() || !before.has.at(index)))) {
                row << ReportTable::Cell::empty() << ReportTable::Cell::percent(QString());
                continue;
            }
            const qint64 was = total ? before.total : before.days.at(index);
            row << ReportTable::Cell::amount(was) << ReportTable::Cell::percent(Calendar::changePercent(now, was));
        }
    }
    // kpiCells was filled row by row alongside t.rows, so kpiCells.at(i) belongs to row i.
    if (request.kpi) {
        t.columns << QStringLiteral("receipts") << QStringLiteral("avg_ticket");
        if (dayRows)
            t.columns << QStringLiteral("weekday") << QStringLiteral("flag") << QStringLiteral("flag_reason");
        for (int i = 0; i < t.rows.size(); ++i)
            t.rows[i] << kpiCells.at(i);
    }
    return t;
}

Matched matchedDays(const Request &request, const Figures &figures)
{
    Matched m;
    // Only a one-month report with a comparison has matched days; otherwise every count stays
    // zero.
    if (request.compare == Request::Compare::None || !request.oneMonth)
        return m;
    const QDate today = request.today.isValid() ? request.today : QDate::currentDate();
    const PeriodReport::Side now = PeriodReport::monthSide(figures.all, request.range.first);
    const PeriodReport::Side before = earlierSide(request, figures);
    m.earlierHasData = before.hasData;
    // Line by line, a line the calendar lacks (2003/02/30) too when both
    // months have it; such a line counts as the month's last day for today.
    const int last = request.range.first.daysInMonth() - 1;
    for (int i = 0; i < before.has.size() && i < now.days.size(); ++i) {
        if (!before.has.at(i) || !now.has.at(i) || request.range.first.addDays(std::min(i, last)) > today)
            continue;
        // Lines are numbered from 1; firstDay is set by the first counted line.
        if (m.days == 0)
            m.firstDay = i + 1;
        m.lastDay = i + 1;
        ++m.days;
        m.now += now.days.at(i);
        // Both sums cover the same lines, so now and was compare like with like.
        m.was += before.days.at(i);
    }
    return m;
}

ReportJson::About about(const Request &request, const Figures &figures)
{
    ReportJson::About a;
    a.from = request.range.first.toString(QStringLiteral("yyyy/MM"));
    a.to = request.range.last.toString(QStringLiteral("yyyy/MM"));
    // Both one-month reports and day ranges report "day".
    a.by = request.oneMonth || request.byDay ? QStringLiteral("day") : QStringLiteral("month");
    a.cashier = request.filters.cashier;
    a.reg = request.filters.reg;
    a.shift = request.filters.shift;
    a.shops = figures.shops;
    a.missingShops = figures.missingShops;
    return a;
}

QString json(const Request &request, const Figures &figures, const ReportTable &table)
{
    QJsonObject root = ReportJson::about(about(request, figures));
    root.insert(QStringLiteral("sales"), request.sales);
    QStringList notes = figures.notes;
    // The sales filter note is added here, not kept in figures.notes, so table() never sees it.
    const QString salesNote = MonthSearch::salesFilterNote(request.filters, request.sales);
    if (!salesNote.isEmpty())
        notes << salesNote;
    root.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    // Where each shop's figures came from: the store up to its last sync,
    // the shop after it.
    const QJsonArray sources = figures.sources.json(figures.shops);
    if (!sources.isEmpty())
        root.insert(QStringLiteral("sources"), sources);
    // A one-month report writes "month" and its rows under "days". A range writes from, to and by,
    // with its rows under "rows".
    if (request.oneMonth) {
        root.insert(QStringLiteral("month"), request.range.first.toString(QStringLiteral("yyyy/MM")));
        return ReportJson::write(table, root, QStringLiteral("days"));
    }
    root.insert(QStringLiteral("from"), request.range.first.toString(QStringLiteral("yyyy/MM")));
    root.insert(QStringLiteral("to"), request.range.last.toString(QStringLiteral("yyyy/MM")));
    root.insert(QStringLiteral("by"), request.byDay ? QStringLiteral("day") : QStringLiteral("month"));
    return ReportJson::write(table, root, QStringLiteral("rows"));
}

} // namespace ReportPipeline
