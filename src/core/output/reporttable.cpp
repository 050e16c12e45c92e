#include "reporttable.h"

#include <QHash>

#include "numberformat.h"

ReportTable::Cell ReportTable::Cell::amount(qint64 units)
{
    return {Amount, NumberFormat::fromUnitsText(units), NumberFormat::fromUnits(units)};
}

ReportTable::Cell ReportTable::Cell::amountText(const QString &shown)
{
    return {Amount, shown, NumberFormat::parse(shown)};
}

ReportTable::Cell ReportTable::Cell::percent(const QString &shown)
{
    if (shown.isEmpty())
        return {};
    return {Percent, shown, shown.toDouble()};
}

QString csvField(const QString &field)
{
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\n'))
        && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvSafeText(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.at(0);
    const bool formula = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
                         || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    return formula ? QLatin1Char('\'') + text : text;
}

namespace {
// A number the table holds (a grid cell may hold whatever was typed into it).
bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

QString csvCell(const ReportTable::Cell &cell)
{
    switch (cell.kind) {
    case ReportTable::Cell::Amount:
    case ReportTable::Cell::Percent:
        // "-12.5" stays a number; only a cell that is no number is text.
        return csvField(isNumber(cell.text) ? cell.text : csvSafeText(cell.text));
    case ReportTable::Cell::Text:
        return csvField(csvSafeText(cell.text));
    case ReportTable::Cell::Empty:
        break;
    }
    return csvField(cell.text);
}
} // namespace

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

QString ReportTable::csv() const
{
    QStringList header;
    for (const QString &c : columns)
        header << csvField(c);
    QString out = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const QVector<Cell> &row : rows) {
        QStringList fields;
        for (const Cell &c : row)
            fields << csvCell(c);
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out;
}

QString ReportTable::text() const
{
    QVector<int> width(columns.size(), 0);
    for (int c = 0; c < columns.size(); ++c) {
        width[c] = displayWidth(columns.at(c));
        for (const QVector<Cell> &row : rows)
            width[c] = qMax(width[c], displayWidth(row.value(c).text));
    }
    auto line = [&](const QStringList &cells) {
        QString l;
        for (int c = 0; c < cells.size(); ++c) {
            const QString pad(qMax(0, width.at(c) - displayWidth(cells.at(c))), QLatin1Char(' '));
            // Keys to the left, figures to the right.
            l += (c ? QStringLiteral("  ") : QString()) + (c < keyColumns ? cells.at(c) + pad : pad + cells.at(c));
        }
        return l + QLatin1Char('\n');
    };
    QString out = caption;
    if (!context.isEmpty())
        out += QStringLiteral("  ") + context.join(QStringLiteral("  "));
    out += QLatin1Char('\n');
    const QString head = line(columns);
    const QString rule = QString(displayWidth(head) - 1, QLatin1Char('-')) + QLatin1Char('\n');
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

ReportTable ReportTable::withChineseHeadings() const
{
    static const QHash<QString, QString> names{
        {QStringLiteral("day"), QStringLiteral("日")},          {QStringLiteral("date"), QStringLiteral("日期")},
        {QStringLiteral("month"), QStringLiteral("月份")},      {QStringLiteral("shop"), QStringLiteral("店")},
        {QStringLiteral("Y"), QStringLiteral("Ｙ 金額")},       {QStringLiteral("N"), QStringLiteral("Ｎ 金額")},
        {QStringLiteral("U"), QStringLiteral("Ｕ 金額")},       {QStringLiteral("S"), QStringLiteral("銷售金額")},
        {QStringLiteral("A"), QStringLiteral("小計金額")},      {QStringLiteral("A_earlier"), QStringLiteral("前期小計")},
        {QStringLiteral("change_pct"), QStringLiteral("增減 %")},
    };
    ReportTable t = *this;
    for (QString &c : t.columns)
        c = names.value(c, c);
    return t;
}
