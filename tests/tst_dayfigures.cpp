// What a day tells: receipts, average ticket, weekday and the unusual days,
// on a shop whose regular weeks hold one planted high, low and missing day.
#include "daydetail.h"
#include "calendar.h"
#include "dayfigures.h"
#include "fixture.h"
#include "numberformat.h"
#include "reportpipeline.h"
#include "udm.h"

#include <QtTest>
#include <memory>

using DayFigures::Flag;

Q_DECLARE_METATYPE(DayFigures::Flag)

namespace {
const QDate DataStart(2003, 1, 1);
const QDate DataEnd(2003, 3, 31);
const QDate PlantedHigh(2003, 3, 8);    // a Saturday
const QDate PlantedLow(2003, 3, 12);    // a Wednesday
const QDate PlantedMissing(2003, 3, 18); // a Tuesday
const QDate EarlyMissing(2003, 1, 16);   // a Thursday after two with takings
const QDate OddCodes(2003, 3, 5);        // a Wednesday with an X header and one without amount
const QDate AfterAll(2003, 12, 31);

// A regular day: each weekday its own level, moved by 0, 30, 60 or 30 over
// the weeks; Monday 1000 to Sunday 1800.
qint64 regularTakings(const QDate &d)
{
    static const int base[] = {1000, 1100, 1200, 1300, 1500, 2000, 1800};
    static const int move[] = {0, 30, 60, 30};
    return base[d.dayOfWeek() - 1] + move[(DataStart.daysTo(d) / 7) % 4];
}
int regularReceipts(const QDate &d) { return 2 + d.dayOfWeek() % 3; }

QString units(qint64 u) { return u == DayFigures::NoTicket ? QString() : NumberFormat::fromUnitsText(u); }
qint64 one(qint64 whole) { return whole * NumberFormat::UnitsPerOne; }
} // namespace

class TestDayFigures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unusualDays_data();
    void unusualDays();
    void receiptsAndTicket_data();
    void receiptsAndTicket();
    void monthAgainstFixture();
    void spread_data();
    void spread();
    void averageTicket_data();
    void averageTicket();
    void pipelineAgrees();

private:
    std::unique_ptr<FbFixture> m_fx;
    std::unique_ptr<TDM> m_dm;
    QMap<QDate, qint64> m_takings; // whole units, as planted
    QMap<QDate, int> m_receipts;
};

void TestDayFigures::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    FbFixture &fx = *m_fx;
    for (QDate d = DataStart; d <= DataEnd; d = d.addDays(1)) {
        if (d == PlantedMissing || d == EarlyMissing)
            continue;
        const qint64 takings = d == PlantedHigh ? 5000 : d == PlantedLow ? 400 : regularTakings(d);
        const int receipts = regularReceipts(d);
        const QString date = d.toString(QStringLiteral("yyyy/MM/dd"));
        for (int r = 1; r < receipts; ++r)
            fx.addSale(date, QStringLiteral("Y"), QStringLiteral("100"));
        fx.addSale(date, QStringLiteral("N"), QString::number(takings - 100 * (receipts - 1)));
        m_takings[d] = takings;
        m_receipts[d] = receipts;
    }
    // A code beyond Y, N and U counts as the subtotal counts it, and a
    // header without amount is a receipt of nothing (the day's receipt list
    // shows it).
    const QString odd = OddCodes.toString(QStringLiteral("yyyy/MM/dd"));
    fx.addSale(odd, QStringLiteral("X"), QStringLiteral("5"), QStringLiteral("002"));
    fx.exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, "
                           "REL_SAL) VALUES (?, 'NULL1', '11:00:00', '01', 'A', '001', 'Y', NULL)"),
            {odd});
    m_takings[OddCodes] += 5;
    m_receipts[OddCodes] += 2;
    fx.addBill(odd, QStringLiteral("500"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    m_dm = std::make_unique<TDM>(fx.options());
    QCOMPARE(m_dm->startupError(), QString());
}

void TestDayFigures::cleanupTestCase()
{
    m_dm.reset();
    m_fx.reset();
}

void TestDayFigures::unusualDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<Flag>("flag");
    QTest::addColumn<QString>("reason");
    QTest::newRow("planted high") << PlantedHigh << AfterAll << Flag::High
                                  << QStringLiteral("比前 8 個星期六的中位數 2,030.00 高 146%");
    QTest::newRow("planted low") << PlantedLow << AfterAll << Flag::Low
                                 << QStringLiteral("比前 8 個星期三的中位數 1,230.00 低 67%");
    QTest::newRow("planted missing") << PlantedMissing << AfterAll << Flag::Missing
                                     << QStringLiteral("無營業資料（前 8 個星期二都有）");
    QTest::newRow("an ordinary day") << QDate(2003, 3, 10) << AfterAll << Flag::None << QString();
    QTest::newRow("the week after the high day") << QDate(2003, 3, 15) << AfterAll << Flag::None << QString();
    QTest::newRow("the missing day is no history") << QDate(2003, 3, 25) << AfterAll << Flag::None << QString();
    QTest::newRow("start of the data") << DataStart << AfterAll << Flag::None
                                       << QStringLiteral("歷史不足（前 8 個星期三只有 0 個有營業）");
    QTest::newRow("three weeks of data") << QDate(2003, 1, 22) << AfterAll << Flag::None
                                         << QStringLiteral("歷史不足（前 8 個星期三只有 3 個有營業）");
    // A day without takings is judged only on history, and says so.
    QTest::newRow("no takings, short history") << EarlyMissing << AfterAll << Flag::None
                                               << QStringLiteral("歷史不足（前 8 個星期四只有 2 個有營業）");
    QTest::newRow("four weeks are enough") << QDate(2003, 1, 29) << AfterAll << Flag::None << QString();
    QTest::newRow("before the data: nothing to say") << QDate(2002, 12, 31) << AfterAll << Flag::None << QString();
    QTest::newRow("today is not over") << PlantedMissing << PlantedMissing << Flag::None
                                       << QStringLiteral("今天尚未結束，不判斷");
    QTest::newRow("a day to come is not missing") << PlantedMissing << PlantedMissing.addDays(-1) << Flag::None
                                                  << QString();
}

void TestDayFigures::unusualDays()
{
    QFETCH(QDate, date);
    QFETCH(QDate, today);
    QFETCH(Flag, flag);
    QFETCH(QString, reason);
    const DayFigures::Period p = DayFigures::read(m_dm->PosServer, date, {}, false, today);
    QCOMPARE(p.days.size(), date.daysInMonth());
    const DayFigures::Day &d = p.days.at(date.day() - 1);
    QCOMPARE(d.date, date);
    QCOMPARE(d.reason, reason);
    QCOMPARE(d.flag, flag);
    // Exactly the planted days are flagged in their month.
    if (today == AfterAll && date.month() == 3) {
        QList<QDate> flagged;
        for (const DayFigures::Day &day : p.days) {
            if (day.flag != Flag::None)
                flagged << day.date;
        }
        QCOMPARE(flagged, (QList<QDate>{PlantedHigh, PlantedLow, PlantedMissing}));
    }
}

void TestDayFigures::receiptsAndTicket_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<bool>("sales");
    QTest::addColumn<int>("receipts");
    QTest::addColumn<QString>("avgTicket");
    QTest::addColumn<QString>("subtotal");
    QTest::newRow("three receipts, a third of a cent") << QDate(2003, 3, 3) << "" << false << 3 << "333.33" << "1000";
    QTest::newRow("a code beyond Y, N, U and no amount") << OddCodes << "" << false << 4 << "308.75" << "1235";
    QTest::newRow("sales bills are no takings") << OddCodes << "" << true << 4 << "308.75" << "1735";
    QTest::newRow("one cashier") << OddCodes << "002" << false << 1 << "5" << "5";
    QTest::newRow("a day without receipts") << PlantedMissing << "" << false << 0 << "" << "0";
}

void TestDayFigures::receiptsAndTicket()
{
    QFETCH(QDate, date);
    QFETCH(QString, cashier);
    QFETCH(bool, sales);
    QFETCH(int, receipts);
    QFETCH(QString, avgTicket);
    QFETCH(QString, subtotal);
    MonthSearch::Filters filters;
    filters.cashier = cashier;
    const DayFigures::Period p = DayFigures::read(m_dm->PosServer, date, filters, sales, AfterAll);
    const DayFigures::Day &d = p.days.at(date.day() - 1);
    QCOMPARE(d.receipts, qint64(receipts));
    QCOMPARE(units(d.avgTicket), avgTicket);
    QCOMPARE(NumberFormat::fromUnitsText(d.subtotal), subtotal);
    QCOMPARE(d.weekday, Calendar::weekdayText(date));
    // As many as the day's receipt list holds.
    const DayDetail::Detail detail = DayDetail::read(m_dm->PosServer, date.toString(QStringLiteral("yyyy/MM/dd")), filters);
    QCOMPARE(qint64(detail.receipts.size()), d.receipts);
}

void TestDayFigures::monthAgainstFixture()
{
    const QDate march(2003, 3, 1);
    const DayFigures::Period p = DayFigures::read(m_dm->PosServer, march, {}, false, AfterAll);
    qint64 takings = 0, receipts = 0;
    QStringList weekdays;
    for (const DayFigures::Day &d : p.days) {
        QCOMPARE(d.receipts, qint64(m_receipts.value(d.date)));
        QCOMPARE(d.takings, one(m_takings.value(d.date)));
        takings += m_takings.value(d.date);
        receipts += m_receipts.value(d.date);
        if (d.date.day() <= 7)
            weekdays << d.weekday;
    }
    QCOMPARE(weekdays, QStringList({"六", "日", "一", "二", "三", "四", "五"}));
    QCOMPARE(p.receipts, receipts);
    QCOMPARE(p.takings, one(takings));
    QCOMPARE(p.avgTicket, DayFigures::averageTicket(one(takings), receipts));
}

// The judgement itself on figures made here: a history of equal days (no
// spread at all) and one of days without takings worth a unit.
void TestDayFigures::spread_data()
{
    QTest::addColumn<qint64>("history"); // whole units, each of the 8 weeks
    QTest::addColumn<QString>("day");
    QTest::addColumn<Flag>("flag");
    QTest::addColumn<QString>("reason");
    QTest::newRow("equal weeks, 14% up") << qint64(1000) << "1140" << Flag::None << QString();
    QTest::newRow("equal weeks, 16% up") << qint64(1000) << "1160" << Flag::High
                                         << QStringLiteral("比前 8 個星期一的中位數 1,000.00 高 16%");
    QTest::newRow("equal weeks, 16% down") << qint64(1000) << "840" << Flag::Low
                                           << QStringLiteral("比前 8 個星期一的中位數 1,000.00 低 16%");
    QTest::newRow("weeks of nothing, 2 up") << qint64(0) << "2" << Flag::None << QString();
    QTest::newRow("weeks of nothing, 4.5 up") << qint64(0) << "4.5" << Flag::High
                                              << QStringLiteral("比前 8 個星期一的中位數 0.00 高 4.50");
}

void TestDayFigures::spread()
{
    QFETCH(qint64, history);
    QFETCH(QString, day);
    QFETCH(Flag, flag);
    QFETCH(QString, reason);
    const QDate monday(2003, 3, 3);
    PeriodReport::Days days;
    PeriodReport::Figures f;
    f.hasHeaders = true;
    for (int week = 1; week <= DayFigures::HistoryWeeks; ++week) {
        f.a = one(history);
        days.history[monday.addDays(-7 * week).toString(QStringLiteral("yyyy/MM/dd"))] = f;
    }
    bool ok = false;
    f.a = NumberFormat::unitsOf(day, &ok);
    QVERIFY(ok);
    days.days[monday.toString(QStringLiteral("yyyy/MM/dd"))] = f;
    const DayFigures::Judgement j = DayFigures::judge(days, monday, AfterAll);
    QCOMPARE(j.reason, reason);
    QCOMPARE(j.flag, flag);
}

void TestDayFigures::averageTicket_data()
{
    QTest::addColumn<QString>("takings");
    QTest::addColumn<int>("receipts");
    QTest::addColumn<QString>("average");
    QTest::newRow("half a cent rounds up") << "0.05" << 2 << "0.03";
    QTest::newRow("below half a cent") << "0.0149" << 1 << "0.01";
    QTest::newRow("a day of returns") << "-0.05" << 2 << "-0.03";
    QTest::newRow("no receipts") << "0" << 0 << "";
    QTest::newRow("receipts of nothing") << "0" << 3 << "0";
}

void TestDayFigures::averageTicket()
{
    QFETCH(QString, takings);
    QFETCH(int, receipts);
    QFETCH(QString, average);
    bool ok = false;
    const qint64 t = NumberFormat::unitsOf(takings, &ok);
    QVERIFY(ok);
    QCOMPARE(units(DayFigures::averageTicket(t, receipts)), average);
}

// kelu-report's table and the window's figures are one: the pipeline's
// columns hold what DayFigures::read gives, the usual columns unchanged.
void TestDayFigures::pipelineAgrees()
{
    ReportPipeline::Request request;
    request.range = {QDate(2003, 3, 1), QDate(2003, 3, 31)};
    request.oneMonth = true;
    request.shops = QStringList{QStringLiteral("Velmok")};
    request.store = m_fx->storePath();
    request.today = AfterAll;
    const ReportTable plain = ReportPipeline::table(request, ReportPipeline::read(request));
    request.kpi = true;
    const ReportTable kpi = ReportPipeline::table(request, ReportPipeline::read(request));
    QCOMPARE(kpi.columns, (QStringList{"day", "Y", "N", "U", "S", "A", "receipts", "avg_ticket", "weekday", "flag",
                                       "flag_reason"}));
    QCOMPARE(kpi.rows.size(), plain.rows.size());
    const DayFigures::Period p = DayFigures::read(m_dm->PosServer, request.range.first, {}, false, AfterAll);
    // For people: the window's words.
    const ReportTable zh = kpi.withChineseHeadings();
    for (int r = 0; r < kpi.rows.size(); ++r) {
        const QVector<ReportTable::Cell> &row = kpi.rows.at(r);
        for (int c = 0; c < plain.columns.size(); ++c)
            QCOMPARE(row.at(c).text, plain.rows.at(r).at(c).text);
        if (r == p.days.size()) {
            QCOMPARE(row.at(6).text, QString::number(p.receipts));
            QCOMPARE(row.at(7).text, units(p.avgTicket));
            continue;
        }
        const DayFigures::Day &d = p.days.at(r);
        QCOMPARE(row.at(6).text, QString::number(d.receipts));
        QCOMPARE(row.at(7).text, units(d.avgTicket));
        QCOMPARE(row.at(8).text, Calendar::weekdayCode(d.date));
        QCOMPARE(row.at(9).text, DayFigures::flagCode(d.flag));
        QCOMPARE(row.at(10).text, d.reason);
        QCOMPARE(zh.rows.at(r).at(8).text, d.weekday);
        QCOMPARE(zh.rows.at(r).at(9).text, DayFigures::flagText(d.flag));
    }
}

QTEST_GUILESS_MAIN(TestDayFigures)
#include "tst_dayfigures.moc"
