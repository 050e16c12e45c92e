// Why a period's takings changed: the effects, the calendar and the movers
// on small periods worked out by hand.
#include "numberformat.h"
#include "why.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class TestWhy : public QObject
{
    Q_OBJECT

private slots:
    void effects_data();
    void effects();
    void calendar();
    void movers();
    void sentence();
    void mulDiv_data();
    void mulDiv();
};

namespace {
qint64 units(const char *text)
{
    bool ok = false;
    const qint64 u = NumberFormat::unitsOf(QString::fromLatin1(text), &ok);
    Q_ASSERT(ok);
    return u;
}

// A day of takings (without sales bills) and receipts.
void day(PeriodReport::Days &days, const QString &date, const char *takings, qint64 receipts)
{
    PeriodReport::Figures f;
    f.y = units(takings);
    f.a = f.y;
    f.receipts = receipts;
    f.hasHeaders = receipts > 0;
    days.days[date] = f;
}

// February 2003 against January, both long over.
Why::Periods februaryAgainstJanuary()
{
    Why::Periods p;
    p.now = {QDate(2003, 2, 1), QDate(2003, 2, 28)};
    p.before = {QDate(2003, 1, 1), QDate(2003, 1, 31)};
    p.today = QDate(2026, 12, 14);
    return p;
}
} // namespace

void TestWhy::effects_data()
{
    QTest::addColumn<QStringList>("now");    // "date takings receipts"
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("receiptsEffect");
    QTest::addColumn<QString>("ticketEffect");
    // Receipts 10 -> 12, ticket 100 -> 90: +200 from customers, -120 from baskets.
    QTest::newRow("receipts up, ticket down") << QStringList{"2003/02/03 1080 12"} << QStringList{"2003/01/06 1000 10"}
                                              << "200" << "-120";
    // 100 over 3 receipts is 33.333…: the customers' effect is rounded to
    // the cent, the basket's takes the rest.
    QTest::newRow("rounding cent to the ticket") << QStringList{"2003/02/03 100 4"} << QStringList{"2003/01/06 100 3"}
                                                 << "33.33" << "-33.33";
    // A day of returns below zero is added as it is.
    QTest::newRow("returns below zero") << QStringList{"2003/02/03 300 3", "2003/02/04 -50 1"}
                                        << QStringList{"2003/01/06 200 2"} << "200" << "-150";
    // Past 10^13: (3 - 2) x 2e13 / 2 exactly.
    QTest::newRow("amounts past 10^13") << QStringList{"2003/02/03 33000000000000.07 3"}
                                        << QStringList{"2003/01/06 20000000000000.01 2"}
                                        << "10000000000000.01" << "3000000000000.05";
}

void TestWhy::effects()
{
    QFETCH(QStringList, now);
    QFETCH(QStringList, before);
    QFETCH(QString, receiptsEffect);
    QFETCH(QString, ticketEffect);
    Why::Periods p = februaryAgainstJanuary();
    for (int side = 0; side < 2; ++side) {
        for (const QString &d : side == 0 ? now : before) {
            const QStringList parts = d.split(QLatin1Char(' '));
            day(side == 0 ? p.daysNow : p.daysBefore, parts.at(0), parts.at(1).toLatin1().constData(), parts.at(2).toLongLong());
        }
    }
    const Why::Result r = Why::compute(p);
    QVERIFY(r.hasData);
    QCOMPARE(NumberFormat::fromUnitsText(r.receiptsEffect), receiptsEffect);
    QCOMPARE(NumberFormat::fromUnitsText(r.ticketEffect), ticketEffect);
    // To the cent, always.
    QCOMPARE(r.receiptsEffect + r.ticketEffect, r.change);
}

void TestWhy::calendar()
{
    // March 2003 has a fifth Saturday, Sunday and Monday beside February's
    // four of each. February's Saturdays took 100 each, its other days 10:
    // the calendar says +100 + 10 + 10.
    Why::Periods p;
    p.now = {QDate(2003, 3, 1), QDate(2003, 3, 31)};
    p.before = {QDate(2003, 2, 1), QDate(2003, 2, 28)};
    p.today = QDate(2026, 12, 14);
    for (QDate d = p.before.first; d <= p.before.last; d = d.addDays(1))
        day(p.daysBefore, d.toString(QStringLiteral("yyyy/MM/dd")), d.dayOfWeek() == 6 ? "100" : "10", 1);
    // March has data on every day but two.
    for (QDate d = p.now.first; d <= p.now.last; d = d.addDays(1)) {
        if (d.day() != 10 && d.day() != 11)
            day(p.daysNow, d.toString(QStringLiteral("yyyy/MM/dd")), "10", 1);
    }
    const Why::Result r = Why::compute(p);
    QCOMPARE(NumberFormat::fromUnitsText(r.calendarEffect), QStringLiteral("120"));
    QCOMPARE(r.weekdays.size(), 3);
    QCOMPARE(r.withoutDataNow, (QStringList{"2003/03/10", "2003/03/11"}));
    QVERIFY(r.withoutDataBefore.isEmpty());
    QVERIFY2(r.sentence.contains(QStringLiteral("週一、週六、週日各多一天，約 +120；本期有 2 天無資料")), qPrintable(r.sentence));
    // Beside the effects, not in them.
    QCOMPARE(r.receiptsEffect + r.ticketEffect, r.change);

    // June 2024 against May: three weekdays fewer, two more, each said.
    Why::Periods june;
    june.now = {QDate(2024, 6, 1), QDate(2024, 6, 30)};
    june.before = {QDate(2024, 5, 1), QDate(2024, 5, 31)};
    june.today = QDate(2026, 12, 14);
    for (QDate d = june.before.first; d <= june.now.last; d = d.addDays(1))
        day(d < june.now.first ? june.daysBefore : june.daysNow, d.toString(QStringLiteral("yyyy/MM/dd")), "10", 1);
    const Why::Result moved = Why::compute(june);
    QVERIFY2(moved.sentence.contains(QStringLiteral("週三、週四、週五各少一天，週六、週日各多一天，約 -10。")),
             qPrintable(moved.sentence));

    // Monday to Sunday against Monday to Saturday: the Sunday has no
    // earlier Sunday to go by, so it is named and adds nothing.
    Why::Periods week;
    week.now = {QDate(2003, 3, 10), QDate(2003, 3, 16)};
    week.before = {QDate(2003, 3, 3), QDate(2003, 3, 8)};
    week.today = QDate(2026, 12, 14);
    for (QDate d = week.before.first; d <= week.now.last; d = d.addDays(1)) {
        if (d != QDate(2003, 3, 9))
            day(d < week.now.first ? week.daysBefore : week.daysNow, d.toString(QStringLiteral("yyyy/MM/dd")), "10", 1);
    }
    const Why::Result sunday = Why::compute(week);
    QCOMPARE(sunday.weekdays.size(), 1);
    QCOMPARE(sunday.weekdays.first().weekday, 7);
    QCOMPARE(sunday.calendarEffect, 0);
    QVERIFY2(sunday.sentence.contains(QStringLiteral("週日多一天，約 0")), qPrintable(sunday.sentence));

    // This month so far: the days after today are not yet in it, and today
    // is no day without data before it is over.
    p.today = QDate(2003, 3, 11);
    const Why::Result soFar = Why::compute(p);
    QCOMPARE(soFar.withoutDataNow, QStringList{"2003/03/10"});
    QVERIFY(soFar.calendarEffect < 0);
}

void TestWhy::movers()
{
    // P2 vanished, P3 is new; the rows add up to the dimension's change.
    Why::Periods p = februaryAgainstJanuary();
    day(p.daysNow, QStringLiteral("2003/02/03"), "110", 2);
    day(p.daysBefore, QStringLiteral("2003/01/06"), "150", 2);
    Why::Periods::Analysis products;
    products.key = QStringLiteral("products");
    products.before.items[QStringLiteral("P1")] = {QStringLiteral("可樂"), {}, 1, units("100"), 0, 1};
    products.before.items[QStringLiteral("P2")] = {QStringLiteral("麵包"), {}, 1, units("50"), 0, 1};
    products.now.items[QStringLiteral("P1")] = {QStringLiteral("可樂 新"), {}, 1, units("80"), 0, 1};
    products.now.items[QStringLiteral("P3")] = {QStringLiteral("口香糖"), {}, 1, units("30"), 0, 1};
    Why::Periods::Analysis hours;
    hours.key = QStringLiteral("hours");
    hours.kind = SalesAnalysis::Kind::Hours;
    hours.before.hours[121] = {1, units("150")}; // 12 o'clock, a Monday
    hours.now.hours[181] = {1, units("60")};
    hours.now.unknownTime = {1, units("50")};
    p.analyses = {products, hours};
    const Why::Result r = Why::compute(p);
    QCOMPARE(r.movers.size(), 2);
    const Why::Dimension &d = r.movers.at(0);
    QCOMPARE(NumberFormat::fromUnitsText(d.totalChange), QStringLiteral("-40"));
    QCOMPARE(d.rose.size(), 1);
    QCOMPARE(d.rose.first().code, QStringLiteral("P3"));
    QCOMPARE(Why::sharePct(d, d.rose.first()), QStringLiteral("-75.0"));
    QCOMPARE(d.fell.size(), 2);
    QCOMPARE(d.fell.at(0).code, QStringLiteral("P2"));
    QCOMPARE(Why::sharePct(d, d.fell.at(0)), QStringLiteral("125.0"));
    QCOMPARE(d.fell.at(1).name, QStringLiteral("可樂 新")); // the latest name
    const Why::Dimension &h = r.movers.at(1);
    QCOMPARE(h.totalChange, r.change);
    QCOMPARE(Why::moverLabel(h.key, h.fell.first()), QStringLiteral("12–13 時"));
    QCOMPARE(Why::moverLabel(h.key, h.rose.first()), QStringLiteral("18–19 時"));

    const QJsonObject o = Why::json(r);
    const QJsonArray rows = o.value(QStringLiteral("movers")).toObject().value(QStringLiteral("hours")).toArray();
    QCOMPARE(rows.size(), 3);
    // Headers without a time: hour null.
    QVERIFY(rows.at(1).toObject().value(QStringLiteral("hour")).isNull());
    QCOMPARE(rows.at(2).toObject().value(QStringLiteral("hour")).toInt(), 12);
}

void TestWhy::sentence()
{
    // A Monday against the Monday before: 10 receipts of 100 -> 9 of 96,
    // -100 from customers, -36 from baskets.
    Why::Periods p;
    p.now = {QDate(2003, 2, 3), QDate(2003, 2, 3)};
    p.before = {QDate(2003, 1, 27), QDate(2003, 1, 27)};
    p.today = QDate(2026, 12, 14);
    day(p.daysNow, QStringLiteral("2003/02/03"), "864", 9);
    day(p.daysBefore, QStringLiteral("2003/01/27"), "1000", 10);
    Why::Periods::Analysis cashiers;
    cashiers.key = QStringLiteral("cashiers");
    cashiers.kind = SalesAnalysis::Kind::People;
    cashiers.before.people[QStringLiteral("003")].figures = {10, units("1000")};
    cashiers.now.people[QStringLiteral("003")].figures = {9, units("864")};
    p.analyses = {cashiers};
    Why::Result r = Why::compute(p);
    QCOMPARE(r.sentence, QStringLiteral("營業額 ▼ 13.6%（-136）：來客數 -10.0%（-100），客單價 -4.0%（-36）。"
                                        "跌最多：收銀員 003 -136。"));

    // Nothing before: no why, and it says so.
    p.daysBefore = {};
    r = Why::compute(p);
    QVERIFY(!r.hasData);
    QCOMPARE(r.noData, QStringLiteral("前期沒有資料，無從比較變化。"));
    QVERIFY(Why::json(r).contains(QStringLiteral("no_data")));
}

void TestWhy::mulDiv_data()
{
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("c");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("half up") << qint64(5) << qint64(1) << qint64(2) << qint64(3);
    QTest::newRow("half away from zero") << qint64(-5) << qint64(1) << qint64(2) << qint64(-3);
    QTest::newRow("negative divisor") << qint64(7) << qint64(3) << qint64(-2) << qint64(-11);
    // 10^17 x 10^6 / 10^6 overflows 64 bits on the way.
    QTest::newRow("past 64 bits") << qint64(100000000000000000) << qint64(1000000) << qint64(1000000)
                                  << qint64(100000000000000000);
    QTest::newRow("past 64 bits, rounded") << qint64(200000000000000001) << qint64(3) << qint64(2)
                                           << qint64(300000000000000002);
}

void TestWhy::mulDiv()
{
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, c);
    QFETCH(qint64, expected);
    QCOMPARE(Why::mulDiv(a, b, c), expected);
}

QTEST_GUILESS_MAIN(TestWhy)
#include "tst_why.moc"
