#pragma once

#include "monthsearch.h"
#include "printtable.h"
#include "reporttable.h"

#include <QString>
#include <QStringList>
#include <QVector>

class NamedConnection;
class TDM;

// The searched month as reports outside the window take it: the reading
// form of its table, its heading, and the snapshot a print copies, made from
// the search result exactly as the window's grids and total fields show it.
namespace MonthReport {

// A month table of the day-only road (day, Y, N, U, S, A, and what a day
// tells) as people read it: the grids' headings, the sales column only when
// asked for, "合計".
ReportTable forReading(const ReportTable &table, bool sales);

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
