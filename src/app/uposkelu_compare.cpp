// Around the window's two pages: a third page comparing the searched month
// with the month before and the same month a year earlier (by day of the
// month, or by weekday: 28 and 364 days back), and the receipts
// behind a day (double-click, F4 or the context menu on a grid row,
// double-click on a bar).
// Both take the last successful search, never texts typed since.
#include "uposkelu.h"

#include "calendar.h"
#include "daychart.h"
#include "msgseam.h"
#include "numberformat.h"
#include "periodreport.h"
#include "serverread.h"
#include "style.h"
#include "udaydetail.h"
#include "udm.h"
#include "why.h"
#include "ui_TFPos_Kelu.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <optional>

namespace {
// Builds a read-only cell for figures: right-aligned, and its flags leave out ItemIsEditable, so
// the cell cannot be edited whatever the grid's edit triggers are. The comparison grid uses it for
// amounts and change percentages, and the movers table uses it for changes and shares.
QTableWidgetItem *numberItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Tooltips and the weekday-mode period text use full days; monthName gives the year and month for
// the by-date period text.
QString dayText(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }
QString monthName(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM")); }

// Grid columns.
enum { DayColumn, WeekdayColumn, NowColumn, PreviousColumn, PreviousChange, YearColumn, YearChange, Columns };
} // namespace

// Builds the comparison tab. At the top are a note and a mode combo. Below them, the grid sits
// beside a tab widget that holds the bar chart and the movers table, and the why label sits
// between. Nothing is read here: fillComparison fills the page when the tab is selected or the
// mode changes.
void TFPos_Kelu::setupComparePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bsSkinTabSheet3"));
    ComparePage = page;
    auto *note = new QLabel(page);
    note->setObjectName(QStringLiteral("CompareNote"));
    note->setWordWrap(true);
    auto *byLabel = new QLabel(QStringLiteral("比較方式(&W)"), page);
    auto *by = new QComboBox(page);
    by->setObjectName(QStringLiteral("CompareBy"));
    by->addItem(QStringLiteral("依日期"), int(PeriodReport::Match::DayOfMonth));
    by->addItem(QStringLiteral("依星期"), int(PeriodReport::Match::Weekday));
    by->setToolTip(QStringLiteral("依日期：與上月、去年同月的同一日比較\n"
                                  "依星期：與 28 天前（上月同星期）及 364 天前（去年同星期）比較"));
    byLabel->setBuddy(by);
    // The mode is part of the comparison key, so switching it always causes a new read rather than
    // being skipped as unchanged.
    connect(by, &QComboBox::currentIndexChanged, this, [this] { fillComparison(); });

    // The 32 rows are only a starting size; fillComparison sets the row count to the number of
    // days plus one total row.
    CompareGrid = new QTableWidget(32, Columns, page);
    CompareGrid->setObjectName(QStringLiteral("CompareGrid"));
    CompareGrid->setFont(Style::mingFont(13));
    CompareGrid->verticalHeader()->hide();
    CompareGrid->verticalHeader()->setDefaultSectionSize(17);
    CompareGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // As wide as its columns; narrower (scrolling sideways) before the
    // chart gets too narrow for its day labels.
    CompareGrid->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    const DayChart::Axes axes = DayChart::addAxes(chart, 9);
    // Upright: at the window's default size 31 day labels side by side run
    // into one another.
    axes.x->setLabelsAngle(-90);
    // Grouped bars: this month, the month before, a year earlier.
    auto *series = new QBarSeries;
    series->setObjectName(QStringLiteral("CompareSeries"));
    // The order is this month, the month before, a year earlier. fillComparison pairs bar set s
    // with sides[s] by index, so this order must match that array.
    const QColor colours[] = {Qt::blue, QColor(0, 150, 0), QColor(150, 150, 150)};
    for (const QColor &colour : colours) {
        // Sets start unlabelled; fillComparison names each one after its side and marks a side
        // that has no data.
        auto *set = new QBarSet(QString());
        set->setColor(colour);
        set->setBorderColor(colour);
        series->append(set);
    }
    chart->addSeries(series);
    series->attachAxis(axes.x);
    series->attachAxis(axes.y);
    CompareChart = new QChartView(chart, page);
    CompareChart->setObjectName(QStringLiteral("CompareChart"));
    CompareChart->setRenderHint(QPainter::Antialiasing);
    CompareChart->setMinimumWidth(340); // widened to its figures when filled

    // Why the month moved from the month before: a sentence, and what rose
    // and fell most.
    auto *why = new QLabel(page);
    why->setObjectName(QStringLiteral("CompareWhy"));
    why->setWordWrap(true);
    why->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Starts empty with three columns: the label, its change and its share of the dimension's
    // change. showWhy rebuilds the rows on each successful read.
    auto *movers = new QTableWidget(0, 3, page);
    movers->setObjectName(QStringLiteral("CompareMovers"));
    movers->setHorizontalHeaderLabels({QStringLiteral("漲跌最多"), QStringLiteral("增減"), QStringLiteral("占變化")});
    movers->verticalHeader()->hide();
    movers->verticalHeader()->setDefaultSectionSize(19);
    movers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    movers->setSelectionBehavior(QAbstractItemView::SelectRows);

    auto *head = new QHBoxLayout;
    head->addWidget(note, 1);
    head->addWidget(byLabel);
    head->addWidget(by);
    // The chart and the movers share the room beside the grid: at the
    // window's default size the chart needs all its height.
    auto *side = new QTabWidget(page);
    side->setObjectName(QStringLiteral("CompareSide"));
    side->addTab(CompareChart, QStringLiteral("每日小計圖"));
    side->addTab(movers, QStringLiteral("漲跌最多"));
    auto *body = new QHBoxLayout;
    body->addWidget(CompareGrid);
    body->addWidget(side, 1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->addLayout(head);
    layout->addWidget(why);
    layout->addLayout(body, 1);
    // The caption in the style of the other two: four characters and a blank.
    ui->PageControl1->addTab(page, QStringLiteral("比較數據 "));
    // Refills on every switch to this tab; fillComparison's key check keeps an unchanged search
    // from being read again.
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (ui->PageControl1->currentWidget() == ComparePage)
            fillComparison();
    });
}

// Works in this order: guard against no search, an unparsable month and the other-shop case; skip
// if the key matches the last filled page; read the comparison and the why in one server read.
// Only after that read succeeds does it write the note, the grid and the chart.
void TFPos_Kelu::fillComparison()
{
    auto *note = ComparePage->findChild<QLabel *>(QStringLiteral("CompareNote"));
    const auto *by = ComparePage->findChild<QComboBox *>(QStringLiteral("CompareBy"));
    // The combo's item data holds the Match value as an int, as stored in setupComparePage.
    const auto match = PeriodReport::Match(by->currentData().toInt());
    const bool weekday = match == PeriodReport::Match::Weekday;
    QDate first;
    // With no search yet, only the note changes; any grid and chart from before stay as they were.
    if (!Shown) {
        note->setText(QStringLiteral("請先搜尋一個月份。"));
        return;
    }
    if (!PeriodReport::parseMonth(Shown->month, &first)) {
        note->setText(QStringLiteral("「%1」不是有效的年月，無法比較。").arg(Shown->month));
        return;
    }
    // A non-empty note blanks the page through dropComparison, which also clears the key, so the
    // next call reads again.
    const QString otherShop = otherShopNote(QStringLiteral("比較數據"));
    if (!otherShop.isEmpty()) {
        dropComparison(otherShop);
        return;
    }
    const MonthSearch::Filters filters = Shown->filters;
    // Any difference in connection, store, day store, month, the three filters, the sales flag or
    // the mode makes a new key and so a new read. An equal key means the page already shows this
    // search.
    const QString key = QStringList{Shown->connection, Shown->store, dayStorePath(), Shown->month, filters.cashier,
                                    filters.reg, filters.shift, QString::number(Shown->sales), QString::number(int(match))}
                            .join(QLatin1Char('|'));
    if (key == m_comparedKey)
        return;
    PeriodReport::Comparison c;
    const bool sales = Shown->sales;
    // Why, against the month before as the grid meets it.
    ReportPipeline::Request whyRequest;
    // Runs from the month's first day to its last: one month on, minus one day, so for a February
    // in a leap year it ends on day 29.
    whyRequest.range = {first, first.addMonths(1).addDays(-1)};
    whyRequest.oneMonth = true;
    whyRequest.filters = filters;
    whyRequest.shops = {DM.PosServer.connectionName()};
    whyRequest.store = DM.PosServer.storePath();
    whyRequest.dayStore = dayStorePath();
    // The why compares against the same earlier range the grid's previous-month column uses under
    // the chosen mode.
    const PeriodReport::Range whyBefore = PeriodReport::earlierRange(first, PeriodReport::Earlier::PreviousMonth, match);
    Why::Result why;
    QString whyError;
    // The lambda takes c, why, whyError and whyRequest by reference and copies the rest. A failure
    // in compare ends the read as Failed, but a KeluError from the why is kept as text and does
    // not end the read.
    const ServerRead::Result read = ServerRead::run(
        *this, ServerRead::busyText(QStringLiteral("比較數據")),
        [&, first, filters, sales, match](NamedConnection &conn) {
            c = PeriodReport::compare(dayReader(conn), first, filters, sales, match);
            // The comparison stands without it.
            try {
                why = Why::readShop(conn, whyRequest, whyBefore, dayReader(conn));
            } catch (const KeluError &e) {
                whyError = e.text();
            }
        });
    // The key is left unchanged, so showing the tab again repeats the read.
    if (read.outcome == ServerRead::Outcome::Cancelled) {
        // The page stays as it was; it is read again when shown next.
        ui->StatusBar1->showMessage(QStringLiteral("  已取消讀取比較數據。"), 10000);
        return;
    }
    if (read.outcome == ServerRead::Outcome::Failed) {
        // No figures of another month left standing beside this one.
        dropComparison(QStringLiteral("%1 的比較數據無法讀取。").arg(Shown->month));
        MsgSeam::error(this, read.error, MsgSeam::CompareFailed, read.kind);
        return;
    }
    // The key is stored only after a successful read; cancelled and failed reads are retried the
    // next time.
    m_comparedKey = key;
    showWhy(why, whyError);

    const QString previousName = weekday ? QStringLiteral("上月同星期") : QStringLiteral("上月");
    const QString yearName = weekday ? QStringLiteral("去年同星期") : QStringLiteral("去年同月");
    // A period: its month, or by weekday the days it spans.
    auto period = [weekday](const PeriodReport::Side &s) {
        return weekday ? QStringLiteral("%1 ~ %2").arg(dayText(s.first), dayText(s.last)) : monthName(s.first);
    };
    QString text = weekday ? QStringLiteral("%1 的每日小計，依星期與 28 天前（%2 %3）及 364 天前（%4 %5）比較。")
                                 .arg(Shown->month, previousName, period(c.previous), yearName, period(c.year))
                           : QStringLiteral("%1 的每日小計，依日期與上月 %2 及去年同月 %3 比較。")
                                 .arg(Shown->month, period(c.previous), period(c.year));
    // Holds references into c, which outlives every use below. The index order is now, previous,
    // year, matching the bar sets and the grid's amount columns.
    const struct
    {
        const PeriodReport::Side &side;
        QString name;
    } sides[] = {{c.now, QStringLiteral("本月")}, {c.previous, previousName}, {c.year, yearName}};
    QStringList missing;
    // The current side is named by the searched month; the earlier sides are named by their own
    // periods.
    for (int s = 0; s < 3; ++s) {
        if (!sides[s].side.hasData)
            missing << QStringLiteral("%1（%2）").arg(sides[s].name, s == 0 ? Shown->month : period(sides[s].side));
    }
    if (!missing.isEmpty())
        text += QStringLiteral("\n%1 無資料：其欄空白，不當作 0。").arg(missing.join(QStringLiteral("、")));
    note->setText(text);

    // The previous total row's span has to be removed first: with fewer rows, for example 28 days
    // after 31, it would otherwise cover a day row.
    CompareGrid->clearSpans();
    CompareGrid->setHorizontalHeaderLabels({QStringLiteral("日"), QStringLiteral("星期"), QStringLiteral("本月"),
                                            previousName, QStringLiteral("變動%"), yearName, QStringLiteral("變動%")});
    // The day count comes from the current side's day list, which can hold more lines than the
    // calendar month; the rows are those days plus the total.
    const int days = int(c.now.days.size());
    CompareGrid->setRowCount(days + 1);
    // A figure, or blank for a side without data or without that day.
    auto figure = [](const PeriodReport::Side &s, int d) -> std::optional<qint64> {
        if (!s.hasData || (d >= 0 && !s.has.at(d)))
            return std::nullopt;
        return d >= 0 ? s.days.at(d) : s.total;
    };
    // A percentage is shown only when both figures exist; a missing side leaves the change column
    // blank.
    auto change = [](std::optional<qint64> now, std::optional<qint64> before) {
        return now && before ? Calendar::changePercent(*now, *before) : QString();
    };
    // On the total row a missing figure reads "無資料"; on day rows it stays empty.
    auto amountItem = [](std::optional<qint64> units, bool total) {
        return numberItem(units ? NumberFormat::money(*units) : total ? QStringLiteral("無資料") : QString());
    };
    // Fills one grid row: row is the grid row, and d is the day index, or -1 for the total.
    auto put = [&](int row, int d) {
        const bool total = d < 0;
        const std::optional<qint64> now = figure(c.now, d), prev = figure(c.previous, d), year = figure(c.year, d);
        // Day numbers are zero-padded to two digits, so d = 4 gives "05".
        auto *dayItem = new QTableWidgetItem(total ? QStringLiteral("合計") : QStringLiteral("%1").arg(d + 1, 2, 10, QLatin1Char('0')));
        dayItem->setFlags(Qt::ItemIsEnabled);
        CompareGrid->setItem(row, DayColumn, dayItem);
        // A line the calendar lacks (2003/02/30) has no weekday.
        const bool calendarDay = !total && d < first.daysInMonth();
        auto *weekdayItem = new QTableWidgetItem(calendarDay ? Calendar::weekdayText(first.addDays(d)) : QString());
        weekdayItem->setFlags(Qt::ItemIsEnabled);
        weekdayItem->setTextAlignment(Qt::AlignCenter);
        CompareGrid->setItem(row, WeekdayColumn, weekdayItem);
        CompareGrid->setItem(row, NowColumn, amountItem(now, total));
        QTableWidgetItem *prevItem = amountItem(prev, total);
        QTableWidgetItem *yearItem = amountItem(year, total);
        if (calendarDay) {
            // The day it is compared with, to check by.
            for (auto [item, earlier] : {std::pair{prevItem, PeriodReport::Earlier::PreviousMonth},
                                         std::pair{yearItem, PeriodReport::Earlier::PreviousYear}}) {
                const QDate then = PeriodReport::earlierDay(first.addDays(d), earlier, match);
                if (then.isValid())
                    item->setToolTip(QStringLiteral("%1（%2）").arg(dayText(then), Calendar::weekdayText(then)));
            }
        }
        CompareGrid->setItem(row, PreviousColumn, prevItem);
        CompareGrid->setItem(row, PreviousChange, numberItem(change(now, prev)));
        CompareGrid->setItem(row, YearColumn, yearItem);
        CompareGrid->setItem(row, YearChange, numberItem(change(now, year)));
    };
    for (int d = 0; d < days; ++d)
        put(d, d);
    // The total goes in the row after the last day, which setRowCount reserved.
    put(days, -1);
    // The total's label across the day and weekday columns, never elided.
    CompareGrid->setSpan(days, DayColumn, 1, 2);
    // Amount and change columns get 4 pixels beyond their contents so the figures do not touch the
    // cell edge.
    CompareGrid->resizeColumnsToContents();
    for (int col = NowColumn; col < Columns; ++col)
        CompareGrid->setColumnWidth(col, CompareGrid->columnWidth(col) + 4);
    // The frame on both sides, room for the vertical scroll bar and every column's width. Capping
    // the grid at this total leaves any spare width to the side tabs, which have stretch 1.
    int width = 2 * CompareGrid->frameWidth() + CompareGrid->verticalScrollBar()->sizeHint().width();
    for (int col = 0; col < Columns; ++col)
        width += CompareGrid->columnWidth(col);
    CompareGrid->setMaximumWidth(width);

    // The series is found by its object name, or else taken as the chart's first series.
    auto *series = CompareChart->findChild<QBarSeries *>(QStringLiteral("CompareSeries"));
    if (!series)
        series = qobject_cast<QBarSeries *>(CompareChart->chart()->series().value(0));
    const QList<QBarSet *> sets = series->barSets();
    // Each set is emptied and relabelled; the rest of the loop refills all three with the same
    // number of values.
    for (int s = 0; s < 3; ++s) {
        sets.at(s)->remove(0, sets.at(s)->count());
        sets.at(s)->setLabel(sides[s].side.hasData ? sides[s].name : sides[s].name + QStringLiteral("（無資料）"));
    }
    // A blank category at each end: the axis drops the label of a category
    // at the plot's edge that is narrower than the label (days 01 and 31
    // at the default size).
    QStringList categories{QStringLiteral(" ")};
    // Each set gets a zero for the leading blank category, so that bar k lines up with category k.
    // There are days + 2 categories and days + 2 values in every set.
    for (QBarSet *set : sets)
        *set << 0;
    // Both bounds start at 0, so the axis always includes zero and only drops below it for
    // negative figures.
    double high = 0, low = 0;
    for (int d = 0; d < days; ++d) {
        categories << QStringLiteral("%1").arg(d + 1, 2, 10, QLatin1Char('0'));
        for (int s = 0; s < 3; ++s) {
            const std::optional<qint64> v = figure(sides[s].side, d);
            // A missing figure is drawn as a zero-height bar; the grid is where blanks and zeros
            // can be told apart.
            const double value = v ? NumberFormat::fromUnits(*v) : 0;
            *sets.at(s) << value;
            high = qMax(high, value);
            low = qMin(low, value);
        }
    }
    categories << QStringLiteral("  ");
    for (QBarSet *set : sets)
        *set << 0;
    auto *x = qobject_cast<QBarCategoryAxis *>(CompareChart->chart()->axes(Qt::Horizontal).value(0));
    x->clear();
    x->append(categories);
    auto *y = qobject_cast<QValueAxis *>(CompareChart->chart()->axes(Qt::Vertical).value(0));
    // Adds 10% headroom above the tallest bar, so 50000 gives 55000 before nice numbers. With
    // nothing above zero the top is 1, so the range never collapses.
    y->setRange(low, high > 0 ? high * 1.1 : 1);
    y->applyNiceNumbers();
    // About 9 pixels a day beside the value axis's labels: the upright day
    // labels stay apart and readable; the grid scrolls sideways first.
    const QString widest = CompareChart->chart()->locale().toString(qMax(y->max(), -y->min()), 'f', 0);
    // For 31 days there are 33 categories: 297 pixels, plus the widest value label, plus 36.
    CompareChart->setMinimumWidth(9 * int(categories.size()) + QFontMetrics(y->labelsFont()).horizontalAdvance(widest) + 36);
}

// Wires up opening a day's receipts from the two day grids (double-click, plus an event filter for
// F4) and from the daily chart's bars. Double-click is left out of the edit triggers so that it
// opens the receipts instead of starting an edit.
void TFPos_Kelu::setupDayDetail()
{
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        // Double-click opens the day's receipts; cells stay editable by typing.
        grid->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
        connect(grid, &QTableWidget::cellDoubleClicked, this, [this, grid](int row, int) { openDayDetail(grid, row); });
        grid->setToolTip(QStringLiteral("當日收銀明細：雙擊、F4 或右鍵選單"));
        grid->installEventFilter(this);
    }
    if (DBChart1) {
        for (QAbstractSeries *s : DBChart1->chart()->series()) {
            auto *bars = qobject_cast<QBarSeries *>(s);
            if (!bars || bars->barSets().isEmpty())
                continue;
            // Only the first bar set of each bar series is connected. The bar's index is mapped to
            // its category text on the horizontal axis, and that text is passed on as the day.
            connect(bars->barSets().first(), &QBarSet::doubleClicked, this, [this](int index) {
                const auto *x = qobject_cast<QBarCategoryAxis *>(DBChart1->chart()->axes(Qt::Horizontal).value(0));
                if (x && index >= 0 && index < x->count())
                    openDayDetailFor(x->at(index));
            });
        }
    }
}

// Returns true only for F4 pressed on either day grid, which consumes the key; every other object,
// event type or key returns false and goes on as usual.
bool TFPos_Kelu::dayGridKey(QObject *watched, QEvent *event)
{
    auto *grid = qobject_cast<QTableWidget *>(watched);
    if (!grid || (grid != ui->P1SG && grid != ui->P2SG) || event->type() != QEvent::KeyPress)
        return false;
    // Enter stays the grid's (it keeps the focus there); F4 is free.
    if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_F4)
        return false;
    openDayDetail(grid, grid->currentRow());
    return true;
}

// Rows below 1 are never opened, and neither is a row whose first cell is missing or blank; the
// first cell's text is used as the day.
void TFPos_Kelu::openDayDetail(QTableWidget *grid, int row)
{
    if (row < 1)
        return;
    const QTableWidgetItem *day = grid->item(row, 0);
    if (!day || day->text().trimmed().isEmpty())
        return;
    openDayDetailFor(day->text(), grid, row);
}

// Reads and shows one day's receipts for the last search. The date is the searched month, a slash
// and the day text.
void TFPos_Kelu::openDayDetailFor(const QString &day, QTableWidget *grid, int row)
{
    if (!Shown)
        return;
    const MonthSearch::Filters filters = Shown->filters;
    const QString date = Shown->month + QLatin1Char('/') + day;
    // The sales figure of that day as the grid shows it.
    QString salesText;
    // The sales figure comes from column 4 of the day's grid row, and only when the search
    // includes sales and the checkbox is checked. A request from the chart has no grid, so one is
    // chosen from the day: days up to 16 are rows of P1SG, and later days are row d − 16 of P2SG,
    // so day 20 is row 4.
    if (Shown->sales && ui->bsSkinCheckRadioBox1->isChecked()) {
        if (!grid) {
            const int d = day.toInt();
            grid = d <= 16 ? ui->P1SG : ui->P2SG;
            row = d <= 16 ? d : d - 16;
        }
        const QTableWidgetItem *s = grid->item(row, 4);
        salesText = s ? s->text() : QString();
    }
    DayDetail::Detail detail;
    const ServerRead::Result read =
        ServerRead::run(*this, ServerRead::busyText(QStringLiteral("%1 收銀明細").arg(date)),
                        [&detail, date, filters](NamedConnection &conn) { detail = DayDetail::read(conn, date, filters); });
    if (read.outcome == ServerRead::Outcome::Cancelled) {
        ui->StatusBar1->showMessage(QStringLiteral("  已取消讀取 %1 收銀明細。").arg(date), 10000);
        return;
    }
    if (read.outcome == ServerRead::Outcome::Failed) {
        MsgSeam::error(this, read.error, MsgSeam::ReceiptsFailed, read.kind);
        return;
    }
    // At most one receipts window is open at a time: any earlier one is closed before the new one
    // opens.
    if (DayDetailWindow)
        DayDetailWindow->close();
    auto *dialog = new TFDayDetail(detail, salesText, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DayDetailWindow = dialog;
    dialog->show();
}

// Empties the grid and every bar set of the chart's first series, then shows the note; the axis
// categories are left as they were.
void TFPos_Kelu::blankPage(QTableWidget *grid, QChartView *chart, QLabel *noteLabel, const QString &note)
{
    grid->setRowCount(0);
    const auto sets = qobject_cast<QBarSeries *>(chart->chart()->series().value(0))->barSets();
    for (QBarSet *set : sets)
        set->remove(0, set->count());
    noteLabel->setText(note);
}

// The movers table is cleared first in every case. A read error, then a lack of data, each leave
// only a sentence in the label; otherwise each dimension gets a bold heading row followed by the
// rows of what rose and what fell.
void TFPos_Kelu::showWhy(const Why::Result &why, const QString &error)
{
    auto *label = ComparePage->findChild<QLabel *>(QStringLiteral("CompareWhy"));
    auto *movers = ComparePage->findChild<QTableWidget *>(QStringLiteral("CompareMovers"));
    movers->setRowCount(0);
    if (!error.isEmpty()) {
        label->setText(QStringLiteral("與上月相比的變化無法讀取：%1").arg(error));
        return;
    }
    if (!why.hasData) {
        label->setText(QStringLiteral("與上月相比：%1").arg(why.noData));
        return;
    }
    label->setText(QStringLiteral("與上月相比：%1").arg(why.sentence));
    // Positive changes get an explicit plus sign; zero and negative values are left as
    // NumberFormat::money writes them.
    auto signedMoney = [](qint64 units) { return (units > 0 ? QStringLiteral("+") : QString()) + NumberFormat::money(units); };
    for (const Why::Dimension &d : why.movers) {
        // A dimension with nothing that rose or fell gets no heading row at all.
        if (d.rose.isEmpty() && d.fell.isEmpty())
            continue;
        // The dimension's name and its whole change, then its movers.
        const int head = movers->rowCount();
        movers->insertRow(head);
        auto *title = new QTableWidgetItem(Why::dimensionTitle(d.key));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setFlags(Qt::ItemIsEnabled);
        movers->setItem(head, 0, title);
        movers->setItem(head, 1, numberItem(signedMoney(d.totalChange)));
        // Risers are listed before fallers, each indented under the dimension's heading.
        for (const QVector<Why::Mover> *side : {&d.rose, &d.fell}) {
            for (const Why::Mover &m : *side) {
                const int row = movers->rowCount();
                movers->insertRow(row);
                auto *name = new QTableWidgetItem(QStringLiteral("  ") + Why::moverLabel(d.key, m));
                name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                movers->setItem(row, 0, name);
                movers->setItem(row, 1, numberItem(signedMoney(m.change())));
                const QString share = Why::sharePct(d, m);
                // An empty share leaves the cell blank rather than showing a lone '%'.
                movers->setItem(row, 2, numberItem(share.isEmpty() ? QString() : share + QLatin1Char('%')));
            }
        }
    }
    movers->resizeColumnsToContents();
}

// Clears the key, so the next fillComparison reads again, then empties the why, the movers, the
// grid and the chart. The null checks allow this to be called before the page has been built.
void TFPos_Kelu::dropComparison(const QString &note)
{
    m_comparedKey.clear();
    if (ComparePage) {
        ComparePage->findChild<QLabel *>(QStringLiteral("CompareWhy"))->clear();
        ComparePage->findChild<QTableWidget *>(QStringLiteral("CompareMovers"))->setRowCount(0);
    }
    if (ComparePage)
        blankPage(CompareGrid, CompareChart, ComparePage->findChild<QLabel *>(QStringLiteral("CompareNote")), note);
}
