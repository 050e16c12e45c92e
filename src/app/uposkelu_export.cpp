// Saving the month as shown, as CSV or as an Excel workbook (chosen by the
// file type): Ctrl+E, or the context menu of the grids and the chart. The
// figures are the shown search's, as it wrote them into the grids and the
// total fields; nothing is read again.
#include "uposkelu.h"

#include "monthreport.h"
#include "numberformat.h"
#include "exportpath.h"
#include "msgseam.h"
#include "printjob.h"
#include "safefile.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"
#include "xlsxexport.h"

#include <QChartView>
#include <QDir>
#include <QMenu>
#include <QShortcut>
#include <QTableWidget>

#include <algorithm>

ReportTable TFPos_Kelu::shownTable() const
{
    ReportTable t;
    if (!Shown)
        return t;
    t.caption = PrintJob::caption();
    t.context = MonthReport::context(RepTitle, Shown->month, Shown->filters, Shown->sales);
    t.context << QStringLiteral("店: ") + DM.PosServer.connectionName();
    t.columns = QStringList{QStringLiteral("day"), QStringLiteral("Y"), QStringLiteral("N"), QStringLiteral("U"),
                            QStringLiteral("S"), QStringLiteral("A")};
    auto amount = [](const QString &shown) {
        return shown.isEmpty() ? ReportTable::Cell::empty()
                               : ReportTable::Cell{ReportTable::Cell::Amount, shown, NumberFormat::parse(shown)};
    };
    // Cells in the order Y, N, U, S, A whatever the sales column did.
    auto row = [&](const QString &key, const QStringList &cells) {
        QVector<ReportTable::Cell> r{ReportTable::Cell::textCell(key)};
        if (Shown->sales) {
            for (int c = 0; c < 5; ++c)
                r << amount(cells.value(c));
        } else {
            r << amount(cells.value(0)) << amount(cells.value(1)) << amount(cells.value(2))
              << ReportTable::Cell::empty() << amount(cells.value(3));
        }
        return r;
    };
    const QVector<QStringList> rows = Shown->grids.p1 + Shown->grids.p2;
    for (int i = 0; i < rows.size() && i < Shown->days.size(); ++i) {
        const QStringList &cells = rows.at(i);
        // A blank row is no day of this month.
        if (std::all_of(cells.begin(), cells.end(), [](const QString &c) { return c.isEmpty(); }))
            continue;
        t.rows << row(Shown->days.at(i), cells);
    }
    const MonthSearch::Totals &s = Shown->grids.totals;
    QStringList totals{NumberFormat::general(s.y), NumberFormat::general(s.n), NumberFormat::general(s.u)};
    if (Shown->sales)
        totals << NumberFormat::general(s.s);
    totals << NumberFormat::general(s.a);
    t.rows << row(QStringLiteral("total"), totals);
    return t;
}

bool TFPos_Kelu::exportShown(const QString &path)
{
    // For people who open the file: the grids' headings.
    const ReportTable table = shownTable().withChineseHeadings();
    const QString error = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)
                              ? XlsxExport::write(table, path)
                              // CSV for spreadsheets: a byte order mark, then the rows.
                              : SafeFile::write(path, "\xEF\xBB\xBF" + table.csv().toUtf8());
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
    const QString path = askExportPath(this, PrintJob::caption() + QLatin1Char('_') + Shown->month);
    if (!path.isEmpty())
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
