// The search (" 搜 尋"), the chart page and the sales column of the main
// window. The figures come from MonthSearch; this unit only reads the
// controls, shows the progress and writes the results back.
#include "uposkelu.h"

#include "monthsearch.h"
#include "msgseam.h"
#include "numberformat.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLegend>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
// The four series in their chart order: index 0 to 3.
struct SeriesInfo
{
    const char *name;
    const char *title;
    QColor colour;
    const char *field;
};
const SeriesInfo ChartSeries[] = {
    {"Series3", "Y 金 額", Qt::red, "Rel_RcvY"},
    {"Series4", "N 金 額", Qt::darkGreen, "Rel_RcvN"},
    {"Series1", "U 金 額", QColor(128, 128, 128), "Rel_RcvU"},
    {"Series2", "小計金額", Qt::blue, "Rel_RcvA"},
};

// Progress is repainted at most this often, and always at the last row.
constexpr qint64 ProgressIntervalMs = 50;

QStringList dayColumn(QTableWidget *grid, int lastRow)
{
    QStringList days;
    for (int r = 1; r <= lastRow; ++r) {
        const QTableWidgetItem *item = grid->item(r, 0);
        days << (item ? item->text() : QString());
    }
    return days;
}

void writeRows(QTableWidget *grid, const QVector<QStringList> &rows)
{
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList &cells = rows.at(r);
        for (int c = 0; c < cells.size(); ++c) {
            if (QTableWidgetItem *item = TFPos_Kelu::gridCell(grid, r + 1, c + 1))
                item->setText(cells.at(c));
        }
    }
}

QBarSet *barSet(QChart *chart, int index)
{
    const auto series = chart->series();
    auto *bars = index < series.size() ? qobject_cast<QBarSeries *>(series.at(index)) : nullptr;
    return bars && bars->count() > 0 ? bars->barSets().first() : nullptr;
}

void toggleSeries(QChartView *view, int index)
{
    if (!view)
        return;
    const auto series = view->chart()->series();
    if (index < series.size())
        series.at(index)->setVisible(!series.at(index)->isVisible());
}

// Draws the module's query Tmp_Kel2: one bar group per row, labelled with
// its two-digit day; no bars while the query is closed.
void refreshChart(TFPos_Kelu &w)
{
    if (!w.DBChart1)
        return;
    QChart *chart = w.DBChart1->chart();
    const RowSet &rows = w.DM.Tmp_Kel2;
    const bool open = w.DM.Tmp_Kel2Open;
    const int count = open ? rows.count() : 0;

    QStringList categories;
    for (int r = 0; r < count; ++r)
        categories << rows.text(r, QStringLiteral("Sal_MM"));
    double low = 0, high = 0;
    for (int i = 0; i < 4; ++i) {
        QBarSet *set = barSet(chart, i);
        if (!set)
            continue;
        set->remove(0, set->count());
        QList<qreal> values;
        for (int r = 0; r < count; ++r) {
            const double v = rows.value(r, QLatin1String(ChartSeries[i].field)).toDouble();
            values << v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        set->append(values);
    }
    const auto xAxes = chart->axes(Qt::Horizontal);
    if (auto *x = xAxes.isEmpty() ? nullptr : qobject_cast<QBarCategoryAxis *>(xAxes.first())) {
        x->clear();
        x->append(categories);
    }
    const auto yAxes = chart->axes(Qt::Vertical);
    if (auto *y = yAxes.isEmpty() ? nullptr : qobject_cast<QValueAxis *>(yAxes.first())) {
        // Room above the tallest bar for its value mark.
        y->setRange(low < 0 ? low * 1.1 : 0, high > 0 ? high * 1.1 : 1);
        y->applyNiceNumbers();
    }
}
} // namespace

void TFPos_Kelu::setupSearchPage()
{
    auto *chart = new QChart;
    chart->setTitle(QString()); // no title
    chart->setBackgroundBrush(QColor(192, 192, 192));
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(1, 0, 1, 1));
    chart->legend()->setVisible(true);
    chart->legend()->setAlignment(Qt::AlignRight);
    QFont legendFont(QStringLiteral("Arial"));
    legendFont.setPixelSize(13);
    chart->legend()->setFont(legendFont);
    chart->legend()->setLabelColor(Qt::black);

    auto *x = new QBarCategoryAxis;
    // A month has up to 31 bar groups: the axis would elide every day label
    // to "..." although "01".."31" fit in a smaller font.
    QFont dayFont(QStringLiteral("Arial"));
    dayFont.setPixelSize(10);
    x->setLabelsFont(dayFont);
    x->setTruncateLabels(false);
    auto *y = new QValueAxis;
    y->setMinorTickCount(0);
    y->setLabelFormat(QStringLiteral("%.15g"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);

    QFont markFont(QStringLiteral("Arial"));
    markFont.setPixelSize(11);
    for (const SeriesInfo &info : ChartSeries) {
        auto *series = new QBarSeries;
        series->setObjectName(QLatin1String(info.name));
        series->setName(QString::fromUtf8(info.title));
        auto *set = new QBarSet(QString::fromUtf8(info.title));
        set->setColor(info.colour);
        set->setBorderColor(info.colour.darker(130));
        set->setLabelColor(info.colour);
        set->setLabelFont(markFont);
        series->append(set);
        series->setLabelsVisible(true);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        series->setLabelsFormat(QStringLiteral("@value"));
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }

    DBChart1 = new QChartView(chart, ui->DBChart1Host);
    DBChart1->setObjectName(QStringLiteral("DBChart1"));
    DBChart1->setRenderHint(QPainter::Antialiasing);
    auto *layout = new QVBoxLayout(ui->DBChart1Host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBChart1);
    refreshChart(*this);
}

void TFPos_Kelu::SpeedButton1Click()
{
    MonthSearch::Input input(monthText());
    input.filters.cashier = ui->Lab_No->text();
    input.filters.reg = ui->Edit3->text();
    input.filters.shift = ui->Wrk_No->text();
    input.sales = ui->bsSkinCheckRadioBox1->isChecked();
    input.p1Days = dayColumn(ui->P1SG, ui->P1SG->rowCount() - 1);
    input.p2Days = dayColumn(ui->P2SG, ui->P2SG->rowCount() - 2);
    // QueryYM follows the month field once it has passed its check, even if
    // the search then fails on the server.
    if (input.month != DM.Blank_YM && MonthSearch::isSafeMonth(input.month))
        QueryYM = input.month;

    QElapsedTimer sinceRepaint;
    sinceRepaint.start();
    auto progress = [this, &sinceRepaint](int total, int done) {
        if (done == 1)
            ui->ProgressBar1->setMaximum(total);
        if (done != total && sinceRepaint.elapsed() < ProgressIntervalMs)
            return;
        ui->ProgressBar1->setValue(done);
        ui->Label2->setText(QStringLiteral("銷售資料....%1 / %2").arg(total).arg(done));
        ui->Label2->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sinceRepaint.restart();
    };

    MonthSearch::Result result;
    try {
        result = MonthSearch::run(DM, input, progress);
    } catch (const KeluError &e) {
        refreshChart(*this);
        MsgSeam::error(this, e.text());
        return;
    } catch (const std::exception &e) {
        refreshChart(*this);
        MsgSeam::error(this, QString::fromLocal8Bit(e.what()));
        return;
    }

    switch (result.outcome) {
    case MonthSearch::Outcome::InvalidMonth:
        MsgSeam::message(this, result.message);
        return;
    case MonthSearch::Outcome::NoData:
        refreshChart(*this);
        MsgSeam::message(this, result.message);
        ui->MaskEdit1->setFocus();
        ui->SpeedButton2->setEnabled(false);
        return;
    case MonthSearch::Outcome::Done:
        break;
    }

    ui->SpeedButton2->setEnabled(result.printable);
    writeRows(ui->P1SG, result.grids.p1);
    writeRows(ui->P2SG, result.grids.p2);
    refreshChart(*this);
    const MonthSearch::Totals &t = result.grids.totals;
    ui->Edit6->setText(NumberFormat::general(t.y));
    ui->Edit7->setText(NumberFormat::general(t.n));
    ui->Edit8->setText(NumberFormat::general(t.u));
    ui->Edit9->setText(NumberFormat::general(t.a));
    ui->Edit1->setText(NumberFormat::general(t.s));
}

// Series buttons: "Y", "N", "U", "小" toggle series 0 to 3; "全" shows all.
void TFPos_Kelu::SpeedButton5Click() { toggleSeries(DBChart1, 0); }
void TFPos_Kelu::SpeedButton3Click() { toggleSeries(DBChart1, 1); }
void TFPos_Kelu::SpeedButton4Click() { toggleSeries(DBChart1, 2); }
void TFPos_Kelu::SpeedButton7Click() { toggleSeries(DBChart1, 3); }

void TFPos_Kelu::SpeedButton6Click()
{
    if (!DBChart1)
        return;
    for (QAbstractSeries *s : DBChart1->chart()->series())
        s->setVisible(true);
}

// The sales column: switches the grids between five and six columns; the
// cells keep what the last search wrote.
void TFPos_Kelu::bsSkinCheckRadioBox1Click()
{
    const bool on = ui->bsSkinCheckRadioBox1->isChecked();
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        if (on) {
            grid->setColumnCount(6);
            grid->setColumnWidth(4, 84);
            grid->setColumnWidth(5, 84);
            for (int r = 0; r < grid->rowCount(); ++r)
                gridCell(grid, r, 5);
            gridCell(grid, 0, 4)->setText(QStringLiteral(" 銷售金額"));
            gridCell(grid, 0, 5)->setText(QStringLiteral(" 小計金額"));
        } else {
            grid->setColumnCount(5);
            grid->setColumnWidth(4, 84);
            gridCell(grid, 0, 4)->setText(QStringLiteral(" 小計金額"));
        }
    }
    if (on)
        ui->Edit1->clear();
    ui->Edit1->setVisible(on);
    ui->bsSkinStdLabel5->setVisible(on);
    ui->fcImageBtn2->setVisible(on);
}
