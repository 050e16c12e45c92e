#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// A report as rows of cells, written as CSV, an aligned text table or a
// spreadsheet: the window's export and kelu-report share it.
struct ReportTable
{
    struct Cell
    {
        enum Kind { Text, Amount, Percent, Count, Empty };
        Kind kind = Empty;
        QString text;    // as shown (amounts from units exactly, grid cells as the grid shows them)
        double value = 0; // Amount and Percent: the number
        static Cell textCell(const QString &t) { return {Text, t, 0}; }
        static Cell amount(qint64 units); // every digit, beyond the grids' 15
        static Cell percent(const QString &shown);    // "" stays empty
        static Cell count(qint64 n) { return {Count, QString::number(n), double(n)}; } // whole things (receipts)
        static Cell empty() { return {}; }
    };

    QString caption;      // "收銀每日營業狀況"
    QStringList context;  // the shop's report title, the month or range, the filters
    QStringList columns;  // CSV header names
    QVector<QVector<Cell>> rows; // the last row is the totals row
    int keyColumns = 1;   // leading text columns (day, or shop and day)

    // RFC 4180: fields with a comma, quote or line break are quoted, quotes
    // doubled; lines end in LF as before. Without the heading lines, as
    // scripts read it. Text that a spreadsheet would run as a formula is
    // defused (csvSafeText); amounts stay numbers.
    QString csv() const;
    // CSV for people who open it in a spreadsheet program: a UTF-8 byte
    // order mark first (without it Chinese arrives garbled), and a text cell
    // that the program would read as a number and change (a leading zero
    // dropped, 12 digits and more shown as 2.00301E+11) written as ="..."
    // so it stays as it is. Otherwise as csv().
    QByteArray spreadsheetCsv() const;
    // The caption, the context and the rows, figures right-aligned and
    // text columns left (wide characters take two places).
    QString text() const;
    // The same table under the grids' Chinese headings (日, Ｙ 金額, ...),
    // and the weekdays as 一 .. 日, for people who open the file; the short
    // codes stay for scripts.
    ReportTable withChineseHeadings() const;
    // A day's flag code ("high", "low", "missing") as people read it
    // ("偏高", "偏低", "無資料"); "" for none.
    static QString flagWord(const QString &code);
};

// A CSV field as RFC 4180 wants it.
QString csvField(const QString &field);
// A text cell for CSV that no spreadsheet runs as a formula: a text that
// starts with "=", "+", "-", "@", a tab or a CR gets a leading "'" (OWASP's
// advice against CSV injection); anything else is left as it is.
QString csvSafeText(const QString &text);
// Columns a text takes in a terminal.
int displayWidth(const QString &text);
