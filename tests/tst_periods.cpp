// Ranges, comparison and the receipts behind a day, each checked against
// the month search's own figures.
#include "daydetail.h"
#include "fixture.h"
#include "monthsearch.h"
#include "numberformat.h"
#include "periodreport.h"
#include "udm.h"

#include <QtTest>
#include <memory>

using namespace PeriodReport;

namespace {
QString shown(qint64 units) { return NumberFormat::general(NumberFormat::fromUnits(units)); }

QDate month(const char *text)
{
    QDate d;
    PeriodReport::parseMonth(QLatin1String(text), &d);
    return d;
}
} // namespace

class TestPeriods : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void monthTexts_data();
    void monthTexts();
    void rangesMatchMonthSearch_data();
    void rangesMatchMonthSearch();
    void comparison();
    void dayDetailMatchesGridRow_data();
    void dayDetailMatchesGridRow();

private:
    std::unique_ptr<FbFixture> m_fx;
    std::unique_ptr<TDM> m_dm;
};

void TestPeriods::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳一"));
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳二")); // one code, two names
    fx.addSale(QStringLiteral("2002/12/31"), QStringLiteral("Y"), QStringLiteral("10.10"));
    fx.addSale(QStringLiteral("2002/12/31"), QStringLiteral("N"), QStringLiteral("5"), QStringLiteral("002"));
    fx.addSale(QStringLiteral("2003/01/01"), QStringLiteral("Y"), QStringLiteral("20.25"));
    fx.addSale(QStringLiteral("2003/01/01"), QStringLiteral("X"), QStringLiteral("7"));
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                           "REL_SAL) VALUES ('2003/01/01', 'N1', '23:59:00', '01', 'A', '001', 'U', NULL)"));
    fx.addSale(QStringLiteral("2003/01/15"), QStringLiteral("U"), QStringLiteral("3.3"), QStringLiteral("002"),
               QStringLiteral("02"), QStringLiteral("B"));
    fx.addSale(QStringLiteral("2003/01/15"), QStringLiteral("y"), QStringLiteral("4"));
    fx.addSale(QStringLiteral("2003/01/5"), QStringLiteral("Y"), QStringLiteral("99")); // no grid day
    fx.addSale(QStringLiteral("2003/01/20"), QStringLiteral("Y "), QStringLiteral("6")); // padded: subtotal only
    fx.addSale(QStringLiteral("2003/03/10"), QStringLiteral("N"), QStringLiteral("12"));
    fx.addSale(QStringLiteral("2004/02/29"), QStringLiteral("Y"), QStringLiteral("29.29"));
    fx.addBill(QStringLiteral("2003/01/01"), QStringLiteral("500"));
    fx.addBill(QStringLiteral("2003/01/02"), QStringLiteral("300")); // a day without takings
    fx.addReturn(QStringLiteral("2003/01/01"), QStringLiteral("80"));
    fx.addBill(QStringLiteral("2002/12/31"), QStringLiteral("1"));
    fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    m_dm = std::make_unique<TDM>(fx.options());
    QCOMPARE(m_dm->startupError(), QString());
}

void TestPeriods::cleanupTestCase()
{
    m_dm.reset();
    m_fx.reset();
}

void TestPeriods::monthTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ordinary") << "2003/01" << true;
    QTest::newRow("december") << "2002/12" << true;
    QTest::newRow("month 13") << "2003/13" << false;
    QTest::newRow("month 00") << "2003/00" << false;
    QTest::newRow("year 0") << "0000/05" << false;
    QTest::newRow("short") << "2003/1" << false;
}

void TestPeriods::monthTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(parseMonth(text, nullptr), valid);
}

void TestPeriods::rangesMatchMonthSearch_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("filters"); // cashier, register, shift
    QTest::addColumn<bool>("sales");
    const QStringList none{"", "", ""};
    QTest::newRow("one month") << "2003/01" << "2003/01" << none << false;
    QTest::newRow("year boundary") << "2002/12" << "2003/01" << none << false;
    QTest::newRow("empty month inside") << "2003/01" << "2003/03" << none << false;
    QTest::newRow("leap February") << "2004/02" << "2004/02" << none << false;
    QTest::newRow("cashier") << "2002/12" << "2003/03" << QStringList{"001", "", ""} << false;
    QTest::newRow("register and shift") << "2003/01" << "2003/01" << QStringList{"", "02", "B"} << false;
    QTest::newRow("sales") << "2002/12" << "2003/01" << none << true;
}

void TestPeriods::rangesMatchMonthSearch()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, filters);
    QFETCH(bool, sales);
    MonthSearch::Filters f{filters.at(0), filters.at(1), filters.at(2)};
    Range range{month(from.toLatin1()), month(to.toLatin1()).addMonths(1).addDays(-1)};
    const Days days = read(m_dm->PosServer, range, f, sales);
    const QVector<Row> months = byMonth(days, range);
    const QVector<Row> dayRows = byDay(days, range);
    QCOMPARE(dayRows.last().figures.a, months.last().figures.a);

    int dayIndex = 0;
    for (int m = 0; m + 1 < months.size(); ++m) {
        const Row &row = months.at(m);
        MonthSearch::Input input(row.key);
        input.filters = f;
        input.sales = sales;
        const MonthSearch::Result r = MonthSearch::run(*m_dm, input);
        const QDate first = month(row.key.toLatin1());
        if (r.outcome == MonthSearch::Outcome::NoData) {
            QCOMPARE(row.figures.a, qint64(0));
            QVERIFY(!row.figures.takings);
            dayIndex += first.daysInMonth();
            continue;
        }
        QCOMPARE(r.outcome, MonthSearch::Outcome::Done);
        const MonthSearch::Totals &t = r.grids.totals;
        QCOMPARE(shown(row.figures.y), NumberFormat::general(t.y));
        QCOMPARE(shown(row.figures.n), NumberFormat::general(t.n));
        QCOMPARE(shown(row.figures.u), NumberFormat::general(t.u));
        QCOMPARE(shown(row.figures.s), NumberFormat::general(t.s));
        QCOMPARE(shown(row.figures.a), NumberFormat::general(t.a));
        // Day by day, as the grids show them.
        for (int d = 1; d <= first.daysInMonth(); ++d, ++dayIndex) {
            const QStringList cells = d <= 16 ? r.grids.p1.at(d - 1) : r.grids.p2.at(d - 17);
            const Figures &fd = dayRows.at(dayIndex).figures;
            QStringList mine{shown(fd.y), shown(fd.n), shown(fd.u)};
            if (sales)
                mine << shown(fd.s);
            mine << shown(fd.a);
            QCOMPARE(mine, cells);
        }
    }
}

void TestPeriods::comparison()
{
    const Comparison c = compare(m_dm->PosServer, month("2003/01"), {}, false);
    QCOMPARE(c.previousMonth, month("2002/12"));
    QCOMPARE(c.yearAgo, month("2002/01"));
    QCOMPARE(c.now.size(), 31);
    QCOMPARE(shown(c.now.at(0)), QStringLiteral("27.25"));
    QCOMPARE(shown(c.previous.at(30)), QStringLiteral("15.1"));
    QCOMPARE(c.totalYear, qint64(0)); // no earlier year in the data
    QCOMPARE(changePercent(c.now.at(0), c.year.at(0)), QString());
    QCOMPARE(changePercent(NumberFormat::unitsOf(150.0), NumberFormat::unitsOf(100.0)), QStringLiteral("50.0"));
    QCOMPARE(changePercent(NumberFormat::unitsOf(50.0), NumberFormat::unitsOf(-100.0)), QStringLiteral("150.0"));
    // March against February: a day February lacks has no earlier figure.
    const Comparison march = compare(m_dm->PosServer, month("2003/03"), {}, false);
    QCOMPARE(march.previous.size(), 28);
    QCOMPARE(march.now.size(), 31);
}

void TestPeriods::dayDetailMatchesGridRow_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("receipts");
    QTest::newRow("codes X and NULL") << "01" << QStringList{"", "", ""} << 3;
    QTest::newRow("lower-case code, filter") << "15" << QStringList{"", "", ""} << 2;
    QTest::newRow("register and shift") << "15" << QStringList{"", "02", "B"} << 1;
}

void TestPeriods::dayDetailMatchesGridRow()
{
    QFETCH(QString, day);
    QFETCH(QStringList, filters);
    QFETCH(int, receipts);
    MonthSearch::Filters f{filters.at(0), filters.at(1), filters.at(2)};
    MonthSearch::Input input(QStringLiteral("2003/01"));
    input.filters = f;
    const MonthSearch::Result r = MonthSearch::run(*m_dm, input);
    QCOMPARE(r.outcome, MonthSearch::Outcome::Done);
    const QStringList grid = r.grids.p1.at(day.toInt() - 1);
    const DayDetail::Detail d = DayDetail::read(m_dm->PosServer, QStringLiteral("2003/01/") + day, f);
    QCOMPARE(d.receipts.size(), receipts);
    QCOMPARE((QStringList{shown(d.y), shown(d.n), shown(d.u), shown(d.a)}), grid);
    for (int i = 1; i < d.receipts.size(); ++i)
        QVERIFY(d.receipts.at(i - 1).time <= d.receipts.at(i).time);
    if (day == QLatin1String("01")) {
        QCOMPARE(d.receipts.last().noAmount, true); // the NULL amount, last by time
        QCOMPARE(shown(d.other), QStringLiteral("7"));
        QCOMPARE(d.receipts.first().cashierName, QStringLiteral("王小明"));
        QCOMPARE(shown(d.perHour.at(10)), QStringLiteral("27.25"));
        const QString csv = DayDetail::table(d).csv();
        QVERIFY(csv.startsWith(QStringLiteral("receipt,time,cashier,name,register,shift,class,amount\n")));
        QVERIFY2(csv.endsWith(QStringLiteral("total,,,,,,,27.25\n")), qPrintable(csv));
    }
}

QTEST_GUILESS_MAIN(TestPeriods)
#include "tst_periods.moc"
