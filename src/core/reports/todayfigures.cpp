/*
 * Compares today's takings so far with the same weekday a week earlier, both cut off at the same
 * clock time. read builds a View by calling readSide twice with one shared cut-off text. add folds
 * per-shop Views into a running sum, and table turns a View into report rows. readSide walks the
 * day's DayDetail receipts, skips those timed after the cut-off, and sorts their units into the Y,
 * N and U classes, while A takes every counted receipt. Average tickets always come from a side's
 * own A and receipt count, so after summing they are recomputed rather than added.
 */
#include "todayfigures.h"

#include "daydetail.h"
#include "calendar.h"
#include "dayfigures.h"
#include "printjob.h"

#include <cmath>
#include <utility>

namespace TodayFigures {

namespace {
// A receipt whose code is not Y, N or U still counts in receipts and A but in no class, so A can
// exceed Y + N + U.
Side readSide(NamedConnection &connection, const QDate &date, const QString &upTo, const MonthSearch::Filters &filters)
{
    Side s;
    s.date = date;
    const DayDetail::Detail d = DayDetail::read(connection, date.toString(QStringLiteral("yyyy/MM/dd")), filters);
    // With upTo "14:30:00", a receipt at "14:30:00" counts and one at "14:30:01" is skipped.
    for (const DayDetail::Receipt &r : d.receipts) {
        // Times are "HH:MM:SS" text: they sort as they read. A receipt
        // without a readable time counts, as it does in the day's figure.
        if (r.time.size() == 8 && r.time > upTo)
            continue;
        ++s.receipts;
        s.a += r.units;
        if (r.code == QLatin1String("Y"))
            s.y += r.units;
        else if (r.code == QLatin1String("N"))
            s.n += r.units;
        else if (r.code == QLatin1String("U"))
            s.u += r.units;
    }
    s.avgTicket = DayFigures::averageTicket(s.a, s.receipts);
    return s;
}

ReportTable::Cell change(qint64 now, qint64 before)
{
    return ReportTable::Cell::percent(Calendar::changePercent(now, before));
}
} // namespace

View read(NamedConnection &connection, const QDate &today, const QTime &now, const MonthSearch::Filters &filters)
{
    View v;
    // upTo is compared as text against receipt times, so it must have the same "HH:mm:ss" shape,
    // seconds included.
    v.upTo = now.toString(QStringLiteral("HH:mm:ss"));
    v.today = readSide(connection, today, v.upTo, filters);
    // Both sides share one cut-off text, so last week is counted up to the same time of day as
    // today.
    v.lastWeek = readSide(connection, today.addDays(-7), v.upTo, filters);
    return v;
}

void add(View *sum, const View &shop)
{
    // Only the last shop's upTo and dates remain in the sum, each overwriting the one before.
    sum->upTo = shop.upTo;
    for (auto [to, from] : {std::pair{&sum->today, &shop.today}, std::pair{&sum->lastWeek, &shop.lastWeek}}) {
        to->date = from->date;
        to->y += from->y;
        to->n += from->n;
        to->u += from->u;
        to->a += from->a;
        to->receipts += from->receipts;
        // Recomputed from the summed A and receipts: a shop with 1000 over 10 and another with 500
        // over 2 give 1500 over 12, not the mean of 100 and 250.
        to->avgTicket = DayFigures::averageTicket(to->a, to->receipts);
    }
}

ReportTable table(const View &view)
{
    ReportTable t;
    t.caption = PrintJob::caption();
    t.context << QStringLiteral("%1 至 %2，對 %3 同一時間").arg(view.today.date.toString(QStringLiteral("yyyy/MM/dd")), view.upTo,
                                                          view.lastWeek.date.toString(QStringLiteral("yyyy/MM/dd")));
    t.columns << QStringLiteral("figure") << QStringLiteral("today") << QStringLiteral("last_week")
              << QStringLiteral("change_pct");
    // A day without a receipt so far has no takings to show: blank, not 0.
    const bool now = view.today.receipts > 0, before = view.lastWeek.receipts > 0;
    // The class rows blank a side that has no receipts yet, and blank the change unless both sides
    // have some.
    auto money = [&](const char *name, qint64 a, qint64 b) {
        t.rows << QVector<ReportTable::Cell>{ReportTable::Cell::textCell(QLatin1String(name)),
                                             now ? ReportTable::Cell::amount(a) : ReportTable::Cell::empty(),
                                             before ? ReportTable::Cell::amount(b) : ReportTable::Cell::empty(),
                                             now && before ? change(a, b) : ReportTable::Cell::empty()};
    };
    money("Y", view.today.y, view.lastWeek.y);
    money("N", view.today.n, view.lastWeek.n);
    money("U", view.today.u, view.lastWeek.u);
    // Counts are shown even at 0; what the change does then is left to Calendar::changePercent.
    t.rows << QVector<ReportTable::Cell>{ReportTable::Cell::textCell(QStringLiteral("receipts")),
                                         ReportTable::Cell::count(view.today.receipts),
                                         ReportTable::Cell::count(view.lastWeek.receipts),
                                         change(view.today.receipts, view.lastWeek.receipts)};
    auto ticket = [](qint64 units) {
        return units == DayFigures::NoTicket ? ReportTable::Cell::empty() : ReportTable::Cell::amount(units);
    };
    // The change in average ticket needs a ticket on both sides; NoTicket on either side blanks
    // it.
    const bool both = view.today.avgTicket != DayFigures::NoTicket && view.lastWeek.avgTicket != DayFigures::NoTicket;
    t.rows << QVector<ReportTable::Cell>{ReportTable::Cell::textCell(QStringLiteral("avg_ticket")),
                                         ticket(view.today.avgTicket), ticket(view.lastWeek.avgTicket),
                                         both ? change(view.today.avgTicket, view.lastWeek.avgTicket)
                                              : ReportTable::Cell::empty()};
    // The subtotal last: a table's last row is its total.
    money("A", view.today.a, view.lastWeek.a);
    return t;
}

} // namespace TodayFigures
