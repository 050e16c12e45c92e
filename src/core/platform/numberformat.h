#pragma once

#include <QString>
#include <QtGlobal>

namespace NumberFormat {
// General number format of the grids and total fields: the shortest decimal
// form with at most 15 significant digits, "." as separator only when there
// is a fraction, "-" for negatives, "0" for zero. Never an exponent.
QString general(double value);
// Reads a cell text back; anything that is not a number counts as 0.
double parse(const QString &text);

// Amounts are added up exactly as integers of 1/10000 (the shop's columns
// have at most four decimals) and turned into doubles only at the end:
// summing doubles would show 10598291.2000001 for 10598291.2.
constexpr qint64 UnitsPerOne = 10000;
// A decimal text ("1234.50", "-3", " 7.125 ") as units, exactly; digits
// beyond the fourth decimal are rounded half away from zero. `ok` is false
// for anything else (exponents included) or a value out of range.
qint64 unitsOf(const QString &text, bool *ok);
// A double rounded to the nearest unit.
qint64 unitsOf(double value);
// A shown text (a grid cell) as units: exact for a plain decimal, else as
// parse() reads it (anything that is no number counts as 0).
qint64 unitsOfText(const QString &text);
// The double nearest to units / 10000.
double fromUnits(qint64 units);
// Units as an exact decimal text, written as general() writes a number
// ("12345678901234.56", "-12.5", "0"): every digit, where general() keeps
// 15 and a double about 16, so amounts from 10^13 keep their cents.
QString fromUnitsText(qint64 units);
// Money on the pages beside the month's grids (comparison, receipts):
// thousands grouped with ",", always two decimals, rounded half away from
// zero ("12,480.00", "-0.01", "0.00"; never "-0.00"). The month's grids,
// total fields and printed report keep general().
QString money(qint64 units);
} // namespace NumberFormat
