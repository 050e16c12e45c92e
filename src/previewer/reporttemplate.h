#pragma once

#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <QVector>

// A report template (rtm/*.rtm): what the previewer prints, top to bottom.
//
// The file is UTF-8 text, one directive per line: a keyword, then its
// arguments separated by "|" (blanks around them are dropped). Blank lines
// and lines starting with "#" are ignored. Keywords:
//
//   page     | <size> | <orientation> | <margin mm>
//                 paper (A4, A5, B5, Letter, Legal), portrait or landscape,
//                 one margin on all four sides; default A4 | portrait | 12
//   font     | <family>[, <fallback>...] | <points>
//                 the report font, first installed family wins; default
//                 the system font at 10 points
//   title    | <text>       a large centred line
//   subtitle | <text>       a smaller centred line
//   text     | <left> [| <right>]
//                 a line of text, with an optional right-aligned part
//   grid     [| <rows> [| <points>]]
//                 the day table: each record of the data file fills one
//                 line, its left half from the left fields and its right
//                 half from the right fields of the column lines that
//                 follow; <rows> (0: as many as records) pads or cuts it to
//                 that many lines; <points> sets a smaller font for a wide
//                 table
//   column   | <heading> | <left field> | <right field> [| <total field>]
//                 a column of the grid above (headings repeat on both
//                 halves); a total field puts the column into the totals
//   totals   | <label>      one line with the total fields of the grid's
//                 columns, taken from the first record of the data file
//   image    | chart | <width %>
//                 the chart bitmap, at that share of the text width; left
//                 out (with a note) when the bitmap is missing
//   space    | <mm>         vertical space
//
// Text may hold placeholders: {title.<field>} (the title record,
// temp2.cds), {data.<field>} (first record of temp.cds), {date} (the day
// of printing, yyyy/MM/dd). Numbers (floating-point fields) print in the
// general format: shortest form, at most 15 significant digits, no
// thousands separator; null prints blank. Text fields print as they are.
struct ReportTemplate
{
    struct Column
    {
        QString heading;
        QString leftField;
        QString rightField;
        QString totalField; // empty: not in the totals
        int line = 0;
    };

    struct Item
    {
        enum Kind { Title, Subtitle, Text, Grid, Totals, Image, Space };
        Kind kind = Text;
        QString text;          // Title, Subtitle, Text (left part), Totals (label), Image (source)
        QString rightText;     // Text
        double number = 0;     // Image: width in percent; Space: millimetres; Grid: font points (0: the report's)
        int rows = 0;          // Grid: fixed line count, 0 = one per record
        QVector<Column> columns; // Grid
        int line = 0;          // line in the file, for error texts
    };

    QPageSize::PageSizeId pageSize = QPageSize::A4;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    double marginMm = 12;
    QStringList fontFamilies;
    double fontPoints = 10;
    QVector<Item> items;
    QString source; // the file it came from, for error texts

    // The grid's columns (the first grid), for the totals.
    const Item *grid() const;

    // Throws KeluError naming `source` and the line for any bad directive.
    static ReportTemplate parse(const QString &text, const QString &source);
    // Reads and parses a template file; KeluError when missing or bad.
    static ReportTemplate load(const QString &path);
};
