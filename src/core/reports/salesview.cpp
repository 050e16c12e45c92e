/*
 * Turns SalesAnalysis tables and figures into what a front end shows: sortable rows, stable
 * sorting, cell text, a one-line total, a table trimmed to a terminal width, an hour-by-weekday
 * grid and bar data. sortableRows decides which rows both sorted and bars may touch, so the
 * trailing summary rows and the total keep their places and are never charted. shownText supplies
 * the cell text for both totalLine and forReading.
 */
#include "salesview.h"

#include "numberformat.h"

#include <algorithm>

namespace SalesView {

namespace {
using Cell = ReportTable::Cell;

// A row is single when its first cell is text that is none of the fixed summary keys and its
// second cell does not read "all".
bool isSingle(const QVector<Cell> &row)
{
    const Cell key = row.value(0);
    // 其他 has no code at all; a product without a code has an empty text.
    if (key.kind != Cell::Text)
        return false;
    static const QStringList fixed{QStringLiteral("total"), QStringLiteral("all"), QStringLiteral("時間不明")};
    return !fixed.contains(key.text) && row.value(1).text != QLatin1String("all");
}

bool isFigure(const Cell &c) { return c.kind == Cell::Amount || c.kind == Cell::Percent || c.kind == Cell::Count; }
} // namespace

int sortableRows(const ReportTable &table)
{
    // The last row is the total whatever its key reads.
    const int n = int(table.rows.size()) - 1;
    // The scan stops at the first row that is not single, so later single rows are not counted; an
    // empty table gives n = -1 and a result of 0.
    int i = 0;
    while (i < n && isSingle(table.rows.at(i)))
        ++i;
    return i;
}

ReportTable sorted(const ReportTable &table, int column, bool descending)
{
    ReportTable t = table;
    const int n = sortableRows(t);
    // The empty test runs before the direction flip, so empty cells sort last either way; equal
    // figures return false, so stable_sort keeps their input order.
    std::stable_sort(t.rows.begin(), t.rows.begin() + n, [column, descending](const QVector<Cell> &a, const QVector<Cell> &b) {
        const Cell x = a.value(column), y = b.value(column);
        const bool xEmpty = x.kind == Cell::Empty || x.text.isEmpty();
        const bool yEmpty = y.kind == Cell::Empty || y.text.isEmpty();
        if (xEmpty || yEmpty)
            return !xEmpty && yEmpty;
        if (isFigure(x) && isFigure(y)) {
            if (x.value != y.value)
                return descending ? x.value > y.value : x.value < y.value;
            return false;
        }
        // A figure beside a text, or two texts, compare by characters.
        const int c = x.text.compare(y.text);
        return descending ? c > 0 : c < 0;
    });
    return t;
}

QString shownText(const ReportTable &table, int column, const ReportTable::Cell &cell)
{
    // A quantity may have decimals (weighed goods) but is no money.
    if (cell.kind != Cell::Amount || table.columns.value(column) == QLatin1String("qty"))
        return cell.text;
    // Other amounts are read back into NumberFormat units and written again as money.
    return NumberFormat::money(NumberFormat::unitsOfText(cell.text));
}

QString totalLine(const ReportTable &table)
{
    if (table.rows.isEmpty())
        return QString();
    // Headings come from the Chinese copy and cells from the original, so an index found by code
    // in `table` is valid in both.
    const ReportTable zh = table.withChineseHeadings();
    const QVector<Cell> &total = table.rows.last();
    QStringList parts;
    for (const char *code : {"sales", "gross", "takings", "receipts"}) {
        const int c = int(table.columns.indexOf(QLatin1String(code)));
        if (c >= 0)
            parts << zh.columns.at(c) + QLatin1Char(' ') + shownText(table, c, total.value(c));
    }
    return parts.isEmpty() ? QString() : QStringLiteral("合計 ") + parts.join(QStringLiteral("　"));
}

ReportTable forReading(const ReportTable &table, bool codes, int width, QStringList *leftOut)
{
    ReportTable t = codes ? table : table.withChineseHeadings();
    for (QVector<Cell> &row : t.rows) {
        // shownText is given the original table, whose column codes still include "qty", since t
        // may already carry Chinese headings.
        for (int c = 0; c < row.size(); ++c)
            row[c].text = shownText(table, c, row.at(c));
    }
    auto widthOf = [&](int column) {
        int w = displayWidth(t.columns.at(column));
        for (const QVector<Cell> &row : std::as_const(t.rows))
            w = std::max(w, displayWidth(row.value(column).text));
        return w;
    };
    int total = 0;
    QVector<int> widths;
    for (int c = 0; c < t.columns.size(); ++c) {
        widths << widthOf(c);
        // Every column after the first adds two places of spacing: widths 4, 6 and 8 total 4 + 8 +
        // 10 = 22.
        total += widths.last() + (c ? 2 : 0);
    }
    // Columns drop from the right until the table fits, but the key columns and one more always
    // stay, so the result may still be wider than `width`; prepending keeps `leftOut` in
    // left-to-right order.
    while (total > width && t.columns.size() > t.keyColumns + 1) {
        const int last = int(t.columns.size()) - 1;
        total -= widths.takeLast() + 2;
        if (leftOut)
            leftOut->prepend(t.columns.takeLast());
        else
            t.columns.removeLast();
        for (QVector<Cell> &row : t.rows) {
            if (row.size() > last)
                row.remove(last);
        }
    }
    return t;
}

double HeatMap::shade(int hour, int weekday) const
{
    return maxReceipts > 0 ? double(at(hour, weekday).receipts) / double(maxReceipts) : 0.0;
}

HeatMap heatMap(const SalesAnalysis::Figures &figures)
{
    HeatMap m;
    m.unknownTime = figures.unknownTime;
    if (figures.hours.isEmpty())
        return m;
    // Keys are hour * 10 + weekday, so the first and last keys bound the rows: keys 91 and 215
    // give hours 9 to 21, 13 rows of 7 cells.
    m.firstHour = figures.hours.firstKey() / 10;
    m.lastHour = figures.hours.lastKey() / 10;
    m.cells.resize(m.hours() * 7);
    for (auto it = figures.hours.cbegin(); it != figures.hours.cend(); ++it) {
        SalesAnalysis::Takings &c = m.cells[(it.key() / 10 - m.firstHour) * 7 + it.key() % 10 - 1];
        c += it.value();
        // The maximum is taken after adding, so shade() divides by the busiest cell's receipts.
        m.maxReceipts = std::max(m.maxReceipts, c.receipts);
    }
    return m;
}

QVector<Bar> bars(const ReportTable &table, int column, int count)
{
    QVector<Bar> out;
    // Only sortable rows become bars, so 其他 and the totals are never charted.
    const int n = std::min(sortableRows(table), count);
    const int name = int(table.columns.indexOf(QStringLiteral("name")));
    for (int i = 0; i < n; ++i) {
        const QVector<Cell> &row = table.rows.at(i);
        QString label = name >= 0 ? row.value(name).text : QString();
        if (label.isEmpty())
            label = row.value(0).text;
        out.append({label, row.value(column).value});
    }
    return out;
}

} // namespace SalesView
