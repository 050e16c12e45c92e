#pragma once

#include "monthsearch.h"
#include "reporttable.h"

#include <QDate>
#include <QString>
#include <QTime>

class NamedConnection;

// Today so far beside the same weekday a week earlier up to the same time of
// day: the takings classes, the subtotal, receipts and the average ticket,
// from the receipts of the two days (DayDetail), each counted up to `now`.
namespace TodayFigures {

struct Side
{
    QDate date;
    qint64 y = 0, n = 0, u = 0, a = 0; // a: every receipt, as the day's subtotal
    qint64 receipts = 0;
    qint64 avgTicket = -1; // DayFigures::NoTicket without receipts
};

struct View
{
    QString upTo; // "HH:MM:SS": receipts of this time and before count
    Side today, lastWeek;
};

View read(NamedConnection &connection, const QDate &today, const QTime &now, const MonthSearch::Filters &filters);
// Another shop's view added to `sum` (the shops added up), the average
// tickets made again from the sums.
void add(View *sum, const View &shop);

// Rows Y, N, U, receipts, avg_ticket and A (the total, last); columns
// figure, today, last_week, change_pct. Amounts of a side without receipts
// are empty, as is a change from 0.
ReportTable table(const View &view);

} // namespace TodayFigures
