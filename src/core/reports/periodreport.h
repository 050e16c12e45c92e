#pragma once

#include "monthsearch.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>

class NamedConnection;

// Figures over any range of whole months, by month or by day, and the
// comparison with earlier periods: the same figures as the month search
// gives for each month (codes other than Y, N, U count in the subtotal
// only; with sales, bills less returns are added on days that have
// takings), read in one pass over the range: grouped by day only, the
// classes as conditional sums, the Sal_Date index walked over a literal
// range, so the server needs no sort.
namespace PeriodReport {

// Amounts in NumberFormat units, added exactly.
struct Figures
{
    qint64 y = 0;
    qint64 n = 0;
    qint64 u = 0;
    qint64 s = 0; // sales: bills less returns (only with sales)
    qint64 a = 0; // subtotal, sales included
    qint64 receipts = 0;  // sale headers the subtotal counts, whatever their code
    bool hasHeaders = false; // the day has sale headers
    Figures &operator+=(const Figures &o);
};

// A month "YYYY/MM" of the calendar (month 01 to 12, year from 1).
bool parseMonth(const QString &text, QDate *firstDay);

struct Range
{
    QDate first; // first day of the first month
    QDate last;  // last day of the last month
};

// The statements, for the benchmark and the tests. `historyDays` more
// days before the range are read by the same statement (for judging a day
// against the weeks before it).
MonthSearch::Statement dayStatement(const Range &range, const MonthSearch::Filters &filters, int historyDays = 0);

// "<column> >= 'YYYY/MM' And <column> < '<the month after>'": the range as
// literal bounds, so the server walks the column's index over them; a
// range that is not whole months (a single day) by "YYYY/MM/DD" bounds.
QString rangeCondition(const QString &column, const Range &range);

struct Days
{
    // By "YYYY/MM/DD" for the grid days 01..31 of each month in the range.
    QMap<QString, Figures> days;
    // The days read before the range (historyDays of read()): takings and
    // receipts only, never in the range's rows, sums or notes.
    QMap<QString, Figures> history;
    int strayDates = 0;   // dates that are no grid day ("2003/01/5")
    qint64 strayUnits = 0;
    // Days of the range in `days` that the calendar does not have
    // (2003/02/30), in date order: they go on their day line.
    QStringList nonCalendar;
};

// Reads the range: one statement for the takings, and with sales one each
// for the bills and the returns (of the range only). With `after` (a day
// text) only the days after it. Throws KeluError.
Days read(NamedConnection &connection, const Range &range, const MonthSearch::Filters &filters, bool sales,
          int historyDays = 0, const QString &after = QString());

// Where a report's days come from, as read() gives them: the shop (see
// shopReader), or the day store and the shop (DayStore::reader).
using Reader = std::function<Days(const Range &range, const MonthSearch::Filters &filters, bool sales, int historyDays)>;
// read() on `connection`, which must outlive the reader.
Reader shopReader(NamedConnection &connection);

// The text bounds read() reads between: days from `from` (the history's
// first, or the range's first month) up to, not including, `before`;
// `rangeFrom` is where the range itself starts.
struct ReadBounds
{
    QString from, rangeFrom, before;
};
ReadBounds readBounds(const Range &range, int historyDays);
// A day's takings into `out` as read() puts a row of the shop's: the
// history before the range, a date that is no grid day aside, a day the
// calendar lacks noted. `rangeFrom`: the range's readBounds().rangeFrom.
void addDay(Days &out, const QString &rangeFrom, const QString &date, const Figures &figures);
// A day's bills (or, negative, returns): added to a day that has takings.
void addSalesAmount(Days &out, const QString &date, qint64 amount);
// Day-by-day sum of several shops' figures.
Days sum(const QVector<Days> &shops);

struct Row
{
    QString key; // "YYYY/MM", "YYYY/MM/DD" or "total"
    Figures figures;
};

// A range by day is a row per calendar day, in memory and in the output:
// it may span this many months (100 years, 36,525 days at most). By month,
// the whole calendar (0001/01 to 9999/12) is about 120,000 rows and fine.
constexpr int MaxDayRangeMonths = 1200;
// "" when the range can be written by day (or `byDay` is false); else why
// not, naming the limit.
QString rangeRefusal(const Range &range, bool byDay);

// One row per month of the range (empty months as zeros), then "total".
QVector<Row> byMonth(const Days &days, const Range &range);
// The day lines of the range: every calendar day, and a day the calendar
// lacks (2003/02/30) where figures sit, in date order.
QStringList dayKeys(const Days &days, const Range &range);
// One row per day line of the range, then "total" (as byMonth's).
QVector<Row> byDay(const Days &days, const Range &range);

// The months nearest `month` (the first day of a month without data) in
// which the shop has sale headers, whatever the filters: the last before it
// (looked for up to `lookBack` months back) and the first after it;
// invalid where there is none. Index seeks on the date, a few rows read.
struct NearMonths
{
    QDate before, after;
};
NearMonths nearMonthsWithData(NamedConnection &connection, const QDate &month, int lookBack = 24);

// The earlier period of a month: the month before, or the same month a
// year earlier.
enum class Earlier { PreviousMonth, PreviousYear };
QDate earlierMonth(const QDate &firstDay, Earlier earlier);

// How a day finds the day it is compared with: the same day of the month,
// or the same weekday, as shops compare: 28 days (four weeks) back for the
// month before, 364 days (52 weeks) back for a year earlier.
enum class Match { DayOfMonth, Weekday };
// The day `day` is compared with; invalid when the earlier month has no
// such day (the 31st beside a 30-day month).
QDate earlierDay(const QDate &day, Earlier earlier, Match match);
// The whole months that hold the earlier days of the month `firstDay` (by
// weekday they may cross into a second month).
Range earlierRange(const QDate &firstDay, Earlier earlier, Match match);

// One column of a comparison: a subtotal for each day line of the compared
// month (index day - 1) and the period's subtotal. The lines are the
// month's days, and beyond them up to a line the calendar lacks that holds
// data (2003/02/30): dates are text, and such a row is shown on its line.
struct Side
{
    QDate first, last; // the days of the period
    QVector<qint64> days;
    QVector<bool> has; // false: the period has no such day line
    qint64 total = 0;  // a whole month's as the month search sums it
    // No takings on any day of the period: it is "no data", never zeros.
    bool hasData = false;
};
// The month `firstDay` itself, and its earlier period, from figures read
// over (at least) the month or earlierRange().
Side monthSide(const Days &days, const QDate &firstDay);
// Day by day: line d of the earlier side is day d of the earlier month as
// text, so a row on its 30th of February is on line 30 when the compared
// month has one. `lines`: the compared side's line count (0: its days).
Side earlierSide(const Days &days, const QDate &firstDay, Earlier earlier, Match match, int lines = 0);
// The day lines of the month `firstDay` in `days`: its days, or up to the
// last line the calendar lacks that holds a row.
int dayLines(const Days &days, const QDate &firstDay);

// A month beside the month before and the same month a year earlier.
struct Comparison
{
    QDate month;
    Match match = Match::DayOfMonth;
    Side now, previous, year;
};
Comparison compare(const Reader &read, const QDate &firstDay, const MonthSearch::Filters &filters, bool sales,
                   Match match = Match::DayOfMonth);
Comparison compare(NamedConnection &connection, const QDate &firstDay, const MonthSearch::Filters &filters,
                   bool sales, Match match = Match::DayOfMonth);

} // namespace PeriodReport
