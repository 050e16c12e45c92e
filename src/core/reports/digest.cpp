/*
 * Builds a daily digest of one or more shops and renders it as a subject line, plain text or HTML.
 * read() gets two months of day figures through the report pipeline and picks out three things:
 * the day, the same weekday a week before, and the month so far against the same day lines of the
 * month before. It also adds the day's judgement, best sellers, busiest hour and, when the week
 * before has data, a sentence on what moved the day. subject(), text() and html() only format a
 * Figures that read() filled. They share the helpers in the unnamed namespace, so the text and the
 * HTML show the same rows and wording.
 */
#include "digest.h"

#include "calendar.h"
#include "numberformat.h"
#include "reportpipeline.h"
#include "salesanalysis.h"
#include "why.h"

#include <QVector>

#include <algorithm>

namespace Digest {

namespace {
// The key format of the day figures' map; the same text as dateText().
QString key(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

// A date with no entry in the map gets default figures from value(). The average ticket comes from
// those figures and may be DayFigures::NoTicket, which ticket() shows as a dash.
Day dayOf(const PeriodReport::Days &days, const QDate &date)
{
    Day d;
    d.date = date;
    d.figures = days.days.value(key(date));
    d.avgTicket = DayFigures::averageTicket(DayFigures::takingsOf(d.figures), d.figures.receipts);
    return d;
}

// The days from `first` to `last` added up; `hasData` when any had takings.
PeriodReport::Figures sumOf(const PeriodReport::Days &days, const QDate &first, const QDate &last, bool *hasData)
{
    PeriodReport::Figures sum;
    bool any = false;
    // Inclusive of `last`; with `first` after `last` the sum stays empty and `hasData` is false.
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        const PeriodReport::Figures f = days.days.value(key(d));
        // Data means a day with hasHeaders, not nonzero takings: a day whose rows add up to zero
        // still counts.
        any = any || f.hasHeaders;
        sum += f;
    }
    if (hasData)
        *hasData = any;
    return sum;
}

// Day lines 1 to `lastLine` of the month `first` as text: a line the
// calendar lacks (2003/02/30) that holds a row counts in its place, and is
// named in `odd`.
PeriodReport::Figures linesOf(const PeriodReport::Days &days, const QDate &first, int lastLine, bool *hasData,
                              QStringList *odd)
{
    PeriodReport::Figures sum;
    bool any = false;
    for (int line = 1; line <= std::min(lastLine, 31); ++line) {
        // The key is built as text because QDate cannot hold a day the calendar lacks, such as the
        // 30th of February.
        const QString k = first.toString(QStringLiteral("yyyy/MM/")) + QStringLiteral("%1").arg(line, 2, 10, QLatin1Char('0'));
        const auto it = days.days.constFind(k);
        if (it == days.days.constEnd())
            continue;
        // Only a line past the month's last day that has headers is named. An entry without
        // headers is still added to the sum but not named.
        if (line > first.daysInMonth() && it->hasHeaders && odd)
            *odd << k;
        any = any || it->hasHeaders;
        sum += *it;
    }
    if (hasData)
        *hasData = any;
    return sum;
}

QString money(qint64 units) { return NumberFormat::money(units); }
// NoTicket marks a day without a ticket average: a dash, never a false zero.
QString ticket(qint64 units) { return units == DayFigures::NoTicket ? QStringLiteral("—") : NumberFormat::money(units); }
QString count(qint64 n) { return QString::number(n); }

// One row of the day table, built once by dayLines() for both text() and html().
struct Line
{
    QString code;  // for the HTML rows
    QString label;
    QString now, before, change;
};

// The day's figures beside the week before, in the order of the tables.
QVector<Line> dayLines(const Figures &f)
{
    // `a` is the day and `b` the same weekday a week before; each row pairs them.
    const PeriodReport::Figures &a = f.day.figures;
    const PeriodReport::Figures &b = f.weekAgo.figures;
    // The subtotal first: it is the day's figure; Y, N and U make it up.
    QVector<Line> lines{
        {QStringLiteral("A"), QStringLiteral("小計金額"), money(a.a), money(b.a), change(a.a, b.a)},
        {QStringLiteral("Y"), QStringLiteral("Ｙ 金額"), money(a.y), money(b.y), change(a.y, b.y)},
        {QStringLiteral("N"), QStringLiteral("Ｎ 金額"), money(a.n), money(b.n), change(a.n, b.n)},
        {QStringLiteral("U"), QStringLiteral("Ｕ 金額"), money(a.u), money(b.u), change(a.u, b.u)},
        {QStringLiteral("receipts"), QStringLiteral("單數"), count(a.receipts), count(b.receipts),
         change(a.receipts, b.receipts)},
        {QStringLiteral("avg_ticket"), QStringLiteral("平均客單價"), ticket(f.day.avgTicket), ticket(f.weekAgo.avgTicket),
         f.day.avgTicket == DayFigures::NoTicket || f.weekAgo.avgTicket == DayFigures::NoTicket
             ? QString()
             : change(f.day.avgTicket, f.weekAgo.avgTicket)},
    };
    // A week before without takings is no data, never zeros.
    if (!b.hasHeaders) {
        // The figures of `b` were defaults, so the row says no data and shows no arrow rather than
        // a change against zero.
        for (Line &l : lines) {
            l.before = QStringLiteral("無資料");
            l.change.clear();
        }
    }
    return lines;
}

QString dayWithWeekday(const QDate &d)
{
    return QStringLiteral("%1（%2）").arg(dateText(d), Calendar::weekdayName(d));
}

QString monthSpan(const Figures &f)
{
    return QStringLiteral("%1 ~ %2").arg(dateText(f.monthFirst), dateText(f.date));
}

QString previousSpan(const Figures &f)
{
    // Lines the calendar lacks are listed after the span, so the reader knows they were counted.
    QString span = QStringLiteral("%1 ~ %2").arg(dateText(f.previousFirst), dateText(f.previousLast));
    if (!f.previousOddLines.isEmpty())
        span += QStringLiteral("（含日曆沒有的 %1）").arg(f.previousOddLines.join(QStringLiteral("、")));
    return span;
}

// Three cases: a flag gives its text and reason; no flag but a reason means the day was not
// judged; neither means the day was close to the same weekday of earlier weeks.
QString flagLine(const Figures &f)
{
    if (f.flag != DayFigures::Flag::None)
        return QStringLiteral("%1：%2").arg(DayFigures::flagText(f.flag), f.reason);
    if (!f.reason.isEmpty())
        return QStringLiteral("未判斷：%1").arg(f.reason);
    return QStringLiteral("無（與前幾週同星期相近）");
}

// Labels from read() are preferred; raw shop names are used only when there are none.
QString shopsLine(const Figures &f) { return (f.shopLabels.isEmpty() ? f.shops : f.shopLabels).join(QStringLiteral("、")); }

// "02/12": the year is in the headline.
QString shortDay(const QDate &d) { return d.toString(QStringLiteral("MM/dd")); }
QString shortSpan(const QDate &from, const QDate &to) { return shortDay(from) + QStringLiteral("~") + shortDay(to); }

// The day's subtotal and its change against the same weekday a week
// before, as the owner reads it first.
QString headline(const Figures &f)
{
    // Without takings for the day the headline shows no amount or change.
    if (!f.day.figures.hasHeaders)
        return QStringLiteral("%1　本日無營業資料。").arg(dayWithWeekday(f.date));
    QString line = QStringLiteral("%1　小計 %2").arg(dayWithWeekday(f.date), money(f.day.figures.a));
    // Without a week-before figure there is no percentage, only a note that the same day last week
    // had no data.
    if (!f.weekAgo.figures.hasHeaders)
        return line + QStringLiteral("（上週同日無資料）");
    // When change() gives no text, only the week-before amount follows the subtotal.
    const QString c = change(f.day.figures.a, f.weekAgo.figures.a);
    return line + (c.isEmpty() ? QString() : QStringLiteral("　") + c)
           + QStringLiteral("（上週同日 %1）").arg(money(f.weekAgo.figures.a));
}

QString bestSellersLine(const Figures &f)
{
    QStringList parts;
    // Numbered from 1, as many as read() kept (at most three).
    for (int i = 0; i < f.bestSellers.size(); ++i)
        parts << QStringLiteral("%1. %2 %3").arg(i + 1).arg(f.bestSellers.at(i).first, money(f.bestSellers.at(i).second));
    return parts.join(QStringLiteral("　"));
}

QString busiestLine(const Figures &f)
{
    // The hour is zero-padded to two digits: hour 9 shows as "09 點".
    return QStringLiteral("%1 點（單數 %2，營業額 %3）")
        .arg(f.busiestHour, 2, 10, QLatin1Char('0'))
        .arg(count(f.busiestReceipts), money(f.busiestTakings));
}
} // namespace

QString dateText(const QDate &date) { return date.toString(QStringLiteral("yyyy/MM/dd")); }

// Turns Calendar::changePercent's text into an arrow. Examples: "-12.5" becomes "▼ 12.5%" with the
// sign dropped; equal values or "0.0" become "— 0.0%"; anything else becomes "▲ …%". An empty
// percentage gives an empty change, which the callers leave out.
QString change(qint64 now, qint64 before)
{
    const QString pct = Calendar::changePercent(now, before);
    if (pct.isEmpty())
        return QString();
    if (pct.startsWith(QLatin1Char('-')))
        return QStringLiteral("▼ %1%").arg(pct.mid(1));
    if (now == before || pct == QLatin1String("0.0"))
        return QStringLiteral("— %1%").arg(pct);
    return QStringLiteral("▲ %1%").arg(pct);
}

Figures read(const Request &request)
{
    // The month before and the day's month in one pass: the week before may
    // lie in the month before, and so do the same days of that month. The
    // pipeline reads the history that judges the day, as --kpi does.
    const QDate monthFirst(request.date.year(), request.date.month(), 1);
    // The month before is read with the day's month, because the week before and the same days of
    // last month may lie in it.
    const QDate previousFirst = monthFirst.addMonths(-1);
    ReportPipeline::Request r;
    // For the 10th of a month this is the 1st of the month before through the last day of this
    // month.
    r.range = {previousFirst, monthFirst.addMonths(1).addDays(-1)};
    r.byDay = true;
    r.kpi = true;
    r.shops = request.shops;
    r.store = request.store;
    r.skipUnreachable = request.skipUnreachable;
    r.dayStore = request.dayStore;
    // An unreachable shop that is skipped may be shown from its stored days instead of being
    // dropped, following skipUnreachable.
    r.storeStandsIn = request.skipUnreachable;
    r.today = request.today;
    r.titles = true;
    const ReportPipeline::Figures got = ReportPipeline::read(r);

    Figures f;
    f.date = request.date;
    f.shops = got.shops;
    // A shop by its title; two shops of one title by title and name.
    for (const QString &shop : got.shops) {
        const QString title = got.titles.value(shop);
        // count_if also counts the shop itself, so more than one means another shop in the list
        // shares the title.
        const bool shared = !title.isEmpty()
                            && std::count_if(got.shops.cbegin(), got.shops.cend(),
                                             [&](const QString &s) { return got.titles.value(s) == title; }) > 1;
        // No title gives the shop name; a shared title gives "title（shop）"; otherwise the title
        // alone.
        f.shopLabels << (title.isEmpty() ? shop : shared ? QStringLiteral("%1（%2）").arg(title, shop) : title);
    }
    f.missingShops = got.missingShops;
    f.notes = got.notes;
    f.day = dayOf(got.all, request.date);
    f.weekAgo = dayOf(got.all, request.date.addDays(-7));
    f.monthFirst = monthFirst;
    f.previousFirst = previousFirst;
    // Clamped to the month before's length. On the 31st, after a 30-day month, this is the 30th
    // (min(31, 30) − 1 = 29 days after the 1st).
    f.previousLast = previousFirst.addDays(std::min(request.date.day(), previousFirst.daysInMonth()) - 1);
    f.monthSoFar = sumOf(got.all, monthFirst, request.date, nullptr);
    // The same day lines as this month's so far.
    f.previousSoFar = linesOf(got.all, previousFirst, request.date.day(), &f.previousHasData, &f.previousOddLines);
    // An invalid `today` in the request means the current date; judge() and Why use the same
    // value.
    const QDate today = request.today.isValid() ? request.today : QDate::currentDate();
    const DayFigures::Judgement j = DayFigures::judge(got.all, request.date, today);
    f.flag = j.flag;
    f.reason = j.reason;

    // The day's best sellers and busiest hour, from the shops that were read
    // (a shop that is down from its stored day, as its takings).
    ReportPipeline::Request dayRequest;
    dayRequest.shops = got.shops;
    // Best sellers and busiest hour are read only when the day had takings and some shop was read;
    // otherwise text() and html() leave those lines out.
    if (f.day.figures.hasHeaders && !dayRequest.shops.isEmpty()) {
        dayRequest.range = {request.date, request.date};
        dayRequest.store = request.store;
        dayRequest.dayStore = request.dayStore;
        dayRequest.skipUnreachable = request.skipUnreachable;
        dayRequest.storeStandsIn = request.skipUnreachable;
        SalesAnalysis::Query products;
        const SalesAnalysis::Figures sold = SalesAnalysis::read(dayRequest, products);
        QVector<QPair<QString, qint64>> items;
        // An item without a name is shown by its key.
        for (auto it = sold.items.cbegin(); it != sold.items.cend(); ++it)
            items << qMakePair(it->name.isEmpty() ? it.key() : it->name, it->sales);
        // stable_sort keeps the map's key order among items with equal sales; mid() then takes at
        // most three.
        std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        f.bestSellers = items.mid(0, 3);
        SalesAnalysis::Query hours;
        hours.kind = SalesAnalysis::Kind::Hours;
        const SalesAnalysis::Figures busy = SalesAnalysis::read(dayRequest, hours);
        for (auto it = busy.hours.cbegin(); it != busy.hours.cend(); ++it) {
            // Strictly greater, so among hours with equal receipts the first in key order wins.
            if (it->receipts > f.busiestReceipts) {
                f.busiestHour = it.key() / 10;
                f.busiestReceipts = it->receipts;
                f.busiestTakings = it->takings;
            }
        }
        // Notes from the product and hour reads join those of the takings read.
        f.notes << sold.notes << busy.notes;
        // The explanation needs a week-before day with takings to compare against.
        if (f.weekAgo.figures.hasHeaders) {
            // Against the same weekday a week before: customers, baskets,
            // and which products, hours and cashiers moved it.
            Why::Periods p;
            p.now = {request.date, request.date};
            p.before = {f.weekAgo.date, f.weekAgo.date};
            p.today = today;
            // The takings already read are handed over, so Why does not read the two days again.
            p.daysNow.days.insert(dateText(request.date), f.day.figures);
            p.daysBefore.days.insert(dateText(f.weekAgo.date), f.weekAgo.figures);
            ReportPipeline::Request weekAgo = dayRequest;
            weekAgo.range = {f.weekAgo.date, f.weekAgo.date};
            SalesAnalysis::Query cashiers;
            cashiers.kind = SalesAnalysis::Kind::People;
            // Each analysis pairs the day with the week before; products and hours reuse the day's
            // reads above, cashiers are read for both days here.
            p.analyses = {{QStringLiteral("products"), products.kind, sold, SalesAnalysis::read(weekAgo, products)},
                          {QStringLiteral("hours"), hours.kind, busy, SalesAnalysis::read(weekAgo, hours)},
                          {QStringLiteral("cashiers"), cashiers.kind, SalesAnalysis::read(dayRequest, cashiers),
                           SalesAnalysis::read(weekAgo, cashiers)}};
            const Why::Result why = Why::compute(p);
            // Without data Why gives no sentence and the digest shows none.
            if (why.hasData)
                f.why = why.sentence;
        }
    }
    return f;
}

QString subject(const Figures &f)
{
    // Uses the same shop labels and weekday as the text's first lines.
    return QStringLiteral("每日摘要 %1 %2").arg(shopsLine(f), dayWithWeekday(f.date));
}

QString text(const Figures &f)
{
    QStringList out;
    // The shop, the day's subtotal with its change and the flag first.
    out << QStringLiteral("每日摘要　%1").arg(shopsLine(f)) << headline(f);
    if (!f.why.isEmpty())
        out << f.why;
    // The flag line is always shown, even when no flag was raised.
    out << QStringLiteral("異常日：%1").arg(flagLine(f));
    if (!f.missingShops.isEmpty())
        out << QStringLiteral("無法讀取的店：%1（不在以下數字內）").arg(f.missingShops.join(QStringLiteral("、")));
    out << QStringLiteral("日期：%1").arg(dayWithWeekday(f.date));
    // An empty line separates the day section from the heading.
    out << QString() << QStringLiteral("本日，與上週同日 %1 比較").arg(dayWithWeekday(f.weekAgo.date));
    for (const Line &l : dayLines(f)) {
        // The parenthesis opens before the optional change and closes after it, so it is closed
        // either way.
        QString line = QStringLiteral("%1：%2（上週 %3").arg(l.label, l.now, l.before);
        if (!l.change.isEmpty())
            line += QStringLiteral("，%1").arg(l.change);
        out << line + QStringLiteral("）");
    }
    out << QString() << QStringLiteral("本月至今 %1，與上月同期 %2 比較").arg(monthSpan(f), previousSpan(f));
    const PeriodReport::Figures &m = f.monthSoFar;
    const PeriodReport::Figures &p = f.previousSoFar;
    // Without data for last month's same days, the line shows only this month's figure: no amount
    // and no change.
    auto monthLine = [&](const QString &label, const QString &now, const QString &before, qint64 a, qint64 b) {
        if (!f.previousHasData)
            return QStringLiteral("%1：%2（上月同期 無資料）").arg(label, now);
        const QString c = change(a, b);
        return QStringLiteral("%1：%2（上月同期 %3%4）").arg(label, now, before, c.isEmpty() ? QString() : QStringLiteral("，") + c);
    };
    out << monthLine(QStringLiteral("小計金額"), money(m.a), money(p.a), m.a, p.a)
        << monthLine(QStringLiteral("單數"), count(m.receipts), count(p.receipts), m.receipts, p.receipts);
    // The blank line appears only when a best-seller or busiest-hour line follows it.
    if (!f.bestSellers.isEmpty() || f.busiestHour >= 0)
        out << QString();
    if (!f.bestSellers.isEmpty())
        out << QStringLiteral("暢銷商品：%1").arg(bestSellersLine(f));
    if (f.busiestHour >= 0)
        out << QStringLiteral("最忙時段：%1").arg(busiestLine(f));
    // The text ends with a newline.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString html(const Figures &f)
{
    // Every shown text is escaped; only the fixed row codes and styles go in as they are.
    auto e = [](const QString &s) { return s.toHtmlEscaped(); };
    // Narrow cells and headings that wrap: the tables fit a phone's 390 px.
    const QString cell = QStringLiteral("padding:4px 4px;border-bottom:1px solid #ddd;text-align:right;white-space:nowrap");
    const QString head = QStringLiteral("padding:4px 4px;border-bottom:1px solid #999;text-align:right;font-weight:normal");
    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                        "<title>%1</title></head>\n"
                        "<body style=\"font-family:sans-serif;margin:0;padding:12px;color:#222\">\n")
             .arg(e(subject(f)));
    // The shop, the day's subtotal with its change and the flag first.
    h += QStringLiteral("<h1 style=\"font-size:1.2em;margin:0 0 8px\">每日摘要 %1</h1>\n").arg(e(shopsLine(f)));
    // The arrow stays with its figure when the line wraps.
    h += QStringLiteral("<p style=\"margin:4px 0;font-size:1.1em\" class=\"headline\">%1</p>\n")
             .arg(e(headline(f)).replace(QStringLiteral("▲ "), QStringLiteral("▲&nbsp;")).replace(QStringLiteral("▼ "), QStringLiteral("▼&nbsp;")));
    if (!f.why.isEmpty())
        h += QStringLiteral("<p style=\"margin:4px 0\" class=\"why\">%1</p>\n").arg(e(f.why));
    h += QStringLiteral("<p style=\"margin:4px 0\" class=\"flag\">異常日：%1</p>\n").arg(e(flagLine(f)));
    if (!f.missingShops.isEmpty())
        h += QStringLiteral("<p style=\"margin:4px 0;color:#b00\" class=\"missing\">無法讀取的店：%1（不在以下數字內）</p>\n")
                 .arg(e(f.missingShops.join(QStringLiteral("、"))));
    h += QStringLiteral("<table style=\"border-collapse:collapse;margin:8px 0\" class=\"day\">\n"
                        "<tr><th style=\"%1;text-align:left\">本日</th><th style=\"%1\">%2</th>"
                        "<th style=\"%1\">上週<br>%3</th><th style=\"%1\">變化</th></tr>\n")
             .arg(head, e(shortDay(f.date)), e(shortDay(f.weekAgo.date)));
    // The same rows as text(), from dayLines(): the no-data wording and blank changes match.
    for (const Line &l : dayLines(f)) {
        h += QStringLiteral("<tr class=\"%1\"><td style=\"%2;text-align:left\">%3</td><td style=\"%2\">%4</td>"
                            "<td style=\"%2\">%5</td><td style=\"%2\">%6</td></tr>\n")
                 .arg(e(l.code), cell, e(l.label), e(l.now), e(l.before), e(l.change));
    }
    h += QStringLiteral("</table>\n");
    const PeriodReport::Figures &m = f.monthSoFar;
    const PeriodReport::Figures &p = f.previousSoFar;
    h += QStringLiteral("<table style=\"border-collapse:collapse;margin:8px 0\" class=\"month\">\n"
                        "<tr><th style=\"%1;text-align:left\">本月至今</th><th style=\"%1\">%2</th>"
                        "<th style=\"%1\">上月同期<br>%3</th><th style=\"%1\">變化</th></tr>\n")
             .arg(head, e(shortSpan(f.monthFirst, f.date)), e(shortSpan(f.previousFirst, f.previousLast)));
    // Without last month's data the row shows 無資料 and no change, as text() does.
    auto monthRow = [&](const QString &code, const QString &label, const QString &now, const QString &before, qint64 a,
                        qint64 b) {
        h += QStringLiteral("<tr class=\"%1\"><td style=\"%2;text-align:left\">%3</td><td style=\"%2\">%4</td>"
                            "<td style=\"%2\">%5</td><td style=\"%2\">%6</td></tr>\n")
                 .arg(code, cell, e(label), e(now), f.previousHasData ? e(before) : QStringLiteral("無資料"),
                      f.previousHasData ? e(change(a, b)) : QString());
    };
    monthRow(QStringLiteral("A"), QStringLiteral("小計金額"), money(m.a), money(p.a), m.a, p.a);
    monthRow(QStringLiteral("receipts"), QStringLiteral("單數"), count(m.receipts), count(p.receipts), m.receipts,
             p.receipts);
    h += QStringLiteral("</table>\n");
    // The table heading only has room for the short span, so the lines the calendar lacks get
    // their own paragraph.
    if (!f.previousOddLines.isEmpty())
        h += QStringLiteral("<p style=\"margin:4px 0\">上月同期 %1</p>\n").arg(e(previousSpan(f)));
    if (!f.bestSellers.isEmpty())
        h += QStringLiteral("<p style=\"margin:8px 0\" class=\"best\">暢銷商品：%1</p>\n").arg(e(bestSellersLine(f)));
    if (f.busiestHour >= 0)
        h += QStringLiteral("<p style=\"margin:8px 0\" class=\"busiest\">最忙時段：%1</p>\n").arg(e(busiestLine(f)));
    h += QStringLiteral("</body></html>\n");
    return h;
}

} // namespace Digest
