#pragma once

#include "monthsearch.h"
#include "reporttable.h"

#include <QString>
#include <QVector>

class NamedConnection;

// The receipts behind one day's figure: every sale header of the day under
// the search's filters, with its cashier's name, sorted by time; their
// class totals equal the day's row of the grids. One indexed statement.
namespace DayDetail {

struct Receipt
{
    QString number;
    QString time;
    QString cashier;
    QString cashierName;
    QString reg;
    QString shift;
    QString code;
    qint64 units = 0;
    bool noAmount = false; // REL_SAL is NULL: counts 0, shown empty
};

struct Detail
{
    QString date;
    QVector<Receipt> receipts;
    qint64 y = 0, n = 0, u = 0, other = 0, a = 0; // other: codes beyond Y, N, U
    QVector<qint64> perHour = QVector<qint64>(24, 0);
    qint64 noHour = 0; // receipts without a readable time
};

// The date is bound: it comes from a grid cell the user may have typed in.
MonthSearch::Statement statement(const QString &date, const MonthSearch::Filters &filters);

Detail read(NamedConnection &connection, const QString &date, const MonthSearch::Filters &filters);

// Receipts and the class totals as a table (CSV, clipboard, workbook).
ReportTable table(const Detail &detail);

} // namespace DayDetail
