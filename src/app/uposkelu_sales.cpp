// 銷售分析: what sold (products or categories), when (hours by weekdays) and
// by whom (cashiers, registers, shifts) over the shown search's month and
// filters. The figures and the table are SalesAnalysis's, the order of a
// sort and the heat map's grid SalesView's: the page only shows them.
#include "uposkelu.h"

#include "calendar.h"
#include "exportpath.h"
#include "msgseam.h"
#include "safefile.h"
#include "salesview.h"
#include "serverread.h"
#include "style.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"
#include "xlsxexport.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLocale>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {
// The largest rows the bars show: more would not leave their names room.
constexpr int BarCount = 10;

// Gives the word shown for each analysis kind; the same words fill the first picker and name the
// default export file, and a value outside the four cases falls through to an empty string.
QString kindWord(SalesAnalysis::Kind kind)
{
    switch (kind) {
    case SalesAnalysis::Kind::Products: return QStringLiteral("商品");
    case SalesAnalysis::Kind::Categories: return QStringLiteral("類別");
    case SalesAnalysis::Kind::Hours: return QStringLiteral("時段");
    case SalesAnalysis::Kind::People: return QStringLiteral("人員");
    }
    return QString();
}

// Receipts per hour and weekday, the busier the darker.
class HeatMapView : public QWidget
{
public:
    // The object name is how showSalesChart finds this view inside the stacked charts. The minimum
    // width leaves room for seven weekday cells, the hour labels and a 12-pixel margin.
    explicit HeatMapView(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("SalesHeatMap"));
        setFont(Style::mingFont(12));
        setMinimumWidth(cellWidth() * 7 + labelWidth() + 12);
    }
    // Rows are one per hour plus two heading rows (title and weekdays). With no hours the height
    // still keeps one row, so the "沒有資料" line fits. For example, 24 hours with a row height of 20
    // needs 20 × 26 + 8 = 528 pixels.
    void setMap(const SalesView::HeatMap &map)
    {
        m_map = map;
        setMinimumHeight(rowHeight() * (std::max(m_map.hours(), 1) + 2) + 8);
        update();
    }
    // The map last given to setMap.
    const SalesView::HeatMap &map() const { return m_map; }

protected:
    // Paints from top to bottom: the title in row 0, the weekday names in row 1, and one row of
    // seven cells per hour from row 2 on.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const int rh = rowHeight();
        const int lw = labelWidth();
        const int hours = m_map.hours();
        // Cells share the width and height the page gives, never less than
        // their figures need.
        const int cw = std::max(cellWidth(), (width() - lw - 8) / 7);
        // With no hours the cell height falls back to the row height, so there is no division by
        // zero. Otherwise the spare height is shared: a height of 500 with a row height of 20 and
        // 12 hours gives (500 − 40 − 8) / 12 = 37.
        const int ch = hours > 0 ? std::max(rh, (height() - 2 * rh - 8) / hours) : rh;
        p.drawText(QRect(0, 0, width(), rh), Qt::AlignCenter, QStringLiteral("單數：時 × 星期"));
        // A fixed date that falls on a Monday: adding 0 to 6 days gives the seven weekday headings
        // in order, starting with Monday.
        const QDate monday(2024, 1, 1);
        for (int d = 0; d < 7; ++d)
            p.drawText(QRect(lw + d * cw, rh, cw, rh), Qt::AlignCenter, Calendar::weekdayText(monday.addDays(d)));
        // An empty map shows its note under the weekday headings and draws no hour rows.
        if (hours <= 0) {
            p.drawText(QRect(0, 2 * rh, width(), rh), Qt::AlignCenter, QStringLiteral("沒有資料"));
            return;
        }
        for (int h = 0; h < hours; ++h) {
            // The hour rows run on from the map's first hour, so row h shows firstHour + h.
            const int hour = m_map.firstHour + h;
            const int y = 2 * rh + h * ch;
            p.setPen(Qt::black);
            p.drawText(QRect(0, y, lw - 4, ch), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("%1 時").arg(hour, 2, 10, QLatin1Char('0')));
            for (int d = 1; d <= 7; ++d) {
                // One pixel less than the cell pitch each way, so the white background shows as
                // grid lines between cells.
                const QRect cell(lw + (d - 1) * cw, y, cw - 1, ch - 1);
                const double s = m_map.shade(hour, d);
                // The shade fades from white: at s = 0 the cell is white, and at s = 1 it is RGB
                // (0.15, 0.45, 0.75), since red drops fastest.
                const QColor fill = QColor::fromRgbF(1.0 - 0.85 * s, 1.0 - 0.55 * s, 1.0 - 0.25 * s);
                p.fillRect(cell, fill);
                const qint64 n = m_map.at(hour, d).receipts;
                // Cells with no receipts stay blank and show only their colour.
                if (n != 0) {
                    // Above a shade of 0.55 the fill is dark enough that black figures would be
                    // hard to read.
                    p.setPen(s > 0.55 ? Qt::white : Qt::black);
                    p.drawText(cell, Qt::AlignCenter, QString::number(n));
                }
            }
        }
    }

private:
    // These sizes come from the font set in the constructor, so the grid follows that font. The
    // cell width fits a four-digit count, and the label width fits an "00 時" label.
    int rowHeight() const { return fontMetrics().height() + 4; }
    int labelWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("00 時")) + 10; }
    int cellWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 6; }
    SalesView::HeatMap m_map;
};
} // namespace

// Builds the analysis tab: the kind and level/person pickers, the sortable table and the bars or
// heat map beside it. The object names set here are how fillSales, dropSales, showSalesTable,
// showSalesChart and exportSales find these widgets again. Figures are read only when the tab is
// shown or a picker changes.
void TFPos_Kelu::setupSalesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("SalesPage"));
    // Kept so that fillSales can tell whether this page is the one in view.
    SalesPage = page;
    auto *note = new QLabel(page);
    note->setObjectName(QStringLiteral("SalesNote"));
    note->setWordWrap(true);

    // The & marks Alt+A; with the buddy set, that key moves the focus to the kind picker.
    auto *kindLabel = new QLabel(QStringLiteral("分析(&A)"), page);
    auto *kind = new QComboBox(page);
    kind->setObjectName(QStringLiteral("SalesKind"));
    for (SalesAnalysis::Kind k : {SalesAnalysis::Kind::Products, SalesAnalysis::Kind::Categories,
                                  SalesAnalysis::Kind::Hours, SalesAnalysis::Kind::People})
        kind->addItem(kindWord(k), int(k));
    kindLabel->setBuddy(kind);
    // Whole words in the pickers, never cut.
    kind->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *byLabel = new QLabel(QStringLiteral("依(&B)"), page);
    byLabel->setObjectName(QStringLiteral("SalesByLabel"));
    auto *by = new QComboBox(page);
    by->setObjectName(QStringLiteral("SalesBy"));
    byLabel->setBuddy(by);
    by->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *save = new QPushButton(QStringLiteral("匯出 Excel／CSV…"), page);
    save->setObjectName(QStringLiteral("SalesSave"));
    auto *saved = new QLabel(page);
    saved->setObjectName(QStringLiteral("SalesSaved"));
    saved->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The second picker names the level of a category or whose takings.
    auto fillBy = [kind, by, byLabel] {
        // Clearing and refilling would fire currentIndexChanged and start a read with a
        // half-filled picker. The kind picker's own handler calls fillSales once the refill is
        // done.
        const QSignalBlocker quiet(by);
        by->clear();
        // The kind is stored as the item data (its int value) by the loop that filled the picker.
        const auto k = SalesAnalysis::Kind(kind->currentData().toInt());
        if (k == SalesAnalysis::Kind::Categories) {
            by->addItem(QStringLiteral("大類"), int(SalesAnalysis::Level::Top));
            by->addItem(QStringLiteral("中類"), int(SalesAnalysis::Level::Mid));
            by->addItem(QStringLiteral("小類"), int(SalesAnalysis::Level::Pd));
        } else if (k == SalesAnalysis::Kind::People) {
            by->addItem(QStringLiteral("收銀員"), int(SalesAnalysis::Who::Cashier));
            by->addItem(QStringLiteral("收銀機"), int(SalesAnalysis::Who::Register));
            by->addItem(QStringLiteral("班別"), int(SalesAnalysis::Who::Shift));
        }
        by->setVisible(by->count() > 0);
        // Products and Hours have no second choice, so the picker and its label hide together.
        byLabel->setVisible(by->count() > 0);
    };
    // Filled once before the handlers are connected, so this first fill starts no read.
    fillBy();
    // The second picker must be refilled before fillSales reads its data for the new kind.
    connect(kind, &QComboBox::currentIndexChanged, this, [this, fillBy] {
        fillBy();
        fillSales();
    });
    connect(by, &QComboBox::currentIndexChanged, this, [this] { fillSales(); });
    connect(save, &QPushButton::clicked, this, [this] { exportSalesClick(); });

    // Starts with no rows or columns; showSalesTable gives it the shape of each table.
    SalesGrid = new QTableWidget(0, 0, page);
    SalesGrid->setObjectName(QStringLiteral("SalesGrid"));
    SalesGrid->setFont(Style::mingFont(13));
    SalesGrid->verticalHeader()->hide();
    SalesGrid->verticalHeader()->setDefaultSectionSize(17);
    SalesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SalesGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SalesGrid->setTextElideMode(Qt::ElideNone);
    SalesGrid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // As wide as its columns, the chart taking the rest; narrower
    // (scrolling sideways) before the chart gets too narrow.
    SalesGrid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // A click on a heading sorts by it, largest first, again the other way;
    // the totals stay at the end (SalesView).
    SalesGrid->horizontalHeader()->setSectionsClickable(true);
    connect(SalesGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Clicking the column already sorted on flips the order. Clicking another column starts it
        // largest first: a first click on column 2 sorts descending, and a second click on it
        // sorts ascending.
        m_salesDescending = column == m_salesSortColumn ? !m_salesDescending : true;
        m_salesSortColumn = column;
        showSalesTable();
    });

    // Holds the bar chart and the heat map in that order; showSalesChart picks the bar chart or
    // the heat map by kind.
    auto *charts = new QStackedWidget(page);
    charts->setObjectName(QStringLiteral("SalesCharts"));
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    auto *bars = new QChartView(chart, charts);
    bars->setObjectName(QStringLiteral("SalesBars"));
    bars->setRenderHint(QPainter::Antialiasing);
    // This floor keeps the bar names and figures readable; showSalesTable keeps the same 260 for
    // the chart when it sizes the table.
    bars->setMinimumWidth(260);
    charts->addWidget(bars);
    charts->addWidget(new HeatMapView(charts));

    auto *head = new QHBoxLayout;
    head->addWidget(kindLabel);
    head->addWidget(kind);
    head->addWidget(byLabel);
    head->addWidget(by);
    // The note takes the spare width, which keeps the export button at the right end.
    head->addWidget(note, 1);
    head->addWidget(save);
    // The table and the chart side by side; the divider gives the table
    // more room when its right-hand columns are out of sight.
    auto *body = new QSplitter(Qt::Horizontal, page);
    body->setObjectName(QStringLiteral("SalesSplitter"));
    body->addWidget(SalesGrid);
    body->addWidget(charts);
    // When the splitter grows, the extra width goes to the charts, not the table.
    body->setStretchFactor(0, 0);
    body->setStretchFactor(1, 1);
    body->setChildrenCollapsible(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->addLayout(head);
    layout->addWidget(body, 1);
    layout->addWidget(saved);
    ui->PageControl1->addTab(page, QStringLiteral("銷售分析 "));
    // Switching to this tab shows figures for the current search. fillSales ignores the call on
    // any other tab.
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (ui->PageControl1->currentWidget() == SalesPage)
            fillSales();
    });
}

// The key joins connection, store, month, the three filters and the query. The same key as the
// table shown means nothing to read. Otherwise the shop is read behind a busy message, the table
// is built, the sort is reset, and the table, chart and note are refreshed. Failure or cancelling
// drops what was shown.
void TFPos_Kelu::fillSales()
{
    // Reads wait until the page is actually in view, so searching on other pages costs nothing
    // here.
    if (!SalesPage || ui->PageControl1->currentWidget() != SalesPage)
        return;
    auto *note = SalesPage->findChild<QLabel *>(QStringLiteral("SalesNote"));
    auto *kindBox = SalesPage->findChild<QComboBox *>(QStringLiteral("SalesKind"));
    auto *byBox = SalesPage->findChild<QComboBox *>(QStringLiteral("SalesBy"));
    // With no search, the note says so and the last table stays as it is.
    if (!Shown) {
        note->setText(QStringLiteral("請先搜尋一個月份。"));
        return;
    }
    // A non-empty note means the analysis cannot be shown for this window's shop; the old figures
    // are dropped under that note.
    const QString otherShop = otherShopNote(QStringLiteral("銷售分析"));
    if (!otherShop.isEmpty()) {
        dropSales(otherShop);
        return;
    }
    QDate first;
    // The parsed month gives its first day, which the read range starts from.
    if (!PeriodReport::parseMonth(Shown->month, &first)) {
        note->setText(QStringLiteral("畫面上的月份 %1 不是一個月份。").arg(Shown->month));
        return;
    }
    SalesAnalysis::Query query;
    query.kind = SalesAnalysis::Kind(kindBox->currentData().toInt());
    // The level and the person are set only for their own kinds. Otherwise the Query defaults
    // stay, and these are still part of the key.
    if (query.kind == SalesAnalysis::Kind::Categories)
        query.level = SalesAnalysis::Level(byBox->currentData().toInt());
    if (query.kind == SalesAnalysis::Kind::People)
        query.who = SalesAnalysis::Who(byBox->currentData().toInt());
    // Any change in connection, shop, month, filters or either picker gives a different key and a
    // fresh read.
    const QString key = QStringList{Shown->connection, Shown->store, Shown->month, Shown->filters.cashier,
                                    Shown->filters.reg, Shown->filters.shift,
                                    QString::number(int(query.kind)), QString::number(int(query.level)),
                                    QString::number(int(query.who))}
                            .join(QLatin1Char('|'));
    // Coming back to the tab with nothing changed keeps the table, its sort and the chart as they
    // are.
    if (key == m_salesKey)
        return;

    ReportPipeline::Request request;
    // First to last day of the month: adding a month and stepping back one day gives the 30th for
    // a 30-day month.
    request.range = {first, first.addMonths(1).addDays(-1)};
    request.oneMonth = true;
    request.filters = Shown->filters;
    request.shops = {DM.PosServer.connectionName()};
    request.store = DM.PosServer.storePath();
    request.dayStore = dayStorePath();
    SalesAnalysis::Figures figures;
    DayStore::Provenance from;
    // The callback fills figures and from through the references it captures; they are only used
    // once the outcome is neither cancelled nor failed.
    const ServerRead::Result read = ServerRead::run(
        *this, ServerRead::busyText(QStringLiteral("銷售分析")), [&figures, &from, &request, query](NamedConnection &conn) {
            figures = SalesAnalysis::readShop(&conn, conn.connectionName(), request, query, &from);
        });
    // The key is not set on cancel, so the next fillSales with the same choice reads again.
    if (read.outcome == ServerRead::Outcome::Cancelled) {
        // Read again when shown next. A table of another choice than the
        // pickers now show goes: no figures under a heading not theirs.
        ui->StatusBar1->showMessage(QStringLiteral("  已取消讀取銷售分析。"), 10000);
        // A table is dropped only if one is shown; with an empty key nothing is on screen to
        // clear.
        if (!m_salesKey.isEmpty())
            dropSales(QStringLiteral("已取消讀取%1的%2：再選一次，或換頁再回來，就會再讀。").arg(Shown->month, kindBox->currentText()));
        return;
    }
    // The page is cleared before the error box, so no old figures sit behind the message.
    if (read.outcome == ServerRead::Outcome::Failed) {
        dropSales(QStringLiteral("%1 的銷售分析無法讀取。").arg(Shown->month));
        MsgSeam::error(this, read.error, MsgSeam::SalesFailed, read.kind);
        return;
    }
    // Set only after a successful read, so a failed or cancelled read is retried next time.
    m_salesKey = key;
    figures.shops << DM.PosServer.connectionName();
    figures.sources.add(DM.PosServer.connectionName(), from, false);
    if (!from.note.isEmpty())
        figures.notes << from.note;
    // A new table starts unsorted; the sort index −1 makes showSalesTable keep the table's own
    // order.
    m_salesTable = SalesAnalysis::table(request, query, figures);
    m_salesSortColumn = -1;
    m_salesDescending = true;
    // The table must be stored before the chart, since showSalesChart takes its bars from
    // m_salesTable.
    showSalesTable();
    showSalesChart(figures);

    // The note is joined with ideographic spaces: the month, the totals line, the context lines
    // after the first (leaving out the shop line), then any warnings.
    QStringList says{Shown->month};
    if (figures.hasData())
        says << SalesView::totalLine(m_salesTable);
    // The search's filters as the report's context names them.
    for (const QString &line : m_salesTable.context.mid(1))
        if (!line.startsWith(QStringLiteral("店: ")))
            says << line;
    if (!figures.hasData())
        says << QStringLiteral("這個月沒有符合的銷售資料。");
    if (figures.linesWithoutCost > 0)
        says << QStringLiteral("%1 筆銷售明細沒有成本，以成本 0 計。").arg(figures.linesWithoutCost);
    if (query.kind == SalesAnalysis::Kind::Hours && figures.unknownTime.receipts > 0)
        says << QStringLiteral("%1 張單沒有可讀的時間，列在「時間不明」。").arg(figures.unknownTime.receipts);
    note->setText(says.join(QStringLiteral("　")));
    // An export path shown for an earlier table no longer fits these figures.
    SalesPage->findChild<QLabel *>(QStringLiteral("SalesSaved"))->clear();
}

namespace {
// Empties a chart so it can be rebuilt.
void clearBars(QChart *chart)
{
    chart->removeAllSeries();
    // Removed axes are handed back, not deleted (the series are).
    for (QAbstractAxis *axis : chart->axes()) {
        // Walks the list that axes() returned before any removal; each axis is deleted once it is
        // taken off.
        chart->removeAxis(axis);
        delete axis;
    }
    // Leaves no heading of earlier figures over the empty chart.
    chart->setTitle(QString());
}
} // namespace

// The key and table are cleared even before the page exists, so the next fillSales always reads
// and an export finds no rows.
void TFPos_Kelu::dropSales(const QString &note)
{
    m_salesKey.clear();
    m_salesTable = ReportTable();
    if (!SalesPage)
        return;
    SalesGrid->clear();
    SalesGrid->setRowCount(0);
    SalesGrid->setColumnCount(0);
    auto *charts = SalesPage->findChild<QStackedWidget *>(QStringLiteral("SalesCharts"));
    auto *barsView = charts->findChild<QChartView *>(QStringLiteral("SalesBars"));
    clearBars(barsView->chart());
    // Switches back to the (now empty) bars, so a heat map of earlier figures is not left showing.
    charts->setCurrentWidget(barsView);
    SalesPage->findChild<QLabel *>(QStringLiteral("SalesNote"))->setText(note);
    SalesPage->findChild<QLabel *>(QStringLiteral("SalesSaved"))->clear();
}

// Sorts a copy when a column is chosen, swaps in Chinese headings, fills the grid, bolds the total
// rows and sizes the columns. It then moves the splitter so the table is as wide as its columns,
// within the chart's floor.
void TFPos_Kelu::showSalesTable()
{
    const ReportTable order = m_salesSortColumn >= 0
                                  ? SalesView::sorted(m_salesTable, m_salesSortColumn, m_salesDescending)
                                  : m_salesTable;
    const ReportTable shown = order.withChineseHeadings();
    SalesGrid->clear();
    SalesGrid->setColumnCount(int(shown.columns.size()));
    SalesGrid->setHorizontalHeaderLabels(shown.columns);
    SalesGrid->setRowCount(int(shown.rows.size()));
    QFont bold = SalesGrid->font();
    bold.setBold(true);
    // Rows from this index on are the totals, which stay at the end in either order, so they are
    // the ones made bold.
    const int singles = SalesView::sortableRows(m_salesTable);
    for (int r = 0; r < shown.rows.size(); ++r) {
        const QVector<ReportTable::Cell> &row = shown.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const ReportTable::Cell &cell = row.at(c);
            auto *item = new QTableWidgetItem(SalesView::shownText(order, c, cell));
            // Amounts, percentages and counts are right-aligned so their digits line up; any other
            // cell is left-aligned.
            const bool figure = cell.kind == ReportTable::Cell::Amount || cell.kind == ReportTable::Cell::Percent
                                || cell.kind == ReportTable::Cell::Count;
            item->setTextAlignment((figure ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            if (r >= singles)
                item->setFont(bold);
            SalesGrid->setItem(r, c, item);
        }
    }
    // The arrow shows only while a column is chosen, not in the table's own order.
    SalesGrid->horizontalHeader()->setSortIndicatorShown(m_salesSortColumn >= 0);
    if (m_salesSortColumn >= 0)
        SalesGrid->horizontalHeader()->setSortIndicator(m_salesSortColumn,
                                                        m_salesDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Whole figures and names: the columns as wide as their widest text.
    SalesGrid->resizeColumnsToContents();
    // An 8-pixel margin keeps the widest text from touching the grid lines.
    for (int c = 0; c < SalesGrid->columnCount(); ++c)
        SalesGrid->setColumnWidth(c, SalesGrid->columnWidth(c) + 8);
    // As wide as its columns, the chart keeping at least 260 px (or half);
    // the divider moves the rest.
    if (auto *split = SalesPage->findChild<QSplitter *>(QStringLiteral("SalesSplitter"))) {
        // The width both panes share, without the divider.
        const int whole = split->width() - split->handleWidth();
        // The table's full width: the scroll bar, both frames and every column.
        int table = SalesGrid->verticalScrollBar()->sizeHint().width() + 2 * SalesGrid->frameWidth();
        for (int c = 0; c < SalesGrid->columnCount(); ++c)
            table += SalesGrid->columnWidth(c);
        // The chart keeps at least 260 pixels, or half if that is more. At 800 wide the table may
        // take max(540, 400) = 540; at 400 wide, max(140, 200) = 200.
        table = std::min(table, std::max(whole - 260, whole / 2));
        split->setSizes({table, whole - table});
    }
}

// Hours go to the heat map. Every other kind gets horizontal bars of the table's largest rows, up
// to BarCount, from the sales column (items) or the takings column (people).
void TFPos_Kelu::showSalesChart(const SalesAnalysis::Figures &figures)
{
    auto *charts = SalesPage->findChild<QStackedWidget *>(QStringLiteral("SalesCharts"));
    auto *barsView = charts->findChild<QChartView *>(QStringLiteral("SalesBars"));
    auto *heat = static_cast<HeatMapView *>(charts->findChild<QWidget *>(QStringLiteral("SalesHeatMap")));
    auto *kindBox = SalesPage->findChild<QComboBox *>(QStringLiteral("SalesKind"));
    const auto kind = SalesAnalysis::Kind(kindBox->currentData().toInt());
    // The bar chart is left as it is; showing the heat map hides it.
    if (kind == SalesAnalysis::Kind::Hours) {
        heat->setMap(SalesView::heatMap(figures));
        charts->setCurrentWidget(heat);
        return;
    }
    charts->setCurrentWidget(barsView);
    QChart *chart = barsView->chart();
    clearBars(chart);
    // Products and categories chart their sales, people their takings.
    const bool items = kind != SalesAnalysis::Kind::People;
    const QString column = items ? QStringLiteral("sales") : QStringLiteral("takings");
    const QVector<SalesView::Bar> bars =
        SalesView::bars(m_salesTable, int(m_salesTable.columns.indexOf(column)), BarCount);
    // The title counts the bars actually drawn, which can be fewer than ten.
    chart->setTitle(items ? QStringLiteral("銷售額前 %1 名").arg(bars.size())
                          : QStringLiteral("營業額前 %1 名").arg(bars.size()));
    auto *set = new QBarSet(items ? QStringLiteral("銷售額") : QStringLiteral("營業額"));
    // Light enough for a dark figure inside it, or beside a short bar.
    set->setColor(QColor(125, 180, 220));
    set->setBorderColor(QColor(0, 110, 160));
    QStringList labels;
    // Both start at 0, so the axis always includes zero; a negative value moves the low end below
    // it.
    double low = 0, high = 0;
    // The largest at the top: a horizontal series draws its first bar low.
    for (int i = int(bars.size()) - 1; i >= 0; --i) {
        // Two rows may carry one name: the axis needs each label once.
        QString label = bars.at(i).label;
        // Repeated names get trailing spaces: two rows named A become "A" and "A ".
        while (labels.contains(label))
            label += QLatin1Char(' ');
        labels << label;
        set->append(bars.at(i).value);
        low = std::min(low, bars.at(i).value);
        high = std::max(high, bars.at(i).value);
    }
    auto *series = new QHorizontalBarSeries;
    series->setObjectName(QStringLiteral("SalesSeries"));
    series->append(set);
    // The bars fill 60% of each category's height, leaving a gap between rows.
    series->setBarWidth(0.6);
    // Each bar says its figure, grouped as the table writes money.
    chart->setLocalizeNumbers(true);
    // With localized numbers on, the bar labels are grouped as the Taiwan locale groups digits.
    chart->setLocale(QLocale(QLocale::Chinese, QLocale::Taiwan));
    series->setLabelsVisible(true);
    series->setLabelsFormat(QStringLiteral("@value"));
    // Labels sit at the base of each bar, so short bars still show their figure.
    series->setLabelsPosition(QAbstractBarSeries::LabelsInsideBase);
    set->setLabelColor(Qt::black);
    chart->addSeries(series);
    auto *y = new QBarCategoryAxis;
    y->append(labels);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    auto *x = new QValueAxis;
    x->setLabelFormat(QStringLiteral("%.0f"));
    // If every value is equal (all zero, say), the range would be empty; one unit is added so it
    // stays 0 to 1.
    x->setRange(low, high > low ? high : low + 1);
    // Few ticks, grouped (10,000) and level: they stay apart on a narrow chart.
    x->setTickCount(3);
    // Rounds the range out so the three ticks fall on round figures.
    x->applyNiceNumbers();
    x->setTruncateLabels(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
}

// The file's extension picks Excel or CSV. On success the path is shown under the table and in the
// status bar for 15 seconds; on failure the page label is cleared and an error box names the path.
bool TFPos_Kelu::exportSales(const QString &path)
{
    // For people who open the file: the grid's Chinese headings.
    const ReportTable table = m_salesTable.withChineseHeadings();
    const QString error = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)
                              ? XlsxExport::write(table, path)
                              : SafeFile::write(path, table.spreadsheetCsv());
    auto *saved = SalesPage->findChild<QLabel *>(QStringLiteral("SalesSaved"));
    if (error.isEmpty()) {
        const QString where = QStringLiteral("已匯出：%1").arg(QDir::toNativeSeparators(path));
        saved->setText(where);
        ui->StatusBar1->showMessage(QStringLiteral("  ") + where, 15000);
        return true;
    }
    // A failed save leaves no earlier "已匯出" under the table.
    saved->clear();
    MsgSeam::error(this, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error), MsgSeam::SaveFailed);
    return false;
}

void TFPos_Kelu::exportSalesClick()
{
    // Requires both a built table and a search, since the file name uses the search's month.
    if (m_salesTable.rows.isEmpty() || !Shown) {
        MsgSeam::message(this, QStringLiteral("請先搜尋，再匯出銷售分析。"));
        return;
    }
    auto *kindBox = SalesPage->findChild<QComboBox *>(QStringLiteral("SalesKind"));
    // The suggested name joins the kind word and the month, for example 銷售分析_商品_ followed by the
    // month text.
    const QString path = askExportPath(this, QStringLiteral("銷售分析_%1_%2").arg(kindBox->currentText(), Shown->month));
    if (!path.isEmpty())
        exportSales(path);
}
