// The search as the window runs it: grids, totals, progress, the chart and
// its series buttons, and the sales column.
#include "windowharness.h"
#include "maskedit.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QBarCategoryAxis>
#include <QMessageBox>
#include <QTimer>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {
struct Program : WindowHarness
{
    Program()
    {
        // Takings on days 3, 4 and 10 of 2003/02; bills and returns.
        fx.addSale(QStringLiteral("2003/02/10"), QStringLiteral("X"), QStringLiteral("50"));
        fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("100"));
        fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("N"), QStringLiteral("40"));
        fx.addSale(QStringLiteral("2003/02/04"), QStringLiteral("U"), QStringLiteral("12.50"));
        fx.addBill(QStringLiteral("2003/02/03"), QStringLiteral("500"));
        fx.addReturn(QStringLiteral("2003/02/03"), QStringLiteral("80"));
        fx.addBill(QStringLiteral("2003/02/05"), QStringLiteral("300"));
    }
    void search(const QString &month)
    {
        ui()->MaskEdit1->setMaskText(month);
        QTest::mouseClick(ui()->SpeedButton1, Qt::LeftButton);
    }
    QChart *chart() const { return w->findChild<QChartView *>(QStringLiteral("DBChart1"))->chart(); }
};


QStringList rowCells(QTableWidget *grid, int row)
{
    QStringList cells;
    for (int c = 1; c < grid->columnCount(); ++c)
        cells << cell(grid, row, c);
    return cells;
}

QStringList categories(QChart *chart)
{
    return qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).first())->categories();
}

QList<qreal> values(QChart *chart, int series)
{
    QBarSet *set = qobject_cast<QBarSeries *>(chart->series().at(series))->barSets().first();
    QList<qreal> v;
    for (int i = 0; i < set->count(); ++i)
        v << set->at(i);
    return v;
}
} // namespace

class TestSearchWindow : public QObject
{
    Q_OBJECT

private slots:
    void wholeSearch_data();
    void wholeSearch();
    void chartSeries();
    void checkBoxSwitchesColumns();
    void noDataKeepsGrids();
    void blankMonth_data();
    void blankMonth();
    void databaseError();
    void failureAfterStreamingKeepsProgress();
    void failureBoxTakesKeys_data();
    void failureBoxTakesKeys();
    void escCancelsRunningSearch();
};

// Each row runs the February 2003 search with the sales column off or on. Day 3 takes Y 100 and N
// 40, a subtotal of 140; with sales, its bill of 500 less its return of 80 gives 420, and the
// subtotal becomes 100 + 40 + 420 = 560. The grand subtotal is 140 + 12.5 + 50 = 202.5, or 202.5 +
// 420 = 622.5 with sales.
void TestSearchWindow::wholeSearch_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<QStringList>("day3");
    QTest::addColumn<QStringList>("day5");
    QTest::addColumn<QStringList>("totals"); // Edit6, Edit7, Edit8, Edit1, Edit9
    QTest::newRow("takings") << false << QStringList{"100", "40", "0", "140", ""}
                             << QStringList{"0", "0", "0", "0", ""}
                             << QStringList{"100", "40", "12.5", "0", "202.5"};
    QTest::newRow("with sales") << true << QStringList{"100", "40", "0", "420", "560"}
                                << QStringList{"0", "0", "0", "0", "0"}
                                << QStringList{"100", "40", "12.5", "420", "622.5"};
}

// Runs one search, then checks the window as a whole: the day rows of both grids, the total
// fields, the progress display and the chart's bars.
void TestSearchWindow::wholeSearch()
{
    QFETCH(bool, sales);
    QFETCH(QStringList, day3);
    QFETCH(QStringList, day5);
    QFETCH(QStringList, totals);
    Program p;
    p.start();
    auto *ui = p.ui();
    // The check box starts unchecked, so one click turns the sales column on. The comparison below
    // confirms which state the row asked for.
    if (sales)
        QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    QCOMPARE(ui->bsSkinCheckRadioBox1->isChecked(), sales);
    p.search(QStringLiteral("2003/02"));
    // p.shown collects every message the window raised. An empty list means the search reported
    // nothing, and on failure the collected lines are printed.
    QVERIFY2(p.shown.isEmpty(), qPrintable(p.shown.join('\n')));
    QCOMPARE(p.w->QueryYM, QStringLiteral("2003/02"));

    QCOMPARE(rowCells(ui->P1SG, 3), day3);
    // Day 5 has a bill of 300 but no takings, so that bill appears in no column and in no total:
    // 622.5 leaves it out.
    QCOMPARE(rowCells(ui->P1SG, 5), day5); // the bill of a day without takings is counted nowhere
    QCOMPARE(rowCells(ui->P1SG, 4).mid(0, 3), (QStringList{"0", "0", "12.5"}));
    // The X sale of day 10 fits none of the Y, N or U columns. It appears only in the subtotal
    // column, which is column 4 without sales and column 5 with them.
    QCOMPARE(cell(ui->P1SG, 10, sales ? 5 : 4), QStringLiteral("50"));
    // February 2003 has 28 days: 29 to 31 read "0" like any day without
    // takings; the line without a day stays blank.
    QCOMPARE(cell(ui->P2SG, 12, 4), QStringLiteral("0"));
    // P2SG row r shows day r + 16, so rows 13 to 15 are days 29 to 31, and row 12 is day 28.
    for (int row : {13, 14, 15}) {
        QCOMPARE(cell(ui->P2SG, row, 0), QString::number(row + 16));
        for (int c = 1; c <= (sales ? 5 : 4); ++c)
            QCOMPARE(cell(ui->P2SG, row, c), QStringLiteral("0"));
    }
    // Row 16 of P2SG is the line without a day, so every cell in it, the day column included, must
    // be empty.
    for (int c = 0; c < ui->P2SG->columnCount(); ++c)
        QCOMPARE(cell(ui->P2SG, 16, c), QString());
    QCOMPARE((QStringList{ui->Edit6->text(), ui->Edit7->text(), ui->Edit8->text(), ui->Edit1->text(),
                          ui->Edit9->text()}),
             totals);
    // The totals are the sums of the columns as displayed.
    for (int c = 1; c <= (sales ? 5 : 4); ++c) {
        // Both grids are summed from row 1, because row 0 holds the headers and would not convert
        // to a number.
        double sum = 0;
        for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
            for (int r = 1; r < grid->rowCount(); ++r)
                sum += cell(grid, r, c).toDouble();
        }
        // Maps a grid column to its total field. Columns 1 to 3 go to Edit6, Edit7 and Edit8.
        // Column 4 goes to Edit1 when sales are shown and to Edit9 otherwise, and column 5, which
        // exists only with sales, goes to Edit9.
        QLineEdit *field = c == 1 ? ui->Edit6 : c == 2 ? ui->Edit7 : c == 3 ? ui->Edit8 : (sales && c == 4) ? ui->Edit1 : ui->Edit9;
        QCOMPARE(field->text().toDouble(), sum);
    }
    // The progress bar ends full at 4, as many as the fixture's sale lines for 2003/02.
    QCOMPARE(ui->ProgressBar1->maximum(), 4);
    QCOMPARE(ui->ProgressBar1->value(), 4);
    QCOMPARE(ui->Label2->text(), QStringLiteral("銷售資料....4 / 4"));
    QVERIFY(ui->SpeedButton2->isEnabled());

    // The chart: one bar group per day with takings, in day order.
    QChart *chart = p.chart();
    // Days without takings, such as day 5, get no bar group. The categories are the zero-padded
    // days that had sales.
    QCOMPARE(categories(chart), (QStringList{"03", "04", "10"}));
    QCOMPARE(values(chart, 0), (QList<qreal>{100, 0, 0}));
    QCOMPARE(values(chart, 1), (QList<qreal>{40, 0, 0}));
    QCOMPARE(values(chart, 2), (QList<qreal>{0, 12.5, 0}));
    // Series 3 is the subtotal: 140 or 560 on day 3, 12.5 on day 4 and 50 on day 10.
    QCOMPARE(values(chart, 3), (QList<qreal>{sales ? 560.0 : 140.0, 12.5, 50}));
}

// Checks how the chart looks before any search and how the series buttons turn single series off
// and on without a search resetting them.
void TestSearchWindow::chartSeries()
{
    Program p;
    p.start();
    QChart *chart = p.chart();
    QCOMPARE(chart->series().size(), 4);
    // The series sit in the chart in the order Series3, Series4, Series1, Series2. Index 3 is the
    // subtotal.
    const QStringList names = {"Series3", "Series4", "Series1", "Series2"};
    const QStringList titles = {"Y 金 額", "N 金 額", "U 金 額", "小計金額"};
    for (int i = 0; i < 4; ++i) {
        auto *s = qobject_cast<QBarSeries *>(chart->series().at(i));
        QVERIFY(s);
        QCOMPARE(s->objectName(), names.at(i));
        QCOMPARE(s->barSets().first()->label(), titles.at(i));
        QVERIFY(s->isVisible());
    }
    // Value marks on the subtotal only (four rows of them would overlap),
    // once the chart has its size on its page.
    p.ui()->PageControl1->setCurrentIndex(1);
    // QTRY_COMPARE polls, because the labels are set only once the chart page is shown and laid
    // out.
    for (int i = 0; i < 4; ++i)
        QTRY_COMPARE(qobject_cast<QBarSeries *>(chart->series().at(i))->isLabelsVisible(), i == 3);
    p.ui()->PageControl1->setCurrentIndex(0);
    QCOMPARE(qobject_cast<QBarSeries *>(chart->series().at(0))->barSets().first()->color(), QColor(Qt::red));
    QCOMPARE(qobject_cast<QBarSeries *>(chart->series().at(3))->barSets().first()->color(), QColor(Qt::blue));
    QVERIFY(chart->legend()->isVisible());
    QVERIFY(categories(chart).isEmpty()); // no search yet: no bars

    auto *ui = p.ui();
    auto visible = [chart] {
        QList<bool> v;
        for (QAbstractSeries *s : chart->series())
            v << s->isVisible();
        return v;
    };
    // Each button shows whether its series is on.
    auto pressed = [ui] {
        QList<bool> v;
        for (QPushButton *b : {ui->SpeedButton5, ui->SpeedButton3, ui->SpeedButton4, ui->SpeedButton7})
            v << b->isChecked();
        return v;
    };
    QCOMPARE(pressed(), (QList<bool>{true, true, true, true}));
    // Clicking SpeedButton3 hides only series 1, and a second click shows it again.
    QTest::mouseClick(ui->SpeedButton3, Qt::LeftButton);
    QCOMPARE(visible(), (QList<bool>{true, false, true, true}));
    QCOMPARE(pressed(), visible());
    QTest::mouseClick(ui->SpeedButton3, Qt::LeftButton);
    QCOMPARE(visible(), (QList<bool>{true, true, true, true}));
    for (QPushButton *b : {ui->SpeedButton5, ui->SpeedButton3, ui->SpeedButton4, ui->SpeedButton7})
        QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(visible(), (QList<bool>{false, false, false, false}));
    // A search keeps what the buttons chose.
    p.search(QStringLiteral("2003/02"));
    QCOMPARE(visible(), (QList<bool>{false, false, false, false}));
    QCOMPARE(pressed(), visible());
    // SpeedButton6 turns every series on. A second click leaves them all on, since it does not
    // toggle.
    QTest::mouseClick(ui->SpeedButton6, Qt::LeftButton);
    QCOMPARE(visible(), (QList<bool>{true, true, true, true}));
    QTest::mouseClick(ui->SpeedButton6, Qt::LeftButton);
    QCOMPARE(visible(), (QList<bool>{true, true, true, true}));
    QCOMPARE(pressed(), visible());
}

// Checks that the check box changes only the grids' columns and the sales widgets, and that it
// never recomputes figures that are already shown.
void TestSearchWindow::checkBoxSwitchesColumns()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/02"));
    // Without sales, column 4 of day 3 is the subtotal 140.
    QCOMPARE(cell(ui->P1SG, 3, 4), QStringLiteral("140"));
    ui->Edit1->setText(QStringLiteral("keep?"));

    // Turning sales on adds a sixth column. The sales header goes into column 4 and the subtotal
    // header moves to column 5.
    QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        QCOMPARE(grid->columnCount(), 6);
        QCOMPARE(cell(grid, 0, 4), QStringLiteral(" 銷售金額"));
        QCOMPARE(cell(grid, 0, 5), QStringLiteral(" 小計金額"));
        // 84 each, as the switch sets them; at the form's size the grid
        // scrolls sideways to the subtotal (tst_desktop).
        QCOMPARE(grid->columnWidth(4), 84);
        QCOMPARE(grid->columnWidth(5), 84);
    }
    // Nothing is recomputed: column 4 still holds the subtotals.
    QCOMPARE(cell(ui->P1SG, 3, 4), QStringLiteral("140"));
    // The text typed into Edit1 is cleared by the switch, even though no figures are recomputed.
    QCOMPARE(ui->Edit1->text(), QString());
    QVERIFY(ui->Edit1->isVisible());
    QVERIFY(ui->bsSkinStdLabel5->isVisible());
    QVERIFY(ui->fcImageBtn2->isVisible());

    // Turning sales off again drops back to five columns, with the subtotal header in column 4,
    // and hides Edit1 and its label and button.
    QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        QCOMPARE(grid->columnCount(), 5);
        QCOMPARE(cell(grid, 0, 4), QStringLiteral(" 小計金額"));
        QCOMPARE(grid->columnWidth(4), 84);
    }
    QCOMPARE(cell(ui->P1SG, 3, 4), QStringLiteral("140"));
    QVERIFY(!ui->Edit1->isVisible());
    QVERIFY(!ui->bsSkinStdLabel5->isVisible());
    QVERIFY(!ui->fcImageBtn2->isVisible());
}

// A month with no rows raises one notice and leaves the last month's grids and totals in place.
// The month is still taken as the query month, the chart is emptied and printing is turned off.
void TestSearchWindow::noDataKeepsGrids()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/02"));
    QVERIFY(ui->SpeedButton2->isEnabled());
    // The focus is put somewhere else first, so the check that the focus goes back to MaskEdit1
    // proves that the window moved it.
    ui->Lab_No->setFocus();

    p.search(QStringLiteral("2003/03"));
    QCOMPARE(p.shown, (QStringList{"message: 無此條件資料..按任一鍵繼續"}));
    QCOMPARE(p.w->QueryYM, QStringLiteral("2003/03"));
    QCOMPARE(rowCells(ui->P1SG, 3).mid(0, 4), (QStringList{"100", "40", "0", "140"}));
    QCOMPARE(ui->Edit9->text(), QStringLiteral("202.5"));
    QCOMPARE(ui->Label2->text(), QStringLiteral("銷售資料....4 / 4"));
    QVERIFY(!ui->SpeedButton2->isEnabled());
    QCOMPARE(QApplication::focusWidget(), ui->MaskEdit1);
    QVERIFY(categories(p.chart()).isEmpty());
    QVERIFY(values(p.chart(), 3).isEmpty());
}

void TestSearchWindow::blankMonth_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    // Refused before a connect is tried: one that would fail says nothing.
    QTest::newRow("not connected") << false;
}

// SpeedButtonF5 clears the month field. The next search is refused with the month message, before
// any data is touched, and everything from the February search stays.
void TestSearchWindow::blankMonth()
{
    QFETCH(bool, connected);
    Program p;
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/02"));
    // Closing the connection and pointing the store at a missing file would make any reconnect
    // fail.
    if (!connected) {
        p.dm->PosServer.close();
        p.dm->PosServer.setStorePath(p.fx.dir() + QStringLiteral("missing.ini"));
    }
    QTest::mouseClick(ui->SpeedButtonF5, Qt::LeftButton);
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    QCOMPARE(p.shown, (QStringList{"message: [查詢年月] 不正確請重新輸入!!"}));
    // The connection is still open when it was open and still closed when it was closed. This
    // shows that the refusal came before any connect was tried.
    QCOMPARE(p.dm->PosServer.connected(), connected);
    QCOMPARE(p.w->QueryYM, QStringLiteral("2003/02"));
    QCOMPARE(cell(ui->P1SG, 3, 1), QStringLiteral("100"));
    QCOMPARE(categories(p.chart()), (QStringList{"03", "04", "10"}));
}

// A search whose connection cannot be opened raises one "error: " message. The old figures stay,
// printing is turned off, and ShownMonthLabel names the month those figures belong to.
void TestSearchWindow::databaseError()
{
    Program p;
    p.start();
    p.search(QStringLiteral("2003/02"));
    QVERIFY(p.ui()->SpeedButton2->isEnabled());
    p.shown.clear();
    p.dm->PosServer.close();
    p.dm->PosServer.setStorePath(p.fx.dir() + QStringLiteral("missing.ini"));
    // The same month is searched again, so this check tells that QueryYM follows the requested
    // month, not a month that succeeded.
    p.search(QStringLiteral("2003/02"));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY(p.shown.first().startsWith(QLatin1String("error: ")));
    QCOMPARE(p.w->QueryYM, QStringLiteral("2003/02"));
    // The figures of the earlier search stay, but cannot be printed under
    // the month of the failed one; the status line says whose they are.
    QCOMPARE(cell(p.ui()->P1SG, 3, 1), QStringLiteral("100"));
    QVERIFY(!p.ui()->SpeedButton2->isEnabled());
    const auto *label = p.w->findChild<QLabel *>(QStringLiteral("ShownMonthLabel"));
    QVERIFY(label);
    QVERIFY2(label->text().contains(QStringLiteral("畫面數據：2003/02")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(QStringLiteral("未取得數據")), qPrintable(label->text()));
}

// The returns' statement fails after the takings have streamed in: the
// progress display is the earlier search's, not a partial count.
void TestSearchWindow::failureAfterStreamingKeepsProgress()
{
    Program p;
    // This January sale gives the second search rows to stream before it fails. Dropping
    // SALBK_MASTER breaks only the statement that reads that table.
    p.fx.addSale(QStringLiteral("2003/01/07"), QStringLiteral("Y"), QStringLiteral("9"));
    p.fx.exec(QStringLiteral("DROP TABLE SALBK_MASTER"));
    p.start();
    auto *ui = p.ui();
    // With the sales column off, the February search completes even without SALBK_MASTER, and it
    // leaves the progress display at 4 / 4.
    p.search(QStringLiteral("2003/02"));
    QCOMPARE(ui->Label2->text(), QStringLiteral("銷售資料....4 / 4"));
    p.shown.clear();
    // Turning sales on makes the January search read SALBK_MASTER, and that read fails.
    QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    p.search(QStringLiteral("2003/01"));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY2(p.shown.first().contains(QStringLiteral("SALBK_MASTER"), Qt::CaseInsensitive), qPrintable(p.shown.first()));
    QCOMPARE(ui->Label2->text(), QStringLiteral("銷售資料....4 / 4"));
    QCOMPARE(ui->ProgressBar1->maximum(), 4);
    QCOMPARE(ui->ProgressBar1->value(), 4);
}

// Pairs each failing action with a key that must close its box, including a letter and a digit for
// the notices that close on any key.
void TestSearchWindow::failureBoxTakesKeys_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("key");
    QTest::newRow("search, Enter") << "search" << int(Qt::Key_Return);
    QTest::newRow("search, Space") << "search" << int(Qt::Key_Space);
    QTest::newRow("search, Esc") << "search" << int(Qt::Key_Escape);
    QTest::newRow("print, Enter") << "print" << int(Qt::Key_Return);
    QTest::newRow("export, Esc") << "export" << int(Qt::Key_Escape);
    QTest::newRow("lookup, Space") << "lookup" << int(Qt::Key_Space);
    // A notice that says 按任一鍵繼續 closes on any key, a letter too.
    QTest::newRow("code not found, a letter") << "notice" << int(Qt::Key_A);
    QTest::newRow("no data, a digit") << "nodata" << int(Qt::Key_5);
}

// Whatever failed, its box takes a real key press and closes.
void TestSearchWindow::failureBoxTakesKeys()
{
    QFETCH(QString, action);
    QFETCH(int, key);
    Program p;
    p.start();
    auto *ui = p.ui();
    // Printing needs a completed search to enable SpeedButton2, and exporting has shown figures to
    // write.
    if (action == QLatin1String("print") || action == QLatin1String("export")) {
        p.search(QStringLiteral("2003/02"));
        QVERIFY(ui->SpeedButton2->isEnabled());
    }
    const bool notice = action == QLatin1String("notice") || action == QLatin1String("nodata");
    // The failure for each action: a previewer path that does not exist for print, a folder that
    // does not exist for export (set at the call below), no data or an unknown code for the
    // notices, and a broken connection for search and lookup.
    if (action == QLatin1String("print")) {
        p.w->PreviewerLibrary = p.fx.dir() + QStringLiteral("no-such-previewer");
    } else if (action != QLatin1String("export") && !notice) {
        p.dm->PosServer.close();
        p.dm->PosServer.setStorePath(p.fx.dir() + QStringLiteral("missing.ini"));
    }
    // The start of the text expected for each action. The two notices are given in full, because
    // they must match exactly.
    const QString lead = action == QLatin1String("search")  ? MsgSeam::SearchFailed
                         : action == QLatin1String("print") ? MsgSeam::PrintFailed
                         : action == QLatin1String("export") ? MsgSeam::SaveFailed
                         : action == QLatin1String("notice") ? QStringLiteral("無此(A12) 資料..按任一鍵繼續")
                         : action == QLatin1String("nodata") ? QStringLiteral("無此條件資料..按任一鍵繼續")
                                                             : MsgSeam::LookupFailed;
    // A real box this time, answered by a real key press.
    MsgSeam::setHook({});
    // These locals are written from inside the timer lambda, which runs in the box's own event
    // loop while the action below is still blocked.
    bool answered = false;
    bool stuck = false;
    QString text;
    QString details;
    QTimer press;
    // Polls every 20 ms until a modal QMessageBox is active. It then stops, keeps the box's text
    // and details, and sends the key.
    connect(&press, &QTimer::timeout, p.w, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        press.stop();
        text = box->text();
        details = box->detailedText();
        // As a person's key: to the widget with the focus (the box's button).
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key(key));
        answered = true;
        // A box the key did not close is closed here, so the test can say so.
        QTimer::singleShot(2000, p.w, [&stuck] {
            if (auto *still = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                stuck = true;
                still->done(0);
            }
        });
    });
    press.start(20);
    if (action == QLatin1String("search")) {
        p.search(QStringLiteral("2003/02"));
    } else if (action == QLatin1String("nodata")) {
        // No rows exist for 1999/02, so the search gives the no-data notice instead of an error.
        p.search(QStringLiteral("1999/02"));
    } else if (action == QLatin1String("notice")) {
        ui->Lab_No->setFocus();
        QTest::keyClicks(ui->Lab_No, QStringLiteral("A12"));
        QTest::keyClick(ui->Lab_No, Qt::Key_Return);
    } else if (action == QLatin1String("print")) {
        QTest::mouseClick(ui->SpeedButton2, Qt::LeftButton);
    } else if (action == QLatin1String("export")) {
        // exportShown returns false when the file cannot be written into a folder that does not
        // exist.
        QVERIFY(!p.w->exportShown(p.fx.dir() + QStringLiteral("no-such-folder/month.csv")));
    } else {
        // The lookup case: the code 001 is typed into Lab_No while the connection is broken.
        ui->Lab_No->setFocus();
        QTest::keyClicks(ui->Lab_No, QStringLiteral("001"));
        QTest::keyClick(ui->Lab_No, Qt::Key_Return);
    }
    QVERIFY(answered);
    QVERIFY2(text.startsWith(lead), qPrintable(text));
    QVERIFY2(!stuck, "the box did not take the key");
    // The notices must be the lead alone. Print must be the lead followed by the previewer's own
    // text, with no details. The other errors give what to do on the second line and keep the
    // engine's words only in the details.
    if (notice) {
        QCOMPARE(text, lead);
    } else if (action == QLatin1String("print")) {
        // The Part's own text of a previewer that cannot be loaded stays
        // in sight, below the lead.
        QVERIFY2(text.startsWith(lead + QStringLiteral("\nUnable to Load DLL\n請")), qPrintable(text));
        QVERIFY(details.isEmpty());
    } else {
        // What to do follows the lead; the engine's words only under the
        // details.
        QVERIFY2(text.section(QLatin1Char('\n'), 1).contains(QStringLiteral("請")), qPrintable(text));
        QVERIFY(!details.isEmpty());
        QVERIFY2(!text.contains(details), qPrintable(text));
    }
}

// Esc pressed while a long search is still fetching cancels it. Nothing is reported, the wait
// cursor is removed, and the grids, chart and print button of the last search are kept.
void TestSearchWindow::escCancelsRunningSearch()
{
    Program p;
    // Many January groups make the fetch take long enough for the timer below to fire while it is
    // still running.
    p.fx.addManyGroups(QStringLiteral("2003/01")); // long enough to fetch for a key to come
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/02"));
    QCOMPARE(cell(ui->P1SG, 3, 1), QStringLiteral("100"));
    QVERIFY(ui->SpeedButton2->isEnabled());

    // Esc as soon as the search runs; a click on the print button meanwhile
    // goes nowhere.
    bool sawSearching = false;
    // This fires during the search's event processing. It checks that Searching is set and the
    // wait cursor is on, sends a print click that must be ignored, and then sends Esc.
    QTimer::singleShot(1, p.w, [&] {
        sawSearching = p.w->Searching != nullptr;
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        QTest::mouseClick(ui->SpeedButton2, Qt::LeftButton);
        QTest::keyClick(p.w, Qt::Key_Escape);
    });
    p.search(QStringLiteral("2003/01"));
    // If the timer had fired only after the search ended, sawSearching would be false, so this
    // check proves the key came during the search.
    QVERIFY(sawSearching);
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(ui->Label2->text(), QStringLiteral("搜尋已取消"));
    QVERIFY(p.w->isVisible()); // Esc cancelled the search, not the window
    QVERIFY(!QApplication::overrideCursor());
    // Grids, chart and print are the last search's.
    QCOMPARE(cell(ui->P1SG, 3, 1), QStringLiteral("100"));
    QCOMPARE(categories(p.chart()), (QStringList{"03", "04", "10"}));
    QVERIFY(ui->SpeedButton2->isEnabled());
}

// Builds the application and runs each private slot in turn, with every _data slot feeding its
// test row by row.
QTEST_MAIN(TestSearchWindow)
#include "tst_searchwindow.moc"
