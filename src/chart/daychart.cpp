/*
 * Builds and maintains a Qt Charts bar chart of daily figures: four bar series, each holding one
 * bar set, on a day category axis and a value axis. refresh loads rows into the sets and the axis
 * categories, then rescale and updateMarks adjust the range and choose which series shows value
 * labels; toggleSeries and showAllSeries change visibility and repeat those two steps. Every
 * lookup finds a set by its series' position in chart->series(), so the order in which create adds
 * the series is the index callers pass. createView adds hover tooltips built by dayText, and
 * saveBitmap renders a widget to a BMP written through SafeFile.
 */
#include "daychart.h"

#include "keluerror.h"
#include "rowset.h"

#include "safefile.h"

#include <QBuffer>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QLegend>
#include <QLocale>
#include <QPainter>
#include <QToolTip>
#include <QValueAxis>

#include <cmath>

#include <algorithm>

namespace {
// A fixed English/US locale, so digits are grouped with commas and use a decimal point whatever
// the system locale is: 1234567.5 becomes "1,234,567.50" in valueText.
QLocale groupingLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

// name becomes the series' object name, title the legend and set label, and field the column that
// refresh reads from each row for this series.
struct SeriesInfo
{
    const char *name;
    const char *title;
    QColor colour;
    const char *field;
};
// Table order is the series index used everywhere: 0 to 3, with the subtotal last so that
// updateMarks can find it as SeriesCount - 1.
const SeriesInfo ChartSeries[DayChart::SeriesCount] = {
    {"Series3", "Y 金 額", Qt::red, "Rel_RcvY"},
    {"Series4", "N 金 額", Qt::darkGreen, "Rel_RcvN"},
    {"Series1", "U 金 額", QColor(128, 128, 128), "Rel_RcvU"},
    {"Series2", "小計金額", Qt::blue, "Rel_RcvA"},
};

// Returns the first bar set of the series at this position, or null when the index is past the
// end, the series is not a QBarSeries, or it has no sets; every caller checks for null.
QBarSet *barSet(QChart *chart, int index)
{
    const auto series = chart->series();
    auto *bars = index < series.size() ? qobject_cast<QBarSeries *>(series.at(index)) : nullptr;
    return bars && bars->count() > 0 ? bars->barSets().first() : nullptr;
}
} // namespace

QChart *DayChart::create()
{
    auto *chart = new QChart;
    chart->setTitle(QString()); // no title
    chart->setBackgroundBrush(QColor(192, 192, 192));
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(1, 0, 1, 1));
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignRight);
    QFont legendFont(QStringLiteral("Arial"));
    legendFont.setPixelSize(13);
    chart->legend()->setFont(legendFont);
    chart->legend()->setLabelColor(Qt::black);

    // Day labels are drawn at 10 pixels; the value axis gets no minor ticks.
    const Axes axes = addAxes(chart, 10);
    axes.y->setMinorTickCount(0);

    // Upright above their bars and smaller; shown for one series at a time
    // and only where they fit (updateMarks), in dark ink on the grey.
    QFont markFont(QStringLiteral("Arial"));
    markFont.setPixelSize(MarkPixels);
    for (const SeriesInfo &info : ChartSeries) {
        auto *series = new QBarSeries;
        series->setObjectName(QLatin1String(info.name));
        series->setName(QString::fromUtf8(info.title));
        auto *set = new QBarSet(QString::fromUtf8(info.title));
        set->setColor(info.colour);
        set->setBorderColor(info.colour.darker(130));
        set->setLabelColor(info.colour == Qt::blue || info.colour == Qt::red ? info.colour.darker(150)
                                                                            : QColor(Qt::black));
        set->setLabelFont(markFont);
        series->append(set);
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        series->setLabelsFormat(QStringLiteral("@value"));
        series->setLabelsAngle(-90);
        // A precision of 15 lets @value show the whole figure instead of rounding it to fewer
        // significant digits.
        series->setLabelsPrecision(15);
        chart->addSeries(series);
        series->attachAxis(axes.x);
        series->attachAxis(axes.y);
    }
    // The chart is the context object, so the connection ends with the chart; each resize of the
    // plot area decides again whether the marks fit.
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [chart] { updateMarks(chart); });
    updateMarks(chart);
    return chart;
}

// Example: series 0 and 1 shown gives marked -1 and no marks; 1 and 3 shown marks 3; only 2 shown
// marks 2.
void DayChart::updateMarks(QChart *chart)
{
    if (!chart)
        return;
    const auto series = chart->series();
    QVector<int> shown;
    for (int i = 0; i < series.size() && i < SeriesCount; ++i) {
        if (series.at(i)->isVisible())
            shown << i;
    }
    // The subtotal's marks when it is shown, else those of the one series
    // shown; never four rows of numbers over one another.
    const int marked = shown.contains(SeriesCount - 1) ? SeriesCount - 1 : (shown.size() == 1 ? shown.first() : -1);
    QBarSet *set = marked >= 0 ? barSet(chart, marked) : nullptr;
    // Only one series is marked: an upright mark needs its day's group to
    // be at least as wide as the text is high.
    const int bars = qMax(1, set ? set->count() : 0);
    // Not laid out yet: decided again when the plot area gets its size.
    const bool room = chart->plotArea().width() <= 0 || chart->plotArea().width() / bars >= MarkPixels + 1;
    for (int i = 0; i < series.size() && i < SeriesCount; ++i) {
        if (auto *b = qobject_cast<QBarSeries *>(series.at(i)))
            b->setLabelsVisible(i == marked && room);
    }
}

// A null chart gives an empty list, so the answer is false for any index.
bool DayChart::isSeriesShown(QChart *chart, int index)
{
    const auto series = chart ? chart->series() : QList<QAbstractSeries *>();
    return index >= 0 && index < series.size() && series.at(index)->isVisible();
}

// Only the first set of each bar series gets a hover handler; the tooltip then lists every series'
// value for that day through dayText.
QChartView *DayChart::createView(QWidget *parent)
{
    auto *view = new QChartView(create(), parent);
    view->setObjectName(QStringLiteral("DBChart1"));
    view->setRenderHint(QPainter::Antialiasing);
    // The exact value of a bar under the mouse.
    for (QAbstractSeries *s : view->chart()->series()) {
        auto *bars = qobject_cast<QBarSeries *>(s);
        if (!bars || bars->barSets().isEmpty())
            continue;
        QBarSet *set = bars->barSets().first();
        QObject::connect(set, &QBarSet::hovered, view, [view, set](bool status, int index) {
            if (!status) {
                QToolTip::hideText();
                return;
            }
            QToolTip::showText(QCursor::pos(), dayText(view->chart(), index), view);
        });
    }
    return view;
}

// The first line is the day's category, or index + 1 when there is no category axis; then one line
// per series with a set, hidden series included, e.g. "05 日" followed by "Y 金 額：1,200".
QString DayChart::dayText(QChart *chart, int index)
{
    const auto *x = qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).value(0));
    QStringList lines{QStringLiteral("%1 日").arg(x ? x->at(index) : QString::number(index + 1))};
    for (int i = 0; i < SeriesCount; ++i) {
        const QBarSet *set = barSet(chart, i);
        if (set && index >= 0 && index < set->count())
            lines << QStringLiteral("%1：%2").arg(set->label(), valueText(set->at(index)));
    }
    return lines.join(QLatin1Char('\n'));
}

// Whole numbers get no decimals, others two: 1500 gives "1,500", 1500.256 gives "1,500.26".
QString DayChart::valueText(double value)
{
    return groupingLocale().toString(value, 'f', value == std::floor(value) ? 0 : 2);
}

void DayChart::groupNumbers(QChart *chart)
{
    chart->setLocale(groupingLocale());
    chart->setLocalizeNumbers(true);
}

// With labelPixels of zero or less the day axis keeps its default font and truncation; value
// labels are always whole numbers.
DayChart::Axes DayChart::addAxes(QChart *chart, int labelPixels)
{
    groupNumbers(chart);
    auto *x = new QBarCategoryAxis;
    if (labelPixels > 0) {
        // Left to itself the axis would elide every day label to "..."
        // although "01".."31" fit in a smaller font.
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(labelPixels);
        x->setLabelsFont(font);
        x->setTruncateLabels(false);
    }
    auto *y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    return {x, y};
}

// The top is high plus 10%, or 1 when high is not positive. If nice numbers leave ticks less than
// 1 apart, say 0 to 2.5 with 6 ticks, the range becomes 0 to 3 with 4 ticks, one per unit,
// matching the "%.0f" labels.
void DayChart::fitValueAxis(QValueAxis *y, double low, double high)
{
    y->setRange(low, high > 0 ? high * 1.1 : 1);
    y->applyNiceNumbers();
    const int intervals = y->tickCount() - 1;
    if (intervals > 0 && (y->max() - y->min()) / intervals < 1) {
        const int from = int(std::floor(y->min()));
        const int to = qMax(from + 1, int(std::ceil(y->max())));
        y->setRange(from, to);
        y->setTickCount(to - from + 1);
    }
}

// A closed query counts as zero rows, which empties every set and the day axis; values that do not
// convert to a number become 0.
void DayChart::refresh(QChart *chart, const RowSet &rows, bool open)
{
    if (!chart)
        return;
    const int count = open ? rows.count() : 0;

    QStringList categories;
    for (int r = 0; r < count; ++r)
        categories << rows.text(r, QStringLiteral("Sal_MM"));
    for (int i = 0; i < SeriesCount; ++i) {
        QBarSet *set = barSet(chart, i);
        if (!set)
            continue;
        // Old values are removed first, so each set holds exactly one value per category.
        set->remove(0, set->count());
        QList<qreal> values;
        for (int r = 0; r < count; ++r)
            values << rows.value(r, QLatin1String(ChartSeries[i].field)).toDouble();
        set->append(values);
    }
    const auto xAxes = chart->axes(Qt::Horizontal);
    if (auto *x = xAxes.isEmpty() ? nullptr : qobject_cast<QBarCategoryAxis *>(xAxes.first())) {
        x->clear();
        x->append(categories);
    }
    // Range and marks depend on the new values and the new bar count, so both run after the sets
    // are filled.
    rescale(chart);
    updateMarks(chart);
}

// low and high start at 0, so the range always includes zero. Example: a tallest shown bar of 2000
// asks for 0 to 2700 before nice numbers; all values negative with a lowest of -100 asks for -135
// to 1.
void DayChart::rescale(QChart *chart)
{
    if (!chart)
        return;
    // The range follows the series shown: hidden ones must not flatten the rest.
    double low = 0, high = 0;
    for (int i = 0; i < SeriesCount; ++i) {
        QBarSet *set = barSet(chart, i);
        if (!set || !chart->series().at(i)->isVisible())
            continue;
        for (int k = 0; k < set->count(); ++k) {
            low = std::min(low, set->at(k));
            high = std::max(high, set->at(k));
        }
    }
    const auto yAxes = chart->axes(Qt::Vertical);
    if (auto *y = yAxes.isEmpty() ? nullptr : qobject_cast<QValueAxis *>(yAxes.first())) {
        // Room above the tallest bar (and below the lowest) for its upright
        // value mark.
        y->setRange(low < 0 ? low * 1.35 : 0, high > 0 ? high * 1.35 : 1);
        y->applyNiceNumbers();
    }
}

// An index out of range changes no visibility but still rescales and redecides the marks.
void DayChart::toggleSeries(QChart *chart, int index)
{
    if (!chart)
        return;
    const auto series = chart->series();
    if (index >= 0 && index < series.size())
        series.at(index)->setVisible(!series.at(index)->isVisible());
    rescale(chart);
    updateMarks(chart);
}

// Shows every series on the chart, not only the first SeriesCount.
void DayChart::showAllSeries(QChart *chart)
{
    if (!chart)
        return;
    for (QAbstractSeries *s : chart->series())
        s->setVisible(true);
    rescale(chart);
    updateMarks(chart);
}

// With a null widget, or one whose size is still empty after layout, the fallback size is used; a
// null widget yields a plain white image.
void DayChart::saveBitmap(QWidget *widget, const QString &path, QSize fallback)
{
    if (widget) {
        // A chart on a page not shown yet has not been laid out: do it now,
        // outer layouts first, so it has its size in the window.
        QVector<QLayout *> layouts;
        // Layouts are collected from the inside out and prepended, so they are activated outermost
        // first.
        for (QWidget *p = widget->parentWidget(); p; p = p->parentWidget()) {
            if (p->layout())
                layouts.prepend(p->layout());
        }
        for (QLayout *layout : layouts)
            layout->activate();
    }
    QSize size = widget ? widget->size() : QSize();
    if (size.isEmpty())
        size = fallback;
    // Drawn at print resolution (the chart is vector inside), so the
    // printed chart and its labels are sharp, not a screen capture.
    QImage image(size * PrintScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (widget) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(PrintScale, PrintScale);
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The BMP is encoded in memory first, so the file is written in one SafeFile::write call; a
    // failure in either step throws KeluError naming the native path.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP"))
        throw KeluError(QStringLiteral("Cannot write %1: the image could not be made").arg(QDir::toNativeSeparators(path)));
    const QString error = SafeFile::write(path, bytes);
    if (!error.isEmpty())
        throw KeluError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
}
