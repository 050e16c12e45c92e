// 每日概況: per day of the shown month the weekday, subtotal, receipts,
// average ticket and whether the day looks unusual (with the reason), and a
// small chart of the receipts. The figures come from DayFigures.
#include "uposkelu.h"

#include "dayfigures.h"
#include "daychart.h"
#include "msgseam.h"
#include "numberformat.h"
#include "serverread.h"
#include "style.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

namespace {
// Seven columns. The reason must stay last: fitReasonRows measures the last column and the header
// stretches the last section.
const QStringList Headings = {QStringLiteral("日"),     QStringLiteral("星期"),     QStringLiteral("小計金額"),
                              QStringLiteral("單數"),   QStringLiteral("平均客單價"), QStringLiteral("異常"),
                              QStringLiteral("原因")};
// Background for every cell of a row with a flag other than None.
const QColor FlagColour(255, 226, 200);

// Cell text is right-aligned unless told otherwise; the grid's NoEditTriggers keeps the cells from
// being edited.
QTableWidgetItem *item(const QString &text, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter)
{
    auto *i = new QTableWidgetItem(text);
    i->setTextAlignment(align);
    return i;
}
// Rows as high as their wrapped reason needs: counted from the text's width
// with a margin, as the view's own estimate leaves the last line out.
void fitReasonRows(QTableWidget *grid)
{
    const int column = grid->columnCount() - 1;
    const QFontMetrics metrics(grid->font());
    // Lines break at blanks too, so a line holds less than the column.
    const int room = qMax(40, (grid->columnWidth(column) - 10) * 3 / 4);
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QTableWidgetItem *reason = grid->item(r, column);
        const int width = reason ? metrics.horizontalAdvance(reason->text()) : 0;
        // The number of lines rounds up: 320 pixels of text in 150 pixels of room gives 3 lines. A
        // one-line row keeps the grid's default height of 17.
        const int lines = qMax(1, (width + room - 1) / room);
        grid->setRowHeight(r, lines == 1 ? 17 : lines * metrics.lineSpacing() + 4);
    }
}
} // namespace

// Builds the daily overview tab: a note, a grid of day figures with a total row, and a bar chart
// of receipts per day. The tab fills itself through fillDayFigures each time it is selected.
void TFPos_Kelu::setupDayFiguresPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("DayFiguresPage"));
    DayFiguresPage = page;
    auto *note = new QLabel(page);
    note->setObjectName(QStringLiteral("DayFiguresNote"));
    note->setWordWrap(true);

    // Starts with no rows; fillDayFigures sets the days plus one total row.
    DayFiguresGrid = new QTableWidget(0, Headings.size(), page);
    DayFiguresGrid->setObjectName(QStringLiteral("DayFiguresGrid"));
    DayFiguresGrid->setFont(Style::mingFont(13));
    DayFiguresGrid->setHorizontalHeaderLabels(Headings);
    DayFiguresGrid->verticalHeader()->hide();
    DayFiguresGrid->verticalHeader()->setDefaultSectionSize(17);
    DayFiguresGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DayFiguresGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The reason takes the room left and wraps: never cut to "…".
    DayFiguresGrid->setWordWrap(true);
    DayFiguresGrid->setTextElideMode(Qt::ElideNone);
    DayFiguresGrid->horizontalHeader()->setStretchLastSection(true);
    DayFiguresGrid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Any column resize changes the stretched reason column's width, so every row height is worked
    // out again.
    connect(DayFiguresGrid->horizontalHeader(), &QHeaderView::sectionResized, DayFiguresGrid,
            [this] { fitReasonRows(DayFiguresGrid); });

    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setTitle(QStringLiteral("每日單數"));
    const DayChart::Axes axes = DayChart::addAxes(chart, 9);
    axes.x->setLabelsAngle(-90);
    auto *series = new QBarSeries;
    series->setObjectName(QStringLiteral("ReceiptsSeries"));
    auto *set = new QBarSet(QStringLiteral("單數"));
    set->setColor(QColor(0, 110, 160));
    set->setBorderColor(QColor(0, 110, 160));
    series->append(set);
    chart->addSeries(series);
    series->attachAxis(axes.x);
    series->attachAxis(axes.y);
    // Receipts are counts, so the value labels show no decimals.
    axes.y->setLabelFormat(QStringLiteral("%.0f"));
    DayFiguresChart = new QChartView(chart, page);
    DayFiguresChart->setObjectName(QStringLiteral("DayFiguresChart"));
    DayFiguresChart->setRenderHint(QPainter::Antialiasing);
    DayFiguresChart->setMinimumWidth(220);

    auto *body = new QHBoxLayout;
    body->addWidget(DayFiguresGrid, 1);
    body->addWidget(DayFiguresChart, 0);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->addWidget(note);
    layout->addLayout(body, 1);
    ui->PageControl1->addTab(page, QStringLiteral("每日概況 "));
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (ui->PageControl1->currentWidget() == DayFiguresPage)
            fillDayFigures();
    });
}

// Follows the comparison page's order: guards, then a key check that skips unchanged searches,
// then one server read, then the grid, note and chart are filled only after a successful read.
void TFPos_Kelu::fillDayFigures()
{
    auto *note = DayFiguresPage->findChild<QLabel *>(QStringLiteral("DayFiguresNote"));
    if (!Shown) {
        note->setText(QStringLiteral("請先搜尋一個月份。"));
        return;
    }
    QDate first;
    if (!PeriodReport::parseMonth(Shown->month, &first)) {
        note->setText(QStringLiteral("畫面上的月份 %1 不是一個月份。").arg(Shown->month));
        return;
    }
    const QString otherShop = otherShopNote(QStringLiteral("每日概況"));
    if (!otherShop.isEmpty()) {
        dropDayFigures(otherShop);
        return;
    }
    // Unlike the comparison key, this one has no day store path and no mode.
    const QString key = QStringList{Shown->connection, Shown->store, Shown->month, Shown->filters.cashier,
                                    Shown->filters.reg, Shown->filters.shift, QString::number(Shown->sales)}
                            .join(QLatin1Char('|'));
    if (key == m_dayFiguresKey)
        return;
    DayFigures::Period period;
    const MonthSearch::Filters filters = Shown->filters;
    const bool sales = Shown->sales;
    const ServerRead::Result read = ServerRead::run(
        *this, ServerRead::busyText(QStringLiteral("每日概況")),
        [this, &period, first, filters, sales](NamedConnection &conn) {
            period = DayFigures::read(dayReader(conn), first, filters, sales);
        });
    if (read.outcome == ServerRead::Outcome::Cancelled) {
        // The page stays as it was; it is read again when shown next.
        ui->StatusBar1->showMessage(QStringLiteral("  已取消讀取每日概況。"), 10000);
        return;
    }
    if (read.outcome == ServerRead::Outcome::Failed) {
        dropDayFigures(QStringLiteral("%1 的每日概況無法讀取。").arg(Shown->month));
        MsgSeam::error(this, read.error, MsgSeam::DayFiguresFailed, read.kind);
        return;
    }
    // The key is stored only after success, so a cancelled or failed read is retried when the tab
    // is shown again.
    m_dayFiguresKey = key;

    int flagged = 0;
    int shortHistory = 0;
    // The extra row holds the total.
    DayFiguresGrid->setRowCount(period.days.size() + 1);
    QStringList days;
    QList<qreal> receipts;
    for (int r = 0; r < period.days.size(); ++r) {
        const DayFigures::Day &d = period.days.at(r);
        // The day label is the last two characters of the day's key.
        const QString day = d.key.right(2);
        days << day;
        receipts << qreal(d.receipts);
        DayFiguresGrid->setItem(r, 0, item(day, Qt::AlignCenter));
        DayFiguresGrid->setItem(r, 1, item(d.weekday, Qt::AlignCenter));
        DayFiguresGrid->setItem(r, 2, item(NumberFormat::money(d.subtotal)));
        DayFiguresGrid->setItem(r, 3, item(QString::number(d.receipts)));
        // The NoTicket value means no average exists for the day, and the cell is left blank.
        DayFiguresGrid->setItem(r, 4, item(d.avgTicket == DayFigures::NoTicket ? QString() : NumberFormat::money(d.avgTicket)));
        DayFiguresGrid->setItem(r, 5, item(DayFigures::flagText(d.flag), Qt::AlignCenter));
        // A short history is said once, in the note; the cell's tip keeps it.
        const bool shortDay = DayFigures::isShortHistory(d.flag, d.reason);
        shortHistory += shortDay ? 1 : 0;
        DayFiguresGrid->setItem(r, 6, item(shortDay ? QString() : d.reason, Qt::AlignLeft | Qt::AlignVCenter));
        // A flagged row is shaded across every column, with the flag cell itself in dark red.
        if (d.flag != DayFigures::Flag::None) {
            ++flagged;
            for (int c = 0; c < Headings.size(); ++c) {
                DayFiguresGrid->item(r, c)->setBackground(FlagColour);
                if (c == 5)
                    DayFiguresGrid->item(r, c)->setForeground(QColor(170, 0, 0));
            }
        }
        // The tooltip keeps the full reason even where the cell was blanked for a short history.
        DayFiguresGrid->item(r, 6)->setToolTip(d.reason);
    }
    const int t = period.days.size();
    DayFiguresGrid->setItem(t, 0, item(QStringLiteral("合計"), Qt::AlignCenter));
    DayFiguresGrid->setItem(t, 1, item(QString()));
    // "合計" spans the day and weekday columns, as on the comparison grid.
    DayFiguresGrid->setSpan(t, 0, 1, 2);
    DayFiguresGrid->setItem(t, 2, item(NumberFormat::money(period.subtotal)));
    DayFiguresGrid->setItem(t, 3, item(QString::number(period.receipts)));
    DayFiguresGrid->setItem(t, 4, item(period.avgTicket == DayFigures::NoTicket ? QString() : NumberFormat::money(period.avgTicket)));
    DayFiguresGrid->setItem(t, 5, item(QString()));
    DayFiguresGrid->setItem(t, 6, item(QString()));
    QFont bold = DayFiguresGrid->font();
    bold.setBold(true);
    for (int c = 0; c < Headings.size(); ++c)
        DayFiguresGrid->item(t, c)->setFont(bold);
    // Every column but the reason is fitted to its contents; the reason column takes the remaining
    // width.
    for (int c = 0; c + 1 < Headings.size(); ++c)
        DayFiguresGrid->resizeColumnToContents(c);
    // Row heights depend on the reason column's final width, so they are fitted after the other
    // columns are sized.
    fitReasonRows(DayFiguresGrid);

    note->setText(QStringLiteral("%1　平均客單價 = 小計（不含銷售金額）÷ 單數。%2%3")
                      .arg(Shown->month,
                           flagged ? QStringLiteral("異常的日子 %1 天（與前 8 個同星期幾比較）。").arg(flagged)
                                   : QStringLiteral("沒有異常的日子（與前 8 個同星期幾比較）。"),
                           shortHistory ? QStringLiteral("\n") + DayFigures::shortHistoryNote(shortHistory) : QString()));

    // A blank category at each end: the axis drops the label of a day at
    // the plot's edge when it is narrower than the label.
    days.prepend(QStringLiteral(" "));
    // receipts gets matching zeros at both ends, so the bar values and the categories stay the
    // same length: the days plus 2.
    days.append(QStringLiteral("  "));
    receipts.prepend(0);
    receipts.append(0);
    QChart *chart = DayFiguresChart->chart();
    // A missing series, bar set or axis is skipped rather than dereferenced.
    auto *series = qobject_cast<QBarSeries *>(chart->series().value(0));
    QBarSet *set = series ? series->barSets().value(0) : nullptr;
    if (set) {
        set->remove(0, set->count());
        set->append(receipts);
    }
    if (auto *x = qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).value(0))) {
        x->clear();
        x->append(days);
    }
    if (auto *y = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0))) {
        qreal high = 0;
        for (qreal v : receipts)
            high = std::max(high, v);
        // The value axis runs from 0 to the day with the most receipts.
        DayChart::fitValueAxis(y, 0, high);
        // About 9 pixels a day beside the value labels, so the upright day
        // labels stay apart.
        const QString widest = QString::number(qint64(y->max()));
        // For 31 days there are 33 categories: 297 pixels, plus the widest value label, plus 36.
        DayFiguresChart->setMinimumWidth(9 * int(days.size()) + QFontMetrics(y->labelsFont()).horizontalAdvance(widest) + 36);
    }
}

// Clears the key so the next fill reads again, and blanks the page only once it has been built.
void TFPos_Kelu::dropDayFigures(const QString &note)
{
    m_dayFiguresKey.clear();
    if (DayFiguresPage)
        blankPage(DayFiguresGrid, DayFiguresChart, DayFiguresPage->findChild<QLabel *>(QStringLiteral("DayFiguresNote")), note);
}
