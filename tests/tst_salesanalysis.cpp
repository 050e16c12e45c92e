// What sold, when and by whom: figures worked out by hand on two small
// shops, through the core and through kelu-report.
#include "connectionstore.h"
#include "digest.h"
#include "embeddedengine.h"
#include "fixture.h"
#include "numberformat.h"
#include "reporttable.h"
#include "salesanalysis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Runs every analysis twice, once through the kelu-report program and once through the core called
// directly, and checks both against figures worked out by hand.
class TestSalesAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void figures_data();
    void figures();
    void json();
    void exactAmounts_data();
    void exactAmounts();
    void refusals_data();
    void refusals();
    void oneDay();
    void digestDays();
    void textForPeople_data();
    void textForPeople();
    void why_data();
    void why();

private:
    using Run = ProgramRun;
    // Runs kelu-report on both shops for January 2003; the test's own arguments are appended after
    // these fixed ones.
    Run report(const QStringList &args);
    // Both fixtures are built once in initTestCase and shared by every test. Shop A holds most of
    // the sales; shop B holds a single receipt.
    std::unique_ptr<FbFixture> m_a, m_b;
};

namespace {
// Inserts one sale header with CO_CODE 'Y'. The amount goes in as text cast to NUMERIC(12,2), so
// cents are stored exactly rather than passing through a double.
void header(FbFixture &fx, const QString &date, const QString &no, const QVariant &time, const QString &reg,
            const QString &shift, const QString &cashier, const QString &amount)
{
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                           "REL_SAL) VALUES (?, ?, ?, ?, ?, ?, 'Y', CAST(? AS NUMERIC(12,2)))"),
            {date, no, time, reg, shift, cashier, amount});
}

// Inserts one sale line with SAL_CODE '1'. PD_ITEMID is built from the mid code plus "01", so a
// mid code of "11" gives "1101".
void line(FbFixture &fx, const QString &date, const QString &no, int ord, const QString &prod, const QString &name,
          const QString &qty, const QString &amount, const QVariant &cost, const QString &top, const QString &mid)
{
    fx.exec(QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, PROD_NAME, SAL_QTY, AMT, "
                           "STD_COST, TOP_ITEMID, MID_ITEMID, PD_ITEMID, SAL_CODE) VALUES (?, ?, ?, ?, ?, "
                           "CAST(? AS NUMERIC(10,2)), CAST(? AS NUMERIC(12,2)), CAST(? AS NUMERIC(12,2)), ?, ?, ?, '1')"),
            {date, no, ord, prod, name, qty, amount, cost, top, mid, mid + QStringLiteral("01")});
}
} // namespace

void TestSalesAnalysis::initTestCase()
{
    // Stops the whole suite at once if the kelu-report binary has not been built in KELU_BIN_DIR.
    QVERIFY2(QFile::exists(QStringLiteral(KELU_BIN_DIR "/kelu-report")), "build kelu-report first");
    EmbeddedEngine::shareDatabaseFiles();
    // A null QVariant typed as a string; it binds as NULL for the missing SAL_TIME and STD_COST
    // below.
    const QVariant none(QMetaType(QMetaType::QString));
    // Shop A. 2003/01/06 and 01/20 are Mondays, 01/11 a Saturday.
    m_a = std::make_unique<FbFixture>();
    FbFixture &a = *m_a;
    header(a, "2003/01/06", "1", "12:10:00", "01", "A", "001", "150");
    line(a, "2003/01/06", "1", 1, "P1", "可樂", "2", "50", "15", "1", "11");
    line(a, "2003/01/06", "1", 2, "P2", "麵包", "1", "100", "60", "2", "21");
    // A return: the line and the header count negative.
    header(a, "2003/01/06", "2", "12:40:00", "02", "A", "002", "-25");
    line(a, "2003/01/06", "2", 1, "P1", "可樂", "-1", "-25", "15", "1", "11");
    // No time, and a line without a cost.
    header(a, "2003/01/11", "3", none, "01", "B", "001", "80");
    line(a, "2003/01/11", "3", 1, "P3", "口香糖", "4", "80", none, "1", "12");
    // P1 renamed later in the month.
    header(a, "2003/01/20", "4", "18:05:00", "01", "B", "002", "60");
    line(a, "2003/01/20", "4", 1, "P1", "可樂 新", "2", "60", "15.5", "1", "11");
    // Outside the period: neither its figures nor its name.
    header(a, "2003/02/01", "5", "09:00:00", "01", "A", "001", "9");
    line(a, "2003/02/01", "5", 1, "P1", "可樂 二月", "1", "9", "1", "1", "11");
    // The month's last day, and a date the calendar lacks after it.
    header(a, "2003/02/28", "6", "10:00:00", "01", "A", "001", "40");
    line(a, "2003/02/28", "6", 1, "P2", "麵包", "1", "40", "20", "2", "21");
    // A day the calendar lacks; it can be stored because the date goes in as text.
    header(a, "2003/02/30", "7", "11:00:00", "01", "A", "001", "70");
    line(a, "2003/02/30", "7", 1, "P3", "口香糖", "1", "70", "30", "1", "12");
    // A March header with no lines.
    header(a, "2003/03/31", "8", "10:00:00", "01", "A", "001", "5");
    // Only cashier 001 gets a name, so cashier 002's rows show an empty name.
    a.addEmployee(QStringLiteral("001"), QStringLiteral("陳一"));
    a.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    // Shop B: P1 under its earlier name, on Monday 2003/01/13.
    m_b = std::make_unique<FbFixture>();
    FbFixture &b = *m_b;
    header(b, "2003/01/13", "1", "12:05:00", "01", "A", "001", "30");
    line(b, "2003/01/13", "1", 1, "P1", "可樂", "1", "30", "14", "1", "11");
    // Adds two connections to shop A's store: Second, which points at shop B's database, and
    // Closed, which points at an address that cannot be reached.
    ParamList params = ConnectionStore(a.storePath()).load(QStringLiteral("Velmok"));
    params.setValue(QStringLiteral("Database"), b.database());
    ConnectionStore(a.storePath()).save(QStringLiteral("Second"), params);
    params.setValue(QStringLiteral("Database"), QStringLiteral("127.0.0.1/1:/x.fdb"));
    ConnectionStore(a.storePath()).save(QStringLiteral("Closed"), params);
    // Both fixtures' connections are closed before any test runs, because the tests read the
    // databases through kelu-report and through the core.
    a.db().close();
    b.db().close();
}

void TestSalesAnalysis::cleanupTestCase()
{
    m_a.reset();
    m_b.reset();
}

TestSalesAnalysis::Run TestSalesAnalysis::report(const QStringList &args)
{
    return runProgram(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
                      QStringList{"--store", m_a->storePath(), "--connection", "Velmok", "--connection", "Second",
                                  "--month", "2003/01"}
                          + args);
}

void TestSalesAnalysis::figures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // the CSV, every line
    QTest::addColumn<QString>("note");
    // Sales 295 in all; P1's cost 2*15 - 15 + 2*15.5 + 14 = 60, its receipts
    // three of shop A and one of B; P3 has no cost.
    QTest::newRow("products") << QStringList{"--items"}
                              << QStringList{"code,name,qty,sales,cost,gross,gross_pct,share_pct,receipts",
                                             "P1,可樂 新,4,115,60,55,47.8,39.0,4", "P2,麵包,1,100,60,40,40.0,33.9,1",
                                             "P3,口香糖,4,80,0,80,100.0,27.1,1", "total,,9,295,120,175,59.3,100.0,5"}
                              << "1 sale line(s) have no cost";
    // The top product P1 is kept and the rest are merged into one row. The merged row has qty 5,
    // sales 295-115=180, cost 60 and gross 120, a margin of 66.7%, with no receipt count.
    QTest::newRow("top 1") << QStringList{"--items", "--top", "1"}
                           << QStringList{"code,name,qty,sales,cost,gross,gross_pct,share_pct,receipts",
                                          "P1,可樂 新,4,115,60,55,47.8,39.0,4", ",其他,5,180,60,120,66.7,61.0,",
                                          "total,,9,295,120,175,59.3,100.0,5"}
                           << "";
    // The bottom product P3 (sales 80) is kept. The rest come to sales 215, cost 120 and gross 95,
    // a margin of 44.2%.
    QTest::newRow("bottom 1") << QStringList{"--items", "--bottom", "1"}
                              << QStringList{"code,name,qty,sales,cost,gross,gross_pct,share_pct,receipts",
                                             "P3,口香糖,4,80,0,80,100.0,27.1,1", ",其他,5,215,120,95,44.2,72.9,",
                                             "total,,9,295,120,175,59.3,100.0,5"}
                              << "";
    // Products grouped by top category. Category 1 is P1 and P3: qty 8, sales 195, cost 60, gross
    // 135, a margin of 69.2%. Category 2 is P2 alone.
    QTest::newRow("categories") << QStringList{"--items", "--group", "top"}
                                << QStringList{"code,name,qty,sales,cost,gross,gross_pct,share_pct,receipts",
                                               "1,,8,195,60,135,69.2,66.1,5", "2,,1,100,60,40,40.0,33.9,1",
                                               "total,,9,295,120,175,59.3,100.0,5"}
                                << "";
    // Cashier 002 has the return (-1, -25, cost -15) and the later sale (2, 60, cost 31). That
    // gives qty 1, sales 35, cost 16 and gross 19, a margin of 54.3%.
    QTest::newRow("cashier filter") << QStringList{"--items", "--cashier", "002"}
                                    << QStringList{"code,name,qty,sales,cost,gross,gross_pct,share_pct,receipts",
                                                   "P1,可樂 新,1,35,16,19,54.3,100.0,2", "total,,1,35,16,19,54.3,100.0,2"}
                                    << "";
    // Monday at 12 holds A#1 150, A#2 -25 and B#1 30, so takings are 155 over 3 receipts, an
    // average of 51.67. The untimed receipt of 80 gets its own row. Per-hour totals, per-weekday
    // totals and the grand total 295/5=59 follow.
    QTest::newRow("hours") << QStringList{"--hours"}
                           << QStringList{"hour,weekday,receipts,takings,avg_ticket", "12,mon,3,155,51.67",
                                          "18,mon,1,60,60", "時間不明,,1,80,80", "12,all,3,155,51.67",
                                          "18,all,1,60,60", "all,mon,4,215,53.75", "total,,5,295,59"}
                           << "1 sale header(s) have no readable time";
    // Cashier 001 took 150+80+30=260 over 3 days. The total has 4 days (Jan 6, 11, 13 and 20), so
    // the per-day figure is 295/4=73.75.
    QTest::newRow("cashiers") << QStringList{"--people", "cashier"}
                              << QStringList{"code,name,receipts,takings,avg_ticket,share_pct,days,per_day",
                                             "001,陳一,3,260,86.67,88.1,3,86.67", "002,,2,35,17.5,11.9,2,17.5",
                                             "total,,5,295,59,100.0,4,73.75"}
                              << "";
    // Register 01 took 320, which is 108.5% of 295, because the only return was rung up on
    // register 02; the shares can go past 100.
    QTest::newRow("registers") << QStringList{"--people", "register"}
                               << QStringList{"code,name,receipts,takings,avg_ticket,share_pct,days,per_day",
                                              "01,,4,320,80,108.5,4,80", "02,,1,-25,-25,-8.5,1,-25",
                                              "total,,5,295,59,100.0,4,73.75"}
                               << "";
    // Shift A covers A#1, A#2 and B#1: 155 over Jan 6 and Jan 13, so the per-day figure is 77.5.
    QTest::newRow("shifts, one shift") << QStringList{"--people", "shift", "--shift", "A"}
                                       << QStringList{"code,name,receipts,takings,avg_ticket,share_pct,days,per_day",
                                                      "A,早班,3,155,51.67,100.0,2,77.5", "total,,3,155,51.67,100.0,2,77.5"}
                                       << "";
}

void TestSalesAnalysis::figures()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(QString, note);
    const Run r = report(args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // SkipEmptyParts drops the empty piece after the final newline.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    // Rows with an empty note pass this check whatever the program writes to stderr, since every
    // string contains the empty string.
    QVERIFY2(r.err.contains(note), qPrintable(r.err));

    // The core gives the same bytes, as every front end asks it.
    ReportPipeline::Request request;
    request.range = {QDate(2003, 1, 1), QDate(2003, 1, 31)};
    request.oneMonth = true;
    request.shops = QStringList{QStringLiteral("Velmok"), QStringLiteral("Second")};
    request.store = m_a->storePath();
    SalesAnalysis::Query query;
    // indexOf gives -1 when the option is absent; when present, the cashier code is the argument
    // that follows it.
    const int at = int(args.indexOf(QStringLiteral("--cashier")));
    if (at >= 0)
        request.filters.cashier = args.at(at + 1);
    if (args.contains(QStringLiteral("--shift")))
        request.filters.shift = QStringLiteral("A");
    if (args.first() == QLatin1String("--hours"))
        query.kind = SalesAnalysis::Kind::Hours;
    if (args.first() == QLatin1String("--people")) {
        query.kind = SalesAnalysis::Kind::People;
        query.who = args.at(1) == QLatin1String("cashier") ? SalesAnalysis::Who::Cashier
                    : args.at(1) == QLatin1String("register") ? SalesAnalysis::Who::Register
                                                               : SalesAnalysis::Who::Shift;
    }
    if (args.contains(QStringLiteral("--group")))
        query.kind = SalesAnalysis::Kind::Categories;
    if (args.contains(QStringLiteral("--top")))
        query.top = 1;
    if (args.contains(QStringLiteral("--bottom")))
        query.bottom = 1;
    const SalesAnalysis::Figures f = SalesAnalysis::read(request, query);
    // The core's CSV must equal kelu-report's output byte for byte, trailing newline included.
    QCOMPARE(SalesAnalysis::table(request, query, f).csv(), r.out);
}

void TestSalesAnalysis::json()
{
    // A shop that cannot be reached is left out and named; the unknown
    // time's hour is null; amounts are numbers.
    const Run r = report({"--hours", "--format", "json", "--connection", "Closed", "--skip-unreachable"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    for (const char *key : {"period", "filters", "shops", "missing_shops", "notes", "rows", "total"})
        QVERIFY2(o.contains(QLatin1String(key)), key);
    QCOMPARE(o.value("missing_shops").toArray(), QJsonArray{"Closed"});
    QCOMPARE(o.value("shops").toArray(), (QJsonArray{"Velmok", "Second"}));
    const QJsonArray rows = o.value("rows").toArray();
    QCOMPARE(rows.at(0).toObject().value("hour").toString(), QStringLiteral("12"));
    QCOMPARE(rows.at(0).toObject().value("takings").toDouble(), 155.0);
    QCOMPARE(rows.at(0).toObject().value("avg_ticket").toDouble(), 51.67);
    // The third row is the untimed receipt, in the same order as the hours CSV.
    QVERIFY(rows.at(2).toObject().value("hour").isNull());
    QCOMPARE(rows.at(2).toObject().value("receipts").toInt(), 1);
    QCOMPARE(o.value("total").toObject().value("takings").toDouble(), 295.0);

    const Run items = report({"--items", "--format", "json", "--headings", "zh"});
    QVERIFY2(items.code == 0, qPrintable(items.err));
    const QJsonObject p = QJsonDocument::fromJson(items.out.toUtf8()).object();
    const QJsonObject first = p.value("rows").toArray().at(0).toObject();
    // --headings zh leaves the JSON keys unchanged; only the value is checked here.
    QCOMPARE(first.value("name").toString(), QStringLiteral("可樂 新"));
    QCOMPARE(first.value("gross_pct").toDouble(), 47.8);
    // The one note is the sale line that has no cost.
    QCOMPARE(p.value("notes").toArray().size(), 1);

    // Chinese headings for people, codes for scripts.
    const Run zh = report({"--people", "cashier", "--headings", "zh"});
    QVERIFY2(zh.code == 0, qPrintable(zh.err));
    QVERIFY2(zh.out.startsWith(QStringLiteral("代碼,名稱,單數,營業額,平均客單價,占比 %,營業天數,日均營業額\n")), qPrintable(zh.out));
}

// Each expected figure is 2001 × 9,999,999,999.99 = 20,009,999,999,979.99. Because everything
// falls on one day, per_day equals the total.
void TestSalesAnalysis::exactAmounts_data()
{
    QTest::addColumn<QString>("analysis");
    QTest::addColumn<QString>("expected");
    // 2001 headers of 9,999,999,999.99, one line each: past 10^13, where a
    // double loses the cents.
    QTest::newRow("products") << "--items" << "\"sales\": 20009999999979.99";
    QTest::newRow("hours") << "--hours" << "\"takings\": 20009999999979.99";
    QTest::newRow("people") << "--people" << "\"per_day\": 20009999999979.99";
}

void TestSalesAnalysis::exactAmounts()
{
    QFETCH(QString, analysis);
    QFETCH(QString, expected);
    // Static, so the large database is built on the first data row only and reused by the other
    // two; it is never reset in cleanupTestCase.
    static std::unique_ptr<FbFixture> big;
    if (!big) {
        big = std::make_unique<FbFixture>();
        // Numbers 1 to 2001 (a recursion goes 1024 deep at most).
        const QString numbers = QStringLiteral(
            "WITH RECURSIVE R AS (SELECT 1 AS N FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 50), "
            "T AS (SELECT (A.N - 1) * 50 + B.N AS N FROM R A CROSS JOIN R B) ");
        big->exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, SALES_ID, REL_SAL) ") + numbers
                  + QStringLiteral("SELECT '2003/01/02', N, '08:00:00', '001', 9999999999.99 FROM T WHERE N <= 2001"));
        big->exec(QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, SAL_QTY, AMT, STD_COST) ")
                  + numbers + QStringLiteral("SELECT '2003/01/02', N, 1, 'P', 1, 9999999999.99, 0.01 FROM T WHERE N <= 2001"));
        big->db().close();
        ParamList params = ConnectionStore(m_a->storePath()).load(QStringLiteral("Velmok"));
        params.setValue(QStringLiteral("Database"), big->database());
        ConnectionStore(m_a->storePath()).save(QStringLiteral("Big"), params);
    }
    // Started directly, with a wait of up to 120000 ms, since the program has to sum 2001
    // receipts.
    QProcess p;
    p.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
            QStringList{"--store", m_a->storePath(), "--connection", "Big", "--month", "2003/01", "--format", "json", analysis}
                + (analysis == QLatin1String("--people") ? QStringList{"cashier"} : QStringList{}));
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.contains(expected), qPrintable(out));
}

// Exit code 2 is expected for bad or conflicting arguments and for an unreachable shop. Exit code
// 1 is expected when there is nothing to report.
void TestSalesAnalysis::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errText");
    QTest::newRow("two analyses") << QStringList{"--items", "--hours"} << 2 << "one of --items";
    QTest::newRow("group alone") << QStringList{"--group", "top"} << 2 << "--group goes with --items";
    QTest::newRow("bad level") << QStringList{"--items", "--group", "brand"} << 2 << "top, mid or pd";
    QTest::newRow("top and bottom") << QStringList{"--items", "--top", "2", "--bottom", "2"} << 2 << "not both";
    QTest::newRow("top zero") << QStringList{"--items", "--top", "0"} << 2 << "whole number from 1";
    QTest::newRow("bad people") << QStringList{"--people", "boss"} << 2 << "cashier, register or shift";
    QTest::newRow("with kpi") << QStringList{"--hours", "--kpi"} << 2 << "--kpi does not go";
    QTest::newRow("unreachable") << QStringList{"--people", "shift", "--connection", "Closed"} << 2 << "shop Closed: ";
    // No receipt was rung up on register 09, so the filter leaves no data.
    QTest::newRow("no data") << QStringList{"--items", "--register", "09"} << 1 << "No data";
    QTest::newRow("why against nothing") << QStringList{"--why"} << 2 << "--why needs --month with --compare";
    QTest::newRow("why against two") << QStringList{"--why", "--compare", "previous", "--against-from", "2002/12"} << 2
                                     << "not both";
    QTest::newRow("against alone") << QStringList{"--against-from", "2002/12"} << 2 << "--against-from goes with --why";
    // --compare year asks for January 2002, which neither shop has.
    QTest::newRow("why without an earlier year") << QStringList{"--why", "--compare", "year"} << 1
                                                 << "No why for 2003/01: 前期沒有資料";
}

void TestSalesAnalysis::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, errText);
    const Run r = report(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(errText), qPrintable(r.err));
    // Every refusal must leave stdout empty, so a script never reads a partial report.
    QVERIFY(r.out.isEmpty());
}

void TestSalesAnalysis::oneDay()
{
    // A single day (the daily digest's): that day's lines and headers only.
    ReportPipeline::Request request;
    request.range = {QDate(2003, 1, 6), QDate(2003, 1, 6)};
    request.shops = QStringList{QStringLiteral("Velmok")};
    request.store = m_a->storePath();
    SalesAnalysis::Query products;
    const SalesAnalysis::Figures sold = SalesAnalysis::read(request, products);
    QCOMPARE(sold.items.keys(), (QStringList{"P1", "P2"}));
    // On Jan 6, P1 sold 2 and took 1 back, so qty is 1 and sales are 50-25=25.
    QCOMPARE(sold.items.value("P1").sales, NumberFormat::unitsOfText(QStringLiteral("25")));
    QCOMPARE(sold.items.value("P1").qty, NumberFormat::unitsOfText(QStringLiteral("1")));
    QCOMPARE(sold.items.value("P2").sales, NumberFormat::unitsOfText(QStringLiteral("100")));
    SalesAnalysis::Query hours;
    hours.kind = SalesAnalysis::Kind::Hours;
    const SalesAnalysis::Figures busy = SalesAnalysis::read(request, hours);
    // Hour keys are hour × 10 + weekday, so 12 o'clock on a Monday (weekday 1) gives 121.
    QCOMPARE(busy.hours.keys(), (QList<int>{12 * 10 + 1})); // 12 o'clock, a Monday
    QCOMPARE(busy.hours.value(121).receipts, 2);
    // Both Jan 6 receipts were at 12 o'clock: 150 - 25 = 125 over 2 receipts.
    QCOMPARE(busy.hours.value(121).takings, NumberFormat::unitsOfText(QStringLiteral("125")));

    // The last day of a month: not the 30th that follows it as text.
    request.range = {QDate(2003, 2, 28), QDate(2003, 2, 28)};
    const SalesAnalysis::Figures last = SalesAnalysis::read(request, products);
    QCOMPARE(last.items.keys(), (QStringList{"P2"}));
    QCOMPARE(last.items.value("P2").sales, NumberFormat::unitsOfText(QStringLiteral("40")));
    QCOMPARE(SalesAnalysis::read(request, hours).hours.keys(), (QList<int>{10 * 10 + 5})); // 10 o'clock, a Friday
}

// The digest reads its day alone, and the month before by day lines: a row
// on February's 30th is in the same days as March's 30th and 31st, and said.
void TestSalesAnalysis::digestDays()
{
    // The first read is the daily digest for Feb 28, with shop A only.
    Digest::Request request;
    request.date = QDate(2003, 2, 28);
    request.shops = QStringList{QStringLiteral("Velmok")};
    request.store = m_a->storePath();
    request.today = QDate(2003, 12, 31);
    const Digest::Figures feb = Digest::read(request);
    // Feb 28's single line, bread for 40, is the only best seller.
    QCOMPARE(feb.bestSellers.size(), 1);
    QCOMPARE(feb.bestSellers.at(0).first, QStringLiteral("麵包"));
    QCOMPARE(feb.bestSellers.at(0).second, NumberFormat::unitsOfText(QStringLiteral("40")));

    request.date = QDate(2003, 3, 31);
    const Digest::Figures mar = Digest::read(request);
    // For Mar 31, the previous month's lines up to the same day are Feb 1 (9), Feb 28 (40) and Feb
    // 30 (70), a total of 119.
    QCOMPARE(mar.previousSoFar.a, NumberFormat::unitsOfText(QStringLiteral("119"))); // 9 + 40 + 70
    QCOMPARE(mar.previousOddLines, QStringList{QStringLiteral("2003/02/30")});
    QVERIFY2(Digest::text(mar).contains(QStringLiteral("含日曆沒有的 2003/02/30")), qPrintable(Digest::text(mar)));
    request.date = QDate(2003, 3, 29);
    // For Mar 29, the lines dated the 30th fall after the cutoff, leaving 9 + 40 = 49.
    QCOMPARE(Digest::read(request).previousSoFar.a, NumberFormat::unitsOfText(QStringLiteral("49")));
    QVERIFY(mar.why.isEmpty()); // nothing on the Monday before

    // Monday the 20th against the 13th, both shops: a receipt each, a
    // basket of 60 against 30.
    request.date = QDate(2003, 1, 20);
    request.shops << QStringLiteral("Second");
    const Digest::Figures monday = Digest::read(request);
    QCOMPARE(monday.why, QStringLiteral("營業額 ▲ 100.0%（+30）：來客數 0.0%（0），客單價 +100.0%（+30）。"
                                        "漲最多：可樂 新 +30、18–19 時 +60、收銀員 002 +60。"));
    QVERIFY(Digest::text(monday).contains(QStringLiteral("\n") + monday.why + QStringLiteral("\n異常日：")));
    QVERIFY(Digest::html(monday).contains(monday.why));
}

void TestSalesAnalysis::textForPeople_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("heading"); // the start of the heading line
    QTest::addColumn<QString>("money");   // a money cell as shown
    // The two shops: P1 sold 115 in all, Monday noon took 155, cashier 001 260.
    QTest::newRow("products") << QStringList{"--items"} << "代碼" << "115.00";
    QTest::newRow("hours") << QStringList{"--hours"} << "時" << "155.00";
    QTest::newRow("people") << QStringList{"--people", "cashier"} << "代碼" << "260.00";
    QTest::newRow("codes asked for") << QStringList{"--items", "--headings", "codes"} << "code" << "115.00";
}

// Text is read by people: Chinese headings unless codes are asked for,
// money grouped with two decimals, no line wider than a terminal's 100
// places, and what was left out said.
void TestSalesAnalysis::textForPeople()
{
    QFETCH(QStringList, args);
    QFETCH(QString, heading);
    QFETCH(QString, money);
    const Run r = report(args + QStringList{"--format", "text"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Index 1 is the heading line. value() returns an empty string if the output is short, so the
    // check fails instead of crashing.
    QVERIFY2(lines.value(1).startsWith(heading), qPrintable(r.out));
    // The money cell must stand alone, with whitespace before it and whitespace or the line end
    // after it, so "115.00" cannot match inside a longer number.
    QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("\\s%1(\\s|$)").arg(QRegularExpression::escape(money)))),
             qPrintable(r.out));
    for (const QString &line : lines)
        QVERIFY2(displayWidth(line) <= 100, qPrintable(line));
    // The workbook and CSV keep every column.
    const Run csv = report(args);
    // The CSV header (commas + 1) must have at least as many columns as the text heading split on
    // double spaces, so the text view may drop columns but the CSV may not.
    QVERIFY(csv.out.section(QLatin1Char('\n'), 0, 0).count(QLatin1Char(',')) + 1 >= lines.value(1).split(QStringLiteral("  "), Qt::SkipEmptyParts).size());
}

void TestSalesAnalysis::why_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("change");
    QTest::addColumn<double>("receiptsEffect");
    QTest::addColumn<double>("ticketEffect");
    // Both shops, February against January: 119 over 3 receipts against
    // 295 over 5 (a ticket of 59): -2 x 59 from customers, the rest from baskets.
    QTest::newRow("month against previous") << QStringList{"--month", "2003/02", "--compare", "previous"} << -176.0
                                            << -118.0 << -58.0;
    QTest::newRow("two ranges") << QStringList{"--from", "2003/02", "--to", "2003/02", "--against-from", "2003/01",
                                               "--against-to", "2003/01"}
                                << -176.0 << -118.0 << -58.0;
    // Cashier 002 took 35 over 2 receipts in January, nothing since.
    QTest::newRow("a cashier") << QStringList{"--month", "2003/02", "--compare", "previous", "--cashier", "002"} << -35.0
                               << -35.0 << 0.0;
}

void TestSalesAnalysis::why()
{
    QFETCH(QStringList, args);
    QFETCH(double, change);
    QFETCH(double, receiptsEffect);
    QFETCH(double, ticketEffect);
    const Run r = runProgram(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
                             QStringList{"--store", m_a->storePath(), "--connection", "Velmok", "--connection", "Second",
                                         "--why", "--format", "json"}
                                 + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject w = QJsonDocument::fromJson(r.out.toUtf8()).object().value("why").toObject();
    QCOMPARE(w.value("change").toDouble(), change);
    QCOMPARE(w.value("receipts_effect").toDouble(), receiptsEffect);
    QCOMPARE(w.value("ticket_effect").toDouble(), ticketEffect);
    // The cashier row only checks the three effects.
    if (args.contains("--cashier"))
        return;
    // The products' rows add up to the lines' change: P1 -106 (now named
    // as in February), P2 -60, P3 -10.
    const QJsonObject fell = w.value("movers").toObject().value("products").toArray().at(0).toObject();
    QCOMPARE(fell.value("code").toString(), QStringLiteral("P1"));
    QCOMPARE(fell.value("name").toString(), QStringLiteral("可樂 二月"));
    QCOMPARE(fell.value("change").toDouble(), -106.0);
    QCOMPARE(fell.value("share_pct").toDouble(), 60.2);
    QCOMPARE(w.value("movers_total_change").toObject().value("products").toDouble(), -176.0);
    // January's extra Wednesday, Thursday and Friday took nothing.
    QCOMPARE(w.value("calendar_effect").toDouble(), 0.0);
    QCOMPARE(w.value("calendar_days").toArray().size(), 3);
    // The CSV's movers are figures a spreadsheet reads as numbers.
    const Run csv = runProgram(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
                               QStringList{"--store", m_a->storePath(), "--connection", "Velmok", "--connection", "Second",
                                           "--why"}
                                   + args);
    // The columns are the section, code, name, now, before, change and share, e.g. 9 now against
    // 115 before.
    QVERIFY2(csv.out.contains(QStringLiteral("\nproducts,P1,可樂 二月,9,115,-106,60.2\n")), qPrintable(csv.out));
    // Hour 10 went from 0 to 40 (the Feb 28 receipt). Its share is 40 / -176 = -22.7%.
    QVERIFY2(csv.out.contains(QStringLiteral("\nhours,10,10–11 時,40,0,40,-22.7\n")), qPrintable(csv.out));
    // February has 28 days and data on 2 of them, leaving 26 without data. January has data on 4
    // of its 31 days, leaving 27. Cashier 001 fell from 260 to 119, which is -141.
    QCOMPARE(w.value("sentence").toString(),
             QStringLiteral("營業額 ▼ 59.7%（-176）：來客數 -40.0%（-118），客單價 -32.8%（-58）；週三、週四、週五各少一天，約 0；"
                            "本期有 26 天無資料；前期有 27 天無資料。跌最多：可樂 二月 -106、12–13 時 -155、收銀員 001 -141。"));
}

// No window is shown here, so the test needs no GUI.
QTEST_GUILESS_MAIN(TestSalesAnalysis)
#include "tst_salesanalysis.moc"
