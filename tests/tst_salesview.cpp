// How the analyses are shown: a sort orders the single rows only (其他, the
// hours' subtotals and the total keep their places), the heat map's grid
// and the bars.
#include "salesview.h"

#include <QtTest>

namespace {
SalesAnalysis::Item item(const QString &name, qint64 sales, qint64 cost)
{
    SalesAnalysis::Item i;
    i.name = name;
    i.qty = 10000;
    i.sales = sales * 10000;
    i.cost = cost * 10000;
    i.receipts = 1;
    return i;
}

QStringList column(const ReportTable &t, int c)
{
    QStringList out;
    for (const auto &row : t.rows)
        out << row.value(c).text;
    return out;
}

ReportTable tableOf(const SalesAnalysis::Figures &f, const SalesAnalysis::Query &q)
{
    ReportPipeline::Request r;
    r.range = {QDate(2003, 1, 1), QDate(2003, 1, 31)};
    r.oneMonth = true;
    return SalesAnalysis::table(r, q, f);
}
} // namespace

class TestSalesView : public QObject
{
    Q_OBJECT

private slots:
    void sorted_data();
    void sorted();
    void heatMap();
};

void TestSalesView::sorted_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("top");
    QTest::addColumn<QString>("by");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("keys"); // column 0 after the sort
    // Sales A 30, B 20, C 10 (no cost), 0 for a product without a code (no gross %).
    QTest::newRow("products by sales, smallest first")
        << 0 << 0 << "sales" << false << QStringList{"", "C", "B", "A", "total"};
    QTest::newRow("gross %: an empty one last either way")
        << 0 << 0 << "gross_pct" << false << QStringList{"A", "B", "C", "", "total"};
    QTest::newRow("names by their characters") << 0 << 0 << "name" << false << QStringList{"", "C", "B", "A", "total"};
    QTest::newRow("其他 stays before the total") << 0 << 2 << "sales" << false << QStringList{"B", "A", "", "total"};
    // Hours: Monday 09 (1 receipt), Tuesday 12 (3), Monday 12 (2); then the
    // unknown time, the subtotals and the total in their places.
    QTest::newRow("hours by receipts")
        << 2 << 0 << "receipts" << true
        << QStringList{"12", "12", "09", "時間不明", "09", "12", "all", "all", "total"};
}

void TestSalesView::sorted()
{
    QFETCH(int, kind);
    QFETCH(int, top);
    QFETCH(QString, by);
    QFETCH(bool, descending);
    QFETCH(QStringList, keys);
    SalesAnalysis::Figures f;
    f.items.insert(QStringLiteral("A"), item(QStringLiteral("甲"), 30, 20));
    f.items.insert(QStringLiteral("B"), item(QStringLiteral("乙"), 20, 10));
    f.items.insert(QStringLiteral("C"), item(QStringLiteral("丙"), 10, 0));
    f.items.insert(QString(""), item(QStringLiteral("丁"), 0, 0));
    f.itemReceipts = 4;
    f.hours.insert(9 * 10 + 1, {1, 10000});
    f.hours.insert(12 * 10 + 2, {3, 30000});
    f.hours.insert(12 * 10 + 1, {2, 20000});
    f.unknownTime = {5, 50000};
    SalesAnalysis::Query q;
    q.kind = SalesAnalysis::Kind(kind);
    q.top = top;
    const ReportTable t = tableOf(f, q);
    const ReportTable s = SalesView::sorted(t, int(t.columns.indexOf(by)), descending);
    QCOMPARE(column(s, 0), keys);
    // The fixed rows are the same rows, only the single ones move.
    const int n = SalesView::sortableRows(t);
    QCOMPARE(SalesView::sortableRows(s), n);
    for (int r = n; r < t.rows.size(); ++r)
        QCOMPARE(column(s, 3).at(r), column(t, 3).at(r));
}

void TestSalesView::heatMap()
{
    SalesAnalysis::Figures f;
    QCOMPARE(SalesView::heatMap(f).hours(), 0);
    f.hours.insert(9 * 10 + 7, {1, 10000});
    f.hours.insert(20 * 10 + 1, {4, 80000});
    f.unknownTime = {2, 0};
    const SalesView::HeatMap m = SalesView::heatMap(f);
    // 09 to 20, the hours between without headers included.
    QCOMPARE(m.firstHour, 9);
    QCOMPARE(m.hours(), 12);
    QCOMPARE(m.at(9, 7).receipts, qint64(1));
    QCOMPARE(m.at(15, 3).receipts, qint64(0));
    QCOMPARE(m.shade(20, 1), 1.0);
    QCOMPARE(m.shade(9, 7), 0.25);
    QCOMPARE(m.unknownTime.receipts, qint64(2));

    // The bars: the largest rows as the table orders them, named.
    SalesAnalysis::Figures items;
    items.items.insert(QStringLiteral("A"), item(QStringLiteral("甲"), 5, 0));
    items.items.insert(QStringLiteral("B"), item(QString(), 9, 0));
    items.items.insert(QStringLiteral("C"), item(QStringLiteral("丙"), 1, 0));
    const ReportTable t = tableOf(items, {});
    const QVector<SalesView::Bar> bars = SalesView::bars(t, int(t.columns.indexOf(QStringLiteral("sales"))), 2);
    QCOMPARE(bars.size(), 2);
    QCOMPARE(bars.at(0).label, QStringLiteral("B")); // no name: its code
    QCOMPARE(bars.at(0).value, 9.0);
    QCOMPARE(bars.at(1).label, QStringLiteral("甲"));
    // Shown: money with two decimals, a quantity as it is.
    const int sales = int(t.columns.indexOf(QStringLiteral("sales")));
    const int qty = int(t.columns.indexOf(QStringLiteral("qty")));
    QCOMPARE(SalesView::shownText(t, sales, t.rows.last().at(sales)), QStringLiteral("15.00"));
    QCOMPARE(SalesView::shownText(t, qty, t.rows.last().at(qty)), QStringLiteral("3"));
}

QTEST_APPLESS_MAIN(TestSalesView)
#include "tst_salesview.moc"
