// 銷售分析 in the window: each view against the fixture's own numbers and
// against SalesAnalysis's table for the same request, a sort by a heading,
// and the export.
#include "connectionstore.h"
#include "salesanalysis.h"
#include "salesview.h"
#include "windowharness.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
void header(FbFixture &fx, const QString &date, const QString &no, const QString &time, const QString &reg,
            const QString &cashier, const QString &amount)
{
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                           "REL_SAL) VALUES (?, ?, ?, ?, 'A', ?, 'Y', CAST(? AS NUMERIC(12,2)))"),
            {date, no, time, reg, cashier, amount});
}

void line(FbFixture &fx, const QString &date, const QString &no, int ord, const QString &prod, const QString &name,
          const QString &qty, const QString &amount, const QString &cost, const QString &top)
{
    fx.exec(QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, PROD_NAME, SAL_QTY, AMT, "
                           "STD_COST, TOP_ITEMID, MID_ITEMID, PD_ITEMID, SAL_CODE) VALUES (?, ?, ?, ?, ?, "
                           "CAST(? AS NUMERIC(10,2)), CAST(? AS NUMERIC(12,2)), CAST(? AS NUMERIC(12,2)), ?, ?, ?, '1')"),
            {date, no, ord, prod, name, qty, amount, cost, top, top + QStringLiteral("1"), top + QStringLiteral("11")});
}

QStringList gridRow(QTableWidget *grid, int row)
{
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells << cell(grid, row, c);
    return cells;
}

QVector<QStringList> gridRows(QTableWidget *grid)
{
    QVector<QStringList> rows;
    for (int r = 0; r < grid->rowCount(); ++r)
        rows << gridRow(grid, r);
    return rows;
}

// The page's rows as SalesAnalysis makes them for the same request, read on
// a connection of its own, and as SalesView shows them.
QVector<QStringList> coreRows(const FbFixture &fx, const SalesAnalysis::Query &query)
{
    ReportPipeline::Request request;
    request.range = {QDate(2003, 1, 1), QDate(2003, 1, 31)};
    request.oneMonth = true;
    request.shops = {QStringLiteral("Velmok")};
    request.store = fx.storePath();
    const ReportTable t = SalesAnalysis::table(request, query, SalesAnalysis::read(request, query));
    const ReportTable zh = t.withChineseHeadings();
    QVector<QStringList> rows;
    for (const auto &row : zh.rows) {
        QStringList cells;
        for (int c = 0; c < row.size(); ++c)
            cells << SalesView::shownText(t, c, row.at(c));
        rows << cells;
    }
    return rows;
}

// 2003/01/06 is a Monday, 01/11 a Saturday. P1 comes back once and is
// renamed after.
struct Program : WindowHarness
{
    Program()
    {
        fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
        header(fx, QStringLiteral("2003/01/06"), QStringLiteral("1"), QStringLiteral("12:10:00"), QStringLiteral("01"),
               QStringLiteral("001"), QStringLiteral("150"));
        line(fx, QStringLiteral("2003/01/06"), QStringLiteral("1"), 1, QStringLiteral("P1"), QStringLiteral("可樂"),
             QStringLiteral("2"), QStringLiteral("50"), QStringLiteral("15"), QStringLiteral("1"));
        line(fx, QStringLiteral("2003/01/06"), QStringLiteral("1"), 2, QStringLiteral("P2"), QStringLiteral("麵包"),
             QStringLiteral("1"), QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("2"));
        header(fx, QStringLiteral("2003/01/06"), QStringLiteral("2"), QStringLiteral("12:40:00"), QStringLiteral("02"),
               QStringLiteral("002"), QStringLiteral("-25"));
        line(fx, QStringLiteral("2003/01/06"), QStringLiteral("2"), 1, QStringLiteral("P1"), QStringLiteral("可樂"),
             QStringLiteral("-1"), QStringLiteral("-25"), QStringLiteral("15"), QStringLiteral("1"));
        header(fx, QStringLiteral("2003/01/11"), QStringLiteral("3"), QStringLiteral("18:05:00"), QStringLiteral("01"),
               QStringLiteral("001"), QStringLiteral("80"));
        line(fx, QStringLiteral("2003/01/11"), QStringLiteral("3"), 1, QStringLiteral("P1"), QStringLiteral("可口可樂"),
             QStringLiteral("4"), QStringLiteral("80"), QStringLiteral("15"), QStringLiteral("1"));
    }
    // Searched, then the page opened by keys: Ctrl+PgUp from the month
    // wraps round to the last page.
    void open()
    {
        start();
        ui()->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
        QTest::mouseClick(ui()->SpeedButton1, Qt::LeftButton);
        QTest::keyClick(ui()->MaskEdit1, Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(ui()->PageControl1->currentWidget(), w->SalesPage);
    }
    // The picker's choice by keys: its mnemonic, then Down (which moves
    // the focus on too, as everywhere in the window).
    void pick(const char *name, char mnemonic, int index)
    {
        auto *box = w->SalesPage->findChild<QComboBox *>(QLatin1String(name));
        while (box->currentIndex() < index) {
            QTest::keyClick(w, Qt::Key(mnemonic), Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), box);
            QTest::keyClick(box, Qt::Key_Down);
        }
        QCOMPARE(box->currentIndex(), index);
    }
};
} // namespace

class TestSalesPage : public QObject
{
    Q_OBJECT

private slots:
    void views_data();
    void views();
    void sortAndExport();
    void belongsToTheShownSearch();
    void arrowsStayInTheTable();
};

void TestSalesPage::views_data()
{
    QTest::addColumn<int>("kind");  // 商品, 類別, 時段, 人員
    QTest::addColumn<int>("by");    // level or whose, -1 for none
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("chart");
    // Sales 50 - 25 + 80, cost 15 a piece; share of 205.
    QTest::newRow("商品: the return and the latest name")
        << 0 << -1 << 3 << 0 << QStringList{"P1", "可口可樂", "5", "105.00", "75.00", "30.00", "28.6", "51.2", "3"} << "SalesBars";
    QTest::newRow("商品: the total")
        << 0 << -1 << 3 << 2 << QStringList{"合計", "", "6", "205.00", "135.00", "70.00", "34.1", "100.0", "3"} << "SalesBars";
    QTest::newRow("類別 大類") << 1 << 0 << 3 << 1 << QStringList{"2", "", "1", "100.00", "60.00", "40.00", "40.0", "48.8", "1"}
                             << "SalesBars";
    // Monday 12:00-13:00: 150 and the return's -25.
    QTest::newRow("時段") << 2 << -1 << 7 << 0 << QStringList{"12", "一", "2", "125.00", "62.50"} << "SalesHeatMap";
    QTest::newRow("時段: a weekday's total") << 2 << -1 << 7 << 5 << QStringList{"全部", "六", "1", "80.00", "80.00"}
                                            << "SalesHeatMap";
    QTest::newRow("人員 收銀員") << 3 << 0 << 3 << 0
                                << QStringList{"001", "王小明", "2", "230.00", "115.00", "112.2", "2", "115.00"} << "SalesBars";
    QTest::newRow("人員 收銀機: the return's till")
        << 3 << 1 << 3 << 1 << QStringList{"02", "", "1", "-25.00", "-25.00", "-12.2", "1", "-25.00"} << "SalesBars";
}

void TestSalesPage::views()
{
    QFETCH(int, kind);
    QFETCH(int, by);
    QFETCH(int, rows);
    QFETCH(int, row);
    QFETCH(QStringList, cells);
    QFETCH(QString, chart);
    Program p;
    p.open();
    p.pick("SalesKind", 'A', kind);
    if (by >= 0)
        p.pick("SalesBy", 'B', by);
    QCOMPARE(p.shown, QStringList());
    QTableWidget *grid = p.w->SalesGrid;
    QCOMPARE(grid->rowCount(), rows);
    QCOMPARE(gridRow(grid, row), cells);

    SalesAnalysis::Query query;
    query.kind = SalesAnalysis::Kind(kind);
    if (query.kind == SalesAnalysis::Kind::Categories)
        query.level = SalesAnalysis::Level(by);
    if (query.kind == SalesAnalysis::Kind::People)
        query.who = SalesAnalysis::Who(by);
    QCOMPARE(gridRows(grid), coreRows(p.fx, query));
    auto *charts = p.w->SalesPage->findChild<QStackedWidget *>(QStringLiteral("SalesCharts"));
    QCOMPARE(charts->currentWidget()->objectName(), chart);
}

void TestSalesPage::sortAndExport()
{
    Program p;
    p.open();
    QTableWidget *grid = p.w->SalesGrid;
    auto firstColumn = [grid] {
        QStringList codes;
        for (int r = 0; r < grid->rowCount(); ++r)
            codes << cell(grid, r, 0);
        return codes;
    };
    QCOMPARE(firstColumn(), (QStringList{"P1", "P2", "合計"}));
    // 成本: largest first, then the other way; the total stays last.
    const int cost = 4;
    QCOMPARE(grid->horizontalHeaderItem(cost)->text(), QStringLiteral("成本"));
    // Where the heading is now: a sort widens its column for the arrow.
    auto clickHeading = [grid](int column) {
        QHeaderView *head = grid->horizontalHeader();
        QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, QPoint(head->sectionViewportPosition(column) + 5, 5));
    };
    clickHeading(cost);
    QCOMPARE(firstColumn(), (QStringList{"P1", "P2", "合計"}));
    QCOMPARE(grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Apart, as two clicks and not a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    clickHeading(cost);
    QCOMPARE(firstColumn(), (QStringList{"P2", "P1", "合計"}));

    // The view as read, whatever the sort, under Chinese headings.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("商品.csv"));
    QVERIFY(p.w->exportSales(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("代碼,名稱,數量,銷售額,成本,毛利,毛利率 %,占比 %,單數\n"
                                          "P1,可口可樂,5,105,75,30,28.6,51.2,3\n")),
             qPrintable(text));
    QVERIFY2(p.w->SalesPage->findChild<QLabel *>(QStringLiteral("SalesSaved"))->text().endsWith(path),
             qPrintable(path));
    // A folder that cannot be written: said, and nothing claims it saved.
    QVERIFY(!p.w->exportSales(dir.filePath(QStringLiteral("none/商品.xlsx"))));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY2(p.shown.at(0).contains(QStringLiteral("存檔失敗")), qPrintable(p.shown.at(0)));
}

// The page shows the search on screen: a search on the page reads it again,
// and after a switch of connection it waits for a search of the new shop
// (also when left and shown again), with nothing left to export.
void TestSalesPage::belongsToTheShownSearch()
{
    Program p;
    header(p.fx, QStringLiteral("2003/02/03"), QStringLiteral("4"), QStringLiteral("09:00:00"), QStringLiteral("01"),
           QStringLiteral("001"), QStringLiteral("40"));
    line(p.fx, QStringLiteral("2003/02/03"), QStringLiteral("4"), 1, QStringLiteral("P3"), QStringLiteral("口香糖"),
         QStringLiteral("1"), QStringLiteral("40"), QStringLiteral("20"), QStringLiteral("3"));
    p.open();
    QTableWidget *grid = p.w->SalesGrid;
    auto note = [&p] { return p.w->SalesPage->findChild<QLabel *>(QStringLiteral("SalesNote"))->text(); };
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("P1"));

    p.ui()->MaskEdit1->setMaskText(QStringLiteral("2003/02"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    QCOMPARE(p.ui()->PageControl1->currentWidget(), p.w->SalesPage);
    QCOMPARE(gridRow(grid, 0).mid(0, 4), (QStringList{"P3", "口香糖", "1", "40.00"}));
    QVERIFY2(note().startsWith(QStringLiteral("2003/02")), qPrintable(note()));

    // F5 keeps the search on screen: the page reads it again.
    QTest::mouseClick(p.ui()->SpeedButtonF5, Qt::LeftButton);
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("P3"));

    ParamList params = ConnectionStore(p.fx.storePath()).load(QStringLiteral("Velmok"));
    ConnectionStore(p.fx.storePath()).save(QStringLiteral("Other"), params);
    p.dm->switchConnection(QStringLiteral("Other"), p.fx.storePath());
    QTest::keyClick(p.w, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(p.w, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(p.ui()->PageControl1->currentWidget(), p.w->SalesPage);
    QCOMPARE(grid->rowCount(), 0);
    QVERIFY2(note().contains(QStringLiteral("請重新搜尋")), qPrintable(note()));
    p.shown.clear();
    QTest::mouseClick(p.w->SalesPage->findChild<QPushButton *>(QStringLiteral("SalesSave")), Qt::LeftButton);
    QCOMPARE(p.shown, (QStringList{"message: 請先搜尋，再匯出銷售分析。"}));
}

// Up and Down move between the table's rows; the window's arrow rule (the
// focus from field to field) is for its input fields.
void TestSalesPage::arrowsStayInTheTable()
{
    Program p;
    p.open();
    QTableWidget *grid = p.w->SalesGrid;
    grid->setFocus();
    grid->setCurrentCell(0, 0);
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentRow(), 1);
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentRow(), 0);
}

QTEST_MAIN(TestSalesPage)
#include "tst_salespage.moc"
