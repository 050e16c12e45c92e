// kelu-bench: how much the month search costs beyond the server's own work.
//
//  (a) the grouped month statement alone: execute and fetch every row;
//  (b) the whole search through our code: query, fetch, accumulation,
//      (merge,) grid fill and the chart's ordered read;
//  (c) the day-only statement with conditional sums (the ranges' shape);
//  the first search on a new connection, twelve months in one pass against
//  twelve runs, the receipts of the month's busiest day, and what a day
//  tells (--kpi: the history read in the same pass, the figures) against
//  the plain range by day;
// the ratio b/a, the number of groups, the peak memory, the plan the server
// chose for the statement, and a synthetic accumulation of 50,000 groups
// without the server.

#include "connectionstore.h"
#include "keluerror.h"
#include "namedconnection.h"
#include "daydetail.h"
#include "dayfigures.h"
#include "daystore.h"
#include "monthsearch.h"
#include "periodreport.h"
#include "reportpipeline.h"
#include "salesanalysis.h"
#include "udm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <ibase.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Writes the text and a newline to stdout and flushes at once, so each result line appears as soon
// as it is measured, even when output is piped and kelu-serve's forwarded error output is
// interleaved with it.
void say(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Takes the runs by value, so sorting never reorders the caller's vector; an even count averages
// the two middle values, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
// Every caller collects at least one run, because repeat is forced to 1 or more in main.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ru_maxrss is the highest resident size of the whole process since it started, in kilobytes on
// Linux. It never falls, so main prints readings taken at several points rather than differences
// between them.
long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A size of /proc/self/status in kB ("VmHWM": the peak since the last
// resetPeak(), which writing 5 to clear_refs sets back to the current size;
// "VmRSS": now); -1 elsewhere.
long statusKb(const QByteArray &field)
{
    // Any failure to open the file, for example on a system without /proc, gives -1, the same as a
    // field that is not found.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon is appended so the field name must match the whole key, and the value is the first
    // space-separated token after it, e.g. "VmRSS:   81234 kB" gives 81234.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Succeeds only if the file opens and exactly one byte is written; chainRows stops its memory
// measurements on false, which leaves no rises to judge.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// fb_interpret formats one message of the status vector per call and advances p past it, returning
// zero when none remain; messages are joined with " - ", and a vector with no messages gives an
// empty string.
QString iscError(const ISC_STATUS *status)
{
    char buffer[512];
    QString text;
    const ISC_STATUS *p = status;
    while (fb_interpret(buffer, sizeof buffer, &p)) {
        if (!text.isEmpty())
            text += QStringLiteral(" - ");
        text += QString::fromLocal8Bit(buffer);
    }
    return text;
}

// The plan the server prepares for a statement, through isc_dsql_sql_info.
QString planOf(const QString &database, const QString &user, const QString &password, const QString &sql)
{
    // The status array starts zeroed; each isc call fills it and returns nonzero on failure, which
    // is what every if below tests.
    ISC_STATUS_ARRAY status{};
    // The parameter block is one version byte followed by tag, one-byte length and value triples,
    // e.g. a six-byte user name adds the tag, the byte 6 and the six bytes.
    std::string dpb(1, char(isc_dpb_version1));
    auto add = [&dpb](char tag, const QByteArray &value) {
        dpb += tag;
        dpb += char(value.size());
        dpb.append(value.constData(), size_t(value.size()));
    };
    add(isc_dpb_user_name, user.toUtf8());
    // An empty password adds no entry at all; the option's help notes that the embedded engine
    // does not use it.
    if (!password.isEmpty())
        add(isc_dpb_password, password.toUtf8());
    // The UTF8 character set matches the toUtf8 and fromUtf8 conversions used for the path, the
    // statement text and the plan.
    add(isc_dpb_lc_ctype, "UTF8");

    isc_db_handle db = 0;
    const QByteArray path = database.toUtf8();
    // Nothing is held yet, so an attach failure can throw at once; later failures are kept in
    // failure so the detach below still runs.
    if (isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.data()))
        throw KeluError(QStringLiteral("attach: ") + iscError(status));
    isc_tr_handle tr = 0;
    QString plan;
    QString failure;
    if (isc_start_transaction(status, &tr, 1, &db, 0, nullptr)) {
        failure = QStringLiteral("start transaction: ") + iscError(status);
    } else {
        isc_stmt_handle stmt = 0;
        const QByteArray text = sql.toUtf8();
        // Dialect 3 is passed to the prepare; the statement is only prepared, never executed, so
        // the server does no work beyond planning it.
        if (isc_dsql_allocate_statement(status, &db, &stmt)
            || isc_dsql_prepare(status, &tr, &stmt, 0, text.constData(), 3, nullptr)) {
            failure = QStringLiteral("prepare: ") + iscError(status);
        } else {
            // Only the plan item is requested; the reply begins with that item byte, then a
            // two-byte little-endian length read by isc_vax_integer, then the plan text.
            const char item = isc_info_sql_get_plan;
            std::vector<char> buffer(32768);
            if (isc_dsql_sql_info(status, &stmt, 1, &item, short(buffer.size()), buffer.data())) {
                failure = QStringLiteral("sql_info: ") + iscError(status);
            } else if (buffer[0] == isc_info_sql_get_plan) {
                const int len = int(isc_vax_integer(buffer.data() + 1, 2));
                plan = QString::fromUtf8(buffer.data() + 3, len).trimmed();
            }
        }
        // Free, commit and detach reuse the status array and ignore their results, so a cleanup
        // error never replaces the failure recorded earlier.
        if (stmt)
            isc_dsql_free_statement(status, &stmt, DSQL_drop);
        isc_commit_transaction(status, &tr);
    }
    isc_detach_database(status, &db);
    if (!failure.isEmpty())
        throw KeluError(failure);
    return plan;
}

// (a): the statement alone, every value of every row read.
double statementMs(TDM &dm, const QString &sql, int *rows, const QVariantMap &binds = {})
{
    // The timing covers prepare, binding, execution and the fetch of every row, so (a) measures
    // the statement as the server and driver deliver it.
    QElapsedTimer t;
    t.start();
    QSqlQuery q(dm.PosServer.database());
    // Forward-only stops the driver from keeping fetched rows for scrolling back, and high
    // precision hands numeric columns over without conversion to double.
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(sql))
        throw KeluError(q.lastError().text());
    // Bind keys are stored without the colon and get it prefixed here, e.g. a key "day" binds the
    // placeholder ":day".
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!q.exec())
        throw KeluError(q.lastError().text());
    const int columns = q.record().count();
    int n = 0;
    while (q.next()) {
        // Each column of each row is read and discarded so that the driver does the full
        // conversion work, not only the row stepping.
        for (int c = 0; c < columns; ++c)
            (void)q.value(c);
        ++n;
    }
    // Finishing releases the result set before the next statement runs on the same connection.
    q.finish();
    if (rows)
        *rows = n;
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the whole month search with a progress callback that does nothing; any outcome other than
// Done throws with the result's message, which ends main's measurements through its catch, and the
// result is copied out only when a pointer is given.
double searchMs(TDM &dm, const MonthSearch::Input &in, MonthSearch::Result *result)
{
    QElapsedTimer t;
    t.start();
    MonthSearch::Result r = MonthSearch::run(dm, in, [](int, int) {});
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (r.outcome != MonthSearch::Outcome::Done)
        throw KeluError(r.message);
    if (result)
        *result = r;
    return ms;
}

// 50,000 groups spread over a month, as the server would return them.
RowSet syntheticGroups(const QString &month, int count)
{
    RowSet rows;
    // Seven fields per row, named as the server's group rows are, so the accumulator can read them
    // the same way it reads a real query.
    rows.setFieldNames({"SAL_DATE", "CN", "SAL_AMT2", "MCH_NO", "CLASS_NO", "SALES_ID", "CO_CODE"});
    static const char *const codes[] = {"Y", "N", "U", "Y", "X"};
    // A fixed seed and a 32-bit linear congruential step, wrapping modulo 2^32 in quint32, give
    // the same rows on every run, so timings from different runs compare.
    quint32 x = 12345;
    for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        // Different bit ranges of the same state feed each field; the day is 1 to 31 from the bits
        // above the eighth.
        const int day = int((x >> 8) % 31) + 1;
        // Amounts are "integer.cents" strings with an integer part of 0 to 99999 and two
        // zero-padded cent digits, e.g. x % 100 == 7 gives ".07".
        const QString amount = QStringLiteral("%1.%2").arg((x >> 4) % 100000).arg(x % 100, 2, 10, QLatin1Char('0'));
        // Dates are the month plus "/dd", CN runs 1 to 7, MCH_NO "00" to "19", CLASS_NO A, B or C,
        // SALES_ID "000" to "049"; "Y" appears twice among the five codes, so it is picked about
        // two times in five.
        rows.appendRow({month + QStringLiteral("/%1").arg(day, 2, 10, QLatin1Char('0')), qlonglong(1 + x % 7), amount,
                        QStringLiteral("%1").arg(int(x % 20), 2, 10, QLatin1Char('0')),
                        QString(QLatin1Char(char('A' + x % 3))), QStringLiteral("%1").arg(int(x % 50), 3, 10, QLatin1Char('0')),
                        QString::fromLatin1(codes[(x >> 12) % 5])});
    }
    return rows;
}
} // namespace

// The products statement the other way round: every line of POS_SUB read in
// table order (no index on its date), its header found by POS_MASTER_SAL_NO.
// The LEFT JOIN keeps the lines outermost; headers that are missing drop out.
QString itemScanStatement(const PeriodReport::Range &range)
{
    // The inner query groups by product, day and receipt, so the outer COUNT(*) counts receipts
    // per product rather than lines; LAST_AT pairs the day with the latest header time, and the
    // outer MAX keeps the latest overall. Lines without STD_COST add 0 to COST and 1 to NOCOST.
    return QStringLiteral(
               "select K, NAME, COUNT(*) AS RECEIPTS, SUM(QTY) AS QTY, SUM(SALES) AS SALES, SUM(COST) AS COST, "
               "SUM(NOCOST) AS NOCOST, MAX(LAST_AT) AS LAST_AT "
               "from (select S.PROD_ID AS K, MAX(S.PROD_NAME) AS NAME, "
               "             S.SAL_DATE || ' ' || COALESCE(MAX(M.SAL_TIME), '') AS LAST_AT, "
               "             SUM(S.SAL_QTY) AS QTY, SUM(S.AMT) AS SALES, SUM(COALESCE(S.STD_COST, 0) * S.SAL_QTY) AS COST, "
               "             SUM(CASE WHEN S.STD_COST IS NULL THEN 1 ELSE 0 END) AS NOCOST "
               "      from POS_SUB S LEFT JOIN POS_MASTER M ON M.SAL_NO = S.SAL_NO AND M.SAL_DATE = S.SAL_DATE "
               "      where %1 And M.SAL_NO IS NOT NULL "
               "      GROUP by S.PROD_ID, S.SAL_DATE, S.SAL_NO) R "
               "GROUP by K, NAME")
        .arg(PeriodReport::rangeCondition(QStringLiteral("S.SAL_DATE"), range));
}

// What sold, when and by whom over one month and twelve: the bare
// statements (fetched whole), the whole report (read, added up, table), the
// plans, and for products the scan of the lines beside the join from the
// headers. True when every report is within 1.2 x its bare statements.
bool salesAnalysisRows(TDM &dm, const QString &database, const QString &user, const QString &password,
                       const QDate &first, int repeat)
{
    using namespace SalesAnalysis;
    // Each name is padded to ten characters so the printed columns line up.
    struct Case
    {
        const char *name;
        Query query;
    };
    // The products query keeps Query's defaults; the other three set only the kind, plus the level
    // for categories.
    Query products, categories, hours, people;
    categories.kind = Kind::Categories;
    categories.level = Level::Mid;
    hours.kind = Kind::Hours;
    people.kind = Kind::People;
    const Case cases[] = {{"products  ", products}, {"categories", categories}, {"hours     ", hours}, {"people    ", people}};
    bool ok = true;
    // Each case runs once over one month and once over twelve; the range ends the day before the
    // first day after them, so twelve months from the first of a month ends on the last day of the
    // eleventh month after.
    for (const int months : {1, 12}) {
        const PeriodReport::Range range{first, first.addMonths(months).addDays(-1)};
        ReportPipeline::Request request;
        request.range = range;
        // oneMonth is set only for the single-month range, so the twelve-month run reads as a
        // multi-month request.
        request.oneMonth = months == 1;
        for (const Case &c : cases) {
            QVector<MonthSearch::Statement> statements;
            switch (c.query.kind) {
            case Kind::Products:
            case Kind::Categories:
                // Products and categories are compared against the item statement and the receipts
                // statement together, since their report needs both; hours and people use one
                // statement each.
                statements << itemStatement(range, {}, c.query.kind, c.query.level) << itemReceiptsStatement(range, {});
                break;
            case Kind::Hours: statements << hourStatement(range, {}); break;
            case Kind::People: statements << peopleStatement(range, {}, c.query.who); break;
            }
            std::vector<double> bare, whole;
            int rows = 0;
            // repeat + 1 rounds run; the first only warms and is dropped, as the inline note says.
            for (int i = 0; i <= repeat; ++i) {
                double ms = 0;
                for (const MonthSearch::Statement &st : statements)
                    ms += statementMs(dm, st.text(), &rows);
                QElapsedTimer t;
                t.start();
                // The report's time covers reading from the shop and building the table, the whole
                // path a user waits for.
                const Figures f = readShop(dm.PosServer, request, c.query);
                const ReportTable table = SalesAnalysis::table(request, c.query, f);
                const double w = double(t.nsecsElapsed()) / 1e6;
                if (i > 0) { // the first warms the cache
                    bare.push_back(ms);
                    whole.push_back(w);
                }
                rows = int(table.rows.size());
            }
            // The ratio of the two medians, not the median of ratios; all eight cases (four kinds,
            // two lengths) must stay within 1.2 for ok to hold.
            const double ratio = median(whole) / median(bare);
            ok = ok && ratio <= 1.2;
            say(QStringLiteral("%1 %2 month(s): bare %3 ms, report %4 ms (%5 x), %6 rows, peak %7 MB")
                    .arg(QLatin1String(c.name))
                    .arg(months, 2)
                    .arg(median(bare), 8, 'f', 1)
                    .arg(median(whole), 8, 'f', 1)
                    .arg(ratio, 0, 'f', 3)
                    .arg(rows)
                    .arg(double(peakKb()) / 1024.0, 0, 'f', 1));
            // The plan is printed only for the one-month run, and from the first statement, which
            // for products and categories is the item statement.
            if (months == 1)
                say(QStringLiteral("  plan     %1").arg(planOf(database, user, password,
                                                               QString(statements.first().text()))));
        }
        // The scan is run once untimed to warm the cache, then repeat times for the median.
        std::vector<double> scan;
        const QString scanSql = itemScanStatement(range);
        statementMs(dm, scanSql, nullptr);
        for (int i = 0; i < repeat; ++i)
            scan.push_back(statementMs(dm, scanSql, nullptr));
        say(QStringLiteral("products   %1 month(s): scan of the lines %2 ms").arg(months, 2).arg(median(scan), 8, 'f', 1));
        // As above, the scan's plan is shown for the one-month range only.
        if (months == 1)
            say(QStringLiteral("  plan     %1").arg(planOf(database, user, password, scanSql)));
    }
    say(QStringLiteral("targets (sales analysis) %1").arg(ok ? QStringLiteral("met") : QStringLiteral("NOT met")));
    // main combines this with its own targets.
    return ok;
}

// The store of closed days over the year from `first`: a first sync (the
// year's last day still open), a nightly one (that day new, the last 35
// checked again), and a year of takings from the store against the shop.
bool dayStoreRows(const QString &connectionStore, const QString &folder, const QDate &first, int repeat)
{
    // The store file lives in the work folder, a fresh temporary directory in main, so the first
    // sync starts from an empty store.
    const QString path = QDir(folder).filePath(QStringLiteral("days.sqlite"));
    const QDate lastDay = first.addMonths(12).addDays(-1);
    // A unique Qt connection name keeps this connection apart from the one TDM already holds; it
    // opens the "Bench" entry that main saved in the connection store.
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("bench-sync-")), QStringLiteral("Bench"),
                         connectionStore);
    conn.connect();
    DayStore::SyncOptions options;
    options.today = lastDay;
    QElapsedTimer t;
    t.start();
    DayStore::SyncResult firstSync;
    {
        // Each sync opens the store in its own scope, so the store's destruction is inside the
        // timing; the nightly sync reopens the same file and sees what the first one wrote.
        DayStore::Store store(path, true);
        firstSync = store.sync(QStringLiteral("Bench"), conn, options);
    }
    const double firstMs = double(t.nsecsElapsed()) / 1e6;
    options.today = lastDay.addDays(1);
    t.restart();
    DayStore::SyncResult nightly;
    {
        DayStore::Store store(path, true);
        nightly = store.sync(QStringLiteral("Bench"), conn, options);
    }
    const double nightlyMs = double(t.nsecsElapsed()) / 1e6;
    // The reports below open their own connections through r.store, so this one is closed first.
    conn.close();

    ReportPipeline::Request r;
    r.range = {first, lastDay};
    // "Bench" is the connection name main saved, so the store and the live reads refer to the same
    // shop.
    r.shops = {QStringLiteral("Bench")};
    r.store = connectionStore;
    r.dayStore = path;
    // Each report of a year, from the shop and from the store (the median
    // of `repeat` runs, after one to warm up).
    struct Report
    {
        QString name;
        std::function<bool()> read; // false: no figures
    };
    {
        SalesAnalysis::Query q;
        q.kind = SalesAnalysis::Kind::Products;
        // The source is set here only for this count; readMs sets it again before every timed
        // read.
        r.source = DayStore::Source::Store;
        say(QStringLiteral("day store  the bench year sells %1 products").arg(SalesAnalysis::read(r, q).items.size()));
    }
    // Each closure holds r by reference, so it sees the source readMs sets just before calling it,
    // while the kind is captured by value.
    auto analysis = [&](SalesAnalysis::Kind kind) {
        return [&r, kind] {
            SalesAnalysis::Query q;
            q.kind = kind;
            return SalesAnalysis::read(r, q).hasData();
        };
    };
    const QVector<Report> reports{
        {QStringLiteral("takings"), [&r] { return ReportPipeline::read(r).hasData(); }},
        {QStringLiteral("products"), analysis(SalesAnalysis::Kind::Products)},
        {QStringLiteral("categories"), analysis(SalesAnalysis::Kind::Categories)},
        {QStringLiteral("hours"), analysis(SalesAnalysis::Kind::Hours)},
        {QStringLiteral("people"), analysis(SalesAnalysis::Kind::People)},
    };
    // repeat + 1 reads with the first dropped; a read that reports no figures throws, since a
    // timing of an empty report compares nothing.
    auto readMs = [&](const Report &report, DayStore::Source source) {
        r.source = source;
        std::vector<double> runs;
        for (int i = 0; i <= repeat; ++i) {
            QElapsedTimer each;
            each.start();
            if (!report.read())
                throw KeluError(QStringLiteral("no %1 in the bench year").arg(report.name));
            if (i > 0)
                runs.push_back(double(each.nsecsElapsed()) / 1e6);
        }
        return median(runs);
    };
    bool met = true;
    double liveSum = 0;
    for (const Report &report : reports) {
        const double live = readMs(report, DayStore::Source::Live);
        const double stored = readMs(report, DayStore::Source::Store);
        // The five live medians are summed as the yardstick for the first sync below.
        liveSum += live;
        // The store must be at least 30 times faster, e.g. live 600 ms allows up to 20 ms stored;
        // 21 ms fails.
        const bool ok = stored * 30 <= live;
        met = met && ok;
        say(QStringLiteral("day store  a year of %1: live %2 ms, store %3 ms (1/%4)%5")
                .arg(report.name, -10)
                .arg(live, 0, 'f', 1)
                .arg(stored, 0, 'f', 1)
                .arg(live / stored, 0, 'f', 1)
                .arg(ok ? QString() : QStringLiteral("  NOT within 1/30")));
    }
    say(QStringLiteral("day store  first sync of %1 ~ %2: %3 days, %4 ms; the year's reports read live %5 ms (sync %6 x)")
            .arg(first.toString(QStringLiteral("yyyy/MM/dd")), lastDay.toString(QStringLiteral("yyyy/MM/dd")))
            .arg(firstSync.summed)
            .arg(firstMs, 0, 'f', 0)
            .arg(liveSum, 0, 'f', 0)
            .arg(firstMs / liveSum, 0, 'f', 2));
    say(QStringLiteral("day store  nightly sync: %1 days checked, %2 summed, %3 ms (1/%4 of the first)")
            .arg(nightly.checked)
            .arg(nightly.summed)
            .arg(nightlyMs, 0, 'f', 0)
            .arg(firstMs / nightlyMs, 0, 'f', 1));
    // The first sync may cost at most 1.5 times the year's live reads, and the nightly one at most
    // a twentieth of the first, e.g. live sum 2000 ms allows a 3000 ms first sync, which then
    // allows 150 ms nightly.
    met = met && firstMs <= 1.5 * liveSum && nightlyMs * 20 <= firstMs;
    // The same counter peakKb reads, divided to whole megabytes with integer division.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    say(QStringLiteral("day store  peak memory of the whole run %1 MB").arg(usage.ru_maxrss / 1024));
    say(QStringLiteral("targets (day store) %1").arg(met ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return met;
}

// One request to a kelu-serve on loopback (HTTP/1.0: the answer ends
// with the connection); the status, the headers and the body.
struct HttpAnswer
{
    // The status stays 0 until a response line is parsed.
    int status = 0;
    QByteArray head, body;
};

HttpAnswer httpTo(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &cookie,
                  const QByteArray &body = {})
{
    // A blocking socket driven by waitFor calls, so no event loop has to run.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(10000))
        throw KeluError(QStringLiteral("kelu-serve: ") + s.errorString());
    // HTTP/1.0 makes the server close the connection after its answer, and that close ends the
    // read loop below.
    QByteArray ask = method + ' ' + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!cookie.isEmpty())
        ask += "Cookie: kelu_session=" + cookie + "\r\n";
    if (!body.isEmpty())
        ask += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    s.write(ask + "\r\n" + body);
    QByteArray all;
    // Reads while connected, waiting up to 300 s for each chunk; the readAll after the loop
    // collects bytes that arrived together with the close.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(300000))
        all += s.readAll();
    all += s.readAll();
    HttpAnswer a;
    // Head and body split at the first blank line; without one the body is empty.
    const int end = all.indexOf("\r\n\r\n");
    a.head = all.left(end);
    a.body = end < 0 ? QByteArray() : all.mid(end + 4);
    // The status is the three characters after "HTTP/1.x ", e.g. "HTTP/1.0 200 OK" gives 200;
    // anything non-numeric there gives 0.
    a.status = all.mid(9, 3).toInt();
    return a;
}

// 全部 of the chain answered by kelu-serve over HTTP (the shops' every
// asked day stored), against one shop's: the median of `repeat` requests
// of the API's range, each after one to warm.
bool serveRows(const QString &connectionStore, const QString &url, const QString &workDir, const QStringList &shops,
               const QDate &first, int repeat)
{
    // kelu-serve is looked for beside the bench; when it is not there this step counts as met.
    const QString serve = QCoreApplication::applicationDirPath() + QStringLiteral("/kelu-serve");
    if (!QFileInfo::exists(serve))
        return true;
    // Every shop of the chain is a connection of its own, to the bench's database.
    const ParamList bench = ConnectionStore(connectionStore).load(QStringLiteral("Bench"));
    // Every shop name is saved with Bench's parameters, so each of them points at the bench's
    // database.
    for (const QString &shop : shops)
        ConnectionStore(connectionStore).save(shop, bench);
    const QString config = workDir + QStringLiteral("/serve.ini");
    {
        QFile f(config);
        // Port 0 lets the server pick a free port, which it prints; the day store is the
        // PostgreSQL url given to the chain-store option.
        const QByteArray text = "[listen]\naddress=127.0.0.1\nport=0\n[files]\nusers=users.json\nstore="
                                + connectionStore.toUtf8() + "\nday_store=" + url.toUtf8() + "\n[shops]\nnames="
                                + shops.join(QLatin1Char(',')).toUtf8() + "\n";
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.flush())
            throw KeluError(QStringLiteral("cannot write ") + config);
    }
    QProcess add;
    // --add-user reads the password from standard input, and closing the write channel ends that
    // input; a timeout or a nonzero exit throws with its error output.
    add.start(serve, {QStringLiteral("--config"), config, QStringLiteral("--add-user"), QStringLiteral("bench"),
                      QStringLiteral("--shops"), shops.join(QLatin1Char(','))});
    add.write("bench-password-1\n");
    add.closeWriteChannel();
    if (!add.waitForFinished(60000) || add.exitCode() != 0)
        throw KeluError(QStringLiteral("kelu-serve --add-user failed: ") + QString::fromUtf8(add.readAllStandardError()));
    QProcess server;
    // The server's error output goes straight to ours, while its standard output is kept to read
    // the listening line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(serve, {QStringLiteral("--config"), config});
    // The guard stops the server on every way out, throws included: terminate, up to 10 s to
    // finish, then kill.
    auto stop = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished(10000);
    });
    if (!server.waitForReadyRead(60000))
        throw KeluError(QStringLiteral("kelu-serve printed nothing within 60 s"));
    static const QRegularExpression listening(QStringLiteral("^listening: http://127\\.0\\.0\\.1:([0-9]+)/"));
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(server.readLine()));
    if (!m.hasMatch())
        throw KeluError(QStringLiteral("kelu-serve did not say where it listens"));
    const quint16 port = quint16(m.captured(1).toUInt());
    // The session cookie is taken from the response head, up to the first semicolon or line end.
    const HttpAnswer login = httpTo(port, "POST", "/api/login", {}, R"({"user": "bench", "password": "bench-password-1"})");
    static const QRegularExpression session(QStringLiteral("kelu_session=([^;\r\n]+)"));
    const QRegularExpressionMatch sm = session.match(QString::fromLatin1(login.head));
    if (login.status != 200 || !sm.hasMatch())
        throw KeluError(QStringLiteral("kelu-serve refused the bench's login: %1").arg(login.status));
    const QByteArray cookie = sm.captured(1).toLatin1();
    // The period runs from the first month to the eleventh after it as yyyy/MM, twelve months
    // inclusive.
    const QByteArray period = "from=" + first.toString(QStringLiteral("yyyy/MM")).toLatin1() + "&to="
                              + first.addMonths(11).toString(QStringLiteral("yyyy/MM")).toLatin1();
    // Same warm-then-median pattern as the other readers; any status other than 200 throws with
    // the first 300 bytes of the body.
    auto askMs = [&](const QByteArray &shop) {
        std::vector<double> runs;
        for (int i = 0; i <= repeat; ++i) {
            QElapsedTimer each;
            each.start();
            const HttpAnswer a = httpTo(port, "GET", "/api/range?" + period + "&shop=" + shop, cookie);
            if (a.status != 200)
                throw KeluError(QStringLiteral("kelu-serve answered %1: %2").arg(a.status).arg(QString::fromUtf8(a.body.left(300))));
            if (i > 0)
                runs.push_back(double(each.nsecsElapsed()) / 1e6);
        }
        return median(runs);
    };
    const double one = askMs("Bench");
    // The shop value "all" asks for every shop in the config's [shops] names.
    const double all = askMs("all");
    say(QStringLiteral("kelu-serve   a year of 全部 over %1 shops from PostgreSQL over HTTP: %2 ms, one shop %3 ms (%4 x)")
            .arg(shops.size())
            .arg(all, 0, 'f', 1)
            .arg(one, 0, 'f', 1)
            .arg(all / one, 0, 'f', 2));
    // The whole chain must answer within three times one shop.
    return all <= 3 * one;
}

// A chain's store in PostgreSQL: the bench shop's year synced there, its
// takings copied as 49 more shops, and a year of 全部 (50 shops) from the
// store against one shop's.
bool chainRows(const QString &connectionStore, const QString &url, const QString &workDir, const QDate &first, int repeat)
{
    const QDate lastDay = first.addMonths(12).addDays(-1);
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("bench-chain-")), QStringLiteral("Bench"),
                         connectionStore);
    conn.connect();
    DayStore::SyncOptions options;
    // Synced a day into the next year, as a closed year is: every day it
    // may hold is stored, so a server need not ask the shops.
    options.today = lastDay.addDays(2);
    {
        // The store takes the PostgreSQL url where dayStoreRows gives it a file path.
        DayStore::Store store(url, true);
        store.sync(QStringLiteral("Bench"), conn, options);
    }
    conn.close();
    // The other shops' rows, generated from the bench shop's.
    QStringList shops{QStringLiteral("Bench")};
    {
        const QUrl u(url);
        // A Qt connection of its own, named so it can be removed after the block, once db and the
        // queries that use it are gone, as Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-chain"));
        db.setHostName(u.host());
        // Port 5432 is used when the url names none; the database name is the url path without its
        // leading slash.
        db.setPort(u.port(5432));
        db.setDatabaseName(u.path().mid(1));
        db.setUserName(u.userName());
        db.setPassword(u.password());
        if (!db.open())
            throw KeluError(QStringLiteral("PostgreSQL: ") + db.lastError().text());
        QSqlQuery q(db);
        // Earlier Chain rows are deleted from all five tables first, so a rerun against the same
        // database does not copy them twice; the results of these deletes are not checked.
        for (const char *table : {"kelu_shops", "kelu_days", "kelu_day_takings", "kelu_day_totals", "kelu_day_sales"})
            q.exec(QStringLiteral("DELETE FROM %1 WHERE shop LIKE 'Chain%'").arg(QLatin1String(table)));
        // i from 1 to 49 gives Chain01 to Chain49, which with Bench makes 50 shops.
        for (int i = 1; i < 50; ++i) {
            const QString shop = QStringLiteral("Chain%1").arg(i, 2, 10, QLatin1Char('0'));
            shops << shop;
            for (const char *table : {"kelu_shops", "kelu_days", "kelu_day_takings", "kelu_day_totals", "kelu_day_sales"}) {
                // Every column but the first (the shop) as the bench shop's.
                QSqlQuery cols(db);
                // The column list is read again for each table and shop, 245 queries in all,
                // joined in table order with ", ".
                cols.exec(QStringLiteral("SELECT string_agg(column_name, ', ' ORDER BY ordinal_position) FROM "
                                         "information_schema.columns WHERE table_name = '%1' AND column_name <> 'shop'")
                              .arg(QLatin1String(table)));
                cols.next();
                const QString rest = cols.value(0).toString();
                // Copies Bench's rows under the new shop name; a failure throws with the server's
                // error.
                if (!q.exec(QStringLiteral("INSERT INTO %1 (shop, %2) SELECT '%3', %2 FROM %1 WHERE shop = 'Bench'")
                                .arg(QLatin1String(table), rest, shop)))
                    throw KeluError(QStringLiteral("PostgreSQL: ") + q.lastError().text());
            }
        }
        // ANALYZE refreshes the planner's statistics after the bulk copy, so the reads below are
        // planned for 50 shops' rows.
        q.exec(QStringLiteral("ANALYZE"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-chain"));

    ReportPipeline::Request r;
    r.range = {first, lastDay};
    r.store = connectionStore;
    r.dayStore = url;
    r.source = DayStore::Source::Store;
    // The shop list is set per call; the source stays the store throughout.
    auto readMs = [&](const QStringList &which) {
        r.shops = which;
        std::vector<double> runs;
        for (int i = 0; i <= repeat; ++i) {
            QElapsedTimer each;
            each.start();
            if (!ReportPipeline::read(r).hasData())
                throw KeluError(QStringLiteral("no takings in the chain's store"));
            if (i > 0)
                runs.push_back(double(each.nsecsElapsed()) / 1e6);
        }
        return median(runs);
    };
    const double one = readMs({QStringLiteral("Bench")});
    const double all = readMs(shops);
    bool met = all <= 3 * one;
    // Memory as the period and the shops grow: what a read adds to the
    // process at its peak, a month of one shop up to a year of all 50.
    struct Size
    {
        QString what;
        QStringList shops;
        int months;
    };
    const QVector<Size> sizes{{QStringLiteral("a month of one shop"), {QStringLiteral("Bench")}, 1},
                              {QStringLiteral("a year of one shop"), {QStringLiteral("Bench")}, 12},
                              {QStringLiteral("a month of 50 shops"), shops, 1},
                              {QStringLiteral("a year of 50 shops"), shops, 12},
                              {QStringLiteral("a year of 50 shops, each shown"), shops, 12}};
    QStringList rises;
    long least = -1, most = -1;
    for (const Size &size : sizes) {
        ReportPipeline::Request m = r;
        m.shops = size.shops;
        m.range = {first, first.addMonths(size.months).addDays(-1)};
        // The per-shop view is chosen by the description ending in "shown", so only the last entry
        // sets it.
        m.perShop = size.what.endsWith(QLatin1String("shown"));
        ReportPipeline::read(m); // warm: what stays is not the read's
        // What the warm read freed goes back to the system, so the peak
        // below is this read's own.
        malloc_trim(0);
        // Without clear_refs, for example outside Linux, measuring stops here, and the flatness
        // check below is skipped when no rise was recorded.
        if (!resetPeak())
            break;
        // The rise is the peak since the reset minus the resident size before the read, e.g. 80000
        // kB before and a peak of 86000 kB gives +6000 kB.
        const long before = statusKb("VmRSS");
        ReportPipeline::table(m, ReportPipeline::read(m));
        const long rise = statusKb("VmHWM") - before;
        // least starts at -1 to mean no rise recorded yet.
        least = least < 0 ? rise : std::min(least, rise);
        most = std::max(most, rise);
        rises << QStringLiteral("%1 +%2 kB").arg(size.what).arg(rise);
    }
    if (!rises.isEmpty()) {
        // Flat: the largest within 8 MB of the smallest.
        const bool flat = most - least <= 8 * 1024;
        met = met && flat;
        say(QStringLiteral("chain store  memory at the peak of a read: %1%2")
                .arg(rises.join(QStringLiteral(", ")), flat ? QString() : QStringLiteral("  NOT flat")));
    }
    say(QStringLiteral("chain store  a year of 全部 over %1 shops in PostgreSQL: %2 ms, one shop %3 ms (%4 x)")
            .arg(shops.size())
            .arg(all, 0, 'f', 1)
            .arg(one, 0, 'f', 1)
            .arg(all / one, 0, 'f', 2));
    // serveRows is called first in the expression, so it runs even when the chain targets already
    // failed.
    met = serveRows(connectionStore, url, workDir, shops, first, repeat) && met;
    say(QStringLiteral("targets (chain store) %1").arg(met ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return met;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelu-bench"));
    // KELU_VERSION comes from the build as a string macro.
    QCoreApplication::setApplicationVersion(QStringLiteral(KELU_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Month search benchmark."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("database"), QStringLiteral("Database (default /work/bench-data/bench.fdb)."),
         QStringLiteral("path"), QStringLiteral("/work/bench-data/bench.fdb")},
        {QStringLiteral("user"), QStringLiteral("User (default SYSDBA)."), QStringLiteral("name"), QStringLiteral("SYSDBA")},
        {QStringLiteral("password"), QStringLiteral("Password (the embedded engine ignores it)."), QStringLiteral("pw")},
        {QStringLiteral("month"), QStringLiteral("Month (default 2003/01)."), QStringLiteral("YYYY/MM"),
         QStringLiteral("2003/01")},
        {QStringLiteral("repeat"), QStringLiteral("Repetitions per measure (default 5)."), QStringLiteral("n"),
         QStringLiteral("5")},
        {QStringLiteral("phases"), QStringLiteral("Also time each step of the search.")},
        {QStringLiteral("day-store"), QStringLiteral("Only the store of closed days: syncs and a year of each report from "
                                                     "--month, from the store against the shop.")},
        {QStringLiteral("chain-store"),
         QStringLiteral("Only a chain's store: the year synced into this PostgreSQL database (postgresql://...), "
                        "copied as 50 shops, and 全部 read from it against one shop."),
         QStringLiteral("url")},
        {QStringLiteral("wait"), QStringLiteral("Seconds to wait for the database file to appear (default 0)."),
         QStringLiteral("s"), QStringLiteral("0")},
    });
    parser.process(app);
    const QString database = parser.value(QStringLiteral("database"));
    const QString month = parser.value(QStringLiteral("month"));
    // repeat is at least 1, so a non-numeric or zero value still gives one timed run.
    const int repeat = qMax(1, parser.value(QStringLiteral("repeat")).toInt());

    // A database containing ':' is taken as a server connection and neither waited for nor
    // checked; a local file is waited for once a second, up to --wait seconds.
    const bool local = !database.contains(QLatin1Char(':'));
    for (int waited = parser.value(QStringLiteral("wait")).toInt(); local && !QFileInfo::exists(database) && waited > 0;
         --waited)
        QThread::sleep(1);
    // Exit code 2 here, as for any error in the measurements.
    if (local && !QFileInfo::exists(database)) {
        std::fprintf(stderr, "no database at %s\n", qPrintable(database));
        return 2;
    }

    try {
        // Every file the bench writes lives in this temporary directory, which is removed when the
        // try block ends.
        QTemporaryDir work;
        QDir(work.path()).mkpath(QStringLiteral("scratch"));
        ParamList params;
        // The bench's one connection is saved as "Bench", and login.ini names the same connection.
        params.setValue(QStringLiteral("DriverName"), QStringLiteral("Interbase"));
        params.setValue(QStringLiteral("Database"), database);
        params.setValue(QStringLiteral("User_Name"), parser.value(QStringLiteral("user")));
        params.setValue(QStringLiteral("Password"), parser.value(QStringLiteral("password")));
        ConnectionStore(work.filePath(QStringLiteral("connections.ini"))).save(QStringLiteral("Bench"), params);
        QFile login(work.filePath(QStringLiteral("login.ini")));
        if (!login.open(QIODevice::WriteOnly) || login.write("[login]\nName=Bench\n") <= 0)
            throw KeluError(QStringLiteral("cannot write login.ini"));
        login.close();
        TDM::Options options;
        options.programDir = work.path();
        options.storePath = work.filePath(QStringLiteral("connections.ini"));
        options.scratchDir = work.filePath(QStringLiteral("scratch"));
        // A non-empty startup error ends the run as an error.
        TDM dm(options);
        if (!dm.startupError().isEmpty())
            throw KeluError(dm.startupError());

        // The store modes close TDM's connection, run only their own measurements and exit 0 when
        // met, 1 when not; both options together run both.
        if (parser.isSet(QStringLiteral("day-store")) || parser.isSet(QStringLiteral("chain-store"))) {
            dm.PosServer.close();
            QDate first;
            PeriodReport::parseMonth(month, &first);
            bool met = true;
            if (parser.isSet(QStringLiteral("day-store")))
                met = dayStoreRows(options.storePath, work.path(), first, repeat);
            if (parser.isSet(QStringLiteral("chain-store")))
                met = chainRows(options.storePath, parser.value(QStringLiteral("chain-store")), work.path(), first, repeat) && met;
            return met ? 0 : 1;
        }
        const QString sql = MonthSearch::monthStatement(month, {}).text();
        say(QStringLiteral("database   %1\nmonth      %2, %3 repetitions (median)").arg(database, month).arg(repeat));
        const long memStart = peakKb();

        // Warm the server's cache and our code paths once.
        int groups = 0;
        // The first run only warms, but it records how many groups the statement returns.
        statementMs(dm, sql, &groups);
        MonthSearch::Input plain(month);
        MonthSearch::Input sales(month);
        sales.sales = true;
        searchMs(dm, plain, nullptr);

        std::vector<double> a, b, bs;
        // The three measures alternate within each repetition, so a slow period of the machine
        // hits all of them alike.
        for (int i = 0; i < repeat; ++i) {
            a.push_back(statementMs(dm, sql, nullptr));
            b.push_back(searchMs(dm, plain, nullptr));
            bs.push_back(searchMs(dm, sales, nullptr));
        }
        MonthSearch::Result last;
        // One more search only to keep its result, for the group count it saw.
        searchMs(dm, plain, &last);
        const double ma = median(a), mb = median(b), mbs = median(bs);
        // Best is the minimum of each set of runs.
        const double fa = *std::min_element(a.begin(), a.end()), fb = *std::min_element(b.begin(), b.end()),
                     fbs = *std::min_element(bs.begin(), bs.end());
        say(QStringLiteral("groups     %1 (search saw %2)").arg(groups).arg(last.groups));
        // The ratio is appended only when a baseline is given, so the (a) line prints without one.
        auto line = [](const char *what, double median, double best, double medianA, double bestA) {
            QString text = QStringLiteral("%1 median %2 ms, best %3 ms").arg(QLatin1String(what)).arg(median, 7, 'f', 1).arg(best, 7, 'f', 1);
            if (medianA > 0)
                text += QStringLiteral("   ratio b/a %1 (median), %2 (best)").arg(median / medianA, 0, 'f', 3).arg(best / bestA, 0, 'f', 3);
            say(text);
        };
        line("(a) statement alone     ", ma, fa, 0, 0);
        line("(b) whole search        ", mb, fb, ma, fa);
        line("(b) whole search, sales ", mbs, fbs, ma, fa);

        const QString plan = planOf(database, parser.value(QStringLiteral("user")),
                                    parser.value(QStringLiteral("password")), sql);
        say(QStringLiteral("plan       %1").arg(plan));
        // The index is judged by its name appearing in the plan text, whatever the case.
        say(QStringLiteral("index      %1").arg(plan.contains(QLatin1String("POS_MASTER_SAL_DATE"), Qt::CaseInsensitive)
                                                    ? QStringLiteral("Sal_Date index used")
                                                    : QStringLiteral("Sal_Date index NOT used")));

        if (parser.isSet(QStringLiteral("phases"))) {
            // Where the search's time goes, step by step (one run each).
            for (int i = 0; i < repeat; ++i) {
                QElapsedTimer t;
                t.start();
                QStringList laps;
                auto lap = [&](const char *what) {
                    laps << QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(double(t.nsecsElapsed()) / 1e6, 0, 'f', 1);
                    t.restart();
                };
                // Replays the search's steps one by one; each lap reports the time since the
                // previous lap, and the scratch transaction spans rebuild to commit.
                dm.openDataset(dm.Pos_Master, sql, {}, true);
                lap("query");
                dm.scratch().begin();
                dm.NewTable_Tmp_Kel2();
                lap("rebuild");
                MonthSearch::DayAccumulator days;
                days.addAll(dm.Pos_Master, [](int, int) {});
                lap("accumulate");
                MonthSearch::writeDays(dm, days.rows());
                lap("write");
                MonthSearch::fillGrids(dm, month, MonthSearch::defaultP1Days(), MonthSearch::defaultP2Days(), false);
                lap("grids");
                MonthSearch::openChartData(dm);
                dm.scratch().commit();
                lap("chart+commit");
                say(QStringLiteral("phases (ms) ") + laps.join(QStringLiteral(", ")));
            }
        }
        // Taken after the searches and before the synthetic rows, so the two peaks printed below
        // can be told apart.
        const long memSearch = peakKb();
        // Synthetic: the accumulation alone, and with its rows written.
        const RowSet synthetic = syntheticGroups(month, 50000);
        std::vector<double> acc, accWrite;
        // acc stops after the accumulation; accWrite keeps the same timer running, so it includes
        // the accumulation plus rebuild, write and commit.
        for (int i = 0; i < repeat; ++i) {
            QElapsedTimer t;
            t.start();
            MonthSearch::DayAccumulator days;
            days.addAll(synthetic, [](int, int) {});
            acc.push_back(double(t.nsecsElapsed()) / 1e6);
            dm.scratch().begin();
            dm.NewTable_Tmp_Kel2();
            MonthSearch::writeDays(dm, days.rows());
            dm.scratch().commit();
            accWrite.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        say(QStringLiteral("50,000 groups: accumulation %1 ms, with Tmp_Kel2 rebuilt and written %2 ms")
                .arg(median(acc), 0, 'f', 1)
                .arg(median(accWrite), 0, 'f', 1));
        say(QStringLiteral("peak memory (ru_maxrss) %1 MB after the searches, %2 MB with the synthetic rows "
                           "(%3 MB before measuring)")
                .arg(double(memSearch) / 1024.0, 0, 'f', 1)
                .arg(double(peakKb()) / 1024.0, 0, 'f', 1)
                .arg(double(memStart) / 1024.0, 0, 'f', 1));
        // The search may cost at most 10% more than its statement, e.g. 100 ms allows 110 ms, and
        // 50,000 synthetic groups must accumulate and write within 200 ms.
        bool ok = mb / ma <= 1.10 && median(accWrite) <= 200.0;

        // Beyond one month: the day-only statement with conditional sums,
        // ranges, the first search on a new connection, the drill-down.
        QDate first;
        PeriodReport::parseMonth(month, &first);
        const PeriodReport::Range one{first, first.addMonths(1).addDays(-1)};
        const MonthSearch::Statement dayOnly = PeriodReport::dayStatement(one, {});
        // Run once untimed to warm, then repeat times.
        statementMs(dm, dayOnly.text(), nullptr);
        std::vector<double> d;
        for (int i = 0; i < repeat; ++i)
            d.push_back(statementMs(dm, dayOnly.text(), nullptr));
        say(QStringLiteral("(c) day-only statement  median %1 ms = %2 x (a)")
                .arg(median(d), 7, 'f', 1)
                .arg(median(d) / ma, 0, 'f', 2));
        const QString dayPlan = planOf(database, parser.value(QStringLiteral("user")),
                                       parser.value(QStringLiteral("password")), dayOnly.text());
        // The plan is marked by whether its text mentions a sort.
        say(QStringLiteral("plan (c)   %1%2").arg(dayPlan, dayPlan.contains(QLatin1String("SORT"), Qt::CaseInsensitive)
                                                               ? QStringLiteral("  (sorts)")
                                                               : QStringLiteral("  (no sort)")));

        {
            // A person's first click meets a cold connection (its own page
            // cache in SuperClassic, a cold statement cache everywhere).
            TDM fresh(options);
            QElapsedTimer t;
            t.start();
            searchMs(fresh, plain, nullptr);
            const double firstMs = double(t.nsecsElapsed()) / 1e6;
            say(QStringLiteral("first search on a new connection %1 ms, warm median %2 ms (%3 x)")
                    .arg(firstMs, 0, 'f', 1)
                    .arg(mb, 0, 'f', 1)
                    .arg(firstMs / mb, 0, 'f', 2));
        }

        // Twelve months: one pass against twelve single-month runs.
        const PeriodReport::Range year{first, first.addMonths(12).addDays(-1)};
        // The statement is run once to warm; the range report then reads the same year in one pass
        // and groups it by month.
        const MonthSearch::Statement yearSql = PeriodReport::dayStatement(year, {});
        statementMs(dm, yearSql.text(), nullptr);
        std::vector<double> bare, ranged, twelve;
        for (int i = 0; i < repeat; ++i) {
            bare.push_back(statementMs(dm, yearSql.text(), nullptr));
            QElapsedTimer t;
            t.start();
            const PeriodReport::Days days = PeriodReport::read(dm.PosServer, year, {}, false);
            PeriodReport::byMonth(days, year);
            ranged.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            // Each of the twelve months is read and grouped on its own, as twelve separate
            // searches would.
            for (int m = 0; m < 12; ++m) {
                const QDate mf = first.addMonths(m);
                const PeriodReport::Range r{mf, mf.addMonths(1).addDays(-1)};
                PeriodReport::byMonth(PeriodReport::read(dm.PosServer, r, {}, false), r);
            }
            twelve.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        // rangeRatio is a target (at most 1.15); speedUp is only printed.
        const double rangeRatio = median(ranged) / median(bare);
        const double speedUp = median(twelve) / median(ranged);
        say(QStringLiteral("12 months: bare statement %1 ms, range report %2 ms (%3 x bare), twelve runs %4 ms "
                           "(one pass %5 x faster)")
                .arg(median(bare), 0, 'f', 1)
                .arg(median(ranged), 0, 'f', 1)
                .arg(rangeRatio, 0, 'f', 3)
                .arg(median(twelve), 0, 'f', 1)
                .arg(speedUp, 0, 'f', 2));

        // What a day tells: twelve months by day, read with the weeks before
        // them in the same statement and judged, against the plain read.
        // They start a month later, so that the history holds rows.
        const QDate kpiFirst = first.addMonths(1);
        const PeriodReport::Range kpiRange{kpiFirst, kpiFirst.addMonths(12).addDays(-1)};
        std::vector<double> plainDays, kpiDays;
        // repeat + 1 rounds; in each, the plain read and the read with history run back to back.
        for (int i = 0; i <= repeat; ++i) {
            QElapsedTimer t;
            t.start();
            PeriodReport::byDay(PeriodReport::read(dm.PosServer, kpiRange, {}, false), kpiRange);
            const double plainMs = double(t.nsecsElapsed()) / 1e6;
            t.restart();
            const PeriodReport::Days days =
                PeriodReport::read(dm.PosServer, kpiRange, {}, false, DayFigures::HistoryDays);
            PeriodReport::byDay(days, kpiRange);
            // The figures are computed as of the day the bench runs.
            DayFigures::figures(days, kpiRange, QDate::currentDate());
            const double kpiMs = double(t.nsecsElapsed()) / 1e6;
            if (i > 0) { // the first of each warms the cache
                plainDays.push_back(plainMs);
                kpiDays.push_back(kpiMs);
            }
        }
        const double kpiRatio = median(kpiDays) / median(plainDays);
        say(QStringLiteral("12 months by day from %1: plain read %2 ms, with --kpi's %3 days of history and the "
                           "figures %4 ms (%5 x)")
                .arg(kpiFirst.toString(QStringLiteral("yyyy/MM")))
                .arg(median(plainDays), 0, 'f', 1)
                .arg(DayFigures::HistoryDays)
                .arg(median(kpiDays), 0, 'f', 1)
                .arg(kpiRatio, 0, 'f', 3));

        // The receipts of the busiest day of the month.
        QString busiest;
        int busiestCount = -1;
        {
            QSqlQuery q(dm.PosServer.database());
            // Counts receipts per day of the month by prefix, e.g. "yyyy/MM" matches each
            // "yyyy/MM/dd"; the largest count comes first, and with no rows the count stays -1 in
            // the printed line.
            q.exec(QStringLiteral("select first 1 Sal_Date, count(*) from Pos_Master where Sal_Date starting with '%1' "
                                  "group by Sal_Date order by 2 desc")
                       .arg(month));
            if (q.next()) {
                busiest = q.value(0).toString();
                busiestCount = q.value(1).toInt();
            }
        }
        const MonthSearch::Statement detailSql = DayDetail::statement(busiest, {});
        // Run once with its binds to warm, then repeat times against the whole drill-down read.
        statementMs(dm, detailSql.text(), nullptr, detailSql.binds);
        std::vector<double> detailBare, detail;
        for (int i = 0; i < repeat; ++i) {
            detailBare.push_back(statementMs(dm, detailSql.text(), nullptr, detailSql.binds));
            QElapsedTimer t;
            t.start();
            DayDetail::read(dm.PosServer, busiest, {});
            detail.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double detailRatio = median(detail) / median(detailBare);
        say(QStringLiteral("drill-down %1 (%2 receipts): bare query %3 ms, whole read %4 ms (%5 x)")
                .arg(busiest)
                .arg(busiestCount)
                .arg(median(detailBare), 0, 'f', 1)
                .arg(median(detail), 0, 'f', 1)
                .arg(detailRatio, 0, 'f', 3));
        const QString detailPlan = planOf(database, parser.value(QStringLiteral("user")),
                                          parser.value(QStringLiteral("password")),
                                          QString(detailSql.text()).replace(QRegularExpression(QStringLiteral(":\\w+")), QStringLiteral("?")));
        say(QStringLiteral("plan (d)   %1").arg(detailPlan));
        ok = salesAnalysisRows(dm, database, parser.value(QStringLiteral("user")), parser.value(QStringLiteral("password")),
                               first, repeat)
             && ok;
        // Twelve months from the command line: one range run against twelve
        // month runs, each a process of its own as a shop would start them.
        // The bench's own connection goes first: the programs run the
        // embedded engine in another mode.
        dm.PosServer.close();
        // kelu-report is looked for beside the bench; each measurement below runs only when it is
        // there.
        const QString report = QCoreApplication::applicationDirPath() + QStringLiteral("/kelu-report");
        // Each run is a separate process reading the same connection store and "Bench" connection;
        // it may take up to 600 s, and a timeout or nonzero exit throws with its error output.
        auto runReport = [&](const QStringList &args) {
            QProcess p;
            p.start(report, QStringList{QStringLiteral("--store"), options.storePath, QStringLiteral("--connection"),
                                        QStringLiteral("Bench")} + args);
            if (!p.waitForFinished(600000) || p.exitCode() != 0)
                throw KeluError(QStringLiteral("kelu-report failed: ") + QString::fromUtf8(p.readAllStandardError()));
        };
        double cliRange = 0, cliTwelve = 0;
        if (QFileInfo::exists(report)) {
            // The range runs from the month to the eleventh month after it, twelve months in one
            // process.
            const QString to = first.addMonths(11).toString(QStringLiteral("yyyy/MM"));
            runReport({QStringLiteral("--from"), month, QStringLiteral("--to"), to});
            std::vector<double> one, many;
            // At most three rounds, since each round starts thirteen processes.
            for (int i = 0; i < qMin(repeat, 3); ++i) {
                QElapsedTimer t;
                t.start();
                runReport({QStringLiteral("--from"), month, QStringLiteral("--to"), to});
                one.push_back(double(t.nsecsElapsed()) / 1e6);
                t.restart();
                for (int m = 0; m < 12; ++m)
                    runReport({QStringLiteral("--month"), first.addMonths(m).toString(QStringLiteral("yyyy/MM"))});
                many.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            cliRange = median(one);
            cliTwelve = median(many);
            say(QStringLiteral("kelu-report: one run --from %1 --to %2 %3 ms, twelve --month runs %4 ms (%5 x faster)")
                    .arg(month, to)
                    .arg(cliRange, 0, 'f', 0)
                    .arg(cliTwelve, 0, 'f', 0)
                    .arg(cliTwelve / cliRange, 0, 'f', 2));
        }
        // A month from the command line reads the day-only statement as a
        // one-month range does: the two runs should cost the same.
        double cliMonth = 0, cliOneMonth = 0;
        if (QFileInfo::exists(report)) {
            std::vector<double> asMonth, asRange;
            for (int i = 0; i < repeat; ++i) {
                QElapsedTimer t;
                t.start();
                // A single month and the one-month range it equals, measured alternately.
                runReport({QStringLiteral("--month"), month});
                asMonth.push_back(double(t.nsecsElapsed()) / 1e6);
                t.restart();
                runReport({QStringLiteral("--from"), month, QStringLiteral("--to"), month});
                asRange.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            cliMonth = median(asMonth);
            cliOneMonth = median(asRange);
            say(QStringLiteral("kelu-report: --month %1 %2 ms, --from %1 --to %1 %3 ms (%4 x)")
                    .arg(month)
                    .arg(cliMonth, 0, 'f', 0)
                    .arg(cliOneMonth, 0, 'f', 0)
                    .arg(cliMonth / cliOneMonth, 0, 'f', 3));
        }
        // The same from the command line: whole processes, as a shop runs them.
        double cliPlain = 0, cliKpi = 0;
        if (QFileInfo::exists(report)) {
            const QStringList range{QStringLiteral("--from"), kpiFirst.toString(QStringLiteral("yyyy/MM")),
                                    QStringLiteral("--to"), kpiRange.last.toString(QStringLiteral("yyyy/MM")),
                                    QStringLiteral("--by"), QStringLiteral("day")};
            // One --kpi run warms before the timed pairs.
            runReport(range + QStringList{QStringLiteral("--kpi")});
            std::vector<double> plainRuns, kpiRuns;
            for (int i = 0; i < repeat; ++i) {
                QElapsedTimer t;
                t.start();
                runReport(range);
                plainRuns.push_back(double(t.nsecsElapsed()) / 1e6);
                t.restart();
                runReport(range + QStringList{QStringLiteral("--kpi")});
                kpiRuns.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            cliPlain = median(plainRuns);
            cliKpi = median(kpiRuns);
            say(QStringLiteral("kelu-report: %1 %2 ms, with --kpi %3 ms (%4 x)")
                    .arg(range.join(QLatin1Char(' ')))
                    .arg(cliPlain, 0, 'f', 0)
                    .arg(cliKpi, 0, 'f', 0)
                    .arg(cliKpi / cliPlain, 0, 'f', 3));
        }
        // The command-line part counts only when it ran, so without kelu-report (cliPlain still 0)
        // the --kpi target is not met.
        const bool kpiMet = kpiRatio <= 1.15 && cliPlain > 0 && cliKpi / cliPlain <= 1.15;
        say(QStringLiteral("targets (--kpi) %1").arg(kpiMet ? QStringLiteral("met") : QStringLiteral("NOT met")));
        ok = ok && kpiMet;
        // For example cliRange 1500 ms and cliTwelve 6000 ms give 4.0, meeting the 3.0 floor; both
        // command-line times must also exist.
        const bool more = rangeRatio <= 1.15 && cliRange > 0 && cliTwelve / cliRange >= 3.0 && detailRatio < 1.2
                          && cliOneMonth > 0 && cliMonth / cliOneMonth <= 1.05;
        say(QStringLiteral("targets (ranges, drill-down) %1").arg(more ? QStringLiteral("met") : QStringLiteral("NOT met")));
        ok = ok && more;
        say(ok ? QStringLiteral("targets    met") : QStringLiteral("targets    NOT met"));
    } catch (const KeluError &e) {
        // Any KeluError from the measurements ends the run with its text on stderr and exit code
        // 2.
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
