// The search (" 搜 尋"), the chart page and the sales column of the main
// window. The figures come from MonthSearch; this unit only reads the
// controls, shows the progress and writes the results back.
#include "uposkelu.h"

#include "daychart.h"
#include "daystore.h"
#include "monthsearch.h"
#include "msgseam.h"
#include "numberformat.h"
#include "serverread.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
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

// Draws the module's query Tmp_Kel2: one bar group per row, labelled with
// its two-digit day; no bars while the query is closed.
void refreshChart(TFPos_Kelu &w)
{
    if (w.DBChart1)
        DayChart::refresh(w.DBChart1->chart(), w.DM.Tmp_Kel2, w.DM.Tmp_Kel2Open);
}
} // namespace

void TFPos_Kelu::setupSearchPage()
{
    DBChart1 = DayChart::createView(ui->DBChart1Host);
    auto *layout = new QVBoxLayout(ui->DBChart1Host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DBChart1);
    refreshChart(*this);
    showSeriesState();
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
    // While the groups stream in, their number is not known yet: the bar
    // runs busy and the label counts; then "total / total".
    auto progress = [this, &sinceRepaint](int total, int done) {
        if (total > 0) {
            ui->ProgressBar1->setMaximum(total);
            ui->ProgressBar1->setValue(done);
            ui->Label2->setText(QStringLiteral("銷售資料....%1 / %2").arg(total).arg(done));
        } else {
            if (sinceRepaint.elapsed() < ProgressIntervalMs)
                return;
            ui->ProgressBar1->setMaximum(0);
            ui->Label2->setText(QStringLiteral("銷售資料....%1").arg(done));
        }
        ui->Label2->repaint();
        sinceRepaint.restart();
    };

    // A search that fails or finds nothing leaves the progress display as
    // it was before, not busy with a partial count.
    const int progressMax = ui->ProgressBar1->maximum();
    const int progressValue = ui->ProgressBar1->value();
    const QString progressText = ui->Label2->text();
    auto restoreProgress = [=] {
        ui->ProgressBar1->setMaximum(progressMax);
        ui->ProgressBar1->setValue(progressValue);
        ui->Label2->setText(progressText);
    };

    // After a failed search the grids keep the last month's figures, but
    // nothing may be printed until a search succeeds again.
    auto failed = [this, &input, &restoreProgress](const QString &text, KeluError::Kind kind) {
        restoreProgress();
        refreshChart(*this);
        ShownPrintable = false;
        updatePrintButton();
        showShownMonth(input.month);
        MsgSeam::error(this, text, MsgSeam::SearchFailed, kind);
    };
    if (Searching)
        return;
    // The month field is judged before anything connects.
    if (!MonthSearch::isSearchableMonth(DM, input.month)) {
        MsgSeam::message(this, MonthSearch::InvalidMonthText);
        return;
    }
    // A connection not made yet is tried off the window thread first, so
    // that Esc ends a wait on a server that does not answer.
    if (!DM.PosServer.connected()) {
        const ServerRead::Result tried =
            ServerRead::run(*this, QStringLiteral("  連線中…（按 Esc 取消）"), [](NamedConnection &) {});
        if (tried.outcome == ServerRead::Outcome::Cancelled) {
            showShownMonth(QString(), QStringLiteral("（%1 搜尋已取消）").arg(input.month));
            ui->Label2->setText(QStringLiteral("搜尋已取消"));
            return;
        }
        if (tried.outcome == ServerRead::Outcome::Failed) {
            failed(tried.error, tried.kind);
            return;
        }
    }
    MonthSearch::Control control;
    MonthSearch::Result result;
    QString failure;
    KeluError::Kind failureKind = KeluError::Kind::Other;
    {
        BusyGuard guard(*this, control);
        try {
            result = MonthSearch::run(DM, input, progress, &control);
        } catch (const KeluError &e) {
            failure = e.text();
            failureKind = e.kind();
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        }
    }
    // The box only once the guard is gone: under it no key or click would
    // reach the box.
    if (!failure.isEmpty()) {
        failed(failure, failureKind);
        return;
    }
    const QString notice = DM.scratch().takeNotice();
    if (!notice.isEmpty())
        MsgSeam::message(this, notice);

    switch (result.outcome) {
    case MonthSearch::Outcome::Cancelled:
        // Nothing was changed: the grids, chart and store are the last
        // search's, and so is what may be printed.
        ui->ProgressBar1->setMaximum(1);
        ui->ProgressBar1->setValue(0);
        ui->Label2->setText(QStringLiteral("搜尋已取消"));
        showShownMonth(QString(), QStringLiteral("（%1 搜尋已取消）").arg(input.month));
        if (CloseAfterRead)
            close();
        return;
    case MonthSearch::Outcome::InvalidMonth:
        MsgSeam::message(this, result.message);
        return;
    case MonthSearch::Outcome::NoData:
        restoreProgress();
        refreshChart(*this);
        ShownPrintable = false;
        showShownMonth(input.month);
        MsgSeam::message(this, result.message);
        ui->MaskEdit1->setFocus();
        ui->SpeedButton2->setEnabled(false);
        return;
    case MonthSearch::Outcome::Done:
        break;
    }

    showConnectionState(true);
    Shown = ShownSearch{input.month, input.filters, input.sales, input.p1Days + input.p2Days, result.grids,
                        DM.PosServer.connectionName(), DM.PosServer.storePath()};
    ShownPrintable = result.printable;
    ui->SpeedButton2->setEnabled(result.printable);
    showShownMonth(QString(), result.notes.join(QStringLiteral("；")));
    m_comparedKey.clear();
    writeRows(ui->P1SG, result.grids.p1);
    writeRows(ui->P2SG, result.grids.p2);
    refreshChart(*this);
    const MonthSearch::Totals &t = result.grids.totals;
    ui->Edit6->setText(NumberFormat::general(t.y));
    ui->Edit7->setText(NumberFormat::general(t.n));
    ui->Edit8->setText(NumberFormat::general(t.u));
    ui->Edit9->setText(NumberFormat::general(t.a));
    ui->Edit1->setText(NumberFormat::general(t.s));
    // A long total must show its beginning, not its tail.
    for (QLineEdit *e : {ui->Edit6, ui->Edit7, ui->Edit8, ui->Edit9, ui->Edit1})
        e->setCursorPosition(0);
    // The month's figures first: a comparison that cannot be read says so
    // over them.
    m_dayFiguresKey.clear();
    dropSales(QString());
    if (ui->PageControl1->currentWidget() == ComparePage)
        fillComparison();
    else if (ui->PageControl1->currentWidget() == DayFiguresPage)
        fillDayFigures();
    else if (ui->PageControl1->currentWidget() == SalesPage)
        fillSales();
}

// Series buttons: "Y", "N", "U", "小" toggle series 0 to 3; "全" shows all.
// Each of the four stays pressed while its series is shown.
void TFPos_Kelu::SpeedButton5Click() { DayChart::toggleSeries(DBChart1 ? DBChart1->chart() : nullptr, 0); showSeriesState(); }
void TFPos_Kelu::SpeedButton3Click() { DayChart::toggleSeries(DBChart1 ? DBChart1->chart() : nullptr, 1); showSeriesState(); }
void TFPos_Kelu::SpeedButton4Click() { DayChart::toggleSeries(DBChart1 ? DBChart1->chart() : nullptr, 2); showSeriesState(); }
void TFPos_Kelu::SpeedButton7Click() { DayChart::toggleSeries(DBChart1 ? DBChart1->chart() : nullptr, 3); showSeriesState(); }

void TFPos_Kelu::SpeedButton6Click()
{
    if (DBChart1)
        DayChart::showAllSeries(DBChart1->chart());
    showSeriesState();
}

void TFPos_Kelu::showSeriesState()
{
    QPushButton *const order[] = {ui->SpeedButton5, ui->SpeedButton3, ui->SpeedButton4, ui->SpeedButton7};
    for (int i = 0; i < 4; ++i) {
        order[i]->setCheckable(true);
        order[i]->setChecked(DayChart::isSeriesShown(DBChart1 ? DBChart1->chart() : nullptr, i));
    }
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
    fitGridColumns();
    if (on)
        ui->Edit1->clear();
    // The grids keep the searched figures under the other column layout:
    // printing waits until the box matches the search again.
    if (Shown)
        updatePrintButton();
    ui->Edit1->setVisible(on);
    ui->bsSkinStdLabel5->setVisible(on);
    ui->fcImageBtn2->setVisible(on);
}

void TFPos_Kelu::updatePrintButton()
{
    ui->SpeedButton2->setEnabled(ShownPrintable && Shown
                                 && Shown->sales == ui->bsSkinCheckRadioBox1->isChecked());
}

void TFPos_Kelu::showShownMonth(const QString &failedMonth, const QString &note)
{
    if (!m_shownMonthLabel) {
        m_shownMonthLabel = new QLabel(ui->StatusBar1);
        m_shownMonthLabel->setObjectName(QStringLiteral("ShownMonthLabel"));
        m_shownMonthLabel->setContentsMargins(0, 0, 8, 0);
        ui->StatusBar1->addPermanentWidget(m_shownMonthLabel);
    }
    QString text;
    if (Shown)
        text = QStringLiteral("畫面數據：%1").arg(Shown->month);
    if (!failedMonth.isEmpty() && (!Shown || failedMonth != Shown->month || !ShownPrintable))
        text += (text.isEmpty() ? QString() : QStringLiteral("　")) + QStringLiteral("（%1 未取得數據）").arg(failedMonth);
    if (!note.isEmpty())
        text += QStringLiteral("　") + note;
    m_shownMonthLabel->setText(text);
}

QString TFPos_Kelu::otherShopNote(const QString &page) const
{
    if (!Shown || (Shown->connection == DM.PosServer.connectionName() && Shown->store == DM.PosServer.storePath()))
        return QString();
    return QStringLiteral("畫面上的 %1 是「%2」的數據；連線已換成「%3」，請重新搜尋後再看%4。")
        .arg(Shown->month, Shown->connection, DM.PosServer.connectionName(), page);
}

QString TFPos_Kelu::dayStorePath() const
{
    return DayStore::pathFromSetting(DM.dayStoreSetting(), QFileInfo(DM.loginIniPath()).absolutePath());
}

PeriodReport::Reader TFPos_Kelu::dayReader(NamedConnection &conn) const
{
    // The connection's name is the shop's name in the store, as the sync
    // writes it.
    return DayStore::reader(DayStore::Source::Auto, dayStorePath(), conn.connectionName(), &conn);
}
