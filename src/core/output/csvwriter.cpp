// The CSV writer of a report table: RFC 4180 quoting, LF line ends, one
// header row; text cells a spreadsheet would run as formulas defused.
#include "reporttable.h"

#include "numberformat.h"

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
    case ReportTable::Cell::Count:
        // "-12.5" stays a number; only a cell that is no number is text.
        return csvField(isNumber(cell.text) ? cell.text : csvSafeText(cell.text));
    case ReportTable::Cell::Text:
        return csvField(csvSafeText(cell.text));
    case ReportTable::Cell::Empty:
        break;
    }
    return csvField(cell.text);
}

// Digits only, and a spreadsheet would not keep them as written.
bool changedAsNumber(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return (text.size() > 1 && text.startsWith(QLatin1Char('0'))) || text.size() > 11;
}

QString tableCsv(const ReportTable &t, bool forSpreadsheet)
{
    QStringList header;
    for (const QString &c : t.columns)
        header << csvField(c);
    QString out = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const QVector<ReportTable::Cell> &row : t.rows) {
        QStringList fields;
        for (const ReportTable::Cell &c : row) {
            // Only digits between the quotes: nothing a formula could run.
            if (forSpreadsheet && c.kind == ReportTable::Cell::Text && changedAsNumber(c.text))
                fields << csvField(QStringLiteral("=\"%1\"").arg(c.text));
            else
                fields << csvCell(c);
        }
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out;
}
} // namespace

QString ReportTable::csv() const { return tableCsv(*this, false); }

QByteArray ReportTable::spreadsheetCsv() const { return "\xEF\xBB\xBF" + tableCsv(*this, true).toUtf8(); }

