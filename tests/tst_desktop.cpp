// Desktop habits around the window: caret, shortcuts, enlarged window,
// readable chart. With KELU_SCREENSHOT_DIR set, the looks are saved as PNG.
#include "daychart.h"
#include "maskedit.h"
#include "numberformat.h"
#include "udaydetail.h"
#include "style.h"
#include "windowharness.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
struct Program : WindowHarness
{
    Program()
    {
        fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('示範商店')"));
        // Every day of 2003/01 with large figures, and sales.
        for (int d = 1; d <= 31; ++d) {
            const QString date = QStringLiteral("2003/01/%1").arg(d, 2, 10, QLatin1Char('0'));
            fx.addSale(date, QStringLiteral("Y"), QString::number(9000000 + d * 123457.5, 'f', 2));
            fx.addSale(date, QStringLiteral("N"), QString::number(800000 + d * 1234.25, 'f', 2));
            fx.addSale(date, QStringLiteral("U"), QString::number(600000 + d * 999.75, 'f', 2));
            fx.addBill(date, QString::number(50000 + d * 10, 'f', 2));
        }
    }
    void search(const QString &month)
    {
        ui()->MaskEdit1->setMaskText(month);
        QTest::mouseClick(ui()->SpeedButton1, Qt::LeftButton);
    }
    void shot(const QString &name, QWidget *what = nullptr)
    {
        const QString dir = qEnvironmentVariable("KELU_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QApplication::processEvents();
        (what ? what : static_cast<QWidget *>(w))->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

// The texts a chart draws and shows (axis labels, titles, legend); an
// elided label is drawn as "...".
QStringList drawnTexts(QChartView *view)
{
    QStringList texts;
    for (QGraphicsItem *item : view->scene()->items()) {
        const auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (text && text->isVisible())
            texts << text->toPlainText();
    }
    return texts;
}

// A grid amount in the pages' money format.
QString money(const QString &gridText) { return NumberFormat::money(NumberFormat::unitsOfText(gridText)); }

bool columnInSight(QTableWidget *grid, int column)
{
    const int right = grid->columnViewportPosition(column) + grid->columnWidth(column);
    return grid->columnViewportPosition(column) >= 0 && right <= grid->viewport()->width();
}
} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void caretInMonthField_data();
    void caretInMonthField();
    void shortcuts_data();
    void shortcuts();
    void enlargedWindow_data();
    void enlargedWindow();
    void chartReadable();
    void qtDialogsInChinese();
    void comparisonPage_data();
    void comparisonPage();
    void comparisonDayTheMonthLacks();
    void receiptsBehindADay_data();
    void receiptsBehindADay();
    void receiptsSaved();
    void receiptsOfADayWithout();
    void exportAsShown_data();
    void exportAsShown();
};

void TestDesktop::caretInMonthField_data()
{
    QTest::addColumn<QString>("before");  // field text before the click ("" = blank)
    QTest::addColumn<int>("clickX");       // where the click lands, in pixels
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::newRow("blank, click at the end") << "" << 70 << "200402" << "2004/02";
    QTest::newRow("blank, click in the middle") << "" << 40 << "200402" << "2004/02";
    QTest::newRow("blank, click at the start") << "" << 2 << "200402" << "2004/02";
    QTest::newRow("filled, click at the end overtypes nothing") << "2003/01" << 70 << "" << "2003/01";
}

void TestDesktop::caretInMonthField()
{
    QFETCH(QString, before);
    QFETCH(int, clickX);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    Program p;
    p.start();
    auto *edit = p.ui()->MaskEdit1;
    if (!before.isEmpty())
        edit->setMaskText(before);
    p.ui()->Lab_No->setFocus();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(clickX, edit->height() / 2));
    if (before.isEmpty())
        QCOMPARE(edit->cursorPosition(), 0);
    else
        QVERIFY(edit->cursorPosition() > 0); // clicks behave as usual
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->maskText(), after);
}

void TestDesktop::shortcuts_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("effect");
    QTest::newRow("F3 searches") << QKeySequence(Qt::Key_F3) << "search";
    QTest::newRow("Ctrl+F searches") << QKeySequence(Qt::CTRL | Qt::Key_F) << "search";
    QTest::newRow("F5 clears") << QKeySequence(Qt::Key_F5) << "clear";
    QTest::newRow("Alt+1 hides Y") << QKeySequence(Qt::ALT | Qt::Key_1) << "Y";
    QTest::newRow("Alt+5 shows all") << QKeySequence(Qt::ALT | Qt::Key_5) << "all";
    QTest::newRow("Ctrl+Q leaves") << QKeySequence(Qt::CTRL | Qt::Key_Q) << "leave";
}

void TestDesktop::shortcuts()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, effect);
    Program p;
    p.start();
    auto *ui = p.ui();
    ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    ui->Lab_No->setFocus();
    QChart *chart = p.w->DBChart1->chart();
    if (effect == QLatin1String("all"))
        chart->series().at(2)->setVisible(false);
    QTest::keySequence(p.w, key);
    if (effect == QLatin1String("search")) {
        QCOMPARE(cell(ui->P1SG, 1, 1), QStringLiteral("9123457.5"));
        QVERIFY(ui->SpeedButton2->isEnabled());
    } else if (effect == QLatin1String("clear")) {
        QCOMPARE(p.w->monthText(), QStringLiteral("    /  "));
    } else if (effect == QLatin1String("Y")) {
        QVERIFY(!chart->series().at(0)->isVisible());
    } else if (effect == QLatin1String("all")) {
        QVERIFY(chart->series().at(2)->isVisible());
    } else if (effect == QLatin1String("leave")) {
        QTRY_VERIFY(!p.w->isVisible());
    }
    // The tooltip says the key.
    for (QPushButton *b : {ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButtonF5, ui->SpeedButtonESC, ui->SpeedButton5})
        QVERIFY2(b->toolTip().contains(QLatin1Char('+')) || b->toolTip().contains(QLatin1Char('F')),
                 qPrintable(b->toolTip()));
}

void TestDesktop::enlargedWindow_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << false << QSize();
    QTest::newRow("default size, sales") << true << QSize();
    QTest::newRow("enlarged") << false << QSize(1200, 760);
    QTest::newRow("enlarged, sales") << true << QSize(1200, 760);
}

void TestDesktop::enlargedWindow()
{
    QFETCH(bool, sales);
    QFETCH(QSize, size);
    Program p;
    p.start();
    auto *ui = p.ui();
    if (sales) {
        QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
        QVERIFY(ui->bsSkinCheckRadioBox1->isChecked());
    }
    p.search(QStringLiteral("2003/01"));
    QCOMPARE(p.shown, QStringList());
    if (size.isValid()) {
        p.w->resize(size);
        QTRY_COMPARE(p.w->size(), size);
    }
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    p.shot(QStringLiteral("window_") + tag);
    const int subtotal = sales ? 5 : 4;
    if (!size.isValid()) {
        // The form's own layout: grid and column sizes as they always were;
        // the six columns of the sales layout scroll sideways, the day
        // column kept in view.
        QCOMPARE(ui->P1SG->geometry(), QRect(23, 4, 365, 309));
        for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
            for (int c = 1; c <= subtotal; ++c)
                QCOMPARE(grid->columnWidth(c), 84);
        }
        if (sales) {
            for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
                grid->scrollToItem(grid->item(1, subtotal));
                QVERIFY2(columnInSight(grid, subtotal), grid->objectName().toLatin1());
                const auto *days = grid->findChild<QTableView *>(grid->objectName() + QStringLiteral("Days"));
                QVERIFY(days && days->isVisible());
                QCOMPARE(days->model()->index(3, 0).data().toString(), cell(grid, 3, 0));
            }
            p.shot(QStringLiteral("window_") + tag + QStringLiteral("_scrolled"));
            ui->P1SG->horizontalScrollBar()->setValue(0);
        }
    } else {
        QVERIFY(ui->P1SG->width() > 365 && ui->P1SG->height() > 309);
        QVERIFY(ui->DBChart1Host->width() > 727);
        for (QTableWidget *grid : {ui->P1SG, ui->P2SG})
            QVERIFY2(columnInSight(grid, subtotal), grid->objectName().toLatin1());
        QVERIFY(ui->Edit9->y() > ui->P1SG->geometry().bottom()); // totals below the grids
    }
    // Every amount whole in its cell: the widest of the month, ten
    // characters and more, is never cut to "…".
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        const QFontMetrics metrics(grid->font());
        for (int r = 1; r < grid->rowCount(); ++r) {
            for (int c = 1; c <= subtotal; ++c) {
                const int room = grid->columnWidth(c) - 6; // the cell's margins
                QVERIFY2(metrics.horizontalAdvance(cell(grid, r, c)) <= room,
                         qPrintable(QStringLiteral("%1 %2,%3: %4").arg(grid->objectName()).arg(r).arg(c).arg(cell(grid, r, c))));
            }
        }
    }
    // Amounts read from the right.
    QVERIFY(ui->P1SG->item(1, 1)->textAlignment() & Qt::AlignRight);
    QVERIFY(ui->Edit9->alignment() & Qt::AlignRight);
    QCOMPARE(ui->Edit9->cursorPosition(), 0);
    ui->PageControl1->setCurrentWidget(ui->bsSkinTabSheet2);
    p.shot(QStringLiteral("chart_") + tag);
}

void TestDesktop::chartReadable()
{
    Program p;
    p.start();
    p.search(QStringLiteral("2003/01"));
    QChart *chart = p.w->DBChart1->chart();
    auto *bars = qobject_cast<QBarSeries *>(chart->series().at(0));
    QCOMPARE(bars->labelsAngle(), -90.0);
    QVERIFY(bars->labelsPrecision() >= 15);
    QVERIFY(chart->localizeNumbers());
    QCOMPARE(chart->locale().toString(18460000.0, 'f', 0), QStringLiteral("18,460,000"));
    auto *y = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).first());
    const double full = y->max();
    // Hiding the biggest series rescales to the ones shown.
    for (int i : {0, 3})
        chart->series().at(i)->setVisible(false);
    DayChart::rescale(chart);
    QVERIFY(y->max() < full / 4);
    DayChart::showAllSeries(chart);
    QCOMPARE(y->max(), full);
    QCOMPARE(DayChart::valueText(9123457.5), QStringLiteral("9,123,457.50"));

    // A month without data leaves no day labels behind.
    p.search(QStringLiteral("2003/03"));
    QVERIFY(qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).first())->categories().isEmpty());
}

void TestDesktop::qtDialogsInChinese()
{
    QVERIFY(Style::installQtTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    // Errors say first what failed, in the program's language.
    Program p;
    p.fx.exec(QStringLiteral("DROP TABLE WRK_ITEM"));
    p.start();
    QCOMPARE(p.shown.size(), 1);
    QVERIFY2(p.shown.first().startsWith(QStringLiteral("error: 無法讀取")), qPrintable(p.shown.first()));
}

void TestDesktop::comparisonPage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << QSize();
    QTest::newRow("enlarged") << QSize(1200, 760);
}

void TestDesktop::comparisonPage()
{
    QFETCH(QSize, size);
    Program p;
    // The 5th a month and a year earlier, and the same weekday (a Sunday)
    // 28 and 364 days earlier, smaller.
    p.fx.addSale(QStringLiteral("2002/12/05"), QStringLiteral("Y"), QStringLiteral("1000"));
    p.fx.addSale(QStringLiteral("2002/01/05"), QStringLiteral("Y"), QStringLiteral("500"));
    p.fx.addSale(QStringLiteral("2002/12/08"), QStringLiteral("Y"), QStringLiteral("700"));
    p.fx.addSale(QStringLiteral("2002/01/06"), QStringLiteral("Y"), QStringLiteral("300"));
    p.start();
    if (size.isValid())
        p.w->resize(size);
    auto *ui = p.ui();
    QCOMPARE(ui->PageControl1->count(), 5); // and 每日概況, 銷售分析 after it
    QCOMPARE(ui->PageControl1->tabText(2), QStringLiteral("比較數據 "));
    // Typed but never searched: nothing to compare.
    ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    ui->PageControl1->setCurrentIndex(2);
    QCOMPARE(p.w->CompareGrid->item(0, 2), nullptr);
    p.search(QStringLiteral("2003/01"));
    QCOMPARE(p.shown, QStringList());
    QTableWidget *g = p.w->CompareGrid;
    QCOMPARE(g->rowCount(), 32);
    QCOMPARE(g->item(4, 0)->text(), QStringLiteral("05"));
    QCOMPARE(g->item(4, 1)->text(), QStringLiteral("日"));
    QCOMPARE(g->item(4, 2)->text(), money(cell(ui->P1SG, 5, 4))); // this month's subtotal as the grid has it
    QCOMPARE(g->item(4, 3)->text(), QStringLiteral("1,000.00"));
    QCOMPARE(g->item(4, 5)->text(), QStringLiteral("500.00"));
    QCOMPARE(g->item(0, 3)->text(), QStringLiteral("0.00")); // a day without takings in a month with data
    QCOMPARE(g->item(0, 4)->text(), QString());              // no change from 0
    // The total's label and figures whole; enlarged, in sight without
    // scrolling sideways (at the default size the chart keeps its room first).
    QCOMPARE(g->item(31, 0)->text(), QStringLiteral("合計"));
    QCOMPARE(g->columnSpan(31, 0), 2);
    QCOMPARE(g->item(31, 2)->text(), money(ui->Edit9->text()));
    for (int c : {0, 2, 3, 5}) {
        const QRect r = g->visualRect(g->model()->index(31, c));
        QVERIFY2(g->fontMetrics().horizontalAdvance(g->item(31, c)->text()) < r.width(), qPrintable(g->item(31, c)->text()));
        QVERIFY(!size.isValid() || r.right() <= g->viewport()->width());
    }
    // Every day on the chart's axis, the first and the last too, none elided.
    auto *x = qobject_cast<QBarCategoryAxis *>(p.w->CompareChart->chart()->axes(Qt::Horizontal).first());
    QCOMPARE(x->categories().mid(1, 31).first(), QStringLiteral("01"));
    QCOMPARE(x->categories().mid(1, 31).last(), QStringLiteral("31"));
    QTRY_VERIFY(drawnTexts(p.w->CompareChart).contains(QStringLiteral("01")));
    const QStringList drawn = drawnTexts(p.w->CompareChart);
    QVERIFY2(drawn.contains(QStringLiteral("31")) && !drawn.contains(QStringLiteral("...")),
             qPrintable(drawn.join(QLatin1Char(' '))));
    // The upright day labels apart from one another.
    QVector<qreal> at;
    for (QGraphicsItem *item : p.w->CompareChart->scene()->items()) {
        const auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (text && text->isVisible() && x->categories().contains(text->toPlainText()) && !text->toPlainText().trimmed().isEmpty())
            at << text->scenePos().x();
    }
    std::sort(at.begin(), at.end());
    QCOMPARE(at.size(), 31);
    for (int i = 1; i < at.size(); ++i)
        QVERIFY2(at.at(i) - at.at(i - 1) >= 8.5, qPrintable(QString::number(at.at(i) - at.at(i - 1))));
    // Why the month moved from December, in a sentence whose parts add up
    // to the change, beside the products, hours and cashiers that moved.
    const auto *why = p.w->ComparePage->findChild<QLabel *>(QStringLiteral("CompareWhy"));
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("^與上月相比：營業額 [▲▼] [0-9.]+%（([-+][0-9,]+)）：來客數 [-+]?[0-9.]+%（([-+]?[0-9,]+)），"
                                          "客單價 [-+]?[0-9.]+%（([-+]?[0-9,]+)）"))
            .match(why->text());
    QVERIFY2(said.hasMatch(), qPrintable(why->text()));
    auto whole = [&](int i) { return said.captured(i).remove(QLatin1Char(',')).toLongLong(); };
    QCOMPARE(whole(2) + whole(3), whole(1));
    QVERIFY(why->isVisible() && why->wordWrap());
    // The movers on the tab beside the chart: each dimension's change, then
    // its movers (here the fixture's headers: hours and cashiers).
    auto *side = p.w->ComparePage->findChild<QTabWidget *>(QStringLiteral("CompareSide"));
    const auto *movers = p.w->ComparePage->findChild<QTableWidget *>(QStringLiteral("CompareMovers"));
    side->setCurrentWidget(const_cast<QTableWidget *>(movers));
    QVERIFY(movers->isVisible());
    QCOMPARE(movers->item(0, 0)->text(), QStringLiteral("時段"));
    // Its rows are the headers' takings: the whole change.
    QVERIFY2(movers->item(0, 1)->text().startsWith(said.captured(1) + QLatin1Char('.')), qPrintable(movers->item(0, 1)->text()));
    p.shot(QStringLiteral("compare_page_movers_") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    side->setCurrentIndex(0);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    p.shot(QStringLiteral("compare_page_") + tag);

    // By weekday, chosen with the keyboard: the Sunday 28 and 364 days back.
    QTest::keyClick(p.w, Qt::Key_W, Qt::AltModifier);
    auto *by = p.w->ComparePage->findChild<QComboBox *>(QStringLiteral("CompareBy"));
    QCOMPARE(QApplication::focusWidget(), by);
    QTest::keyClick(by, Qt::Key_Down);
    QCOMPARE(by->currentText(), QStringLiteral("依星期"));
    QCOMPARE(g->horizontalHeaderItem(3)->text(), QStringLiteral("上月同星期"));
    QCOMPARE(g->item(4, 3)->text(), QStringLiteral("700.00"));
    QCOMPARE(g->item(4, 3)->toolTip(), QStringLiteral("2002/12/08（日）"));
    QCOMPARE(g->item(4, 5)->text(), QStringLiteral("300.00"));
    QCOMPARE(g->item(4, 5)->toolTip(), QStringLiteral("2002/01/06（日）"));
    const auto *note = p.w->ComparePage->findChild<QLabel *>(QStringLiteral("CompareNote"));
    QVERIFY2(note->text().contains(QStringLiteral("28 天前")) && note->text().contains(QStringLiteral("364 天前")),
             qPrintable(note->text()));
    p.shot(QStringLiteral("compare_page_by_weekday_") + tag);

    // A month whose earlier periods have no data: blank, never 0, and said.
    QTest::keyClick(by, Qt::Key_Up);
    p.search(QStringLiteral("2002/12"));
    QCOMPARE(g->rowCount(), 32);
    QCOMPARE(g->item(4, 2)->text(), QStringLiteral("1,000.00"));
    for (int row : {4, 30}) {
        for (int c : {3, 4, 5, 6})
            QCOMPARE(g->item(row, c)->text(), QString());
    }
    QCOMPARE(g->item(31, 3)->text(), QStringLiteral("無資料"));
    QCOMPARE(g->item(31, 5)->text(), QStringLiteral("無資料"));
    QVERIFY2(note->text().contains(QStringLiteral("無資料")), qPrintable(note->text()));
    QCOMPARE(why->text(), QStringLiteral("與上月相比：前期沒有資料，無從比較變化。"));
    QCOMPARE(movers->rowCount(), 0);
    p.shot(QStringLiteral("compare_page_no_data_") + tag);
}

// A February that holds a 30th (dates are text): the 30th has its line on
// the page and the chart, so the rows add up to the month's total, and
// January's 30th is beside it; no weekday for a day the calendar lacks.
void TestDesktop::comparisonDayTheMonthLacks()
{
    Program p;
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("100"));
    p.fx.addSale(QStringLiteral("2003/02/30"), QStringLiteral("Y"), QStringLiteral("25"));
    p.start();
    p.ui()->PageControl1->setCurrentIndex(2);
    p.search(QStringLiteral("2003/02"));
    QTableWidget *g = p.w->CompareGrid;
    QCOMPARE(g->rowCount(), 31); // 30 lines and the total
    QCOMPARE(g->item(29, 0)->text(), QStringLiteral("30"));
    QCOMPARE(g->item(29, 1)->text(), QString());
    QCOMPARE(g->item(29, 2)->text(), money(cell(p.ui()->P2SG, 14, 4))); // the grid's 30th: 25
    QCOMPARE(g->item(29, 2)->text(), QStringLiteral("25.00"));
    QCOMPARE(g->item(29, 3)->text(), QStringLiteral("14,170,745.00")); // January's 30th
    QCOMPARE(g->item(28, 2)->text(), QString()); // no 29th, and no row there
    QCOMPARE(g->item(30, 2)->text(), QStringLiteral("125.00"));
    auto *x = qobject_cast<QBarCategoryAxis *>(p.w->CompareChart->chart()->axes(Qt::Horizontal).first());
    QCOMPARE(x->categories().at(30), QStringLiteral("30"));
}

void TestDesktop::receiptsBehindADay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click on a grid row") << "double-click";
    QTest::newRow("F4 on a grid row") << "F4";
    QTest::newRow("double-click on a bar") << "bar";
}

void TestDesktop::receiptsBehindADay()
{
    QFETCH(QString, how);
    Program p;
    p.fx.addSale(QStringLiteral("2003/01/20"), QStringLiteral("X"), QStringLiteral("1.5"));
    // An early receipt of a cashier whose code starts with 0.
    p.fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                             "REL_SAL) VALUES ('2003/01/20', 'E1', '07:30:00', '01', 'A', '0071', 'Y', 2.5)"));
    p.fx.addEmployee(QStringLiteral("0071"), QStringLiteral("林早班"));
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/01"));
    // Typed after the search: the detail still follows the searched month.
    ui->MaskEdit1->setMaskText(QStringLiteral("2004/07"));
    QTableWidget *grid = ui->P2SG;
    const int row = 4; // day 20
    if (how == QLatin1String("double-click")) {
        const QRect r = grid->visualItemRect(grid->item(row, 0));
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    } else if (how == QLatin1String("F4")) {
        grid->setFocus();
        grid->setCurrentCell(row, 2);
        // Enter is the grid's: no receipts, no edit, the focus stays.
        QTest::keyClick(grid, Qt::Key_Return);
        QApplication::processEvents();
        QVERIFY(!p.w->DayDetailWindow);
        QVERIFY(!grid->findChild<QLineEdit *>());
        QCOMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_F4);
    } else {
        auto *bars = qobject_cast<QBarSeries *>(p.w->DBChart1->chart()->series().at(3));
        emit bars->barSets().first()->doubleClicked(19);
    }
    QTRY_VERIFY(p.w->DayDetailWindow);
    auto *dialog = qobject_cast<TFDayDetail *>(p.w->DayDetailWindow.data());
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("收銀明細　2003/01/20"));
    QCOMPARE(dialog->receipts()->rowCount(), 5);
    // The foot's totals are the grid row's figures, in the money format.
    const QString foot = dialog->footText();
    QVERIFY2(foot.contains(QStringLiteral("Y 金額 ") + money(cell(grid, row, 1))), qPrintable(foot));
    QVERIFY2(foot.contains(QStringLiteral("小計 ") + money(cell(grid, row, 4))), qPrintable(foot));
    QVERIFY(foot.contains(QStringLiteral("其他 1.50")));
    QCOMPARE(dialog->receipts()->item(0, 7)->text(), QStringLiteral("2.50"));
    QVERIFY(dialog->csv().endsWith(QStringLiteral("total,,,,,,,") + cell(grid, row, 4) + QLatin1Char('\n')));
    if (how == QLatin1String("bar")) {
        // Every hour from the first receipt's to the last's, labelled whole.
        auto *chart = dialog->findChild<QChartView *>(QStringLiteral("HourChart"));
        auto *x = qobject_cast<QBarCategoryAxis *>(chart->chart()->axes(Qt::Horizontal).first());
        QCOMPARE(x->categories(), QStringList({"07", "08", "09", "10"}));
        QTRY_VERIFY(drawnTexts(chart).contains(QStringLiteral("07")));
        const QStringList drawn = drawnTexts(chart);
        for (const QString &text : x->categories() + QStringList{x->titleText(), QStringLiteral("金額")})
            QVERIFY2(drawn.contains(text), qPrintable(text + QStringLiteral(" not in ") + drawn.join(QLatin1Char(' '))));
        QVERIFY(!drawn.contains(QStringLiteral("...")));
        p.shot(QStringLiteral("day_detail"), dialog);
    }
    dialog->close();
}

// A day without sales: the list says so, and the hour chart counts in
// whole numbers (not 0, 0, 0, 1, 1, 1).
void TestDesktop::receiptsOfADayWithout()
{
    Program p;
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("10"));
    p.start();
    p.search(QStringLiteral("2003/02"));
    p.w->openDayDetailFor(QStringLiteral("04"));
    auto *dialog = qobject_cast<TFDayDetail *>(p.w->DayDetailWindow.data());
    QVERIFY(dialog);
    QCOMPARE(dialog->receipts()->rowCount(), 0);
    const auto *none = dialog->findChild<QLabel *>(QStringLiteral("NoReceipts"));
    QVERIFY(none && none->isVisible());
    QVERIFY2(none->text().contains(QStringLiteral("沒有")), qPrintable(none->text()));
    auto *chart = dialog->findChild<QChartView *>(QStringLiteral("HourChart"));
    auto *y = qobject_cast<QValueAxis *>(chart->chart()->axes(Qt::Vertical).first());
    QVERIFY(y->tickCount() >= 2);
    const double step = (y->max() - y->min()) / (y->tickCount() - 1);
    QVERIFY2(step >= 1 && step == std::floor(step), qPrintable(QString::number(step)));
    QCOMPARE(y->min(), std::floor(y->min()));
    p.shot(QStringLiteral("day_detail_without_receipts"), dialog);
    dialog->close();
}

void TestDesktop::receiptsSaved()
{
    Program p;
    p.fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                             "REL_SAL) VALUES ('2003/01/20', '000123', '07:30:00', '01', 'A', '0071', 'Y', 2.5)"));
    p.fx.addEmployee(QStringLiteral("0071"), QStringLiteral("林早班"));
    p.start();
    p.search(QStringLiteral("2003/01"));
    p.w->openDayDetailFor(QStringLiteral("20"));
    auto *dialog = qobject_cast<TFDayDetail *>(p.w->DayDetailWindow.data());
    QVERIFY(dialog);
    QTemporaryDir dir;
    // CSV for a spreadsheet: a byte order mark, the list's headings, the
    // name as UTF-8, codes with leading zeros kept as text.
    const QString csvPath = dir.filePath(QStringLiteral("r.csv"));
    QVERIFY(dialog->exportTo(csvPath));
    QCOMPARE(dialog->savedText(), QStringLiteral("已匯出：") + QDir::toNativeSeparators(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY(bytes.startsWith(QStringLiteral("\uFEFF單號,時間,收銀員,姓名,機號,班別,類別,金額\n").toUtf8()));
    const QByteArray early = QStringLiteral("\"=\"\"000123\"\"\",07:30:00,\"=\"\"0071\"\"\",林早班,\"=\"\"01\"\"\",A,Y,2.5\n").toUtf8();
    QVERIFY2(bytes.contains(early), bytes.constData());
    // The workbook: the codes as text cells, the amount a number.
    const QString xlsx = dir.filePath(QStringLiteral("r.xlsx"));
    QVERIFY(dialog->exportTo(xlsx));
    auto part = [&](const char *name) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QLatin1String(name)});
        unzip.waitForFinished(30000);
        return QString::fromUtf8(unzip.readAllStandardOutput());
    };
    const QString sheet = part("xl/worksheets/sheet1.xml");
    const QString strings = part("xl/sharedStrings.xml");
    QVERIFY2(strings.contains(QStringLiteral("<t>0071</t>")) && strings.contains(QStringLiteral("<t>000123</t>"))
                 && strings.contains(QStringLiteral("<t>林早班</t>")),
             qPrintable(strings));
    // Row 5, the first receipt: receipt and cashier as strings, the amount a number.
    for (const QString &c : {QStringLiteral("A5"), QStringLiteral("C5")})
        QVERIFY2(sheet.contains(QRegularExpression(QStringLiteral("<c r=\"%1\"[^>]*t=\"s\"").arg(c))), qPrintable(sheet));
    QVERIFY2(sheet.contains(QRegularExpression(QStringLiteral("<c r=\"H5\"[^>]*><v>2.5</v>"))), qPrintable(sheet));
    // A folder that is not there: said, nothing written.
    QVERIFY(!dialog->exportTo(dir.filePath(QStringLiteral("no/such/r.csv"))));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY(p.shown.first().startsWith(QStringLiteral("error: 存檔失敗。")));
    dialog->close();
}

// The CSV of the grids as they show the month: heading, the rows that hold
// figures, the total fields.
QByteArray gridsCsv(Ui::TFPos_Kelu *ui, bool sales, const QStringList &totals)
{
    QString text = QStringLiteral("\uFEFF日,Ｙ 金額,Ｎ 金額,Ｕ 金額,銷售金額,小計金額\n");
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        for (int r = 1; r < grid->rowCount(); ++r) {
            if (cell(grid, r, 1).isEmpty())
                continue;
            QStringList cells{cell(grid, r, 0), cell(grid, r, 1), cell(grid, r, 2), cell(grid, r, 3)};
            cells << (sales ? cell(grid, r, 4) : QString()) << cell(grid, r, sales ? 5 : 4);
            text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
        }
    }
    return (text + QStringLiteral("合計,") + totals.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestDesktop::exportAsShown_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<QString>("month");
    QTest::newRow("sales column, 31 days") << true << "2003/01";
    QTest::newRow("no sales column, February") << false << "2003/02";
}

// Ctrl+E saves the grids and totals of the shown search, not a new read of
// the server: rows added since the search are not in the file, and the
// clear button emptying the total fields does not empty the file's totals.
void TestDesktop::exportAsShown()
{
    QFETCH(bool, sales);
    QFETCH(QString, month);
    Program p;
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("N"), QStringLiteral("40.5"));
    // A day February lacks, holding data: its line is in the file as in the grid.
    p.fx.addSale(QStringLiteral("2003/02/30"), QStringLiteral("Y"), QStringLiteral("7"));
    p.start();
    auto *ui = p.ui();
    if (sales)
        QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    p.search(month);
    const QStringList totals = sales ? QStringList{ui->Edit6->text(), ui->Edit7->text(), ui->Edit8->text(),
                                                   ui->Edit1->text(), ui->Edit9->text()}
                                     : QStringList{ui->Edit6->text(), ui->Edit7->text(), ui->Edit8->text(),
                                                   QString(), ui->Edit9->text()};
    const QByteArray shown = gridsCsv(ui, sales, totals);
    if (month == QLatin1String("2003/02"))
        QVERIFY2(shown.contains("\n30,7,0,0,,7\n"), shown.constData());
    p.fx.addSale(month + QStringLiteral("/05"), QStringLiteral("Y"), QStringLiteral("5000"));
    p.fx.addBill(month + QStringLiteral("/03"), QStringLiteral("700"));
    QTest::mouseClick(ui->SpeedButtonF5, Qt::LeftButton);
    QVERIFY(ui->Edit9->text().isEmpty());
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("m.csv"));
    QVERIFY(p.w->exportShown(csvPath));
    QCOMPARE(readAll(csvPath), shown);
    const QString xlsx = dir.filePath(QStringLiteral("m.xlsx"));
    QVERIFY(p.w->exportShown(xlsx));
    QVERIFY(QFileInfo(xlsx).size() > 1000);
    // A folder that is not there: said, nothing half-written.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/m.xlsx"));
    QVERIFY(!p.w->exportShown(nowhere));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY(p.shown.first().startsWith(QStringLiteral("error: 存檔失敗。")));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
