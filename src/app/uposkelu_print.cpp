#include "uposkelu.h"

#include "daychart.h"
#include "msgseam.h"
#include "printjob.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QChartView>


namespace {
QString cellText(const QTableWidget *grid, int row, int column)
{
    if (column >= grid->columnCount())
        return QString();
    const QTableWidgetItem *item = grid->item(row, column);
    return item ? item->text() : QString();
}

// What the window shows now, read when the print starts. The month, filters
// and sales column are those of the search whose figures the grids show:
// texts typed since would put another month's heading over these figures.
PrintSnapshot takeSnapshot(const TFPos_Kelu &w)
{
    PrintSnapshot s;
    const bool blank = w.monthText() == w.DM.Blank_YM;
    s.month = blank || !w.Shown ? w.monthText() : w.Shown->month;
    s.cashierCode = w.Shown ? w.Shown->filters.cashier : w.ui->Lab_No->text();
    s.machine = w.Shown ? w.Shown->filters.reg : w.ui->Edit3->text();
    s.shiftCode = w.Shown ? w.Shown->filters.shift : w.ui->Wrk_No->text();
    s.salesColumn = w.Shown ? w.Shown->sales : w.ui->bsSkinCheckRadioBox1->isChecked();
    for (int line = 1; line <= PrintSnapshot::Lines; ++line) {
        for (int c = 0; c < PrintSnapshot::Columns; ++c) {
            s.left[line - 1][c] = cellText(w.ui->P1SG, line, c);
            s.right[line - 1][c] = cellText(w.ui->P2SG, line, c);
        }
    }
    s.sumY = w.ui->Edit6->text();
    s.sumN = w.ui->Edit7->text();
    s.sumU = w.ui->Edit8->text();
    s.sumA = w.ui->Edit9->text();
    s.sumS = w.ui->Edit1->text();
    return s;
}

// The zeros a print put into blank amount cells stay on screen.
void writeBackAmounts(const PrintSnapshot &s, QTableWidget *grid, const QVector<QStringList> &lines)
{
    for (int line = 1; line <= PrintSnapshot::Lines; ++line) {
        for (int c : s.amountColumns()) {
            if (c >= grid->columnCount())
                continue;
            const QString text = lines.at(line - 1).value(c);
            if (cellText(grid, line, c) != text)
                TFPos_Kelu::gridCell(grid, line, c)->setText(text);
        }
    }
}

} // namespace

void TFPos_Kelu::setupPrinting()
{
    // Nothing to prepare: every print builds its table, files and library
    // handle afresh and leaves nothing behind but the hand-off files.
}

void TFPos_Kelu::SpeedButton2Click()
{
    PrintSnapshot snapshot = takeSnapshot(*this);

    PrintJob::Settings settings;
    settings.libraryPath = PreviewerLibrary;
    settings.chartPath = ChartBitmapPath;
    settings.repTitle = RepTitle;
    settings.textPage = ui->PageControl1->currentWidget() == ui->bsSkinTabSheet1;
    settings.clock = PrintClock;
    settings.drawChart = [this](const QString &path) {
        QWidget *chart = DBChart1;
        if (!chart)
            chart = findChild<QWidget *>(QStringLiteral("DBChart1Host"));
        DayChart::saveBitmap(chart, path);
    };
    PrintJob job(DM, settings);

    PrintJob::Outcome outcome = PrintJob::Outcome::Done;
    QString error;
    try {
        outcome = job.run(snapshot);
    } catch (const KeluError &e) {
        error = e.text();
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    }
    TableName = job.tableName();
    ClientDataSet1.clear();
    writeBackAmounts(snapshot, ui->P1SG, snapshot.left);
    writeBackAmounts(snapshot, ui->P2SG, snapshot.right);

    // The print table is already dropped when any of these is shown.
    if (!error.isEmpty()) {
        MsgSeam::error(this, error, MsgSeam::PrintFailed);
        return;
    }
    if (outcome == PrintJob::Outcome::BlankMonth) {
        MsgSeam::message(this, PrintJob::blankMonthText());
    } else if (outcome == PrintJob::Outcome::NoRows) {
        MsgSeam::message(this, PrintJob::noRowsText());
        ShownPrintable = false;
        ui->SpeedButton2->setEnabled(false);
    }
}
