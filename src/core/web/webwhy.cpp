// Why a comparison changed: /api/why and the 比較 page's part.
#include "webapp.h"
#include "numberformat.h"
#include "webform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace WebForm;
using WebHtml::esc;

namespace {
// Only positive amounts get a "+"; zero and negative amounts stay as NumberFormat::money writes
// them, so no change shows unsigned.
QString signedMoney(qint64 units)
{
    return (units > 0 ? QStringLiteral("+") : QString()) + NumberFormat::money(units);
}
} // namespace

QString WebApp::whySection(const Why::Result &why)
{
    // Without data, the section is only the reason, with no chart or tables.
    if (!why.hasData)
        return QStringLiteral("<p class=\"note\">變化分析：%1</p>").arg(esc(why.noData));
    QString s = QStringLiteral("<p class=\"why\">%1</p>").arg(esc(why.sentence));
    // Chart bar sizes are units divided by UnitsPerOne, while each bar's label keeps the exact
    // money text.
    auto amount = [](qint64 units) { return double(units) / double(NumberFormat::UnitsPerOne); };
    // The chart runs from the earlier takings through the receipt-count and average-ticket effects
    // to the current takings. The calendar effect is left out here and given only in the legend.
    s += WebHtml::waterfall({{QStringLiteral("前期"), amount(why.takingsBefore), NumberFormat::money(why.takingsBefore), true},
                             {QStringLiteral("來客數"), amount(why.receiptsEffect), signedMoney(why.receiptsEffect), false},
                             {QStringLiteral("客單價"), amount(why.ticketEffect), signedMoney(why.ticketEffect), false},
                             {QStringLiteral("本期"), amount(why.takingsNow), NumberFormat::money(why.takingsNow), true}},
                            QStringLiteral("營業額的變化：來客數與客單價"));
    // With no receipts now there is no current average ticket, so "—" is shown instead.
    s += QStringLiteral("<p class=\"legend\">來客數 %1 → %2 張，客單價 %3 → %4；日曆（星期幾的天數不同）約 %5，另計。</p>")
             .arg(why.receiptsBefore)
             .arg(why.receiptsNow)
             .arg(esc(NumberFormat::money(why.avgTicketBefore)),
                  esc(why.receiptsNow > 0 ? NumberFormat::money(why.avgTicketNow) : QStringLiteral("—")),
                  esc(signedMoney(why.calendarEffect)));
    // Each dimension's movers as a short table: name, change, share.
    s += QStringLiteral("<div class=\"movers\">");
    for (const Why::Dimension &d : why.movers) {
        // Dimensions with nothing rising or falling are skipped, so no empty table is written.
        if (d.rose.isEmpty() && d.fell.isEmpty())
            continue;
        // Product and category tables get a heading note saying they measure line sales.
        const bool lines = d.key == QLatin1String("products") || d.key == QLatin1String("categories");
        s += QStringLiteral("<section><h2>%1</h2><div class=\"scroll\"><table class=\"figures\"><thead><tr><th>%2</th>"
                            "<th class=\"num\">增減</th><th class=\"num\">占變化</th></tr></thead><tbody>")
                 .arg(esc(Why::dimensionTitle(d.key) + (lines ? QStringLiteral("（明細銷售額）") : QString())),
                      esc(Why::dimensionTitle(d.key)));
        // Risers come first, then fallers, in one table, each in the order Why gives them.
        for (const QVector<Why::Mover> *side : {&d.rose, &d.fell}) {
            for (const Why::Mover &m : *side) {
                // When no share is given, the cell stays blank rather than showing a bare "%".
                const QString share = Why::sharePct(d, m);
                s += QStringLiteral("<tr><td>%1</td><td class=\"num\">%2</td><td class=\"num\">%3</td></tr>")
                         .arg(esc(Why::moverLabel(d.key, m)), esc(signedMoney(m.change())),
                              share.isEmpty() ? QString() : esc(share + QLatin1Char('%')));
            }
        }
        // The footer shows the dimension's total change from d.totalChange, not a sum of the rows
        // listed.
        s += QStringLiteral("</tbody><tfoot><tr><td>合計變化</td><td class=\"num\">%1</td><td></td></tr></tfoot></table></div></section>")
                 .arg(esc(signedMoney(d.totalChange)));
    }
    return s + QStringLiteral("</div>");
}

std::optional<Web::Response> WebApp::readWhy(ReportPipeline::Request &r, const PeriodReport::Range &before,
                                             const Shown &at, Why::Result *why, const QVector<SalesAnalysis::Who> &people)
{
    // Both periods' lines, hours and people: a heavy read.
    const std::unique_ptr<HeavyTurn> turn = heavyTurn();
    // Without a free heavy turn, the answer is the busy response and no read starts.
    if (!turn)
        return tooBusy(at);
    // readThrough runs the read; when it returns a response instead, that response goes back to
    // the caller unchanged.
    if (auto instead = readThrough(r, at, [&] { *why = Why::read(r, before, people); }))
        return instead;
    // Notes are passed through shownNotes together with the missing shops before the caller sees
    // them.
    why->notes = shownNotes(why->notes, why->missingShops);
    return std::nullopt;
}

Web::Response WebApp::why(Context &c)
{
    const WebSessions::Session &s = *c.session;
    // The request's shops are checked against both the configured shops and the session's own.
    const Asked a = ask(c.params, m_config.shops, s.shops, false);
    const Shown at{QStringLiteral("api"), WebHtml::Shell{}, QString()};
    if (!a.refusal.isEmpty())
        return refused(at, a.status, a.refusal);
    ReportPipeline::Request r;
    r.filters = a.filters;
    r.shops = a.shops;
    PeriodReport::Range before;
    const QString month = c.params.value(QStringLiteral("month"));
    QDate first, last, againstFirst, againstLast;
    // One month compares against the previous month or the same month a year before, matched by
    // day of month or by weekday.
    if (!month.isEmpty()) {
        const QString against = c.params.value(QStringLiteral("compare"), QStringLiteral("previous"));
        const QString by = c.params.value(QStringLiteral("by"), QStringLiteral("day"));
        if (!validMonth(month, &first))
            return refused(at, 400, QStringLiteral("月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。"));
        if (against != QLatin1String("previous") && against != QLatin1String("year"))
            return refused(at, 400, QStringLiteral("compare 只能是 previous 或 year。"));
        if (by != QLatin1String("day") && by != QLatin1String("weekday"))
            return refused(at, 400, QStringLiteral("by 只能是 day 或 weekday。"));
        // The month's last day is the next month's first minus one: 2003/02 ends on 2003/02/28.
        r.range = {first, first.addMonths(1).addDays(-1)};
        r.oneMonth = true;
        before = PeriodReport::earlierRange(first,
                                            against == QLatin1String("year") ? PeriodReport::Earlier::PreviousYear
                                                                             : PeriodReport::Earlier::PreviousMonth,
                                            by == QLatin1String("weekday") ? PeriodReport::Match::Weekday
                                                                           : PeriodReport::Match::DayOfMonth);
    } else {
        // Without month, all four range months must be given and valid.
        if (!validMonth(c.params.value(QStringLiteral("from")), &first) || !validMonth(c.params.value(QStringLiteral("to")), &last)
            || !validMonth(c.params.value(QStringLiteral("against_from")), &againstFirst)
            || !validMonth(c.params.value(QStringLiteral("against_to")), &againstLast))
            return refused(at, 400, QStringLiteral("給 month（與 compare），或 from、to、against_from、against_to，都寫成 YYYY/MM。"));
        if (last < first || againstLast < againstFirst)
            return refused(at, 400, QStringLiteral("區間的結束月份在開始月份之前。"));
        // As the range page: at most its months on each side.
        if (std::max(monthsIn(first, last), monthsIn(againstFirst, againstLast)) > MaxWebRangeMonths)
            return refused(at, 400, QStringLiteral("區間最多 %1 個月。").arg(MaxWebRangeMonths));
        // Each side runs from its first month's first day to its last month's last day: to=2003/03
        // ends on 2003/03/31.
        r.range = {first, last.addMonths(1).addDays(-1)};
        before = {againstFirst, againstLast.addMonths(1).addDays(-1)};
    }
    // Registers and shifts among the movers on request, as --people.
    QVector<SalesAnalysis::Who> people{SalesAnalysis::Who::Cashier};
    for (const QString &given : c.params.value(QStringLiteral("people")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        SalesAnalysis::Who who;
        if (!SalesAnalysis::parseWho(given.trimmed(), &who))
            return refused(at, 400, QStringLiteral("people 只能是 cashier、register、shift（以逗號分開）。"));
        if (!people.contains(who))
            people << who;
    }
    Why::Result why;
    // readWhy's response comes back when it is too busy or the read answered instead.
    if (auto instead = readWhy(r, before, at, &why, people))
        return *instead;
    // No data gives a 404 with the reason, still marked with the missing shops.
    if (!why.hasData)
        return withMissing(refused(at, 404, why.noData), why.missingShops);
    const QJsonObject root{{QStringLiteral("shops"), QJsonArray::fromStringList(why.shops)},
                           {QStringLiteral("missing_shops"), QJsonArray::fromStringList(why.missingShops)},
                           {QStringLiteral("notes"), QJsonArray::fromStringList(why.notes)},
                           {QStringLiteral("why"), Why::json(why)}};
    // Compact JSON ending in a newline, with the missing shops attached to the response.
    return withMissing(Web::answer(200, Web::JsonType, QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n'), why.missingShops);
}
