/*
 * Explains why takings changed between two periods. read and readShop fetch both periods' day
 * figures and sales analyses (products, categories, hours and the requested people dimensions)
 * through gather, which packs them into Periods and calls compute. compute totals each period and
 * splits the change into a receipts effect and a ticket effect that add up to it exactly. It also
 * estimates a separate calendar effect from weekdays that occur a different number of times, keeps
 * the top three risers and fallers per dimension, and writes one summary sentence. json,
 * moversTable and text present the same Result; when the earlier period has no receipts, only
 * totals and the noData message are filled.
 */
#include "why.h"

#include "calendar.h"
#include "dayfigures.h"
#include "keluerror.h"
#include "numberformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <functional>
#include <optional>
#include <cstdint>
#include <cstdlib>

namespace Why {

namespace {
// 64 x 64 bits as 128 (high, low), without a compiler's 128-bit type.
void mul128(std::uint64_t a, std::uint64_t b, std::uint64_t *hi, std::uint64_t *lo)
{
    // Each operand is split into 32-bit halves, so each of the four partial products fits in 64
    // bits.
    const std::uint64_t aL = a & 0xffffffffu, aH = a >> 32, bL = b & 0xffffffffu, bH = b >> 32;
    const std::uint64_t ll = aL * bL, lh = aL * bH, hl = aH * bL, hh = aH * bH;
    // mid gathers everything landing at bit 32 (the low product's top half and both cross
    // products' low halves); whatever it holds above 32 bits is carried into hi.
    const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    *lo = (ll & 0xffffffffu) | (mid << 32);
    *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

QString dateText(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

// The dimensions' keys in the order they are shown.
const char *const Keys[] = {"products", "categories", "hours", "cashiers", "registers", "shifts"};

QString whole(qint64 units)
{
    // Money in the sentence: whole, grouped, half away from zero, signed.
    const qint64 w = mulDiv(units, 1, NumberFormat::UnitsPerOne);
    QString digits = QString::number(std::llabs(w));
    // Commas go every three digits from the right: "1234567" gets one at index 4, then at index 1,
    // giving "1,234,567".
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    // Zero gets no sign.
    return (w < 0 ? QStringLiteral("-") : w > 0 ? QStringLiteral("+") : QString()) + digits;
}

// A change in percent, one decimal, signed; "" without a base.
QString pct(double now, double before)
{
    // A zero base gives an empty string, which callers read as "no percent".
    if (before == 0)
        return QString();
    const double p = (now - before) * 100.0 / std::abs(before);
    const QString t = QString::number(p, 'f', 1);
    // Values from 0.05 up get a plus, and a tiny negative that prints "-0.0" becomes "0.0".
    // Example: 110 against 100 gives "+10.0%".
    return (p >= 0.05 ? QStringLiteral("+") : QString()) + (t == QLatin1String("-0.0") ? QStringLiteral("0.0") : t) + QLatin1Char('%');
}

QString count(int n)
{
    static const QStringList words{QString(), QStringLiteral("一"), QStringLiteral("兩"), QStringLiteral("三"),
                                   QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("七"),
                                   QStringLiteral("八"), QStringLiteral("九"), QStringLiteral("十")};
    // Numbers up to ten come back as words, with index 0 empty; larger ones become digits followed
    // by a space.
    return n < words.size() ? words.at(n) : QString::number(n) + QLatin1Char(' ');
}

Dimension dimension(const Periods::Analysis &a)
{
    // Rows are keyed by code in a QMap, so iteration order, and later the order of ties, follows
    // the code.
    QMap<QString, Mover> rows;
    auto put = [&](const QString &code, const QString &name, qint64 value, bool now) {
        Mover &m = rows[code];
        m.code = code;
        // A name from the later period wins; a name from the earlier period is kept only until a
        // later one arrives.
        if (!name.isEmpty() && (now || m.name.isEmpty()))
            m.name = name; // the latest name
        (now ? m.now : m.before) += value;
    };
    // Side 0 is the earlier period and side 1 the later one, so the later period's names are put
    // last.
    for (int side = 0; side < 2; ++side) {
        const SalesAnalysis::Figures &f = side == 0 ? a.before : a.now;
        const bool now = side == 1;
        switch (a.kind) {
        case SalesAnalysis::Kind::Products:
        case SalesAnalysis::Kind::Categories:
            for (auto it = f.items.cbegin(); it != f.items.cend(); ++it)
                put(it.key(), it->name, it->sales, now);
            break;
        case SalesAnalysis::Kind::Hours:
            for (auto it = f.hours.cbegin(); it != f.hours.cend(); ++it)
                put(QStringLiteral("%1").arg(it.key() / 10, 2, 10, QLatin1Char('0')), QString(), it->takings, now);
            if (f.unknownTime.receipts != 0 || f.unknownTime.takings != 0)
                put(QString(), QStringLiteral("時間不明"), f.unknownTime.takings, now);
            break;
        case SalesAnalysis::Kind::People:
            for (auto it = f.people.cbegin(); it != f.people.cend(); ++it)
                put(it.key(), it->name, it->figures.takings, now);
            break;
        }
    }
    Dimension d;
    d.key = a.key;
    for (const Mover &m : std::as_const(rows)) {
        d.rows << m;
        // totalChange sums every row, not only the three kept below, so shares are of the whole
        // dimension.
        d.totalChange += m.change();
        if (m.change() > 0)
            d.rose << m;
        else if (m.change() < 0)
            d.fell << m;
    }
    // Most first; alike by code, so the answer is the same every time.
    std::stable_sort(d.rose.begin(), d.rose.end(), [](const Mover &x, const Mover &y) { return x.change() > y.change(); });
    std::stable_sort(d.fell.begin(), d.fell.end(), [](const Mover &x, const Mover &y) { return x.change() < y.change(); });
    // Only the top three on each side are kept.
    d.rose.resize(std::min<int>(3, int(d.rose.size())));
    d.fell.resize(std::min<int>(3, int(d.fell.size())));
    return d;
}

// The calendar days of `range` up to `today`, with their takings and
// whether they have a sale header.
struct CalendarDays
{
    // Indexed by QDate::dayOfWeek, 1 for Monday to 7 for Sunday; slot 0 stays unused.
    int perWeekday[8] = {};
    qint64 takingsPerWeekday[8] = {};
    QStringList withoutData;
};

CalendarDays calendarDays(const PeriodReport::Days &days, const PeriodReport::Range &range, const QDate &today)
{
    CalendarDays c;
    // The walk stops at today, so a period still running counts only the days so far, for day
    // counts and takings alike.
    for (QDate d = range.first; d.isValid() && d <= range.last && d <= today; d = d.addDays(1)) {
        const QString key = d.toString(QStringLiteral("yyyy/MM/dd"));
        const auto it = days.days.constFind(key);
        const int w = d.dayOfWeek();
        ++c.perWeekday[w];
        // Takings are added even for a day without a sale header.
        if (it != days.days.cend())
            c.takingsPerWeekday[w] += DayFigures::takingsOf(*it);
        // Today may yet have its first sale.
        if ((it == days.days.cend() || !it->hasHeaders) && d < today)
            c.withoutData << key;
    }
    return c;
}

PeriodReport::Figures totalOf(const PeriodReport::Days &days, const PeriodReport::Range &range)
{
    // Whole months as the reports total them (2003/02/30 on its month);
    // other periods (a day, 28 days back) by their days.
    if (range.first.day() == 1 && range.last.addDays(1).day() == 1) {
        // A range counts as whole months when it starts on day 1 and the day after its end is day
        // 1, e.g. 2024/02/01 to 2024/02/29. The total is then the last row byMonth returns, or
        // empty figures when there are no rows.
        const QVector<PeriodReport::Row> rows = PeriodReport::byMonth(days, range);
        return rows.isEmpty() ? PeriodReport::Figures{} : rows.last().figures;
    }
    PeriodReport::Figures total;
    const QString last = dateText(range.last);
    // Keys are yyyy/MM/dd text, which sorts as the dates do, so lowerBound and the text compare
    // pick out exactly the range's days.
    for (auto it = days.days.lowerBound(dateText(range.first)); it != days.days.cend() && it.key() <= last; ++it)
        total += it.value();
    return total;
}

QString sentenceOf(const Result &r)
{
    // down chooses both the arrow and which side of each dimension's movers is named.
    const bool down = r.change < 0;
    // The arrow says which way; the percent beside it is its size.
    QString size = pct(double(r.takingsNow), double(r.takingsBefore));
    // The sign is stripped because the arrow carries the direction.
    if (size.startsWith(QLatin1Char('-')) || size.startsWith(QLatin1Char('+')))
        size.remove(0, 1);
    const QString arrow = r.change == 0 ? QStringLiteral("持平") : down ? QStringLiteral("▼") : QStringLiteral("▲");
    QString s = QStringLiteral("營業額 %1%2（%3）")
                    .arg(arrow, r.change == 0 || size.isEmpty() ? QString() : QLatin1Char(' ') + size, whole(r.change));
    // Shown whole, the ticket's part is the rest of the shown change, so
    // the sentence adds up as the figures do.
    const qint64 shownChange = mulDiv(r.change, 1, NumberFormat::UnitsPerOne) * NumberFormat::UnitsPerOne;
    const qint64 shownReceipts = mulDiv(r.receiptsEffect, 1, NumberFormat::UnitsPerOne) * NumberFormat::UnitsPerOne;
    const double ticketNow = double(r.takingsNow) / double(r.receiptsNow ? r.receiptsNow : 1);
    // compute builds the sentence only when receiptsBefore is above 0, so this divisor is never
    // zero; the later side guards with 1 and prints "—" without receipts.
    const double ticketBefore = double(r.takingsBefore) / double(r.receiptsBefore);
    s += QStringLiteral("：來客數 %1（%2），客單價 %3（%4）")
             .arg(pct(double(r.receiptsNow), double(r.receiptsBefore)), whole(shownReceipts),
                  r.receiptsNow ? pct(ticketNow, ticketBefore) : QStringLiteral("—"), whole(shownChange - shownReceipts));
    // Weekdays alike grouped: 週三、週四各少一天.
    QStringList calendar;
    // The QMap is keyed by day difference, so groups run from most days fewer to most days more.
    // No key is zero, because compute lists only weekdays whose counts differ.
    QMap<int, QStringList> byDiff;
    for (const WeekdayDays &w : r.weekdays)
        byDiff[w.now - w.before] << weekdayName(w.weekday);
    for (auto it = byDiff.cbegin(); it != byDiff.cend(); ++it)
        calendar << it->join(QStringLiteral("、")) + (it->size() > 1 ? QStringLiteral("各") : QString())
                        + (it.key() > 0 ? QStringLiteral("多") : QStringLiteral("少")) + count(std::abs(it.key()))
                        + QStringLiteral("天");
    if (!calendar.isEmpty())
        s += QStringLiteral("；%1，約 %2").arg(calendar.join(QStringLiteral("，")), whole(r.calendarEffect));
    if (!r.withoutDataNow.isEmpty())
        s += QStringLiteral("；本期有 %1 天無資料").arg(r.withoutDataNow.size());
    if (!r.withoutDataBefore.isEmpty())
        s += QStringLiteral("；前期有 %1 天無資料").arg(r.withoutDataBefore.size());
    s += QStringLiteral("。");
    if (r.change != 0) {
        QStringList most;
        // Each dimension names only its largest mover in the direction of the total change.
        for (const Dimension &d : r.movers) {
            if (d.key == QLatin1String("categories"))
                continue; // products say it more plainly
            const QVector<Mover> &side = down ? d.fell : d.rose;
            if (!side.isEmpty())
                most << moverLabel(d.key, side.first()) + QLatin1Char(' ') + whole(side.first().change());
        }
        if (!most.isEmpty())
            s += (down ? QStringLiteral("跌最多：") : QStringLiteral("漲最多：")) + most.join(QStringLiteral("、"))
                 + QStringLiteral("。");
    }
    return s;
}

} // namespace

qint64 mulDiv(qint64 a, qint64 b, qint64 c)
{
    // A zero divisor throws KeluError instead of dividing.
    if (c == 0)
        throw KeluError(QStringLiteral("division by zero"));
    // The sign is worked out once from all three operands; a zero product is never negative.
    const bool negative = a != 0 && b != 0 && (((a < 0) != (b < 0)) != (c < 0));
    // Magnitudes are taken as unsigned, so the most negative qint64 still has a representable
    // magnitude.
    auto magnitude = [](qint64 v) { return v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v); };
    std::uint64_t hi = 0, lo = 0;
    mul128(magnitude(a), magnitude(b), &hi, &lo);
    const std::uint64_t d = magnitude(c);
    // Long division of (hi, lo) by d, a bit at a time.
    std::uint64_t q = 0, rem = 0;
    // Restoring division over all 128 bits. top keeps the bit shifted out of rem, so a remainder
    // that has outgrown 64 bits still subtracts d.
    for (int i = 127; i >= 0; --i) {
        const bool top = rem >> 63;
        rem = (rem << 1) | ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1u);
        q <<= 1;
        if (top || rem >= d) {
            rem -= d;
            q |= 1u;
        }
    }
    // Half away from zero.
    if (rem >= d - rem)
        ++q;
    // Example: mulDiv(250, 1, 100) leaves q 2 and rem 50, and since 50 >= 50 it rounds to 3;
    // mulDiv(-250, 1, 100) gives -3.
    return negative ? -qint64(q) : qint64(q);
}

QString weekdayName(int weekday)
{
    static const QStringList names{QStringLiteral("週一"), QStringLiteral("週二"), QStringLiteral("週三"), QStringLiteral("週四"),
                                   QStringLiteral("週五"), QStringLiteral("週六"), QStringLiteral("週日")};
    // Takes weekdays 1 to 7 as QDate numbers them; any other value gives an empty string.
    return names.value(weekday - 1);
}

QString dimensionTitle(const QString &key)
{
    static const QMap<QString, QString> titles{{QStringLiteral("products"), QStringLiteral("商品")},
                                               {QStringLiteral("categories"), QStringLiteral("類別")},
                                               {QStringLiteral("hours"), QStringLiteral("時段")},
                                               {QStringLiteral("cashiers"), QStringLiteral("收銀員")},
                                               {QStringLiteral("registers"), QStringLiteral("機台")},
                                               {QStringLiteral("shifts"), QStringLiteral("班別")}};
    // An unknown key is returned as its own title.
    return titles.value(key, key);
}

QString moverLabel(const QString &key, const Mover &m)
{
    if (key == QLatin1String("hours")) {
        if (m.code.isEmpty())
            return m.name;
        // Hour code "09" shows as "9–10 時"; the unknown-time row, whose code is empty, shows its
        // name.
        return QStringLiteral("%1–%2 時").arg(m.code.toInt()).arg(m.code.toInt() + 1);
    }
    if (key == QLatin1String("products"))
        return m.name.trimmed().isEmpty() ? m.code : m.name.trimmed();
    if (key == QLatin1String("categories") && !m.name.trimmed().isEmpty())
        return m.name.trimmed();
    // Other dimensions, and categories without a name, show the title and then the code.
    return dimensionTitle(key) + QLatin1Char(' ') + m.code;
}

QString sharePct(const Dimension &d, const Mover &m)
{
    if (d.totalChange == 0)
        return QString();
    // Example: a change of 300 in a dimension whose total change is 1200 gives "25.0". Rows moving
    // against the total get negative shares, and a small total can push shares past 100.
    return QString::number(double(m.change()) * 100.0 / double(d.totalChange), 'f', 1);
}

Result compute(const Periods &p)
{
    Result r;
    r.now = p.now;
    r.before = p.before;
    // An invalid today in Periods stands for the current date.
    const QDate today = p.today.isValid() ? p.today : QDate::currentDate();
    const PeriodReport::Figures now = totalOf(p.daysNow, p.now);
    const PeriodReport::Figures before = totalOf(p.daysBefore, p.before);
    r.takingsNow = DayFigures::takingsOf(now);
    r.takingsBefore = DayFigures::takingsOf(before);
    r.change = r.takingsNow - r.takingsBefore;
    r.receiptsNow = now.receipts;
    r.receiptsBefore = before.receipts;
    r.avgTicketNow = DayFigures::averageTicket(r.takingsNow, r.receiptsNow);
    r.avgTicketBefore = DayFigures::averageTicket(r.takingsBefore, r.receiptsBefore);
    // With no earlier receipts, no split is possible: the Result keeps only totals and noData, and
    // hasData stays false.
    if (r.receiptsBefore <= 0) {
        r.noData = r.receiptsNow > 0 ? QStringLiteral("前期沒有資料，無從比較變化。")
                                     : QStringLiteral("兩期都沒有資料，無從比較變化。");
        return r;
    }
    // Without later receipts, the later ticket is set to 0; json shows it as null and text as a
    // dash.
    if (r.receiptsNow <= 0)
        r.avgTicketNow = 0;
    r.hasData = true;
    // Exactly: (Rn - Rb) x Tb / Rb to the cent; the ticket gets the rest.
    r.receiptsEffect = mulDiv(r.receiptsNow - r.receiptsBefore, r.takingsBefore, r.receiptsBefore * 100) * 100;
    // The ticket effect is the remainder, so the two effects always add up to change exactly.
    r.ticketEffect = r.change - r.receiptsEffect;

    const CalendarDays cn = calendarDays(p.daysNow, p.now, today);
    const CalendarDays cb = calendarDays(p.daysBefore, p.before, today);
    qint64 calendar = 0;
    // Only weekdays whose day counts differ are listed and priced.
    for (int w = 1; w <= 7; ++w) {
        if (cn.perWeekday[w] == cb.perWeekday[w])
            continue;
        r.weekdays << WeekdayDays{w, cn.perWeekday[w], cb.perWeekday[w]};
        // A weekday the earlier period lacks has no average to go by.
        if (cb.perWeekday[w] > 0)
            calendar += mulDiv(cn.perWeekday[w] - cb.perWeekday[w], cb.takingsPerWeekday[w], cb.perWeekday[w]);
    }
    // Rounded to a multiple of 100 units like the receipts effect, and kept outside the receipts
    // and ticket split.
    r.calendarEffect = mulDiv(calendar, 1, 100) * 100;
    r.withoutDataNow = cn.withoutData;
    r.withoutDataBefore = cb.withoutData;
    for (const Periods::Analysis &a : p.analyses)
        r.movers << dimension(a);
    // The sentence is built last because it reads every field set above.
    r.sentence = sentenceOf(r);
    return r;
}

namespace {
// Both periods' figures through `days` and `analysis`, computed.
Result gather(const PeriodReport::Range &now, const PeriodReport::Range &before, const QDate &today,
              const std::function<PeriodReport::Days(const PeriodReport::Range &)> &days,
              const std::function<SalesAnalysis::Figures(const PeriodReport::Range &, const SalesAnalysis::Query &)> &analysis,
              const QVector<SalesAnalysis::Who> &people, SalesAnalysis::Level level)
{
    Periods p;
    p.now = now;
    p.before = before;
    p.today = today;
    // The order matters for read, whose days callback fixes the shop set on its first call: the
    // later period is fetched first, so the earlier period and every analysis use the shops that
    // answered for it.
    p.daysNow = days(now);
    p.daysBefore = days(before);
    struct Asked
    {
        QString key;
        SalesAnalysis::Query q;
    };
    QVector<Asked> asked;
    SalesAnalysis::Query q;
    q.kind = SalesAnalysis::Kind::Products;
    asked << Asked{QStringLiteral("products"), q};
    q.kind = SalesAnalysis::Kind::Categories;
    // q is reused, so the level set here also travels with the hours and people queries.
    q.level = level;
    asked << Asked{QStringLiteral("categories"), q};
    q.kind = SalesAnalysis::Kind::Hours;
    asked << Asked{QStringLiteral("hours"), q};
    for (SalesAnalysis::Who who : people) {
        q.kind = SalesAnalysis::Kind::People;
        q.who = who;
        asked << Asked{who == SalesAnalysis::Who::Cashier    ? QStringLiteral("cashiers")
                       : who == SalesAnalysis::Who::Register ? QStringLiteral("registers")
                                                             : QStringLiteral("shifts"),
                       q};
    }
    for (const Asked &a : std::as_const(asked))
        p.analyses << Periods::Analysis{a.key, a.q.kind, analysis(now, a.q), analysis(before, a.q)};
    return compute(p);
}
} // namespace

Result read(const ReportPipeline::Request &request, const PeriodReport::Range &before,
            const QVector<SalesAnalysis::Who> &people, SalesAnalysis::Level level)
{
    // Works on a copy with comparison, KPI, per-shop and title output switched off.
    ReportPipeline::Request r = request;
    r.compare = ReportPipeline::Request::Compare::None;
    r.kpi = false;
    r.perShop = false;
    r.titles = false;
    // The shops that answer the first read are those of every later one,
    // none left out: both periods and every dimension are of one set of
    // shops.
    std::optional<ReportPipeline::Figures> first;
    auto days = [&](const PeriodReport::Range &range) {
        ReportPipeline::Request one = r;
        one.range = range;
        // oneMonth is set only for a range covering exactly one calendar month.
        one.oneMonth = range.first.day() == 1 && range.first.addMonths(1).addDays(-1) == range.last;
        if (first) {
            // Later reads get the first read's shops and may not skip unreachable ones, so no shop
            // drops out between reads.
            one.shops = first->shops;
            one.skipUnreachable = false;
            return ReportPipeline::read(one).all;
        }
        first = ReportPipeline::read(one);
        // Storing the shops in r also passes them to every analysis call, since each call copies
        // r.
        r.shops = first->shops;
        r.skipUnreachable = false;
        return first->all;
    };
    auto analysis = [&](const PeriodReport::Range &range, const SalesAnalysis::Query &q) {
        ReportPipeline::Request one = r;
        one.range = range;
        return SalesAnalysis::read(one, q);
    };
    Result out = gather(request.range, before, request.today, days, analysis, people, level);
    // gather always calls days, so first is set by now.
    out.shops = first->shops;
    out.missingShops = first->missingShops;
    out.notes = first->notes;
    return out;
}

Result readShop(NamedConnection &connection, const ReportPipeline::Request &request, const PeriodReport::Range &before,
                const PeriodReport::Reader &days, const QVector<SalesAnalysis::Who> &people, SalesAnalysis::Level level)
{
    // Only the first listed shop is read; with none listed, shop is an empty string.
    const QString shop = request.shops.value(0);
    QStringList notes;
    auto daysOf = [&](const PeriodReport::Range &range) { return days(range, request.filters, request.sales, 0); };
    auto analysis = [&](const PeriodReport::Range &range, const SalesAnalysis::Query &q) {
        ReportPipeline::Request one = request;
        one.range = range;
        DayStore::Provenance from;
        SalesAnalysis::Figures f = SalesAnalysis::readShop(&connection, shop, one, q, &from);
        // Notes from the analysis reads are collected, each distinct note once.
        if (!from.note.isEmpty() && !notes.contains(from.note))
            notes << from.note;
        return f;
    };
    Result out = gather(request.range, before, request.today, daysOf, analysis, people, level);
    out.shops = QStringList{shop};
    out.notes = notes;
    return out;
}

QJsonObject json(const Result &r)
{
    auto amount = [](qint64 units) { return QJsonValue(NumberFormat::fromUnits(units)); };
    QJsonObject o{{QStringLiteral("period"), QJsonObject{{QStringLiteral("from"), dateText(r.now.first)},
                                                         {QStringLiteral("to"), dateText(r.now.last)}}},
                  {QStringLiteral("against"), QJsonObject{{QStringLiteral("from"), dateText(r.before.first)},
                                                          {QStringLiteral("to"), dateText(r.before.last)}}},
                  {QStringLiteral("takings_now"), amount(r.takingsNow)},
                  {QStringLiteral("takings_before"), amount(r.takingsBefore)},
                  {QStringLiteral("change"), amount(r.change)},
                  {QStringLiteral("receipts_now"), r.receiptsNow},
                  {QStringLiteral("receipts_before"), r.receiptsBefore}};
    // Without data, only the periods, totals, receipt counts and no_data are written.
    if (!r.hasData) {
        o.insert(QStringLiteral("no_data"), r.noData);
        return o;
    }
    o.insert(QStringLiteral("avg_ticket_now"), r.receiptsNow > 0 ? amount(r.avgTicketNow) : QJsonValue());
    o.insert(QStringLiteral("avg_ticket_before"), amount(r.avgTicketBefore));
    o.insert(QStringLiteral("receipts_effect"), amount(r.receiptsEffect));
    o.insert(QStringLiteral("ticket_effect"), amount(r.ticketEffect));
    o.insert(QStringLiteral("calendar_effect"), amount(r.calendarEffect));
    QJsonArray weekdays;
    for (const WeekdayDays &w : r.weekdays)
        weekdays.append(QJsonObject{{QStringLiteral("weekday"), Calendar::weekdayCode(QDate(2024, 1, w.weekday))},
                                    {QStringLiteral("now"), w.now},
                                    {QStringLiteral("before"), w.before}});
    o.insert(QStringLiteral("calendar_days"), weekdays);
    o.insert(QStringLiteral("days_without_data"),
             QJsonObject{{QStringLiteral("now"), QJsonArray::fromStringList(r.withoutDataNow)},
                         {QStringLiteral("before"), QJsonArray::fromStringList(r.withoutDataBefore)}});
    QJsonObject movers, totals;
    for (const Dimension &d : r.movers) {
        QJsonArray rows;
        // Risers come first, then fallers, each in sorted order.
        for (const QVector<Mover> *side : {&d.rose, &d.fell}) {
            for (const Mover &m : *side) {
                QJsonObject row;
                if (d.key == QLatin1String("hours"))
                    row.insert(QStringLiteral("hour"), m.code.isEmpty() ? QJsonValue() : QJsonValue(m.code.toInt()));
                else
                    row.insert(QStringLiteral("code"), m.code);
                row.insert(QStringLiteral("name"), d.key == QLatin1String("hours") ? moverLabel(d.key, m) : m.name);
                row.insert(QStringLiteral("now"), amount(m.now));
                row.insert(QStringLiteral("before"), amount(m.before));
                row.insert(QStringLiteral("change"), amount(m.change()));
                const QString share = sharePct(d, m);
                // An empty share, from a dimension whose total change is 0, becomes null.
                row.insert(QStringLiteral("share_pct"), share.isEmpty() ? QJsonValue() : QJsonValue(share.toDouble()));
                rows.append(row);
            }
        }
        movers.insert(d.key, rows);
        totals.insert(d.key, amount(d.totalChange));
    }
    o.insert(QStringLiteral("movers"), movers);
    // Products and categories add up the lines' sales, not the takings.
    o.insert(QStringLiteral("movers_total_change"), totals);
    o.insert(QStringLiteral("sentence"), r.sentence);
    return o;
}

ReportTable moversTable(const Result &r)
{
    ReportTable t;
    t.columns = QStringList{QStringLiteral("dimension"), QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("now"),
                            QStringLiteral("before"), QStringLiteral("change"), QStringLiteral("share_pct")};
    t.keyColumns = 3;
    for (const Dimension &d : r.movers) {
        for (const QVector<Mover> *side : {&d.rose, &d.fell}) {
            for (const Mover &m : *side) {
                const QString share = sharePct(d, m);
                t.rows << QVector<ReportTable::Cell>{
                    ReportTable::Cell::textCell(d.key), ReportTable::Cell::textCell(m.code),
                    ReportTable::Cell::textCell(d.key == QLatin1String("hours") ? moverLabel(d.key, m) : m.name),
                    ReportTable::Cell::amount(m.now), ReportTable::Cell::amount(m.before), ReportTable::Cell::amount(m.change()),
                    ReportTable::Cell::percent(share)};
            }
        }
    }
    return t;
}

QString text(const Result &r)
{
    const QString period = QStringLiteral("%1 ~ %2 對 %3 ~ %4")
                               .arg(dateText(r.now.first), dateText(r.now.last), dateText(r.before.first), dateText(r.before.last));
    if (!r.hasData)
        return period + QLatin1Char('\n') + r.noData + QLatin1Char('\n');
    auto money = [](qint64 units) { return NumberFormat::money(units); };
    // A change carries its sign.
    auto change = [](qint64 units) { return (units > 0 ? QStringLiteral("+") : QString()) + NumberFormat::money(units); };
    // A count is formatted as that many whole money units, with the last three characters cut off.
    auto count = [](qint64 n) { return NumberFormat::money(n * NumberFormat::UnitsPerOne).chopped(3); };
    QString s = period + QLatin1Char('\n') + r.sentence + QStringLiteral("\n\n");
    s += QStringLiteral("營業額      %1 → %2（%3）\n").arg(money(r.takingsBefore), money(r.takingsNow), change(r.change));
    s += QStringLiteral("來客數      %1 → %2，效果 %3\n").arg(count(r.receiptsBefore), count(r.receiptsNow), change(r.receiptsEffect));
    s += QStringLiteral("客單價      %1 → %2，效果 %3\n")
             .arg(money(r.avgTicketBefore), r.receiptsNow > 0 ? money(r.avgTicketNow) : QStringLiteral("—"), change(r.ticketEffect));
    s += QStringLiteral("日曆        %1（另計，不加入上面兩項）\n").arg(change(r.calendarEffect));
    for (const Dimension &d : r.movers) {
        s += QStringLiteral("\n%1（變化合計 %2%3）\n")
                 .arg(dimensionTitle(d.key), change(d.totalChange),
                      d.key == QLatin1String("products") || d.key == QLatin1String("categories") ? QStringLiteral("，明細銷售額")
                                                                                                  : QString());
        // A dimension with no risers or fallers says so instead of listing rows.
        if (d.rose.isEmpty() && d.fell.isEmpty())
            s += QStringLiteral("  沒有變化\n");
        for (const QVector<Mover> *side : {&d.rose, &d.fell}) {
            for (const Mover &m : *side) {
                const QString share = sharePct(d, m);
                s += QStringLiteral("  %1 %2 %3（%4 → %5%6）\n")
                         .arg(side == &d.rose ? QStringLiteral("▲") : QStringLiteral("▼"), moverLabel(d.key, m),
                              change(m.change()), money(m.before), money(m.now),
                              share.isEmpty() ? QString() : QStringLiteral("，占變化 %1%").arg(share));
            }
        }
    }
    return s;
}

} // namespace Why
