/*
 * Turns a finished month search into what outputs outside the window use: a table renamed for
 * reading, the heading lines, a PrintSnapshot copied from the result grids, the shop title from
 * PUB_PARAM, and a PDF file name. The functions share no state, and each works only from its
 * arguments.
 */
#include "monthreport.h"

#include "keluerror.h"
#include "numberformat.h"
#include "printjob.h"
#include "udm.h"

#include <QDate>

ReportTable MonthReport::forReading(const ReportTable &table, bool sales)
{
    // Columns after the six (what a day tells) keep their Chinese names.
    ReportTable t = table.withChineseHeadings();
    // The six leading columns are replaced by fixed names, and every column from index 6 on keeps
    // its Chinese heading.
    const QStringList more = t.columns.mid(6);
    t.columns = QStringList{QStringLiteral("日"), QStringLiteral("Ｙ 金額"), QStringLiteral("Ｎ 金額"), QStringLiteral("Ｕ 金額")};
    if (sales)
        t.columns << QStringLiteral("銷售金額");
    t.columns << QStringLiteral("小計金額") << more;
    for (QVector<ReportTable::Cell> &row : t.rows) {
        // Without sales, the new headings have one name fewer than the six, so each row drops cell
        // 4, the sales cell, to stay aligned with them.
        if (!sales && row.size() > 4)
            row.remove(4); // the empty sales column
        // Only the first cell of the total row is renamed, and its amounts are left as they are.
        if (row.first().text == QLatin1String("total"))
            row.first() = ReportTable::Cell::textCell(QStringLiteral("合計"));
    }
    return t;
}

QStringList MonthReport::context(const QString &repTitle, const QString &period, const MonthSearch::Filters &filters,
                                 bool sales)
{
    QStringList lines;
    if (!repTitle.trimmed().isEmpty())
        lines << QStringLiteral("【") + repTitle.trimmed() + QStringLiteral("】");
    lines << QStringLiteral("查詢月份: ") + period;
    QStringList f;
    // An empty filter means no filter, so it is shown as 全部.
    f << QStringLiteral("收款人員: ") + (filters.cashier.isEmpty() ? QStringLiteral("全部") : filters.cashier);
    f << QStringLiteral("機號: ") + (filters.reg.isEmpty() ? QStringLiteral("全部") : filters.reg);
    f << QStringLiteral("班別: ") + (filters.shift.isEmpty() ? QStringLiteral("全部") : filters.shift);
    if (sales)
        f << QStringLiteral("加入銷售資料");
    lines << f.join(QStringLiteral("  "));
    const QString salesNote = MonthSearch::salesFilterNote(filters, sales);
    if (!salesNote.isEmpty())
        lines << salesNote;
    return lines;
}

PrintSnapshot MonthReport::snapshot(const MonthSearch::Input &input, const MonthSearch::Result &result)
{
    PrintSnapshot s;
    s.month = input.month;
    s.cashierCode = input.filters.cashier;
    s.machine = input.filters.reg;
    s.shiftCode = input.filters.shift;
    s.salesColumn = input.sales;
    auto fill = [](QVector<QStringList> &side, const QStringList &days, const QVector<QStringList> &grid) {
        // Cell 0 holds the day, and the amounts move one column right. Amounts past Columns - 1
        // are dropped. Missing days give "", and missing grid lines leave the amount cells
        // untouched. The sides are indexed directly, so they must already be Lines by Columns in
        // size.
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
    s.sumS = NumberFormat::general(t.s);
    return s;
}

// Reads the title through the PosServer connection of dm.
QString MonthReport::reportTitle(TDM &dm) { return reportTitle(dm.PosServer); }

QString MonthReport::reportTitle(NamedConnection &connection)
{
    const RowSet params = connection.select(QStringLiteral("SELECT * FROM PUB_PARAM"));
    // The check is made on the result's fields, so a table without REP_TITLE throws even when it
    // has rows.
    if (params.fieldIndex(QStringLiteral("REP_TITLE")) < 0)
        throw KeluError(QStringLiteral("Field 'REP_TITLE' not found in PUB_PARAM"));
    return params.text(0, QStringLiteral("REP_TITLE"));
}

QString MonthReport::pdfFileName(const QString &month)
{
    QString m = month;
    // Every slash is replaced, so "2003/01" gives the caption followed by "_2003-01.pdf".
    m.replace(QLatin1Char('/'), QLatin1Char('-'));
    return PrintJob::caption() + QLatin1Char('_') + m + QStringLiteral(".pdf");
}
