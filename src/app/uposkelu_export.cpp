// Saving the month as shown, as CSV or as an Excel workbook (chosen by the
// file type): Ctrl+E, or the context menu of the grids and the chart. The
// figures are the grids' texts, under the heading of the search they come
// from.
#include "uposkelu.h"

#include "monthreport.h"
#include "msgseam.h"
#include "paths.h"
#include "printjob.h"
#include "safefile.h"
#include "ui_TFPos_Kelu.h"
#include "xlsxexport.h"

#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QShortcut>
#include <QTableWidget>

namespace {
QString cellText(const QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = column < grid->columnCount() ? grid->item(row, column) : nullptr;
    return item ? item->text() : QString();
}
} // namespace

ReportTable TFPos_Kelu::shownTable() const
{
    const bool sales = Shown && Shown->sales;
    const int last = sales ? 5 : 4;
    QVector<MonthReport::Line> lines;
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        for (int r = 1; r < grid->rowCount(); ++r) {
            const QString day = cellText(grid, r, 0);
            if (day.trimmed().isEmpty())
                continue;
            QStringList cells{cellText(grid, r, 1), cellText(grid, r, 2), cellText(grid, r, 3)};
            cells << (sales ? cellText(grid, r, 4) : QString()) << cellText(grid, r, last);
            lines.append({day, cells});
        }
    }
    lines.append({QStringLiteral("total"),
                  {ui->Edit6->text(), ui->Edit7->text(), ui->Edit8->text(), sales ? ui->Edit1->text() : QString(),
                   ui->Edit9->text()}});
    const QString month = Shown ? Shown->month : monthText();
    ReportTable table = MonthReport::table(lines, month, sales);
    table.context = MonthReport::context(RepTitle, month, Shown ? Shown->filters : MonthSearch::Filters(), sales);
    return table;
}

bool TFPos_Kelu::exportShown(const QString &path)
{
    const ReportTable table = shownTable();
    QString error;
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
        error = XlsxExport::write(table, path);
    } else {
        // CSV for spreadsheets: a byte order mark, then the rows as kelu-report writes them.
        error = SafeFile::write(path, "\xEF\xBB\xBF" + table.csv().toUtf8());
    }
    if (error.isEmpty())
        return true;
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
            QAction *save = menu.addAction(QStringLiteral("匯出 Excel／CSV…"));
            save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
            save->setEnabled(Shown.has_value());
            connect(save, &QAction::triggered, this, [this] { exportClick(); });
            menu.exec(w->mapToGlobal(at));
        });
    }
}
