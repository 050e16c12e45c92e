#include "periodreport.h"

#include "calendar.h"
#include "keluerror.h"
#include "namedconnection.h"
#include "numberformat.h"
#include "rowset.h"

#include <QRegularExpression>

#include <algorithm>

namespace PeriodReport {

Figures &Figures::operator+=(const Figures &o)
{
    y += o.y;
    n += o.n;
    u += o.u;
    s += o.s;
    a += o.a;
    receipts += o.receipts;
    hasHeaders = hasHeaders || o.hasHeaders;
    return *this;
}

bool parseMonth(const QString &text, QDate *firstDay)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})/([0-9]{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), 1);
    if (!d.isValid() || d.year() < 1)
        return false;
    if (firstDay)
        *firstDay = d;
    return true;
}

namespace {
// "YYYY/MM" of the years 1 to 9999, without the date formatter: a day
// added up asks for it.
QString monthText(const QDate &d) { return QString::asprintf("%04d/%02d", d.year(), d.month()); }

// The range as literal bounds: digits and "/" only, so they may stand in
// the statement, where the server uses the index for them.
QString lowerBound(const Range &r) { return monthText(r.first); }
// The month after the last. After 9999/12 no four-digit year follows
// ("10000/01" sorts before "2003/01"): "9999/13" is above every date of
// 9999/12 and compares digits with digits, whatever the collation.
QString upperBound(const Range &r)
{
    const QDate next = r.last.addDays(1);
    return next.year() > 9999 ? QStringLiteral("9999/13") : monthText(next);
}

QString rangeLine(const QString &column, const Range &r)
{
    return QStringLiteral("Where  %1 >= '%2' And %1 < '%3'").arg(column, lowerBound(r), upperBound(r));
}

// The first day read: `historyDays` before the range, as a day text (a
// date before the calendar's first year reads from the range on).
QString historyBound(const Range &r, int historyDays)
{
    const QDate from = r.first.addDays(-historyDays);
    if (historyDays <= 0 || !from.isValid() || from.year() < 1)
        return lowerBound(r);
    return from.toString(QStringLiteral("yyyy/MM/dd"));
}

qint64 units(const QVariant &v) { return MonthSearch::unitsOf(v); }

bool gridDate(const QString &date) { return Calendar::dayLine(date) > 0; }

// Bills or returns per day, added to days that have takings.
void addSales(NamedConnection &conn, const QString &sql, int sign, Days &out)
{
    const RowSet rows = conn.select(sql, {}, true);
    for (int r = 0; r < rows.count(); ++r)
        addSalesAmount(out, rows.text(r, QStringLiteral("Bill_Date")), sign * units(rows.value(r, QStringLiteral("Sal_Amt"))));
}
} // namespace

QString rangeCondition(const QString &column, const Range &range)
{
    // Whole months by their month text, so a date the calendar lacks
    // (2003/02/30) stays in its month; a part of a month (a day) by its
    // days, up to its last one as text: a month's last day is not followed
    // by the 30th that sorts after it.
    const bool wholeMonths = range.first.day() == 1 && range.last.day() == range.last.daysInMonth();
    if (!wholeMonths)
        return QStringLiteral("%1 >= '%2' And %1 <= '%3'")
            .arg(column, range.first.toString(QStringLiteral("yyyy/MM/dd")),
                 range.last.toString(QStringLiteral("yyyy/MM/dd")));
    return QStringLiteral("%1 >= '%2' And %1 < '%3'").arg(column, lowerBound(range), upperBound(range));
}

MonthSearch::Statement dayStatement(const Range &range, const MonthSearch::Filters &filters, int historyDays)
{
    MonthSearch::Statement s;
    // A code counts in its class only when it is exactly "Y", "N" or "U", as
    // in the month search. The code is compared as bytes (x'59' for "Y"):
    // text comparison would take "Y " for "Y" (padding) and, under a
    // case-blind collation, "y" too; bytes also cost less than a length test.
    auto classSum = [](const char *code) {
        return QStringLiteral("       SUM(CASE WHEN Co_Code = x'%1' THEN REL_Sal END) AS Sal_%2, ")
            .arg(QString::number(uchar(code[0]), 16).toUpper(), QLatin1String(code));
    };
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds);
    s.lines = QStringList{
        QStringLiteral("select Sal_Date, "),
        classSum("Y"),
        classSum("N"),
        classSum("U"),
        QStringLiteral("       SUM(REL_Sal) AS Sal_A, "),
        // Every header, as the receipts of the day list them (one without
        // an amount too).
        QStringLiteral("       COUNT(*) AS Sal_Cnt "),
        QStringLiteral("from Pos_Master "),
        QStringLiteral("Where  Sal_Date >= '%1' And Sal_Date < '%2'").arg(historyBound(range, historyDays), upperBound(range)),
        filterLine,
        QStringLiteral("GROUP by Sal_Date"),
    };
    return s;
}

void addDay(Days &out, const QString &rangeFrom, const QString &date, const Figures &figures)
{
    if (date < rangeFrom) {
        // Before the range: only a grid day is any day's history.
        if (gridDate(date))
            out.history[date] += figures;
        return;
    }
    if (!gridDate(date)) {
        ++out.strayDates;
        out.strayUnits += figures.a;
        return;
    }
    auto it = out.days.find(date);
    if (it == out.days.end()) {
        if (!Calendar::isCalendarDay(date))
            out.nonCalendar << date;
        it = out.days.insert(date, Figures());
    }
    *it += figures;
}

void addSalesAmount(Days &out, const QString &date, qint64 amount)
{
    auto it = out.days.find(date);
    if (it == out.days.end() || !it->hasHeaders)
        return;
    it->s += amount;
    it->a += amount;
}

ReadBounds readBounds(const Range &range, int historyDays)
{
    return {historyBound(range, historyDays), lowerBound(range), upperBound(range)};
}

Days read(NamedConnection &conn, const Range &range, const MonthSearch::Filters &filters, bool sales,
          int historyDays, const QString &after)
{
    Days out;
    // A day after which the shop is read (the days before come from
    // elsewhere): a date text of digits and "/", so a literal.
    static const QRegularExpression dayText(QStringLiteral("^[0-9/]{1,10}$"));
    if (!after.isEmpty() && !dayText.match(after).hasMatch())
        throw KeluError(QStringLiteral("\"%1\" is no day to read after").arg(after));
    auto afterLine = [&after](const char *column) {
        return after.isEmpty() ? QString() : QStringLiteral(" And %1 > '%2'").arg(QLatin1String(column), after);
    };
    MonthSearch::Statement st = dayStatement(range, filters, historyDays);
    if (!after.isEmpty())
        st.lines.insert(st.lines.size() - 1, afterLine("Sal_Date"));
    const RowSet rows = conn.select(st.text(), st.binds, true);
    const QString rangeFrom = lowerBound(range);
    for (int r = 0; r < rows.count(); ++r) {
        Figures f;
        f.y = units(rows.value(r, QStringLiteral("Sal_Y")));
        f.n = units(rows.value(r, QStringLiteral("Sal_N")));
        f.u = units(rows.value(r, QStringLiteral("Sal_U")));
        f.a = units(rows.value(r, QStringLiteral("Sal_A")));
        f.receipts = rows.value(r, QStringLiteral("Sal_Cnt")).toLongLong();
        f.hasHeaders = true;
        addDay(out, rangeFrom, rows.text(r, QStringLiteral("Sal_Date")), f);
    }
    if (sales) {
        const QString where = rangeLine(QStringLiteral("Bill_Date"), range) + afterLine("Bill_Date");
        const QString bills = QStringLiteral("select Bill_Date, SUM(Total_Money) AS Sal_Amt from Sal_Master ") + where
                              + QStringLiteral(" GROUP by Bill_Date");
        const QString returns = QStringLiteral("select Bill_Date, SUM(Total_Money) AS Sal_Amt from SalBK_Master ") + where
                                + QStringLiteral(" GROUP by Bill_Date");
        addSales(conn, bills, 1, out);
        addSales(conn, returns, -1, out);
    }
    return out;
}

Days sum(const QVector<Days> &shops)
{
    Days out;
    for (const Days &shop : shops) {
        // Both in date order: walked side by side, each day found or put in
        // its place without a search.
        auto at = out.days.begin();
        for (auto it = shop.days.cbegin(); it != shop.days.cend(); ++it) {
            while (at != out.days.end() && at.key() < it.key())
                ++at;
            if (at != out.days.end() && at.key() == it.key())
                *at += it.value();
            else
                at = std::next(out.days.insert(at, it.key(), it.value()));
        }
        for (auto it = shop.history.cbegin(); it != shop.history.cend(); ++it)
            out.history[it.key()] += it.value();
        out.strayDates += shop.strayDates;
        out.strayUnits += shop.strayUnits;
        for (const QString &date : shop.nonCalendar) {
            if (!out.nonCalendar.contains(date))
                out.nonCalendar << date;
        }
    }
    out.nonCalendar.sort();
    return out;
}

QString rangeRefusal(const Range &range, bool byDay)
{
    if (!byDay)
        return QString();
    const int months = (range.last.year() - range.first.year()) * 12 + range.last.month() - range.first.month() + 1;
    if (months <= MaxDayRangeMonths)
        return QString();
    return QStringLiteral("A range by day may span at most %1 months (%2 years): %3 to %4 spans %5; "
                          "take a shorter range, or the range by month")
        .arg(MaxDayRangeMonths)
        .arg(MaxDayRangeMonths / 12)
        .arg(monthText(range.first), monthText(range.last))
        .arg(months);
}

QVector<Row> byMonth(const Days &days, const Range &range)
{
    QVector<Row> rows;
    Figures total;
    for (QDate m = range.first; m <= range.last; m = m.addMonths(1)) {
        Figures f;
        const QString prefix = monthText(m) + QLatin1Char('/');
        for (auto it = days.days.lowerBound(prefix); it != days.days.cend() && it.key().startsWith(prefix); ++it)
            f += it.value();
        rows.append({monthText(m), f});
        total += f;
    }
    rows.append({QStringLiteral("total"), total});
    return rows;
}

QStringList dayKeys(const Days &days, const Range &range)
{
    QStringList keys;
    for (QDate d = range.first; d <= range.last; d = d.addDays(1))
        keys << d.toString(QStringLiteral("yyyy/MM/dd"));
    // A day line the calendar lacks holds data only when a row sits there;
    // it then goes between its neighbours (text order is date order).
    bool added = false;
    for (const QString &date : days.nonCalendar) {
        if (date >= lowerBound(range) && date < upperBound(range)) {
            keys << date;
            added = true;
        }
    }
    if (added)
        keys.sort();
    return keys;
}

QVector<Row> byDay(const Days &days, const Range &range)
{
    QVector<Row> rows;
    for (const QString &key : dayKeys(days, range))
        rows.append({key, days.days.value(key)});
    // The total is the months' totals: every day line of each month.
    rows.append(byMonth(days, range).last());
    return rows;
}

QDate earlierMonth(const QDate &firstDay, Earlier earlier)
{
    return earlier == Earlier::PreviousMonth ? firstDay.addMonths(-1) : firstDay.addYears(-1);
}

QDate earlierDay(const QDate &day, Earlier earlier, Match match)
{
    if (match == Match::Weekday)
        return day.addDays(earlier == Earlier::PreviousMonth ? -28 : -364);
    const QDate month = earlierMonth(QDate(day.year(), day.month(), 1), earlier);
    return QDate(month.year(), month.month(), day.day());
}

Range earlierRange(const QDate &firstDay, Earlier earlier, Match match)
{
    const QDate from = earlierDay(firstDay, earlier, match);
    const QDate to = match == Match::Weekday ? earlierDay(firstDay.addMonths(1).addDays(-1), earlier, match) : from;
    return {QDate(from.year(), from.month(), 1), QDate(to.year(), to.month(), to.daysInMonth())};
}

int dayLines(const Days &days, const QDate &firstDay)
{
    int lines = firstDay.daysInMonth();
    const QString month = firstDay.toString(QStringLiteral("yyyy/MM/"));
    for (const QString &date : days.nonCalendar) {
        if (date.startsWith(month))
            lines = std::max(lines, date.mid(month.size()).toInt());
    }
    return lines;
}

namespace {
// A side whose line i is the date text `keyOf(i)` ("": none); a line is
// there when it is a calendar day or a row sits on it. A whole month's
// total holds every grid day of it, as the month search adds its grids up.
template<typename KeyOf>
Side sideOf(const Days &days, int lines, const Range &period, bool wholeMonth, KeyOf keyOf)
{
    Side s;
    s.first = period.first;
    s.last = period.last;
    for (int i = 0; i < lines; ++i) {
        const QString key = keyOf(i);
        const bool there = !key.isEmpty()
                           && (QDate::fromString(key, QStringLiteral("yyyy/MM/dd")).isValid() || days.nonCalendar.contains(key));
        s.has << there;
        s.days << (there ? days.days.value(key).a : 0);
    }
    Figures all;
    if (wholeMonth) {
        all = byMonth(days, period).last().figures;
    } else {
        for (QDate d = period.first; d <= period.last; d = d.addDays(1))
            all += days.days.value(d.toString(QStringLiteral("yyyy/MM/dd")));
    }
    s.total = all.a;
    s.hasData = all.hasHeaders;
    return s;
}
} // namespace

namespace {
QString lineKey(const QDate &month, int i)
{
    return month.toString(QStringLiteral("yyyy/MM/")) + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
}
} // namespace

Side monthSide(const Days &days, const QDate &firstDay)
{
    const Range month{firstDay, firstDay.addMonths(1).addDays(-1)};
    return sideOf(days, dayLines(days, firstDay), month, true, [&](int i) { return lineKey(firstDay, i); });
}

Side earlierSide(const Days &days, const QDate &firstDay, Earlier earlier, Match match, int lines)
{
    if (lines <= 0)
        lines = firstDay.daysInMonth();
    if (match == Match::DayOfMonth) {
        const QDate month = earlierMonth(firstDay, earlier);
        return sideOf(days, lines, earlierRange(firstDay, earlier, match), true, [&](int i) { return lineKey(month, i); });
    }
    // By weekday a calendar day has an earlier day; a line the calendar
    // lacks has no weekday.
    auto dayOf = [&](int i) {
        const QDate day = i < firstDay.daysInMonth() ? earlierDay(firstDay.addDays(i), earlier, match) : QDate();
        return day.isValid() ? day.toString(QStringLiteral("yyyy/MM/dd")) : QString();
    };
    const Range matched{earlierDay(firstDay, earlier, match),
                        earlierDay(firstDay.addDays(firstDay.daysInMonth() - 1), earlier, match)};
    return sideOf(days, lines, matched, false, dayOf);
}

NearMonths nearMonthsWithData(NamedConnection &connection, const QDate &month, int lookBack)
{
    // Dates are text "YYYY/MM/DD": literals of our own making, so the
    // server walks its date index.
    auto first = [&](const QString &where) {
        const RowSet rows = connection.select(
            QStringLiteral("select first 1 Sal_Date from Pos_Master where %1 order by Sal_Date").arg(where));
        return rows.isEmpty() ? QString() : rows.text(0, QStringLiteral("Sal_Date"));
    };
    auto prefix = [](const QDate &m) { return m.toString(QStringLiteral("yyyy/MM")); };
    NearMonths near;
    const QString later = first(QStringLiteral("Sal_Date >= '%1'").arg(prefix(month.addMonths(1))));
    if (!later.isEmpty())
        parseMonth(later.left(7), &near.after);
    for (int back = 1; back <= lookBack && !near.before.isValid(); ++back) {
        const QDate m = month.addMonths(-back);
        if (!first(QStringLiteral("Sal_Date >= '%1' And Sal_Date < '%2'").arg(prefix(m), prefix(m.addMonths(1)))).isEmpty())
            near.before = m;
    }
    return near;
}

Reader shopReader(NamedConnection &connection)
{
    return [&connection](const Range &range, const MonthSearch::Filters &filters, bool sales, int historyDays) {
        return read(connection, range, filters, sales, historyDays);
    };
}

Comparison compare(const Reader &read, const QDate &firstDay, const MonthSearch::Filters &filters, bool sales,
                   Match match)
{
    Comparison c;
    c.month = firstDay;
    c.match = match;
    const Range month{firstDay, firstDay.addMonths(1).addDays(-1)};
    c.now = monthSide(read(month, filters, sales, 0), firstDay);
    auto side = [&](Earlier earlier) {
        const Days days = read(earlierRange(firstDay, earlier, match), filters, sales, 0);
        return earlierSide(days, firstDay, earlier, match, int(c.now.days.size()));
    };
    c.previous = side(Earlier::PreviousMonth);
    c.year = side(Earlier::PreviousYear);
    return c;
}

Comparison compare(NamedConnection &connection, const QDate &firstDay, const MonthSearch::Filters &filters, bool sales,
                   Match match)
{
    return compare(shopReader(connection), firstDay, filters, sales, match);
}

} // namespace PeriodReport
