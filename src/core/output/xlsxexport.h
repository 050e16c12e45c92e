#pragma once

#include "reporttable.h"

#include <QString>

// A report as an Excel workbook (.xlsx), written with libxlsxwriter: the
// heading (caption, report title, period, filters), the column names in a
// bold row that stays in sight (frozen), amounts as numeric cells with two
// decimals and thousands grouping, the totals row bold, columns wide enough.
// Written under a temporary name beside `path` and renamed when complete.
namespace XlsxExport {
// Rows of a worksheet.
constexpr qint64 MaxRows = 1048576;
// Returns "" on success, else why the workbook could not be written.
QString write(const ReportTable &table, const QString &path);
} // namespace XlsxExport
