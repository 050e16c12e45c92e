#pragma once

#include "monthsearch.h"
#include "printtable.h"
#include "reporttable.h"

#include <QString>
#include <QStringList>
#include <QVector>

class NamedConnection;
class TDM;

// The searched month as reports outside the window take it: lines for CSV,
// JSON and the terminal, and the snapshot a print copies, made from the
// search result exactly as the window's grids and total fields show it.
namespace MonthReport {

struct Line
{
    QString day;       // "01".."31", or "total"
    QStringList cells; // Y, N, U, S, A as texts; S empty without sales
};

// One line per grid row (days 01 to 31 as the grids hold them) that is a
// day of the month, then "total": the grids' figures with every digit
// (the grids themselves keep 15).
QVector<Line> lines(const MonthSearch::Result &result, const MonthSearch::Input &input);

// The month as a table: columns day, Y, N, U, S, A (S empty without sales)
// for CSV and spreadsheets; `forReading` gives the grids' headings instead,
// days of the calendar only, "合計" for the totals and no S column without
// sales, for a terminal.
ReportTable table(const QVector<Line> &lines, const QString &month, bool sales, bool forReading = false);

// The month for reading in a terminal (table(..., true) as text).
// A month table of the day-only road (day, Y, N, U, S, A) as people read
// it: the grids' headings, the sales column only when asked for, "合計".
ReportTable forReading(const ReportTable &table, bool sales);
QString textTable(const QVector<Line> &lines, const QString &month, bool sales, const QStringList &context);

// The context lines of a report: the shop's title, the period, the filters.
QStringList context(const QString &repTitle, const QString &period, const MonthSearch::Filters &filters, bool sales);

// What the window's grids and total fields hold after the search, with the
// filters as typed: what the print action copies.
PrintSnapshot snapshot(const MonthSearch::Input &input, const MonthSearch::Result &result);

// REP_TITLE of the suite's parameter table PUB_PARAM ("" without a row).
// Throws KeluError when the table or the field is missing.
QString reportTitle(TDM &dm);
QString reportTitle(NamedConnection &connection);

// "收銀每日營業狀況_2003-01.pdf" for the month "2003/01".
QString pdfFileName(const QString &month);

} // namespace MonthReport
