// What sold, when and by whom: the pages 商品, 時段 and 人員, their
// downloads, and their API twins, whose JSON is kelu-report's --items,
// --hours or --people for the same request.
#include "webapp.h"

#include "calendar.h"
#include "numberformat.h"
#include "periodreport.h"
#include "salesanalysis.h"
#include "webform.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

using namespace WebForm;
using WebHtml::esc;

namespace {
// A count of rows to keep: 1 to 100000.
bool isCount(const QString &text, int *n)
{
    // The pattern accepts 1 to 6 digits with no leading zero, so "0" and "007" fail. *n is written
    // even when the match fails.
    static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{0,5}$"));
    *n = text.toInt();
    // For example, "250000" passes the pattern but exceeds 100000, so it is refused.
    return re.match(text).hasMatch() && *n <= 100000;
}

// At most what a range of the web may span.
constexpr int MaxMonths = 120;

QString pageTitle(const QString &name)
{
    // "items" gives 商品, "hours" gives 時段, and any other name gives 人員.
    return name == QLatin1String("items") ? QStringLiteral("商品")
           : name == QLatin1String("hours") ? QStringLiteral("時段")
                                            : QStringLiteral("人員");
}

// The analyses' notes in the user's words (the API keeps kelu-report's).
QString noteInWords(const QString &note)
{
    // Notes are recognised by their English wording; a count or shop name is taken from the note
    // into the sentence, and a note that matches no pattern is returned unchanged.
    static const QRegularExpression noCost(QStringLiteral("^Note: ([0-9]+) sale line\\(s\\) have no cost"));
    static const QRegularExpression noTime(QStringLiteral("^Note: ([0-9]+) sale header\\(s\\) have no readable time"));
    static const QRegularExpression noNames(QStringLiteral("^Note: shop (.*): names left empty"));
    if (const auto m = noCost.match(note); m.hasMatch())
        return QStringLiteral("有 %1 筆銷售明細沒有成本：以成本 0 計，毛利就是它的金額。").arg(m.captured(1));
    if (const auto m = noTime.match(note); m.hasMatch())
        return QStringLiteral("有 %1 張收據沒有看得懂的時間，列在「時間不明」。").arg(m.captured(1));
    if (const auto m = noNames.match(note); m.hasMatch())
        return QStringLiteral("店 %1 的名稱讀不到，名稱欄空著。").arg(m.captured(1));
    return note;
}

// A column of the table by its code, as a cell of row `r`.
const ReportTable::Cell &cellOf(const ReportTable &t, int r, const char *code)
{
    // A static empty cell is returned by reference when the column is missing or the row is short,
    // so callers can read .text without checking first.
    static const ReportTable::Cell none;
    const int c = columnOf(t, code);
    return c < 0 || c >= t.rows.at(r).size() ? none : t.rows.at(r).at(c);
}

// The table as a page shows it: the code and the name in one column, and
// columns a phone leaves out marked ("x_" codes) so the stylesheet hides
// them there.
QString pageTable(const ReportTable &t, const QString &keyHeading, const QStringList &phoneHidden)
{
    ReportTable shown;
    QStringList codes;
    // The Chinese-headed copy supplies the headings and the cells shown, while t supplies the
    // column codes used to find code and name and to match phoneHidden.
    const ReportTable zh = t.withChineseHeadings();
    const int codeCol = columnOf(t, "code");
    const int nameCol = columnOf(t, "name");
    shown.columns << keyHeading;
    codes << QStringLiteral("label");
    for (int c = 0; c < t.columns.size(); ++c) {
        if (c == codeCol || c == nameCol)
            continue;
        shown.columns << zh.columns.at(c);
        // A column code listed in phoneHidden, such as "qty", is written as "x_qty"; codes stays
        // parallel to shown.columns.
        codes << (phoneHidden.contains(t.columns.at(c)) ? QStringLiteral("x_") + t.columns.at(c) : t.columns.at(c));
    }
    for (int r = 0; r < t.rows.size(); ++r) {
        // QVector::value() returns an empty cell for an index of -1, so a table without a code or
        // name column gives empty text here.
        const QString code = t.rows.at(r).value(codeCol).text;
        const QString name = t.rows.at(r).value(nameCol).text;
        // A name of "Tea" with code "A1" becomes "Tea（A1）"; a row with only a code shows the code,
        // and a row with only a name shows the name.
        QString label = name.isEmpty() ? code : code.isEmpty() ? name : name + QStringLiteral("（") + code + QStringLiteral("）");
        QVector<ReportTable::Cell> row{ReportTable::Cell::textCell(label)};
        for (int c = 0; c < t.columns.size(); ++c) {
            // The cells are taken from zh in the same order as the headings built above, skipping
            // the code and name columns.
            if (c != codeCol && c != nameCol)
                row << zh.rows.at(r).value(c);
        }
        shown.rows << row;
    }
    return WebHtml::table(shown, codes);
}

QString count(qint64 n)
{
    return WebHtml::shown(ReportTable::Cell::count(n));
}

// Hours by weekday as a grid: receipts in each cell, darker when more.
QString heatMap(const ReportTable &t)
{
    // QMap sorts its keys, so hours come out in text order: "07" before "13".
    QMap<QString, QMap<QString, qint64>> receipts; // hour -> weekday -> receipts
    QMap<QString, QString> tips;
    qint64 most = 0;
    // The weekday codes as the calendar writes them, Monday first.
    const QDate monday(2024, 1, 1);
    QStringList weekdays;
    for (int d = 0; d < 7; ++d)
        weekdays << Calendar::weekdayCode(monday.addDays(d));
    // The last row, the table's total, is skipped.
    for (int r = 0; r + 1 < t.rows.size(); ++r) {
        const QString hour = cellOf(t, r, "hour").text;
        const QString weekday = cellOf(t, r, "weekday").text;
        const qint64 n = cellOf(t, r, "receipts").text.toLongLong();
        // Subtotal rows, whose hour or weekday is "all", land in the same maps and are read later
        // for the sums; a tip is keyed by the hour and weekday text joined together.
        receipts[hour][weekday] = n;
        tips[hour + weekday] = QStringLiteral("單數 %1，營業額 %2").arg(WebHtml::shown(cellOf(t, r, "receipts")),
                                                                   WebHtml::shown(cellOf(t, r, "takings")));
        // Only grid cells, with a known weekday and a two-character hour, set the colour scale, so
        // subtotals cannot flatten it.
        if (weekdays.contains(weekday) && hour.size() == 2)
            most = std::max(most, n);
    }
    QString h = QStringLiteral("<div class=\"scroll\"><table class=\"heat\"><caption>每小時 × 星期幾的單數（顏色越深越忙）</caption>"
                               "<thead><tr><th>時</th>");
    for (int d = 0; d < 7; ++d)
        h += QStringLiteral("<th>%1</th>").arg(esc(Calendar::weekdayText(monday.addDays(d))));
    h += QStringLiteral("<th>合計</th></tr></thead><tbody>");
    QStringList hours;
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
        // Only two-character hours become rows, which drops the "all" subtotal and any other hour
        // text.
        if (it.key().size() == 2)
            hours << it.key();
    }
    for (const QString &hour : std::as_const(hours)) {
        h += QStringLiteral("<tr><th>%1</th>").arg(esc(hour));
        for (const QString &day : weekdays) {
            const qint64 n = receipts.value(hour).value(day);
            // level = ceil(5·n/most). For example, with most 40 and n 9, ceil(1.125) = 2 gives
            // class h2; the busiest cell gets h5 and an empty cell h0.
            const int level = most > 0 && n > 0 ? int(std::ceil(5.0 * double(n) / double(most))) : 0;
            h += QStringLiteral("<td class=\"h%1\" title=\"%2\">%3</td>")
                     .arg(QString::number(level), esc(tips.value(hour + day, QStringLiteral("無資料"))), n > 0 ? count(n) : QString());
        }
        // The row total is the hour's "all" entry as read from the table.
        h += QStringLiteral("<td class=\"sum\" title=\"%1\">%2</td></tr>")
                 .arg(esc(tips.value(hour + QStringLiteral("all"))), count(receipts.value(hour).value(QStringLiteral("all"))));
    }
    h += QStringLiteral("<tr class=\"total\"><th>合計</th>");
    // Each column total is read from the "all" hour's entry for that weekday.
    for (const QString &day : weekdays)
        h += QStringLiteral("<td class=\"sum\" title=\"%1\">%2</td>")
                 .arg(esc(tips.value(QStringLiteral("all") + day)), count(receipts.value(QStringLiteral("all")).value(day)));
    // The grand total is summed from the seven column totals rather than read from a cell.
    qint64 all = 0;
    for (const QString &day : weekdays)
        all += receipts.value(QStringLiteral("all")).value(day);
    h += QStringLiteral("<td class=\"sum\">%1</td></tr></tbody></table></div>").arg(count(all));
    return h;
}
} // namespace

Web::Response WebApp::analysis(Context &c, const QString &name, const QString &kind)
{
    // kind is "api", "page", or otherwise a download extension taken from the path.
    const bool api = kind == QLatin1String("api");
    const bool page = kind == QLatin1String("page");
    const WebSessions::Session &s = *c.session;
    // The form's one choice of 全部 / 前 N 名 / 後 N 名 ("", "tN", "bN")
    // becomes the top or bottom its links and downloads carry.
    QString listRefusal;
    // The list parameter is removed and replaced: "t20" becomes top=20 and "b5" becomes bottom=5.
    // An empty list means all rows; any other text is refused, though only when ask() finds
    // nothing to refuse first.
    if (c.params.contains(QStringLiteral("list"))) {
        static const QRegularExpression listRe(QStringLiteral("^([tb])([0-9]{1,6})$"));
        const QString list = c.params.take(QStringLiteral("list"));
        const QRegularExpressionMatch lm = listRe.match(list);
        if (lm.hasMatch())
            c.params.insert(lm.captured(1) == QLatin1String("t") ? QStringLiteral("top") : QStringLiteral("bottom"), lm.captured(2));
        else if (!list.isEmpty())
            listRefusal = QStringLiteral("「列出」的選擇看不懂，請從選單重新選。");
    }
    // ask() gives the shops, filters, refusal and status for this session's shops.
    Asked a = ask(c.params, m_config.shops, s.shops, false);
    const QMap<QString, QString> &p = c.params;
    if (a.refusal.isEmpty())
        a.refusal = listRefusal;
    // A month (the menu brings one), or a range of whole months.
    QString fromText = p.value(QStringLiteral("from")), toText = p.value(QStringLiteral("to"));
    const QString monthText = p.value(QStringLiteral("month"));
    // A month alone stands for both ends of the range.
    if (fromText.isEmpty() && toText.isEmpty() && !monthText.isEmpty())
        fromText = toText = monthText;
    // A page with no period only shows the form, with no read.
    const bool blank = page && fromText.isEmpty() && toText.isEmpty();
    QDate first, last;
    QString refusal = a.refusal;
    // The API refuses an invalid month parameter even when from and to are also given.
    if (refusal.isEmpty() && !blank && api && p.contains(QStringLiteral("month")) && !validMonth(monthText, &first))
        refusal = QStringLiteral("月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。");
    // An API call that gave neither month nor from is told both ways to ask.
    if (refusal.isEmpty() && !blank && (!validMonth(fromText, &first) || !validMonth(toText, &last)))
        refusal = api && !p.contains(QStringLiteral("month")) && !p.contains(QStringLiteral("from"))
                      ? QStringLiteral("請給 month=YYYY/MM，或 from=YYYY/MM&to=YYYY/MM。")
                      : QStringLiteral("起訖月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。");
    if (refusal.isEmpty() && !blank && last < first)
        refusal = QStringLiteral("區間的結束月份在開始月份之前。");
    if (refusal.isEmpty() && !blank) {
        // A range longer than MaxMonths is refused before any read, and the message carries the
        // count.
        const int months = monthsIn(first, last);
        if (months > MaxMonths)
            refusal = QStringLiteral("區間最多 %1 個月（這次是 %2 個月）。").arg(MaxMonths).arg(months);
    }

    SalesAnalysis::Query q;
    const QString group = p.value(QStringLiteral("group"));
    // show rebuilds the list choice from top or bottom, with top winning: top=10 gives "t10".
    const QString show = p.value(QStringLiteral("top")).isEmpty()
                             ? (p.value(QStringLiteral("bottom")).isEmpty() ? QString() : QStringLiteral("b") + p.value(QStringLiteral("bottom")))
                             : QStringLiteral("t") + p.value(QStringLiteral("top"));
    // by defaults to cashier when it is not given.
    const QString by = p.value(QStringLiteral("by"), QStringLiteral("cashier"));
    if (name == QLatin1String("items")) {
        // Any group switches to categories; an unknown level is refused here rather than read.
        if (!group.isEmpty()) {
            if (!SalesAnalysis::parseLevel(group, &q.level) && refusal.isEmpty())
                refusal = QStringLiteral("「分類」只能選商品、大類、中類或小類。");
            q.kind = SalesAnalysis::Kind::Categories;
        }
        const bool top = p.contains(QStringLiteral("top")) && !p.value(QStringLiteral("top")).isEmpty();
        const bool bottom = p.contains(QStringLiteral("bottom")) && !p.value(QStringLiteral("bottom")).isEmpty();
        // Asking for both a top and a bottom count is refused; each count is checked by isCount,
        // which also stores it in the query.
        if (refusal.isEmpty() && top && bottom)
            refusal = QStringLiteral("「列出」只能選前幾名或後幾名其中一種。");
        if (refusal.isEmpty() && ((top && !isCount(p.value(QStringLiteral("top")), &q.top))
                                  || (bottom && !isCount(p.value(QStringLiteral("bottom")), &q.bottom))))
            refusal = QStringLiteral("「列出」的名次要是 1 到 100000 的整數。");
    } else if (name == QLatin1String("hours")) {
        q.kind = SalesAnalysis::Kind::Hours;
    } else {
        q.kind = SalesAnalysis::Kind::People;
        if (!SalesAnalysis::parseWho(by, &q.who) && refusal.isEmpty())
            refusal = QStringLiteral("「依」只能選收銀員、機台或班別。");
    }
    // Filter choices are looked up only for a page or download without a refusal. A blank page
    // looks them up for today, and otherwise for the range's last month.
    const FilterChoices::Choices choices =
        api || !refusal.isEmpty() ? FilterChoices::Choices{}
                                  : resolveFilters(c, a.shops, blank ? QDate::currentDate() : last, &a.filters);

    // The form: the period, what to show, the shop and the filters.
    const QString title = pageTitle(name);
    const QString thisMonth = validMonth(monthText, nullptr) ? monthText : QDate::currentDate().toString(QStringLiteral("yyyy/MM"));
    WebHtml::Shell shell{title, name, s.user, s.csrf, false, navQuery(c.params, blank ? monthText : toText)};
    // A blank page fills both fields with thisMonth.
    QString fields = textField(QStringLiteral("從"), QStringLiteral("from"), blank ? thisMonth : fromText, QStringLiteral("YYYY/MM"))
                     + textField(QStringLiteral("到"), QStringLiteral("to"), blank ? thisMonth : toText, QStringLiteral("YYYY/MM"));
    if (name == QLatin1String("items")) {
        fields += choiceField(QStringLiteral("分類"), QStringLiteral("group"), group,
                              {{QString(), QStringLiteral("商品")}, {QStringLiteral("top"), QStringLiteral("大類")},
                               {QStringLiteral("mid"), QStringLiteral("中類")}, {QStringLiteral("pd"), QStringLiteral("小類")}});
        // One select for top and bottom: "t10" is the top 10, "b10" the
        // bottom 10; a count asked by a link is offered as it was asked.
        QVector<QPair<QString, QString>> options{{QString(), QStringLiteral("全部")},
                                                 {QStringLiteral("t10"), QStringLiteral("前 10 名")},
                                                 {QStringLiteral("t20"), QStringLiteral("前 20 名")},
                                                 {QStringLiteral("t50"), QStringLiteral("前 50 名")},
                                                 {QStringLiteral("b10"), QStringLiteral("後 10 名")},
                                                 {QStringLiteral("b20"), QStringLiteral("後 20 名")}};
        // A count that is not in the menu, such as "t7", gets its own option "前 7 名" so that the
        // select still shows what was asked.
        if (!show.isEmpty() && std::none_of(options.cbegin(), options.cend(), [&](const auto &o) { return o.first == show; }))
            options << qMakePair(show, QStringLiteral("%1 %2 名").arg(show.startsWith(QLatin1Char('t')) ? QStringLiteral("前") : QStringLiteral("後"),
                                                                    show.mid(1)));
        fields += choiceField(QStringLiteral("列出"), QStringLiteral("list"), show, options);
    } else if (name == QLatin1String("people")) {
        fields += choiceField(QStringLiteral("依"), QStringLiteral("by"), by,
                              {{QStringLiteral("cashier"), QStringLiteral("收銀員")}, {QStringLiteral("register"), QStringLiteral("機台")},
                               {QStringLiteral("shift"), QStringLiteral("班別")}});
    }
    fields += shopField(s.shops, a.shop, true, pickerNames(s.shops)) + filterFields(c.params, false, choices);
    // On a blank page the month steps start from thisMonth.
    QDate shownFirst = first, shownLast = last;
    if (blank) {
        validMonth(thisMonth, &shownFirst);
        shownLast = shownFirst;
    }
    // The month steps are left out while there is a refusal.
    const QString form = askForm(name, fields)
                         + (refusal.isEmpty() ? monthSteps(QStringLiteral("/") + name, c.params, shownFirst, shownLast) : QString());
    const Shown at{kind, shell, form};
    if (!refusal.isEmpty())
        return refused(at, a.status, refusal);
    if (blank)
        return pageAnswer(200, shell, QStringLiteral("<h1>%1</h1>").arg(esc(title)) + form);

    ReportPipeline::Request r;
    // The range ends one day before one month after last.
    r.range = {first, last.addMonths(1).addDays(-1)};
    // The range counts as one month when the first and last months are equal.
    r.oneMonth = first == last;
    r.filters = a.filters;
    r.shops = a.shops;
    // The lines of a period are a heavy read. (With a store of closed days
    // a shop that rests is shown from it instead.)
    if (r.shops.size() == 1 && m_config.dayStore.isEmpty() && m_pool->resting(r.shops.first()) > 0)
        return unreadable(at, r.shops, KeluError(QStringLiteral("resting"), KeluError::Kind::Unreachable), false);
    // The turn is held until this function returns; a null turn means no heavy turn came free in
    // time.
    const std::unique_ptr<HeavyTurn> turn = heavyTurn();
    if (!turn)
        return tooBusy(at);
    SalesAnalysis::Figures figures;
    // readThrough returns a response to send instead when the read could not be done.
    if (auto instead = readThrough(r, at, [&] { figures = SalesAnalysis::read(r, q); }))
        return *instead;
    const QStringList notes = shownNotes(figures.notes, figures.missingShops);
    figures.notes = notes;
    // With no data, a page shows the form and a note, while the API and downloads answer 404.
    if (!figures.hasData()) {
        if (page)
            return pageAnswer(200, shell, QStringLiteral("<h1>%1</h1>").arg(esc(title)) + form
                                              + QStringLiteral("<p class=\"note\">%1 無此條件資料。</p>").arg(esc(r.periodText())));
        return refused(at, 404, QStringLiteral("%1 無此條件資料。").arg(r.periodText()));
    }
    if (api)
        return Web::answer(200, Web::JsonType, SalesAnalysis::json(r, q, figures).toUtf8());
    const ReportTable t = SalesAnalysis::table(r, q, figures);
    // A range of 2003/01 to 2003/03 gives "2003/01-2003/03", which becomes "2003-01-2003-03" in
    // the download name.
    const QString period = r.oneMonth ? fromText : fromText + QStringLiteral("-") + toText;
    if (!page)
        return withMissing(download(t, kind,
                                    downloadName({name, group, name == QLatin1String("people") ? by : QString(),
                                                  q.top > 0 ? QStringLiteral("top%1").arg(q.top)
                                                  : q.bottom > 0 ? QStringLiteral("bottom%1").arg(q.bottom) : QString(),
                                                  QString(period).replace(QLatin1Char('/'), QLatin1Char('-'))},
                                                 a.shop),
                                    true),
                           figures.missingShops);

    // The page: heading, notes, downloads, the totals, a chart, the table.
    QString body = QStringLiteral("<h1>%1 %2</h1>").arg(esc(title), esc(r.oneMonth ? fromText : fromText + QStringLiteral(" ~ ") + toText))
                   + form + contextLines(withShopTitles(t, r.shops));
    for (const QString &note : std::as_const(notes))
        body += QStringLiteral("<p class=\"note\">%1</p>").arg(esc(noteInWords(note)));
    body += downloads(name, queryOf(c.params, {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("month"),
                                               QStringLiteral("group"), QStringLiteral("top"), QStringLiteral("bottom"),
                                               QStringLiteral("by"),
                                               QStringLiteral("shop"), QStringLiteral("cashier"), QStringLiteral("register"),
                                               QStringLiteral("shift")}),
                      false);
    // The last row of the table is the total.
    const int totalRow = int(t.rows.size()) - 1;
    if (name == QLatin1String("items")) {
        body += QStringLiteral("<p class=\"like\"><span class=\"nb\">合計 銷售額 <b>%1</b></span> <span class=\"nb\">毛利 %2（%3）</span> "
                               "<span class=\"nb\">收據 %4 張</span></p>")
                    .arg(esc(WebHtml::shown(cellOf(t, totalRow, "sales"))), esc(WebHtml::shown(cellOf(t, totalRow, "gross"))),
                         esc(WebHtml::shown(cellOf(t, totalRow, "gross_pct"))), esc(WebHtml::shown(cellOf(t, totalRow, "receipts"))));
        // Ten of the rows asked for, the last ten of a bottom list; 其他
        // (the rest, the row after the N asked for) would dwarf them. A
        // product without a code is a row like any other.
        const int asked = q.top > 0 ? q.top : q.bottom;
        // The row just after the N asked for is 其他. For example, with top=10 and totalRow 11, row
        // 10 is left out; when totalRow is not above asked, no row is skipped.
        const int restRow = asked > 0 && totalRow > asked ? asked : -1;
        QVector<WebHtml::Bar> bars;
        for (int i = 0; i < totalRow; ++i) {
            WebHtml::Bar b;
            const QString code = cellOf(t, i, "code").text;
            if (i == restRow)
                continue;
            b.label = cellOf(t, i, "name").text.isEmpty() ? code : cellOf(t, i, "name").text;
            b.value = amountOf(cellOf(t, i, "sales"));
            b.tip = WebHtml::shown(cellOf(t, i, "sales"));
            bars << b;
        }
        // A bottom list keeps the last ten bars; any other list keeps the first ten.
        bars = q.bottom > 0 ? bars.mid(std::max<qsizetype>(0, bars.size() - 10)) : bars.mid(0, 10);
        const QString chartTitle = q.bottom > 0 ? QStringLiteral("銷售額後 %1 名").arg(bars.size())
                                   : q.kind == SalesAnalysis::Kind::Products ? QStringLiteral("銷售額前 %1 名").arg(bars.size())
                                                                             : QStringLiteral("各類銷售額");
        body += WebHtml::rankChart(bars, chartTitle);
        // The columns listed here are the ones hidden on a phone.
        body += pageTable(t, q.kind == SalesAnalysis::Kind::Products ? QStringLiteral("商品") : QStringLiteral("類別"),
                          {QStringLiteral("qty"), QStringLiteral("cost"), QStringLiteral("gross"), QStringLiteral("receipts")});
    } else if (name == QLatin1String("hours")) {
        body += QStringLiteral("<p class=\"like\"><span class=\"nb\">合計 營業額 <b>%1</b></span> <span class=\"nb\">單數 %2</span> "
                               "<span class=\"nb\">平均客單價 %3</span></p>")
                    .arg(esc(WebHtml::shown(cellOf(t, totalRow, "takings"))), esc(WebHtml::shown(cellOf(t, totalRow, "receipts"))),
                         esc(WebHtml::shown(cellOf(t, totalRow, "avg_ticket"))));
        body += heatMap(t);
        // Takings per hour: the hours' subtotal rows.
        QVector<WebHtml::Bar> bars;
        ReportTable perHour;
        perHour.columns = t.columns;
        for (int i = 0; i < totalRow; ++i) {
            // A row counts as unknown when its hour is not two characters and its weekday is
            // empty; it goes into the table but not into the chart.
            const bool unknown = cellOf(t, i, "hour").text.size() != 2 && cellOf(t, i, "weekday").text.isEmpty();
            // Only the hour subtotals (weekday "all") and unknown rows are kept.
            if (cellOf(t, i, "weekday").text != QLatin1String("all") && !unknown)
                continue;
            perHour.rows << t.rows.at(i);
            if (unknown)
                continue;
            WebHtml::Bar b;
            b.label = cellOf(t, i, "hour").text;
            b.value = amountOf(cellOf(t, i, "takings"));
            b.tip = QStringLiteral("%1 點：營業額 %2，單數 %3").arg(b.label, WebHtml::shown(cellOf(t, i, "takings")),
                                                             WebHtml::shown(cellOf(t, i, "receipts")));
            bars << b;
        }
        // The total row goes last, after the hours.
        perHour.rows << t.rows.at(totalRow);
        body += WebHtml::barChart(bars, QStringLiteral("每小時營業額"), QString());
        // The weekday column is dropped because every row kept is a subtotal. It is removed from
        // each row before the column list so the indexes still agree.
        const int weekdayCol = columnOf(perHour, "weekday");
        for (QVector<ReportTable::Cell> &row : perHour.rows)
            row.remove(weekdayCol);
        perHour.columns.removeAt(weekdayCol);
        body += WebHtml::table(perHour.withChineseHeadings(), perHour.columns);
    } else {
        body += QStringLiteral("<p class=\"like\"><span class=\"nb\">合計 營業額 <b>%1</b></span> <span class=\"nb\">單數 %2</span> "
                               "<span class=\"nb\">營業 %3 天</span></p>")
                    .arg(esc(WebHtml::shown(cellOf(t, totalRow, "takings"))), esc(WebHtml::shown(cellOf(t, totalRow, "receipts"))),
                         esc(WebHtml::shown(cellOf(t, totalRow, "days"))));
        QVector<WebHtml::Bar> bars;
        // The chart takes the first ten rows in table order.
        for (int i = 0; i < totalRow && bars.size() < 10; ++i) {
            WebHtml::Bar b;
            const QString code = cellOf(t, i, "code").text;
            const QString who = cellOf(t, i, "name").text;
            // A row without a name shows its code; otherwise the code follows the name in
            // brackets.
            b.label = who.isEmpty() ? code : who + QStringLiteral("（") + code + QStringLiteral("）");
            b.value = amountOf(cellOf(t, i, "takings"));
            b.tip = WebHtml::shown(cellOf(t, i, "takings"));
            bars << b;
        }
        const QString whoWord = q.who == SalesAnalysis::Who::Cashier    ? QStringLiteral("收銀員")
                                : q.who == SalesAnalysis::Who::Register ? QStringLiteral("機台")
                                                                        : QStringLiteral("班別");
        body += WebHtml::rankChart(bars, QStringLiteral("各%1營業額").arg(whoWord));
        body += pageTable(t, whoWord, {QStringLiteral("receipts"), QStringLiteral("avg_ticket"), QStringLiteral("days")});
    }
    return pageAnswer(200, shell, body);
}
