/*
 * Turns a ReportTable into an .xlsx workbook with libxlsxwriter and hands it to SafeFile. The
 * workbook is built in a fresh temporary folder. It holds the caption, the context lines, a blank
 * row and a bold heading row frozen in view, then the body rows, the last of which is styled as
 * the totals. Each cell kind picks a number format and can widen its column. workbook_close()
 * writes the file, and SafeFile::writeFrom() copies it to `path` before `work` removes the
 * temporary folder. Returns "" on success, else the reason.
 */
#include "xlsxexport.h"

#include "safefile.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>

QString XlsxExport::write(const ReportTable &table, const QString &path)
{
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(target.absolutePath()));
    // A sheet holds 1,048,576 rows: a longer report is refused, never cut.
    const qint64 rows = 1 + table.context.size() + 1 + 1 + table.rows.size();
    if (rows > MaxRows)
        return QStringLiteral("the report has %1 rows and a worksheet holds at most %2; use csv, or a shorter range")
            .arg(rows)
            .arg(MaxRows);
    // Made in a private folder, then handed to the one file writer.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-xlsx-XXXXXX"));
    if (!work.isValid())
        return work.errorString();
    QFile part(work.filePath(QStringLiteral("report.xlsx")));

    const QByteArray file = QFile::encodeName(part.fileName());
    // libxlsxwriter writes to this name only at workbook_close(); until then the whole workbook is
    // held in `book`.
    lxw_workbook *book = workbook_new(file.constData());
    if (!book)
        return QStringLiteral("cannot create the workbook");
    // Excel allows at most 31 characters in a sheet name; an empty caption passes nullptr, so the
    // library picks its default name.
    const QByteArray sheetName = table.caption.left(31).toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(book, sheetName.isEmpty() ? nullptr : sheetName.constData());

    lxw_format *title = workbook_add_format(book);
    format_set_bold(title);
    format_set_font_size(title, 14);
    // Body cells by their number format; the total row's are bold under a rule.
    auto cellFormat = [book](const char *numFormat, bool total) {
        lxw_format *f = workbook_add_format(book);
        if (total) {
            format_set_bold(f);
            format_set_top(f, LXW_BORDER_THIN);
        }
        if (numFormat)
            format_set_num_format(f, numFormat);
        return f;
    };
    lxw_format *number = cellFormat("#,##0.00", false);
    lxw_format *totalText = cellFormat(nullptr, true);
    lxw_format *totalNumber = cellFormat("#,##0.00", true);
    lxw_format *count = cellFormat("#,##0", false);
    lxw_format *totalCount = cellFormat("#,##0", true);
    lxw_format *percent = cellFormat("0.0", false);
    lxw_format *date = cellFormat("yyyy/mm/dd", false);
    // Headings under a rule; those of number columns stand over their
    // numbers, on the right.
    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    format_set_bottom(bold, LXW_BORDER_THIN);
    lxw_format *boldRight = workbook_add_format(book);
    format_set_bold(boldRight);
    format_set_bottom(boldRight, LXW_BORDER_THIN);
    format_set_align(boldRight, LXW_ALIGN_RIGHT);
    // Printed across the page, as wide as the paper.
    worksheet_set_landscape(sheet);
    // One page wide and any number of pages tall, since 0 leaves the height free.
    worksheet_fit_to_pages(sheet, 1, 0);

    lxw_row_t row = 0;
    worksheet_write_string(sheet, row++, 0, table.caption.toUtf8().constData(), title);
    for (const QString &line : table.context)
        worksheet_write_string(sheet, row++, 0, line.toUtf8().constData(), nullptr);
    // Leaves a blank row between the heading lines and the table.
    ++row;
    const lxw_row_t headerRow = row;
    QVector<int> width(table.columns.size(), 8);
    for (int c = 0; c < table.columns.size(); ++c) {
        // The heading's alignment follows the kind of that column's cell in the last row, the
        // totals row; with no rows, every heading takes `bold`.
        const ReportTable::Cell::Kind kind =
            table.rows.isEmpty() ? ReportTable::Cell::Text : table.rows.last().value(c).kind;
        const bool number = kind == ReportTable::Cell::Amount || kind == ReportTable::Cell::Percent
                            || kind == ReportTable::Cell::Count;
        worksheet_write_string(sheet, row, lxw_col_t(c), table.columns.at(c).toUtf8().constData(),
                               number ? boldRight : bold);
        // Columns start 8 wide and grow to the heading's display width plus 2.
        width[c] = std::max(width[c], displayWidth(table.columns.at(c)) + 2);
    }
    ++row;
    for (int r = 0; r < table.rows.size(); ++r, ++row) {
        // The last row is styled as the totals row, whatever it holds.
        const bool total = r == table.rows.size() - 1;
        const QVector<ReportTable::Cell> &cells = table.rows.at(r);
        for (int c = 0; c < cells.size(); ++c) {
            const ReportTable::Cell &cell = cells.at(c);
            switch (cell.kind) {
            case ReportTable::Cell::Amount:
                worksheet_write_number(sheet, row, lxw_col_t(c), cell.value, total ? totalNumber : number);
                // Shown with grouping and two decimals: about 1.4 times the digits.
                width[c] = std::max(width[c], int(cell.text.size() * 1.4) + 2);
                break;
            case ReportTable::Cell::Percent:
                worksheet_write_number(sheet, row, lxw_col_t(c), cell.value, percent);
                break;
            case ReportTable::Cell::Count:
                worksheet_write_number(sheet, row, lxw_col_t(c), cell.value, total ? totalCount : count);
                width[c] = std::max(width[c], int(cell.text.size() * 1.4) + 2);
                break;
            case ReportTable::Cell::Text: {
                // A day of a range by day as a date a spreadsheet can count with
                // (its calendar starts in 1900).
                const QDate day = QDate::fromString(cell.text, QStringLiteral("yyyy/MM/dd"));
                // Only text of exactly this form becomes a date: "2003/02/30" fails QDate and
                // stays a string, and so does any day before 1900.
                if (day.isValid() && day.year() >= 1900) {
                    lxw_datetime when = {day.year(), day.month(), day.day(), 0, 0, 0};
                    worksheet_write_datetime(sheet, row, lxw_col_t(c), &when, date);
                } else {
                    worksheet_write_string(sheet, row, lxw_col_t(c), cell.text.toUtf8().constData(),
                                           total ? totalText : nullptr);
                }
                // The column width comes from the text, even when the cell was written as a date.
                width[c] = std::max(width[c], displayWidth(cell.text) + 2);
                break;
            }
            case ReportTable::Cell::Empty:
                // In the totals row an empty cell still gets the bold top-rule format, so the rule
                // runs across every column; empty cells in other rows are left unwritten.
                if (total)
                    worksheet_write_blank(sheet, row, lxw_col_t(c), totalText);
                break;
            }
        }
    }
    for (int c = 0; c < width.size(); ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width.at(c), nullptr);
    // Freezing just below the heading keeps the caption, context and heading rows in sight while
    // the body scrolls.
    worksheet_freeze_panes(sheet, headerRow + 1, 0);

    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR)
        return QString::fromUtf8(lxw_strerror(closed));
    // A zero-length result after a successful close is refused rather than copied over `path`.
    if (QFileInfo(part.fileName()).size() == 0)
        return QStringLiteral("the workbook could not be written completely (disk full?)");
    // Returning ends the life of `work`, which deletes the temporary folder once the copy is done.
    return SafeFile::writeFrom(part.fileName(), path);
}
