// kelu-report: arguments, exit codes, CSV and JSON output.
#include "connectionstore.h"
#include "fbadmin.h"
#include "fixture.h"
#include "reportpipeline.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

namespace {
using Run = ProgramRun;
} // namespace

// Runs the built kelu-report binary as a child process against fixture databases and checks its
// exit code, stdout and stderr. One fixture is built once in initTestCase and shared by every
// slot, and some slots keep further fixtures of their own in function-local statics. Each slot
// closes the fixture's connection before it starts the program, because the embedded engine lets
// only one process open a database file at a time.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exitCodes_data();
    void exitCodes();
    void csvOutput_data();
    void csvOutput();
    void jsonOutput();
    void pipelineMatchesReport_data();
    void pipelineMatchesReport();
    void reportSaysWhatItHolds_data();
    void reportSaysWhatItHolds();
    void onlyDaysOfTheMonth();
    void ranges_data();
    void ranges();
    void compareColumns();
    void compareBy_data();
    void compareBy();
    void kpiColumns_data();
    void kpiColumns();
    void kpiJson();
    void workbookHoldsTheCsvNumbers();
    void severalShops_data();
    void severalShops();
    void defaultsFromProgramDirectory();
    void outputThatCannotBeWritten();
    void strayDatesNoted();
    void dayTheMonthLacksOnItsLine();
    void unusableTempFolder_data();
    void unusableTempFolder();
    void pdfReport_data();
    void pdfReport();
    void pdfFailures_data();
    void pdfFailures();
    void exactAmounts_data();
    void exactAmounts();

private:
    // Starts kelu-report, or the copy named by program when that is not empty, with args. It
    // returns the exit code and the captured output streams as a Run. When no store or connection
    // is given in args, the program falls back to its own defaults.
    Run report(const QStringList &args, const QString &program = {});
    // Options that point the program at the shared fixture's connection store and its Velmok
    // connection. They are prepended to a row's args, so a row may override either one because
    // later options win.
    QStringList storeArgs() const;
    // Counts the TMP_ tables still left in the shared fixture database after a PDF run, then
    // closes the connection again.
    int printTablesLeft();
    // The shared fixture with the January 2003 data that most expectations are derived from. It is
    // created in initTestCase and dropped in cleanupTestCase.
    std::unique_ptr<FbFixture> m_fx;
};

// Fills the shared fixture and then adds three faulty connections to its store. The sums in the
// data rows of later slots all come from these sales, bills and returns.
void TestCli::initTestCase()
{
    // Every slot depends on the binary, so the whole run stops here if it has not been built.
    QVERIFY2(QFile::exists(QStringLiteral(KELU_BIN_DIR "/kelu-report")), "build kelu-report first");
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    // On day 05 there are a Y of 100 and an N of 40, giving an A of 140. Day 07 holds only an X of
    // 50, which adds to A and to no typed column.
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("N"), QStringLiteral("40"), QStringLiteral("002"));
    fx.addSale(QStringLiteral("2003/01/07"), QStringLiteral("X"), QStringLiteral("50"));
    // The only sale on register 02 and shift B. The register/shift filter rows expect this sale
    // alone, 0.25 on day 31.
    fx.addSale(QStringLiteral("2003/01/31"), QStringLiteral("U"), QStringLiteral("0.25"), QStringLiteral("003"),
               QStringLiteral("02"), QStringLiteral("B"));
    // Day 16 gets 16.5 in Y. Later on that day a return of 20 with no bill makes S -20, so A
    // becomes 16.5 - 20 = -3.5 under --sales.
    fx.addSale(QStringLiteral("2003/01/16"), QStringLiteral("Y"), QStringLiteral("16.5"), QStringLiteral("004"));
    // The last day of a 30-day month.
    fx.addSale(QStringLiteral("2003/04/30"), QStringLiteral("N"), QStringLiteral("3"));
    // A Tuesday and the Tuesday four weeks before it, for comparing by weekday.
    fx.addSale(QStringLiteral("2002/09/10"), QStringLiteral("Y"), QStringLiteral("30"));
    // With no other data in August or September 2002, the compareBy rows get a fixed earlier total
    // of 20 against September's 30.
    fx.addSale(QStringLiteral("2002/08/13"), QStringLiteral("Y"), QStringLiteral("20"));
    // A day text that is no day of the month: left out, but said.
    fx.addSale(QStringLiteral("2003/01/5"), QStringLiteral("Y"), QStringLiteral("7.5"), QStringLiteral("005"));
    // With the return of 80 on the same day, S for day 05 is 500 - 80 = 420 and A is 140 + 420 =
    // 560.
    fx.addBill(QStringLiteral("2003/01/05"), QStringLiteral("500"));
    fx.addReturn(QStringLiteral("2003/01/05"), QStringLiteral("80"));
    // This bill falls on a day with no sales, so under --sales day 06 shows S 300 only if the
    // report counts it. The expected CSV has 06 all zeros, and the January S total is 500 - 80 -
    // 20 = 400.
    fx.addBill(QStringLiteral("2003/01/06"), QStringLiteral("300"));
    fx.addReturn(QStringLiteral("2003/01/16"), QStringLiteral("20")); // a negative day with sales
    // A second named connection whose database does not exist.
    ParamList broken;
    // The same ParamList is reused for all three faulty connections. Only Database changes between
    // saves, so the driver and user stay the same.
    broken.setValue(QStringLiteral("DriverName"), QStringLiteral("Interbase"));
    broken.setValue(QStringLiteral("Database"), fx.dir() + QStringLiteral("missing.fdb"));
    broken.setValue(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    ConnectionStore(fx.storePath()).save(QStringLiteral("Broken"), broken);
    // One on a server port where nothing listens: refused, unreachable.
    broken.setValue(QStringLiteral("Database"), QStringLiteral("127.0.0.1/1:/x.fdb"));
    ConnectionStore(fx.storePath()).save(QStringLiteral("Closed"), broken);
    // And one whose database has none of the shop's tables.
    const QString empty = fx.dir() + QStringLiteral("empty.fdb");
    // The created database has none of the shop's tables, so the program's first statement fails.
    // The "statement refused" row expects a table name in stderr.
    FbAdmin::createDatabase(empty, QStringLiteral("SYSDBA"), QStringLiteral("unused"));
    broken.setValue(QStringLiteral("Database"), empty);
    ConnectionStore(fx.storePath()).save(QStringLiteral("NoTables"), broken);
    // The embedded engine lets one process at a time open the file.
    fx.db().close();
}

// Destroying the fixture at the end of the run leaves the per-slot static fixtures to their own
// lifetime.
void TestCli::cleanupTestCase() { m_fx.reset(); }

QStringList TestCli::storeArgs() const
{
    return {QStringLiteral("--store"), m_fx->storePath(), QStringLiteral("--connection"), QStringLiteral("Velmok")};
}

Run TestCli::report(const QStringList &args, const QString &program)
{
    // An empty program selects the binary in the build directory. defaultsFromProgramDirectory and
    // pdfFailures pass a copy placed elsewhere.
    return runProgram(program.isEmpty() ? QStringLiteral(KELU_BIN_DIR "/kelu-report") : program, args);
}

// Exit codes the rows expect: 0 for success, 1 when the chosen period or filter holds no data, and
// 2 for every usage, connection or statement error. An empty errText matches any stderr.
void TestCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("withStore");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errText");
    QTest::newRow("help") << QStringList{"--help"} << false << 0 << "";
    QTest::newRow("no month") << QStringList{} << true << 2 << "--month";
    // Single-digit months are refused, so "2003/1" must be written "2003/01".
    QTest::newRow("month without leading zero") << QStringList{"--month", "2003/1"} << true << 2 << "YYYY/MM";
    QTest::newRow("month with a quote") << QStringList{"--month", "2003'01"} << true << 2 << "YYYY/MM";
    QTest::newRow("unknown option") << QStringList{"--month", "2003/01", "--bogus"} << true << 2 << "bogus";
    QTest::newRow("stray argument") << QStringList{"--month", "2003/01", "extra"} << true << 2 << "extra";
    QTest::newRow("bad format") << QStringList{"--month", "2003/01", "--format", "xml"} << true << 2 << "xml";
    QTest::newRow("unknown connection") << QStringList{"--month", "2003/01", "--connection", "Nope"} << true << 2
                                        << "Nope";
    QTest::newRow("database error") << QStringList{"--month", "2003/01", "--connection", "Broken"} << true << 2
                                    << "missing.fdb";
    QTest::newRow("statement refused") << QStringList{"--month", "2003/01", "--connection", "NoTables"} << true << 2
                                       << "POS_MASTER";
    // The errText is empty, so this row checks only code 2, a non-empty stderr and an empty
    // stdout.
    QTest::newRow("missing store") << QStringList{"--month", "2003/01", "--store", "/nonexistent/c.ini"} << true << 2
                                   << "";
    QTest::newRow("month 13") << QStringList{"--month", "2003/13"} << true << 2 << "no month";
    QTest::newRow("month 00") << QStringList{"--month", "2003/00"} << true << 2 << "no month";
    QTest::newRow("month 9999/99") << QStringList{"--month", "9999/99"} << true << 2 << "no month";
    QTest::newRow("year 0000") << QStringList{"--month", "0000/01"} << true << 2 << "no month";
    // Names with line breaks or brackets are refused outright, so an argument cannot inject a
    // second key or section into the INI-style store.
    QTest::newRow("connection name with a line break")
        << QStringList{"--month", "2003/01", "--connection", "NoSuch\r\nName=Velmok"} << true << 2 << "refused";
    QTest::newRow("connection name with brackets")
        << QStringList{"--month", "2003/01", "--connection", "Velmok]"} << true << 2 << "refused";
    // Both rows exceed a column width. The register one does so by characters, not bytes: seven
    // CJK characters are seven characters.
    QTest::newRow("cashier longer than its column")
        << QStringList{"--month", "2003/01", "--cashier", "1234567"} << true << 2 << "too long";
    QTest::newRow("register longer than its column")
        << QStringList{"--month", "2003/01", "--register", "中文中文中文中"} << true << 2 << "too long";
    QTest::newRow("store is a device") << QStringList{"--month", "2003/01", "--store", "/dev/zero"} << true << 2
                                       << "not a regular file";
    QTest::newRow("range ends before it starts") << QStringList{"--from", "2003/02", "--to", "2003/01"} << true << 2
                                                 << "before it starts";
    QTest::newRow("range from an impossible month") << QStringList{"--from", "2003/13", "--to", "2004/01"} << true
                                                    << 2 << "no month";
    QTest::newRow("range without --to") << QStringList{"--from", "2003/01"} << true << 2 << "--to";
    QTest::newRow("month and range") << QStringList{"--month", "2003/01", "--from", "2003/01", "--to", "2003/02"}
                                     << true << 2 << "--month";
    QTest::newRow("by week") << QStringList{"--from", "2003/01", "--to", "2003/02", "--by", "week"} << true << 2
                             << "week";
    QTest::newRow("by with a month") << QStringList{"--month", "2003/01", "--by", "day"} << true << 2 << "--by";
    QTest::newRow("compare with a range")
        << QStringList{"--from", "2003/01", "--to", "2003/02", "--compare", "previous"} << true << 2 << "--compare";
    QTest::newRow("compare per shop")
        << QStringList{"--month", "2003/01", "--compare", "previous", "--connection", "Velmok", "--connection", "Second",
                       "--per-shop"}
        << true << 2 << "--per-shop";
    QTest::newRow("sync's options without --sync") << QStringList{"--month", "2003/01", "--verify-all"} << true << 2
                                                 << "--sync";
    QTest::newRow("sync with a month") << QStringList{"--sync", "--month", "2003/01"} << true << 2 << "--sync goes without";
    QTest::newRow("recheck days no number") << QStringList{"--sync", "--recheck-days", "x"} << true << 2
                                            << "--recheck-days";
    QTest::newRow("unknown source") << QStringList{"--month", "2003/01", "--source", "cache"} << true << 2 << "--source";
    QTest::newRow("the store alone, no store")
        << QStringList{"--month", "2003/01", "--source", "store", "--day-store", "/nonexistent/days.sqlite"} << true << 2
        << "--sync first";
    QTest::newRow("compare-by without compare")
        << QStringList{"--month", "2003/01", "--compare-by", "weekday"} << true << 2 << "--compare-by";
    QTest::newRow("compare-by week")
        << QStringList{"--month", "2003/01", "--compare", "year", "--compare-by", "week"} << true << 2 << "--compare-by";
    QTest::newRow("xlsx without --output") << QStringList{"--month", "2003/01", "--format", "xlsx"} << true << 2
                                           << "--output";
    // 0001/01 to 9999/12 spans far more than 1200 months, so a by-day request is refused before
    // any query runs.
    QTest::newRow("by day over the whole calendar")
        << QStringList{"--from", "0001/01", "--to", "9999/12", "--by", "day"} << true << 2 << "at most 1200 months";
    QTest::newRow("range without data") << QStringList{"--from", "2005/01", "--to", "2005/03"} << true << 1
                                        << "No data";
    QTest::newRow("month without data") << QStringList{"--month", "2003/02"} << true << 1
                                        << "No data for 2003/02";
    // The quote in the cashier value reaches the query as data, so the filter matches nothing and
    // gives exit code 1 instead of a statement error.
    QTest::newRow("filtered out") << QStringList{"--month", "2003/01", "--cashier", "9'9"} << true << 1
                                  << "No data for 2003/01";
    QTest::newRow("date without --digest") << QStringList{"--date", "2003/01/05"} << true << 2 << "--digest";
    QTest::newRow("digest of a month") << QStringList{"--digest", "--month", "2003/01"} << true << 2 << "--month";
    QTest::newRow("digest of a day the calendar lacks") << QStringList{"--digest", "--date", "2003/02/30"} << true
                                                        << 2 << "YYYY/MM/DD";
    // A date far in the future is refused as "to come". The exact cut-off depends on the clock at
    // run time.
    QTest::newRow("digest of a day to come") << QStringList{"--digest", "--date", "2999/01/01"} << true << 2
                                             << "to come";
    QTest::newRow("digest as csv") << QStringList{"--digest", "--date", "2003/01/05", "--format", "csv"} << true << 2
                                   << "text or html";
    QTest::newRow("digest to no address") << QStringList{"--digest", "--date", "2003/01/05", "--mail-to", "owner"}
                                          << true << 2 << "no mail address";
    QTest::newRow("force without --mail-to") << QStringList{"--digest", "--date", "2003/01/05", "--force"} << true
                                             << 2 << "--mail-to";
    QTest::newRow("digest of a broken shop")
        << QStringList{"--digest", "--date", "2003/01/05", "--connection", "Broken"} << true << 2 << "missing.fdb";
    // The three success rows close the table. The JSON one also shows that the format name is
    // matched without regard to case.
    QTest::newRow("digest") << QStringList{"--digest", "--date", "2003/01/05"} << true << 0 << "";
    QTest::newRow("data") << QStringList{"--month", "2003/01"} << true << 0 << "";
    QTest::newRow("data as json") << QStringList{"--month", "2003/01", "--format", "JSON", "--sales"} << true << 0
                                  << "";
}

// Beyond the exit code, stderr must not be blank for code 2. Any code other than 0 must also leave
// stdout empty, so scripts never read a partial report.
void TestCli::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(bool, withStore);
    QFETCH(int, code);
    QFETCH(QString, errText);
    // Later options win, so a test row may override the store or connection.
    const Run r = report(withStore ? storeArgs() + args : args);
    QCOMPARE(r.code, code);
    if (code == 2)
        QVERIFY(!r.err.trimmed().isEmpty());
    QVERIFY2(r.err.contains(errText), qPrintable(r.err));
    if (code != 0)
        QVERIFY(r.out.isEmpty());
}

// For each row, special holds the lines that differ from the all-zero line, and zero is the suffix
// a quiet day gets after its two-digit day. Without --sales the S field stays empty, as in
// ",0,0,0,,0".
void TestCli::csvOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("special"); // lines that are not all zeros
    QTest::addColumn<QString>("zero");
    QTest::newRow("takings") << QStringList{}
                             << QStringList{"05,100,40,0,,140", "07,0,0,0,,50", "16,16.5,0,0,,16.5",
                                            "31,0,0,0.25,,0.25", "total,116.5,40,0.25,,206.75"}
                             << ",0,0,0,,0";
    QTest::newRow("with sales") << QStringList{"--sales"}
                                << QStringList{"05,100,40,0,420,560", "07,0,0,0,0,50", "16,16.5,0,0,-20,-3.5",
                                               "31,0,0,0.25,0,0.25", "total,116.5,40,0.25,400,606.75"}
                                << ",0,0,0,0,0";
    QTest::newRow("register 02, shift B") << QStringList{"--register", "02", "--shift", "B"}
                                          << QStringList{"31,0,0,0.25,,0.25", "total,0,0,0.25,,0.25"}
                                          << ",0,0,0,,0";
}

// Builds the whole expected CSV: the header, then one line for each of January's 31 days, then the
// total. A day takes its special line when one begins with "DD,", and the zero line otherwise.
void TestCli::csvOutput()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, special);
    QFETCH(QString, zero);
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01"} + args);
    QCOMPARE(r.code, 0);
    QString expected = QStringLiteral("day,Y,N,U,S,A\n");
    for (int d = 1; d <= 31; ++d) {
        // The day is zero-padded to two digits, so day 5 becomes "05". That matches both the
        // output and the prefix test below.
        const QString day = QStringLiteral("%1").arg(d, 2, 10, QLatin1Char('0'));
        QString line = day + zero;
        for (const QString &s : special) {
            if (s.startsWith(day + QLatin1Char(',')))
                line = s;
        }
        expected += line + QLatin1Char('\n');
    }
    // The total is always the last entry of special, so it can be appended without searching.
    expected += special.last() + QLatin1Char('\n');
    QCOMPARE(r.out, expected);
}

// The JSON report has month, days and total keys. Day 05 is at index 4 of days.
void TestCli::jsonOutput()
{
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01", "--format", "json", "--sales"});
    QCOMPARE(r.code, 0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject root = doc.object();
    QCOMPARE(root.value("month").toString(), QStringLiteral("2003/01"));
    const QJsonArray days = root.value("days").toArray();
    QCOMPARE(days.size(), 31);
    const QJsonObject d5 = days.at(4).toObject();
    QCOMPARE(d5.value("day").toString(), QStringLiteral("05"));
    QCOMPARE(d5.value("Y").toDouble(), 100.0);
    QCOMPARE(d5.value("S").toDouble(), 420.0);
    QCOMPARE(d5.value("A").toDouble(), 560.0);
    const QJsonObject total = root.value("total").toObject();
    QCOMPARE(total.value("U").toDouble(), 0.25);
    QCOMPARE(total.value("A").toDouble(), 606.75);

    // Without --sales the S value is JSON null rather than 0, while A still holds the takings
    // total of 206.75.
    const Run plain = report(storeArgs() + QStringList{"--month", "2003/01", "--format", "json"});
    const QJsonObject t = QJsonDocument::fromJson(plain.out.toUtf8()).object().value("total").toObject();
    QVERIFY(t.value("S").isNull());
    QCOMPARE(t.value("A").toDouble(), 206.75);
}

void TestCli::pipelineMatchesReport_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("month") << QStringList{"--month", "2003/01"};
    QTest::newRow("month, sales, cashier") << QStringList{"--month", "2003/01", "--sales", "--cashier", "001"};
    QTest::newRow("months of a range") << QStringList{"--from", "2003/01", "--to", "2003/04"};
}

// Builds the same request that the report library takes, runs ReportPipeline::read and then table
// in this process, and checks that its CSV equals the binary's stdout byte for byte.
void TestCli::pipelineMatchesReport()
{
    QFETCH(QStringList, args);
    // The core's steps in this process, as the window's export calls them,
    // give kelu-report's bytes.
    ReportPipeline::Request request;
    // The row layout is fixed: "--month M ..." or "--from A --to B". So args.at(1) is the first
    // month and args.at(3) is the last month of a range.
    const bool month = args.first() == QLatin1String("--month");
    QVERIFY(PeriodReport::parseMonth(args.at(1), &request.range.first));
    QDate last = request.range.first;
    if (!month)
        QVERIFY(PeriodReport::parseMonth(args.at(3), &last));
    // The end of the range is the last day of its last month. For 2003/04 that is 2003/04/01 plus
    // one month minus one day, 2003/04/30.
    request.range.last = last.addMonths(1).addDays(-1);
    request.oneMonth = month;
    request.sales = args.contains(QStringLiteral("--sales"));
    if (args.contains(QStringLiteral("--cashier")))
        request.filters.cashier = args.last();
    request.shops = QStringList{QStringLiteral("Velmok")};
    request.store = m_fx->storePath();
    const QByteArray core = ReportPipeline::table(request, ReportPipeline::read(request)).csv().toUtf8();
    const Run r = report(storeArgs() + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out.toUtf8(), core);
}

void TestCli::reportSaysWhatItHolds_data()
{
    QTest::addColumn<QStringList>("period");
    QTest::addColumn<QString>("format");
    const QStringList month{"--month", "2003/01"};
    const QStringList range{"--from", "2003/01", "--to", "2003/02"};
    QTest::newRow("month, JSON") << month << "json";
    QTest::newRow("range, JSON") << range << "json";
    QTest::newRow("month, text") << month << "text";
    QTest::newRow("range, text") << range << "text";
}

// In JSON, period.by is "day" for --month (two arguments) and "month" for a range. Filters left
// unset are null, not empty strings. The text format must carry one heading line for each filter
// and for the shop.
void TestCli::reportSaysWhatItHolds()
{
    QFETCH(QStringList, period);
    QFETCH(QString, format);
    const Run r = report(storeArgs() + period + QStringList{"--cashier", "001", "--format", format});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    if (format == QLatin1String("json")) {
        const QJsonObject root = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonObject p = root.value("period").toObject();
        QCOMPARE(p.value("from").toString(), QStringLiteral("2003/01"));
        // period.last() is the month given: "2003/01" for --month and "2003/02" for the range's
        // --to.
        QCOMPARE(p.value("to").toString(), period.last());
        QCOMPARE(p.value("by").toString(), period.size() == 2 ? QStringLiteral("day") : QStringLiteral("month"));
        const QJsonObject f = root.value("filters").toObject();
        QCOMPARE(f.value("cashier").toString(), QStringLiteral("001"));
        QVERIFY(f.value("register").isNull());
        QVERIFY(f.value("shift").isNull());
        QCOMPARE(root.value("shops").toArray(), QJsonArray{QStringLiteral("Velmok")});
        QCOMPARE(root.value("missing_shops").toArray(), QJsonArray());
    } else {
        for (const QString &heading : {QStringLiteral("收款人員: 001"), QStringLiteral("機號: 全部"),
                                       QStringLiteral("班別: 全部"), QStringLiteral("店: Velmok")})
            QVERIFY2(r.out.contains(heading), qPrintable(heading + QStringLiteral(" not in:\n") + r.out));
    }
}

// April has 30 days, so there are exactly 30 day lines between the header and the total, and day
// 30 is at index 30 counting the header.
void TestCli::onlyDaysOfTheMonth()
{
    const Run r = report(storeArgs() + QStringList{"--month", "2003/04"});
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("day,Y,N,U,S,A"));
    QCOMPARE(lines.size(), 1 + 30 + 1);
    QCOMPARE(lines.at(30), QStringLiteral("30,0,3,0,,3"));
    QCOMPARE(lines.last(), QStringLiteral("total,0,3,0,,3"));
    const Run json = report(storeArgs() + QStringList{"--month", "2003/04", "--format", "json"});
    QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8()).object().value("days").toArray().size(), 30);
}

// lineCount counts the header and the total. For example, 2002/12 to 2003/04 has five month lines,
// so 1 + 5 + 1 = 7.
void TestCli::ranges_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // lines that must be there
    QTest::addColumn<int>("lineCount");        // header and total included
    // The range total leaves out the 2002/08 and 2002/09 sales. It adds April's 3 to January's N
    // of 40, giving 43, and makes A 206.75 + 3 = 209.75.
    QTest::newRow("by month, across a year") << QStringList{"--from", "2002/12", "--to", "2003/04"}
                                             << QStringList{"month,Y,N,U,S,A", "2002/12,0,0,0,,0",
                                                            "2003/01,116.5,40,0.25,,206.75", "2003/02,0,0,0,,0",
                                                            "2003/04,0,3,0,,3", "total,116.5,43,0.25,,209.75"}
                                             << 1 + 5 + 1;
    QTest::newRow("by day, with sales") << QStringList{"--from", "2003/01", "--to", "2003/02", "--by", "day", "--sales"}
                                        << QStringList{"date,Y,N,U,S,A", "2003/01/05,100,40,0,420,560",
                                                       "2003/01/06,0,0,0,0,0", "2003/01/16,16.5,0,0,-20,-3.5",
                                                       "2003/02/28,0,0,0,0,0", "total,116.5,40,0.25,400,606.75"}
                                        << 1 + 59 + 1;
    // From 2003/01 to 9999/12 there are (9999 - 2003) * 12 + 12 = 95964 month lines.
    QTest::newRow("to the calendar's last month")
        << QStringList{"--from", "2003/01", "--to", "9999/12"}
        << QStringList{"2003/01,116.5,40,0.25,,206.75", "9999/12,0,0,0,,0", "total,116.5,43,0.25,,209.75"}
        << 1 + 95964 + 1;
    // 2003 to 2102 is 100 years with 24 leap days (2004 to 2096; 2100 is not one), so there are
    // 36500 + 24 = 36524 day lines.
    QTest::newRow("by day, 100 years") << QStringList{"--from", "2003/01", "--to", "2102/12", "--by", "day"}
                                       << QStringList{"2003/01/05,100,40,0,,140", "2102/12/31,0,0,0,,0",
                                                      "total,116.5,43,0.25,,209.75"}
                                       << 1 + 36524 + 1;
    QTest::newRow("filtered") << QStringList{"--from", "2003/01", "--to", "2003/01", "--register", "02"}
                              << QStringList{"2003/01,0,0,0.25,,0.25"} << 1 + 1 + 1;
    QTest::newRow("Chinese headings") << QStringList{"--from", "2003/01", "--to", "2003/02", "--headings", "zh"}
                                      << QStringList{"月份,Ｙ 金額,Ｎ 金額,Ｕ 金額,銷售金額,小計金額",
                                                     "2003/01,116.5,40,0.25,,206.75", "合計,116.5,40,0.25,,206.75"}
                                      << 1 + 2 + 1;
}

// Checks the line count and that each expected line is present. When a range covers a single
// month, its totals must also match that month's --month report.
void TestCli::ranges()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(int, lineCount);
    const Run r = report(storeArgs() + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), lineCount);
    for (const QString &e : expected)
        QVERIFY2(lines.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + r.out));
    // A one-month range gives the month's own total, filters and all.
    if (args.at(1) == args.at(3)) {
        const Run month = report(storeArgs() + QStringList{"--month", args.at(1)} + args.mid(4));
        // The first field is dropped from each total line, so only the numbers are compared.
        QCOMPARE(month.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last().section(QLatin1Char(','), 1),
                 lines.last().section(QLatin1Char(','), 1));
    }
}

// With --compare two columns are appended, A_earlier and change_pct. When the earlier period has
// no data, both stay empty instead of showing 0 or a percentage, and stderr names the earlier
// period.
void TestCli::compareColumns()
{
    const Run r = report(storeArgs() + QStringList{"--month", "2003/04", "--compare", "previous"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("day,Y,N,U,S,A,A_earlier,change_pct"));
    // March has no data at all: empty, never 0, and said.
    QCOMPARE(lines.at(5), QStringLiteral("05,0,0,0,,0,,"));
    QCOMPARE(lines.at(30), QStringLiteral("30,0,3,0,,3,,"));
    QCOMPARE(lines.last(), QStringLiteral("total,0,3,0,,3,,"));
    QVERIFY2(r.err.contains(QStringLiteral("(2003/03/01 to 2003/03/31) has no data")), qPrintable(r.err));
    // A month without data stays "no data" whatever it is compared with.
    for (const char *earlier : {"year", "previous"}) {
        const Run none = report(storeArgs() + QStringList{"--month", "2003/02", "--compare", QLatin1String(earlier)});
        QCOMPARE(none.code, 1);
    }
    // January against the December before it, across the year, as JSON.
    const Run jan = report(storeArgs() + QStringList{"--month", "2003/01", "--compare", "previous", "--format", "json"});
    const QJsonObject root = QJsonDocument::fromJson(jan.out.toUtf8()).object();
    QCOMPARE(root.value("days").toArray().at(4).toObject().value("A_earlier"), QJsonValue(QJsonValue::Null));
    QCOMPARE(root.value("total").toObject().value("A_earlier"), QJsonValue(QJsonValue::Null));
}

// The rows all report September 2002. tenth is the line at index 10, day 10, and heading is what
// the first line of the text output ends with.
void TestCli::compareBy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("tenth"); // the row of 2002/09/10, a Tuesday
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("heading"); // of the text format
    // By day, 2002/08/10 is empty, so A_earlier is 0 and change is empty. The total compares 30
    // with all of August, 20, giving (30 - 20) / 20 = 50.0%.
    QTest::newRow("by day") << QStringList{"--compare", "previous"} << "10,30,0,0,,30,0,"
                            << "total,30,0,0,,30,20,50.0" << "比較: 上月 2002/08，同日";
    // Going 28 days back from 2002/09/10 lands on 2002/08/13, so the day itself gets 20 and 50.0.
    // The earlier window 2002/08/04 to 2002/09/02 is September moved back by 28 days.
    QTest::newRow("by weekday, 28 days back")
        << QStringList{"--compare", "previous", "--compare-by", "weekday"} << "10,30,0,0,,30,20,50.0"
        << "total,30,0,0,,30,20,50.0" << "比較: 上月同星期（28 天前）2002/08/04 ~ 2002/09/02";
    // 364 days back holds no data, so every earlier field is empty and the heading marks the
    // window as lacking data. The "WEEKDAY" row also shows the value is matched without regard to
    // case.
    QTest::newRow("by weekday, 364 days back without data")
        << QStringList{"--compare", "year", "--compare-by", "WEEKDAY"} << "10,30,0,0,,30,,"
        << "total,30,0,0,,30,," << "比較: 去年同星期（364 天前）2001/09/02 ~ 2001/10/01（無資料）";
}

void TestCli::compareBy()
{
    QFETCH(QStringList, args);
    QFETCH(QString, tenth);
    QFETCH(QString, total);
    QFETCH(QString, heading);
    const Run r = report(storeArgs() + QStringList{"--month", "2002/09"} + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The 2002/09 output has 30 day lines.
    QCOMPARE(lines.size(), 1 + 30 + 1);
    QCOMPARE(lines.at(10), tenth);
    QCOMPARE(lines.last(), total);
    const Run text = report(storeArgs() + QStringList{"--month", "2002/09", "--format", "text"} + args);
    QVERIFY2(text.out.section(QLatin1Char('\n'), 0, 0).endsWith(heading), qPrintable(text.out.section(QLatin1Char('\n'), 0, 0)));
}

// With --kpi five columns are appended after the usual ones: receipts, avg_ticket, weekday, flag
// and flag_reason. A range by month gets only the first two.
void TestCli::kpiColumns_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // the header first
    QTest::addColumn<int>("lineCount");
    const QString sunday = QStringLiteral("歷史不足（前 8 個星期日只有 0 個有營業）");
    // Day 05 has two receipts and 140 / 2 = 70. The total is 206.75 / 5 = 41.35. A flag_reason
    // reports too little history on those days: none of the eight earlier Sundays or Tuesdays had
    // trading.
    QTest::newRow("month") << QStringList{"--month", "2003/01"}
                           << QStringList{"day,Y,N,U,S,A,receipts,avg_ticket,weekday,flag,flag_reason",
                                          "01,0,0,0,,0,0,,wed,,", "05,100,40,0,,140,2,70,sun,," + sunday,
                                          "07,0,0,0,,50,1,50,tue,,歷史不足（前 8 個星期二只有 0 個有營業）",
                                          "total,116.5,40,0.25,,206.75,5,41.35,,,"}
                           << 33;
    // Under --sales, day 16's A is -3.5, yet its avg_ticket stays 16.5 from its one receipt. The
    // sales bills count neither as receipts nor in the average.
    QTest::newRow("sales bills stay out of the ticket")
        << QStringList{"--month", "2003/01", "--sales"}
        << QStringList{"day,Y,N,U,S,A,receipts,avg_ticket,weekday,flag,flag_reason",
                       "05,100,40,0,420,560,2,70,sun,," + sunday,
                       "16,16.5,0,0,-20,-3.5,1,16.5,thu,,歷史不足（前 8 個星期四只有 0 個有營業）",
                       "total,116.5,40,0.25,400,606.75,5,41.35,,,"}
        << 33;
    QTest::newRow("range by day") << QStringList{"--from", "2003/01", "--to", "2003/01", "--by", "day"}
                                  << QStringList{"date,Y,N,U,S,A,receipts,avg_ticket,weekday,flag,flag_reason",
                                                 "2003/01/05,100,40,0,,140,2,70,sun,," + sunday,
                                                 "total,116.5,40,0.25,,206.75,5,41.35,,,"}
                                  << 33;
    // The four months hold six receipts and 209.75 / 6 = 34.958..., shown as 34.96. A month with
    // no receipts leaves avg_ticket empty.
    QTest::newRow("range by month: no weekday, no flag")
        << QStringList{"--from", "2003/01", "--to", "2003/04"}
        << QStringList{"month,Y,N,U,S,A,receipts,avg_ticket", "2003/01,116.5,40,0.25,,206.75,5,41.35",
                       "2003/02,0,0,0,,0,0,", "2003/04,0,3,0,,3,1,3", "total,116.5,43,0.25,,209.75,6,34.96"}
        << 6;
    QTest::newRow("Chinese headings") << QStringList{"--month", "2003/01", "--headings", "zh"}
                                      << QStringList{"日,Ｙ 金額,Ｎ 金額,Ｕ 金額,銷售金額,小計金額,單數,平均客單價,星期,異常,異常原因",
                                                     "05,100,40,0,,140,2,70,日,," + sunday}
                                      << 33;
}

// Runs each row with --kpi and again without it. Each plain line, followed by a comma, must begin
// the matching KPI line, so the usual columns are unchanged and the KPI columns only follow them.
void TestCli::kpiColumns()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(int, lineCount);
    const Run r = report(storeArgs() + args + QStringList{"--kpi"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), lineCount);
    QCOMPARE(lines.first(), expected.first());
    for (const QString &e : expected)
        QVERIFY2(lines.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + r.out));
    // The usual columns hold what they hold without --kpi.
    const Run plain = report(storeArgs() + args);
    const QStringList plainLines = plain.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(plainLines.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY(lines.at(i).startsWith(plainLines.at(i) + QLatin1Char(',')));
}

// In JSON, an empty day such as 2003/01/01, a Wednesday, has receipts 0 and a null avg_ticket. Its
// flag and flag_reason are empty strings, not null. The total has null weekday and flag.
void TestCli::kpiJson()
{
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01", "--kpi", "--format", "json"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject root = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray days = root.value("days").toArray();
    QCOMPARE(days.size(), 31);
    const QJsonObject empty = days.at(0).toObject();
    QCOMPARE(empty.value("receipts").toInt(-1), 0);
    QVERIFY(empty.value("avg_ticket").isNull());
    QCOMPARE(empty.value("weekday").toString(), QStringLiteral("wed"));
    // The "?" default makes a missing or non-string value show up as a mismatch instead of an
    // empty string.
    QCOMPARE(empty.value("flag").toString(QStringLiteral("?")), QString());
    QCOMPARE(empty.value("flag_reason").toString(QStringLiteral("?")), QString());
    const QJsonObject d5 = days.at(4).toObject();
    QCOMPARE(d5.value("receipts").toInt(), 2);
    QCOMPARE(d5.value("avg_ticket").toDouble(), 70.0);
    QCOMPARE(d5.value("weekday").toString(), QStringLiteral("sun"));
    QCOMPARE(d5.value("flag_reason").toString(), QStringLiteral("歷史不足（前 8 個星期日只有 0 個有營業）"));
    const QJsonObject total = root.value("total").toObject();
    QCOMPARE(total.value("receipts").toInt(), 5);
    QCOMPARE(total.value("avg_ticket").toDouble(), 41.35);
    QVERIFY(total.value("weekday").isNull());
    QVERIFY(total.value("flag").isNull());
}

namespace {
// The numbers of each row of the workbook's first sheet, by row number.
QMap<int, QStringList> sheetNumbers(const QString &xlsx)
{
    // unzip -p writes the one XML part to stdout. If unzip is missing or fails, the XML is empty
    // and the map stays empty, so the caller's counts fail.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
    unzip.waitForFinished(30000);
    const QString xml = QString::fromUtf8(unzip.readAllStandardOutput());
    QMap<int, QStringList> rows;
    // The three captures are the row number taken from the cell reference, the other attributes of
    // the cell, and the stored value. Cells whose attributes include t=" hold strings and are
    // skipped.
    static const QRegularExpression cell(QStringLiteral("<c r=\"[A-Z]+([0-9]+)\"([^>]*)><v>([^<]*)</v></c>"));
    auto it = cell.globalMatch(xml);
    while (it.hasNext()) {
        const auto m = it.next();
        if (!m.captured(2).contains(QStringLiteral("t=\""))) // a number, not a string
            rows[m.captured(1).toInt()] << m.captured(3);
    }
    return rows;
}
} // namespace

// Checks that the xlsx written to --output holds the same numbers as the CSV, row by row. The
// layout and a date-typed range are also checked from the raw package XML.
void TestCli::workbookHoldsTheCsvNumbers()
{
    const QString xlsx = m_fx->dir() + QStringLiteral("month.xlsx");
    const Run w = report(storeArgs() + QStringList{"--month", "2003/01", "--sales", "--format", "xlsx", "--output", xlsx});
    QVERIFY2(w.code == 0, qPrintable(w.err));
    QCOMPARE(w.out, QString());
    const Run c = report(storeArgs() + QStringList{"--month", "2003/01", "--sales"});
    // mid(1) drops the CSV header. The sheet's heading row holds only strings, so it never appears
    // in the map either.
    const QStringList lines = c.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    const QMap<int, QStringList> numbers = sheetNumbers(xlsx);
    // Every CSV row, numbers only, in the sheet's rows after the heading.
    QList<QStringList> sheetRows = numbers.values();
    QCOMPARE(sheetRows.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // The day column is dropped from the CSV line as well, since the sheet does not hold that
        // field as a number.
        QStringList csvNumbers = lines.at(i).split(QLatin1Char(',')).mid(1);
        for (int k = 0; k < csvNumbers.size(); ++k)
            QCOMPARE(sheetRows.at(i).value(k).toDouble(), csvNumbers.at(k).toDouble());
    }
    // The heading row is frozen and amounts carry a grouped two-decimal format.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx});
    unzip.waitForFinished(30000);
    const QByteArray all = unzip.readAllStandardOutput();
    QVERIFY(all.contains("state=\"frozen\""));
    QVERIFY(all.contains("#,##0.00"));
    QVERIFY(QString::fromUtf8(all).contains(QStringLiteral("收銀每日營業狀況")));
    // Printed across the page and as wide as it; number headings on the right.
    QVERIFY(all.contains("orientation=\"landscape\""));
    QVERIFY(all.contains("fitToPage=\"1\""));
    QVERIFY(all.contains("horizontal=\"right\""));
    // A range by day holds real dates (2003/01/05 is day 37626 of the
    // spreadsheet calendar) under a date format.
    const QString days = m_fx->dir() + QStringLiteral("days.xlsx");
    const Run d = report(storeArgs() + QStringList{"--from", "2003/01", "--to", "2003/01", "--by", "day", "--format",
                                                   "xlsx", "--output", days});
    QVERIFY2(d.code == 0, qPrintable(d.err));
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), days});
    unzip.waitForFinished(30000);
    const QByteArray dayBook = unzip.readAllStandardOutput();
    QVERIFY(dayBook.contains("<v>37626</v>"));
    QVERIFY(dayBook.contains("yyyy/mm/dd"));
    // CSV with a byte order mark on request.
    QProcess bom;
    // The binary is started directly here so the byte order mark can be checked on the raw bytes
    // it wrote.
    bom.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"), storeArgs() + QStringList{"--month", "2003/01", "--bom"});
    QVERIFY(bom.waitForFinished(120000));
    QVERIFY(bom.readAllStandardOutput().startsWith("\xEF\xBB\xBF" "day,Y,N,U,S,A\n"));
}

void TestCli::severalShops_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("errText");
    QTest::newRow("two shops added up") << QStringList{"--connection", "Second"} << 0
                                        << QStringList{"day,Y,N,U,S,A", "05,101,40,0,,141", "total,117.5,40,0.25,,207.75"}
                                        << "";
    QTest::newRow("per shop, quoted name")
        << QStringList{"--connection", "Shop, \"A\"", "--per-shop"} << 0
        << QStringList{"shop,day,Y,N,U,S,A", "Velmok,05,100,40,0,,140", "\"Shop, \"\"A\"\"\",05,1,0,0,,1",
                       "all,05,101,40,0,,141", "all,total,117.5,40,0.25,,207.75"}
        << "";
    QTest::newRow("a range of two shops") << QStringList{"--connection", "Second", "--from", "2003/01", "--to", "2003/01"}
                                          << 0 << QStringList{"2003/01,117.5,40,0.25,,207.75"} << "";
    QTest::newRow("unreachable shop") << QStringList{"--connection", "Closed"} << 2 << QStringList{} << "shop Closed: ";
    QTest::newRow("unreachable shop skipped") << QStringList{"--connection", "Closed", "--skip-unreachable"} << 0
                                              << QStringList{"05,100,40,0,,140", "total,116.5,40,0.25,,206.75"}
                                              << "shop Closed is missing from the sums";
    // The server answered: a missing database is a fault, not a shop to skip.
    QTest::newRow("missing database not skipped")
        << QStringList{"--connection", "Broken", "--skip-unreachable"} << 2 << QStringList{} << "shop Broken: ";
}

// Each row adds the second shop's single Y of 1 on day 05 to the Velmok figures. The sums become
// 101 and 141, with totals 117.5 and 207.75.
void TestCli::severalShops()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, expected);
    QFETCH(QString, errText);
    // A second shop: its own database, one sale on the 5th.
    static std::unique_ptr<FbFixture> second;
    if (!second) {
        second = std::make_unique<FbFixture>();
        second->addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("1"));
        second->db().close();
        // The new connections copy Velmok's settings and change only the database, so both shop
        // names reach the same second database.
        ParamList params = ConnectionStore(m_fx->storePath()).load(QStringLiteral("Velmok"));
        params.setValue(QStringLiteral("Database"), second->database());
        ConnectionStore(m_fx->storePath()).save(QStringLiteral("Second"), params);
        // This name holds a comma and quotes. In CSV it is quoted, with each inner quote doubled:
        // "Shop, ""A""".
        ConnectionStore(m_fx->storePath()).save(QStringLiteral("Shop, \"A\""), params);
    }
    QStringList all = storeArgs() + args;
    // Rows that give no range report January 2003 by month.
    if (!args.contains(QStringLiteral("--from")))
        all << QStringLiteral("--month") << QStringLiteral("2003/01");
    const Run r = report(all);
    QVERIFY2(r.code == code, qPrintable(r.err));
    QVERIFY2(r.err.contains(errText), qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &e : expected)
        QVERIFY2(lines.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + r.out));
}

// Without --store or --connection, the program finds connections.ini beside itself and takes the
// connection name from NAME in the [LOGIN] section of login.ini. The test also shows it never
// writes to that directory.
void TestCli::defaultsFromProgramDirectory()
{
    // A program directory of its own: the program, its login.ini and store.
    const QString dir = m_fx->dir() + QStringLiteral("prog/");
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + QStringLiteral("kelu-report");
    QFile::remove(program);
    QVERIFY(QFile::copy(QStringLiteral(KELU_BIN_DIR "/kelu-report"), program));
    QVERIFY(QFile::copy(m_fx->storePath(), dir + QStringLiteral("connections.ini")));
    // CRLF line endings, a leading comment and an extra key check that login.ini is read as it is
    // and left untouched.
    const QByteArray login = "; the window's settings\r\n[LOGIN]\r\nNAME=Velmok\r\npath=elsewhere\r\n";
    {
        QFile f(dir + QStringLiteral("login.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(login);
    }
    const Run r = report({QStringLiteral("--month"), QStringLiteral("2003/01")}, program);
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QLatin1String("\n05,100,40,0,,140\n")));
    // login.ini is left exactly as it was.
    QFile f(dir + QStringLiteral("login.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), login);
    // Only the program copy, connections.ini and login.ini remain, so the run created no file
    // there.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);
}

void TestCli::unusableTempFolder_data()
{
    QTest::addColumn<QString>("tmpdir");
    // (A missing TMPDIR is no fault: Qt falls back to /tmp.)
    QTest::newRow("a file") << "connections.ini";
    QTest::newRow("a device") << "/dev/full";
}

// TMPDIR points at a regular file or a device. A PDF run must then fail with code 2 and a message
// about the working directory, and print nothing to stdout.
void TestCli::unusableTempFolder()
{
    QFETCH(QString, tmpdir);
    // A relative value names a file inside the fixture directory. This is why "connections.ini"
    // refers to the store file copied there.
    if (!tmpdir.startsWith(QLatin1Char('/')))
        tmpdir = m_fx->dir() + tmpdir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpdir);
    p.setProcessEnvironment(env);
    // The printed report is the road that needs a working folder.
    p.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
            storeArgs() + QStringList{"--month", "2003/01", "--pdf", m_fx->dir() + QStringLiteral("unused.pdf")});
    QVERIFY(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 2, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Cannot create a working directory")), qPrintable(err));
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

// The sale dated "2003/01/5" is reported on stderr as one stray date worth 7.5, and it stays out
// of the total of 206.75.
void TestCli::strayDatesNoted()
{
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains(QStringLiteral("1 date(s)")) && r.err.contains(QStringLiteral("7.5 in all")),
             qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("\ntotal,116.5,40,0.25,,206.75\n")));
    // When a cashier filter is given, the note about stray dates is not printed.
    const Run filtered = report(storeArgs() + QStringList{"--month", "2003/01", "--cashier", "001"});
    QVERIFY2(!filtered.err.contains(QStringLiteral("date(s)")), qPrintable(filtered.err));
}

// Every write to /dev/full fails. The program must notice the failure and exit with code 2 instead
// of 0.
void TestCli::outputThatCannotBeWritten()
{
    QVERIFY(QFile::exists(QStringLiteral("/dev/full")));
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"), storeArgs() + QStringList{"--month", "2003/01"});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("Cannot write the output")));
}

namespace {
// The PDF's text in reading order, blanks collapsed; NFKC undoes the Kangxi
// radicals that pdftotext gives for some CJK characters.
QString pdfText(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QString();
    // -layout keeps each table row on its own line, and simplified() then turns every run of
    // blanks into one space. This is why the expected rows read like "16 16.5 0 0 16.5". An empty
    // string comes back on timeout.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC).simplified();
}
} // namespace

// A PDF run fills TMP_ tables in the shop database. After each run, pdfReport and pdfFailures
// expect that none are left.
int TestCli::printTablesLeft()
{
    // The embedded engine lets one process at a time open the file.
    const int n = m_fx->scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS "
                                              "WHERE RDB$RELATION_NAME STARTING WITH 'TMP_'"))
                      .toInt();
    m_fx->db().close();
    return n;
}

// The expected texts are rows of the PDF table after pdftotext and blank collapsing. Empty S cells
// disappear: "31 0 0 0.25 0.25" is the day-31 row without --sales.
void TestCli::pdfReport_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    const QStringList common = {"收銀每日營業狀況", "查詢月份: 2003/01"};
    QTest::newRow("text") << QStringList{}
                          << common + QStringList{"16 16.5 0 0 16.5", "31 0 0 0.25 0.25", "116.5 40 0.25 206.75"};
    QTest::newRow("chart") << QStringList{"--chart"}
                           << common + QStringList{"16 16.5 0 0 16.5", "31 0 0 0.25 0.25", "116.5 40 0.25 206.75"};
    QTest::newRow("sales") << QStringList{"--sales"}
                           << common + QStringList{"05 100 40 0 420 560", "16 16.5 0 0 -20 -3.5", "31 0 0 0.25 0 0.25",
                                                   "116.5 40 0.25 400 606.75", "銷售金額"};
    QTest::newRow("filtered") << QStringList{"--register", "02", "--shift", "B"}
                              << common + QStringList{"機號:02", "16 0 0 0 0", "31 0 0 0.25 0.25", "0 0 0.25 0.25"};
}

void TestCli::pdfReport()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    // One file per data row, named after the row tag, inside an out/ folder made here.
    const QString pdf = m_fx->dir() + QStringLiteral("out/") + QString::fromLatin1(QTest::currentDataTag()) + ".pdf";
    QVERIFY(QDir().mkpath(QFileInfo(pdf).absolutePath()));
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01", "--pdf", pdf} + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // Without --format, a PDF run prints nothing: cron mails stay empty.
    QCOMPARE(r.out, QString());
    const QString text = pdfText(pdf);
    for (const QString &e : expected)
        QVERIFY2(text.contains(e), qPrintable(e + QStringLiteral(" not in: ") + text));
    // The written PDF must have neither group nor other read permission.
    QCOMPARE(QFile(pdf).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    if (args.contains(QStringLiteral("--chart"))) {
        // The chart page is the only one with the chart bitmap.
        QProcess images;
        images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        QVERIFY(images.waitForFinished(30000));
        // pdfimages -list prints two header lines. With the empty piece after the final newline,
        // more than three parts means at least one image is listed.
        QVERIFY(QString::fromUtf8(images.readAllStandardOutput()).split('\n').size() > 3);
    }
    QCOMPARE(printTablesLeft(), 0);
}

// A header dated 2003/02/30 sits on day line 30 in every format, the rows
// add up to the total, and stderr says it once.
void TestCli::dayTheMonthLacksOnItsLine()
{
    // A fixture of its own, so these February sales do not change the shared January figures.
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/02/30"), QStringLiteral("Y"), QStringLiteral("25"));
    fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("N"), QStringLiteral("5"));
    // This bill matters only under --sales. It keeps the takings sum below at 25 + 5 = 30.
    fx.addBill(QStringLiteral("2003/02/30"), QStringLiteral("7"));
    fx.addSale(QStringLiteral("2003/03/30"), QStringLiteral("Y"), QStringLiteral("10"));
    fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    fx.db().close();
    const QStringList args{"--store", fx.storePath(), "--connection", "Velmok", "--month", "2003/02"};

    const Run csv = report(args);
    QVERIFY2(csv.code == 0, qPrintable(csv.err));
    const QStringList lines = csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // February 2003 has 28 days. The 30th adds one extra line, so the output has 1 header + 28
    // days + 1 extra + 1 total = 31 lines, with the 30th at index 29.
    QCOMPARE(lines.size(), 1 + 28 + 1 + 1);
    QCOMPARE(lines.at(29), QStringLiteral("30,25,0,0,,25"));
    QCOMPARE(lines.last(), QStringLiteral("total,25,5,0,,30"));
    double sum = 0;
    // Sums field 5, A, over every line except the header and the total. The result must equal the
    // total's 30, so the extra day is not left out of the sum.
    for (const QString &line : lines.mid(1, lines.size() - 2))
        sum += line.section(QLatin1Char(','), 5, 5).toDouble();
    QCOMPARE(sum, 30.0);
    QCOMPARE(csv.err.count(QStringLiteral("2003/02/30")), 1);

    const Run json = report(args + QStringList{"--format", "json", "--kpi"});
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonArray days = root.value("days").toArray();
    // In JSON the extra day makes 29 entries, the last being day "30". The single note in notes
    // names the date.
    QCOMPARE(days.size(), 29);
    QCOMPARE(days.at(28).toObject().value("day").toString(), QStringLiteral("30"));
    QCOMPARE(days.at(28).toObject().value("A").toDouble(), 25.0);
    QCOMPARE(root.value("notes").toArray().size(), 1);
    QVERIFY(root.value("notes").toArray().at(0).toString().contains(QStringLiteral("2003/02/30")));

    const Run text = report(args + QStringList{"--format", "text"});
    QVERIFY2(text.out.contains(QRegularExpression(QStringLiteral("\\n\\s*30\\s+25\\s"))), qPrintable(text.out));

    const QString xlsx = fx.dir() + QStringLiteral("feb.xlsx");
    QCOMPARE(report(args + QStringList{"--format", "xlsx", "--output", xlsx}).code, 0);
    // The sheet's numeric rows match every CSV line except the header: the 28 days, the 30th and
    // the total.
    QCOMPARE(sheetNumbers(xlsx).size(), lines.size() - 1);

    const QString pdf = fx.dir() + QStringLiteral("feb.pdf");
    const Run printed = report(args + QStringList{"--pdf", pdf});
    QVERIFY2(printed.code == 0, qPrintable(printed.err));
    QVERIFY2(pdfText(pdf).contains(QStringLiteral("30 25 0 0 25")), qPrintable(pdfText(pdf)));

    // The sales bills carry no cashier: with a filter that is said.
    const Run filtered = report(args + QStringList{"--cashier", "001", "--sales", "--format", "json"});
    const QJsonArray notes = QJsonDocument::fromJson(filtered.out.toUtf8()).object().value("notes").toArray();
    QVERIFY(notes.contains(QJsonValue(QStringLiteral("銷售資料為全店數字，不分收銀員／機號／班別"))));
    const Run heading = report(args + QStringList{"--cashier", "001", "--sales", "--format", "text"});
    QVERIFY(heading.out.contains(QStringLiteral("銷售資料為全店數字")));

    // March against February: February's 30th is on line 30, so the
    // earlier column adds up to its total; the same days count it too.
    const Run march = report({"--store", fx.storePath(), "--connection", "Velmok", "--month", "2003/03", "--compare",
                              "previous", "--format", "json"});
    QVERIFY2(march.code == 0, qPrintable(march.err));
    const QJsonObject compared = QJsonDocument::fromJson(march.out.toUtf8()).object();
    double earlier = 0;
    for (const QJsonValue &day : compared.value("days").toArray()) {
        earlier += day.toObject().value("A_earlier").toDouble();
        if (day.toObject().value("day").toString() == QLatin1String("30"))
            QCOMPARE(day.toObject().value("A_earlier").toDouble(), 25.0);
    }
    // Summed over March's days, the earlier column comes to February's whole 30. So the 30th's 25
    // is counted exactly once, on March's day 30.
    QCOMPARE(earlier, 30.0);
    QCOMPARE(compared.value("total").toObject().value("A_earlier").toDouble(), 30.0);
}

void TestCli::pdfFailures_data()
{
    // Each row names the PDF target and the stderr text that must appear. The third row also runs
    // a copy of the binary in a folder of its own.
    QTest::addColumn<QString>("target");   // relative to the fixture directory
    QTest::addColumn<bool>("bareProgram"); // a copy of kelu-report without its library
    QTest::addColumn<QString>("errText");
    QTest::newRow("missing folder") << "no/such/folder/m.pdf" << false << "does not exist";
    QTest::newRow("folder is a file") << "connections.ini/m.pdf" << false << "does not exist";
    // The copy in bare/ lacks the library it loads for PDF output, and the load error is passed
    // through to stderr.
    QTest::newRow("previewer library missing") << "bare.pdf" << true << "Unable to Load DLL";
}

void TestCli::pdfFailures()
{
    QFETCH(QString, target);
    QFETCH(bool, bareProgram);
    QFETCH(QString, errText);
    QString program;
    if (bareProgram) {
        const QString dir = m_fx->dir() + QStringLiteral("bare/");
        QVERIFY(QDir().mkpath(dir));
        program = dir + QStringLiteral("kelu-report");
        QFile::remove(program);
        QVERIFY(QFile::copy(QStringLiteral(KELU_BIN_DIR "/kelu-report"), program));
    }
    // In the "folder is a file" row the target lies under the store file. Its parent can never be
    // a directory.
    const QString pdf = m_fx->dir() + target;
    const Run r = report(storeArgs() + QStringList{"--month", "2003/01", "--pdf", pdf}, program);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(errText), qPrintable(r.err));
    // After a failure there is no PDF at the target and no hidden or visible *.part file next to
    // it.
    QVERIFY(!QFile::exists(pdf));
    QCOMPARE(QDir(QFileInfo(pdf).absolutePath()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
             QStringList());
    // The print table is dropped on this path too.
    QCOMPARE(printTablesLeft(), 0);
}

// Amounts too large for 15 significant digits must come out exact in every format. Y is
// 123456789012.34 - 12.5 = 123456788999.84, and A is that plus 12345678901234.56, which is
// 12469135690234.40, printed as 12469135690234.4.
void TestCli::exactAmounts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected"); // texts the output holds
    QTest::newRow("month, CSV") << QStringList{"--month", "2003/01"}
                                << QStringList{"\n05,123456789012.34,0,0,,123456789012.34\n",
                                               "\n06,0,12345678901234.56,0,,12345678901234.56\n",
                                               "\n07,-12.5,0,0,,-12.5\n",
                                               "\ntotal,123456788999.84,12345678901234.56,0,,12469135690234.4\n"};
    QTest::newRow("month, JSON") << QStringList{"--month", "2003/01", "--format", "json"}
                                 << QStringList{"\"Y\": 123456789012.34,", "\"N\": 12345678901234.56,",
                                                "\"Y\": -12.5", "\"A\": 12469135690234.4,"};
    QTest::newRow("month, text") << QStringList{"--month", "2003/01", "--format", "text"}
                                 << QStringList{" 123456789012.34", " 12345678901234.56", " 12469135690234.4\n"};
    QTest::newRow("month, workbook") << QStringList{"--month", "2003/01", "--format", "xlsx"}
                                     << QStringList{"<v>12345678901234.56</v>", "<v>123456789012.34</v>"};
    QTest::newRow("range by day, CSV")
        << QStringList{"--from", "2003/01", "--to", "2003/01", "--by", "day"}
        << QStringList{"\n2003/01/06,0,12345678901234.56,0,,12345678901234.56\n",
                       "\ntotal,123456788999.84,12345678901234.56,0,,12469135690234.4\n"};
    QTest::newRow("range, JSON") << QStringList{"--from", "2003/01", "--to", "2003/02", "--format", "json"}
                                 << QStringList{"\"A\": 12469135690234.4,", "\"N\": 12345678901234.56,"};
    QTest::newRow("range, text") << QStringList{"--from", "2003/01", "--to", "2003/02", "--format", "text"}
                                 << QStringList{" 12345678901234.56", " 12469135690234.4\n"};
    // A shop name a spreadsheet would run is defused in CSV, kept in JSON.
    QTest::newRow("per shop, CSV")
        << QStringList{"--month", "2003/01", "--connection", "-2+3", "--per-shop"}
        << QStringList{"\n'-2+3,05,1,0,0,,1\n", "\nVelmok,07,-12.5,0,0,,-12.5\n",
                       "\nall,total,123456789000.84,12345678901234.56,0,,12469135690235.4\n"};
    QTest::newRow("per shop, JSON")
        << QStringList{"--month", "2003/01", "--connection", "-2+3", "--per-shop", "--format", "json"}
        << QStringList{"\"shop\": \"-2+3\"", "\"A\": 12469135690235.4,"};
}

void TestCli::exactAmounts()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    // Amounts beyond the grids' 15 digits, in a shop of their own, and a
    // second shop whose name a spreadsheet would run.
    static std::unique_ptr<FbFixture> big, named;
    if (!big) {
        big = std::make_unique<FbFixture>();
        big->addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("123456789012.34"));
        big->addSale(QStringLiteral("2003/01/06"), QStringLiteral("N"), QStringLiteral("12345678901234.56"));
        big->addSale(QStringLiteral("2003/01/07"), QStringLiteral("Y"), QStringLiteral("-12.5"));
        big->db().close();
        named = std::make_unique<FbFixture>();
        named->addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("1"));
        named->db().close();
        ParamList params = ConnectionStore(big->storePath()).load(QStringLiteral("Velmok"));
        params.setValue(QStringLiteral("Database"), named->database());
        ConnectionStore(big->storePath()).save(QStringLiteral("-2+3"), params);
    }
    QStringList all{QStringLiteral("--store"), big->storePath(), QStringLiteral("--connection"), QStringLiteral("Velmok")};
    // For the workbook row the output goes to a file, and the sheet XML read from it takes the
    // place of stdout in the checks below.
    const bool workbook = args.contains(QStringLiteral("xlsx"));
    const QString xlsx = big->dir() + QStringLiteral("big.xlsx");
    if (workbook)
        all << QStringLiteral("--output") << xlsx;
    const Run r = report(all + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QString out = r.out;
    if (workbook) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
        QVERIFY(unzip.waitForFinished(30000));
        out = QString::fromUtf8(unzip.readAllStandardOutput());
    }
    // JSON rows must parse as a whole, besides holding the exact texts, so a huge number cannot
    // break the document.
    if (args.contains(QStringLiteral("json"))) {
        QJsonParseError error;
        QJsonDocument::fromJson(out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
    for (const QString &e : expected)
        QVERIFY2(out.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + out));
}

// A GUI-less test main, so the run needs no display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
