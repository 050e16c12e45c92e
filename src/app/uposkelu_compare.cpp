// Around the Parts' two pages: a third page comparing the searched month with
// the month before and the same month a year earlier, and the receipts
// behind a day (double-click or Enter on a grid row, double-click on a bar).
// Both take the last successful search, never texts typed since.
#include "uposkelu.h"

#include "daychart.h"
#include "msgseam.h"
#include "numberformat.h"
#include "periodreport.h"
#include "style.h"
#include "udaydetail.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {
QString amount(qint64 units) { return NumberFormat::general(NumberFormat::fromUnits(units)); }

QTableWidgetItem *numberItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}
} // namespace

void TFPos_Kelu::setupComparePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bsSkinTabSheet3"));
    ComparePage = page;
    auto *note = new QLabel(page);
    note->setObjectName(QStringLiteral("CompareNote"));
    CompareGrid = new QTableWidget(32, 6, page);
    CompareGrid->setObjectName(QStringLiteral("CompareGrid"));
    CompareGrid->setFont(Style::mingFont(13));
    CompareGrid->setHorizontalHeaderLabels({QStringLiteral("日"), QStringLiteral("本月"), QStringLiteral("上月"),
                                            QStringLiteral("變動%"), QStringLiteral("去年同月"), QStringLiteral("變動%")});
    CompareGrid->verticalHeader()->hide();
    CompareGrid->verticalHeader()->setDefaultSectionSize(17);
    CompareGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CompareGrid->setColumnWidth(0, 28);
    for (int c = 1; c < 6; ++c)
        CompareGrid->setColumnWidth(c, c % 2 ? 78 : 54);
    CompareGrid->setMinimumWidth(390);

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
    const struct
    {
        const char *title;
        QColor colour;
    } sets[] = {{"本月", Qt::blue}, {"上月", QColor(0, 150, 0)}, {"去年同月", QColor(150, 150, 150)}};
    for (const auto &s : sets) {
        auto *set = new QBarSet(QString::fromUtf8(s.title));
        set->setColor(s.colour);
        set->setBorderColor(s.colour);
        series->append(set);
    }
    chart->addSeries(series);
    series->attachAxis(axes.x);
    series->attachAxis(axes.y);
    CompareChart = new QChartView(chart, page);
    CompareChart->setObjectName(QStringLiteral("CompareChart"));
    CompareChart->setRenderHint(QPainter::Antialiasing);

    auto *body = new QHBoxLayout;
    body->addWidget(CompareGrid);
    body->addWidget(CompareChart, 1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 2, 6, 4);
    layout->addWidget(note);
    layout->addLayout(body, 1);
    // The caption in the style of the other two: four characters and a blank.
    ui->PageControl1->addTab(page, QStringLiteral("比較數據 "));
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (ui->PageControl1->currentWidget() == ComparePage)
            fillComparison();
    });
}

void TFPos_Kelu::fillComparison()
{
    auto *note = ComparePage->findChild<QLabel *>(QStringLiteral("CompareNote"));
    QDate first;
    if (!Shown) {
        note->setText(QStringLiteral("請先搜尋一個月份。"));
        return;
    }
    if (!PeriodReport::parseMonth(Shown->month, &first)) {
        note->setText(QStringLiteral("「%1」不是有效的年月，無法比較。").arg(Shown->month));
        return;
    }
    const MonthSearch::Filters &filters = Shown->filters;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5").arg(Shown->month, filters.cashier, filters.reg, filters.shift)
                            .arg(Shown->sales);
    if (key == m_comparedKey)
        return;
    PeriodReport::Comparison c;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = MsgSeam::guard(this, [&] { c = PeriodReport::compare(DM.PosServer, first, filters, Shown->sales); },
                                     MsgSeam::SearchFailed);
    QApplication::restoreOverrideCursor();
    if (!read)
        return;
    m_comparedKey = key;
    note->setText(QStringLiteral("%1 的每日小計，與上月 %2 及去年同月 %3 比較")
                      .arg(Shown->month, c.previousMonth.toString(QStringLiteral("yyyy/MM")),
                           c.yearAgo.toString(QStringLiteral("yyyy/MM"))));

    const int days = c.now.size();
    CompareGrid->setRowCount(days + 1);
    auto put = [this](int row, const QString &day, qint64 now, const qint64 *prev, const qint64 *year) {
        auto *dayItem = new QTableWidgetItem(day);
        dayItem->setFlags(Qt::ItemIsEnabled);
        CompareGrid->setItem(row, 0, dayItem);
        CompareGrid->setItem(row, 1, numberItem(amount(now)));
        CompareGrid->setItem(row, 2, numberItem(prev ? amount(*prev) : QString()));
        CompareGrid->setItem(row, 3, numberItem(prev ? PeriodReport::changePercent(now, *prev) : QString()));
        CompareGrid->setItem(row, 4, numberItem(year ? amount(*year) : QString()));
        CompareGrid->setItem(row, 5, numberItem(year ? PeriodReport::changePercent(now, *year) : QString()));
    };
    QStringList categories;
    auto *series = CompareChart->findChild<QBarSeries *>(QStringLiteral("CompareSeries"));
    if (!series)
        series = qobject_cast<QBarSeries *>(CompareChart->chart()->series().value(0));
    const QList<QBarSet *> sets = series->barSets();
    for (QBarSet *set : sets)
        set->remove(0, set->count());
    double high = 0, low = 0;
    for (int d = 0; d < days; ++d) {
        const qint64 *prev = d < c.previous.size() ? &c.previous.at(d) : nullptr;
        const qint64 *year = d < c.year.size() ? &c.year.at(d) : nullptr;
        const QString day = QStringLiteral("%1").arg(d + 1, 2, 10, QLatin1Char('0'));
        put(d, day, c.now.at(d), prev, year);
        categories << day;
        const double values[] = {NumberFormat::fromUnits(c.now.at(d)), prev ? NumberFormat::fromUnits(*prev) : 0,
                                 year ? NumberFormat::fromUnits(*year) : 0};
        for (int s = 0; s < 3; ++s) {
            *sets.at(s) << values[s];
            high = qMax(high, values[s]);
            low = qMin(low, values[s]);
        }
    }
    put(days, QStringLiteral("合計"), c.totalNow, &c.totalPrevious, &c.totalYear);
    auto *x = qobject_cast<QBarCategoryAxis *>(CompareChart->chart()->axes(Qt::Horizontal).value(0));
    x->clear();
    x->append(categories);
    auto *y = qobject_cast<QValueAxis *>(CompareChart->chart()->axes(Qt::Vertical).value(0));
    y->setRange(low, high > 0 ? high * 1.1 : 1);
    y->applyNiceNumbers();
}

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
            connect(bars->barSets().first(), &QBarSet::doubleClicked, this, [this](int index) {
                const auto *x = qobject_cast<QBarCategoryAxis *>(DBChart1->chart()->axes(Qt::Horizontal).value(0));
                if (x && index >= 0 && index < x->count())
                    openDayDetailFor(x->at(index));
            });
        }
    }
}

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

void TFPos_Kelu::openDayDetail(QTableWidget *grid, int row)
{
    if (row < 1)
        return;
    const QTableWidgetItem *day = grid->item(row, 0);
    if (!day || day->text().trimmed().isEmpty())
        return;
    openDayDetailFor(day->text(), grid, row);
}

void TFPos_Kelu::openDayDetailFor(const QString &day, QTableWidget *grid, int row)
{
    if (!Shown)
        return;
    const MonthSearch::Filters filters = Shown->filters;
    const QString date = Shown->month + QLatin1Char('/') + day;
    // The sales figure of that day as the grid shows it.
    QString salesText;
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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = MsgSeam::guard(this, [&] { detail = DayDetail::read(DM.PosServer, date, filters); },
                                     MsgSeam::LookupFailed);
    QApplication::restoreOverrideCursor();
    if (!read)
        return;
    if (DayDetailWindow)
        DayDetailWindow->close();
    auto *dialog = new TFDayDetail(detail, salesText, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DayDetailWindow = dialog;
    dialog->show();
}
