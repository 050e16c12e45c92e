// 每日概況 in the window: receipts, average tickets and weekdays against the
// fixture's own numbers, and the start of the data left unjudged.
#include "connectionstore.h"
#include "windowharness.h"

#include <QLabel>
#include <QtTest>

class TestDayFiguresPage : public QObject
{
    Q_OBJECT

private slots:
    void page_data();
    void page();
    void otherShopIsNotRead_data();
    void otherShopIsNotRead();
};

void TestDayFiguresPage::page_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("cells"); // day, weekday, subtotal, receipts, average ticket, flag
    QTest::newRow("two receipts, Monday") << 2 << QStringList{"03", "一", "140.00", "2", "70.00", ""};
    QTest::newRow("one receipt") << 3 << QStringList{"04", "二", "12.50", "1", "12.50", ""};
    QTest::newRow("no receipts: no average") << 4 << QStringList{"05", "三", "0.00", "0", "", ""};
    QTest::newRow("a code beside Y, N, U counts") << 9 << QStringList{"10", "一", "50.00", "1", "50.00", ""};
    QTest::newRow("the month") << 28 << QStringList{"合計", "", "202.50", "4", "50.63", ""};
}

void TestDayFiguresPage::page()
{
    QFETCH(int, row);
    QFETCH(QStringList, cells);
    WindowHarness p;
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("100"));
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("N"), QStringLiteral("40"));
    p.fx.addSale(QStringLiteral("2003/02/04"), QStringLiteral("U"), QStringLiteral("12.50"));
    p.fx.addSale(QStringLiteral("2003/02/10"), QStringLiteral("X"), QStringLiteral("50"));
    p.start();
    p.ui()->MaskEdit1->setMaskText(QStringLiteral("2003/02"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    QVERIFY2(p.shown.isEmpty(), qPrintable(p.shown.join(QLatin1Char('\n'))));
    // Ctrl+PgUp from the text page wraps round to the last page, 銷售分析;
    // once more, this one.
    QTest::keyClick(p.ui()->MaskEdit1, Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(p.w, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(p.ui()->PageControl1->currentWidget(), p.w->DayFiguresPage);
    QTableWidget *grid = p.w->DayFiguresGrid;
    QCOMPARE(grid->rowCount(), 29); // 28 days and the month
    QStringList got;
    for (int c = 0; c < cells.size(); ++c)
        got << cell(grid, row, c);
    QCOMPARE(got, cells);
    // The first weeks of the data have no history to judge them by: said
    // once above the days, the day's tip keeping it.
    if (row == 2) {
        QCOMPARE(cell(grid, row, 6), QString());
        QVERIFY2(grid->item(row, 6)->toolTip().startsWith(QStringLiteral("歷史不足")), qPrintable(grid->item(row, 6)->toolTip()));
        const QString note = p.w->DayFiguresPage->findChild<QLabel *>(QStringLiteral("DayFiguresNote"))->text();
        QCOMPARE(note.count(QStringLiteral("歷史不足")), 1);
    }
}

void TestDayFiguresPage::otherShopIsNotRead_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("gridName");
    QTest::addColumn<QString>("noteName");
    QTest::newRow("每日概況") << "DayFiguresPage" << "DayFiguresGrid" << "DayFiguresNote";
    QTest::newRow("比較數據") << "bsSkinTabSheet3" << "CompareGrid" << "CompareNote";
}

// After a switch of connection the search on screen is the old shop's: a
// page over it blanks and says so, never reading the new shop under the old
// search's heading.
void TestDayFiguresPage::otherShopIsNotRead()
{
    QFETCH(QString, page);
    QFETCH(QString, gridName);
    QFETCH(QString, noteName);
    WindowHarness p;
    p.fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("100"));
    p.start();
    p.ui()->MaskEdit1->setMaskText(QStringLiteral("2003/02"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    auto *widget = p.w->findChild<QWidget *>(page);
    p.ui()->PageControl1->setCurrentWidget(widget);
    auto *grid = widget->findChild<QTableWidget *>(gridName);
    auto *note = widget->findChild<QLabel *>(noteName);
    QVERIFY(grid->rowCount() > 0);
    QVERIFY2(p.shown.isEmpty(), qPrintable(p.shown.join(QLatin1Char('\n'))));

    const ParamList params = ConnectionStore(p.fx.storePath()).load(QStringLiteral("Velmok"));
    ConnectionStore(p.fx.storePath()).save(QStringLiteral("Other"), params);
    p.dm->switchConnection(QStringLiteral("Other"), p.fx.storePath());
    p.ui()->PageControl1->setCurrentIndex(0);
    p.ui()->PageControl1->setCurrentWidget(widget);
    QCOMPARE(grid->rowCount(), 0);
    QVERIFY2(note->text().contains(QStringLiteral("「Velmok」")) && note->text().contains(QStringLiteral("請重新搜尋")),
             qPrintable(note->text()));

    // A search of the new shop is read again.
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    p.ui()->PageControl1->setCurrentWidget(widget);
    QVERIFY(grid->rowCount() > 0);
}

QTEST_MAIN(TestDayFiguresPage)
#include "tst_dayfigurespage.moc"
