#pragma once

#include "monthsearch.h"
#include "periodreport.h"

#include <QDate>
#include <QString>
#include <QVector>

class NamedConnection;

// What a day tells beyond its takings: the receipts, the average ticket,
// the weekday, and whether it is far from its own weekday's norm (with the
// reason in words). Read on the day-only road: the range's statement reads
// HistoryDays more days before the range, in the same pass.
//
// The window:
//     const DayFigures::Period p = DayFigures::read(conn, QDate(2003, 1, 1), filters, sales);
//     for (const DayFigures::Day &d : p.days)   // every calendar day of the month
//         ... d.weekday, d.receipts, d.avgTicket (NoTicket: none), flagText(d.flag), d.reason
//     ... p.receipts, p.avgTicket               // the month
// Amounts are NumberFormat units (NumberFormat::fromUnitsText for the text).
namespace DayFigures {

// A day is judged against the same weekday of the previous HistoryWeeks
// weeks, those with takings only; with fewer than MinHistory of them it is
// not judged.
constexpr int HistoryWeeks = 8;
constexpr int HistoryDays = 7 * HistoryWeeks;
constexpr int MinHistory = 4;
// Flagged beyond Deviations robust deviations of their median: the median
// absolute deviation times MadScale (a normal spread's standard deviation).
constexpr double Deviations = 3.0;
constexpr double MadScale = 1.4826;
// The least deviation, for a history of (nearly) equal days: a share of the
// median, and never under one currency unit.
constexpr double MinDeviationShare = 0.05;
constexpr qint64 MinDeviationUnits = 10000; // NumberFormat::UnitsPerOne

enum class Flag { None, High, Low, Missing };
// "", "high", "low", "missing"; for people "", "偏高", "偏低", "無資料" (as
// the tables' Chinese headings show them).
QString flagCode(Flag flag);
QString flagText(Flag flag);


// The takings of a day as averaged and judged: the subtotal without the
// sales bills.
inline qint64 takingsOf(const PeriodReport::Figures &f) { return f.a - f.s; }

// Takings per receipt rounded to the cent (half away from zero; a day of
// returns may be below 0); NoTicket without receipts. NoTicket is no whole
// cent, so it never meets a real average.
constexpr qint64 NoTicket = -1;
qint64 averageTicket(qint64 takings, qint64 receipts);

struct Judgement
{
    Flag flag = Flag::None;
    QString reason; // "" for an ordinary day, a day to come, a closed day as usual
};

// The day of `days` (range or history) against its weekdays before. Days
// after `today` are not judged, nor `today` itself (it is not over).
Judgement judge(const PeriodReport::Days &days, const QDate &date, const QDate &today);

// A day not judged for its short history: said once above a list of days
// (shortHistoryNote) rather than on each of them.
bool isShortHistory(Flag flag, const QString &reason);
QString shortHistoryNote(int days);

struct Day
{
    QString key; // "YYYY/MM/DD", also of a day the calendar lacks
    QDate date;  // invalid for such a day
    QString weekday;      // "一" .. "日"
    qint64 subtotal = 0;  // the grid's subtotal (sales bills included when asked)
    qint64 takings = 0;   // the subtotal without sales bills: averaged and judged
    qint64 receipts = 0;
    qint64 avgTicket = NoTicket;
    Flag flag = Flag::None;
    QString reason;
};

struct Period
{
    QVector<Day> days; // every calendar day of the range
    qint64 subtotal = 0, takings = 0, receipts = 0;
    qint64 avgTicket = NoTicket;
};

// The range's days from figures read with HistoryDays of history.
Period figures(const PeriodReport::Days &days, const PeriodReport::Range &range, const QDate &today);

// One month of one shop: one statement (and the sales bills' two with
// `sales`). Throws KeluError.
Period read(NamedConnection &connection, const QDate &firstDayOfMonth, const MonthSearch::Filters &filters,
            bool sales, const QDate &today = QDate::currentDate());
// The same, its days read by `read` (the shop, or the day store and the shop).
Period read(const PeriodReport::Reader &read, const QDate &firstDayOfMonth, const MonthSearch::Filters &filters,
            bool sales, const QDate &today = QDate::currentDate());

} // namespace DayFigures
