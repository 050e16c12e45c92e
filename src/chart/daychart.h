#pragma once

#include <QSize>
#include <QString>

class QBarCategoryAxis;
class QChart;
class QChartView;
class QValueAxis;
class QWidget;
class RowSet;

// The bar chart of the month's day rows: series Y, N, U and subtotal, one bar
// group per day row. The window shows it on its chart page; kelu-report
// draws the same chart offscreen for the printed report.
namespace DayChart {

// The chart's size in the window at its default size.
constexpr QSize DefaultSize{727, 363};

// Series index 0 to 3 in chart order (Y, N, U, subtotal).
constexpr int SeriesCount = 4;
// The value marks' text height.
constexpr int MarkPixels = 9;
// The printed chart's bitmap: this many pixels per screen pixel (about
// 300 ppi on the page).
constexpr int PrintScale = 3;

// A new chart with its axes, legend and four empty series.
QChart *create();
// A view on a new chart, ready to be placed in a layout.
QChartView *createView(QWidget *parent = nullptr);

// Fills the series from the day rows (fields Sal_MM, Rel_RcvY, Rel_RcvN,
// Rel_RcvU, Rel_RcvA); no bars when `open` is false.
void refresh(QChart *chart, const RowSet &rows, bool open);

// Numbers of a chart (axis labels, marks) plain, with thousands grouping,
// never an exponent: through a locale that groups (the C locale does not).
void groupNumbers(QChart *chart);

// A category axis below and a value axis at the left, numbers as
// groupNumbers gives them. With `labelPixels` above 0 the categories are
// Arial of that size and never elided: a month's 31 days must all show.
struct Axes
{
    QBarCategoryAxis *x;
    QValueAxis *y;
};
Axes addAxes(QChart *chart, int labelPixels = 0);

// Sets the value axis from `low` to a little above `high` on round ticks;
// labels have no decimals, so a short range (a day without receipts, a few
// receipts) gets ticks one apart instead of "0, 0, 1, 1".
void fitValueAxis(QValueAxis *y, double low, double high);

// Fits the value axis to the series shown, with room for the marks.
void rescale(QChart *chart);
// A value as the tooltip shows it: grouped, two decimals when it has any.
QString valueText(double value);

// Every series' value of the day at `index`, a line each (the tooltip).
QString dayText(QChart *chart, int index);
// Value marks on the subtotal when shown, else on the one series shown,
// and only when a bar is wide enough for them.
void updateMarks(QChart *chart);
bool isSeriesShown(QChart *chart, int index);

void toggleSeries(QChart *chart, int index);
void showAllSeries(QChart *chart);

// Renders `widget` (the chart view as it stands) on white into a bitmap of
// PrintScale times its size (or `fallback`'s when it has none); throws
// KeluError when the file cannot be written.
void saveBitmap(QWidget *widget, const QString &path, QSize fallback = DefaultSize);

} // namespace DayChart
