/*
 * Tests the demo database generator end to end against real Firebird files opened through Qt's
 * QIBASE driver. initTestCase builds three databases in a temporary directory, two with seed 7 and
 * one with seed 8, and opens them under the connection names a, b and c, which the tests then
 * query. rows() turns each result row into pipe-joined text, and scalar() takes the first such
 * row, so assertions compare plain strings. productCount and badOptionsAreRefused build their own
 * databases with altered options, and one test runs the command-line program as a separate
 * process. cleanupTestCase closes and unregisters the three shared connections.
 */
#include "demogen.h"
#include "keluerror.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

// The demo generator against real embedded databases: two small ones made
// with the same seed, one with another seed.
class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rowCounts();
    void linesAddUpToTheirHeader();
    void datesAndTimesAreTextInTheChosenMonths();
    void everyTakingsClassOccurs();
    void amountsAreExact();
    void lookupsRoundTripChinese();
    void sameSeedSameRows();
    void productCount_data();
    void productCount();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void programRefusesExistingFileWithoutForce();

private:
    // Builds a database from smallOptions and returns the path unchanged; any exception the
    // generator throws reaches the caller.
    static QString makeDb(const QString &path, quint32 seed, QStringList *progress = nullptr);
    QSqlDatabase open(const QString &path, const QString &name);
    QStringList rows(const QString &sql, const QString &connection = QStringLiteral("a"));
    QString scalar(const QString &sql, const QString &connection = QStringLiteral("a"));

    // Holds every database file these tests create; the directory is deleted together with the
    // test object.
    QTemporaryDir m_tmp;
    // Progress messages from building a.fdb only, checked at the end of rowCounts.
    QStringList m_progress;
    // Must equal headersPerMonth in smallOptions; with two months, rowCounts expects 2 × 60 = 120
    // headers.
    const int m_headersPerMonth = 60;
};

namespace {
// Two months starting 2004/02, 60 headers a month and up to 3 lines per header; tests overwrite
// the fields they vary.
DemoOptions smallOptions(const QString &path, quint32 seed)
{
    DemoOptions o;
    o.database = path;
    o.password = QStringLiteral("unused");
    o.firstMonth = QStringLiteral("2004/02"); // a leap February and a March
    o.months = 2;
    o.headersPerMonth = 60;
    o.linesPerHeader = 3;
    o.seed = seed;
    return o;
}
} // namespace

QString TestDemo::makeDb(const QString &path, quint32 seed, QStringList *progress)
{
    // The pointer is captured by value, so a null progress list just drops the messages.
    Demo::createDemoDatabase(smallOptions(path, seed), [progress](const QString &text) {
        if (progress)
            progress->append(text);
    });
    return path;
}

// Registers a connection under name, which stays registered until removeDatabase; tests then reach
// it by that name.
QSqlDatabase TestDemo::open(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    // qFatal ends the whole run rather than one test, since every later query needs this
    // connection.
    if (!db.open())
        qFatal("open %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
    return db;
}

QStringList TestDemo::rows(const QString &sql, const QString &connection)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    // HighPrecision returns numeric columns as exact text rather than double, so an amount such as
    // 12.34 compares without rounding.
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // Checks lastError as well as the exec result and stops the run, printing the SQL, on any
    // failure.
    if (!q.exec(sql) || q.lastError().isValid())
        qFatal("%s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    QStringList out;
    // record() looks the columns up in the system tables on every call.
    const int columns = q.record().count();
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < columns; ++i)
            fields << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

QString TestDemo::scalar(const QString &sql, const QString &connection)
{
    const QStringList r = rows(sql, connection);
    // An empty result gives a null QString; only the first row is kept, with its columns still
    // pipe-joined.
    return r.isEmpty() ? QString() : r.first();
}

void TestDemo::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    try {
        // Only a records progress; b shares a's seed and c differs, for sameSeedSameRows.
        makeDb(m_tmp.filePath(QStringLiteral("a.fdb")), 7, &m_progress);
        makeDb(m_tmp.filePath(QStringLiteral("b.fdb")), 7);
        makeDb(m_tmp.filePath(QStringLiteral("c.fdb")), 8);
    } catch (const KeluError &e) {
        // A failure here stops every test, since none can run without these databases.
        QFAIL(e.what());
    }
    // The names must match the default connection "a" of rows and scalar and the names used in
    // sameSeedSameRows.
    open(m_tmp.filePath(QStringLiteral("a.fdb")), QStringLiteral("a"));
    open(m_tmp.filePath(QStringLiteral("b.fdb")), QStringLiteral("b"));
    open(m_tmp.filePath(QStringLiteral("c.fdb")), QStringLiteral("c"));
}

void TestDemo::cleanupTestCase()
{
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        // database(name, false) returns the handle without opening it, and that temporary is gone
        // before removeDatabase runs.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

void TestDemo::rowCounts()
{
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_MASTER")), QString::number(2 * m_headersPerMonth));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_MASTER WHERE SAL_DATE STARTING WITH '2004/02'")),
             QString::number(m_headersPerMonth));
    // Sale numbers do not repeat across the two months.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(DISTINCT SAL_NO) FROM POS_MASTER")), QString::number(2 * m_headersPerMonth));

    // One to three lines per header, numbered from 1 without gaps.
    const QStringList perHeader = rows(QStringLiteral(
        "SELECT COUNT(*), MIN(ORD_NO), MAX(ORD_NO) FROM POS_SUB GROUP BY SAL_DATE, SAL_NO"));
    QCOMPARE(perHeader.size(), 2 * m_headersPerMonth);
    QSet<QString> counts;
    for (const QString &r : perHeader) {
        const QStringList f = r.split(QLatin1Char('|'));
        // f holds count, lowest and highest line number; with the lowest at 1 and the highest
        // equal to the count, the numbers run 1..n unless some repeat.
        QCOMPARE(f[1], QStringLiteral("1"));
        QCOMPARE(f[2], f[0]);
        QVERIFY2(f[0].toInt() >= 1 && f[0].toInt() <= 3, qPrintable(r));
        counts.insert(f[0]);
    }
    // Requires both single-line headers and some other line count, so lines per header vary.
    QVERIFY(counts.contains(QStringLiteral("1")) && counts.size() > 1);

    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM EMPLOYEE")), QStringLiteral("8"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM WRK_ITEM")), QStringLiteral("3"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM PUB_PARAM")), QStringLiteral("1"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM SYS_RPTDATA")), QStringLiteral("0"));

    const int bills = scalar(QStringLiteral("SELECT COUNT(*) FROM SAL_MASTER")).toInt();
    const int returns = scalar(QStringLiteral("SELECT COUNT(*) FROM SALBK_MASTER")).toInt();
    QVERIFY(bills > 0);
    QVERIFY(returns > 0);
    // Returns are fewer than bills, and the largest return is below the largest bill.
    QVERIFY(returns < bills);
    QVERIFY(scalar(QStringLiteral("SELECT MAX(TOTAL_MONEY) FROM SALBK_MASTER")).toDouble()
            < scalar(QStringLiteral("SELECT MAX(TOTAL_MONEY) FROM SAL_MASTER")).toDouble());

    // Sales reference the lookups.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_MASTER m WHERE NOT EXISTS "
                                   "(SELECT 1 FROM EMPLOYEE e WHERE e.EMPLOYEE_ID = m.SALES_ID) "
                                   "OR NOT EXISTS (SELECT 1 FROM WRK_ITEM w WHERE w.WRK_NO = m.CLASS_NO)")),
             QStringLiteral("0"));
    // Exactly four register numbers, compared as text so the leading zero counts.
    QCOMPARE(rows(QStringLiteral("SELECT DISTINCT MCH_NO FROM POS_MASTER ORDER BY 1")),
             (QStringList{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("04")}));

    // One line of progress per month.
    QCOMPARE(m_progress.filter(QStringLiteral("2004/02:")).size(), 1);
    QCOMPARE(m_progress.filter(QStringLiteral("2004/03:")).size(), 1);
}

void TestDemo::linesAddUpToTheirHeader()
{
    // IS DISTINCT FROM treats NULL as a value, so a header with no lines (SUM is NULL) counts as a
    // mismatch.
    QCOMPARE(scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM POS_MASTER m WHERE m.REL_SAL IS DISTINCT FROM "
                 "(SELECT SUM(s.AMT) FROM POS_SUB s WHERE s.SAL_NO = m.SAL_NO AND s.SAL_DATE = m.SAL_DATE)")),
             QStringLiteral("0"));
    QCOMPARE(scalar(QStringLiteral("SELECT SUM(REL_SAL) FROM POS_MASTER")),
             scalar(QStringLiteral("SELECT SUM(AMT) FROM POS_SUB")));
    // Lines whose unit is 公斤 are left out of the price times quantity check.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_SUB WHERE AMT <> U_PRICE * SAL_QTY "
                                   "AND UNITNAME <> '公斤'")),
             QStringLiteral("0"));
}

void TestDemo::datesAndTimesAreTextInTheChosenMonths()
{
    // The pattern checks only shape; QDate below rejects days such as 2004/02/30 while accepting
    // 2004/02/29.
    const QRegularExpression dateForm(QStringLiteral("^\\d{4}/\\d{2}/\\d{2}$"));
    const QRegularExpression timeForm(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$"));
    QSet<QString> days;
    for (const QString &r : rows(QStringLiteral("SELECT SAL_DATE, SAL_TIME FROM POS_MASTER"))) {
        const QStringList f = r.split(QLatin1Char('|'));
        QVERIFY2(dateForm.match(f[0]).hasMatch(), qPrintable(f[0]));
        QVERIFY2(timeForm.match(f[1]).hasMatch(), qPrintable(f[1]));
        const QDate d = QDate::fromString(f[0], QStringLiteral("yyyy/MM/dd"));
        QVERIFY2(d.isValid(), qPrintable(f[0]));
        QVERIFY2(d >= QDate(2004, 2, 1) && d <= QDate(2004, 3, 31), qPrintable(f[0]));
        days.insert(f[0]);
    }
    // Sales spread over most days, not lumped on a few.
    QVERIFY2(days.size() > 40, qPrintable(QString::number(days.size())));

    // Checks bill dates of both sales and returns.
    const QStringList billDates = rows(QStringLiteral("SELECT BILL_DATE FROM SAL_MASTER UNION ALL "
                                                      "SELECT BILL_DATE FROM SALBK_MASTER"));
    for (const QString &d : billDates) {
        QVERIFY2(dateForm.match(d).hasMatch(), qPrintable(d));
        QVERIFY2(d.startsWith(QLatin1String("2004/02/")) || d.startsWith(QLatin1String("2004/03/")), qPrintable(d));
    }
}

void TestDemo::everyTakingsClassOccurs()
{
    // Ordered by count descending, so the first row is the most common class, expected to be Y.
    const QStringList codes = rows(QStringLiteral("SELECT CO_CODE, COUNT(*) FROM POS_MASTER GROUP BY CO_CODE ORDER BY 2 DESC"));
    QCOMPARE(codes.size(), 3);
    QVERIFY2(codes[0].startsWith(QLatin1String("Y|")), qPrintable(codes.join(QLatin1Char(' '))));
    QSet<QString> seen;
    for (const QString &c : codes)
        seen.insert(c.section(QLatin1Char('|'), 0, 0));
    // Exactly the three classes Y, N and U, with none missing or extra.
    QCOMPARE(seen, (QSet<QString>{QStringLiteral("Y"), QStringLiteral("N"), QStringLiteral("U")}));
}

void TestDemo::amountsAreExact()
{
    // Goods sold by weight bring cents into some register takings.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_MASTER WHERE REL_SAL <= 0")), QStringLiteral("0"));
    // At least one header total has a fractional part.
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM POS_MASTER WHERE REL_SAL <> CAST(REL_SAL AS BIGINT)"))
                .toInt() > 0);
    qint64 cents = 0;
    bool someCents = false;
    // t is a copy, so removing the point is allowed; "12.34" becomes 1234 cents.
    for (QString t : rows(QStringLiteral("SELECT CAST(TOTAL_MONEY AS VARCHAR(20)) FROM SAL_MASTER"))) {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{2}$")).match(t).hasMatch(), qPrintable(t));
        someCents = someCents || !t.endsWith(QLatin1String(".00"));
        cents += t.remove(QLatin1Char('.')).toLongLong();
    }
    QVERIFY(someCents);
    const QString sum = scalar(QStringLiteral("SELECT CAST(SUM(TOTAL_MONEY) AS VARCHAR(20)) FROM SAL_MASTER"));
    // Rebuilds the database sum from integer cents: 12305 becomes "123.05", the width-2 zero
    // padding supplying the 0.
    QCOMPARE(sum, QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')));
}

void TestDemo::lookupsRoundTripChinese()
{
    const QStringList employees = rows(QStringLiteral("SELECT EMPLOYEE_ID, EMPLOYEE_NAME FROM EMPLOYEE ORDER BY 1"));
    QCOMPARE(employees.size(), 8);
    // The first and last names are checked exactly; the rest only as three digits, a pipe and
    // three Han characters.
    QCOMPARE(employees.first(), QStringLiteral("001|陳淑芬"));
    QCOMPARE(employees.last(), QStringLiteral("008|劉俊傑"));
    const QRegularExpression han(QStringLiteral("^\\d{3}\\|\\p{Han}{3}$"));
    for (const QString &e : employees)
        QVERIFY2(han.match(e).hasMatch(), qPrintable(e));
    QCOMPARE(rows(QStringLiteral("SELECT WRK_NO, WRK_NAME FROM WRK_ITEM ORDER BY 1")),
             (QStringList{QStringLiteral("A|早班"), QStringLiteral("B|中班"), QStringLiteral("C|晚班")}));
    QCOMPARE(scalar(QStringLiteral("SELECT REP_TITLE FROM PUB_PARAM")), QStringLiteral("示範商店股份有限公司"));
    const QRegularExpression someHan(QStringLiteral("\\p{Han}"));
    // Every distinct product name has at least one Han character.
    for (const QString &name : rows(QStringLiteral("SELECT DISTINCT PROD_NAME FROM POS_SUB")))
        QVERIFY2(someHan.match(name).hasMatch(), qPrintable(name));
}

void TestDemo::sameSeedSameRows()
{
    // Each query is ordered so that identical data gives identical lists; SAL_NO alone suffices
    // for headers since it is unique.
    const QString headers = QStringLiteral("SELECT * FROM POS_MASTER ORDER BY SAL_NO");
    const QString lines = QStringLiteral("SELECT * FROM POS_SUB ORDER BY SAL_NO, ORD_NO");
    // RDB$DATABASE has a single row, so the three subquery totals come back as one line.
    const QString totals = QStringLiteral(
        "SELECT (SELECT SUM(REL_SAL) FROM POS_MASTER), (SELECT SUM(TOTAL_MONEY) FROM SAL_MASTER), "
        "(SELECT SUM(TOTAL_MONEY) FROM SALBK_MASTER) FROM RDB$DATABASE");
    QCOMPARE(rows(totals, QStringLiteral("b")), rows(totals, QStringLiteral("a")));
    QCOMPARE(rows(headers, QStringLiteral("b")), rows(headers, QStringLiteral("a")));
    QCOMPARE(rows(lines, QStringLiteral("b")), rows(lines, QStringLiteral("a")));
    // Another seed must change at least the header rows.
    QVERIFY(rows(headers, QStringLiteral("c")) != rows(headers, QStringLiteral("a")));
}

void TestDemo::productCount_data()
{
    QTest::addColumn<int>("products");
    QTest::addColumn<int>("atLeast"); // distinct products sold
    // products caps the distinct products sold; atLeast is the lower bound on them.
    QTest::newRow("the first three of the shop's") << 3 << 3;
    QTest::newRow("past the shop's 25") << 400 << 100;
}

void TestDemo::productCount()
{
    QFETCH(int, products);
    QFETCH(int, atLeast);
    // The product count in the file name gives each data row its own database.
    DemoOptions o = smallOptions(m_tmp.filePath(QStringLiteral("products-%1.fdb").arg(products)), 7);
    // 600 headers a month over two months gives 1200 headers and up to 3600 lines, enough for the
    // 400-product row to sell at least 100.
    o.headersPerMonth = 600;
    o.products = products;
    try {
        Demo::createDemoDatabase(o);
    } catch (const KeluError &e) {
        QFAIL(e.what());
    }
    const QString name = QStringLiteral("products");
    open(o.database, name);
    const int sold = scalar(QStringLiteral("SELECT COUNT(DISTINCT PROD_ID) FROM POS_SUB"), name).toInt();
    QVERIFY2(sold >= atLeast && sold <= products, qPrintable(QString::number(sold)));
    // A product keeps one name and one category; the categories are the shop's.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT PROD_ID FROM POS_SUB GROUP BY PROD_ID "
                                   "HAVING COUNT(DISTINCT PROD_NAME) > 1 OR COUNT(DISTINCT PD_ITEMID) > 1)"),
                    name),
             QStringLiteral("0"));
    // Categories stay within 25.
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(DISTINCT PD_ITEMID) FROM POS_SUB"), name).toInt() <= 25);
    // Closing and removing the connection frees the name for the next data row.
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
    o.products = 0;
    // Zero products is refused by validate.
    QVERIFY(!Demo::validate(o).isEmpty());
}

void TestDemo::badOptionsAreRefused_data()
{
    QTest::addColumn<QString>("firstMonth");
    QTest::addColumn<int>("months");
    QTest::addColumn<int>("headers");
    QTest::addColumn<int>("lines");
    // Each row breaks one option while the others keep values that smallOptions accepts.
    QTest::newRow("month with dash") << "2003-01" << 1 << 10 << 1;
    QTest::newRow("month 13") << "2003/13" << 1 << 10 << 1;
    QTest::newRow("blank month") << "    /  " << 1 << 10 << 1;
    QTest::newRow("no months") << "2003/01" << 0 << 10 << 1;
    QTest::newRow("no headers") << "2003/01" << 1 << 0 << 1;
    QTest::newRow("no lines") << "2003/01" << 1 << 10 << 0;
    QTest::newRow("ten lines") << "2003/01" << 1 << 10 << 10;
}

void TestDemo::badOptionsAreRefused()
{
    QFETCH(QString, firstMonth);
    QFETCH(int, months);
    QFETCH(int, headers);
    QFETCH(int, lines);
    DemoOptions o = smallOptions(m_tmp.filePath(QStringLiteral("bad.fdb")), 1);
    o.firstMonth = firstMonth;
    o.months = months;
    o.headersPerMonth = headers;
    o.linesPerHeader = lines;
    // A refused option gives a validate message, a KeluError from createDemoDatabase and no file
    // on disk.
    QVERIFY(!Demo::validate(o).isEmpty());
    QVERIFY_THROWS_EXCEPTION(KeluError, Demo::createDemoDatabase(o));
    QVERIFY(!QFile::exists(o.database));
}

void TestDemo::programRefusesExistingFileWithoutForce()
{
    // KELU_BIN_DIR comes from the build and points at the built program.
    const QString program = QStringLiteral(KELU_BIN_DIR "/kelu-demo-gen");
    const QString path = m_tmp.filePath(QStringLiteral("cli.fdb"));
    {
        // A 14-byte file that is not a database, so an unchanged size shows it was left untouched.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database");
    }
    const QStringList common{QStringLiteral("--database"), path, QStringLiteral("--months"), QStringLiteral("1"),
                             QStringLiteral("--headers-per-month"), QStringLiteral("20")};
    QProcess p;
    p.start(program, common);
    // Waits up to 60 seconds for each run.
    QVERIFY(p.waitForFinished(60000));
    // Without --force an existing file gives exit code 2, a message naming --force, and the file
    // unchanged.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(p.readAllStandardError().contains("--force"), "the message names --force");
    QCOMPARE(QFileInfo(path).size(), qint64(14));

    // With --force the same file is overwritten by a real database, so it grows past 14 bytes.
    p.start(program, common + QStringList{QStringLiteral("--force")});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QVERIFY(QFileInfo(path).size() > 14);

    // Leaving out --database also gives exit code 2 and a message naming the option.
    p.start(program, {QStringLiteral("--months"), QStringLiteral("1")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("--database"));
}

// Runs the tests under a QCoreApplication with no GUI; the moc include supplies the slot metadata
// for this class.
QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
