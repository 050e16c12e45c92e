// Saving the month as shown, as CSV or as an Excel workbook (chosen by the
// file type): Ctrl+E, or the context menu of the grids and the chart. The
// figures are those of the shown search (its month, filters and sales
// column), read again as kelu-report reads them, with every digit.
#include "uposkelu.h"

#include "monthreport.h"
#include "msgseam.h"
#include "paths.h"
#include "printjob.h"
#include "safefile.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"
#include "xlsxexport.h"

#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QShortcut>
#include <QTableWidget>

ReportPipeline::Request TFPos_Kelu::shownRequest() const
{
    ReportPipeline::Request request;
    if (Shown) {
        PeriodReport::parseMonth(Shown->month, &request.range.first);
        request.filters = Shown->filters;
        request.sales = Shown->sales;
    }
    request.range.last = request.range.first.addMonths(1).addDays(-1);
    request.oneMonth = true;
    request.shops = QStringList{DM.PosServer.connectionName()};
    request.store = DM.PosServer.storePath();
    return request;
}

bool TFPos_Kelu::exportShown(const QString &path)
{
    // The shown search's figures through the same steps as kelu-report:
    // request, figures, table, writer.
    const ReportPipeline::Request request = shownRequest();
    ReportTable table;
    QString error;
    try {
        // For people who open the file: the grids' headings.
        table = ReportPipeline::table(request, ReportPipeline::read(request)).withChineseHeadings();
    } catch (const KeluError &e) {
        error = e.text();
    }
    if (error.isEmpty()) {
        if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
            error = XlsxExport::write(table, path);
        else // CSV for spreadsheets: a byte order mark, then the rows as kelu-report writes them.
            error = SafeFile::write(path, "\xEF\xBB\xBF" + table.csv().toUtf8());
    }
    if (error.isEmpty()) {
        // Said for a while in the status line, then its usual text again.
        ui->StatusBar1->showMessage(QStringLiteral("  已匯出：%1").arg(QDir::toNativeSeparators(path)), 15000);
        return true;
    }
    MsgSeam::error(this, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error), MsgSeam::SaveFailed);
    return false;
}

void TFPos_Kelu::exportClick()
{
    if (!Shown) {
        MsgSeam::message(this, QStringLiteral("請先搜尋，再匯出畫面上的數據。"));
        return;
    }
    QString name = PrintJob::caption() + QLatin1Char('_') + Shown->month;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    QString filter = QStringLiteral("Excel 活頁簿 (*.xlsx)");
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("匯出"), QDir(Paths::documentsDirectory()).filePath(name + QStringLiteral(".xlsx")),
                                                QStringLiteral("Excel 活頁簿 (*.xlsx);;CSV (*.csv)"), &filter);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("xlsx") && suffix != QLatin1String("csv"))
        path += filter.contains(QLatin1String("csv")) ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    exportShown(path);
}

void TFPos_Kelu::setupExport()
{
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(shortcut, &QShortcut::activated, this, [this] { exportClick(); });
    for (QWidget *w : {static_cast<QWidget *>(ui->P1SG), static_cast<QWidget *>(ui->P2SG),
                       static_cast<QWidget *>(DBChart1)}) {
        if (!w)
            continue;
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint &at) {
            QMenu menu(this);
            if (auto *grid = qobject_cast<QTableWidget *>(w)) {
                const int row = grid->rowAt(at.y());
                QAction *receipts = menu.addAction(QStringLiteral("當日收銀明細"));
                receipts->setShortcut(QKeySequence(Qt::Key_F4));
                const QTableWidgetItem *day = row > 0 ? grid->item(row, 0) : nullptr;
                receipts->setEnabled(Shown.has_value() && day && !day->text().trimmed().isEmpty());
                connect(receipts, &QAction::triggered, this, [this, grid, row] { openDayDetail(grid, row); });
            }
            QAction *save = menu.addAction(QStringLiteral("匯出 Excel／CSV…"));
            save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
            save->setEnabled(Shown.has_value());
            connect(save, &QAction::triggered, this, [this] { exportClick(); });
            menu.exec(w->mapToGlobal(at));
        });
    }
}
