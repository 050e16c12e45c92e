// Ranges, comparison and the receipts behind a day, each checked against
// the month search's own figures.
#include "daydetail.h"
#include "filterchoices.h"
#include "fixture.h"
#include "monthsearch.h"
#include "numberformat.h"
#include "calendar.h"
#include "periodreport.h"
#include "readcache.h"
#include "reporttable.h"
#include "udm.h"

#include <QtTest>
#include <limits>
#include <memory>

using namespace PeriodReport;

namespace {
// Checks the period report against the month search's own figures, on one small sales database
// that every test shares. initTestCase fills a fixture with employees, sales, bills, a return and
// shifts, then opens a TDM on it; every read goes through that TDM's PosServer. Most checks turn
// integer amounts into the grid's text through shown, so report figures and grid cells compare as
// strings. Further tests cover month and day texts, the by-day range limit, exact and money number
// text, CSV quoting for spreadsheets, filter choice lookup and the read cache's size bound.
// cleanupTestCase releases the TDM before the fixture it reads from.
QString shown(qint64 units) { return NumberFormat::general(NumberFormat::fromUnits(units)); }

// The success flag of parseMonth is dropped, so callers here pass only month texts that parse.
QDate month(const char *text)
{
    QDate d;
    PeriodReport::parseMonth(QLatin1String(text), &d);
    return d;
}
} // namespace

// Each slot ending in _data adds rows that QtTest feeds, one run per row, to the slot of the same
// name through QFETCH.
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
    void comparison_data();
    void comparison();
    void monthSideAndChange();
    void dayDetailMatchesGridRow_data();
    void dayDetailMatchesGridRow();
    void calendarDays_data();
    void calendarDays();
    void calendarEnds_data();
    void calendarEnds();
    void byDayLimit_data();
    void byDayLimit();
    void exactText_data();
    void exactText();
    void csvCells_data();
    void csvCells();
    void receiptsCsvDefused();
    void moneyFormat_data();
    void moneyFormat();
    void filterChoicesRead();
    void filterTyped_data();
    void filterTyped();
    void readCacheIsBounded();

private:
    // Owns the database the tests read; it must outlive m_dm.
    std::unique_ptr<FbFixture> m_fx;
    // Opened on the fixture's options once the data is written; a non-empty startupError fails the
    // whole suite.
    std::unique_ptr<TDM> m_dm;
};

void TestPeriods::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳一"));
    // Two names under code 002: filterChoicesRead expects the first one kept.
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳二")); // one code, two names
    // With the next sale, 2002/12/31 totals 10.10 + 5 = 15.1, the month-before figure that
    // comparison expects.
    fx.addSale(QStringLiteral("2002/12/31"), QStringLiteral("Y"), QStringLiteral("10.10"));
    fx.addSale(QStringLiteral("2002/12/31"), QStringLiteral("N"), QStringLiteral("5"), QStringLiteral("002"));
    fx.addSale(QStringLiteral("2003/01/01"), QStringLiteral("Y"), QStringLiteral("20.25"));
    // Code X counts towards A but not Y, N or U: day detail reports it as other, 7, and day 01's A
    // is 20.25 + 7 = 27.25.
    fx.addSale(QStringLiteral("2003/01/01"), QStringLiteral("X"), QStringLiteral("7"));
    // A receipt with a NULL amount at 23:59, so the day detail lists it last by time and marks it
    // noAmount.
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                           "REL_SAL) VALUES ('2003/01/01', 'N1', '23:59:00', '01', 'A', '001', 'U', NULL)"));
    fx.addSale(QStringLiteral("2003/01/15"), QStringLiteral("U"), QStringLiteral("3.3"), QStringLiteral("002"),
               QStringLiteral("02"), QStringLiteral("B"));
    fx.addSale(QStringLiteral("2003/01/15"), QStringLiteral("y"), QStringLiteral("4"));
    // A one-digit day is no calendar day: the 99 is left out of every A total the tests expect.
    fx.addSale(QStringLiteral("2003/01/5"), QStringLiteral("Y"), QStringLiteral("99")); // no grid day
    fx.addSale(QStringLiteral("2003/01/20"), QStringLiteral("Y "), QStringLiteral("6")); // padded: subtotal only
    fx.addSale(QStringLiteral("2003/03/10"), QStringLiteral("N"), QStringLiteral("12"));
    fx.addSale(QStringLiteral("2002/01/03"), QStringLiteral("Y"), QStringLiteral("8")); // 364 days before 2003/01/02
    fx.addSale(QStringLiteral("2004/02/29"), QStringLiteral("Y"), QStringLiteral("29.29"));
    // The range tests expect 9999/12 to be the last month row, holding this 1.5.
    fx.addSale(QStringLiteral("9999/12/31"), QStringLiteral("N"), QStringLiteral("1.5")); // the calendar's last day
    // A cashier name a spreadsheet would run, and a negative amount.
    fx.addEmployee(QStringLiteral("003"), QStringLiteral("=HYPERLINK(\"x\")"));
    fx.addSale(QStringLiteral("2003/03/11"), QStringLiteral("Y"), QStringLiteral("-12.5"), QStringLiteral("003"));
    // No bill or return enters A: the expected totals 70.84 and 93.94 are sales alone, e.g.
    // 2003/01 to 9999/12 sums 20.25 + 7 + 3.3 + 4 + 6 + 12 − 12.5 + 29.29 + 1.5 = 70.84.
    fx.addBill(QStringLiteral("2003/01/01"), QStringLiteral("500"));
    fx.addBill(QStringLiteral("2003/01/02"), QStringLiteral("300")); // a day without takings
    fx.addReturn(QStringLiteral("2003/01/01"), QStringLiteral("80"));
    fx.addBill(QStringLiteral("2002/12/31"), QStringLiteral("1"));
    fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    // Added B first; the choices are expected back sorted by code, A then B.
    fx.addShift(QStringLiteral("B"), QStringLiteral("晚班"));
    fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    m_dm = std::make_unique<TDM>(fx.options());
    QCOMPARE(m_dm->startupError(), QString());
}

// The TDM goes first since it reads the fixture's database.
void TestPeriods::cleanupTestCase()
{
    m_dm.reset();
    m_fx.reset();
}

void TestPeriods::monthTexts_data()
{
    // Only yyyy/MM with a two-digit month 01 to 12 and a year other than 0000 is expected to
    // parse.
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
    // A null out-pointer is passed, so only the flag is checked.
    QCOMPARE(parseMonth(text, nullptr), valid);
}

void TestPeriods::rangesMatchMonthSearch_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Order cashier, register, shift, the same order the Filters initialiser uses below.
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
    // The range ends on the last day of the "to" month: 2003/01 plus a month less a day is
    // 2003/01/31.
    Range range{month(from.toLatin1()), month(to.toLatin1()).addMonths(1).addDays(-1)};
    const Days days = read(m_dm->PosServer, range, f, sales);
    const QVector<Row> months = byMonth(days, range);
    const QVector<Row> dayRows = byDay(days, range);
    // The last row of both lists is the total over the range, so the two groupings must agree on
    // it.
    QCOMPARE(dayRows.last().figures.a, months.last().figures.a);

    // Walks the day rows in step with the months, so it must advance on empty months too.
    int dayIndex = 0;
    // Stops before the last row, which is the total and has no month of its own.
    for (int m = 0; m + 1 < months.size(); ++m) {
        const Row &row = months.at(m);
        MonthSearch::Input input(row.key);
        input.filters = f;
        input.sales = sales;
        const MonthSearch::Result r = MonthSearch::run(*m_dm, input);
        const QDate first = month(row.key.toLatin1());
        // A month without data, such as 2003/02 in "empty month inside", must read as zero with no
        // headers, and still takes up its days in dayRows.
        if (r.outcome == MonthSearch::Outcome::NoData) {
            QCOMPARE(row.figures.a, qint64(0));
            QVERIFY(!row.figures.hasHeaders);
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
            // The month grid is split in two: days 1 to 16 sit in p1, the rest in p2, so day 20 is
            // p2.at(3).
            const QStringList cells = d <= 16 ? r.grids.p1.at(d - 1) : r.grids.p2.at(d - 17);
            const Figures &fd = dayRows.at(dayIndex).figures;
            QStringList mine{shown(fd.y), shown(fd.n), shown(fd.u)};
            // The grid has a sales column only when sales are asked for.
            if (sales)
                mine << shown(fd.s);
            mine << shown(fd.a);
            QCOMPARE(mine, cells);
        }
    }
}

void TestPeriods::comparison_data()
{
    QTest::addColumn<QString>("compared"); // the month
    QTest::addColumn<bool>("weekday");
    QTest::addColumn<bool>("year");        // a year earlier, else the month before
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("meets");    // the earlier day ("" none)
    QTest::addColumn<QString>("value");    // its subtotal ("" none, or no data)
    QTest::addColumn<QString>("total");    // the earlier period's ("" no data)
    QTest::addColumn<QString>("period");
    // 2003/01/31 meets 2002/12/31, whose 15.1 is also the whole of 2002/12.
    QTest::newRow("by day, the month before") << "2003/01" << false << false << 31 << "2002/12/31" << "15.1"
                                              << "15.1" << "2002/12/01 ~ 2002/12/31";
    QTest::newRow("by day, a year before") << "2003/01" << false << true << 3 << "2002/01/03" << "8" << "8"
                                           << "2002/01/01 ~ 2002/01/31";
    // 2003/03/29 has no 2003/02/29, so the day meets nothing and carries no value, while the
    // period still spans February.
    QTest::newRow("by day, a day February lacks") << "2003/03" << false << false << 29 << "" << "" << ""
                                                  << "2003/02/01 ~ 2003/02/28";
    QTest::newRow("by day, no data a year before") << "2003/03" << false << true << 10 << "2002/03/10" << "" << ""
                                                   << "2002/03/01 ~ 2002/03/31";
    // 28 days back reaches into the month itself (2003/01/01 .. 03).
    QTest::newRow("by weekday, 28 days back") << "2003/01" << true << false << 28 << "2002/12/31" << "15.1"
                                              << "42.35" << "2002/12/04 ~ 2003/01/03";
    QTest::newRow("by weekday, 364 days back") << "2003/01" << true << true << 2 << "2002/01/03" << "8" << "8"
                                               << "2002/01/02 ~ 2002/02/01";
    // 2002/01/04 had no sales but the side has data, so the day reads 0 rather than being left
    // out.
    QTest::newRow("by weekday, a day without takings") << "2003/01" << true << true << 3 << "2002/01/04" << "0"
                                                       << "8" << "2002/01/02 ~ 2002/02/01";
    QTest::newRow("by weekday, no data") << "2003/03" << true << true << 10 << "2002/03/11" << "" << ""
                                         << "2002/03/02 ~ 2002/04/01";
}

// Asks compare once for all sides, then checks the side chosen by the year flag against
// earlierDay, worked out on its own for the same day.
void TestPeriods::comparison()
{
    QFETCH(QString, compared);
    QFETCH(bool, weekday);
    QFETCH(bool, year);
    QFETCH(int, day);
    QFETCH(QString, meets);
    QFETCH(QString, value);
    QFETCH(QString, total);
    QFETCH(QString, period);
    const QDate first = month(compared.toLatin1());
    const Match match = weekday ? Match::Weekday : Match::DayOfMonth;
    const Earlier earlier = year ? Earlier::PreviousYear : Earlier::PreviousMonth;
    // No filters and no sales column; the match mode picks day-of-month or weekday pairing.
    const Comparison c = compare(m_dm->PosServer, first, {}, false, match);
    const Side &s = year ? c.year : c.previous;
    QCOMPARE(s.days.size(), first.daysInMonth());
    QCOMPARE(s.has.size(), first.daysInMonth());
    const QDate d = first.addDays(day - 1);
    const QDate then = earlierDay(d, earlier, match);
    QCOMPARE(then.isValid() ? then.toString(QStringLiteral("yyyy/MM/dd")) : QString(), meets);
    QCOMPARE(s.has.at(day - 1), then.isValid());
    if (weekday)
        QCOMPARE(then.dayOfWeek(), d.dayOfWeek());
    // A value is only expected where the side has data and the day met an earlier one.
    QCOMPARE(s.hasData && s.has.at(day - 1) ? shown(s.days.at(day - 1)) : QString(), value);
    QCOMPARE(s.hasData ? shown(s.total) : QString(), total);
    QCOMPARE(s.first.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(" ~ ")
                 + s.last.toString(QStringLiteral("yyyy/MM/dd")),
             period);
    // The months read hold the period.
    const Range read = earlierRange(first, earlier, match);
    QVERIFY(read.first <= s.first && s.last <= read.last && read.first.day() == 1);
}

void TestPeriods::monthSideAndChange()
{
    // Day 1 of 2003/01 is 20.25 from Y plus 7 from X; the NULL receipt adds nothing.
    const Comparison c = compare(m_dm->PosServer, month("2003/01"), {}, false);
    QVERIFY(c.now.hasData);
    QCOMPARE(shown(c.now.days.at(0)), QStringLiteral("27.25"));
    MonthSearch::Input input(QStringLiteral("2003/01"));
    QCOMPARE(shown(c.now.total), NumberFormat::general(MonthSearch::run(*m_dm, input).grids.totals.a));
    // The year side's first day has no fixture sales, and the change against a zero base is
    // expected as empty text.
    QCOMPARE(Calendar::changePercent(c.now.days.at(0), c.year.days.at(0)), QString());
    // (150 − 100) / 100 gives 50.0.
    QCOMPARE(Calendar::changePercent(NumberFormat::unitsOf(150.0), NumberFormat::unitsOf(100.0)), QStringLiteral("50.0"));
    // The rise of 150 is taken over the base's size, 100, so a negative base still gives a
    // positive 150.0.
    QCOMPARE(Calendar::changePercent(NumberFormat::unitsOf(50.0), NumberFormat::unitsOf(-100.0)), QStringLiteral("150.0"));
}

void TestPeriods::dayDetailMatchesGridRow_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("receipts");
    // Day 01 has the Y and X sales and the NULL receipt; day 15 has U and lower-case y; register
    // 02 with shift B keeps only the U sale.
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
    // The grid row here has four cells, Y, N, U and A, the same order as the detail's figures.
    QCOMPARE((QStringList{shown(d.y), shown(d.n), shown(d.u), shown(d.a)}), grid);
    // Receipts must come in non-decreasing time order.
    for (int i = 1; i < d.receipts.size(); ++i)
        QVERIFY(d.receipts.at(i - 1).time <= d.receipts.at(i).time);
    if (day == QLatin1String("01")) {
        QCOMPARE(d.receipts.last().noAmount, true); // the NULL amount, last by time
        QCOMPARE(shown(d.other), QStringLiteral("7"));
        QCOMPARE(d.receipts.first().cashierName, QStringLiteral("王小明"));
        QCOMPARE(shown(d.perHour.at(10)), QStringLiteral("27.25"));
        const QString csv = DayDetail::table(d).csv();
        QVERIFY(csv.startsWith(QStringLiteral("receipt,time,cashier,name,register,shift,class,amount\n")));
        // The CSV ends with a total row whose only filled field is A.
        QVERIFY2(csv.endsWith(QStringLiteral("total,,,,,,,27.25\n")), qPrintable(csv));
    }
}

void TestPeriods::calendarDays_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("calendar");
    QTest::newRow("a leap day") << "2004/02/29" << true;
    QTest::newRow("no leap day") << "2003/02/29" << false;
    QTest::newRow("the 30th of February") << "2003/02/30" << false;
    // Years run from 0001; day, month and year must have exactly two, two and four ASCII digits.
    QTest::newRow("the first day") << "0001/01/01" << true;
    QTest::newRow("year 0") << "0000/01/01" << false;
    QTest::newRow("month 13") << "2003/13/01" << false;
    QTest::newRow("day 00") << "2003/01/00" << false;
    QTest::newRow("one-digit month") << "2003/1/005" << false;
    QTest::newRow("a full-width digit") << QStringLiteral("2003/01/0\uff11") << false;
}

void TestPeriods::calendarDays()
{
    QFETCH(QString, date);
    QFETCH(bool, calendar);
    QCOMPARE(Calendar::isCalendarDay(date), calendar);
}

void TestPeriods::calendarEnds_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("total"); // A over the range
    QTest::addColumn<int>("months");
    // 2003/01 to 9999/12 is (9999 − 2003) × 12 + 12 = 95964 months; the whole calendar is 9999 ×
    // 12 = 119988.
    QTest::newRow("to the last month") << "2003/01" << "9999/12" << "70.84" << 95964;
    QTest::newRow("the last month alone") << "9999/12" << "9999/12" << "1.5" << 1;
    QTest::newRow("the whole calendar") << "0001/01" << "9999/12" << "93.94" << 119988;
}

void TestPeriods::calendarEnds()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, total);
    QFETCH(int, months);
    const Range range{month(from.toLatin1()), month(to.toLatin1()).addMonths(1).addDays(-1)};
    const QVector<Row> rows = byMonth(read(m_dm->PosServer, range, {}, false), range);
    // One row per month plus the total row.
    QCOMPARE(rows.size(), months + 1);
    QCOMPARE(rows.at(rows.size() - 2).key, QStringLiteral("9999/12"));
    QCOMPARE(shown(rows.at(rows.size() - 2).figures.a), QStringLiteral("1.5"));
    QCOMPARE(shown(rows.last().figures.a), total);
    QCOMPARE(rangeRefusal(range, false), QString()); // by month, any range fits
}

void TestPeriods::byDayLimit_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("refused");
    QTest::newRow("one month") << "2003/01" << "2003/01" << false;
    // 2003/01 to 2102/12 is exactly 1200 months and is allowed; one month more is refused.
    QTest::newRow("100 years") << "2003/01" << "2102/12" << false;
    QTest::newRow("100 years and a month") << "2003/01" << "2103/01" << true;
    QTest::newRow("the whole calendar") << "0001/01" << "9999/12" << true;
}

void TestPeriods::byDayLimit()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, refused);
    const Range range{month(from.toLatin1()), month(to.toLatin1()).addMonths(1).addDays(-1)};
    const QString text = rangeRefusal(range, true);
    QCOMPARE(!text.isEmpty(), refused);
    if (refused) {
        // The refusal text names the limit and the range as typed.
        QVERIFY2(text.contains(QStringLiteral("1200 months (100 years)")), qPrintable(text));
        QVERIFY2(text.contains(from + QStringLiteral(" to ") + to), qPrintable(text));
    } else {
        // Even with no data, byDay gives a row per day and a total: 2003/01 has daysTo 30, so 30 +
        // 1 + 1 = 32 rows.
        QCOMPARE(byDay(Days(), range).size(), int(range.first.daysTo(range.last)) + 2);
    }
}

void TestPeriods::exactText_data()
{
    QTest::addColumn<qint64>("units");
    QTest::addColumn<QString>("text");
    // Units are ten-thousandths: 1 is 0.0001, and trailing zeros go, so 1000000 is 100.
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("a unit") << qint64(1) << "0.0001";
    QTest::newRow("negative") << qint64(-125000) << "-12.5";
    QTest::newRow("whole") << qint64(1000000) << "100";
    QTest::newRow("12 digits and cents") << Q_INT64_C(1234567890123400) << "123456789012.34";
    QTest::newRow("14 digits and cents") << Q_INT64_C(123456789012345600) << "12345678901234.56";
    // The least qint64 must print exactly, with no overflow from negating it.
    QTest::newRow("the least") << std::numeric_limits<qint64>::min() << "-922337203685477.5808";
}

void TestPeriods::exactText()
{
    QFETCH(qint64, units);
    QFETCH(QString, text);
    QCOMPARE(NumberFormat::fromUnitsText(units), text);
    QCOMPARE(ReportTable::Cell::amount(units).text, text);
    // Up to 15 digits it is what the grids show.
    if (text.count(QRegularExpression(QStringLiteral("[0-9]"))) <= 15)
        QCOMPARE(shown(units), text);
}

void TestPeriods::csvCells_data()
{
    QTest::addColumn<QString>("kind"); // text, amount (units), shown (a grid cell)
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("sheetField"); // for spreadsheets ("" the same)
    // Text starting with =, +, −, @ or a tab gets a leading apostrophe; a carriage return or comma
    // also puts the field in double quotes.
    QTest::newRow("formula") << "text" << "=SUM(A1:A9)" << "'=SUM(A1:A9)" << "";
    QTest::newRow("plus") << "text" << "+1+cmd|' /C calc'!A0" << "'+1+cmd|' /C calc'!A0" << "";
    QTest::newRow("minus") << "text" << "-2+3" << "'-2+3" << "";
    QTest::newRow("at") << "text" << "@SUM(1)" << "'@SUM(1)" << "";
    QTest::newRow("tab") << "text" << "\t=1" << "'\t=1" << "";
    QTest::newRow("carriage return, quoted") << "text" << "\r=1" << "\"'\r=1\"" << "";
    QTest::newRow("with a comma, quoted") << "text" << "=1,2" << "\"'=1,2\"" << "";
    QTest::newRow("inside is harmless") << "text" << "a=b-c" << "a=b-c" << "";
    QTest::newRow("Chinese name") << "text" << "王小明" << "王小明" << "";
    // Amount cells keep their minus sign unprefixed: −125000 units is −12.5.
    QTest::newRow("negative amount") << "amount" << "-125000" << "-12.5" << "";
    QTest::newRow("negative grid cell") << "shown" << "-3.25" << "-3.25" << "";
    // A grid cell whose text is not a number is treated like typed text and prefixed.
    QTest::newRow("grid cell typed over") << "shown" << "=1+1" << "'=1+1" << "";
    // Codes a spreadsheet would read as numbers and change.
    QTest::newRow("leading zero") << "text" << "007" << "007" << "\"=\"\"007\"\"\"";
    QTest::newRow("12 digits") << "text" << "200301050001" << "200301050001" << "\"=\"\"200301050001\"\"\"";
    QTest::newRow("plain number text") << "text" << "12345" << "12345" << "";
    QTest::newRow("zero alone") << "text" << "0" << "0" << "";
    QTest::newRow("amount keeps its number") << "amount" << "70000" << "7" << "";
}

void TestPeriods::csvCells()
{
    QFETCH(QString, kind);
    QFETCH(QString, cell);
    QFETCH(QString, field);
    QFETCH(QString, sheetField);
    ReportTable t;
    t.columns = QStringList{QStringLiteral("day"), QStringLiteral("x")};
    // Builds the cell as plain text, as an amount from units, or as an Amount cell carrying both a
    // grid text and its parsed value.
    const ReportTable::Cell c = kind == QLatin1String("text")     ? ReportTable::Cell::textCell(cell)
                                : kind == QLatin1String("amount") ? ReportTable::Cell::amount(cell.toLongLong())
                                                                  : ReportTable::Cell{ReportTable::Cell::Amount, cell, NumberFormat::parse(cell)};
    t.rows << QVector<ReportTable::Cell>{ReportTable::Cell::textCell(QStringLiteral("01")), c};
    QCOMPARE(t.csv(), QStringLiteral("day,x\n01,") + field + QLatin1Char('\n'));
    // The day cell becomes a letter before the spreadsheet check, so only the x field is expected
    // to differ between the two outputs.
    t.rows.first().first() = ReportTable::Cell::textCell(QStringLiteral("a"));
    QCOMPARE(t.spreadsheetCsv(),
             "\xEF\xBB\xBF" + QStringLiteral("day,x\na,%1\n").arg(sheetField.isEmpty() ? field : sheetField).toUtf8());
}

void TestPeriods::receiptsCsvDefused()
{
    const DayDetail::Detail d = DayDetail::read(m_dm->PosServer, QStringLiteral("2003/03/11"), {});
    QCOMPARE(d.receipts.size(), 1);
    QCOMPARE(d.receipts.first().cashierName, QStringLiteral("=HYPERLINK(\"x\")"));
    const QString csv = DayDetail::table(d).csv();
    // The name gets its apostrophe, its quotes doubled and the whole field quoted; the negative
    // amount stays bare.
    QVERIFY2(csv.contains(QStringLiteral(",003,\"'=HYPERLINK(\"\"x\"\")\",01,A,Y,-12.5\n")), qPrintable(csv));
}

void TestPeriods::moneyFormat_data()
{
    QTest::addColumn<qint64>("units");
    QTest::addColumn<QString>("text");
    // Two decimals, thousands grouped, halves rounded away from zero: 9999950 units is 999.995 and
    // shows 1,000.00, −50 is −0.005 and shows −0.01.
    QTest::newRow("zero") << qint64(0) << "0.00";
    QTest::newRow("below a thousand") << qint64(9995000) << "999.50";
    QTest::newRow("a thousand") << qint64(10000000) << "1,000.00";
    QTest::newRow("grouped") << qint64(124800000) << "12,480.00";
    QTest::newRow("negative") << qint64(-12345000) << "-1,234.50";
    QTest::newRow("half a cent up") << qint64(9999950) << "1,000.00";
    QTest::newRow("under half a cent down") << qint64(12349) << "1.23";
    QTest::newRow("negative half a cent away from zero") << qint64(-50) << "-0.01";
    // −0.0049 rounds to 0.00 with no minus sign.
    QTest::newRow("negative, rounds to zero") << qint64(-49) << "0.00";
    QTest::newRow("large") << Q_INT64_C(12345678901234567) << "1,234,567,890,123.46";
    QTest::newRow("the least") << std::numeric_limits<qint64>::min() << "-922,337,203,685,477.58";
}

void TestPeriods::moneyFormat()
{
    QFETCH(qint64, units);
    QFETCH(QString, text);
    QCOMPARE(NumberFormat::money(units), text);
}


void TestPeriods::filterChoicesRead()
{
    // Cashiers come from all employees, so 003 shows though its only sale is in 2003/03.
    const FilterChoices::Choices c = FilterChoices::read(m_dm->PosServer, QDate(2003, 1, 1));
    using Choice = FilterChoices::Choice;
    // One code held twice keeps its first name; sorted by code.
    QCOMPARE(c.cashiers, (QVector<Choice>{{"001", "王小明"}, {"002", "陳一"}, {"003", "=HYPERLINK(\"x\")"}}));
    QCOMPARE(c.shifts, (QVector<Choice>{{"A", "早班"}, {"B", "晚班"}}));
    // Registers of 2002/11 to 2003/01: the 2003/03 sale's register is not asked.
    QCOMPARE(c.registers, (QVector<Choice>{{"01", ""}, {"02", ""}}));
}

void TestPeriods::filterTyped_data()
{
    QTest::addColumn<QString>("field"); // cashier, register or shift
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("meant");
    QTest::addColumn<QString>("unknown"); // what the page says it did not recognise
    QTest::newRow("a code stays") << "cashier" << "002" << "002" << "";
    QTest::newRow("a full name") << "cashier" << "王小明" << "001" << "";
    QTest::newRow("the second shop's name of a code") << "cashier" << "王曉明" << "001" << "";
    QTest::newRow("a name two codes share stays") << "cashier" << "同名" << "同名" << "收銀員「同名」";
    QTest::newRow("part of a name stays") << "cashier" << "王小" << "王小" << "收銀員「王小」";
    QTest::newRow("number without zeros") << "register" << "2" << "02" << "";
    QTest::newRow("number two registers share stays") << "register" << "7" << "7" << "機台「7」";
    QTest::newRow("register code stays") << "register" << "01" << "01" << "";
    QTest::newRow("register unknown stays") << "register" << "9" << "9" << "機台「9」";
    QTest::newRow("shift in small letters") << "shift" << "a" << "A" << "";
    QTest::newRow("shift both cases exist stays") << "shift" << "c" << "c" << "";
    QTest::newRow("shift by its name stays") << "shift" << "早班" << "早班" << "班別「早班」";
}

void TestPeriods::filterTyped()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, meant);
    QFETCH(QString, unknown);
    // Two shops: the second names cashier 001 otherwise.
    FilterChoices::Choices a, b;
    // The merge keeps 002 once but counts 001 twice, once per name, so four codes plus one give
    // five choices.
    a.cashiers = {{"001", "王小明"}, {"002", "陳一"}, {"005", "同名"}, {"006", "同名"}};
    // "7" fits both 07 and 007, so it resolves to neither and stays as typed.
    a.registers = {{"01", ""}, {"02", ""}, {"07", ""}, {"007", ""}};
    // C and c both exist, so "c" matches c exactly and stays, while "a" meets only A.
    a.shifts = {{"A", "早班"}, {"C", ""}, {"c", ""}};
    b.cashiers = {{"001", "王曉明"}, {"002", "陳一"}};
    b.registers = {{"02", ""}};
    const FilterChoices::Choices c = FilterChoices::merged({a, b});
    QCOMPARE(c.cashiers.size(), 5);
    MonthSearch::Filters f;
    // Points at the one field typed into; the other two stay empty.
    QString *in = field == QLatin1String("cashier") ? &f.cashier : field == QLatin1String("register") ? &f.reg : &f.shift;
    *in = typed;
    const MonthSearch::Filters out = FilterChoices::resolved(f, c);
    const QString got = field == QLatin1String("cashier") ? out.cashier : field == QLatin1String("register") ? out.reg : out.shift;
    QCOMPARE(got, meant);
    // Anything typed that still names no choice is listed once, as the page words it.
    QCOMPARE(FilterChoices::unrecognised(out, c), unknown.isEmpty() ? QStringList() : QStringList{unknown});
}

// One user asking month after month within the lifetime fills no more
// than the bound; the newest answers stay.
void TestPeriods::readCacheIsBounded()
{
    // A lifetime of ten minutes, so no entry expires in the loop and only the bound can remove
    // them.
    ReadCache cache(std::chrono::minutes(10));
    FilterChoices::Choices one;
    one.cashiers << FilterChoices::Choice(QStringLiteral("001"), QStringLiteral("陳一"));
    // This local month hides the helper of the same name in this slot.
    QDate month(2000, 1, 1);
    for (int i = 0; i < 3 * ReadCache::MaxEntries; ++i, month = month.addMonths(1))
        cache.keepChoices(ReadCache::choicesKey(QStringLiteral("Velmok"), month), one);
    QVERIFY2(cache.size() <= ReadCache::MaxEntries, qPrintable(QString::number(cache.size())));
    // The newest key is still held, while the first one put in is gone.
    QVERIFY(cache.choices(ReadCache::choicesKey(QStringLiteral("Velmok"), month.addMonths(-1))));
    QVERIFY(!cache.choices(ReadCache::choicesKey(QStringLiteral("Velmok"), QDate(2000, 1, 1))));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestPeriods)
#include "tst_periods.moc"
