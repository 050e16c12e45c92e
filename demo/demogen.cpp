/*
 * Fills a freshly created Firebird database with repeatable demo shop data: cashiers, shifts and a
 * report title, then month by month sale headers with their sale lines, account bills and returns.
 * createDemoDatabase validates the options, creates the database through FbAdmin, opens a uniquely
 * named QIBASE connection, runs the schema script and writes the lookups. It then prepares four
 * inserts in a Writer and calls writeMonth for each month; writeMonth spreads the month's headers
 * over its days and calls writeDay. Every random choice comes from Rng streams seeded from the
 * user's seed and the month, so the same options give the same rows. Writer commits every 50000
 * rows and prepares its statements again inside each new transaction.
 */
#include "demogen.h"

#include "connectionstore.h"
#include "fbadmin.h"
#include "keluerror.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <array>

namespace {

// Fixed small generator (SplitMix64) so that a seed gives the same rows with
// every compiler and standard library.
class Rng
{
public:
    explicit Rng(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int below(int n) { return int(((next() >> 32) * quint64(n)) >> 32); }
    // lo .. hi inclusive
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // True in p of every 100 draws: percent(3) succeeds when below(100) gives 0, 1 or 2.
    bool percent(int p) { return below(100) < p; }
    template<std::size_t N>
    int weighted(const std::array<int, N> &weights, int total)
    {
        // With weights {35, 30, 22, 13} and r = 70, the loop subtracts 35 and then 30, leaving 5,
        // which is below 22, so index 2 is returned.
        int r = below(total);
        for (std::size_t i = 0; i < N; ++i) {
            if (r < weights[i])
                return int(i);
            r -= weights[i];
        }
        // Only reached if total is larger than the sum of the weights; the surplus then goes to
        // the last index.
        return int(N) - 1;
    }

private:
    quint64 m_state;
};

// One catalogue entry. The three category codes nest in the data ("2", "201", "20101"), and
// popularity is the weight used when drawing a product.
struct Product
{
    const char *id;      // EAN-13
    const char *name;
    const char *brand;
    const char *unit;
    int price;           // whole dollars
    const char *top;
    const char *mid;
    const char *item;
    const char *tastes;  // "|"-separated, may be empty
    bool weighed;        // sold by the kilogram
    int popularity;
};

// The shop's catalogue. Prices are whole dollars, as rung up at the registers.
const Product kProducts[] = {
    {"4710000100018", "鮮奶 936ml", "福山乳品", "瓶", 85, "2", "201", "20101", "", false, 6},
    {"4710000100025", "無糖豆漿", "福山乳品", "瓶", 25, "2", "201", "20102", "", false, 7},
    {"4710000100032", "綠茶 600ml", "清泉飲料", "瓶", 25, "2", "202", "20201", "無糖|微糖|全糖", false, 12},
    {"4710000100049", "奶茶 400ml", "清泉飲料", "瓶", 30, "2", "202", "20202", "", false, 8},
    {"4710000100056", "礦泉水 600ml", "清泉飲料", "瓶", 20, "2", "203", "20301", "", false, 10},
    {"4710000100063", "現煮咖啡", "自營", "杯", 45, "2", "204", "20401", "美式|拿鐵|熱|冰", false, 11},
    {"4710000100070", "茶葉蛋", "自營", "個", 12, "1", "101", "10101", "", false, 9},
    {"4710000100087", "鮪魚飯糰", "永和食品", "個", 29, "1", "102", "10201", "", false, 9},
    {"4710000100094", "火腿三明治", "永和食品", "個", 35, "1", "102", "10202", "", false, 7},
    {"4710000100100", "雞腿便當", "永和食品", "盒", 85, "1", "102", "10203", "", false, 6},
    {"4710000100117", "關東煮", "自營", "份", 40, "1", "101", "10102", "小辣|不辣", false, 5},
    {"4710000100124", "鮮肉包", "永和食品", "個", 25, "1", "102", "10204", "", false, 6},
    {"4710000100131", "洋芋片", "金穗食品", "包", 35, "1", "103", "10301", "原味|海苔|烤肉", false, 6},
    {"4710000100148", "蘇打餅乾", "金穗食品", "包", 30, "1", "103", "10302", "", false, 4},
    {"4710000100155", "牛奶巧克力", "金穗食品", "條", 25, "1", "103", "10303", "", false, 4},
    {"4710000100162", "薄荷口香糖", "金穗食品", "條", 20, "1", "103", "10304", "", false, 3},
    {"4710000100179", "紅燒牛肉麵", "金穗食品", "碗", 39, "1", "104", "10401", "", false, 5},
    {"4710000100186", "抽取式衛生紙", "永豐紙業", "串", 129, "3", "301", "30101", "", false, 2},
    {"4710000100193", "洗衣精 2000g", "潔淨日用", "瓶", 199, "3", "302", "30201", "", false, 1},
    {"4710000100209", "牙膏 150g", "潔淨日用", "條", 89, "3", "302", "30202", "", false, 2},
    {"4710000100216", "三號電池", "光明電器", "組", 69, "3", "303", "30301", "", false, 1},
    {"4710000100223", "香蕉", "農會", "公斤", 60, "4", "401", "40101", "", true, 3},
    {"4710000100230", "富士蘋果", "農會", "公斤", 180, "4", "401", "40102", "", true, 2},
    {"4710000100247", "白米 2kg", "農會", "包", 149, "4", "402", "40201", "", false, 2},
    {"4710000100254", "雞蛋 10入", "農會", "盒", 65, "4", "402", "40202", "", false, 3},
};
// Derived from the array, so adding a product needs no other change.
constexpr int kProductCount = int(sizeof kProducts / sizeof kProducts[0]);

const char *const kCashiers[][2] = {
    {"001", "陳淑芬"}, {"002", "林志明"}, {"003", "黃美玲"}, {"004", "張家豪"},
    {"005", "李雅婷"}, {"006", "王建宏"}, {"007", "吳佩君"}, {"008", "劉俊傑"},
};
// Must match the rows of kCashiers, and must be at least kRegisters, because writeDay takes four
// distinct cashiers from a shuffle of this many.
constexpr int kCashierCount = 8;

const char *const kShifts[][2] = {{"A", "早班"}, {"B", "中班"}, {"C", "晚班"}};

constexpr int kRegisters = 4;
// Sums to 100, the total writeDay passes to weighted().
const std::array<int, kRegisters> kRegisterWeights = {35, 30, 22, 13};
// Sales per opening hour, 07:00 to 22:59; lunch and evening are busy.
const std::array<int, 16> kHourWeights = {4, 6, 5, 5, 8, 12, 9, 5, 5, 6, 9, 12, 10, 7, 5, 3};
// Index 0 of kHourWeights is 07:00, so its 16 entries reach 22:59.
constexpr int kFirstHour = 7;
const std::array<int, 3> kCodeWeights = {82, 13, 5}; // Y, N, U
const char *const kCodes[] = {"Y", "N", "U"};

// Every Writer::run counts as one row toward this limit before a commit.
constexpr qint64 kRowsPerTransaction = 50000;
// The upper bound that validate enforces.
constexpr int kMaxHeadersPerMonth = 150000;

// Used for the Chinese text; the ASCII codes go through QLatin1String instead.
QString cat(const char *utf8) { return QString::fromUtf8(utf8); }

// twoDigits(7) gives "07".
QString twoDigits(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }

// Amounts reach the NUMERIC(12,2) columns as doubles: the driver scales and
// rounds them, which is exact for cents in this range.
QVariant amount(qint64 cents) { return QVariant(double(cents) / 100.0); }

// The catalogue as the sale lines take it: QStrings converted once rather
// than per sale line, and the running sum of popularity to draw from.
struct ProductText
{
    QString id, name, brand, unit, top, mid, item;
    QStringList tastes;
    int price = 0;
    bool weighed = false;
};

struct Catalogue
{
    QVector<ProductText> products;
    // Non-decreasing, and its last element is the total popularity that pickProduct draws below.
    QVector<int> upTo; // popularity of the products up to and with each
};

// The shop's products first; past them, plain products filling the shop's
// categories, each as popular as the least sold one.
Catalogue makeCatalogue(int count)
{
    // Up to the catalogue size, this takes the first count products. Past it, index i borrows
    // brand, unit and categories from kProducts[i % kProductCount], but has no tastes and is never
    // weighed.
    Catalogue c;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const Product &p = kProducts[i % kProductCount];
        ProductText t;
        const QString tastes = i < kProductCount ? cat(p.tastes) : QString();
        t.tastes = tastes.isEmpty() ? QStringList() : tastes.split(QLatin1Char('|'));
        t.brand = cat(p.brand);
        t.unit = cat(p.unit);
        t.top = QLatin1String(p.top);
        t.mid = QLatin1String(p.mid);
        t.item = QLatin1String(p.item);
        if (i < kProductCount) {
            t.id = QLatin1String(p.id);
            t.name = cat(p.name);
            t.price = p.price;
            t.weighed = p.weighed;
            total += p.popularity;
        } else {
            // i = 30 gives id "4710002000030" and the name of kProducts[5] followed by " 30號". The
            // six-digit width matches the 999999 product cap in validate.
            t.id = QStringLiteral("4710002%1").arg(i, 6, 10, QLatin1Char('0'));
            t.name = QStringLiteral("%1 %2號").arg(cat(p.name)).arg(i);
            // i = 30 gives 10 + 1110 % 290 = 250 dollars, so extra prices stay within 10..299.
            t.price = 10 + (i * 37) % 290;
            total += 1;
        }
        c.products.append(t);
        c.upTo.append(total);
    }
    return c;
}

int pickProduct(const Catalogue &c, Rng &rng)
{
    // With upTo {6, 13, 25}, r = 6 lands on index 1 and r = 5 on index 0. upper_bound finds the
    // first running sum above r. Every product adds at least 1, so the total is positive whenever
    // the catalogue is non-empty.
    const int r = rng.below(c.upTo.last());
    return int(std::upper_bound(c.upTo.begin(), c.upTo.end(), r) - c.upTo.begin());
}

// Runs the inserts in large transactions. The driver ties a prepared
// statement to the transaction it was prepared in, so every statement is
// prepared again after each commit.
class Writer
{
public:
    // Statements must be added after begin(), as both callers do, so that they are prepared inside
    // the open transaction.
    explicit Writer(QSqlDatabase db) : m_db(std::move(db)) {}

    void add(QSqlQuery &q, const QString &sql)
    {
        // Keeps a pointer to the caller's query, which must outlive its use through this Writer.
        m_statements.append({&q, sql});
        prepare(q, sql);
    }

    void run(QSqlQuery &q)
    {
        // A failure throws KeluError carrying the driver message and the statement text.
        if (!q.exec() || q.lastError().isValid())
            throw KeluError(QStringLiteral("%1\n%2").arg(q.lastError().text(), q.lastQuery()));
        // After 50000 rows, the current transaction is committed and a new one opened. This
        // prepares every statement again, which is harmless because every caller binds all
        // placeholders before each run.
        if (++m_pending >= kRowsPerTransaction) {
            commit();
            begin();
        }
    }

    void begin()
    {
        if (!m_db.transaction())
            throw KeluError(m_db.lastError().text());
        m_pending = 0;
        for (const auto &s : m_statements)
            prepare(*s.first, s.second);
    }

    void commit()
    {
        // Each query's active result is released before the commit.
        for (const auto &s : m_statements)
            s.first->finish();
        if (!m_db.commit())
            throw KeluError(m_db.lastError().text());
        m_pending = 0;
    }

private:
    static void prepare(QSqlQuery &q, const QString &sql)
    {
        if (!q.prepare(sql))
            throw KeluError(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
    }

    QSqlDatabase m_db;
    // Not owned; each pair holds the SQL so begin() can prepare it again.
    QVector<QPair<QSqlQuery *, QString>> m_statements;
    qint64 m_pending = 0;
};

// One insert per table: POS_MASTER, POS_SUB, SAL_MASTER and SALBK_MASTER, bound by writeDay.
struct Statements
{
    QSqlQuery header, line, bill, ret;
};

// Splits the month's headers over its days in proportion to the days' weights
// (largest remainder, so the month gets exactly `total`).
QVector<int> spreadOverDays(const QVector<qint64> &weights, int total)
{
    qint64 sum = 0;
    for (qint64 w : weights)
        sum += w;
    QVector<int> counts(weights.size(), 0);
    // If every weight is zero, every day gets no headers.
    if (sum == 0)
        return counts;
    QVector<QPair<qint64, int>> remainders;
    int given = 0;
    for (int i = 0; i < weights.size(); ++i) {
        // The largest factors here are 150000 headers times 150 * 115, which fits easily in
        // qint64.
        const qint64 share = qint64(total) * weights[i];
        counts[i] = int(share / sum);
        given += counts[i];
        remainders.append({share % sum, i});
    }
    // The stable sort keeps ties in day order. With weights {1, 1, 1} and total 5, the floors give
    // 1 each, and days 0 and 1 take the two extra headers, giving {2, 2, 1}.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    // The number of extras is the sum of the remainders divided by sum. Since each remainder is
    // below sum, it is fewer than the days with a nonzero remainder, so zero-weight days never
    // receive one.
    for (int k = 0; given < total; ++k, ++given)
        ++counts[remainders[k % remainders.size()].second];
    return counts;
}

void writeDay(Writer &w, Statements &st, const Catalogue &catalogue, Rng &rng, Rng &back, const QDate &day, int headers,
              int linesPerHeader, bool saleAtMidnight, DemoSummary &summary)
{
    // The date string is the SAL_DATE value; noStem turns 2003/01/05 into "030105" for the sale
    // and bill numbers.
    const QString date = day.toString(QStringLiteral("yyyy/MM/dd"));
    const QString noStem = day.toString(QStringLiteral("yyMMdd"));

    // Who works which register in which shift today: four different cashiers per shift.
    int roster[3][kRegisters];
    for (auto &shift : roster) {
        int order[kCashierCount];
        for (int i = 0; i < kCashierCount; ++i)
            order[i] = i;
        // A Fisher–Yates shuffle of all eight cashiers; the first four go to registers 1 to 4 for
        // this shift.
        for (int i = kCashierCount - 1; i > 0; --i)
            std::swap(order[i], order[rng.below(i + 1)]);
        for (int r = 0; r < kRegisters; ++r)
            shift[r] = order[r];
    }

    // Computed once; the hour weights add up to 111.
    static const int hourTotal = [] {
        int t = 0;
        for (int h : kHourWeights)
            t += h;
        return t;
    }();
    QVector<int> seconds(headers);
    for (int &s : seconds)
        s = (kFirstHour + rng.weighted(kHourWeights, hourTotal)) * 3600 + rng.below(3600);
    // Sorting makes each register's sale numbers rise with the time of day.
    std::sort(seconds.begin(), seconds.end());
    // The earliest sale is moved to 00:00:00, which falls in the first shift.
    if (saleAtMidnight && !seconds.isEmpty())
        seconds.front() = 0;

    int sequence[kRegisters] = {};
    for (int s : seconds) {
        const int hour = s / 3600;
        // Hours before 13 are shift A, 13 to 18 are B, and 19 onward are C.
        const int shift = hour < 13 ? 0 : hour < 19 ? 1 : 2;
        const int reg = rng.weighted(kRegisterWeights, 100);
        const int cashier = roster[shift][reg];
        const QString mch = twoDigits(reg + 1);
        // Sequences restart for each register every day and must fit the four digits of the sale
        // number.
        if (++sequence[reg] > 9999)
            throw KeluError(QStringLiteral("Too many sales on %1 for four-digit sale numbers").arg(date));
        // Register 2's 17th sale on 2003/01/05 becomes "020301050017".
        const QString salNo = mch + noStem + QString::number(sequence[reg]).rightJustified(4, QLatin1Char('0'));
        const QString time = QStringLiteral("%1:%2:%3").arg(twoDigits(hour), twoDigits(s / 60 % 60), twoDigits(s % 60));
        const QString code = QLatin1String(kCodes[rng.weighted(kCodeWeights, 100)]);

        // Fewer lines are likelier: the smaller of two draws.
        const int lines = std::min(rng.range(1, linesPerHeader), rng.range(1, linesPerHeader));
        // Now and then the last line brings something back (a return at
        // the price it was sold for) while the rest is bought. Drawn from a
        // stream of its own, so every other sale stays as it was.
        const bool bringsBack = lines >= 2 && back.percent(3);
        qint64 total = 0;
        for (int ord = 1; ord <= lines; ++ord) {
            const ProductText &pt = catalogue.products.at(pickProduct(catalogue, rng));
            qint64 qtyHundredths;
            qint64 amt;
            // Weighed goods sell 0.30 to 2.00 kg. 125 hundredths at 60 dollars gives 7500 cents,
            // which is 75.00.
            if (pt.weighed) {
                qtyHundredths = rng.range(30, 200);
                amt = qtyHundredths * pt.price; // weighed goods come to cents
            } else {
                const int r = rng.below(100);
                // Counted goods sell 1, 2 or 3 pieces in 82, 14 and 4 of every 100 draws, held in
                // hundredths so SAL_QTY binds as 1.00 and so on.
                qtyHundredths = (r < 82 ? 1 : r < 96 ? 2 : 3) * 100;
                amt = qtyHundredths * pt.price;
            }
            // Cost is 58 to 78 percent of the price, in cents: 85 dollars at 70 gives 5950 cents.
            const qint64 cost = qint64(pt.price) * rng.range(58, 78); // cents
            // Only the last line turns negative, and only when the earlier lines total more than
            // it, so the header total stays positive.
            if (bringsBack && ord == lines && total - amt > 0) {
                qtyHundredths = -qtyHundredths;
                amt = -amt;
            }
            total += amt;
            QSqlQuery &q = st.line;
            q.bindValue(0, date);
            q.bindValue(1, salNo);
            q.bindValue(2, ord);
            q.bindValue(3, pt.brand);
            q.bindValue(4, pt.id);
            q.bindValue(5, amount(amt));
            q.bindValue(6, amount(qtyHundredths));
            q.bindValue(7, QStringLiteral("1"));
            // rng is drawn here only for products that have tastes, so changing a product's tastes
            // shifts every later draw.
            q.bindValue(8, pt.tastes.isEmpty() ? QString() : pt.tastes.at(rng.below(int(pt.tastes.size()))));
            q.bindValue(9, pt.name);
            q.bindValue(10, pt.item);
            q.bindValue(11, pt.mid);
            q.bindValue(12, pt.top);
            q.bindValue(13, pt.unit);
            q.bindValue(14, amount(qint64(pt.price) * 100));
            q.bindValue(15, amount(cost));
            w.run(q);
        }
        summary.lines += lines;

        // The header is written after its lines, because its REL_SAL total is known only then.
        QSqlQuery &h = st.header;
        h.bindValue(0, date);
        h.bindValue(1, salNo);
        h.bindValue(2, time);
        h.bindValue(3, mch);
        h.bindValue(4, QLatin1String(kShifts[shift][0]));
        h.bindValue(5, QLatin1String(kCashiers[cashier][0]));
        h.bindValue(6, code);
        h.bindValue(7, amount(total));
        w.run(h);
        ++summary.headers;
    }

    // A day without sales, such as the rest day, gets no bills or returns and draws nothing more.
    if (headers == 0)
        return;
    // Sales bills to account customers, with cents; returns are rarer and smaller.
    const int bills = rng.below(4);
    for (int i = 1; i <= bills; ++i) {
        const qint64 cents = qint64(rng.range(800, 25000)) * 100 + (rng.percent(40) ? rng.range(1, 99) : 0);
        st.bill.bindValue(0, QStringLiteral("S") + noStem + QString::number(i).rightJustified(3, QLatin1Char('0')));
        st.bill.bindValue(1, date);
        st.bill.bindValue(2, QStringLiteral("C%1").arg(rng.range(1, 40), 4, 10, QLatin1Char('0')));
        st.bill.bindValue(3, amount(cents));
        w.run(st.bill);
        ++summary.bills;
    }
    // At most one return a day, always numbered with 001.
    if (rng.percent(30)) {
        const qint64 cents = qint64(rng.range(100, 3000)) * 100 + (rng.percent(40) ? rng.range(1, 99) : 0);
        st.ret.bindValue(0, QStringLiteral("R") + noStem + QStringLiteral("001"));
        st.ret.bindValue(1, date);
        st.ret.bindValue(2, QStringLiteral("C%1").arg(rng.range(1, 40), 4, 10, QLatin1Char('0')));
        st.ret.bindValue(3, amount(cents));
        w.run(st.ret);
        ++summary.returns;
    }
}

void writeMonth(Writer &w, Statements &st, const Catalogue &catalogue, quint32 seed, const QDate &first,
                const DemoOptions &o, DemoSummary &summary)
{
    // Each month has its own stream, so a month's rows do not depend on how
    // many months come before it.
    Rng rng((quint64(seed) << 32) ^ quint64(first.year() * 100 + first.month()));
    // The same key plus a constant gives the return stream a sequence of its own.
    Rng back(((quint64(seed) << 32) ^ quint64(first.year() * 100 + first.month())) + 0x52455455524EULL);
    const int days = first.daysInMonth();
    // The rest day gets weight zero, so spreadOverDays gives it no headers.
    const int closed = rng.below(days); // one rest day a month
    QVector<qint64> weights(days);
    for (int d = 0; d < days; ++d) {
        static const int byWeekday[] = {100, 100, 100, 100, 115, 150, 140}; // Monday first
        // A factor is drawn for the rest day too, so the number of draws stays the same whichever
        // day is closed.
        const int factor = rng.range(85, 115);
        // A Saturday with factor 100 weighs 150 * 100 = 15000.
        weights[d] = d == closed ? 0 : qint64(byWeekday[first.addDays(d).dayOfWeek() - 1]) * factor;
    }
    const QVector<int> counts = spreadOverDays(weights, o.headersPerMonth);
    for (int d = 0; d < days; ++d)
        writeDay(w, st, catalogue, rng, back, first.addDays(d), counts[d], o.linesPerHeader, o.saleAtMidnight, summary);
}

// Uses its own Writer and transaction, committed before any sales are written; PUB_PARAM gets a
// single row.
void writeLookups(const QSqlDatabase &db, const QString &shopTitle)
{
    Writer w(db);
    w.begin();
    QSqlQuery emp(db), wrk(db), title(db);
    w.add(emp, QStringLiteral("INSERT INTO EMPLOYEE (EMPLOYEE_ID, EMPLOYEE_NAME) VALUES (?, ?)"));
    w.add(wrk, QStringLiteral("INSERT INTO WRK_ITEM (WRK_NO, WRK_NAME) VALUES (?, ?)"));
    w.add(title, QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES (?)"));
    for (const auto &c : kCashiers) {
        emp.bindValue(0, QLatin1String(c[0]));
        emp.bindValue(1, cat(c[1]));
        w.run(emp);
    }
    for (const auto &s : kShifts) {
        wrk.bindValue(0, QLatin1String(s[0]));
        wrk.bindValue(1, cat(s[1]));
        w.run(wrk);
    }
    title.bindValue(0, shopTitle);
    w.run(title);
    w.commit();
}

QDate parseMonth(const QString &text)
{
    // "2003/01" gives 2003-01-01. A mismatch returns a null QDate, and a month such as 13 gives an
    // invalid one; validate rejects both.
    static const QRegularExpression form(QStringLiteral("^(\\d{4})/(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), 1);
}

} // namespace

// Returns the first problem found as a message, or an empty string when the options can be used.
QString Demo::validate(const DemoOptions &o)
{
    if (o.database.trimmed().isEmpty())
        return QStringLiteral("No database given");
    if (o.title.size() > 60)
        return QStringLiteral("The title holds at most 60 characters");
    const QDate first = parseMonth(o.firstMonth);
    if (!first.isValid() || first.year() < 1900)
        return QStringLiteral("First month must look like 2003/01, not \"%1\"").arg(o.firstMonth);
    // Sale numbers carry a two-digit year, so stay within a century.
    if (o.months < 1 || o.months > 1200)
        return QStringLiteral("Months must be between 1 and 1200");
    if (o.headersPerMonth < 1 || o.headersPerMonth > kMaxHeadersPerMonth)
        return QStringLiteral("Headers per month must be between 1 and %1").arg(kMaxHeadersPerMonth);
    if (o.linesPerHeader < 1 || o.linesPerHeader > 9)
        return QStringLiteral("Lines per header must be between 1 and 9");
    if (o.products < 1 || o.products > 999999)
        return QStringLiteral("Products must be between 1 and 999999");
    if (o.user.isEmpty())
        return QStringLiteral("No user given");
    return {};
}

DemoSummary Demo::createDemoDatabase(const DemoOptions &o, const std::function<void(const QString &)> &progress)
{
    // An invalid option throws KeluError before anything is created.
    const QString problem = validate(o);
    if (!problem.isEmpty())
        throw KeluError(problem);
    // say does nothing when no progress callback is given.
    const auto say = [&](const QString &text) {
        if (progress)
            progress(text);
    };

    say(QStringLiteral("Creating %1").arg(o.database));
    FbAdmin::createDatabase(o.database, o.user, o.password);

    // A fresh name for each call keeps this connection apart from any other registered connection.
    const QString name = QStringLiteral("kelu-demo-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    DemoSummary summary;
    {
        // The inner block ends the db handle's life before removeDatabase runs at the end.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        const DatabaseTarget target = DatabaseTarget::parse(o.database);
        db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        db.setDatabaseName(target.path);
        db.setUserName(o.user);
        db.setPassword(o.password);
        try {
            if (!db.open())
                throw KeluError(QStringLiteral("Cannot open %1: %2").arg(o.database, db.lastError().text()));
            FbAdmin::runScript(db, FbAdmin::demoSchema());
            writeLookups(db, o.title);

            Statements st{QSqlQuery(db), QSqlQuery(db), QSqlQuery(db), QSqlQuery(db)};
            Writer w(db);
            // The transaction is opened before the statements are added, so they are prepared
            // inside it.
            w.begin();
            w.add(st.header, QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, "
                                            "SALES_ID, CO_CODE, REL_SAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            w.add(st.line, QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, CO_NAME, PROD_ID, AMT, "
                                          "SAL_QTY, SAL_CODE, TASTE, PROD_NAME, PD_ITEMID, MID_ITEMID, TOP_ITEMID, "
                                          "UNITNAME, U_PRICE, STD_COST) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            w.add(st.bill, QStringLiteral("INSERT INTO SAL_MASTER (BILL_NO, BILL_DATE, CST_NO, TOTAL_MONEY) "
                                          "VALUES (?, ?, ?, ?)"));
            w.add(st.ret, QStringLiteral("INSERT INTO SALBK_MASTER (BILL_NO, BILL_DATE, CST_NO, TOTAL_MONEY) "
                                         "VALUES (?, ?, ?, ?)"));
            // Cannot be invalid here, since validate already accepted the month.
            const QDate first = parseMonth(o.firstMonth);
            // Built once and shared by every month.
            const Catalogue catalogue = makeCatalogue(o.products);
            for (int m = 0; m < o.months; ++m) {
                const QDate month = first.addMonths(m);
                // Kept so the progress line can report this month's headers alone.
                const qint64 before = summary.headers;
                writeMonth(w, st, catalogue, o.seed, month, o, summary);
                say(QStringLiteral("%1: %2 sale headers (%3 in all)")
                        .arg(month.toString(QStringLiteral("yyyy/MM")))
                        .arg(summary.headers - before)
                        .arg(summary.headers));
            }
            // Commits the last partial batch.
            w.commit();
        } catch (...) {
            // On any failure, the open transaction is rolled back and the handle dropped before
            // the connection name is removed and the exception is passed on.
            if (db.isOpen()) {
                db.rollback();
                db.close();
            }
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    say(QStringLiteral("Done: %1 sale headers, %2 sale lines, %3 bills, %4 returns")
            .arg(summary.headers)
            .arg(summary.lines)
            .arg(summary.bills)
            .arg(summary.returns));
    return summary;
}
