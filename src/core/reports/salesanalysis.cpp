/*
 * Analyses the request's shops' sales by product, category, hour or person: SQL is built here
 * against the POS_MASTER headers and POS_SUB lines, run per shop, and summed into Figures that
 * become a ReportTable or JSON. read() hands each shop to ReportPipeline::readEach, which calls
 * the pointer form of readShop(). That form lets DayStore::readSplit split the period into stored
 * days and live days, and the live part goes to the connection form of readShop() with an `after`
 * day that rangeWhere adds to every statement. Every partial result (one query row, one half of a
 * shop, or a whole shop) is merged through Figures::add, so names, sums and day sets combine by a
 * single rule. table() then lays out the merged figures by kind, and json() wraps that table with
 * what the report is about.
 */
#include "salesanalysis.h"

#include <QHash>

#include "calendar.h"
#include "dayfigures.h"
#include "keluerror.h"
#include "monthreport.h"
#include "namedconnection.h"
#include "numberformat.h"
#include "reportjson.h"
#include "rowset.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace SalesAnalysis {

namespace {
// Every quantity and money column goes through MonthSearch::unitsOf, so all sums in this file are
// whole numbers in the units it gives.
qint64 units(const QVariant &v) { return MonthSearch::unitsOf(v); }

// Half away from zero, to whole cents (a cost is a product of two
// two-decimal columns: four decimals).
qint64 toCents(qint64 u)
{
    const qint64 m = u < 0 ? -u : u;
    // Rounds the magnitude half up to a multiple of 100 and then puts the sign back: 12349 gives
    // 12300, 12350 gives 12400, and -12350 gives -12400. The result stays in the input's units,
    // with the last two digits zero.
    const qint64 cents = (m + 50) / 100 * 100;
    return u < 0 ? -cents : cents;
}

// Wide enough for units times 1000 (GCC and Clang have it).
__extension__ typedef __int128 Wide;

// part / whole in percent, one decimal, half away from zero; "" when whole is 0.
QString percent(qint64 part, qint64 whole)
{
    // A zero whole would divide by zero, so the cell is left empty instead.
    if (whole == 0)
        return QString();
    // Multiplying by 1000 yields tenths of a percent before the division. The 128-bit type keeps a
    // large part times 1000 from overflowing.
    Wide num = Wide(part) * 1000;
    Wide den = whole;
    // The denominator is made positive so that the rounding below only has to handle the
    // numerator's sign.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const bool negative = num < 0;
    const Wide m = negative ? -num : num;
    // Adding half the denominator before dividing rounds half away from zero. For example, part 1
    // and whole 16 give (1000+8)/16 = 63, shown as "6.3", and part 2 and whole 3 give (2000+1)/3 =
    // 667, shown as "66.7".
    const qint64 tenths = qint64((m + den / 2) / den);
    const qint64 value = negative ? -tenths : tenths;
    // The sign is written on its own because value -5 would otherwise print as "0.5": -5/10 is 0,
    // which carries no minus sign.
    const QString text = QStringLiteral("%1%2.%3").arg(value < 0 ? QStringLiteral("-") : QString()).arg(qAbs(value) / 10).arg(qAbs(value) % 10);
    return text;
}

// The period, and only the days after `after` (the days before come from
// the day store): a date text of digits and "/", so a literal.
QString rangeWhere(const QString &column, const PeriodReport::Range &range, const QString &after)
{
    // `after` is pasted into the SQL between quotes rather than bound, so only up to ten digits
    // and slashes are accepted. Any other non-empty text throws before a statement is built.
    static const QRegularExpression dayText(QStringLiteral("^[0-9/]{1,10}$"));
    if (!after.isEmpty() && !dayText.match(after).hasMatch())
        throw KeluError(QStringLiteral("\"%1\" is no day to read after").arg(after));
    // With an empty `after`, only the range condition applies. Otherwise only days strictly later
    // than `after` are read, because the day store supplies the days up to it.
    return QStringLiteral("Where  ") + PeriodReport::rangeCondition(column, range)
           + (after.isEmpty() ? QString() : QStringLiteral(" And %1 > '%2'").arg(column, after));
}

// Maps the level to the POS_SUB column that itemStatement groups categories by. A value outside
// the enum gives an empty name.
QString levelColumn(Level level)
{
    switch (level) {
    case Level::Top: return QStringLiteral("TOP_ITEMID");
    case Level::Mid: return QStringLiteral("MID_ITEMID");
    case Level::Pd: return QStringLiteral("PD_ITEMID");
    }
    return QString();
}

// Maps the kind of person to the Pos_Master column that peopleStatement groups by. A value outside
// the enum gives an empty name.
QString whoColumn(Who who)
{
    switch (who) {
    case Who::Cashier: return QStringLiteral("SALES_ID");
    case Who::Register: return QStringLiteral("MCH_NO");
    case Who::Shift: return QStringLiteral("CLASS_NO");
    }
    return QString();
}

// The hour of a header's time "HH:..." (00 to 23); -1 when unreadable.
int hourOf(const QString &head)
{
    // Only the exact three characters cut by hourStatement are accepted: "09:" gives 9, while
    // "24:" or "9:3" give -1, and addHour then counts such headers under unknownTime.
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):$"));
    const QRegularExpressionMatch m = form.match(head);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Pads to two digits, for example 7 becomes "07", so that hour cells line up and sort as text.
QString twoDigits(int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); }
} // namespace

// Matching is exact and lowercase. For unknown text it returns false and leaves *level as it was.
bool parseLevel(const QString &text, Level *level)
{
    static const QHash<QString, Level> levels{
        {QStringLiteral("top"), Level::Top}, {QStringLiteral("mid"), Level::Mid}, {QStringLiteral("pd"), Level::Pd}};
    const auto it = levels.constFind(text);
    if (it == levels.constEnd())
        return false;
    *level = *it;
    return true;
}

// Matching is exact and lowercase. For unknown text it returns false and leaves *who as it was.
bool parseWho(const QString &text, Who *who)
{
    static const QHash<QString, Who> whos{{QStringLiteral("cashier"), Who::Cashier},
                                          {QStringLiteral("register"), Who::Register},
                                          {QStringLiteral("shift"), Who::Shift}};
    const auto it = whos.constFind(text);
    if (it == whos.constEnd())
        return false;
    *who = *it;
    return true;
}

// The name written as "analysis" in the JSON report.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Products: return QStringLiteral("products");
    case Kind::Categories: return QStringLiteral("categories");
    case Kind::Hours: return QStringLiteral("hours");
    case Kind::People: return QStringLiteral("people");
    }
    return QString();
}

// Unknown-time takings count as data only when they hold at least one receipt.
bool Figures::hasData() const
{
    return !items.isEmpty() || !hours.isEmpty() || unknownTime.receipts > 0 || !people.isEmpty();
}

// One merge serves every level: a single query row (addItem), a shop's stored and live halves, and
// the shops added up in read(). Keyed maps are summed entry by entry.
void Figures::add(const Figures &shop)
{
    for (auto it = shop.items.cbegin(); it != shop.items.cend(); ++it) {
        Item &mine = items[it.key()];
        const Item &o = it.value();
        // The name used last, whichever shop used it.
        if (mine.nameAt.isNull() || o.nameAt > mine.nameAt || (o.nameAt == mine.nameAt && o.name > mine.name)) {
            mine.name = o.name;
            mine.nameAt = o.nameAt;
        }
        mine.qty += o.qty;
        mine.sales += o.sales;
        mine.cost += o.cost;
        mine.receipts += o.receipts;
    }
    // The total receipts are summed on their own, because a header that holds several products is
    // counted in each product's receipts.
    itemReceipts += shop.itemReceipts;
    linesWithoutCost += shop.linesWithoutCost;
    for (auto it = shop.hours.cbegin(); it != shop.hours.cend(); ++it)
        hours[it.key()] += it.value();
    unknownTime += shop.unknownTime;
    for (auto it = shop.people.cbegin(); it != shop.people.cend(); ++it) {
        Person &p = people[it.key()];
        // The first non-empty name is kept. The days are united, so a day worked in two shops
        // counts once in the person's days.
        if (p.name.isEmpty())
            p.name = it->name;
        p.figures += it->figures;
        p.days.unite(it->days);
    }
}

// Lines are read from their headers: the headers' date index gives the
// period (the filters apply to the headers), and each header's lines come by
// POS_SUB_SALE (SAL_NO, SAL_DATE). Left to itself the server prefers the
// other shape, every line of POS_SUB read in table order with its header
// looked up by POS_MASTER_SAL_NO: that reads the whole table whatever the
// period, the same for a day as for the whole history, and loses more the
// more years a shop keeps. "|| ''" on the headers' side of the join keeps
// the server from looking headers up, so it walks them by date.
// The inner grouping makes one row per product and header, so a header
// counts once per product (its receipts) and a renamed product keeps its
// names apart. The sums come as text: the driver hands a scaled number
// over as a double, which past 10^13 loses the last decimals.
MonthSearch::Statement itemStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                     Kind kind, Level level, const QString &after)
{
    // The inner query yields one row per key and header. RECEIPTS is then the number of headers,
    // and LAST_AT, made of the header's date and its latest time, lets Figures::add pick the name
    // used last.
    MonthSearch::Statement s;
    const bool products = kind == Kind::Products;
    // Products are keyed by PROD_ID and carry a name. Categories use the level's column with a
    // NULL name, so category rows have no name cell.
    const QString key = products ? QStringLiteral("S.PROD_ID") : QStringLiteral("S.") + levelColumn(level);
    // The "M." prefix makes the filters apply to the headers, and their bound values go into
    // s.binds.
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds, QStringLiteral("M."));
    s.lines = QStringList{
        QStringLiteral("select K, NAME, COUNT(*) AS RECEIPTS, CAST(SUM(QTY) AS VARCHAR(24)) AS QTY, "),
        QStringLiteral("       CAST(SUM(SALES) AS VARCHAR(24)) AS SALES, CAST(SUM(COST) AS VARCHAR(24)) AS COST, "),
        QStringLiteral("       SUM(NOCOST) AS NOCOST, MAX(LAST_AT) AS LAST_AT "),
        QStringLiteral("from (select %1 AS K, %2 AS NAME, ")
            .arg(key, products ? QStringLiteral("MAX(S.PROD_NAME)") : QStringLiteral("CAST(NULL AS VARCHAR(1))")),
        QStringLiteral("             M.SAL_DATE || ' ' || COALESCE(MAX(M.SAL_TIME), '') AS LAST_AT, "),
        QStringLiteral("             SUM(S.SAL_QTY) AS QTY, SUM(S.AMT) AS SALES, "),
        QStringLiteral("             SUM(COALESCE(S.STD_COST, 0) * S.SAL_QTY) AS COST, "),
        QStringLiteral("             SUM(CASE WHEN S.STD_COST IS NULL THEN 1 ELSE 0 END) AS NOCOST "),
        QStringLiteral("      from POS_MASTER M JOIN POS_SUB S ON S.SAL_NO = M.SAL_NO || '' AND S.SAL_DATE = M.SAL_DATE || '' "),
        QStringLiteral("      ") + rangeWhere(QStringLiteral("M.SAL_DATE"), range, after) + filterLine,
        QStringLiteral("      GROUP by %1, M.SAL_DATE, M.SAL_NO) R ").arg(key),
        QStringLiteral("GROUP by K, NAME"),
    };
    return s;
}

// Headers with lines: the total's receipts (a header with two products is
// one receipt, though it counts in each product's).
MonthSearch::Statement itemReceiptsStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                             const QString &after)
{
    // Counts the headers in the period that have at least one line. This count becomes the total
    // row's receipts, so a header holding two products counts once there.
    MonthSearch::Statement s;
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds, QStringLiteral("M."));
    s.lines = QStringList{
        QStringLiteral("select COUNT(*) AS RECEIPTS from POS_MASTER M "),
        rangeWhere(QStringLiteral("M.SAL_DATE"), range, after) + filterLine,
        QStringLiteral("  And EXISTS (select 1 from POS_SUB S where S.SAL_NO = M.SAL_NO And S.SAL_DATE = M.SAL_DATE)"),
    };
    return s;
}

// Headers only, grouped by day and the first three characters of the time
// ("10:"): the weekday comes from the day here, as the calendar has it.
MonthSearch::Statement hourStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                     const QString &after)
{
    // Only Pos_Master is read, so the filter columns need no prefix. Grouping by Sal_Date keeps
    // the day on each row, which is what addHour takes the weekday from.
    MonthSearch::Statement s;
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds);
    s.lines = QStringList{
        QStringLiteral("select Sal_Date, SUBSTRING(Sal_Time FROM 1 FOR 3) AS Sal_Hour, "),
        QStringLiteral("       COUNT(*) AS Sal_Cnt, SUM(REL_Sal) AS Sal_A "),
        QStringLiteral("from Pos_Master "),
        rangeWhere(QStringLiteral("Sal_Date"), range, after) + filterLine,
        QStringLiteral("GROUP by Sal_Date, SUBSTRING(Sal_Time FROM 1 FOR 3)"),
    };
    return s;
}

MonthSearch::Statement peopleStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters, Who who,
                                       const QString &after)
{
    // Grouping by code and day is what lets addPerson count the distinct days each person took
    // sales.
    MonthSearch::Statement s;
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds);
    const QString column = whoColumn(who);
    s.lines = QStringList{
        QStringLiteral("select %1 AS Code, Sal_Date, COUNT(*) AS Sal_Cnt, SUM(REL_Sal) AS Sal_A ").arg(column),
        QStringLiteral("from Pos_Master "),
        rangeWhere(QStringLiteral("Sal_Date"), range, after) + filterLine,
        QStringLiteral("GROUP by %1, Sal_Date").arg(column),
    };
    return s;
}

namespace {
// The cashiers' or shifts' names, where the shop's lookup table has them
// (registers have none). A shop without the table reads as names unknown.
QHash<QString, QString> names(NamedConnection &conn, Who who, QStringList *notes)
{
    // Registers have no lookup table, so the map stays empty and every register's name cell is
    // left empty.
    QHash<QString, QString> out;
    QString sql;
    if (who == Who::Cashier)
        sql = QStringLiteral("select EMPLOYEE_ID AS Code, EMPLOYEE_NAME AS Name from EMPLOYEE");
    else if (who == Who::Shift)
        sql = QStringLiteral("select WRK_NO AS Code, WRK_NAME AS Name from WRK_ITEM");
    else
        return out;
    // A missing or unreadable lookup table only costs the names and adds a note. Unreachable and
    // cancelled errors are rethrown, so the shop's read as a whole ends with them.
    try {
        const RowSet rows = conn.select(sql);
        for (int r = 0; r < rows.count(); ++r)
            out.insert(rows.text(r, QStringLiteral("Code")), rows.text(r, QStringLiteral("Name")));
    } catch (const KeluError &e) {
        if (e.kind() == KeluError::Kind::Unreachable || e.kind() == KeluError::Kind::Cancelled)
            throw;
        // The server's words stay out: the web view's answers carry notes.
        *notes << QStringLiteral("Note: shop %1: names left empty (%2 could not be read)")
                      .arg(conn.connectionName(), who == Who::Cashier ? QStringLiteral("EMPLOYEE") : QStringLiteral("WRK_ITEM"));
    }
    return out;
}
} // namespace

// Going through a one-item Figures and add() means that two rows with the same code merge under
// the latest-name rule and their sums are added. Such rows occur for a renamed product, because
// the outer query groups by code and name.
void addItem(Figures &f, const QString &code, const Item &item, qint64 linesWithoutCost)
{
    f.linesWithoutCost += linesWithoutCost;
    Figures one;
    one.items.insert(code, item);
    f.add(one); // a renamed product: its names meet here
}

// The date must be "yyyy/MM/dd". A header at "14:" on a weekday whose dayOfWeek is 3 goes to key
// 143, and a header with an unreadable date or hour goes to unknownTime.
void addHour(Figures &f, const QString &day, const QString &hourText, const Takings &t)
{
    const QDate date = QDate::fromString(day, QStringLiteral("yyyy/MM/dd"));
    const int hour = hourOf(hourText);
    if (!date.isValid() || hour < 0)
        f.unknownTime += t;
    else
        f.hours[hour * 10 + date.dayOfWeek()] += t;
}

// Only the first non-empty name for a code is kept. Each day is added to a set, so several rows
// for the same day count as one day.
void addPerson(Figures &f, const QString &code, const QString &name, const QString &day, const Takings &t)
{
    Person &p = f.people[code];
    if (p.name.isEmpty())
        p.name = name;
    p.figures += t;
    p.days.insert(day);
}

// Reads one shop's live figures for the request's range, limited to days after `after` when it is
// non-empty. Only the statement that belongs to the query's kind is run.
Figures readShop(NamedConnection &conn, const ReportPipeline::Request &request, const Query &query, const QString &after)
{
    Figures f;
    const PeriodReport::Range &range = request.range;
    switch (query.kind) {
    case Kind::Products:
    case Kind::Categories: {
        const MonthSearch::Statement st = itemStatement(range, request.filters, query.kind, query.level, after);
        const RowSet rows = conn.select(st.text(), st.binds, true);
        for (int r = 0; r < rows.count(); ++r) {
            Item i;
            i.name = rows.text(r, QStringLiteral("NAME"));
            i.nameAt = rows.text(r, QStringLiteral("LAST_AT"));
            i.qty = units(rows.value(r, QStringLiteral("QTY")));
            i.sales = units(rows.value(r, QStringLiteral("SALES")));
            i.cost = units(rows.value(r, QStringLiteral("COST")));
            i.receipts = rows.value(r, QStringLiteral("RECEIPTS")).toLongLong();
            addItem(f, rows.text(r, QStringLiteral("K")), i, rows.value(r, QStringLiteral("NOCOST")).toLongLong());
        }
        const MonthSearch::Statement rs = itemReceiptsStatement(range, request.filters, after);
        // The count query returns a single row, and row 0 holds the count of headers.
        f.itemReceipts = conn.select(rs.text(), rs.binds).value(0, QStringLiteral("RECEIPTS")).toLongLong();
        break;
    }
    case Kind::Hours: {
        const MonthSearch::Statement st = hourStatement(range, request.filters, after);
        const RowSet rows = conn.select(st.text(), st.binds, true);
        for (int r = 0; r < rows.count(); ++r)
            addHour(f, rows.text(r, QStringLiteral("Sal_Date")), rows.text(r, QStringLiteral("Sal_Hour")),
                    Takings{rows.value(r, QStringLiteral("Sal_Cnt")).toLongLong(), units(rows.value(r, QStringLiteral("Sal_A")))});
        break;
    }
    case Kind::People: {
        const MonthSearch::Statement st = peopleStatement(range, request.filters, query.who, after);
        const RowSet rows = conn.select(st.text(), st.binds, true);
        // Names are read on the same connection after the sales rows. A code that is missing from
        // the table gets an empty name.
        const QHash<QString, QString> known = names(conn, query.who, &f.notes);
        for (int r = 0; r < rows.count(); ++r) {
            const QString code = rows.text(r, QStringLiteral("Code"));
            addPerson(f, code, known.value(code), rows.text(r, QStringLiteral("Sal_Date")),
                      Takings{rows.value(r, QStringLiteral("Sal_Cnt")).toLongLong(), units(rows.value(r, QStringLiteral("Sal_A")))});
        }
        break;
    }
    }
    return f;
}

// DayStore::readSplit decides how much of the period comes from the store and how much from the
// connection. The first callback adds the stored figures up to `through`, the second adds the live
// figures after `after`, and both bring their notes along.
Figures readShop(NamedConnection *conn, const QString &shop, const ReportPipeline::Request &request, const Query &query,
                 DayStore::Provenance *provenance)
{
    Figures f;
    DayStore::readSplit(
        request.source, request.dayStore, shop, conn != nullptr, PeriodReport::readBounds(request.range, 0).before,
        [&](DayStore::Store *store, const QString &through) {
            const Figures stored = store->readAnalysis(shop, request.range, request.filters, query, through);
            f.add(stored);
            f.notes << stored.notes;
        },
        [&](const QString &after) {
            const Figures live = readShop(*conn, request, query, after);
            f.add(live);
            f.notes << live.notes;
        },
        provenance);
    return f;
}

Figures read(const ReportPipeline::Request &request, const Query &query)
{
    // Each shop writes only its own slot, since readEach reads the shops at once. The slots are
    // summed afterwards on this thread.
    QVector<Figures> reads(request.shops.size());
    Figures all;
    ReportPipeline::readEach(
        request,
        [&](int i, NamedConnection *conn, const ReportPipeline::Request &r) {
            DayStore::Provenance from;
            reads[i] = readShop(conn, request.shops.at(i), r, query, &from);
            return from;
        },
        &all.shops, &all.missingShops, &all.notes, &all.sources);
    for (int i = 0; i < reads.size(); ++i) {
        // A shop that was left out counts for nothing, even if its slot holds something.
        if (all.missingShops.contains(request.shops.at(i)))
            continue;
        all.add(reads.at(i));
        all.notes << reads.at(i).notes;
    }
    // This note sums over every shop that was read. Each such line adds its whole amount to gross,
    // because its cost counts as 0.
    if (all.linesWithoutCost > 0)
        all.notes << QStringLiteral("Note: %1 sale line(s) have no cost: counted at cost 0, so their gross is their "
                                    "whole amount")
                         .arg(all.linesWithoutCost);
    // This note is only for the hourly kind, where those headers get a row of their own.
    if (query.kind == Kind::Hours && all.unknownTime.receipts > 0)
        all.notes << QStringLiteral("Note: %1 sale header(s) have no readable time (or date): in the row 時間不明")
                         .arg(all.unknownTime.receipts);
    return all;
}

namespace {
using Cell = ReportTable::Cell;

// When DayFigures reports no average (NoTicket), the cell is left empty rather than showing a
// number.
Cell ticket(qint64 takings, qint64 receipts)
{
    const qint64 t = DayFigures::averageTicket(takings, receipts);
    return t == DayFigures::NoTicket ? Cell::empty() : Cell::amount(t);
}

Cell codeCell(const QString &code) { return Cell::textCell(code); }

void itemRows(ReportTable &t, const Query &query, const Figures &f)
{
    t.columns << QStringLiteral("code") << QStringLiteral("name") << QStringLiteral("qty") << QStringLiteral("sales")
              << QStringLiteral("cost") << QStringLiteral("gross") << QStringLiteral("gross_pct")
              << QStringLiteral("share_pct") << QStringLiteral("receipts");
    struct Line
    {
        QString code, name;
        qint64 qty, sales, cost, receipts;
    };
    QVector<Line> lines;
    qint64 totalSales = 0;
    for (auto it = f.items.cbegin(); it != f.items.cend(); ++it) {
        // Cost to the cent per row, so the rows add up to the total.
        lines.append({it.key(), it->name, it->qty, it->sales, toCents(it->cost), it->receipts});
        totalSales += it->sales;
    }
    // Orders by sales, largest first. Because the sort is stable, ties keep the order in which
    // items iterates.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.sales > b.sales; });
    const int keep = query.top > 0 ? query.top : query.bottom > 0 ? query.bottom : int(lines.size());
    QVector<Line> shown;
    std::optional<Line> rest;
    if (keep < lines.size()) {
        const int from = query.top > 0 ? 0 : int(lines.size()) - keep;
        // A receipts value of -1 marks 其他, whose receipts cell is left empty.
        Line other{QString(), QStringLiteral("其他"), 0, 0, 0, -1};
        for (int i = 0; i < lines.size(); ++i) {
            if (i >= from && i < from + keep) {
                shown << lines.at(i);
                continue;
            }
            other.qty += lines.at(i).qty;
            other.sales += lines.at(i).sales;
            other.cost += lines.at(i).cost;
        }
        rest = other;
    } else {
        shown = lines;
    }
    if (rest)
        shown << *rest;
    // The total's receipts come from itemReceipts rather than from a sum of the rows. Its
    // quantity, sales and cost add up the shown rows including 其他, which gives the sum over every
    // line.
    Line total{QStringLiteral("total"), QString(), 0, 0, 0, f.itemReceipts};
    for (const Line &l : shown) {
        total.qty += l.qty;
        total.sales += l.sales;
        total.cost += l.cost;
    }
    shown << total;
    for (const Line &l : shown) {
        // gross_pct divides by the row's own sales. share_pct divides by the sales of all lines,
        // so the total row shows 100.0 whenever totalSales is not 0.
        const qint64 gross = l.sales - l.cost;
        // 其他 has no receipts of its own: a header with two of its products
        // is one receipt.
        t.rows << QVector<Cell>{l.code.isNull() ? Cell::empty() : codeCell(l.code),
                                l.name.isEmpty() ? Cell::empty() : Cell::textCell(l.name),
                                Cell::amount(l.qty),
                                Cell::amount(l.sales),
                                Cell::amount(l.cost),
                                Cell::amount(gross),
                                Cell::percent(percent(gross, l.sales)),
                                Cell::percent(percent(l.sales, totalSales)),
                                l.receipts < 0 ? Cell::empty() : Cell::count(l.receipts)};
    }
}

void hourRows(ReportTable &t, const Figures &f, bool forJson)
{
    t.columns << QStringLiteral("hour") << QStringLiteral("weekday") << QStringLiteral("receipts")
              << QStringLiteral("takings") << QStringLiteral("avg_ticket");
    // Weekday n (1 to 7) is displayed through the date n-1 days after this anchor, which
    // Calendar::weekdayCode then names.
    const QDate monday(2024, 1, 1);
    auto row = [&](const Cell &hour, const Cell &weekday, const Takings &v) {
        t.rows << QVector<Cell>{hour, weekday, Cell::count(v.receipts), Cell::amount(v.takings), ticket(v.takings, v.receipts)};
    };
    QMap<int, Takings> perHour, perWeekday;
    // The total starts from the unknown-time takings. The hour and weekday subtotals leave them
    // out, because those takings have neither an hour nor a weekday.
    Takings total = f.unknownTime;
    for (auto it = f.hours.cbegin(); it != f.hours.cend(); ++it) {
        // A key decodes as, for example, 143 giving hour 14 and weekday 3.
        const int hour = it.key() / 10;
        const int weekday = it.key() % 10;
        row(Cell::textCell(twoDigits(hour)), Cell::textCell(Calendar::weekdayCode(monday.addDays(weekday - 1))), it.value());
        perHour[hour] += it.value();
        perWeekday[weekday] += it.value();
        total += it.value();
    }
    if (f.unknownTime.receipts > 0)
        row(forJson ? Cell::empty() : Cell::textCell(QStringLiteral("時間不明")), Cell::empty(), f.unknownTime);
    // Subtotals after the rows they add up.
    for (auto it = perHour.cbegin(); it != perHour.cend(); ++it)
        row(Cell::textCell(twoDigits(it.key())), Cell::textCell(QStringLiteral("all")), it.value());
    // QMap keys are ordered, so the hour subtotals run from 00 upward and the weekday subtotals
    // from 1 to 7.
    for (auto it = perWeekday.cbegin(); it != perWeekday.cend(); ++it)
        row(Cell::textCell(QStringLiteral("all")), Cell::textCell(Calendar::weekdayCode(monday.addDays(it.key() - 1))),
            it.value());
    row(Cell::textCell(QStringLiteral("total")), Cell::empty(), total);
}

// The total row's days are the distinct days across all people, not the sum of each person's days.
// per_day is the takings divided by the days, computed with the average-ticket rule.
void peopleRows(ReportTable &t, const Figures &f)
{
    t.columns << QStringLiteral("code") << QStringLiteral("name") << QStringLiteral("receipts")
              << QStringLiteral("takings") << QStringLiteral("avg_ticket") << QStringLiteral("share_pct")
              << QStringLiteral("days") << QStringLiteral("per_day");
    Takings total;
    QSet<QString> days;
    for (const Person &p : f.people) {
        total += p.figures;
        days.unite(p.days);
    }
    auto row = [&](const QString &code, const QString &name, const Takings &v, qint64 n) {
        t.rows << QVector<Cell>{Cell::textCell(code), name.isEmpty() ? Cell::empty() : Cell::textCell(name),
                                Cell::count(v.receipts), Cell::amount(v.takings), ticket(v.takings, v.receipts),
                                Cell::percent(percent(v.takings, total.takings)), Cell::count(n),
                                ticket(v.takings, n)};
    };
    // Largest takings first, as a table of people is read.
    QStringList codes = f.people.keys();
    // Sorts by takings, largest first. Because the sort is stable, ties keep the order that keys()
    // returned.
    std::stable_sort(codes.begin(), codes.end(), [&](const QString &a, const QString &b) {
        return f.people.value(a).figures.takings > f.people.value(b).figures.takings;
    });
    for (const QString &code : codes) {
        const Person &p = f.people[code];
        row(code, p.name, p.figures, p.days.size());
    }
    row(QStringLiteral("total"), QString(), total, days.size());
}

QString captionOf(const Query &query)
{
    switch (query.kind) {
    case Kind::Products: return QStringLiteral("銷售分析：商品");
    case Kind::Categories: return QStringLiteral("銷售分析：類別");
    case Kind::Hours: return QStringLiteral("銷售分析：時段");
    case Kind::People: return QStringLiteral("銷售分析：人員");
    }
    return QString();
}

QString byOf(const Query &query)
{
    switch (query.kind) {
    case Kind::Products: return QStringLiteral("product");
    case Kind::Categories:
        return query.level == Level::Top ? QStringLiteral("top") : query.level == Level::Mid ? QStringLiteral("mid") : QStringLiteral("pd");
    case Kind::Hours: return QStringLiteral("hour");
    case Kind::People:
        return query.who == Who::Cashier ? QStringLiteral("cashier") : query.who == Who::Register ? QStringLiteral("register") : QStringLiteral("shift");
    }
    return QString();
}
} // namespace

// The context lists the period and filters, the shops read, the shops that are missing, and the
// day store's lines. Hour tables mark two key columns, hour and weekday.
ReportTable table(const ReportPipeline::Request &request, const Query &query, const Figures &figures, bool forJson)
{
    ReportTable t;
    t.caption = captionOf(query);
    t.context = MonthReport::context(QString(), request.periodText(), request.filters, false);
    t.context << QStringLiteral("店: ") + figures.shops.join(QStringLiteral(", "));
    if (!figures.missingShops.isEmpty())
        t.context << QStringLiteral("缺少的店（無法連線）: ") + figures.missingShops.join(QStringLiteral(", "));
    t.context << figures.sources.headingLines(figures.shops);
    switch (query.kind) {
    case Kind::Products:
    case Kind::Categories: itemRows(t, query, figures); break;
    case Kind::Hours:
        t.keyColumns = 2;
        hourRows(t, figures, forJson);
        break;
    case Kind::People: peopleRows(t, figures); break;
    }
    return t;
}

// The sources array is added only when it is non-empty. The rows come from table() with forJson
// set, so the unknown-time hour cell is empty.
QString json(const ReportPipeline::Request &request, const Query &query, const Figures &figures)
{
    ReportJson::About a;
    a.from = request.range.first.toString(QStringLiteral("yyyy/MM"));
    a.to = request.range.last.toString(QStringLiteral("yyyy/MM"));
    a.by = byOf(query);
    a.cashier = request.filters.cashier;
    a.reg = request.filters.reg;
    a.shift = request.filters.shift;
    a.shops = figures.shops;
    a.missingShops = figures.missingShops;
    QJsonObject root = ReportJson::about(a);
    root.insert(QStringLiteral("analysis"), kindName(query.kind));
    root.insert(QStringLiteral("notes"), QJsonArray::fromStringList(figures.notes));
    const QJsonArray sources = figures.sources.json(figures.shops);
    if (!sources.isEmpty())
        root.insert(QStringLiteral("sources"), sources);
    return ReportJson::write(table(request, query, figures, true), root, QStringLiteral("rows"));
}

} // namespace SalesAnalysis
