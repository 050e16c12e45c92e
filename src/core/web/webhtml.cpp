/*
 * Builds the web view's HTML. page() wraps a body in the shared head, header, menu and logout
 * form; table() turns a ReportTable into a figures table; barChart(), rankChart() and waterfall()
 * draw inline SVG charts. styleSheet() returns the CSS these all depend on. Each chart is drawn
 * twice, wide and narrow, and the stylesheet's media rules show one by screen width, just as they
 * hide the columns table() treats as secondary. Class names written here (num, up, down, total,
 * bar, second, nodata, wide, narrow, narrow-only) must match rules in styleSheet().
 */
#include "webhtml.h"

#include "numberformat.h"
#include "printjob.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace WebHtml {

// toHtmlEscaped covers <, >, & and the double quote; the single quote is added so text is also fit
// for an attribute in single quotes.
QString esc(const QString &text)
{
    QString t = text.toHtmlEscaped();
    t.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return t;
}

// The body goes in as given, so callers must already have escaped whatever text it holds.
QByteArray page(const Shell &shell, const QString &body)
{
    QString h;
    h += QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-Hant\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    // Makes the browser reload the page every 60 seconds.
    if (shell.refreshMinute)
        h += QStringLiteral("<meta http-equiv=\"refresh\" content=\"60\">");
    h += QStringLiteral("<title>%1 — %2</title><link rel=\"stylesheet\" href=\"/static/app.css\"></head><body>")
             .arg(esc(PrintJob::caption()), esc(shell.title));
    h += QStringLiteral("<header><div class=\"brand\">%1</div>").arg(esc(PrintJob::caption()));
    // Without a user (the login page) there is no menu and no logout form.
    if (!shell.user.isEmpty()) {
        h += QStringLiteral("<nav>");
        const QVector<QPair<QString, QString>> items{{QStringLiteral("today"), QStringLiteral("今日")},
                                                     {QStringLiteral("month"), QStringLiteral("月報")},
                                                     {QStringLiteral("compare"), QStringLiteral("比較")},
                                                     {QStringLiteral("range"), QStringLiteral("區間")},
                                                     {QStringLiteral("items"), QStringLiteral("商品")},
                                                     {QStringLiteral("hours"), QStringLiteral("時段")},
                                                     {QStringLiteral("people"), QStringLiteral("人員")}};
        // Each menu link carries the same navQuery, so switching pages keeps the shop and month
        // chosen; the active page's link gets class "on".
        for (const auto &i : items)
            h += QStringLiteral("<a href=\"/%1%4\"%2>%3</a>")
                     .arg(i.first, i.first == shell.active ? QStringLiteral(" class=\"on\"") : QString(), i.second,
                          shell.navQuery.isEmpty() ? QString() : QStringLiteral("?") + esc(shell.navQuery));
        // The logout is a POST that carries the session's csrf token in a hidden field.
        h += QStringLiteral("</nav><form class=\"logout\" method=\"post\" action=\"/logout\">"
                            "<input type=\"hidden\" name=\"csrf\" value=\"%1\"><span class=\"who\">%2</span>"
                            "<button type=\"submit\">登出</button></form>")
                 .arg(esc(shell.csrf), esc(shell.user));
    }
    h += QStringLiteral("</header><main>") + body + QStringLiteral("</main></body></html>\n");
    return h.toUtf8();
}

// Amounts go through NumberFormat's parse and format; any cell that does not parse is shown as its
// raw text.
QString shown(const ReportTable::Cell &cell)
{
    switch (cell.kind) {
    case ReportTable::Cell::Amount: {
        bool ok = false;
        const qint64 units = NumberFormat::unitsOf(cell.text, &ok);
        return ok ? NumberFormat::money(units) : cell.text;
    }
    case ReportTable::Cell::Percent:
        return cell.text + QLatin1Char('%');
    case ReportTable::Cell::Count: {
        // Counts grouped by thousands as the amounts are.
        bool ok = false;
        const qlonglong n = cell.text.toLongLong(&ok);
        if (!ok)
            return cell.text;
        // The sign is set aside so commas go only between digits: 1234567 gives "1234567", a comma
        // at 4 gives "1234,567", then at 1 "1,234,567".
        QString digits = QString::number(n < 0 ? -n : n);
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char(','));
        return n < 0 ? QLatin1Char('-') + digits : digits;
    }
    default:
        return cell.text;
    }
}

// The last row is always taken as the total row: bold, labelled 合計 in its first cell and never
// linked. link and rowClass may be empty functions.
QString table(const ReportTable &shownTable, const QStringList &codes, const std::function<QString(int)> &link,
              const std::function<QString(int)> &rowClass)
{
    QString h = QStringLiteral("<div class=\"scroll\"><table class=\"figures\"><thead><tr>");
    const ReportTable &t = shownTable;
    auto isNumber = [](const ReportTable::Cell &cell) {
        return cell.kind == ReportTable::Cell::Amount || cell.kind == ReportTable::Cell::Percent
               || cell.kind == ReportTable::Cell::Count;
    };
    // A heading sits over its figures: right for a column of numbers.
    for (int c = 0; c < t.columns.size(); ++c) {
        // These two columns count as figures even when no row has a number cell there.
        static const QStringList figureCodes{QStringLiteral("A_earlier"), QStringLiteral("change_pct")};
        // A column is right-aligned when any row holds a number in it, so a column of blanks with
        // one figure still lines up.
        bool number = figureCodes.contains(codes.value(c));
        for (const QVector<ReportTable::Cell> &row : t.rows)
            number = number || (c < row.size() && isNumber(row.at(c)));
        h += QStringLiteral("<th data-col=\"%1\"%3>%2</th>")
                 .arg(esc(codes.value(c)), esc(t.columns.at(c)), number ? QStringLiteral(" class=\"num\"") : QString());
    }
    h += QStringLiteral("</tr></thead><tbody>");
    for (int r = 0; r < t.rows.size(); ++r) {
        const bool total = r == t.rows.size() - 1;
        QString cls = rowClass ? rowClass(r) : QString();
        // A caller's row class is kept and "total" added, trimmed so an empty caller class gives
        // just "total".
        if (total)
            cls = (cls + QStringLiteral(" total")).trimmed();
        h += cls.isEmpty() ? QStringLiteral("<tr>") : QStringLiteral("<tr class=\"%1\">").arg(esc(cls));
        const QVector<ReportTable::Cell> &row = t.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const ReportTable::Cell &cell = row.at(c);
            const bool number = isNumber(cell);
            // The text is escaped before any arrow or link markup wraps it.
            QString text = esc(total && c == 0 ? QStringLiteral("合計") : shown(cell));
            QString numClass = QStringLiteral("num");
            // A rise or fall is marked by an arrow and a sign, not by colour
            // alone; a share or a margin is no change.
            if (cell.kind == ReportTable::Cell::Percent && !cell.text.isEmpty() && codes.value(c) == QLatin1String("change_pct")) {
                const bool fall = cell.text.startsWith(QLatin1Char('-'));
                // Zero, or a text that does not read as a number, gets neither arrow nor colour.
                const bool rise = !fall && cell.text.toDouble() > 0;
                if (fall) {
                    text = QStringLiteral("▼ ") + text;
                    numClass += QStringLiteral(" down");
                } else if (rise) {
                    text = QStringLiteral("▲ +") + text;
                    numClass += QStringLiteral(" up");
                }
            }
            // Only the first column of a non-total row can be a link, and only when link() returns
            // a non-empty target.
            if (c == 0 && !total && link) {
                const QString to = link(r);
                if (!to.isEmpty())
                    text = QStringLiteral("<a href=\"%1\">%2</a>").arg(esc(to), text);
            }
            h += QStringLiteral("<td data-col=\"%1\"%2>%3</td>")
                     .arg(esc(codes.value(c)), number ? QStringLiteral(" class=\"%1\"").arg(numClass) : QString(), text);
        }
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</tbody></table></div>");
    // A phone shows the main columns only (the stylesheet hides the rest).
    static const QStringList secondary{QStringLiteral("Y"), QStringLiteral("N"), QStringLiteral("U"), QStringLiteral("S"),
                                       QStringLiteral("avg_ticket"), QStringLiteral("weekday"), QStringLiteral("flag_reason"),
                                       QStringLiteral("cashier"), QStringLiteral("name"), QStringLiteral("register"),
                                       QStringLiteral("shift")};
    // One note is enough: it appears once if any column is one the phone layout hides; the list
    // must match the stylesheet's data-col rules.
    for (const QString &code : codes) {
        if (secondary.contains(code) || code.startsWith(QLatin1String("x_"))) {
            h += QStringLiteral("<p class=\"narrow-only\">手機上只列主要欄位；其餘欄位請橫放手機、用電腦看，或下載 CSV／Excel。</p>");
            break;
        }
    }
    return h;
}

namespace {
// One drawing of the bars, `width` units wide: a wide one for screens, a
// narrow one for phones, whose text then stays readable.
QString chartSvg(const QVector<Bar> &bars, const QString &title, bool two, double width, const QString &cls)
{
    // A narrow drawing keeps its type size but gets a shorter plot and a narrower label margin.
    const bool narrow = width < 500;
    const double height = narrow ? 260 : 300, left = narrow ? 58 : 84, right = 8, top = 34, bottom = 34;
    // Both start at 0, so the axis always includes zero; the second values count only where a bar
    // has one.
    double hi = 0, lo = 0;
    for (const Bar &b : bars) {
        hi = std::max({hi, b.value, b.hasSecond ? b.second : 0.0});
        lo = std::min({lo, b.value, b.hasSecond ? b.second : 0.0});
    }
    // All-equal values (for example all zero) would make the scale divide by zero.
    if (hi == lo)
        hi = lo + 1;
    // Round ticks: a step of 1, 2 or 5 times a power of ten, about four of
    // them, the axis widened to whole steps.
    const double rough = (hi - lo) / 4;
    // Example: hi 37, lo 0 gives rough 9.25 and power 1; 1, 2 and 5 fall short and 10 is taken, so
    // the axis runs 0 to 40 in four steps.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * power;
        if (step >= rough)
            break;
    }
    // Steps never go below 1, so a range of 0.5 gets ticks 1 apart rather than 0.2.
    step = std::max(step, 1.0);
    // Widening to whole steps makes the first and last grid lines land on the plot's edges.
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    const double plotH = height - top - bottom;
    // Maps a value to an SVG y: hi at the top margin, lo at the bottom of the plot.
    auto y = [&](double v) { return top + (hi - v) / (hi - lo) * plotH; };
    // Each bar gets an equal slot of the plot's width; bars is known to be non-empty, since
    // barChart returns early otherwise.
    const double slot = (width - left - right) / bars.size();
    // Two bars side by side take 80% of a slot, a single bar 70%, and a bar is never under 1 unit.
    const double barW = std::max(1.0, slot * (two ? 0.4 : 0.7));
    QString s = QStringLiteral("<svg class=\"%4\" viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\" "
                               "xmlns=\"http://www.w3.org/2000/svg\">")
                    .arg(width)
                    .arg(height)
                    .arg(esc(title), cls);
    // A grid line at each tick, labelled in money.
    for (double v = lo; v <= hi + step / 2; v += step) {
        // The label is the tick value rounded, multiplied by 10000 to the units
        // NumberFormat::money takes, with everything from its first '.' cut off.
        s += QStringLiteral("<line class=\"grid\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>"
                            "<text class=\"axis\" x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>")
                 .arg(left)
                 .arg(width - right)
                 .arg(y(v), 0, 'f', 1)
                 .arg(left - 4)
                 .arg(y(v) + 4, 0, 'f', 1)
                 .arg(esc(NumberFormat::money(qint64(std::llround(v)) * 10000).section(QLatin1Char('.'), 0, 0)));
    }
    // A label every so many bars, so that labels never run into each other.
    // The widest label at the axis' 15-unit type (about 8.5 units a digit)
    // and a gap decide the step.
    qsizetype longest = 1;
    for (const Bar &b : bars)
        longest = std::max(longest, b.label.size());
    // Example: labels of 2 characters are 27 units; 31 bars need 837 units, which fits the wide
    // plot (868) so each bar is labelled, but not the narrow one (314), where ceil(2.67) labels
    // every third.
    const double labelWidth = longest * 8.5 + 10;
    const int every = std::max(1, int(std::ceil(bars.size() * labelWidth / (width - left - right))));
    for (int i = 0; i < bars.size(); ++i) {
        const Bar &b = bars.at(i);
        // The bar, or the pair, is centred in its slot.
        const double x0 = left + i * slot + (slot - barW * (two ? 2 : 1)) / 2;
        auto rect = [&](double x, double v, const QString &cls) {
            // A bar always reaches from zero to its value, up or down, with at least half a unit
            // of height so a tiny value still shows.
            const double a = y(std::max(v, 0.0)), z = y(std::min(v, 0.0));
            return QStringLiteral("<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"><title>%6</title></rect>")
                .arg(cls)
                .arg(x, 0, 'f', 1)
                .arg(a, 0, 'f', 1)
                .arg(barW, 0, 'f', 1)
                .arg(std::max(z - a, 0.5), 0, 'f', 1)
                .arg(esc(b.tip));
        };
        if (b.noData) {
            // A day without data is marked, not drawn as a hairline of 0.
            s += QStringLiteral("<rect class=\"nodata%5\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"8\"><title>%4</title></rect>")
                     .arg(x0, 0, 'f', 1)
                     .arg(y(0) - 8, 0, 'f', 1)
                     .arg(barW, 0, 'f', 1)
                     .arg(esc(b.tip), b.cls.isEmpty() ? QString() : QLatin1Char(' ') + b.cls);
        } else {
            // A caller's class is added after "bar", so rules such as "rect.bar.high" can colour
            // it.
            s += rect(x0, b.value, b.cls.isEmpty() ? QStringLiteral("bar") : QStringLiteral("bar ") + b.cls);
        }
        // The second bar stands just right of the first, and only when the chart was asked for two
        // series.
        if (two && b.hasSecond)
            s += rect(x0 + barW, b.second, QStringLiteral("bar second"));
        // The first bar is always labelled, then every `every`-th.
        if (i % every == 0)
            s += QStringLiteral("<text class=\"axis\" x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                     .arg(left + i * slot + slot / 2, 0, 'f', 1)
                     .arg(height - 9)
                     .arg(esc(b.label));
    }
    s += QStringLiteral("<text class=\"title\" x=\"%1\" y=\"20\">%2</text>").arg(left).arg(esc(title));
    s += QStringLiteral("</svg>");
    return s;
}
} // namespace

QString barChart(const QVector<Bar> &bars, const QString &title, const QString &first, const QString &second)
{
    // No bars, no figure: an empty string, which also keeps chartSvg from dividing by zero bars.
    if (bars.isEmpty())
        return {};
    const bool two = !second.isEmpty();
    // Both drawings go into one figure; the stylesheet shows the wide one above 600px and the
    // narrow one below.
    QString s = QStringLiteral("<figure class=\"chart\">") + chartSvg(bars, title, two, 960, QStringLiteral("wide"))
                + chartSvg(bars, title, two, 380, QStringLiteral("narrow"));
    // The key is shown only for two series, naming the bars and the grey second bars.
    if (two)
        s += QStringLiteral("<figcaption><span class=\"key bar\"></span>%1 <span class=\"key second\"></span>%2</figcaption>")
                 .arg(esc(first), esc(second));
    s += QStringLiteral("</figure>");
    return s;
}

namespace {
// An SVG's opening with its title written at the top left.
QString titledSvg(const QString &cls, double width, double height, const QString &title)
{
    // %3 is used twice, as the accessible label and as the visible title; arg() fills width and
    // height first, then title and class together.
    return QStringLiteral("<svg class=\"%4\" viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\" "
                          "xmlns=\"http://www.w3.org/2000/svg\"><text class=\"title\" x=\"4\" y=\"20\">%3</text>")
        .arg(width)
        .arg(height)
        .arg(esc(title), cls);
}

// One drawing of a ranking, `width` units wide (as the bars' charts: a wide
// one for screens, a narrow one for phones).
QString rankSvg(const QVector<Bar> &bars, const QString &title, double width, const QString &cls)
{
    // The scale is the largest magnitude, so negative values count in it even though they draw no
    // bar.
    double most = 0;
    for (const Bar &b : bars)
        most = std::max(most, std::abs(b.value));
    if (most == 0)
        most = 1;
    const double rowH = 40, top = 30;
    // The drawing grows with the list: 40 units a row, so five bars give 30 + 200 + 4 = 234.
    const double height = top + rowH * bars.size() + 4;
    QString s = titledSvg(cls, width, height, title);
    for (int i = 0; i < bars.size(); ++i) {
        const Bar &b = bars.at(i);
        const double y0 = top + i * rowH;
        // A falling figure (returns) draws no bar; its figure says it.
        const double w = std::max(b.value, 0.0) / most * (width - 8);
        // The label sits at the left and the tip's text at the right, and the bar sits below them,
        // at least 0.5 wide.
        s += QStringLiteral("<text class=\"axis\" x=\"4\" y=\"%1\">%2</text>"
                            "<text class=\"axis\" x=\"%3\" y=\"%1\" text-anchor=\"end\">%4</text>"
                            "<rect class=\"bar\" x=\"4\" y=\"%5\" width=\"%6\" height=\"12\"><title>%2：%4</title></rect>")
                 // One pass: a name holding "%1" is text, not a place.
                 .arg(QString::number(y0 + 14, 'f', 1), esc(b.label), QString::number(width - 4), esc(b.tip),
                      QString::number(y0 + 20, 'f', 1), QString::number(std::max(w, 0.5), 'f', 1));
    }
    return s + QStringLiteral("</svg>");
}
} // namespace

namespace {
// A chart drawn twice, 640 units wide for screens and 380 for phones (the
// style sheet shows one).
QString twoSizes(const QString &kind, const std::function<QString(double width, const QString &cls)> &draw)
{
    return QStringLiteral("<figure class=\"chart %1\">").arg(kind) + draw(640, QStringLiteral("wide"))
           + draw(380, QStringLiteral("narrow")) + QStringLiteral("</figure>");
}
} // namespace

// An empty list returns an empty string, as barChart does.
QString rankChart(const QVector<Bar> &bars, const QString &title)
{
    if (bars.isEmpty())
        return {};
    return twoSizes(QStringLiteral("rank"), [&](double width, const QString &cls) { return rankSvg(bars, title, width, cls); });
}

namespace {
QString waterfallSvg(const QVector<Step> &steps, const QString &title, double width, const QString &cls)
{
    // The levels each step goes from and to.
    QVector<QPair<double, double>> spans;
    // at is the running level; low and high start at 0, so the scale always includes zero.
    double at = 0, low = 0, high = 0;
    for (const Step &st : steps) {
        // A level step is a total drawn from zero; any other step moves on from the last level.
        // Example: level 100, -30, +10, level 80 give 0→100, 100→70, 70→80, 0→80.
        const double from = st.level ? 0 : at, to = st.level ? st.value : at + st.value;
        spans << qMakePair(from, to);
        at = to;
        low = std::min({low, from, to});
        high = std::max({high, from, to});
    }
    // A flat chart would divide by zero in y().
    if (high == low)
        high = low + 1;
    const double top = 54, bottom = 30, plot = 180, height = top + plot + bottom;
    // Every step gets an equal column of the width less a 4-unit margin on each side.
    const double colW = (width - 8) / steps.size();
    auto y = [&](double v) { return top + (high - v) / (high - low) * plot; };
    QString s = titledSvg(cls, width, height, title);
    for (int i = 0; i < steps.size(); ++i) {
        const Step &st = steps.at(i);
        // y0 is the top of the bar, at the higher end of its span.
        const double x = 4 + i * colW, y0 = y(std::max(spans.at(i).first, spans.at(i).second));
        // A step of zero still draws a 1-unit bar.
        const double h = std::max(std::abs(y(spans.at(i).first) - y(spans.at(i).second)), 1.0);
        // Levels use the plain bar colour; a falling step is "down", a zero or rising one "up".
        const QString kind = st.level ? QStringLiteral("bar") : st.value < 0 ? QStringLiteral("bar down") : QStringLiteral("bar up");
        s += QStringLiteral("<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"><title>%6：%7</title></rect>"
                            "<text class=\"axis\" x=\"%8\" y=\"%9\" text-anchor=\"middle\">%7</text>"
                            "<text class=\"axis\" x=\"%8\" y=\"%10\" text-anchor=\"middle\">%6</text>")
                 .arg(kind, QString::number(x + colW * 0.15, 'f', 1), QString::number(y0, 'f', 1),
                      QString::number(colW * 0.7, 'f', 1), QString::number(h, 'f', 1), esc(st.label), esc(st.tip),
                      QString::number(x + colW / 2, 'f', 1), QString::number(y0 - 6, 'f', 1))
                 .arg(QString::number(height - 8, 'f', 1));
        // The level it ends at leads on to the next step.
        if (i + 1 < steps.size())
            s += QStringLiteral("<line class=\"link\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
                     .arg(QString::number(x + colW * 0.85, 'f', 1), QString::number(x + colW * 1.15, 'f', 1),
                          QString::number(y(spans.at(i).second), 'f', 1));
    }
    return s + QStringLiteral("</svg>");
}
} // namespace

// An empty list returns an empty string, which also keeps waterfallSvg from dividing by zero
// steps.
QString waterfall(const QVector<Step> &steps, const QString &title)
{
    if (steps.isEmpty())
        return {};
    return twoSizes(QStringLiteral("waterfall"),
                    [&](double width, const QString &cls) { return waterfallSvg(steps, title, width, cls); });
}

QByteArray styleSheet()
{
    // Holds the classes the functions above write; the max-width:600px rules hide the same columns
    // table() lists as secondary and swap in the narrow charts.
    return QByteArrayLiteral(R"CSS(*{box-sizing:border-box}
body{margin:0;font-family:"Noto Sans CJK TC","Noto Sans TC","PingFang TC","Microsoft JhengHei",sans-serif;color:#1b2430;background:#f4f6f8;font-size:16px;line-height:1.45}
header{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem 1rem;padding:.6rem 1rem;background:#1f4e79;color:#fff}
header .brand{font-weight:700;font-size:1.05rem}
nav{display:flex;flex-wrap:wrap;gap:.25rem}
nav a{color:#fff;text-decoration:none;padding:.35rem .7rem;border-radius:.3rem;white-space:nowrap}
nav a.on,nav a:hover,nav a:focus{background:#fff;color:#1f4e79}
form.logout{margin-left:auto;display:flex;align-items:center;gap:.5rem}
form.logout .who{opacity:.85}
main{padding:1rem;max-width:1200px;margin:0 auto}
h1{font-size:1.3rem;margin:.2rem 0 .6rem}
p.context{margin:.1rem 0;color:#4a5663}
form.ask{display:flex;flex-wrap:wrap;gap:.6rem 1rem;align-items:flex-end;background:#fff;padding:.8rem;border-radius:.4rem;margin-bottom:1rem;border:1px solid #d5dbe1}
form.ask label{display:flex;flex-direction:column;font-size:.9rem;gap:.2rem}
form.ask label.check{flex-direction:row;align-items:center;gap:.4rem}
input,select,button{font:inherit;padding:.4rem .5rem;border:1px solid #9aa7b4;border-radius:.3rem;background:#fff;color:inherit;min-height:2.4rem}
input[type=text],input[type=password]{width:9.5rem}
button{background:#1f4e79;color:#fff;border-color:#1f4e79;cursor:pointer;padding:.4rem 1rem}
header button{background:#fff;color:#1f4e79}
.scroll{overflow-x:auto;background:#fff;border:1px solid #d5dbe1;border-radius:.4rem}
table.figures{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
table.figures th,table.figures td{padding:.35rem .6rem;border-bottom:1px solid #e3e7eb;white-space:nowrap;text-align:left}
table.figures th{background:#e9eef3;position:sticky;top:0}
table.figures td.num,table.figures th.num{text-align:right}
table.figures td.up{color:#1e7b34}
table.figures td.down{color:#c0392b}
table.figures td[data-col=flag_reason]{white-space:normal;min-width:22rem}
@media (max-width:1100px){table.figures td[data-col=flag_reason]{min-width:8rem}table.figures th,table.figures td{padding:.35rem .4rem}}
table.figures tr.total td{font-weight:700;background:#f1f4f7;border-top:2px solid #9aa7b4}
table.figures tr.high td{background:#fde8e4}
table.figures tr.low td{background:#efe7fb}
table.figures tr.missing td{background:#fff4d6}
.downloads{display:flex;flex-wrap:wrap;gap:.5rem;margin:.8rem 0}
form.ask p.wide{flex-basis:100%;margin:0}
p.steps{display:flex;flex-wrap:wrap;gap:.5rem;margin:-.4rem 0 .8rem}
p.steps span{align-self:center}
p.steps a{display:inline-flex;align-items:center;min-height:44px;padding:.35rem .8rem;color:#1f4e79;text-decoration:none;border:1px solid #d5dbe1;border-radius:.3rem;background:#fff}
.downloads a{padding:.35rem .8rem;border:1px solid #1f4e79;border-radius:.3rem;color:#1f4e79;text-decoration:none}
.error{background:#fde8e4;border:1px solid #d9534f;padding:.6rem .8rem;border-radius:.4rem}
.nb{white-space:nowrap}
figure.chart.rank{max-width:40rem}
figure.chart.rank .axis{font-size:14px}
table.heat{border-collapse:collapse;background:#fff;font-variant-numeric:tabular-nums;width:100%}
table.heat caption{text-align:left;font-weight:700;padding:.4rem .6rem}
table.heat th,table.heat td{padding:.35rem .5rem;text-align:right;border:1px solid #e3e7eb}
table.heat thead th{background:#e9eef3;text-align:center}
table.heat td.h1{background:#e3eef9}table.heat td.h2{background:#bdd7f0}table.heat td.h3{background:#8fbbe6}
table.heat td.h4{background:#4f8fcf;color:#fff}table.heat td.h5{background:#1f5f9f;color:#fff}
table.heat td.sum,table.heat tr.total th{font-weight:700;background:#f1f4f7}
p.like{background:#e9f3ea;border:1px solid #9cc5a1;padding:.6rem .8rem;border-radius:.4rem}
.note{background:#fff8e1;border:1px solid #e0c36a;padding:.6rem .8rem;border-radius:.4rem}
figure.chart{margin:1rem 0;background:#fff;border:1px solid #d5dbe1;border-radius:.4rem;padding:.4rem}
figure.chart svg{width:100%;height:auto;display:block}
figure.chart svg.narrow{display:none}
@media (max-width:600px){figure.chart svg.wide{display:none}figure.chart svg.narrow{display:block}}
figure.chart .grid{stroke:#dde3e8;stroke-width:1}
figure.chart .axis{font-size:15px;fill:#4a5663}
figure.chart .title{font-size:17px;fill:#1b2430;font-weight:700}
figure.chart rect.bar{fill:#2e75b6}
figure.chart rect.bar.second,figcaption .key.second{fill:#b0bac4;background:#b0bac4}
figure.chart rect.bar.high{fill:#d9534f}
figure.chart rect.bar.up{fill:#3c9a5f}
figure.chart rect.bar.down{fill:#d9534f}
figure.waterfall{max-width:640px}
figure.chart .link{stroke:#8a96a3;stroke-width:1.5;stroke-dasharray:3 2}
p.why{background:#fff;border:1px solid #d5dbe1;border-left:4px solid #1f4e79;padding:.6rem .8rem;border-radius:.4rem;font-size:1.05rem}
.movers{display:flex;flex-wrap:wrap;gap:1rem}
.movers section{flex:1 1 18rem;min-width:0}
.movers h2{font-size:1rem;margin:.4rem 0}
figure.chart rect.bar.low{fill:#7e57c2;stroke:#3f2a73;stroke-width:2}
figure.chart rect.bar.missing{fill:#e0a800}
figure.chart rect.nodata{fill:#fff;stroke:#8a96a3;stroke-width:1.5;stroke-dasharray:3 2}
figure.chart rect.nodata.missing{fill:#fff4d6;stroke:#e0a800}
.key.nodata{background:#fff;border:1.5px dashed #8a96a3}
figcaption,p.legend{font-size:.9rem;color:#4a5663;padding:.2rem .4rem}
.key{display:inline-block;width:.9rem;height:.9rem;margin:0 .3rem 0 .6rem;vertical-align:middle;background:#2e75b6}
.key.high{background:#d9534f}.key.low{background:#7e57c2;box-shadow:inset 0 0 0 2px #3f2a73}.key.missing{background:#e0a800}
p.legend{margin:-.6rem 0 1rem}
.login{max-width:22rem;margin:3rem auto;background:#fff;padding:1.5rem;border-radius:.5rem;border:1px solid #d5dbe1}
.login label{display:flex;flex-direction:column;margin-bottom:.8rem;gap:.2rem}
.login input,.login input[type=text]{width:100%}
.login button{width:100%}
p.narrow-only{display:none}
@media (max-width:600px){p.narrow-only{display:block;font-size:.85rem;color:#4a5663;margin:.4rem 0}
.scroll{overflow:auto;max-height:80vh}
table.figures th:first-child,table.figures td:first-child{position:sticky;left:0;z-index:1}
table.figures td:first-child{background:#fff}
table.figures th:first-child{z-index:2}
table.figures [data-col=Y],table.figures [data-col=N],table.figures [data-col=U],table.figures [data-col=S],
table.figures [data-col=avg_ticket],table.figures [data-col=weekday],table.figures [data-col=flag_reason],
table.figures [data-col=cashier],table.figures [data-col=name],table.figures [data-col=register],table.figures [data-col=shift],
table.figures [data-col^=x_]{display:none}
table.figures td[data-col=label]{white-space:normal;min-width:6rem}
table.heat{font-size:12px}table.heat th,table.heat td{padding:.3rem .2rem;min-width:2.4rem}
table.figures td a{display:inline-block;min-width:44px;min-height:44px;line-height:44px;text-align:center;margin:-.3rem 0}
nav a{min-height:44px;display:inline-flex;align-items:center;padding:.35rem .45rem}nav{gap:.1rem}
header button,.downloads a{min-height:44px}
.downloads a{display:inline-flex;align-items:center}
main{padding:.6rem}table.figures{font-size:14px}table.figures th,table.figures td{padding:.3rem .35rem}form.ask{padding:.6rem}input[type=text]{width:7.5rem}header{padding:.5rem .6rem}form.logout{margin-left:0}}
)CSS");
}

} // namespace WebHtml
