// The text writer of a report table: the heading, then columns aligned for
// a terminal (wide characters take two places).
#include "reporttable.h"

int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                          || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

QString ReportTable::text() const
{
    QVector<int> width(columns.size(), 0);
    for (int c = 0; c < columns.size(); ++c) {
        width[c] = displayWidth(columns.at(c));
        for (const QVector<Cell> &row : rows)
            width[c] = qMax(width[c], displayWidth(row.value(c).text));
    }
    // Keys and words to the left (a column of text cells), figures to the right.
    QVector<bool> left(columns.size(), false);
    for (int c = 0; c < columns.size(); ++c)
        left[c] = c < keyColumns || (!rows.isEmpty() && rows.first().value(c).kind == Cell::Text);
    auto line = [&](const QStringList &cells) {
        QString l;
        for (int c = 0; c < cells.size(); ++c) {
            const QString pad(qMax(0, width.at(c) - displayWidth(cells.at(c))), QLatin1Char(' '));
            l += (c ? QStringLiteral("  ") : QString()) + (left.value(c) ? cells.at(c) + pad : pad + cells.at(c));
        }
        // A text column last leaves no blanks at the end.
        if (columns.size() > keyColumns && left.last())
            while (l.endsWith(QLatin1Char(' ')))
                l.chop(1);
        return l + QLatin1Char('\n');
    };
    QString out = caption;
    if (!context.isEmpty())
        out += QStringLiteral("  ") + context.join(QStringLiteral("  "));
    out += QLatin1Char('\n');
    const QString head = line(columns);
    int full = 2 * qMax(0, int(columns.size()) - 1);
    for (const int w : width)
        full += w;
    const QString rule = QString(full, QLatin1Char('-')) + QLatin1Char('\n');
    out += head + rule;
    for (int r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (const Cell &c : rows.at(r))
            cells << c.text;
        if (r == rows.size() - 1)
            out += rule;
        out += line(cells);
    }
    return out;
}

