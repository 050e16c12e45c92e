#pragma once

#include <QString>

namespace NumberFormat {
// General number format of the grids and total fields: the shortest decimal
// form with at most 15 significant digits, "." as separator only when there
// is a fraction, "-" for negatives, "0" for zero. Never an exponent.
QString general(double value);
// Reads a cell text back; anything that is not a number counts as 0.
double parse(const QString &text);
} // namespace NumberFormat
