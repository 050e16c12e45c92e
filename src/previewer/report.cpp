/*
 * Turns a report template, two data sets and an optional chart bitmap into HTML, then into printed
 * or PDF pages. fromHandOff reads the settings that name the template and the data files, builds
 * the Report and renders it once, so a template that names an absent field fails at once rather
 * than at print time. html walks the template's items in order, expanding placeholders and laying
 * each grid out as two halves side by side. print lays that HTML out on the printer itself, with
 * the chart registered under ChartResource; writePdf prints into a private temporary folder,
 * checks the file's end mark, then hands it to SafeFile.
 */
#include "report.h"

#include "safefile.h"

#include "keluerror.h"
#include "numberformat.h"
#include "rpttempini.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

namespace {

// The one name for the chart: html puts it in the img src and print registers the bitmap under it,
// so the two must stay the same.
const QString ChartResource = QStringLiteral("kelu-chart:bitmap");

QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// Share of the text width for each column of one grid half.
QVector<double> halfWidths(int columns, bool firstIsDay)
{
    // Each half gets 50% split evenly; with a day column first, the day takes 5% and the rest
    // share 45%. For example, 4 columns give 5, 15, 15, 15 with a day and 12.5 each without one; a
    // single column keeps 50.
    QVector<double> w(columns, 50.0 / columns);
    if (firstIsDay && columns > 1) {
        const double day = 5.0;
        w[0] = day;
        for (int i = 1; i < columns; ++i)
            w[i] = (50.0 - day) / (columns - 1);
    }
    return w;
}

QString percent(double v)
{
    // Two decimals for HTML widths, so 12.5 becomes "12.50%".
    return QString::number(v, 'f', 2) + QLatin1Char('%');
}

} // namespace

Report::Report(ReportTemplate tmpl, DataSetFile rows, DataSetFile title, QString chartPath)
    : m_template(std::move(tmpl)), m_rows(std::move(rows)), m_title(std::move(title)), m_chartPath(std::move(chartPath))
{
}

Report Report::fromHandOff(const QString &programDir, const QString &chartPath)
{
    const RptTempIni::Settings s = RptTempIni::read(programDir);
    ReportTemplate tmpl = ReportTemplate::load(s.path);
    DataSetFile rows = DataSetFile::read(s.tempFile);
    DataSetFile title = DataSetFile::read(s.tempFile2);
    Report report(std::move(tmpl), std::move(rows), std::move(title), chartPath);
    // The HTML is thrown away: this render only makes every missing field throw KeluError now. The
    // sizes only scale the chart, which does not matter here.
    report.html(700, 1000); // every field the template names must be there
    return report;
}

QString Report::documentTitle() const
{
    // The caption is Field0 of the first title record; an empty caption falls back to 報表.
    const QString caption = m_title.value(0, QStringLiteral("Field0")).toString();
    return caption.isEmpty() ? QStringLiteral("報表") : caption;
}

QString Report::month() const
{
    // Field1's text after its first colon, trimmed; "月份: 2003/01" gives "2003/01", and text with
    // no colon gives "".
    const QString text = m_title.value(0, QStringLiteral("Field1")).toString();
    const int colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : text.mid(colon + 1).trimmed();
}

QString Report::formatNumber(const QVariant &value)
{
    // A null value prints as an empty cell rather than as 0.
    if (value.isNull())
        return QString();
    return NumberFormat::general(value.toDouble());
}

bool Report::isNumeric(const DataSetFile &ds, const QString &field, int line) const
{
    // An absent field throws instead of returning false. Comparing the address with m_title tells
    // the message which data set lacked it.
    const int f = ds.fieldIndex(field);
    if (f < 0) {
        const QString file = &ds == &m_title ? QStringLiteral("title record") : QStringLiteral("data file");
        throw KeluError(QStringLiteral("Report template %1, line %2: the %3 has no field %4")
                            .arg(QDir::toNativeSeparators(m_template.source), QString::number(line), file, field));
    }
    // Only Double fields count as numeric; every other type is printed as plain text.
    return ds.fields().at(f).type == DataSetFile::FieldType::Double;
}

QString Report::cellText(const DataSetFile &ds, int record, const QString &field, int line) const
{
    const bool numeric = isNumeric(ds, field, line);
    const QVariant v = ds.value(record, field);
    // Numeric values go through the general number format; all others print as their string form.
    return numeric ? formatNumber(v) : v.toString();
}

QString Report::expand(const QString &text, int line) const
{
    // Matches {name} or {name.field}. Only {date}, {title.X} and {data.X} are known; {date.X},
    // {title} or any other name throws. Both title and data read record 0.
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z]+)(?:\\.([A-Za-z0-9_]+))?\\}"));
    QString out;
    qsizetype pos = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Literal text between placeholders is escaped as well as the values, so template text
        // cannot add markup.
        out += esc(text.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        // The source is lowercased, so {Title.Field0} and {title.Field0} mean the same.
        const QString source = m.captured(1).toLower();
        const QString field = m.captured(2);
        QString value;
        if (source == QLatin1String("date") && field.isEmpty())
            value = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
        else if (source == QLatin1String("title") && !field.isEmpty())
            value = cellText(m_title, 0, field, line);
        else if (source == QLatin1String("data") && !field.isEmpty())
            value = cellText(m_rows, 0, field, line);
        else
            throw KeluError(QStringLiteral("Report template %1, line %2: unknown placeholder %3")
                                .arg(QDir::toNativeSeparators(m_template.source), QString::number(line),
                                     m.captured(0)));
        out += esc(value);
    }
    out += esc(text.mid(pos));
    return out;
}

QString Report::html(double textWidthPx, double textHeightPx) const
{
    QString h;
    h += QStringLiteral("<html><body>");
    const QString cellStyle = QStringLiteral("border-collapse:collapse; border-style:solid; border-color:#000000;");
    // A heavier line between days 01-16 and 17-31.
    const QString halfRule = QStringLiteral(" border-left-width:2.5px; border-left-style:solid;");

    // Items are written in template order; each case appends one block of HTML.
    for (const ReportTemplate::Item &item : m_template.items) {
        switch (item.kind) {
        case ReportTemplate::Item::Title:
            // Title text is 1.7 times the template's font size; 10pt gives 17pt. Subtitles use
            // 1.35, giving 13.5pt.
            h += QStringLiteral("<p align=\"center\" style=\"font-size:%1pt; font-weight:bold; margin-top:0; "
                                "margin-bottom:4pt; white-space:pre-wrap;\">%2</p>")
                     .arg(m_template.fontPoints * 1.7)
                     .arg(expand(item.text, item.line));
            break;
        case ReportTemplate::Item::Subtitle:
            h += QStringLiteral("<p align=\"center\" style=\"font-size:%1pt; font-weight:bold; margin-top:0; "
                                "margin-bottom:8pt; white-space:pre-wrap;\">%2</p>")
                     .arg(m_template.fontPoints * 1.35)
                     .arg(expand(item.text, item.line));
            break;
        case ReportTemplate::Item::Text:
            h += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"1\" "
                                "style=\"margin-bottom:3pt;\"><tr>"
                                "<td style=\"white-space:pre-wrap;\">%1</td>"
                                "<td align=\"right\" style=\"white-space:pre-wrap;\">%2</td></tr></table>")
                     .arg(expand(item.text, item.line), expand(item.rightText, item.line));
            break;
        case ReportTemplate::Item::Grid: {
            const int n = item.columns.size();
            // A first column whose left field is not numeric counts as the day column and gets the
            // narrow 5% width.
            const bool firstIsDay = !isNumeric(m_rows, item.columns.first().leftField, item.columns.first().line);
            const QVector<double> widths = halfWidths(n, firstIsDay);
            // A positive number sets the grid's font size in points; otherwise the grid keeps the
            // document font.
            const QString fontSize = item.number > 0 ? QStringLiteral(" font-size:%1pt;").arg(item.number) : QString();
            h += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                                "style=\"%1 margin-top:4pt;%2\"><tr>")
                     .arg(cellStyle, fontSize);
            // The headings are written once for each half; the right half's first heading gets the
            // heavier left rule.
            for (int half = 0; half < 2; ++half) {
                for (int c = 0; c < n; ++c) {
                    h += QStringLiteral("<th bgcolor=\"#e4e4e4\" width=\"%1\" align=\"center\" style=\"%3\">%2</th>")
                             .arg(percent(widths.at(c)), esc(item.columns.at(c).heading),
                                  half == 1 && c == 0 ? halfRule : QString());
                }
            }
            h += QStringLiteral("</tr>");
            // A positive row count is fixed: with fewer records the rest are blank cells, and
            // extra records are left out. Zero prints every record.
            const int lines = item.rows > 0 ? item.rows : m_rows.recordCount();
            for (int r = 0; r < lines; ++r) {
                h += QStringLiteral("<tr>");
                for (int half = 0; half < 2; ++half) {
                    for (int c = 0; c < n; ++c) {
                        const ReportTemplate::Column &col = item.columns.at(c);
                        const QString &field = half == 0 ? col.leftField : col.rightField;
                        // Fields are checked for every cell, including blank padding rows, so a
                        // bad right-half field still throws.
                        const bool numeric = isNumeric(m_rows, field, col.line);
                        const QString text = r < m_rows.recordCount() ? cellText(m_rows, r, field, col.line)
                                                                      : QString();
                        // Amounts never break; a long one widens its column instead.
                        const QString style = (numeric ? QStringLiteral("white-space:nowrap;") : QString())
                            + (half == 1 && c == 0 ? halfRule : QString());
                        // Numbers are right-aligned on white; text is centered on light grey.
                        if (numeric)
                            h += QStringLiteral("<td align=\"right\" style=\"%2\">%1</td>").arg(esc(text), style);
                        else
                            h += QStringLiteral("<td align=\"center\" bgcolor=\"#f4f4f4\" style=\"%2\">%1</td>")
                                     .arg(esc(text), style);
                    }
                }
                h += QStringLiteral("</tr>");
            }
            h += QStringLiteral("</table>");
            break;
        }
        case ReportTemplate::Item::Totals: {
            // Totals reuse the grid's columns, keeping only those that name a total field.
            const ReportTemplate::Item *grid = m_template.grid();
            QVector<const ReportTemplate::Column *> cols;
            for (const ReportTemplate::Column &c : grid->columns) {
                if (!c.totalField.isEmpty())
                    cols.append(&c);
            }
            const double labelWidth = 16;
            // The label takes 16% and the total columns share the rest; 4 columns get 21% each.
            const double each = (100 - labelWidth) / cols.size();
            h += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                                "style=\"%1 margin-top:8pt;\"><tr><th bgcolor=\"#e4e4e4\" width=\"%2\"></th>")
                     .arg(cellStyle, percent(labelWidth));
            for (const ReportTemplate::Column *c : cols) {
                h += QStringLiteral("<th bgcolor=\"#e4e4e4\" width=\"%1\" align=\"center\">%2</th>")
                         .arg(percent(each), esc(c->heading));
            }
            h += QStringLiteral("</tr><tr><td align=\"center\" bgcolor=\"#f4f4f4\"><b>%1</b></td>")
                     .arg(expand(item.text, item.line));
            for (const ReportTemplate::Column *c : cols) {
                // Every row carries the month's totals; the first is as good as any.
                h += QStringLiteral("<td align=\"right\"><b>%1</b></td>")
                         .arg(esc(cellText(m_rows, 0, c->totalField, c->line)));
            }
            h += QStringLiteral("</tr></table>");
            break;
        }
        case ReportTemplate::Item::Image: {
            // A chart that is unset or fails to load is replaced by an italic note showing its
            // path.
            const QImage image = m_chartPath.isEmpty() ? QImage() : QImage(m_chartPath);
            if (image.isNull()) {
                h += QStringLiteral("<p align=\"center\" style=\"margin-top:8pt;\"><i>（無圖表：%1）</i></p>")
                         .arg(esc(QDir::toNativeSeparators(m_chartPath)));
                break;
            }
            // The width is the item's number as a percent of the text width, and the height keeps
            // the bitmap's aspect; qMax avoids dividing by a zero width. With a 700×1000 area and
            // 80: w=560; a 400×600 bitmap gives ht=840, over the 450 cap, so w becomes 300 and ht
            // 450.
            double w = textWidthPx * item.number / 100.0;
            double ht = w * image.height() / qMax(1, image.width());
            // A tall bitmap must not push the picture onto a page of its own.
            const double maxHeight = textHeightPx * 0.45;
            if (ht > maxHeight) {
                w *= maxHeight / ht;
                ht = maxHeight;
            }
            h += QStringLiteral("<p align=\"center\" style=\"margin-top:8pt;\"><img src=\"%1\" width=\"%2\" "
                                "height=\"%3\"></p>")
                     .arg(ChartResource)
                     .arg(qRound(w))
                     .arg(qRound(ht));
            break;
        }
        case ReportTemplate::Item::Space:
            // The item's number is millimetres turned into points: 10 gives 28.3pt.
            h += QStringLiteral("<p style=\"margin:0; font-size:1pt; margin-top:%1pt;\">&nbsp;</p>")
                     .arg(item.number * 72.0 / 25.4, 0, 'f', 1);
            break;
        }
    }
    h += QStringLiteral("</body></html>");
    return h;
}

void Report::setUpPrinter(QPrinter &printer) const
{
    // One template margin, in millimetres, is used for all four sides.
    const QMarginsF margins(m_template.marginMm, m_template.marginMm, m_template.marginMm, m_template.marginMm);
    printer.setPageLayout(QPageLayout(QPageSize(m_template.pageSize), m_template.orientation, margins,
                                      QPageLayout::Millimeter));
    printer.setDocName(documentTitle());
}

void Report::print(QPrinter *printer) const
{
    QTextDocument doc;
    // Laid out on the printer itself: the same metrics it will be drawn with.
    doc.documentLayout()->setPaintDevice(printer);
    QFont font;
    if (!m_template.fontFamilies.isEmpty())
        font.setFamilies(m_template.fontFamilies);
    font.setPointSizeF(m_template.fontPoints);
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    const QImage chart = m_chartPath.isEmpty() ? QImage() : QImage(m_chartPath);
    if (!chart.isNull())
        doc.addResource(QTextDocument::ImageResource, QUrl(ChartResource), chart);
    // Image sizes in the HTML are in 1/96 inch; the layout scales them.
    const double textWidthPx = printer->width() * 96.0 / printer->logicalDpiX();
    const double textHeightPx = printer->height() * 96.0 / printer->logicalDpiY();
    doc.setHtml(html(textWidthPx, textHeightPx));
    // The page size is in the printer's own units, so the document's pages match the printer's
    // pages.
    doc.setPageSize(QSizeF(printer->width(), printer->height()));
    doc.print(printer);
}

void Report::writePdf(const QString &pdfPath) const
{
    const QString shown = QDir::toNativeSeparators(pdfPath);
    const QFileInfo target(pdfPath);
    // Checked first, so a missing folder gets its own message instead of failing later in the
    // printer.
    if (!target.absoluteDir().exists())
        throw KeluError(QStringLiteral("Cannot write PDF file %1: the folder does not exist").arg(shown));
    // Made in a private folder of its own, checked, then handed to the one
    // file writer, which treats the target as every other output does.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-pdf-XXXXXX"));
    if (!work.isValid())
        throw KeluError(QStringLiteral("Cannot write PDF file %1: %2").arg(shown, work.errorString()));
    // The file is only named here; QPrinter creates it in the temporary folder.
    QFile part(work.filePath(QStringLiteral("report.pdf")));

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(part.fileName());
    setUpPrinter(printer);
    print(&printer);

    // The PDF writer reports no write errors: a full disk shows as a file
    // that lacks its end-of-file mark.
    QFile written(part.fileName());
    bool complete = false;
    if (written.open(QIODevice::ReadOnly) && written.size() > 0) {
        // Only the last 64 bytes are searched for %%EOF; a file that cannot be opened or is empty
        // counts as incomplete.
        written.seek(qMax<qint64>(0, written.size() - 64));
        complete = written.read(64).contains("%%EOF");
    }
    written.close();
    if (!complete)
        throw KeluError(QStringLiteral("Cannot write PDF file %1: the file could not be written completely (disk full?)")
                            .arg(shown));
    // Only a complete file reaches the target; the temporary folder is removed when work goes out
    // of scope.
    const QString error = SafeFile::writeFrom(part.fileName(), pdfPath);
    if (!error.isEmpty())
        throw KeluError(QStringLiteral("Cannot write PDF file %1: %2").arg(shown, error));
}
