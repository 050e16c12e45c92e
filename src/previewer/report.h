#pragma once

#include "cdsfile.h"
#include "reporttemplate.h"

#include <QString>
#include <QVariant>

class QPrinter;

// One printed report: a template filled from the print rows (temp.cds), the
// title record (temp2.cds) and the chart bitmap. It is laid out anew for
// every printer it goes to (preview, paper, PDF), with the printer as the
// layout's paint device, so fonts and images come out at their real size.
class Report
{
public:
    Report(ReportTemplate tmpl, DataSetFile rows, DataSetFile title, QString chartPath);

    // What ShowForm prints: rpttemp.ini in `programDir` names the template
    // ("path") and the two data files. Throws KeluError when a file is
    // missing or bad, or when the template names a field the data lacks.
    static Report fromHandOff(const QString &programDir, const QString &chartPath);

    const ReportTemplate &reportTemplate() const { return m_template; }
    // The report's name for window titles and PDF metadata.
    QString documentTitle() const;
    // The month of the title record ("2003/01"), "" when it has none.
    QString month() const;

    // The report as HTML for a text area of the given size (in 1/96 inch),
    // which sizes the chart image. Throws KeluError for a template
    // placeholder or column naming a field that is not in the data.
    QString html(double textWidthPx, double textHeightPx) const;

    // Paper, orientation and margins of the template.
    void setUpPrinter(QPrinter &printer) const;
    // Prints to a printer already set up (see setUpPrinter).
    void print(QPrinter *printer) const;
    // Sets up a PDF printer itself; throws KeluError when the file cannot
    // be written.
    void writePdf(const QString &pdfPath) const;

    // The grids' general number format (NumberFormat::general); null gives "".
    static QString formatNumber(const QVariant &value);

private:
    QString expand(const QString &text, int line) const;
    QString cellText(const DataSetFile &ds, int record, const QString &field, int line) const;
    bool isNumeric(const DataSetFile &ds, const QString &field, int line) const;

    ReportTemplate m_template;
    DataSetFile m_rows;
    DataSetFile m_title;
    QString m_chartPath;
};
