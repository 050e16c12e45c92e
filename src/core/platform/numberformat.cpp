/*
 * Converts numbers to text and back. general() prints doubles without exponents, using expand() to
 * spell out what 'g' writes in scientific form. The unit functions hold amounts as integers of
 * 1/10000 so sums stay exact. unitsOf(text) parses plain decimals by hand, and unitsOfText() falls
 * back to parse() for any other text. fromUnitsText() and money() print units back, working on the
 * magnitude and adding the sign last.
 */
#include "numberformat.h"

#include <cmath>

namespace {
// Rewrites "d.ddde±x" (as produced by 'g') in plain positional notation.
QString expand(const QString &scientific)
{
    const int e = scientific.indexOf(QLatin1Char('e'));
    QString mantissa = scientific.left(e);
    const int exponent = scientific.mid(e + 1).toInt();
    QString sign;
    if (mantissa.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        mantissa.remove(0, 1);
    }
    const int dot = mantissa.indexOf(QLatin1Char('.'));
    const int intDigits = dot < 0 ? mantissa.size() : dot;
    QString digits = mantissa;
    digits.remove(QLatin1Char('.'));
    // For "1.5e+20" the digits are "15" and the point falls after 21 digits, giving 15 followed by
    // nineteen zeros; for "1.2e-05" it falls at -4, giving "0.000012".
    const int point = intDigits + exponent; // digits before the decimal point
    QString out;
    if (point <= 0)
        out = QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    else if (point >= digits.size())
        out = digits + QString(point - digits.size(), QLatin1Char('0'));
    else
        out = digits.left(point) + QLatin1Char('.') + digits.mid(point);
    // Only a fraction loses its trailing zeros, so "1500" keeps them.
    if (out.contains(QLatin1Char('.'))) {
        while (out.endsWith(QLatin1Char('0')))
            out.chop(1);
        if (out.endsWith(QLatin1Char('.')))
            out.chop(1);
    }
    return sign + out;
}
} // namespace

QString NumberFormat::general(double value)
{
    // NaN prints as "0", the same as zero.
    if (value == 0 || std::isnan(value))
        return QStringLiteral("0");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // 'g' already drops trailing zeros and uses "." whatever the locale; it
    // turns to an exponent from 1e15 up and below 1e-4, which we spell out.
    const QString text = QString::number(value, 'g', 15);
    if (text.contains(QLatin1Char('e')))
        return expand(text);
    return text;
}

double NumberFormat::parse(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

qint64 NumberFormat::unitsOf(const QString &text, bool *ok)
{
    *ok = false;
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        negative = t.at(i++) == QLatin1Char('-');
    // Below 10^14: the units stay exact in a double and far from overflow.
    qint64 whole = 0;
    int digits = 0;
    // A non-ASCII digit stops the scan, and the text is then rejected by the end check below.
    for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i, ++digits) {
        whole = whole * 10 + (t.at(i).unicode() - '0');
        // Returning here leaves *ok false, so unitsOfText() falls back to parse() for such text.
        if (whole >= Q_INT64_C(100000000000000))
            return 0;
    }
    qint64 fraction = 0;
    int fractionDigits = 0;
    bool roundUp = false;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i, ++fractionDigits) {
            const int d = t.at(i).unicode() - '0';
            // The first four decimals are kept, the fifth decides the rounding and any later ones
            // are ignored: "7.12345" keeps 1234 and rounds up to 71235.
            if (fractionDigits < 4)
                fraction = fraction * 10 + d;
            else if (fractionDigits == 4)
                roundUp = d >= 5;
        }
    }
    // Trailing text, or no digit at all ("", "-", "."), is rejected.
    if (i != t.size() || digits + fractionDigits == 0)
        return 0;
    // Pads the fraction to four decimals: in "1234.5" the 5 becomes 5000, so the result is
    // 12345000 units.
    for (int k = qMin(fractionDigits, 4); k < 4; ++k)
        fraction *= 10;
    // A carry is absorbed by the sum, so "0.99995" gives 9999 + 1 = 10000, exactly one; because
    // rounding is applied before the sign, negatives also round away from zero.
    qint64 units = whole * UnitsPerOne + fraction + (roundUp ? 1 : 0);
    *ok = true;
    return negative ? -units : units;
}

qint64 NumberFormat::unitsOf(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Non-finite input gives 0; 1.23456 becomes llround(12345.6) = 12346.
    return qint64(std::llround(value * double(UnitsPerOne)));
}

qint64 NumberFormat::unitsOfText(const QString &text)
{
    bool ok = false;
    const qint64 units = unitsOf(text, &ok);
    return ok ? units : unitsOf(parse(text));
}

double NumberFormat::fromUnits(qint64 units) { return double(units) / double(UnitsPerOne); }

QString NumberFormat::fromUnitsText(qint64 units)
{
    // Unsigned, so the most negative value has a magnitude too.
    const quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    QString text = QString::number(magnitude / UnitsPerOne);
    // -125000 splits into 12 and 5000, which is printed as "5000", trimmed to "5" and gives
    // "-12.5".
    if (const quint64 fraction = magnitude % UnitsPerOne) {
        QString digits = QStringLiteral("%1").arg(fraction, 4, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return units < 0 ? QLatin1Char('-') + text : text;
}

QString NumberFormat::money(qint64 units)
{
    constexpr quint64 perCent = UnitsPerOne / 100;
    const quint64 magnitude = units < 0 ? 0 - quint64(units) : quint64(units);
    // Rounds the magnitude to cents, half up: 12350 units gives (12350 + 50) / 100 = 124 cents,
    // shown as "1.24".
    const quint64 cents = (magnitude + perCent / 2) / perCent;
    QString whole = QString::number(cents / 100);
    // Commas go in every three digits counting from the right, so "12480" becomes "12,480".
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
        whole.insert(at, QLatin1Char(','));
    const QString text = whole + QStringLiteral(".%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
    // A value that rounds to zero cents drops its sign, so -49 units gives "0.00".
    return units < 0 && cents != 0 ? QLatin1Char('-') + text : text;
}
