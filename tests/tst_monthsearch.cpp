// The month search without the window: statement, accumulation, sales
// merge, grids, totals and the general number format.
#include "fixture.h"
#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "numberformat.h"
#include "udm.h"

#include <QDir>
#include <QtTest>
#include <memory>

using namespace MonthSearch;

// Unlike the window tests, one fixture and one data module serve every slot here, and slots run in
// declaration order; slots that need their own database make a fixture of their own.
class TestMonthSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void generalFormat_data();
    void generalFormat();
    void statementLines();
    void filterLine_data();
    void filterLine();

    void blankMonthTouchesNoDatabase_data();
    void blankMonthTouchesNoDatabase();
    void monthWithoutSales_data();
    void monthWithoutSales();
    void dayRows();
    void exactAmounts();
    void decimalUnits_data();
    void decimalUnits();
    void manyGroupsSumExactly();
    void firstGroupRule();
    void accumulatorOrder();
    void filtersNarrow_data();
    void filtersNarrow();
    void quoteInFilterMatchesLiterally();
    void progressEndsAtN();
    void cancelLeavesStoreAsItWas_data();
    void cancelLeavesStoreAsItWas();
    void grids_data();
    void grids();
    void editedDayCells();
    void daysTheMonthLacks_data();
    void daysTheMonthLacks();
    void chartDataInDateOrder();

private:
    // Reads the scratch table Tmp_Kel2 as the last run left it, ordered by date; where is pasted
    // into the SQL text as given, before the ordering clause.
    RowSet scratchRows(const QString &where = {});
    // Owned here so cleanupTestCase can tear them down in order: the module first, then the
    // fixture it connects to.
    std::unique_ptr<FbFixture> m_fx;
    std::unique_ptr<TDM> m_dm;
};

void TestMonthSearch::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    // 2003/01: two groups on the 5th (Y 100 by 001, N 40 by 002), a code X on the 7th.
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("60"));
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("40"));
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("N"), QStringLiteral("40"), QStringLiteral("002"),
               QStringLiteral("02"), QStringLiteral("B"));
    fx.addSale(QStringLiteral("2003/01/07"), QStringLiteral("X"), QStringLiteral("50"));
    // The bills on the 5th (300 + 200) minus the 80 return give the 420 sales figure that
    // grids_data expects.
    fx.addBill(QStringLiteral("2003/01/05"), QStringLiteral("300"));
    fx.addBill(QStringLiteral("2003/01/05"), QStringLiteral("200"));
    fx.addReturn(QStringLiteral("2003/01/05"), QStringLiteral("80"));
    fx.addBill(QStringLiteral("2003/01/06"), QStringLiteral("300")); // no takings that day
    fx.addBill(QStringLiteral("2003/02/05"), QStringLiteral("999")); // another month
    // 2003/02: fractions and a sum above 2^31 on days 3, 4 and 10.
    fx.addSale(QStringLiteral("2003/02/10"), QStringLiteral("N"), QStringLiteral("7"));
    fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("12.50"));
    fx.addSale(QStringLiteral("2003/02/04"), QStringLiteral("U"), QStringLiteral("3000000000.75"));
    // Same day and code but cashier 003 makes a second group, so February has four groups (the
    // 3rd, the 4th twice, the 10th) and the U sum on the 4th is 3000000001.75.
    fx.addSale(QStringLiteral("2003/02/04"), QStringLiteral("U"), QStringLiteral("1"), QStringLiteral("003"));
    // 2003/04: a header on the 31st, which April lacks (dates are text).
    fx.addSale(QStringLiteral("2003/04/31"), QStringLiteral("Y"), QStringLiteral("25"));
    fx.addSale(QStringLiteral("2003/04/02"), QStringLiteral("N"), QStringLiteral("5"));
    // 2003/05: a cashier code with a quote in it.
    fx.addSale(QStringLiteral("2003/05/02"), QStringLiteral("Y"), QStringLiteral("10"), QStringLiteral("O'K"));
    fx.addSale(QStringLiteral("2003/05/02"), QStringLiteral("Y"), QStringLiteral("20"), QStringLiteral("001"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    // This is the one data module all slots share, and its start-up must report no error.
    m_dm = std::make_unique<TDM>(fx.options());
    QCOMPARE(m_dm->startupError(), QString());
}

void TestMonthSearch::cleanupTestCase()
{
    m_dm.reset();
    m_fx.reset();
}

RowSet TestMonthSearch::scratchRows(const QString &where)
{
    return m_dm->scratch().select(QStringLiteral("select * from Tmp_Kel2 ") + where
                                  + QStringLiteral(" order by Sal_Date"));
}

void TestMonthSearch::generalFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Each row pairs a double with the text the general format must give it; the test also parses
    // that text and formats it again, so the format must round-trip.
    QTest::newRow("zero") << 0.0 << "0";
    // Negative zero is written without a sign.
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("whole") << 140.0 << "140";
    QTest::newRow("negative") << -80.0 << "-80";
    QTest::newRow("fraction") << 12.5 << "12.5";
    QTest::newRow("negative fraction") << -1234.05 << "-1234.05";
    QTest::newRow("2^31") << 2147483648.0 << "2147483648";
    QTest::newRow("twelve digits") << 123456789012.0 << "123456789012";
    QTest::newRow("above 2^31 with cents") << 3000000001.75 << "3000000001.75";
    // As a double, 0.1 + 0.2 is 0.30000000000000004; rounded to 15 significant digits it shows as
    // "0.3".
    QTest::newRow("binary noise") << 0.1 + 0.2 << "0.3";
    QTest::newRow("third") << 1.0 / 3.0 << "0.333333333333333";
    QTest::newRow("15 digits") << 999999999999999.0 << "999999999999999";
    QTest::newRow("1e15") << 1e15 << "1000000000000000";
    // Beyond 15 digits the value is rounded to 15 significant digits and the rest filled with
    // zeros, never written with an exponent.
    QTest::newRow("beyond 15 digits") << 1234567890123456789.0 << "1234567890123460000";
    QTest::newRow("small") << 0.00001 << "0.00001";
    // Small values are written out in full with leading zeros and no exponent, and a negative one
    // keeps its sign.
    QTest::newRow("tiny negative") << -5e-17 << "-0.00000000000000005";
}

void TestMonthSearch::generalFormat()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(NumberFormat::general(value), text);
    QCOMPARE(NumberFormat::general(NumberFormat::parse(text)), text);
}

void TestMonthSearch::statementLines()
{
    const Statement s = monthStatement(QStringLiteral("2003/01"), {});
    QCOMPARE(s.lines, (QStringList{
                          "select Sal_Date, COUNT(*) AS CN, ",
                          "       SUM(REL_Sal) AS Sal_Amt2, ",
                          "       Mch_No,Class_No,Sales_ID,Co_Code",
                          "from Pos_Master ",
                          "Where  Sal_Date Like '2003/01%'",
                          "",
                          "GROUP by Sal_Date,Mch_No,Class_No,Sales_ID,Co_Code",
                      }));
    QVERIFY(s.binds.isEmpty());
    // text() ends every line with CRLF, the last one included: seven lines give seven CRLFs.
    QVERIFY(s.text().endsWith(QLatin1String("Co_Code\r\n")));
    QCOMPARE(s.text().count(QLatin1String("\r\n")), 7);

    QCOMPARE(billsStatement(QStringLiteral("2003/01")).text(),
             QStringLiteral("select Bill_Date,  \r\n       SUM(Total_Money) AS Sal_Amt \r\nfrom Sal_Master\r\n"
                            "Where  Bill_Date Like '2003/01%'\r\nGROUP by Bill_Date\r\n"));
    // Returns are summed negated from SalBK_Master, so adding them to a day lowers its total.
    QCOMPARE(returnsStatement(QStringLiteral("2003/01")).lines.mid(1, 2),
             (QStringList{"       SUM(Total_Money * -1) AS Sal_Amt ", "from SalBK_Master"}));
    // The bills update adds the bound sum to both SAL_SUM and the day's subtotal Rel_RcvA,
    // matching the row by SAL_DATE.
    QCOMPARE(billsUpdateLines(), (QStringList{"UPDATE Tmp_Kel2 SET SAL_SUM = :SAL_SUM + SAL_SUM ",
                                              ",Rel_RcvA = :SAL_SUM + Rel_RcvA ", "WHERE SAL_DATE = :SAL_DATE"}));
    QCOMPARE(returnsUpdateLines().first(), QStringLiteral("UPDATE Tmp_Kel2 SET SAL_SUM = :SAL_SUM + SAL_SUM"));
    // The month is a literal in the text: nothing but digits, blanks and "/".
    QVERIFY(isSafeMonth(QStringLiteral("    /  ")));
    // A quote fails the check, and the statement builders throw KeluError on a quote or a "%"
    // instead of building the text.
    QVERIFY(!isSafeMonth(QStringLiteral("2003/01'")));
    QVERIFY_THROWS_EXCEPTION(KeluError, monthStatement(QStringLiteral("2003'01"), {}));
    QVERIFY_THROWS_EXCEPTION(KeluError, billsStatement(QStringLiteral("2003%01")));
}

void TestMonthSearch::filterLine_data()
{
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QVariantMap>("binds");
    QTest::newRow("none") << "" << "" << "" << "" << QVariantMap();
    // Each filter is bound as a parameter cast to a VARCHAR of the value's own length: "001" gives
    // 3, "0001" gives 4, "01" gives 2 and " " gives 1.
    const QString cashier3 = "  And  Sales_ID =CAST(:Sales_ID AS VARCHAR(3) CHARACTER SET UTF8)";
    const QString shift1 = "  And  Class_No =CAST(:Class_No AS VARCHAR(1) CHARACTER SET UTF8)";
    QTest::newRow("register only") << "" << "0001" << ""
                                   << "  And  Mch_No   =CAST(:Mch_No AS VARCHAR(4) CHARACTER SET UTF8)"
                                   << QVariantMap{{"Mch_No", "0001"}};
    QTest::newRow("cashier only") << "001" << "" << "" << cashier3 << QVariantMap{{"Sales_ID", "001"}};
    QTest::newRow("shift only") << "" << "" << "A" << shift1 << QVariantMap{{"Class_No", "A"}};
    QTest::newRow("cashier and shift") << "001" << "" << "A" << cashier3 + shift1
                                       << QVariantMap{{"Sales_ID", "001"}, {"Class_No", "A"}};
    QTest::newRow("all three") << "001" << "01" << "A"
                               << cashier3 + "  And  Mch_No   =CAST(:Mch_No AS VARCHAR(2) CHARACTER SET UTF8)" + shift1
                               << QVariantMap{{"Sales_ID", "001"}, {"Mch_No", "01"}, {"Class_No", "A"}};
    // A lone blank is not trimmed away; it still makes a filter.
    QTest::newRow("blanks are a filter") << " " << "" << ""
                                         << "  And  Sales_ID =CAST(:Sales_ID AS VARCHAR(1) CHARACTER SET UTF8)"
                                         << QVariantMap{{"Sales_ID", " "}};
}

void TestMonthSearch::filterLine()
{
    QFETCH(QString, cashier);
    QFETCH(QString, reg);
    QFETCH(QString, shift);
    QFETCH(QString, line);
    QFETCH(QVariantMap, binds);
    const Statement s = monthStatement(QStringLiteral("2003/01"), {cashier, reg, shift});
    QCOMPARE(s.lines.size(), 7);
    QCOMPARE(s.lines.at(5), line);
    QCOMPARE(s.binds, binds);
}

void TestMonthSearch::blankMonthTouchesNoDatabase_data()
{
    QTest::addColumn<QString>("month");
    // Three months that must be refused before any query: the blank mask, plus two that fail the
    // character check.
    QTest::newRow("empty field") << "    /  ";
    QTest::newRow("quote") << "2003'01";
    QTest::newRow("wildcard") << "2003/0%";
}

void TestMonthSearch::blankMonthTouchesNoDatabase()
{
    QFETCH(QString, month);
    FbFixture fx;
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    QCOMPARE(dm.Blank_YM, QStringLiteral("    /  "));
    // From here on any server access fails, and the scratch store has no directory.
    dm.PosServer.close();
    dm.PosServer.setStorePath(fx.dir() + QStringLiteral("missing.ini"));
    QVERIFY(QDir(fx.scratchDir()).removeRecursively());

    const Result r = run(dm, Input{month});
    QCOMPARE(int(r.outcome), int(Outcome::InvalidMonth));
    QCOMPARE(r.message, QStringLiteral("[查詢年月] 不正確請重新輸入!!"));
    // On refusal queryYM stays empty and SQL_List receives nothing.
    QVERIFY(r.queryYM.isEmpty());
    QVERIFY(dm.SQL_List.isEmpty());
    // A valid month now throws, which shows the refusals above never reached the database.
    QVERIFY_THROWS_EXCEPTION(KeluError, run(dm, Input{QStringLiteral("2003/01")}));
}

void TestMonthSearch::monthWithoutSales_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("cashier");
    QTest::newRow("no sales") << "2003/03" << "";
    QTest::newRow("filtered out") << "2003/01" << "999";
    // "2003/ 1" passes the character check, but its LIKE pattern '2003/ 1%' matches no date.
    QTest::newRow("partly filled month") << "2003/ 1" << "";
}

void TestMonthSearch::monthWithoutSales()
{
    QFETCH(QString, month);
    QFETCH(QString, cashier);
    // A successful run comes first, so the checks below see a no-data run close Tmp_Kel2 and clear
    // what that run left.
    run(*m_dm, Input{QStringLiteral("2003/01")});
    QVERIFY(m_dm->Tmp_Kel2Open);

    Input in{month};
    in.filters.cashier = cashier;
    in.sales = true;
    const Result r = run(*m_dm, in);
    QCOMPARE(int(r.outcome), int(Outcome::NoData));
    QCOMPARE(r.message, QStringLiteral("無此條件資料..按任一鍵繼續"));
    QCOMPARE(r.queryYM, month);
    QCOMPARE(m_dm->Tmp_Table.recordCount(), 0);
    QVERIFY(!m_dm->Tmp_Kel2Open);
    QVERIFY(m_dm->Tmp_Kel2.isEmpty());
    // No scratch transaction stays open after a no-data run.
    QVERIFY(!m_dm->scratch().inTransaction());
}

void TestMonthSearch::dayRows()
{
    const Result r = run(*m_dm, Input{QStringLiteral("2003/01")});
    QCOMPARE(int(r.outcome), int(Outcome::Done));
    // Three groups: Y and N on the 5th, X on the 7th. Two days give two rows.
    QCOMPARE(r.groups, 3);
    QVERIFY(r.printable);
    const RowSet rows = scratchRows();
    QCOMPARE(rows.count(), 2);
    QCOMPARE(rows.text(0, "Sal_Date"), QStringLiteral("2003/01/05"));
    QCOMPARE(rows.text(0, "Sal_MM"), QStringLiteral("05"));
    QCOMPARE(rows.value(0, "Rel_RcvY").toDouble(), 100.0);
    QCOMPARE(rows.value(0, "Rel_RcvN").toDouble(), 40.0);
    QCOMPARE(rows.value(0, "Rel_RcvU").toDouble(), 0.0);
    QCOMPARE(rows.value(0, "Rel_RcvA").toDouble(), 140.0);
    // Without the sales option, Sal_Sum is written as 0 rather than left null.
    QCOMPARE(rows.value(0, "Sal_Sum").toDouble(), 0.0);
    QVERIFY(!rows.value(0, "Sal_Sum").isNull());
    // Code X: the subtotal only.
    QCOMPARE(rows.text(1, "Sal_MM"), QStringLiteral("07"));
    for (const char *f : {"Rel_RcvY", "Rel_RcvN", "Rel_RcvU"})
        QCOMPARE(rows.value(1, f).toDouble(), 0.0);
    QCOMPARE(rows.value(1, "Rel_RcvA").toDouble(), 50.0);
    // Fields this search does not write stay empty.
    QVERIFY(rows.value(0, "Sal_YM").isNull());
    QVERIFY(rows.value(0, "Rel_Rcv").isNull());
}

void TestMonthSearch::exactAmounts()
{
    const Result r = run(*m_dm, Input{QStringLiteral("2003/02")});
    QCOMPARE(int(r.outcome), int(Outcome::Done));
    const RowSet rows = scratchRows();
    // Days 3, 4 and 10 give three rows.
    QCOMPARE(rows.count(), 3);
    QCOMPARE(rows.value(0, "Rel_RcvY").toDouble(), 12.5);
    QCOMPARE(rows.value(1, "Rel_RcvU").toDouble(), 3000000001.75);
    // The grid row index is the day minus one, so index 2 is the 3rd and index 3 is the 4th;
    // without sales each line reads Y, N, U, subtotal.
    QCOMPARE(r.grids.p1.at(2), (QStringList{"12.5", "0", "0", "12.5"}));
    QCOMPARE(r.grids.p1.at(3), (QStringList{"0", "0", "3000000001.75", "3000000001.75"}));
    // 12.5 + 3000000001.75 + 7 = 3000000021.25, exact to the cent.
    QCOMPARE(NumberFormat::general(r.grids.totals.a), QStringLiteral("3000000021.25"));
    // The sum comes back as the exact decimal text.
    QCOMPARE(amountOf(QVariant(QStringLiteral("1234.50"))), 1234.5);
    // A null sum counts as 0.
    QCOMPARE(amountOf(QVariant()), 0.0);
}

void TestMonthSearch::decimalUnits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("units");
    // unitsOf counts in ten-thousandths: "1234.50" is 1234.5 × 10000 = 12345000.
    QTest::newRow("two decimals") << "1234.50" << true << qint64(12345000);
    QTest::newRow("negative whole") << "-3" << true << qint64(-30000);
    QTest::newRow("blanks around") << " 7.125 " << true << qint64(71250);
    // A fifth decimal rounds to the nearest unit: 0.00005 becomes 1, and -0.00004 becomes 0.
    QTest::newRow("fifth decimal rounds up") << "0.00005" << true << qint64(1);
    QTest::newRow("fifth decimal rounds down") << "-0.00004" << true << qint64(0);
    // The largest accepted value has 14 integer digits and 4 decimals, 18 digits of units; 15
    // integer digits are refused.
    QTest::newRow("largest") << "99999999999999.9999" << true << Q_INT64_C(999999999999999999);
    QTest::newRow("too large") << "100000000000000" << false << qint64(0);
    QTest::newRow("exponent") << "1e3" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("letters") << "12a" << false << qint64(0);
}

void TestMonthSearch::decimalUnits()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, units);
    bool parsed = false;
    const qint64 got = NumberFormat::unitsOf(text, &parsed);
    QCOMPARE(parsed, ok);
    // On a refused text only the flag is checked, not the returned units.
    if (ok)
        QCOMPARE(got, units);
}

void TestMonthSearch::manyGroupsSumExactly()
{
    // Sums as the server gives them (decimal texts) for one busy day. Added
    // as doubles they would show a tail ("9792348.99999999"); the day row,
    // its grid cell and the total must show the exact decimal.
    RowSet groups;
    groups.setFieldNames({QStringLiteral("Sal_Date"), QStringLiteral("Sal_Amt2"), QStringLiteral("Mch_No"),
                          QStringLiteral("Class_No"), QStringLiteral("Sales_ID"), QStringLiteral("Co_Code")});
    quint32 seed = 7;
    qint64 cents = 0;
    double naive = 0;
    bool naiveWrong = false;
    // A fixed linear congruential sequence gives the same 2000 amounts on every run.
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // c is the amount in cents, from 0 to 9999999, so a text runs from 0.00 to 99999.99.
        const qint64 c = qint64((seed >> 4) % 10000000u);
        const QString text = QStringLiteral("%1.%2").arg(c / 100).arg(c % 100, 2, 10, QLatin1Char('0'));
        groups.appendRow({QStringLiteral("2003/01/05"), text, QStringLiteral("01"), QStringLiteral("A"),
                          QStringLiteral("001"), QStringLiteral("Y")});
        cents += c;
        naive += text.toDouble();
        // exact is the running total built from integer cents, with trailing zeros and a bare
        // point dropped as the general format does: 12345600 cents gives "123456".
        QString exact = QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
        while (exact.endsWith(QLatin1Char('0')))
            exact.chop(1);
        if (exact.endsWith(QLatin1Char('.')))
            exact.chop(1);
        // Records whether summing the amounts as doubles ever drifted from the exact total.
        naiveWrong = naiveWrong || NumberFormat::general(naive) != exact;
        // On every 97th step and the last, a fresh accumulator takes all groups so far; all are Y
        // on one day, so rcvY and rcvA must both equal the exact total.
        if (i % 97 == 0 || i == 1999) {
            DayAccumulator acc;
            acc.addAll(groups);
            QCOMPARE(NumberFormat::general(acc.rows().first().rcvY), exact);
            QCOMPARE(NumberFormat::general(acc.rows().first().rcvA), exact);
        }
    }
    // Fails if the data never exposed the drift, since the test would then prove nothing.
    QVERIFY2(naiveWrong, "the data never showed the double sum's tail");
}

void TestMonthSearch::firstGroupRule()
{
    run(*m_dm, Input{QStringLiteral("2003/01")});
    // The groups as the server gives them, in its order.
    const Statement st = monthStatement(QStringLiteral("2003/01"), Filters{});
    // The same statement the run used, sent directly so the groups come back in the server's
    // order.
    const RowSet groups = m_dm->PosServer.select(st.text(), st.binds, true);
    int first = -1;
    // Finds the first group dated the 5th.
    for (int i = 0; i < groups.count() && first < 0; ++i) {
        if (groups.text(i, "Sal_Date") == QLatin1String("2003/01/05"))
            first = i;
    }
    QVERIFY(first >= 0);
    const RowSet day = scratchRows(QStringLiteral("where Sal_Date = '2003/01/05'"));
    QCOMPARE(day.count(), 1);
    // The day row takes cashier, register and shift from that first group, not from a later one.
    QCOMPARE(day.text(0, "Lab_No"), groups.text(first, "Sales_ID"));
    QCOMPARE(day.text(0, "Mch_No"), groups.text(first, "Mch_No"));
    QCOMPARE(day.text(0, "Wrk_No"), groups.text(first, "Class_No"));
}

void TestMonthSearch::accumulatorOrder()
{
    // Dates are added out of order: rows keep the order in which each date first appeared, so the
    // 9th, added first, is rows().first().
    DayAccumulator acc;
    acc.add(QStringLiteral("2003/01/09"), QStringLiteral("N"), 5, QStringLiteral("002"), QStringLiteral("02"),
            QStringLiteral("B"));
    acc.add(QStringLiteral("2003/01/02"), QStringLiteral("Y"), 1, QStringLiteral("001"), QStringLiteral("01"),
            QStringLiteral("A"));
    acc.add(QStringLiteral("2003/01/09"), QStringLiteral("Y"), 7, QStringLiteral("003"), QStringLiteral("03"),
            QStringLiteral("C"));
    acc.add(QStringLiteral("2003/01/09"), QStringLiteral("y"), 2, QStringLiteral("004"), QStringLiteral("04"),
            QStringLiteral("D"));
    QCOMPARE(acc.rows().size(), 2);
    const DayRow &d = acc.rows().first();
    QCOMPARE(d.salDate, QStringLiteral("2003/01/09"));
    QCOMPARE(d.salMM, QStringLiteral("09"));
    // The identity fields come from the day's first group: 002, 02, B.
    QCOMPARE(d.labNo + d.mchNo + d.wrkNo, QStringLiteral("00202B"));
    QCOMPARE(d.rcvY, 7.0); // "y" is not "Y"
    QCOMPARE(d.rcvN, 5.0);
    // 5 + 7 + 2 = 14: the lower-case "y" still counts toward the subtotal.
    QCOMPARE(d.rcvA, 14.0);
}

void TestMonthSearch::filtersNarrow_data()
{
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QString>("totalA");
    // Expected total A on the 2003/01 data: with no filter, 100 + 40 + 50 = 190. Cashier 001 drops
    // the N group of cashier 002, leaving 150. Register 02 keeps only that group, 40. An empty
    // value marks NoData.
    QTest::newRow("none") << "" << "" << "" << "190";
    QTest::newRow("cashier 001") << "001" << "" << "" << "150";
    QTest::newRow("register 02") << "" << "02" << "" << "40";
    QTest::newRow("shift A, cashier 001, register 01") << "001" << "01" << "A" << "150";
    QTest::newRow("shift B, cashier 001") << "001" << "" << "B" << "";
}

void TestMonthSearch::filtersNarrow()
{
    QFETCH(QString, cashier);
    QFETCH(QString, reg);
    QFETCH(QString, shift);
    QFETCH(QString, totalA);
    Input in{QStringLiteral("2003/01")};
    in.filters = {cashier, reg, shift};
    const Result r = run(*m_dm, in);
    if (totalA.isEmpty()) {
        QCOMPARE(int(r.outcome), int(Outcome::NoData));
        return;
    }
    QCOMPARE(int(r.outcome), int(Outcome::Done));
    QCOMPARE(NumberFormat::general(r.grids.totals.a), totalA);
}

void TestMonthSearch::quoteInFilterMatchesLiterally()
{
    Input in{QStringLiteral("2003/05")};
    // Total Y is 10: only the O'K sale, not the 20 sold by 001.
    in.filters.cashier = QStringLiteral("O'K");
    Result r = run(*m_dm, in);
    QCOMPARE(int(r.outcome), int(Outcome::Done));
    QCOMPARE(r.grids.totals.y, 10.0);
    QCOMPARE(scratchRows().text(0, "Lab_No"), QStringLiteral("O'K"));

    // Text that would change the condition if it were pasted into the SQL matches no cashier when
    // bound as a value.
    in.filters.cashier = QStringLiteral("' OR ''='");
    r = run(*m_dm, in);
    QCOMPARE(int(r.outcome), int(Outcome::NoData));

    // Longer than the column: matches nothing, as a literal would.
    in.filters.cashier = QStringLiteral("0123456789ABCDEF");
    r = run(*m_dm, in);
    QCOMPARE(int(r.outcome), int(Outcome::NoData));
}

void TestMonthSearch::progressEndsAtN()
{
    QVector<QPair<int, int>> calls;
    const Result r = run(*m_dm, Input{QStringLiteral("2003/02")},
                         [&calls](int total, int done) { calls.append({total, done}); });
    QCOMPARE(r.groups, 4);
    // While streaming the total is unknown (0) and the count only grows;
    // the last call is (N, N).
    QVERIFY(!calls.isEmpty());
    // With four groups, the last call has total and done both 4.
    QCOMPARE(calls.last(), qMakePair(4, 4));
    for (int i = 0; i + 1 < calls.size(); ++i) {
        QCOMPARE(calls.at(i).first, 0);
        QVERIFY(calls.at(i).second <= 4);
        QVERIFY(i == 0 || calls.at(i).second >= calls.at(i - 1).second);
    }
}

void TestMonthSearch::cancelLeavesStoreAsItWas_data()
{
    QTest::addColumn<bool>("whileStreaming"); // else before the statement starts
    QTest::newRow("before the statement") << false;
    QTest::newRow("while the groups stream in") << true;
}

void TestMonthSearch::cancelLeavesStoreAsItWas()
{
    QFETCH(bool, whileStreaming);
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("12.50"));
    // Adds many January groups, so a cancel while streaming stops well before the end.
    fx.addManyGroups(QStringLiteral("2003/01"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    // A finished February run puts one row in the store; the cancelled run must leave that row as
    // it is.
    QCOMPARE(run(dm, Input{QStringLiteral("2003/02")}).outcome, Outcome::Done);
    const RowSet before = dm.scratch().select(QStringLiteral("select * from Tmp_Kel2"));
    QCOMPARE(before.count(), 1);

    Control control;
    // The run is cancelled either before it starts or from the callback at the first streaming
    // report (total 0, at least one group done).
    if (!whileStreaming)
        control.requestCancel();
    int lastDone = 0;
    const Result r = run(dm, Input{QStringLiteral("2003/01")}, [&](int total, int done) {
        lastDone = done;
        if (total == 0 && done > 0)
            control.requestCancel();
    }, &control);
    QCOMPARE(r.outcome, Outcome::Cancelled);
    // Streaming stopped before 60000 groups were reported.
    QVERIFY(lastDone < 60000);
    const RowSet after = dm.scratch().select(QStringLiteral("select * from Tmp_Kel2"));
    QCOMPARE(after.count(), 1);
    QCOMPARE(after.text(0, QStringLiteral("Sal_Date")), QStringLiteral("2003/02/03"));
    // The module's connection is as good as before.
    QCOMPARE(run(dm, Input{QStringLiteral("2003/02")}).outcome, Outcome::Done);
}

void TestMonthSearch::grids_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<QStringList>("day5");
    QTest::addColumn<QStringList>("day6");
    QTest::addColumn<QStringList>("day7");
    QTest::addColumn<QString>("totalS");
    QTest::addColumn<QString>("totalA");
    // Columns are Y, N, U and subtotal; with sales, S comes before the subtotal. The 5th then
    // reads 100, 40, 0, 420, 560, where 420 = 300 + 200 - 80 and 560 = 140 + 420, and total A
    // rises from 190 to 610.
    QTest::newRow("takings only") << false << QStringList{"100", "40", "0", "140"} << QStringList(4, "0")
                                  << QStringList{"0", "0", "0", "50"} << "0" << "190";
    QTest::newRow("with sales") << true << QStringList{"100", "40", "0", "420", "560"} << QStringList(5, "0")
                                << QStringList{"0", "0", "0", "0", "50"} << "420" << "610";
}

void TestMonthSearch::grids()
{
    QFETCH(bool, sales);
    QFETCH(QStringList, day5);
    QFETCH(QStringList, day6);
    QFETCH(QStringList, day7);
    QFETCH(QString, totalS);
    QFETCH(QString, totalA);
    Input in{QStringLiteral("2003/01")};
    in.sales = sales;
    const Result r = run(*m_dm, in);
    // p1 holds days 1 to 16 and p2 holds days 17 to 31.
    QCOMPARE(r.grids.p1.size(), 16);
    QCOMPARE(r.grids.p2.size(), 15);
    QCOMPARE(r.grids.p1.at(4), day5);
    QCOMPARE(r.grids.p1.at(5), day6); // bills without takings are counted nowhere
    QCOMPARE(r.grids.p1.at(6), day7);
    // Day 31 has no row, so all its cells are zero: four or five of them.
    QCOMPARE(r.grids.p2.last(), QStringList(sales ? 5 : 4, "0"));

    // Each total is the sum of its column as displayed.
    double col[5] = {0, 0, 0, 0, 0};
    for (const auto *grid : {&r.grids.p1, &r.grids.p2}) {
        for (const QStringList &cells : *grid) {
            for (int c = 0; c < cells.size(); ++c)
                col[c] += cells.at(c).toDouble();
        }
    }
    const Totals &t = r.grids.totals;
    QCOMPARE(t.y, col[0]);
    QCOMPARE(t.n, col[1]);
    QCOMPARE(t.u, col[2]);
    QCOMPARE(t.s, sales ? col[3] : 0.0);
    // Column 3 is S with sales and the subtotal without, so t.a is compared with col[4] or col[3].
    QCOMPARE(t.a, sales ? col[4] : col[3]);
    QCOMPARE(NumberFormat::general(t.s), totalS);
    QCOMPARE(NumberFormat::general(t.a), totalA);
    QCOMPARE(NumberFormat::general(t.y), QStringLiteral("100"));
}

void TestMonthSearch::editedDayCells()
{
    Input in{QStringLiteral("2003/01")};
    // The grids follow these day texts instead of the default day numbers: four P1 lines and one
    // P2 line.
    in.p1Days = QStringList{"05", "x'y", "", "7"};
    in.p2Days = QStringList{"07"};
    const Result r = run(*m_dm, in);
    QCOMPARE(r.grids.p1.size(), 4);
    QCOMPARE(r.grids.p1.at(0), (QStringList{"100", "40", "0", "140"}));
    // A day cell edited to name no day row, and a day without takings: zeros.
    QCOMPARE(r.grids.p1.at(1), QStringList(4, "0"));
    QCOMPARE(r.grids.p1.at(2), QStringList(4, "0"));
    // "7" does not match "07", because days are matched as text.
    QCOMPARE(r.grids.p1.at(3), QStringList(4, "0"));
    QCOMPARE(r.grids.p2.at(0), (QStringList{"0", "0", "0", "50"}));
    // The total is still 190: the 5th on P1 plus the 7th on P2.
    QCOMPARE(r.grids.totals.a, 190.0);
}

void TestMonthSearch::daysTheMonthLacks_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<QStringList>("day30");
    QTest::addColumn<QStringList>("day31");
    QTest::addColumn<double>("totalA");
    QTest::addColumn<QString>("note"); // a date the status line names, or ""
    // April has 25 on the 31st and 5 on the 2nd, so total A is 30.
    QTest::newRow("a row on April's 31st") << "2003/04" << QStringList(4, "0") << QStringList{"25", "0", "0", "25"} << 30.0
                                            << "2003/04/31";
    QTest::newRow("February without such rows") << "2003/02" << QStringList(4, "0") << QStringList(4, "0")
                                                << 3000000021.25 << "";
}

// A row on a day line the month lacks is shown there and counted in the
// totals, the chart and the print; without one the line reads "0", as every
// day line without a row does.
void TestMonthSearch::daysTheMonthLacks()
{
    QFETCH(QString, month);
    QFETCH(QStringList, day30);
    QFETCH(QStringList, day31);
    QFETCH(double, totalA);
    QFETCH(QString, note);
    const Result r = run(*m_dm, Input{month});
    QCOMPARE(r.outcome, Outcome::Done);
    // P2 index 13 is day 30 and index 14 is day 31 (the day minus 17).
    QCOMPARE(r.grids.p2.at(13), day30);
    QCOMPARE(r.grids.p2.at(14), day31);
    QCOMPARE(r.grids.totals.a, totalA);
    QCOMPARE(r.strayDates, 0);
    const QString notes = r.notes.join(QLatin1Char('\n'));
    if (note.isEmpty())
        QVERIFY2(notes.isEmpty(), qPrintable(notes));
    else
        QCOMPARE(notes.count(note), 1); // said once
    // The printed report takes the grids as they are.
    const PrintSnapshot printed = MonthReport::snapshot(Input{month}, r);
    // Each printed right-hand line is checked from its second cell on, four cells, against the
    // grid's line for day 31.
    QCOMPARE(printed.right.at(14).mid(1, 4), day31);
}

void TestMonthSearch::chartDataInDateOrder()
{
    // February's sales were added in the order 10th, 3rd, 4th, yet Tmp_Kel2 comes back ordered by
    // day.
    run(*m_dm, Input{QStringLiteral("2003/02")});
    QVERIFY(m_dm->Tmp_Kel2Open);
    QStringList days;
    for (int i = 0; i < m_dm->Tmp_Kel2.count(); ++i)
        days << m_dm->Tmp_Kel2.text(i, "Sal_MM");
    QCOMPARE(days, (QStringList{"03", "04", "10"}));
    // The chart data is read with no scratch transaction left open.
    QVERIFY(!m_dm->scratch().inTransaction());
}

QTEST_GUILESS_MAIN(TestMonthSearch)
#include "tst_monthsearch.moc"
