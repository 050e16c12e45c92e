#pragma once

#include "reporttable.h"

#include <QJsonObject>
#include <QString>

// A report table as JSON: what the report holds (period, filters, shops),
// then its rows as objects by column name and the total row. Amounts are
// written with every digit (a double holds about 16), empty cells as null.
namespace ReportJson {

struct About
{
    QString from, to, by;            // "YYYY/MM", "YYYY/MM", "day" or "month"
    QString cashier, reg, shift;     // "" when not filtered
    QStringList shops, missingShops;
};
QJsonObject about(const About &a);

// `root` first, then the rows under `rowsKey` and the last row as "total".
QString write(const ReportTable &table, QJsonObject root, const QString &rowsKey);

} // namespace ReportJson
