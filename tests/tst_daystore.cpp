// The store of closed days: what it gives equals what the shop gives, it
// follows changed days within the re-check window (and all with verify-all),
// and a store that cannot be used is said, never shown as figures.
#include "connectionstore.h"
#include "daystore.h"
#include "fixture.h"
#include "keluerror.h"
#include "namedconnection.h"
#include "reportpipeline.h"
#include "salesanalysis.h"
#include "why.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QThread>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {
// A second shop, to add up.
std::unique_ptr<FbFixture> second;

void sync(FbFixture &fx, const QString &storePath, const QString &shop, const QDate &today, bool verifyAll = false,
          const QString &connection = QStringLiteral("Velmok"))
{
    DayStore::Store store(storePath, true);
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("t-")), connection, fx.storePath());
    conn.connect();
    DayStore::SyncOptions options;
    options.today = today;
    options.verifyAll = verifyAll;
    store.sync(shop, conn, options);
    conn.close();
}

ReportPipeline::Request request(FbFixture &fx, const QString &from, const QString &to)
{
    ReportPipeline::Request r;
    PeriodReport::parseMonth(from, &r.range.first);
    QDate last;
    PeriodReport::parseMonth(to, &last);
    r.range.last = last.addMonths(1).addDays(-1);
    r.oneMonth = from == to;
    r.shops = {QStringLiteral("Velmok")};
    r.store = fx.storePath();
    r.today = QDate(2026, 12, 14);
    return r;
}

// The report's JSON without the keys that say where it came from.
QJsonObject report(const ReportPipeline::Request &r)
{
    const ReportPipeline::Figures f = ReportPipeline::read(r);
    QJsonObject o = QJsonDocument::fromJson(ReportPipeline::json(r, f, ReportPipeline::table(r, f)).toUtf8()).object();
    o.remove(QStringLiteral("sources"));
    return o;
}

// The same of an analysis.
QJsonObject analysis(const ReportPipeline::Request &r, const SalesAnalysis::Query &q)
{
    const SalesAnalysis::Figures f = SalesAnalysis::read(r, q);
    QJsonObject o = QJsonDocument::fromJson(SalesAnalysis::json(r, q, f).toUtf8()).object();
    o.remove(QStringLiteral("sources"));
    return o;
}

void line(FbFixture &fx, const QString &date, const QString &no, int ord, const QVariant &prod, const QVariant &name,
          const QString &qty, const QString &amount, const QVariant &cost, const QVariant &top = {})
{
    fx.exec(QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, PROD_NAME, SAL_QTY, AMT, STD_COST, "
                           "TOP_ITEMID, MID_ITEMID, PD_ITEMID) VALUES (?, ?, ?, ?, ?, CAST(? AS NUMERIC(10,2)), "
                           "CAST(? AS NUMERIC(12,2)), CAST(? AS NUMERIC(12,2)), ?, 'M1', ?)"),
            {date, no, ord, prod, name, qty, amount, cost, top, prod});
}

// A connection of the test's own to the PostgreSQL server of
// KELU_TEST_PG_URL, on `database` (its own when empty).
QSqlDatabase pgConnection(const QString &name, const QString &database = QString())
{
    const QUrl url(qEnvironmentVariable("KELU_TEST_PG_URL"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    db.setDatabaseName(database.isEmpty() ? url.path().mid(1) : database);
    db.setUserName(url.userName());
    db.setPassword(url.password());
    if (!db.open())
        qFatal("PostgreSQL: %s", qPrintable(db.lastError().text()));
    return db;
}

QString total(const ReportPipeline::Request &r)
{
    return QString::number(report(r).value(QStringLiteral("total")).toObject().value(QStringLiteral("A")).toDouble(), 'f', 2);
}
} // namespace

class TestDayStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storeEqualsLive_data();
    void storeEqualsLive();
    void analysisEqualsLive_data();
    void analysisEqualsLive();
    void whyEqualsLive_data();
    void whyEqualsLive();
    void changedDays();
    void killedSync();
    void unusableStore_data();
    void unusableStore();
    void shopDownShowsStoredDays();
    void readOnlyStore();

private:
    std::unique_ptr<FbFixture> m_fx;
    QString m_pg;       // a chain's store: a PostgreSQL database of this run, both shops synced whole
    QString m_pgName;
    QString m_partial; // synced up to 2003/01/14: the rest is read live
    QString m_whole;   // every day of the fixture stored
};

void TestDayStore::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    fx.addSale(QStringLiteral("2003/01/02"), QStringLiteral("Y"), QStringLiteral("100.10"));
    fx.addSale(QStringLiteral("2003/01/02"), QStringLiteral("N"), QStringLiteral("40"), QStringLiteral("002"),
               QStringLiteral("02"), QStringLiteral("B"));
    fx.addSale(QStringLiteral("2003/01/03"), QStringLiteral("U"), QStringLiteral("12.50"), QStringLiteral("001 "));
    fx.addSale(QStringLiteral("2003/01/03"), QStringLiteral("X"), QStringLiteral("7"));
    // A return, and a header without time, cashier or code.
    fx.addSale(QStringLiteral("2003/01/13"), QStringLiteral("Y"), QStringLiteral("-30"));
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, REL_SAL) VALUES ('2003/01/13', 'T1', 5)"));
    // Days after the partial store's last one, a date that is no grid day
    // and one the calendar lacks.
    fx.addSale(QStringLiteral("2003/01/20"), QStringLiteral("Y"), QStringLiteral("60"), QStringLiteral("002"));
    fx.addSale(QStringLiteral("2003/01/5"), QStringLiteral("Y"), QStringLiteral("3"));
    fx.addSale(QStringLiteral("2003/02/30"), QStringLiteral("N"), QStringLiteral("9"));
    fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("80"));
    fx.addBill(QStringLiteral("2003/01/02"), QStringLiteral("500"));
    fx.addReturn(QStringLiteral("2003/01/02"), QStringLiteral("20"));
    fx.addBill(QStringLiteral("2003/01/04"), QStringLiteral("70")); // a day without takings
    fx.addBill(QStringLiteral("2003/01/20"), QStringLiteral("11"));
    // 2,001 headers of 9,999,999,999.99 on one day: past 10^13.
    fx.exec(QStringLiteral(
        "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, SALES_ID, MCH_NO, CO_CODE, REL_SAL) "
        "WITH RECURSIVE R AS (SELECT 1 AS N FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 50), "
        "T AS (SELECT (A.N - 1) * 50 + B.N AS N FROM R A CROSS JOIN R B) "
        "SELECT '2003/02/10', 'B' || N, '08:00:00', '003', '03', 'Y', 9999999999.99 FROM T WHERE N <= 2001"));
    // Sale lines: two of one product on one receipt, one without cost, a
    // return, a product renamed later, a header without time or codes,
    // and the 2,001 big headers' lines.
    const QVariant none(QMetaType::fromType<QString>());
    line(fx, QStringLiteral("2003/01/02"), QStringLiteral("1"), 1, QStringLiteral("P1"), QStringLiteral("奶茶"),
         QStringLiteral("2"), QStringLiteral("60"), QStringLiteral("10"), QStringLiteral("T1"));
    line(fx, QStringLiteral("2003/01/02"), QStringLiteral("1"), 2, QStringLiteral("P2"), QStringLiteral("綠茶"),
         QStringLiteral("1"), QStringLiteral("40.10"), none, QStringLiteral("T1"));
    line(fx, QStringLiteral("2003/01/02"), QStringLiteral("1"), 3, QStringLiteral("P1"), QStringLiteral("奶茶"),
         QStringLiteral("1"), QStringLiteral("30"), QStringLiteral("10"), QStringLiteral("T1"));
    line(fx, QStringLiteral("2003/01/02"), QStringLiteral("2"), 1, QStringLiteral("P2"), QStringLiteral("綠茶"),
         QStringLiteral("1"), QStringLiteral("40"), QStringLiteral("15"), QStringLiteral("T2"));
    line(fx, QStringLiteral("2003/01/03"), QStringLiteral("3"), 1, QStringLiteral("P2"), QStringLiteral("綠茶"),
         QStringLiteral("1"), QStringLiteral("12.50"), QStringLiteral("5"), QStringLiteral("T2"));
    line(fx, QStringLiteral("2003/01/13"), QStringLiteral("5"), 1, QStringLiteral("P1"), QStringLiteral("奶茶"),
         QStringLiteral("-1"), QStringLiteral("-30"), QStringLiteral("10"), QStringLiteral("T1"));
    line(fx, QStringLiteral("2003/01/13"), QStringLiteral("T1"), 1, none, none, QStringLiteral("1"), QStringLiteral("5"),
         none);
    line(fx, QStringLiteral("2003/01/20"), QStringLiteral("6"), 1, QStringLiteral("P1"), QStringLiteral("珍珠奶茶"),
         QStringLiteral("1"), QStringLiteral("60"), QStringLiteral("12"), QStringLiteral("T1"));
    line(fx, QStringLiteral("2003/02/30"), QStringLiteral("8"), 1, QStringLiteral("P2"), QStringLiteral("綠茶"),
         QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("T2"));
    // A line on the date that is no grid day: its month's products count it.
    line(fx, QStringLiteral("2003/01/5"), QStringLiteral("7"), 1, QStringLiteral("P2"), QStringLiteral("綠茶"),
         QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("T2"));
    fx.exec(QStringLiteral(
        "INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, PROD_NAME, SAL_QTY, AMT, STD_COST, TOP_ITEMID) "
        "SELECT SAL_DATE, SAL_NO, 1, 'P9', '大單', 1, REL_SAL, 0.01, 'T9' FROM POS_MASTER WHERE SAL_DATE = '2003/02/10'"));
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("Bea"));
    fx.addShift(QStringLiteral("B"), QStringLiteral("晚班"));
    fx.db().close();

    second = std::make_unique<FbFixture>();
    second->addSale(QStringLiteral("2003/01/02"), QStringLiteral("Y"), QStringLiteral("1.25"));
    line(*second, QStringLiteral("2003/01/02"), QStringLiteral("1"), 1, QStringLiteral("P1"), QStringLiteral("奶茶"),
         QStringLiteral("1"), QStringLiteral("1.25"), QStringLiteral("1"), QStringLiteral("T1"));
    second->addSale(QStringLiteral("2003/01/21"), QStringLiteral("U"), QStringLiteral("2"));
    // The first shop's odd dates again, and bills on a day with takings
    // only at the first shop: they count at neither.
    second->addSale(QStringLiteral("2003/01/5"), QStringLiteral("N"), QStringLiteral("4"));
    second->addSale(QStringLiteral("2003/02/30"), QStringLiteral("Y"), QStringLiteral("6"));
    second->addBill(QStringLiteral("2003/01/02"), QStringLiteral("8"));
    second->addBill(QStringLiteral("2003/01/03"), QStringLiteral("900"));
    second->db().close();
    ParamList params = ConnectionStore(fx.storePath()).load(QStringLiteral("Velmok"));
    params.setValue(QStringLiteral("Database"), second->database());
    ConnectionStore(fx.storePath()).save(QStringLiteral("Second"), params);

    m_partial = fx.dir() + QStringLiteral("partial.sqlite");
    m_whole = fx.dir() + QStringLiteral("whole.sqlite");
    // The server scripts/pg-server-start starts: a database of this run's.
    if (qEnvironmentVariableIsEmpty("KELU_TEST_PG_URL"))
        QFAIL("KELU_TEST_PG_URL is not set: start scripts/pg-server-start DIR and source DIR/env");
    m_pgName = QStringLiteral("kelu_t_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    {
        QSqlDatabase db = pgConnection(QStringLiteral("pg-admin"));
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + m_pgName));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
    QUrl url(qEnvironmentVariable("KELU_TEST_PG_URL"));
    url.setPath(QLatin1Char('/') + m_pgName);
    m_pg = url.toString();
    for (const QString &shop : {QStringLiteral("Velmok"), QStringLiteral("Second")}) {
        sync(fx, m_partial, shop, QDate(2003, 1, 15), false, shop);
        sync(fx, m_whole, shop, QDate(2003, 3, 5), false, shop);
        sync(fx, m_pg, shop, QDate(2003, 3, 5), false, shop);
    }
}

void TestDayStore::cleanupTestCase()
{
    second.reset();
    if (m_pgName.isEmpty())
        return;
    {
        QSqlDatabase db = pgConnection(QStringLiteral("pg-admin"));
        QSqlQuery(db).exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_pgName);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
}

void TestDayStore::storeEqualsLive_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("options"); // sales kpi compare weekday cashier= register= shift= two per-shop
    QTest::newRow("a month") << "2003/01" << "2003/01" << "";
    QTest::newRow("with sales") << "2003/01" << "2003/01" << "sales";
    QTest::newRow("the 30th and past 10^13") << "2003/02" << "2003/02" << "sales";
    QTest::newRow("kpi") << "2003/02" << "2003/02" << "kpi";
    QTest::newRow("compare by weekday") << "2003/02" << "2003/02" << "compare weekday";
    QTest::newRow("a range by day") << "2003/01" << "2003/02" << "day";
    QTest::newRow("a range by month") << "2002/12" << "2003/03" << "";
    QTest::newRow("a cashier, blanks aside") << "2003/01" << "2003/01" << "cashier=001";
    QTest::newRow("register and shift") << "2003/01" << "2003/01" << "register=02 shift=B sales";
    QTest::newRow("two shops, each and all") << "2003/01" << "2003/01" << "two per-shop";
    QTest::newRow("two shops added up, by day, sales") << "2003/01" << "2003/02" << "two day sales";
    QTest::newRow("two shops added up, by month") << "2002/12" << "2003/03" << "two";
    QTest::newRow("two shops, kpi") << "2003/02" << "2003/02" << "two kpi";
    QTest::newRow("two shops, register, shift and sales") << "2003/01" << "2003/02" << "two day register=02 shift=B sales";
}

void TestDayStore::storeEqualsLive()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, options);
    ReportPipeline::Request r = request(*m_fx, from, to);
    for (const QString &o : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (o == QLatin1String("sales"))
            r.sales = true;
        else if (o == QLatin1String("kpi"))
            r.kpi = true;
        else if (o == QLatin1String("compare"))
            r.compare = ReportPipeline::Request::Compare::PreviousMonth;
        else if (o == QLatin1String("weekday"))
            r.compareBy = PeriodReport::Match::Weekday;
        else if (o == QLatin1String("day"))
            r.byDay = true;
        else if (o == QLatin1String("two"))
            r.shops << QStringLiteral("Second");
        else if (o == QLatin1String("per-shop"))
            r.perShop = true;
        else if (o.startsWith(QLatin1String("cashier=")))
            r.filters.cashier = o.mid(8);
        else if (o.startsWith(QLatin1String("register=")))
            r.filters.reg = o.mid(9);
        else if (o.startsWith(QLatin1String("shift=")))
            r.filters.shift = o.mid(6);
    }
    r.source = DayStore::Source::Live;
    const QJsonObject live = report(r);
    QVERIFY(live.contains(QStringLiteral("total")));
    // Stored days up to 2003/01/14 and the shop's after them.
    r.source = DayStore::Source::Auto;
    r.dayStore = m_partial;
    QCOMPARE(report(r), live);
    // Every day stored: the shop is not connected at all.
    r.source = DayStore::Source::Store;
    r.dayStore = m_whole;
    r.store = m_fx->dir() + QStringLiteral("no-connections.ini");
    QCOMPARE(report(r), live);
    // The same from a chain's PostgreSQL store.
    r.dayStore = m_pg;
    QCOMPARE(report(r), live);
}

void TestDayStore::analysisEqualsLive_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("options"); // products categories=top|mid|pd hours people=cashier|register|shift, filters, two, top=N
    QTest::newRow("products of a month") << "2003/01" << "2003/01" << "products";
    QTest::newRow("products past 10^13, the 30th") << "2003/01" << "2003/02" << "products";
    QTest::newRow("the first product and the rest") << "2003/01" << "2003/02" << "products top=1";
    QTest::newRow("categories, top") << "2003/01" << "2003/02" << "categories=top";
    QTest::newRow("categories, lowest") << "2003/01" << "2003/01" << "categories=pd";
    QTest::newRow("hours") << "2003/01" << "2003/02" << "hours";
    QTest::newRow("cashiers") << "2003/01" << "2003/02" << "people=cashier";
    QTest::newRow("shifts") << "2003/01" << "2003/01" << "people=shift";
    QTest::newRow("registers, one cashier") << "2003/01" << "2003/01" << "people=register cashier=002";
    QTest::newRow("products, register and shift") << "2003/01" << "2003/01" << "products register=02 shift=B";
    QTest::newRow("two shops' products") << "2003/01" << "2003/01" << "products two";
    QTest::newRow("two shops' cashiers") << "2003/01" << "2003/01" << "people=cashier two";
}

void TestDayStore::analysisEqualsLive()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, options);
    ReportPipeline::Request r = request(*m_fx, from, to);
    SalesAnalysis::Query q;
    for (const QString &o : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString value = o.section(QLatin1Char('='), 1);
        if (o == QLatin1String("products"))
            q.kind = SalesAnalysis::Kind::Products;
        else if (o.startsWith(QLatin1String("categories="))) {
            q.kind = SalesAnalysis::Kind::Categories;
            QVERIFY(SalesAnalysis::parseLevel(value, &q.level));
        }
        else if (o == QLatin1String("hours"))
            q.kind = SalesAnalysis::Kind::Hours;
        else if (o.startsWith(QLatin1String("people="))) {
            q.kind = SalesAnalysis::Kind::People;
            QVERIFY(SalesAnalysis::parseWho(value, &q.who));
        }
        else if (o.startsWith(QLatin1String("top=")))
            q.top = value.toInt();
        else if (o == QLatin1String("two"))
            r.shops << QStringLiteral("Second");
        else if (o.startsWith(QLatin1String("cashier=")))
            r.filters.cashier = value;
        else if (o.startsWith(QLatin1String("register=")))
            r.filters.reg = value;
        else if (o.startsWith(QLatin1String("shift=")))
            r.filters.shift = value;
    }
    r.source = DayStore::Source::Live;
    const QJsonObject live = analysis(r, q);
    QVERIFY(!live.value(QStringLiteral("rows")).toArray().isEmpty());
    r.source = DayStore::Source::Auto;
    r.dayStore = m_partial;
    QCOMPARE(analysis(r, q), live);
    r.source = DayStore::Source::Store;
    r.dayStore = m_whole;
    r.store = m_fx->dir() + QStringLiteral("no-connections.ini");
    QCOMPARE(analysis(r, q), live);
    r.dayStore = m_pg;
    QCOMPARE(analysis(r, q), live);
}

void TestDayStore::whyEqualsLive_data()
{
    QTest::addColumn<QString>("options"); // two, weekday, cashier=
    QTest::newRow("February against January") << "";
    QTest::newRow("two shops") << "two";
    QTest::newRow("28 days back") << "weekday";
    QTest::newRow("a cashier") << "cashier=001";
}

// Why February moved from January, read live and from the stores: the
// same figures, movers and sentence.
void TestDayStore::whyEqualsLive()
{
    QFETCH(QString, options);
    ReportPipeline::Request r = request(*m_fx, QStringLiteral("2003/02"), QStringLiteral("2003/02"));
    PeriodReport::Match match = PeriodReport::Match::DayOfMonth;
    for (const QString &o : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (o == QLatin1String("two"))
            r.shops << QStringLiteral("Second");
        else if (o == QLatin1String("weekday"))
            match = PeriodReport::Match::Weekday;
        else if (o.startsWith(QLatin1String("cashier=")))
            r.filters.cashier = o.mid(8);
    }
    const PeriodReport::Range before =
        PeriodReport::earlierRange(r.range.first, PeriodReport::Earlier::PreviousMonth, match);
    const QVector<SalesAnalysis::Who> people{SalesAnalysis::Who::Cashier, SalesAnalysis::Who::Register};
    auto why = [&] { return Why::json(Why::read(r, before, people)); };
    r.source = DayStore::Source::Live;
    const QJsonObject live = why();
    QVERIFY2(live.contains(QStringLiteral("sentence")), qPrintable(QJsonDocument(live).toJson()));
    r.source = DayStore::Source::Auto;
    r.dayStore = m_partial;
    QCOMPARE(why(), live);
    r.source = DayStore::Source::Store;
    r.dayStore = m_whole;
    r.store = m_fx->dir() + QStringLiteral("no-connections.ini");
    QCOMPARE(why(), live);
    r.dayStore = m_pg;
    QCOMPARE(why(), live);
}

// A sync killed part way: every day it wrote is whole, none is half
// written, and the next sync completes the store.
void TestDayStore::killedSync()
{
    FbFixture fx;
    // 1,000 days of 12 headers: written in many transactions.
    fx.exec(QStringLiteral(
        "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, SALES_ID, MCH_NO, CLASS_NO, CO_CODE, REL_SAL) "
        "WITH RECURSIVE R AS (SELECT 0 AS N FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 999), "
        "H AS (SELECT 1 AS K FROM RDB$DATABASE UNION ALL SELECT K + 1 FROM H WHERE K < 12), "
        "D AS (SELECT N, DATEADD(N DAY TO DATE '2001-01-01') AS T FROM R) "
        "SELECT EXTRACT(YEAR FROM T) || '/' || LPAD(EXTRACT(MONTH FROM T), 2, '0') || '/' || LPAD(EXTRACT(DAY FROM T), 2, '0'), "
        "N * 100 + K, '10:00:00', MOD(K, 3), MOD(K, 2), 'A', 'Y', N + K / 100.0 FROM D CROSS JOIN H"));
    fx.db().close();
    const QString path = fx.dir() + QStringLiteral("killed.sqlite");
    QProcess running;
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    running.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
               {QStringLiteral("--sync"), QStringLiteral("--store"), fx.storePath(), QStringLiteral("--connection"),
                QStringLiteral("Velmok"), QStringLiteral("--day-store"), path});
    QVERIFY(running.waitForStarted());
    // Killed as soon as some days are written.
    int written = 0;
    QElapsedTimer waited;
    waited.start();
    while (running.state() == QProcess::Running && waited.elapsed() < 120000) {
        if (QFile::exists(path)) {
            try {
                DayStore::Store peek(path, false);
                const ReportPipeline::Request r = request(fx, QStringLiteral("2001/01"), QStringLiteral("2003/12"));
                written = int(peek.read(QStringLiteral("Velmok"), r.range, {}, false, 0).days.size());
            } catch (const KeluError &) {
                // not yet a store
            }
            if (written > 0)
                break;
        }
        QThread::msleep(2);
    }
    const bool killed = running.state() == QProcess::Running;
    running.kill();
    running.waitForFinished();
    if (!killed)
        qInfo("the sync ended before it could be killed: only its days are checked");

    // Every day in the store is the shop's day, whole.
    ReportPipeline::Request r = request(fx, QStringLiteral("2001/01"), QStringLiteral("2003/12"));
    r.byDay = true;
    r.oneMonth = false;
    r.source = DayStore::Source::Live;
    const ReportPipeline::Figures live = ReportPipeline::read(r);
    {
        DayStore::Store store(path, false);
        const PeriodReport::Days stored = store.read(QStringLiteral("Velmok"), r.range, {}, false, 0);
        QVERIFY(!stored.days.isEmpty());
        for (auto it = stored.days.cbegin(); it != stored.days.cend(); ++it) {
            QVERIFY2(live.all.days.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(it->a, live.all.days.value(it.key()).a);
            QCOMPARE(it->receipts, live.all.days.value(it.key()).receipts);
        }
    }
    // The next sync (the lock of the killed one is stale) completes it.
    sync(fx, path, QStringLiteral("Velmok"), QDate::currentDate());
    r.source = DayStore::Source::Store;
    r.dayStore = path;
    const ReportPipeline::Figures after = ReportPipeline::read(r);
    QCOMPARE(after.all.days.size(), live.all.days.size());
    QCOMPARE(report(r), [&] {
        r.source = DayStore::Source::Live;
        return report(r);
    }());
}

// A header added to a stored day: seen after the next sync inside the
// re-check window, further back only after a check of every day.
void TestDayStore::changedDays()
{
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/01/02"), QStringLiteral("Y"), QStringLiteral("10"));
    fx.addSale(QStringLiteral("2003/03/01"), QStringLiteral("Y"), QStringLiteral("20"));
    const QString path = fx.dir() + QStringLiteral("days.sqlite");
    const QDate today(2003, 3, 10);
    sync(fx, path, QStringLiteral("Velmok"), today);
    ReportPipeline::Request r = request(fx, QStringLiteral("2003/01"), QStringLiteral("2003/03"));
    r.dayStore = path;
    r.source = DayStore::Source::Store;
    QCOMPARE(total(r), QStringLiteral("30.00"));

    fx.addSale(QStringLiteral("2003/01/02"), QStringLiteral("Y"), QStringLiteral("100")); // outside 35 days
    fx.addSale(QStringLiteral("2003/03/01"), QStringLiteral("N"), QStringLiteral("1000")); // inside
    fx.addSale(QStringLiteral("2003/03/05"), QStringLiteral("U"), QStringLiteral("5000")); // a day new to the store
    sync(fx, path, QStringLiteral("Velmok"), today);
    QCOMPARE(total(r), QStringLiteral("6030.00"));
    sync(fx, path, QStringLiteral("Velmok"), today, true);
    QCOMPARE(total(r), QStringLiteral("6130.00"));

    // Takings moved to another cashier, every sum alike: the nightly check
    // does not see it, a check of every day does.
    fx.exec(QStringLiteral("UPDATE POS_MASTER SET SALES_ID = '009' WHERE SAL_DATE = '2003/03/01' AND CO_CODE = 'N'"));
    r.filters.cashier = QStringLiteral("009");
    sync(fx, path, QStringLiteral("Velmok"), today);
    QCOMPARE(total(r), QStringLiteral("0.00"));
    sync(fx, path, QStringLiteral("Velmok"), today, true);
    QCOMPARE(total(r), QStringLiteral("1000.00"));
    r.filters.cashier.clear();

    // A day the shop no longer has goes from the store.
    fx.exec(QStringLiteral("DELETE FROM POS_MASTER WHERE SAL_DATE = '2003/03/05'"));
    sync(fx, path, QStringLiteral("Velmok"), today);
    QCOMPARE(total(r), QStringLiteral("1130.00"));

    // What sold follows a day summed again, in its month's sums too.
    line(fx, QStringLiteral("2003/03/01"), QStringLiteral("4"), 1, QStringLiteral("P1"), QStringLiteral("奶茶"),
         QStringLiteral("2"), QStringLiteral("1000"), QStringLiteral("400"));
    fx.addSale(QStringLiteral("2003/03/01"), QStringLiteral("Y"), QStringLiteral("1")); // the day's check changes
    sync(fx, path, QStringLiteral("Velmok"), today);
    SalesAnalysis::Query products;
    products.kind = SalesAnalysis::Kind::Products;
    const QJsonObject stored = analysis(r, products);
    QVERIFY(!stored.value(QStringLiteral("rows")).toArray().isEmpty());
    r.source = DayStore::Source::Live;
    QCOMPARE(stored, analysis(r, products));
}

void TestDayStore::unusableStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a store") << "garbage" << "file is not a database";
    QTest::newRow("a folder") << "folder" << "Cannot open the day store";
    QTest::newRow("another sync running") << "locked" << "Another sync of the day store";
    QTest::newRow("PostgreSQL stopped") << "pg-down" << "Cannot open the day store postgresql://kelu@127.0.0.1:";
    QTest::newRow("PostgreSQL, another sync of the shop running") << "pg-locked" << "Another sync of the day store";
}

// A clear error for a sync and for a read of the store alone; a report
// that may read the shop reads it live and says why.
void TestDayStore::unusableStore()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    FbFixture &fx = *m_fx;
    QString path = fx.dir() + QStringLiteral("unusable-") + kind;
    std::unique_ptr<QLockFile> held;
    QSqlDatabase holder; // holds the shop's sync lock on the server
    if (kind == QLatin1String("pg-down")) {
        // A port nothing listens on; the password never shows.
        path = QStringLiteral("postgresql://kelu:no-such-secret@127.0.0.1:1/kelu_days");
    } else if (kind == QLatin1String("pg-locked")) {
        path = m_pg;
        holder = pgConnection(QStringLiteral("pg-holder"), m_pgName);
        QVERIFY(QSqlQuery(holder).exec(QStringLiteral("SELECT pg_advisory_lock(hashtext('kelu-sync:Velmok'))")));
    } else if (kind == QLatin1String("garbage")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        sync(fx, path, QStringLiteral("Velmok"), QDate(2003, 1, 15));
        held = std::make_unique<QLockFile>(path + QStringLiteral(".sync-lock"));
        QVERIFY(held->tryLock());
    }
    try {
        DayStore::Store store(path, true);
        NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("t-")), QStringLiteral("Velmok"), fx.storePath());
        DayStore::SyncOptions options;
        options.lockWaitMs = 200;
        store.sync(QStringLiteral("Velmok"), conn, options);
        QFAIL("the sync went through");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(error), qPrintable(e.text()));
        QVERIFY(!e.text().contains(QStringLiteral("no-such-secret")));
    }
    if (holder.isValid()) {
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("pg-holder"));
    }
    if (kind.endsWith(QLatin1String("locked")))
        return; // the store itself is fine to read
    ReportPipeline::Request r = request(fx, QStringLiteral("2003/01"), QStringLiteral("2003/01"));
    r.dayStore = path;
    r.source = DayStore::Source::Store;
    QVERIFY_THROWS_EXCEPTION(KeluError, ReportPipeline::read(r));
    r.source = DayStore::Source::Auto;
    const ReportPipeline::Figures f = ReportPipeline::read(r);
    QVERIFY(f.sources.stored.isEmpty());
    QVERIFY2(f.notes.join(QLatin1Char('\n')).contains(QStringLiteral("is read live")), qPrintable(f.notes.join(QLatin1Char('\n'))));
    QVERIFY(!f.notes.join(QLatin1Char('\n')).contains(QStringLiteral("no-such-secret")));
    r.source = DayStore::Source::Live;
    QCOMPARE(ReportPipeline::table(r, f).rows.size(), ReportPipeline::table(r, ReportPipeline::read(r)).rows.size());
}

// A shop that cannot be reached shows its stored days, named with how far
// they go; without stored days it is left out as before.
void TestDayStore::shopDownShowsStoredDays()
{
    FbFixture &fx = *m_fx;
    ParamList params = ConnectionStore(fx.storePath()).load(QStringLiteral("Velmok"));
    params.setValue(QStringLiteral("Database"), QStringLiteral("127.0.0.1/1:/x.fdb"));
    ConnectionStore(fx.storePath()).save(QStringLiteral("Down"), params);
    ConnectionStore(fx.storePath()).save(QStringLiteral("NeverSynced"), params);
    const QString path = fx.dir() + QStringLiteral("down.sqlite");
    // Stored under the name of the shop that is down now.
    sync(fx, path, QStringLiteral("Down"), QDate(2003, 1, 15));
    ReportPipeline::Request r = request(fx, QStringLiteral("2003/01"), QStringLiteral("2003/01"));
    r.shops = {QStringLiteral("Down"), QStringLiteral("Second"), QStringLiteral("NeverSynced")};
    r.dayStore = path;
    r.skipUnreachable = true;
    r.storeStandsIn = true;
    const ReportPipeline::Figures f = ReportPipeline::read(r);
    QCOMPARE(f.shops, (QStringList{"Down", "Second"}));
    QCOMPARE(f.missingShops, QStringList{"NeverSynced"});
    QCOMPARE(f.sources.storeOnly, QStringList{"Down"});
    QVERIFY2(f.notes.contains(QStringLiteral("「Down」現在連不上：顯示 2003/01/14 以前的日結資料")),
             qPrintable(f.notes.join(QLatin1Char('\n'))));
    // Its stored days (to the 14th: 100.10 + 40 + 12.50 + 7 - 30 + 5) and
    // the second shop's month (1.25 + 2).
    const QJsonObject o = QJsonDocument::fromJson(ReportPipeline::json(r, f, ReportPipeline::table(r, f)).toUtf8()).object();
    QCOMPARE(o.value(QStringLiteral("total")).toObject().value(QStringLiteral("A")).toDouble(), 137.85);

    // Without the stand-in, the shop drops out as before.
    r.storeStandsIn = false;
    QCOMPARE(ReportPipeline::read(r).missingShops, (QStringList{"Down", "NeverSynced"}));

    // Once every asked day is stored, the shop is not asked at all: a
    // chain's closed year costs no connection per shop.
    sync(fx, path, QStringLiteral("Down"), QDate(2003, 2, 2)); // stored through a day after the month
    r.shops = {QStringLiteral("Down"), QStringLiteral("Second")};
    const ReportPipeline::Figures held = ReportPipeline::read(r);
    QCOMPARE(held.shops, (QStringList{"Down", "Second"}));
    QVERIFY(held.missingShops.isEmpty());
    ReportPipeline::Request live = r;
    live.shops = {QStringLiteral("Velmok"), QStringLiteral("Second")};
    live.source = DayStore::Source::Live;
    auto totalA = [](const ReportPipeline::Request &q, const ReportPipeline::Figures &f) {
        const QJsonObject o = QJsonDocument::fromJson(ReportPipeline::json(q, f, ReportPipeline::table(q, f)).toUtf8()).object();
        return o.value(QStringLiteral("total")).toObject().value(QStringLiteral("A")).toDouble();
    };
    const double liveA = totalA(live, ReportPipeline::read(live));
    QCOMPARE(totalA(r, held), liveA);
    // Both shops held: the store adds them up itself, to the same total.
    sync(fx, path, QStringLiteral("Second"), QDate(2003, 2, 2), false, QStringLiteral("Second"));
    const ReportPipeline::Figures summed = ReportPipeline::read(r);
    QVERIFY(summed.perShop.isEmpty());
    QCOMPARE(summed.shops, (QStringList{"Down", "Second"}));
    QCOMPARE(totalA(r, summed), liveA);
}

// A store that cannot be written: the sync says so and leaves it as it
// was; reports read it as before.
void TestDayStore::readOnlyStore()
{
    FbFixture &fx = *m_fx;
    const QString path = fx.dir() + QStringLiteral("read-only.sqlite");
    sync(fx, path, QStringLiteral("Velmok"), QDate(2003, 1, 15));
    auto contents = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = contents();
    QVERIFY(!before.isEmpty());
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QString program = QStringLiteral(KELU_BIN_DIR "/kelu-report");
    QStringList args{QStringLiteral("--sync"),       QStringLiteral("--store"), fx.storePath(),
                     QStringLiteral("--connection"), QStringLiteral("Velmok"),  QStringLiteral("--day-store"), path};
    if (::geteuid() == 0) {
        // Root writes any file: the sync runs without the capability that
        // lets it, as any other user would.
        args.prepend(program);
        args.prepend(QStringLiteral("--bounding-set=-dac_override"));
        program = QStringLiteral("setpriv");
    }
    QProcess p;
    p.start(program, args);
    QVERIFY2(p.waitForFinished(120000), qPrintable(p.errorString()));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() != 0, qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("read-only.sqlite")) && err.contains(QStringLiteral("readonly")), qPrintable(err));
    QCOMPARE(contents(), before);
    ReportPipeline::Request r = request(fx, QStringLiteral("2003/01"), QStringLiteral("2003/01"));
    r.dayStore = path;
    const ReportPipeline::Figures f = ReportPipeline::read(r);
    QVERIFY(f.sources.stored.contains(QStringLiteral("Velmok")));
    QVERIFY2(!f.notes.join(QLatin1Char('\n')).contains(QStringLiteral("is read live")), qPrintable(f.notes.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestDayStore)
#include "tst_daystore.moc"
