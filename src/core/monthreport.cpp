/*
 * Turns a month search's result into the month report's outputs: day lines with a totals line, an
 * aligned text table, a print snapshot and a PDF file name, plus the shop's report title read from
 * PUB_PARAM. lines() and textTable() work as a pair. lines() ends its list with a line whose day
 * is "total", and textTable() recognises that marker and prints it as 合計 below a rule. Both use
 * daysOf() to drop days the month does not have. Widths are counted with displayWidth(), so
 * Chinese headings and full-width letters still line up in a terminal.
 */
#include "monthreport.h"

#include "keluerror.h"
#include "numberformat.h"
#include "printjob.h"
#include "udm.h"

#include <QDate>

namespace {
// Columns a character takes in a terminal: East Asian wide and full-width
// forms take two.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Each UTF-16 unit is checked on its own, so a character outside the Basic Multilingual
        // Plane comes as two surrogate units of width 1 each and counts 2.
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                          || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

QString padLeft(const QString &text, int width)
{
    // Never cuts: a text already wider than `width` comes back unchanged. For example, "12" padded
    // to 5 gets three spaces in front.
    return QString(qMax(0, width - displayWidth(text)), QLatin1Char(' ')) + text;
}

// Days the month has; 31 when the text is no real month.
int daysOf(const QString &month)
{
    // "2003/02" becomes "2003/02/01", which is valid, so the result is 28. Text that does not
    // parse gives 31, so no day from 1 to 31 is dropped.
    const QDate first = QDate::fromString(month + QStringLiteral("/01"), QStringLiteral("yyyy/MM/dd"));
    return first.isValid() ? first.daysInMonth() : 31;
}
} // namespace

QVector<MonthReport::Line> MonthReport::lines(const MonthSearch::Result &result, const MonthSearch::Input &input)
{
    QVector<Line> out;
    const bool sales = input.sales;
    const int monthDays = daysOf(input.month);
    // Pairs day texts with grid rows by index and stops at the shorter list. With sales, the five
    // cells are taken in order. Without it, the grid's four cells get an empty cell inserted at
    // position 3, so the subtotal still sits fifth. Cells the row lacks come back empty from
    // value().
    auto add = [&](const QStringList &days, const QVector<QStringList> &grid) {
        for (int i = 0; i < days.size() && i < grid.size(); ++i) {
            // Days the month does not have (2003/02/29 to 31) are left out.
            bool ok = false;
            // A day text that is no number (ok false) is kept here, although textTable() later
            // drops it.
            const int day = days.at(i).toInt(&ok);
            if (ok && day > monthDays)
                continue;
            const QStringList &c = grid.at(i);
            out.append({days.at(i), sales ? QStringList{c.value(0), c.value(1), c.value(2), c.value(3), c.value(4)}
                                          : QStringList{c.value(0), c.value(1), c.value(2), QString(), c.value(3)}});
        }
    };
    // Output order is p1's days, then p2's days, then the totals line, which textTable() expects
    // to come last.
    add(input.p1Days, result.grids.p1);
    add(input.p2Days, result.grids.p2);
    const MonthSearch::Totals &t = result.grids.totals;
    // "total" is the marker textTable() looks for. Without sales, the fourth cell stays empty, as
    // it does in the day lines.
    out.append({QStringLiteral("total"),
                {NumberFormat::general(t.y), NumberFormat::general(t.n), NumberFormat::general(t.u),
                 sales ? NumberFormat::general(t.s) : QString(), NumberFormat::general(t.a)}});
    return out;
}

QString MonthReport::textTable(const QVector<Line> &lines, const QString &month, bool sales, const QString &repTitle)
{
    const QStringList headings = {QStringLiteral("日"), QStringLiteral("Ｙ 金額"), QStringLiteral("Ｎ 金額"),
                                  QStringLiteral("Ｕ 金額"), QStringLiteral("銷售金額"), QStringLiteral("小計金額")};
    // Indexes into headings and cells printed after the day column. Without sales this is 1, 2, 3,
    // 5, and the sales column is skipped.
    QVector<int> columns = {1, 2, 3};
    if (sales)
        columns << 4;
    columns << 5;

    // Day rows of the month's calendar, then the totals as "合計".
    const int days = daysOf(month);
    QVector<QStringList> rows;
    // Unlike lines(), a day that is no number or lies outside 1..days is dropped here as well.
    for (const Line &l : lines) {
        if (l.day == QLatin1String("total")) {
            rows.append(QStringList{QStringLiteral("合計")} + l.cells);
            continue;
        }
        bool ok = false;
        const int day = l.day.toInt(&ok);
        if (ok && day >= 1 && day <= days)
            rows.append(QStringList{l.day} + l.cells);
    }
    // Widths are worked out for all six columns, shown or not. An empty cell is measured as "0"
    // because that is how it is printed.
    QVector<int> width(6, 0);
    for (int c = 0; c < 6; ++c) {
        width[c] = displayWidth(headings.at(c));
        for (const QStringList &r : rows) {
            const QString cell = r.value(c).isEmpty() && c > 0 ? QStringLiteral("0") : r.value(c);
            width[c] = qMax(width[c], displayWidth(cell));
        }
    }
    auto line = [&](const QStringList &cells) {
        // The day column gets one extra place, so every line starts with at least one blank.
        QString text = padLeft(cells.value(0), width[0] + 1);
        for (int c : columns)
            text += QStringLiteral("  ") + padLeft(cells.value(c), width[c]);
        return text + QLatin1Char('\n');
    };

    QString text = PrintJob::caption() + QStringLiteral("  查詢月份: ") + month;
    if (!repTitle.trimmed().isEmpty())
        text += QStringLiteral("  【") + repTitle.trimmed() + QStringLiteral("】");
    text += QLatin1Char('\n');
    const QString head = line(headings);
    text += head;
    // `head` ends in "\n", which counts as one column, so subtracting 1 makes the rule exactly as
    // wide as the visible heading.
    text += QString(displayWidth(head) - 1, QLatin1Char('-')) + QLatin1Char('\n');
    for (int i = 0; i < rows.size(); ++i) {
        QStringList cells = rows.at(i);
        for (int c = 1; c < cells.size(); ++c) {
            if (cells.at(c).isEmpty())
                cells[c] = QStringLiteral("0");
        }
        // A second rule goes before the last row, which is the 合計 row when the lines come from
        // lines().
        if (i == rows.size() - 1)
            text += QString(displayWidth(head) - 1, QLatin1Char('-')) + QLatin1Char('\n');
        text += line(cells);
    }
    return text;
}

PrintSnapshot MonthReport::snapshot(const MonthSearch::Input &input, const MonthSearch::Result &result)
{
    PrintSnapshot s;
    s.month = input.month;
    s.cashierCode = input.filters.cashier;
    s.machine = input.filters.reg;
    s.shiftCode = input.filters.shift;
    s.salesColumn = input.sales;
    // Writes side[line] and cells[...] directly, so each side must already hold Lines rows of
    // Columns cells. Missing days and amounts become empty. Amounts fill columns 1 onward and stop
    // at Columns-1. Days past the month's end are not dropped here.
    auto fill = [](QVector<QStringList> &side, const QStringList &days, const QVector<QStringList> &grid) {
        for (int line = 0; line < PrintSnapshot::Lines; ++line) {
            QStringList &cells = side[line];
            cells[0] = days.value(line);
            const QStringList amounts = grid.value(line);
            for (int c = 0; c < amounts.size() && c + 1 < PrintSnapshot::Columns; ++c)
                cells[c + 1] = amounts.at(c);
        }
    };
    fill(s.left, input.p1Days, result.grids.p1);
    fill(s.right, input.p2Days, result.grids.p2);
    const MonthSearch::Totals &t = result.grids.totals;
    s.sumY = NumberFormat::general(t.y);
    s.sumN = NumberFormat::general(t.n);
    s.sumU = NumberFormat::general(t.u);
    s.sumA = NumberFormat::general(t.a);
    // The sales total is filled in either way; salesColumn decides whether it is used.
    s.sumS = NumberFormat::general(t.s);
    return s;
}

QString MonthReport::reportTitle(TDM &dm)
{
    // Only the first row's REP_TITLE is returned. A table without that column throws rather than
    // giving an empty title.
    const RowSet params = dm.PosServer.select(QStringLiteral("SELECT * FROM PUB_PARAM"));
    if (params.fieldIndex(QStringLiteral("REP_TITLE")) < 0)
        throw KeluError(QStringLiteral("Field 'REP_TITLE' not found in PUB_PARAM"));
    return params.text(0, QStringLiteral("REP_TITLE"));
}

QString MonthReport::pdfFileName(const QString &month)
{
    QString m = month;
    // "2003/02" gives "<caption>_2003-02.pdf", so no "/" reaches the file name as a directory
    // separator.
    m.replace(QLatin1Char('/'), QLatin1Char('-'));
    return PrintJob::caption() + QLatin1Char('_') + m + QStringLiteral(".pdf");
}
