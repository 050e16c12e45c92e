#pragma once

#include "reporttable.h"
#include "salesanalysis.h"

#include <QString>
#include <QVector>

// How a front end shows an analysis of SalesAnalysis: which rows a column
// sorts, the busiest hours as a grid of hours by weekdays, and the bars of
// the largest rows. Shared so the window and the reports order and pick
// alike.
namespace SalesView {

// The leading rows of single products, categories, hours or people: those a
// sort orders. The rows after them (其他, 時間不明, the totals per hour and
// per weekday, the total) keep their places.
int sortableRows(const ReportTable &table);

// The table with its sortable rows ordered by `column`: figures by value
// (an empty cell last either way), text by its characters; equal rows keep
// their order.
ReportTable sorted(const ReportTable &table, int column, bool descending);

// A cell as a page beside the month's grids shows it: money grouped with two
// decimals (NumberFormat::money), quantities, counts and percentages as the
// table writes them.
QString shownText(const ReportTable &table, int column, const ReportTable::Cell &cell);

// The total row in one line for above the table ("合計 銷售額 1,234.00　毛利
// ...　單數 12"): at a window's default size the table's last row and right
// columns may be out of sight.
QString totalLine(const ReportTable &table);

// The table for a terminal: its cells as shownText() gives them, under
// Chinese headings unless `codes`, and no wider than `width` places: the
// columns that do not fit are left out from the right, their headings in
// `leftOut`.
ReportTable forReading(const ReportTable &table, bool codes, int width, QStringList *leftOut);

// Receipts and takings per hour (rows) and weekday (columns, Monday first),
// over the hours from the first to the last that has a header.
struct HeatMap
{
    int firstHour = 0, lastHour = -1; // no rows when lastHour < firstHour
    QVector<SalesAnalysis::Takings> cells; // (hour - firstHour) * 7 + weekday - 1
    qint64 maxReceipts = 0;
    SalesAnalysis::Takings unknownTime;
    int hours() const { return lastHour - firstHour + 1; }
    const SalesAnalysis::Takings &at(int hour, int weekday) const { return cells.at((hour - firstHour) * 7 + weekday - 1); }
    // 0 (none) to 1 (the busiest cell): how dark a cell is shaded.
    double shade(int hour, int weekday) const;
};
HeatMap heatMap(const SalesAnalysis::Figures &figures);

// The first `count` sortable rows as the table orders them (largest sales
// or takings first), with the figure of `column` and the name (the code
// when the row has none) to label it.
struct Bar
{
    QString label;
    double value = 0;
};
QVector<Bar> bars(const ReportTable &table, int column, int count);

} // namespace SalesView
