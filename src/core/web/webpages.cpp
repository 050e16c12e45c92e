// The web view's pages and their API twins: parameters checked, figures
// through the report pipeline, shown as HTML or written as JSON, CSV or a
// workbook by the writers kelu-report uses.
#include "webapp.h"
#include "webform.h"

#include "calendar.h"
#include "daydetail.h"
#include "dayfigures.h"
#include "filterchoices.h"
#include "keluerror.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "numberformat.h"
#include "periodreport.h"
#include "reportjson.h"
#include "reportpipeline.h"
#include "todayfigures.h"
#include "webhtml.h"
#include "xlsxexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

using WebHtml::esc;

namespace {
using Web::answer;
using Web::jsonError;
// A cashier typed by name: EMPLOYEE_NAME's width.
constexpr int CashierNameWidth = 20;
// Content types handed to answer(): pages go out as HTML and the API's bodies and errors as JSON.
const QByteArray Html(Web::HtmlType);
const QByteArray Json(Web::JsonType);
// Messages of a download that could not be made: never read as HTML.
const QByteArray Text(Web::TextType);
} // namespace

namespace WebForm {

// A check box's or an API's "yes".
bool isOn(const QString &v)
{
    // Only these three exact, case-sensitive words count as yes; "yes", "TRUE", "0" and an absent
    // value (read as "") are all off.
    return v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("true");
}

// True as soon as one character has the Unicode category Other_Control, so a tab, a newline or a
// NUL anywhere is enough; an empty string has none and gives false.
bool hasControl(const QString &text)
{
    for (const QChar ch : text) {
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Reads the shop and the three filters from the request and checks them against the shops the
// account holds (granted) and those this server serves. An empty refusal means the request may go
// on; some refusals also set status to 403, the others keep Asked's default. The first refusal
// found wins, because each later check runs only while refusal is still empty. With oneShop a page
// needs exactly one shop, so "all" is refused when the account holds several.
Asked ask(const QMap<QString, QString> &p, const QStringList &served, const QStringList &granted, bool oneShop)
{
    Asked a;
    // Control characters (a NUL among them) mean nothing in a filter or a
    // choice: refused alike on every route, before anything reads them.
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        if (hasControl(it.key()) || hasControl(it.value())) {
            // Returned at once, before any field is filled: shops stays empty, and the caller
            // shows or sends only this refusal.
            a.refusal = QStringLiteral("查詢條件裡有看不見的控制字元，請重新輸入。");
            return a;
        }
    }
    a.shop = p.value(QStringLiteral("shop"));
    // No shop asked for means the account's first shop; with no granted shops this gives "", which
    // the next branch refuses anyway.
    if (a.shop.isEmpty())
        a.shop = granted.value(0);
    if (granted.isEmpty()) {
        a.refusal = QStringLiteral("這個帳號沒有可看的店。");
        a.status = 403;
    } else if (a.shop == QLatin1String("all")) {
        // An account holding a single shop may still ask for "all" on a one-shop page: the list
        // then has just that shop. The refusal is set, but shops is filled all the same.
        if (oneShop && granted.size() > 1)
            a.refusal = QStringLiteral("這一頁一次看一間店：請選一間店。");
        a.shops = granted;
    } else if (!granted.contains(a.shop) || !served.contains(a.shop)) {
        a.refusal = QStringLiteral("這個帳號不能看這間店。");
        a.status = 403;
    } else {
        a.shops << a.shop;
    }
    // Trimmed, so a value of spaces only becomes empty and the filter is not applied.
    a.filters.cashier = p.value(QStringLiteral("cashier")).trimmed();
    a.filters.reg = p.value(QStringLiteral("register")).trimmed();
    a.filters.shift = p.value(QStringLiteral("shift")).trimmed();
    // A cashier may be typed by name (EMPLOYEE_NAME holds 20 characters);
    // codes are at most 6, as the API and kelu-report take them.
    if (a.refusal.isEmpty() && a.filters.cashier.size() > CashierNameWidth)
        a.refusal = QStringLiteral("收銀員最多 %1 個字。").arg(CashierNameWidth);
    // Register and shift are held to MonthSearch::FilterWidth; the refusal check in the loop keeps
    // a message that is already set.
    for (const QString &v : {a.filters.reg, a.filters.shift}) {
        if (a.refusal.isEmpty() && v.size() > MonthSearch::FilterWidth)
            a.refusal = QStringLiteral("收銀員、機台、班別最多 %1 個字。").arg(MonthSearch::FilterWidth);
    }
    // Sales figures are added only when the check box or API flag reads as yes through isOn.
    a.sales = isOn(p.value(QStringLiteral("sales")));
    return a;
}

// The pattern asks for exactly four digits, a slash and two digits, so "2003/1" fails here;
// parseMonth then judges the month itself and fills first. Callers pass nullptr when they only
// need the yes or no.
bool validMonth(const QString &text, QDate *first)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression re(QStringLiteral("^[0-9]{4}/[0-9]{2}$"));
    return re.match(text).hasMatch() && PeriodReport::parseMonth(text, first);
}

namespace {
// Year, month and day pieces of a typed date: digits split by "/", "-" or
// ".", or run together as YYYYMM / YYYYMMDD.
QStringList datePieces(const QString &text)
{
    // Compatibility normalisation folds full-width digits and slashes into ASCII, so "２００３／０１"
    // becomes "2003/01" before the patterns are tried.
    const QString t = text.normalized(QString::NormalizationForm_KC).trimmed();
    // Separated form: "2003-1-5" and "2003.01.05" both match, the day being optional; one-digit
    // months and days are padded below.
    static const QRegularExpression split(QStringLiteral("^([0-9]{4})[/.-]([0-9]{1,2})(?:[/.-]([0-9]{1,2}))?$"));
    // Run-together form: "200301" gives 2003 and 01, "20030105" adds day 05; seven digits match
    // neither pattern.
    static const QRegularExpression run(QStringLiteral("^([0-9]{4})([0-9]{2})([0-9]{2})?$"));
    QRegularExpressionMatch m = split.match(t);
    if (!m.hasMatch())
        m = run.match(t);
    // Neither pattern matched: the empty list tells the callers to keep the text as typed.
    if (!m.hasMatch())
        return {};
    // No range check happens here: "2003/13" gives the pieces 2003 and 13, and validMonth refuses
    // it later.
    QStringList pieces{m.captured(1), m.captured(2).rightJustified(2, QLatin1Char('0'))};
    if (m.capturedLength(3))
        pieces << m.captured(3).rightJustified(2, QLatin1Char('0'));
    return pieces;
}
} // namespace

// Gives "YYYY/MM" from any accepted form, e.g. "2003.1" becomes "2003/01"; a full date loses its
// day, "2003/01/05" becoming "2003/01". Text that is not a date comes back unchanged, so the later
// check can refuse it.
QString typedMonth(const QString &text)
{
    const QStringList p = datePieces(text);
    return p.isEmpty() ? text : p.at(0) + QLatin1Char('/') + p.at(1);
}

// Only a text with a day is rewritten, "2003-1-5" becoming "2003/01/05"; "2003/01" comes back as
// typed and the day page's pattern refuses it.
QString typedDate(const QString &text)
{
    const QStringList p = datePieces(text);
    return p.size() == 3 ? p.join(QLatin1Char('/')) : text;
}

// Rewrites the request's dates in place, before any route checks them: month, from and to as
// months, date as a full date. Keys that are absent are not added.
void readTypedDates(QMap<QString, QString> *params)
{
    for (const char *key : {"month", "from", "to"}) {
        const auto it = params->find(QLatin1String(key));
        if (it != params->end())
            *it = typedMonth(*it);
    }
    const auto it = params->find(QStringLiteral("date"));
    if (it != params->end())
        *it = typedDate(*it);
}

// Percent-encodes the UTF-8 bytes of v, leaving only unreserved characters; the result is plain
// ASCII, so fromLatin1 loses nothing.
QString encoded(const QString &v)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(v));
}

// The request's parameters again, for links to other forms of it.
QString queryOf(const QMap<QString, QString> &p, const QStringList &keys)
{
    // Keys are taken in the order given and empty values are left out: month "2003/01" with an
    // empty shop gives "month=2003%2F01". The result is not HTML-escaped, so callers escape it
    // before putting it into an href.
    QStringList parts;
    for (const QString &k : keys) {
        const QString v = p.value(k);
        if (!v.isEmpty())
            parts << k + QLatin1Char('=') + encoded(v);
    }
    return parts.join(QLatin1Char('&'));
}

// The shop and month chosen, carried by the menu's links to the other pages.
QString navQuery(const QMap<QString, QString> &p, const QString &month)
{
    QMap<QString, QString> kept;
    // A shop with a control character is dropped from the menu's links; the empty value is then
    // skipped by queryOf.
    kept.insert(QStringLiteral("shop"), hasControl(p.value(QStringLiteral("shop"))) ? QString() : p.value(QStringLiteral("shop")));
    // Only a well-formed month is carried: "2003/13" or a blank month leaves the links without
    // one.
    if (validMonth(month, nullptr))
        kept.insert(QStringLiteral("month"), month);
    return queryOf(kept, {QStringLiteral("shop"), QStringLiteral("month")});
}

// One option per granted shop, labelled by names with the code as fallback; the "all" option is
// offered only where allowed and the account holds more than one shop. current decides which
// option is selected.
QString shopField(const QStringList &granted, const QString &current, bool allowAll, const QMap<QString, QString> &names)
{
    QString h = QStringLiteral("<label>店<select name=\"shop\">");
    for (const QString &s : granted)
        h += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                 .arg(esc(s), s == current ? QStringLiteral(" selected") : QString(), esc(names.value(s, s)));
    if (allowAll && granted.size() > 1)
        h += QStringLiteral("<option value=\"all\"%1>全部</option>").arg(current == QLatin1String("all") ? QStringLiteral(" selected") : QString());
    return h + QStringLiteral("</select></label>");
}

// The datalist's id is built from name, and name goes into the markup without esc, so every caller
// passes a fixed ASCII word for it.
QString textField(const QString &label, const QString &name, const QString &value, const QString &hint,
                  const QVector<FilterChoices::Choice> &choices)
{
    QString list;
    QString listAttribute;
    if (!choices.isEmpty()) {
        // The shop's codes with their names to pick from; typing stays free.
        const QString id = name + QStringLiteral("-choices");
        listAttribute = QStringLiteral(" list=\"%1\" autocomplete=\"off\"").arg(id);
        list = QStringLiteral("<datalist id=\"%1\">").arg(id);
        // At most 500 choices are listed; values beyond those can still be typed into the field.
        for (const FilterChoices::Choice &c : choices.mid(0, 500))
            list += QStringLiteral("<option value=\"%1\">%2</option>").arg(esc(c.first), esc(c.second.isEmpty() ? c.first : c.second));
        list += QStringLiteral("</datalist>");
    }
    // A value holding a control character is shown as blank. A non-empty hint also sets the
    // numeric input mode, and here only the date and month fields pass one.
    return QStringLiteral("<label>%1<input type=\"text\" name=\"%2\" value=\"%3\"%4%5>%6</label>")
        .arg(esc(label), name, esc(hasControl(value) ? QString() : value),
             hint.isEmpty() ? QString() : QStringLiteral(" placeholder=\"%1\" inputmode=\"numeric\"").arg(esc(hint)),
             listAttribute, list);
}

// Options appear in the order given; when current matches none, none is marked selected and the
// browser shows the first.
QString choiceField(const QString &label, const QString &name, const QString &current,
                    const QVector<QPair<QString, QString>> &choices)
{
    QString h = QStringLiteral("<label>%1<select name=\"%2\">").arg(esc(label), name);
    for (const auto &c : choices)
        h += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                 .arg(esc(c.first), c.first == current ? QStringLiteral(" selected") : QString(), esc(c.second));
    return h + QStringLiteral("</select></label>");
}

// Reads the values from p as they stand; the routes call resolveFilters first, so a name already
// turned into its code appears here as that code.
QString filterFields(const QMap<QString, QString> &p, bool withSales, const FilterChoices::Choices &choices)
{
    // What is not on the lists is said, not silently turned into no data.
    const MonthSearch::Filters typed{p.value(QStringLiteral("cashier")), p.value(QStringLiteral("register")),
                                     p.value(QStringLiteral("shift"))};
    // Values that match neither a code nor a name are listed in a note, while the query still runs
    // on the typed text.
    const QStringList unknown = FilterChoices::unrecognised(typed, choices);
    const QString unknownNote =
        unknown.isEmpty() ? QString()
                          : QStringLiteral("<p class=\"note wide\">%1 不是清單上的代碼或名稱：照打的字查詢。</p>")
                                .arg(esc(unknown.join(QStringLiteral("、"))));
    QString h = textField(QStringLiteral("收銀員"), QStringLiteral("cashier"), p.value(QStringLiteral("cashier")), {},
                          choices.cashiers)
                + textField(QStringLiteral("機台"), QStringLiteral("register"), p.value(QStringLiteral("register")), {},
                            choices.registers)
                + textField(QStringLiteral("班別"), QStringLiteral("shift"), p.value(QStringLiteral("shift")), {},
                            choices.shifts);
    // Only pages that can add sales figures get the check box; it is ticked again when the
    // request's sales value reads as yes.
    if (withSales) {
        h += QStringLiteral("<label class=\"check\"><input type=\"checkbox\" name=\"sales\" value=\"1\"%1>加入銷售資料</label>")
                 .arg(isOn(p.value(QStringLiteral("sales"))) ? QStringLiteral(" checked") : QString());
    }
    return h + unknownNote;
}

// A GET form, so each result has an address that can be bookmarked or linked; action gets a
// leading "/" and goes in unescaped, so callers pass a fixed route name.
QString askForm(const QString &action, const QString &fields)
{
    return QStringLiteral("<form class=\"ask\" method=\"get\" action=\"/%1\">%2<button type=\"submit\">查詢</button></form>")
        .arg(action, fields);
}

// Each context line of the report becomes its own escaped paragraph.
QString contextLines(const ReportTable &t)
{
    QString h;
    for (const QString &line : t.context)
        h += QStringLiteral("<p class=\"context\">%1</p>").arg(esc(line));
    return h;
}

// query arrives raw from queryOf; esc turns its "&" into "&amp;" inside the attribute. The PDF
// link appears only when withPdf is set.
QString downloads(const QString &page, const QString &query, bool withPdf)
{
    QString h = QStringLiteral("<div class=\"downloads\">");
    h += QStringLiteral("<a href=\"/%1.csv?%2\" download>下載 CSV</a>").arg(page, esc(query));
    h += QStringLiteral("<a href=\"/%1.xlsx?%2\" download>下載 Excel</a>").arg(page, esc(query));
    if (withPdf)
        h += QStringLiteral("<a href=\"/%1.pdf?%2\" download>下載列印報表 PDF</a>").arg(page, esc(query));
    return h + QStringLiteral("</div>");
}

// Each side's map becomes its query with every key, in QMap's sorted key order; extra is ready
// HTML placed between the two links, unescaped.
QString stepLinks(const QString &path, const QMap<QString, QString> &earlier, const QMap<QString, QString> &later,
                  const QString &earlierLabel, const QString &laterLabel, const QString &extra)
{
    auto link = [&](const QMap<QString, QString> &q, const QString &label) {
        return QStringLiteral("<a href=\"%1?%2\">%3</a>").arg(path, esc(queryOf(q, q.keys())), esc(label));
    };
    return QStringLiteral("<p class=\"steps\">%1%2%3</p>")
        .arg(link(earlier, QStringLiteral("‹ ") + earlierLabel), extra, link(later, laterLabel + QStringLiteral(" ›")));
}

// No links when first is invalid. With last valid, the links move a range by both ends and drop
// month: 2003/01 to 2003/03 steps back to 2002/12 to 2003/02. Otherwise only month moves: 2003/01
// steps to 2002/12 and 2003/02.
QString monthSteps(const QString &path, const QMap<QString, QString> &p, const QDate &first, const QDate &last)
{
    if (!first.isValid())
        return QString();
    auto moved = [&](int months) {
        QMap<QString, QString> q = p;
        if (last.isValid()) {
            q.remove(QStringLiteral("month"));
            q.insert(QStringLiteral("from"), first.addMonths(months).toString(QStringLiteral("yyyy/MM")));
            q.insert(QStringLiteral("to"), last.addMonths(months).toString(QStringLiteral("yyyy/MM")));
        } else {
            q.insert(QStringLiteral("month"), first.addMonths(months).toString(QStringLiteral("yyyy/MM")));
        }
        return q;
    };
    return stepLinks(path, moved(-1), moved(1), QStringLiteral("上個月"), QStringLiteral("下個月"));
}

// What a figures page shows above its chart: heading, form, the report's
// context and notes, the downloads.
QString reportTop(const QString &heading, const QString &form, const ReportTable &t, const QStringList &notes,
                  const QString &page, const QString &query, bool withPdf)
{
    // The heading is escaped; form is ready HTML built by askForm and goes in as it is.
    QString h = QStringLiteral("<h1>%1</h1>").arg(esc(heading)) + form + contextLines(t);
    for (const QString &note : notes)
        h += QStringLiteral("<p class=\"note\">%1</p>").arg(esc(note));
    return h + downloads(page, query, withPdf);
}

// Each part keeps ASCII letters, digits, "-" and "_", any other character turning into "_", and
// empty parts are skipped: parts {"2003-01"} with shop "A1" give "kelu-2003-01-A1", and a shop
// code of two Chinese characters becomes "__".
QString downloadName(const QStringList &parts, const QString &shop)
{
    QString name = QStringLiteral("kelu");
    for (const QString &part : parts + QStringList{shop}) {
        if (part.isEmpty())
            continue;
        QString safe;
        for (const QChar c : part)
            safe += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_');
        name += QLatin1Char('-') + safe;
    }
    return name;
}

// A report written by one of the pipeline's writers, as a download.
Web::Response download(const ReportTable &codes, const QString &kind, const QString &baseName, bool codesAsText)
{
    // The written file carries Chinese headings, while the table passed in keeps its codes.
    const ReportTable t = codes.withChineseHeadings();
    Web::Response r;
    // Only "csv" is written as text; every other kind reaching here is written as a workbook.
    if (kind == QLatin1String("csv")) {
        // Codes with leading zeros stay as written when a spreadsheet opens them.
        r = answer(200, "text/csv; charset=utf-8",
                   codesAsText ? t.spreadsheetCsv() : QByteArray("\xEF\xBB\xBF") + t.csv().toUtf8());
    } else {
        // The folder is removed when dir goes out of scope, so the workbook is read back while dir
        // still exists.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kelu-serve-XXXXXX"));
        const QString path = dir.filePath(QStringLiteral("report.xlsx"));
        // An empty string means the workbook was written; a folder that could not be made yields
        // its error text instead.
        const QString error = dir.isValid() ? XlsxExport::write(t, path) : dir.errorString();
        QFile f(path);
        // Any failure gives the same 500 with a short message; the writer's error text itself is
        // not sent.
        if (!error.isEmpty() || !f.open(QIODevice::ReadOnly))
            return answer(500, Text, QStringLiteral("試算表做不出來，請稍後再試。\n").toUtf8());
        r = answer(200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", f.readAll());
    }
    // baseName comes from downloadName and holds only ASCII, so toLatin1 keeps the header's file
    // name whole.
    r.headers << qMakePair(QByteArrayLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename=\"%1.%2\"").arg(baseName, kind).toLatin1());
    return r;
}

// A download of several shops names those left out (the workbook says so
// in its heading lines too).
Web::Response withMissing(Web::Response r, const QStringList &missing)
{
    // The shops left out are percent-encoded with commas kept, so shops A and B give "A,B".
    if (!missing.isEmpty())
        r.headers << qMakePair(QByteArrayLiteral("X-Kelu-Missing-Shops"),
                               QUrl::toPercentEncoding(missing.join(QLatin1Char(',')), ","));
    return r;
}

Web::Response pageAnswer(int status, const WebHtml::Shell &shell, const QString &body)
{
    return answer(status, Html, WebHtml::page(shell, body));
}

QString errorBox(const QString &text)
{
    return QStringLiteral("<p class=\"error\">%1</p>").arg(esc(text));
}

// The table without a column (the sales column when sales were not asked
// for: empty on every row).
ReportTable withoutColumn(ReportTable t, const char *code)
{
    // indexOf gives -1 when the table has no such column, and the table then comes back unchanged.
    const int at = int(t.columns.indexOf(QLatin1String(code)));
    if (at < 0)
        return t;
    t.columns.removeAt(at);
    // A row too short to have that cell is left as it is.
    for (QVector<ReportTable::Cell> &row : t.rows) {
        if (at < row.size())
            row.removeAt(at);
    }
    return t;
}

// Columns by code in a table.
int columnOf(const ReportTable &t, const char *code)
{
    // -1 when the code is absent; the callers check for it or rely on QVector::value giving an
    // empty cell for -1.
    return int(t.columns.indexOf(QLatin1String(code)));
}

// The total row in one line, for the top of a long table.
QString totalsLine(const ReportTable &t, bool sales)
{
    // The last row is taken as the total row; an empty table gives an empty line.
    if (t.rows.isEmpty())
        return {};
    const QVector<ReportTable::Cell> &total = t.rows.last();
    // A column that is missing gives index -1, and value(-1) yields a default cell, which shown()
    // formats.
    auto cell = [&](const char *code) { return WebHtml::shown(total.value(int(t.columns.indexOf(QLatin1String(code))))); };
    auto part = [&](const QString &label, const char *code) {
        return QStringLiteral("<span class=\"nb\">%1 %2</span>").arg(esc(label), esc(cell(code)));
    };
    QString parts = part(QStringLiteral("Y"), "Y") + QStringLiteral(" ") + part(QStringLiteral("N"), "N")
                    + QStringLiteral(" ") + part(QStringLiteral("U"), "U");
    if (sales)
        parts += QStringLiteral(" ") + part(QStringLiteral("銷售"), "S");
    // The A column's figure goes first in bold, with the Y, N, U and, when sales were asked for, S
    // figures in brackets after it.
    return QStringLiteral("<p class=\"like\"><span class=\"nb\">合計 小計 <b>%1</b></span>（%2）</p>").arg(esc(cell("A")), parts);
}

double amountOf(const ReportTable::Cell &c)
{
    // Text, percent and empty cells count as 0 on a chart.
    return c.kind == ReportTable::Cell::Amount ? c.value : 0.0;
}

} // namespace WebForm

using namespace WebForm;

namespace {
// One month reads as "2003/01"; a range as "2003/01 ~ 2003/06", from the first and last day's
// months.
QString noDataText(const ReportPipeline::Request &r)
{
    return QStringLiteral("%1 無此條件資料。")
        .arg(r.oneMonth ? r.range.first.toString(QStringLiteral("yyyy/MM"))
                        : r.range.first.toString(QStringLiteral("yyyy/MM")) + QStringLiteral(" ~ ")
                              + r.range.last.toString(QStringLiteral("yyyy/MM")));
}
} // namespace

// The same refusal in the form the request needs: a JSON error for the API, a full page that keeps
// the form so the values can be corrected, and plain text for anything else, such as a download.
Web::Response WebApp::refused(const Shown &at, int status, const QString &why)
{
    if (at.kind == QLatin1String("api"))
        return jsonError(status, why);
    if (at.kind == QLatin1String("page"))
        return pageAnswer(status, at.shell,
                          QStringLiteral("<h1>%1</h1>").arg(esc(at.shell.title)) + at.form + errorBox(why));
    return answer(status, Text, why.toUtf8() + '\n');
}

// Takes the cached title: none, a blank one or one equal to the code gives 「code」, otherwise
// 「title」（code）.
QString WebApp::shopLabel(const QString &shop)
{
    const QString title = m_cache.title(shop).value_or(QString()).trimmed();
    if (title.isEmpty() || title == shop)
        return QStringLiteral("「%1」").arg(shop);
    return QStringLiteral("「%1」（%2）").arg(title, shop);
}

// Titles for the shop picker, each title made unique: if shops A and B are both titled 總店, they
// show as 總店（A） and 總店（B）. A shop without a title shows its code and is never given a suffix,
// since its value equals its key.
QMap<QString, QString> WebApp::pickerNames(const QStringList &shops)
{
    QMap<QString, QString> titles;
    QMap<QString, int> seen;
    for (const QString &shop : shops) {
        const QString title = m_cache.title(shop).value_or(QString()).trimmed();
        titles.insert(shop, title.isEmpty() ? shop : title);
        ++seen[titles.value(shop)];
    }
    for (auto it = titles.begin(); it != titles.end(); ++it) {
        if (it.value() != it.key() && seen.value(it.value()) > 1)
            it.value() = QStringLiteral("%1（%2）").arg(it.value(), it.key());
    }
    return titles;
}

// Labels follow the order of shops, not the map's sorted order.
QString WebApp::shopsLabel(const QStringList &shops)
{
    const QMap<QString, QString> names = pickerNames(shops);
    QStringList labels;
    for (const QString &shop : shops)
        labels << names.value(shop, shop);
    return labels.join(QStringLiteral("、"));
}

// A single shop whose label already stands in a context line of its own as 【label】 loses its "店: "
// lines; any other table gets those lines rewritten with the shops' labels. The loop runs
// backwards so that removeAt does not skip the line after a removed one.
ReportTable WebApp::withShopTitles(ReportTable t, const QStringList &shops)
{
    const QString label = shopsLabel(shops);
    const bool titled = shops.size() == 1 && label != shops.first()
                        && t.context.contains(QStringLiteral("【") + label + QStringLiteral("】"));
    for (int i = int(t.context.size()) - 1; i >= 0; --i) {
        if (!t.context.at(i).startsWith(QStringLiteral("店: ")))
            continue;
        if (titled)
            t.context.removeAt(i);
        else
            t.context[i] = QStringLiteral("店: ") + label;
    }
    return t;
}

// The count of shops is written only for several of them; for one shop the slot stays empty.
QString WebApp::missingNote(const QStringList &shops)
{
    QStringList labels;
    for (const QString &shop : shops)
        labels << shopLabel(shop);
    return QStringLiteral("%1現在連不上，讀不到資料：下面的數字不含這%2間店。請過一兩分鐘再試。")
        .arg(labels.join(QStringLiteral("、")), shops.size() == 1 ? QString() : QString::number(shops.size()));
}

// Filter choices for each shop and month, served from the cache when kept; a shop that misses the
// cache and is not resting is read once through the pool. A failed read is logged and that shop
// adds nothing, so the merged choices cover only the shops that had some.
FilterChoices::Choices WebApp::choicesOf(const QStringList &shops, const QDate &month)
{
    QVector<FilterChoices::Choices> each;
    for (const QString &shop : shops) {
        const QString key = ReadCache::choicesKey(shop, month);
        std::optional<FilterChoices::Choices> kept = m_cache.choices(key);
        // A resting shop is not asked again: its figures say why.
        if (!kept && m_pool->resting(shop) == 0) {
            std::atomic_bool busy{false};
            try {
                FilterChoices::Choices read;
                onPool(shop, [&](NamedConnection &conn) { read = FilterChoices::read(conn, month); }, &busy);
                // Only a successful read is kept, so a shop that failed is tried again on the next
                // request.
                m_cache.keepChoices(key, read);
                kept = read;
            } catch (const KeluError &e) {
                std::fprintf(stderr, "kelu-serve: filter choices of %s: %s\n", qPrintable(shop), qPrintable(e.text()));
            }
        }
        if (kept)
            each << *kept;
    }
    return FilterChoices::merged(each);
}

// Typed names become codes through FilterChoices::resolved, and each resolved code is written back
// into the request only for keys it already had, so the form, links and downloads built afterwards
// carry the codes. No shops or an invalid month leaves the filters untouched and returns no
// choices.
FilterChoices::Choices WebApp::resolveFilters(Context &c, const QStringList &shops, const QDate &month,
                                              MonthSearch::Filters *filters)
{
    if (shops.isEmpty() || !month.isValid())
        return {};
    const FilterChoices::Choices choices = choicesOf(shops, month);
    *filters = FilterChoices::resolved(*filters, choices);
    auto put = [&](const char *key, const QString &code) {
        if (c.params.contains(QLatin1String(key)))
            c.params.insert(QLatin1String(key), code);
    };
    put("cashier", filters->cashier);
    put("register", filters->reg);
    put("shift", filters->shift);
    return choices;
}

// The same refusal as for any other request, with status 503 and a five-second Retry-After.
Web::Response WebApp::tooBusy(const Shown &at)
{
    Web::Response r = refused(at, 503, at.kind == QLatin1String("api") ? QStringLiteral("the server is busy; try again")
                                                                       : QStringLiteral("伺服器正忙，請稍後再試。"));
    r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5"));
    return r;
}

// Turns a read failure into an answer, tried in order: stopping or cancelled gives 503 with ten
// seconds; a busy pool gives 503 with five seconds unless the shop was unreachable; an unreachable
// shop gives 503 with its resting time; anything else gives 502. The error's own text is not sent,
// only the shops, as codes in the API and as labels on pages.
Web::Response WebApp::unreadable(const Shown &at, const QStringList &shops, const KeluError &e, bool busy)
{
    const bool api = at.kind == QLatin1String("api");
    if (m_stopping || e.kind() == KeluError::Kind::Cancelled) {
        Web::Response r = refused(at, 503, api ? QStringLiteral("the server is stopping; try again")
                                               : QStringLiteral("伺服器正在重新啟動，請稍後再試。"));
        r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("10"));
        return r;
    }
    if (busy && e.kind() != KeluError::Kind::Unreachable) {
        Web::Response r = refused(at, 503, api ? QStringLiteral("the shop's server is busy; try again")
                                               : QStringLiteral("店的資料庫正忙，請稍後再試。"));
        r.headers << qMakePair(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("5"));
        return r;
    }
    // Which shop: the resting ones, else the one the pipeline names
    // ("shop X: ..."), else every shop asked for.
    QStringList named;
    int retry = 0;
    // For an unreachable error the resting shops are named, and the longest rest becomes the
    // Retry-After.
    for (const QString &shop : shops) {
        const int rest = m_pool->resting(shop);
        if (rest > 0 && e.kind() == KeluError::Kind::Unreachable) {
            named << shop;
            retry = qMax(retry, rest);
        }
    }
    if (named.isEmpty()) {
        // Matches the "shop X: " prefix that failures are given, as today() does when it throws
        // again.
        for (const QString &shop : shops) {
            if (e.text().startsWith(QStringLiteral("shop %1: ").arg(shop)))
                named << shop;
        }
    }
    // No shop could be pinned down, so every shop asked for is named.
    if (named.isEmpty())
        named = shops;
    QStringList labels;
    for (const QString &shop : named)
        labels << shopLabel(shop);
    const QString who = labels.join(QStringLiteral("、"));
    if (e.kind() == KeluError::Kind::Unreachable) {
        Web::Response r = refused(at, 503,
                                  api ? QStringLiteral("shop %1 cannot be reached now; try again in a minute").arg(named.join(QStringLiteral(", ")))
                                      : QStringLiteral("讀不到%1的資料：這間店的資料庫現在連不上。請過一兩分鐘再試；"
                                                       "若一直如此，請確認店裡的電腦開著、網路通，或通知管理者。").arg(who));
        // Without a resting shop the pool's standard rest, ShopPool::RestSeconds, is given.
        r.headers << qMakePair(QByteArrayLiteral("Retry-After"),
                               QByteArray::number(retry > 0 ? retry : ShopPool::RestSeconds));
        return r;
    }
    return refused(at, 502, api ? QStringLiteral("shop %1 could not be read; the server's log says why").arg(named.join(QStringLiteral(", ")))
                                : QStringLiteral("讀不到%1的資料：這間店的資料庫回了錯誤。請通知管理者查看 kelu-serve 的紀錄。").arg(who));
}

// Runs work with a reader that sends each shop's read through the pool, all reads sharing one busy
// flag. A KeluError is logged and turned into an answer by unreadable; nullopt means the work
// finished. Exceptions of other types are not caught here.
std::optional<Web::Response> WebApp::onShops(const QStringList &shops, const Shown &at,
                                             const std::function<void(const Reader &read)> &work)
{
    std::atomic_bool busy{false};
    const Reader read = [this, &busy](const QString &shop, const std::function<void(NamedConnection &)> &w) {
        onPool(shop, w, &busy);
    };
    try {
        work(read);
    } catch (const KeluError &e) {
        // Hosts, ports, paths and the engine's words: for the log only.
        std::fprintf(stderr, "kelu-serve: %s\n", qPrintable(e.text()));
        return unreadable(at, shops, e, busy);
    }
    return std::nullopt;
}

// Asks each shop that is not resting for its months with data around month, keeping the latest one
// before and the earliest one after: if shop A last had data in 2002/11 and shop B in 2002/12, the
// link goes to 2002/12. A shop that fails is logged and left out. Each link keeps every request
// parameter but month.
QString WebApp::nearMonthsLinks(const QStringList &shops, const QDate &month, const QString &path,
                                const QMap<QString, QString> &params)
{
    PeriodReport::NearMonths near;
    for (const QString &shop : shops) {
        if (m_pool->resting(shop) > 0)
            continue;
        std::atomic_bool busy{false};
        try {
            PeriodReport::NearMonths one;
            onPool(shop, [&](NamedConnection &conn) { one = PeriodReport::nearMonthsWithData(conn, month); }, &busy);
            if (one.before.isValid() && (!near.before.isValid() || one.before > near.before))
                near.before = one.before;
            if (one.after.isValid() && (!near.after.isValid() || one.after < near.after))
                near.after = one.after;
        } catch (const KeluError &e) {
            std::fprintf(stderr, "kelu-serve: months with data of %s: %s\n", qPrintable(shop), qPrintable(e.text()));
        }
    }
    QStringList links;
    // The earlier month's link comes before the later one's, and months not found are skipped.
    for (const QDate &m : {near.before, near.after}) {
        if (!m.isValid())
            continue;
        QMap<QString, QString> q = params;
        q.insert(QStringLiteral("month"), m.toString(QStringLiteral("yyyy/MM")));
        links << QStringLiteral("<a href=\"%1?%2\">%3</a>").arg(path, esc(queryOf(q, q.keys())), esc(m.toString(QStringLiteral("yyyy/MM"))));
    }
    if (links.isEmpty())
        return QString();
    return QStringLiteral("<p class=\"steps\"><span>最近有資料的月份（不看收銀員等條件）：</span>%1</p>").arg(links.join(QString()));
}

// Sets the pipeline's stores and cache before read runs; r.onConnection is set inside onShops, so
// every read goes through the pool and a failure ends as an answer from unreadable.
std::optional<Web::Response> WebApp::readThrough(ReportPipeline::Request &r, const Shown &at, const std::function<void()> &read)
{
    r.store = m_config.store;
    r.dayStore = m_config.dayStore;
    // A shop that is down shows its stored days, named in a note.
    r.storeStandsIn = true;
    r.cache = &m_cache;
    // Of several shops, those that answer are shown, as kelu-report
    // --skip-unreachable does.
    r.skipUnreachable = r.shops.size() > 1;
    return onShops(r.shops, at, [&](const Reader &reader) {
        r.onConnection = reader;
        read();
    });
}

// Notes naming a shop left out of the sums go to the log only; the others pass through inWords
// when it is given. The note naming the missing shops comes first.
QStringList WebApp::shownNotes(const QStringList &notes, const QStringList &missing,
                               const std::function<QString(const QString &)> &inWords)
{
    // The notes of shops left out hold the server's words: the log's.
    QStringList shown;
    for (const QString &note : notes) {
        if (note.startsWith(QLatin1String("shop ")) && note.contains(QLatin1String(" is missing from the sums: ")))
            std::fprintf(stderr, "kelu-serve: %s\n", qPrintable(note));
        else
            shown << (inWords ? inWords(note) : note);
    }
    if (!missing.isEmpty())
        shown.prepend(missingNote(missing));
    return shown;
}

// Reads the figures and returns an answer only when the request ends here: a read failure or no
// data at all. On pages two of kelu-report's English notes are put into Chinese. Without data, a
// page shows the notes, noDataNote and, for one month with params given, links to the nearest
// months with data; the API answers 404 in JSON, naming missing shops when there are any; other
// kinds get a plain 404.
std::optional<Web::Response> WebApp::readFigures(ReportPipeline::Request &r, const Shown &at, const QString &noDataNote,
                                                 ReportPipeline::Figures *figures, const QMap<QString, QString> *params)
{
    if (auto instead = readThrough(r, at, [&] { *figures = ReportPipeline::read(r); }))
        return instead;
    // The API keeps kelu-report's words; a page says them in Chinese.
    figures->notes = shownNotes(figures->notes, figures->missingShops, [&](const QString &note) {
        // Matches the note that the earlier period has no data, taking its first and last dates,
        // e.g. "(2002/12/01 to 2002/12/31)".
        static const QRegularExpression earlier(
            QStringLiteral("^Note: the earlier period \\(([0-9/]+) to ([0-9/]+)\\) has no data"));
        static const QRegularExpression stray(
            QStringLiteral("^Note: ([0-9]+) date\\(s\\) are no calendar day .* left out: (.*) in all$"));
        // The API and downloads keep the pipeline's words unchanged.
        if (at.kind != QLatin1String("page"))
            return note;
        if (const QRegularExpressionMatch m = earlier.match(note); m.hasMatch())
            return QStringLiteral("前期（%1 ~ %2）沒有資料：前期小計與增減 % 空著。").arg(m.captured(1), m.captured(2));
        if (const QRegularExpressionMatch st = stray.match(note); st.hasMatch())
            return QStringLiteral("有 %1 筆日期寫法不對（如 2003/01/5），沒有列入：共 %2。").arg(st.captured(1), st.captured(2));
        return note;
    });
    if (figures->hasData())
        return std::nullopt;
    // Nothing among the shops that answered: those that did not are named,
    // since their figures may well be there.
    const QStringList &missing = figures->missingShops;
    if (at.kind == QLatin1String("page")) {
        QString notes;
        for (const QString &note : std::as_const(figures->notes))
            notes += QStringLiteral("<p class=\"note\">%1</p>").arg(esc(note));
        // A month without data is no dead end: the nearest months with some.
        const QString near = params && r.oneMonth
                                 ? nearMonthsLinks(figures->shops, r.range.first, QStringLiteral("/") + at.shell.active, *params)
                                 : QString();
        return pageAnswer(200, at.shell, QStringLiteral("<h1>%1</h1>").arg(esc(at.shell.title)) + at.form + notes
                                             + QStringLiteral("<p class=\"note\">%1</p>").arg(esc(noDataNote)) + near);
    }
    // With shops left out, the 404 says which in its body as well as in the header.
    if (at.kind == QLatin1String("api") && !missing.isEmpty())
        return withMissing(answer(404, Json,
                                  QJsonDocument(QJsonObject{{QStringLiteral("error"), noDataText(r)},
                                                            {QStringLiteral("missing_shops"), QJsonArray::fromStringList(missing)}})
                                          .toJson(QJsonDocument::Compact)
                                      + '\n'),
                           missing);
    // Refused, with the missing shops' header added when there are any.
    return withMissing(refused(at, 404, noDataText(r)), missing);
}

// Reads figures and builds the report table. The API gets JSON and csv or xlsx a download, either
// ending the request; for a page it returns nullopt with figures and table filled for the caller
// to draw.
std::optional<Web::Response> WebApp::readReport(ReportPipeline::Request &r, const Shown &at, const QString &noDataNote,
                                                const QString &fileBase, const QMap<QString, QString> *params,
                                                ReportPipeline::Figures *figures, ReportTable *table)
{
    if (auto instead = readFigures(r, at, noDataNote, figures, params))
        return instead;
    *table = ReportPipeline::table(r, *figures);
    if (at.kind == QLatin1String("api"))
        return answer(200, Json, ReportPipeline::json(r, *figures, *table).toUtf8());
    if (at.kind != QLatin1String("page"))
        return withMissing(download(*table, at.kind, fileBase), figures->missingShops);
    return std::nullopt;
}

// The month report: checks the request, resolves the filters, builds the form and then reads. A
// page without a month shows only the form for the current month and reads nothing. The query for
// downloads is built after resolveFilters, so it holds the codes.
Web::Response WebApp::month(Context &c, const QString &kind)
{
    const bool api = kind == QLatin1String("api");
    const bool page = kind == QLatin1String("page");
    const WebSessions::Session &s = *c.session;
    Asked a = ask(c.params, m_config.shops, s.shops, false);
    QString monthText = c.params.value(QStringLiteral("month"));
    QDate first;
    QString refusal = a.refusal;
    // Only a page may come without a month; the API and downloads without one are refused by the
    // format check.
    const bool blank = page && monthText.isEmpty();
    if (refusal.isEmpty() && !blank && !validMonth(monthText, &first))
        refusal = QStringLiteral("月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。");
    // The API gets no choices and no name lookup: its filters are taken as typed.
    const FilterChoices::Choices choices =
        api || !refusal.isEmpty() ? FilterChoices::Choices{}
                                  : resolveFilters(c, a.shops, blank ? QDate::currentDate() : first, &a.filters);
    const QString query = queryOf(c.params, {QStringLiteral("month"), QStringLiteral("shop"), QStringLiteral("cashier"),
                                             QStringLiteral("register"), QStringLiteral("shift"), QStringLiteral("sales")});
    // navQuery checks the month, so an invalid one is not carried to the menu's links.
    WebHtml::Shell shell{QStringLiteral("月報"), QStringLiteral("month"), s.user, s.csrf, false, navQuery(c.params, monthText)};
    // On a blank page the current month is filled in for the field and the month links, but not in
    // c.params.
    QMap<QString, QString> shownParams = c.params;
    if (blank)
        shownParams.insert(QStringLiteral("month"), QDate::currentDate().toString(QStringLiteral("yyyy/MM")));
    const QString form = askForm(QStringLiteral("month"),
                                 textField(QStringLiteral("月份"), QStringLiteral("month"), shownParams.value(QStringLiteral("month")),
                                           QStringLiteral("YYYY/MM"))
                                     + shopField(s.shops, a.shop, true, pickerNames(s.shops)) + filterFields(c.params, true, choices))
                         + (refusal.isEmpty() ? monthSteps(QStringLiteral("/month"), shownParams, blank ? QDate::currentDate() : first)
                                              : QString());
    const Shown at{kind, shell, form};
    if (!refusal.isEmpty())
        return refused(at, a.status, refusal);
    if (blank)
        return pageAnswer(200, shell, QStringLiteral("<h1>月報</h1>") + form);

    ReportPipeline::Request r;
    // The whole month: 2003/02 gives 2003/02/01 to 2003/02/28.
    r.range = {first, first.addMonths(1).addDays(-1)};
    r.oneMonth = true;
    r.filters = a.filters;
    r.sales = a.sales;
    r.shops = a.shops;
    // The API adds the KPI figures only when kpi=1; pages always have them.
    r.kpi = api ? c.params.value(QStringLiteral("kpi")) == QLatin1String("1") : true;
    ReportPipeline::Figures figures;
    ReportTable full;
    if (auto done = readReport(r, at, QStringLiteral("%1 無此條件資料。").arg(monthText),
                               downloadName({first.toString(QStringLiteral("yyyy-MM"))}, a.shop), &c.params, &figures, &full))
        return *done;

    // The page: heading, chart, the table with a link per day.
    ReportTable t = r.sales ? full : withoutColumn(full, "S");
    const int flagCol = columnOf(t, "flag");
    // A short history is said once above the table; the column keeps real flags.
    int shortHistory = 0;
    if (const int reasonCol = columnOf(t, "flag_reason"); reasonCol >= 0) {
        // i + 1 < size leaves out the last row, the month's total.
        for (int i = 0; i + 1 < t.rows.size(); ++i) {
            ReportTable::Cell &reason = t.rows[i][reasonCol];
            // Only a row without a flag loses its reason, and only when that reason is the
            // short-history one; each such row adds one to the count for the single note.
            if (t.rows.at(i).value(flagCol).text.isEmpty() && DayFigures::isShortHistory(DayFigures::Flag::None, reason.text)) {
                reason.text.clear();
                ++shortHistory;
            }
        }
    }
    const int aCol = columnOf(t, "A");
    const int weekdayCol = columnOf(t, "weekday");
    const int receiptsCol = columnOf(t, "receipts");
    const bool oneShop = r.shops.size() == 1;
    const QString dayQuery = queryOf(c.params, {QStringLiteral("shop"), QStringLiteral("cashier"), QStringLiteral("register"),
                                                QStringLiteral("shift")});
    // Only one shop's days link to their receipts. The date is the month and the row's first cell:
    // "2003/01" and "05" give "2003/01/05".
    auto link = [&](int row) {
        if (!oneShop)
            return QString();
        const QString date = monthText + QLatin1Char('/') + t.rows.at(row).value(0).text;
        // A day the calendar lacks has figures but no receipts page.
        if (!Calendar::isCalendarDay(date))
            return QString();
        return QStringLiteral("/day?date=%1&%2").arg(encoded(date), dayQuery);
    };
    // The row's flag text becomes its class, or none when the table has no flag column.
    auto rowClass = [&](int row) { return flagCol < 0 ? QString() : t.rows.at(row).value(flagCol).text; };
    // zh gives the words for the weekday in the tips; t keeps the codes that mark the cells.
    const ReportTable zh = t.withChineseHeadings();
    QVector<WebHtml::Bar> bars;
    for (int i = 0; i + 1 < t.rows.size(); ++i) {
        const QVector<ReportTable::Cell> &row = t.rows.at(i);
        WebHtml::Bar b;
        b.label = row.value(0).text;
        b.value = amountOf(row.value(aCol));
        b.cls = flagCol < 0 ? QString() : row.value(flagCol).text;
        // A day counts as having no data only when it has zero receipts and a zero amount.
        b.noData = receiptsCol >= 0 && row.value(receiptsCol).text == QLatin1String("0") && b.value == 0;
        // A tip reads like "2003/01/05（weekday）小計 12,480.00", or ends in 無資料 for a day without
        // data.
        b.tip = QStringLiteral("%1/%2（%3）%4").arg(monthText, b.label,
                                                 weekdayCol < 0 ? QString() : zh.rows.at(i).value(weekdayCol).text,
                                                 b.noData ? QStringLiteral("無資料")
                                                          : QStringLiteral("小計 ") + WebHtml::shown(row.value(aCol)));
        bars << b;
    }
    // The PDF link is offered only for one shop, since pdf() takes a single shop.
    QString body = reportTop(QStringLiteral("月報 ") + monthText, form, withShopTitles(t, r.shops), figures.notes,
                             QStringLiteral("month"), query, oneShop);
    // The month's total first: on a phone the table's last row is far below.
    body += totalsLine(t, r.sales);
    body += WebHtml::barChart(bars, QStringLiteral("每日小計"), QString());
    body += QStringLiteral("<p class=\"legend\"><span class=\"key high\"></span>偏高 <span class=\"key low\"></span>偏低 "
                           "<span class=\"key missing\"></span>該營業卻無資料（與前 8 週同一星期幾比） "
                           "<span class=\"key nodata\"></span>無資料</p>");
    if (shortHistory > 0)
        body += QStringLiteral("<p class=\"note\">%1</p>").arg(esc(DayFigures::shortHistoryNote(shortHistory)));
    // The Chinese headings are shown, while t.columns still gives each cell its column's code.
    body += WebHtml::table(zh, t.columns, link, rowClass);
    return pageAnswer(200, shell, body);
}

// Compares a month with the month before or the same month a year earlier, day by day or weekday
// by weekday; compare defaults to previous and by to day, and other values are refused. The flow
// is the same as month(), with a section on why the figures changed added after the table's top.
Web::Response WebApp::compare(Context &c, const QString &kind)
{
    const bool api = kind == QLatin1String("api");
    const bool page = kind == QLatin1String("page");
    const WebSessions::Session &s = *c.session;
    Asked a = ask(c.params, m_config.shops, s.shops, false);
    const QString monthText = c.params.value(QStringLiteral("month"));
    const QString against = c.params.value(QStringLiteral("compare"), QStringLiteral("previous"));
    const QString by = c.params.value(QStringLiteral("by"), QStringLiteral("day"));
    QDate first;
    QString refusal = a.refusal;
    const bool blank = page && monthText.isEmpty();
    if (refusal.isEmpty() && !blank && !validMonth(monthText, &first))
        refusal = QStringLiteral("月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。");
    if (refusal.isEmpty() && against != QLatin1String("previous") && against != QLatin1String("year"))
        refusal = QStringLiteral("「對照」只能選上個月或去年同月。");
    if (refusal.isEmpty() && by != QLatin1String("day") && by != QLatin1String("weekday"))
        refusal = QStringLiteral("「對齊」只能選同一日或同一星期幾。");
    const FilterChoices::Choices choices =
        api || !refusal.isEmpty() ? FilterChoices::Choices{}
                                  : resolveFilters(c, a.shops, blank ? QDate::currentDate() : first, &a.filters);
    WebHtml::Shell shell{QStringLiteral("比較"), QStringLiteral("compare"), s.user, s.csrf, false, navQuery(c.params, monthText)};
    const QString form = askForm(
        QStringLiteral("compare"),
        textField(QStringLiteral("月份"), QStringLiteral("month"),
                  blank ? QDate::currentDate().toString(QStringLiteral("yyyy/MM")) : monthText, QStringLiteral("YYYY/MM"))
            + choiceField(QStringLiteral("對照"), QStringLiteral("compare"), against,
                          {{QStringLiteral("previous"), QStringLiteral("上個月")}, {QStringLiteral("year"), QStringLiteral("去年同月")}})
            + choiceField(QStringLiteral("對齊"), QStringLiteral("by"), by,
                          {{QStringLiteral("day"), QStringLiteral("同一日")}, {QStringLiteral("weekday"), QStringLiteral("同一星期幾")}})
            + shopField(s.shops, a.shop, true, pickerNames(s.shops)) + filterFields(c.params, true, choices))
        + (refusal.isEmpty() ? monthSteps(QStringLiteral("/compare"), c.params, blank ? QDate::currentDate() : first) : QString());
    const Shown at{kind, shell, form};
    if (!refusal.isEmpty())
        return refused(at, a.status, refusal);
    if (blank)
        return pageAnswer(200, shell, QStringLiteral("<h1>比較</h1>") + form);
    ReportPipeline::Request r;
    r.range = {first, first.addMonths(1).addDays(-1)};
    r.oneMonth = true;
    r.filters = a.filters;
    r.sales = a.sales;
    r.shops = a.shops;
    // compare=year selects the previous year; any other value that passed the check selects the
    // previous month.
    r.compare = against == QLatin1String("year") ? ReportPipeline::Request::Compare::PreviousYear
                                                 : ReportPipeline::Request::Compare::PreviousMonth;
    r.compareBy = by == QLatin1String("weekday") ? PeriodReport::Match::Weekday : PeriodReport::Match::DayOfMonth;
    ReportPipeline::Figures figures;
    ReportTable t;
    if (auto done = readReport(r, at, QStringLiteral("%1 無此條件資料。").arg(monthText),
                               downloadName({QStringLiteral("compare"), first.toString(QStringLiteral("yyyy-MM"))}, a.shop),
                               &c.params, &figures, &t))
        return *done;
    const int aCol = columnOf(t, "A");
    const int eCol = columnOf(t, "A_earlier");
    QVector<WebHtml::Bar> bars;
    for (int i = 0; i + 1 < t.rows.size(); ++i) {
        const QVector<ReportTable::Cell> &row = t.rows.at(i);
        WebHtml::Bar b;
        b.label = row.value(0).text;
        b.value = amountOf(row.value(aCol));
        // Only an amount counts as a second bar, so a day the earlier period lacks shows a single
        // bar and 無資料 in its tip.
        b.hasSecond = row.value(eCol).kind == ReportTable::Cell::Amount;
        b.second = amountOf(row.value(eCol));
        b.tip = QStringLiteral("%1：本期 %2，前期 %3").arg(b.label, WebHtml::shown(row.value(aCol)),
                                                       b.hasSecond ? WebHtml::shown(row.value(eCol)) : QStringLiteral("無資料"));
        bars << b;
    }
    const QString query = queryOf(c.params, {QStringLiteral("month"), QStringLiteral("compare"), QStringLiteral("by"),
                                             QStringLiteral("shop"), QStringLiteral("cashier"), QStringLiteral("register"),
                                             QStringLiteral("shift"), QStringLiteral("sales")});
    QString body = reportTop(QStringLiteral("比較 ") + monthText, form, withShopTitles(t, r.shops), figures.notes,
                             QStringLiteral("compare"), query, false);
    {
        // Why it changed, over the shops the comparison could read; the
        // comparison stands without it when it cannot be read now.
        ReportPipeline::Request whyRequest = r;
        // Only the shops the comparison could read are asked for the reasons of the change.
        whyRequest.shops = figures.shops;
        Why::Result why;
        // A true result is taken as no reasons to show now: a note stands in their place and the
        // rest of the page is still drawn.
        if (readWhy(whyRequest, figures.earlierRange, at, &why))
            body += QStringLiteral("<p class=\"note\">變化分析現在讀不到（伺服器忙碌，或有店連不上），請稍後重新整理。</p>");
        else
            body += whySection(why);
    }
    // The total row sets whole periods side by side; like with like is the
    // days both have, up to today.
    const ReportPipeline::Matched matched = ReportPipeline::matchedDays(r, figures);
    if (matched.days > 0 && matched.earlierHasData) {
        const QString pct = Calendar::changePercent(matched.now, matched.was);
        QString change = QStringLiteral("增減 —");
        // An empty percent keeps "增減 —"; "-3.2" gives "▼ -3.2%", "5.0" gives "▲ +5.0%", and a zero
        // change has no arrow.
        if (!pct.isEmpty())
            change = pct.startsWith(QLatin1Char('-')) ? QStringLiteral("▼ %1%").arg(pct)
                     : pct.toDouble() > 0           ? QStringLiteral("▲ +%1%").arg(pct)
                                                    : QStringLiteral("%1%").arg(pct);
        body += QStringLiteral("<p class=\"like\">同期相比（%1 日至 %2 日，兩期都有的 %3 天，%4）：本期 %5，前期 %6，%7。"
                               "下表的合計列是整段期間相比。</p>")
                    .arg(matched.firstDay)
                    .arg(matched.lastDay)
                    .arg(matched.days)
                    .arg(by == QLatin1String("weekday") ? QStringLiteral("每天對同一星期幾") : QStringLiteral("每天對同一日"),
                         NumberFormat::money(matched.now), NumberFormat::money(matched.was), change);
    }
    // The second series is named after what it was compared with.
    body += WebHtml::barChart(bars, QStringLiteral("每日小計"), QStringLiteral("本期"),
                              against == QLatin1String("year") ? QStringLiteral("去年同期") : QStringLiteral("上個月"));
    const ReportTable shownTable = r.sales ? t : withoutColumn(t, "S");
    body += WebHtml::table(shownTable.withChineseHeadings(), shownTable.columns);
    return pageAnswer(200, shell, body);
}

// A range of whole months, one row per month or per day, with a size cap for each. A page with
// neither end given shows only the form, filled with a month brought from another page or else the
// current one.
Web::Response WebApp::range(Context &c, const QString &kind)
{
    const bool api = kind == QLatin1String("api");
    const bool page = kind == QLatin1String("page");
    const WebSessions::Session &s = *c.session;
    Asked a = ask(c.params, m_config.shops, s.shops, false);
    const QString fromText = c.params.value(QStringLiteral("from"));
    const QString toText = c.params.value(QStringLiteral("to"));
    // A month brought from another page fills the form; the range is not read until asked.
    const QString broughtMonth = c.params.value(QStringLiteral("month"));
    // by defaults to month, so only a typed "day" gives one row per day.
    const QString by = c.params.value(QStringLiteral("by"), QStringLiteral("month"));
    const bool blank = page && fromText.isEmpty() && toText.isEmpty();
    QDate first, last;
    QString refusal = a.refusal;
    if (refusal.isEmpty() && !blank && (!validMonth(fromText, &first) || !validMonth(toText, &last)))
        refusal = QStringLiteral("起訖月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。");
    if (refusal.isEmpty() && !blank && last < first)
        refusal = QStringLiteral("區間的結束月份在開始月份之前。");
    if (refusal.isEmpty() && by != QLatin1String("month") && by != QLatin1String("day"))
        refusal = QStringLiteral("「每列」只能選一個月或一天。");
    // The range ends on the last day of the "to" month: 2003/06 gives 2003/06/30. It is built
    // before the checks end but used only when there is no refusal.
    PeriodReport::Range period{first, last.isValid() ? last.addMonths(1).addDays(-1) : QDate()};
    // What one request may ask of the web: a range reads and holds every
    // day of it for each shop.
    if (refusal.isEmpty() && !blank) {
        const int months = monthsIn(first, last);
        // The per-day cap is checked first and gets its own message; otherwise the general cap
        // applies, given in the message both in months and in years.
        if (by == QLatin1String("day") && months > MaxWebDayRangeMonths)
            refusal = QStringLiteral("每列一天時，區間最多 %1 個月（這次是 %2 個月）：請把區間縮短，或改成每列一個月。")
                          .arg(MaxWebDayRangeMonths)
                          .arg(months);
        else if (months > MaxWebRangeMonths)
            refusal = QStringLiteral("區間最多 %1 個月（%2 年；這次是 %3 個月）：請把區間縮短，分幾次查詢。")
                          .arg(MaxWebRangeMonths)
                          .arg(MaxWebRangeMonths / 12)
                          .arg(months);
    }
    // The choices come from the range's last month; a blank page uses a valid month brought along,
    // else the current date.
    QDate choicesMonth = last.isValid() ? last : QDate::currentDate();
    if (blank && validMonth(broughtMonth, nullptr))
        validMonth(broughtMonth, &choicesMonth);
    const FilterChoices::Choices choices = api || !refusal.isEmpty() ? FilterChoices::Choices{}
                                                                     : resolveFilters(c, a.shops, choicesMonth, &a.filters);
    WebHtml::Shell shell{QStringLiteral("區間"), QStringLiteral("range"), s.user, s.csrf, false,
                         navQuery(c.params, blank ? broughtMonth : fromText)};
    // The month brought along fills both fields of a blank page; without one, the current month
    // does.
    const QString thisMonth = validMonth(broughtMonth, nullptr) ? broughtMonth
                                                                : QDate::currentDate().toString(QStringLiteral("yyyy/MM"));
    const QString form = askForm(
        QStringLiteral("range"),
        textField(QStringLiteral("從"), QStringLiteral("from"), blank ? thisMonth : fromText, QStringLiteral("YYYY/MM"))
            + textField(QStringLiteral("到"), QStringLiteral("to"), blank ? thisMonth : toText, QStringLiteral("YYYY/MM"))
            + choiceField(QStringLiteral("每列"), QStringLiteral("by"), by,
                          {{QStringLiteral("month"), QStringLiteral("一個月")}, {QStringLiteral("day"), QStringLiteral("一天")}})
            + shopField(s.shops, a.shop, true, pickerNames(s.shops)) + filterFields(c.params, true, choices))
        + (refusal.isEmpty() && !blank ? monthSteps(QStringLiteral("/range"), c.params, first, last) : QString());
    const Shown at{kind, shell, form};
    if (!refusal.isEmpty())
        return refused(at, a.status, refusal);
    if (blank)
        return pageAnswer(200, shell, QStringLiteral("<h1>區間</h1>") + form);
    // A resting shop alone takes no turn of the heavy ones, unless its
    // stored days can stand in.
    if (a.shops.size() == 1 && m_config.dayStore.isEmpty() && m_pool->resting(a.shops.first()) > 0)
        return unreadable(at, a.shops, KeluError(QStringLiteral("resting"), KeluError::Kind::Unreachable), false);
    // The turn is held until this function returns; no free turn means the 503 from tooBusy.
    const std::unique_ptr<HeavyTurn> turn = heavyTurn();
    if (!turn)
        return tooBusy(at);
    ReportPipeline::Request r;
    r.range = period;
    r.byDay = by == QLatin1String("day");
    r.filters = a.filters;
    r.sales = a.sales;
    r.shops = a.shops;
    ReportPipeline::Figures figures;
    ReportTable t;
    // No params here, so a range without data gets no links to months nearby.
    if (auto done = readReport(r, at, QStringLiteral("這個區間無此條件資料。"),
                               downloadName({first.toString(QStringLiteral("yyyy-MM")), last.toString(QStringLiteral("yyyy-MM"))}, a.shop),
                               nullptr, &figures, &t))
        return *done;
    const int aCol = columnOf(t, "A");
    QVector<WebHtml::Bar> bars;
    for (int i = 0; i + 1 < t.rows.size(); ++i) {
        const QVector<ReportTable::Cell> &row = t.rows.at(i);
        WebHtml::Bar b;
        // A day's date such as "2003/01/05" is shortened to "01/05" under its bar.
        b.label = r.byDay ? row.value(0).text.right(5) : row.value(0).text;
        b.value = amountOf(row.value(aCol));
        b.tip = QStringLiteral("%1：小計 %2").arg(row.value(0).text, WebHtml::shown(row.value(aCol)));
        bars << b;
    }
    const QString query = queryOf(c.params, {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("by"),
                                             QStringLiteral("shop"), QStringLiteral("cashier"), QStringLiteral("register"),
                                             QStringLiteral("shift"), QStringLiteral("sales")});
    QString body = reportTop(QStringLiteral("區間 %1 ~ %2").arg(fromText, toText), form, withShopTitles(t, r.shops), figures.notes,
                             QStringLiteral("range"), query, false);
    body += totalsLine(t, r.sales);
    // More than 400 bars, as in a long per-day range, shows the table without the chart.
    if (bars.size() <= 400)
        body += WebHtml::barChart(bars, r.byDay ? QStringLiteral("每日小計") : QStringLiteral("每月小計"), QString());
    const ReportTable shownTable = r.sales ? t : withoutColumn(t, "S");
    body += WebHtml::table(shownTable.withChineseHeadings(), shownTable.columns);
    return pageAnswer(200, shell, body);
}

// One day's receipts of a single shop: the date must be YYYY/MM/DD and a real day, so 2003/02/30
// is refused. The API gets JSON with the receipts and their total apart, downloads get Chinese
// headings, and the page adds hourly bars.
Web::Response WebApp::day(Context &c, const QString &kind)
{
    const bool api = kind == QLatin1String("api");
    const bool page = kind == QLatin1String("page");
    const WebSessions::Session &s = *c.session;
    // oneShop: an account with several shops must pick one here.
    Asked a = ask(c.params, m_config.shops, s.shops, true);
    const QString dateText = c.params.value(QStringLiteral("date"));
    static const QRegularExpression re(QStringLiteral("^[0-9]{4}/[0-9]{2}/[0-9]{2}$"));
    QString refusal = a.refusal;
    if (refusal.isEmpty() && !re.match(dateText).hasMatch())
        refusal = QStringLiteral("日期要寫成 YYYY/MM/DD（如 2003/01/05）。");
    else if (refusal.isEmpty() && !QDate::fromString(dateText, QStringLiteral("yyyy/MM/dd")).isValid())
        refusal = QStringLiteral("%1 這一天不存在（月份或日子不對），請重新輸入。").arg(dateText);
    const FilterChoices::Choices choices =
        api || !refusal.isEmpty()
            ? FilterChoices::Choices{}
            : resolveFilters(c, a.shops, QDate::fromString(dateText, QStringLiteral("yyyy/MM/dd")), &a.filters);
    // The menu marks the month page, since this page is reached from a month's days.
    WebHtml::Shell shell{QStringLiteral("收銀明細"), QStringLiteral("month"), s.user, s.csrf, false,
                         navQuery(c.params, dateText.left(7))};
    QString form = askForm(QStringLiteral("day"),
                           textField(QStringLiteral("日期"), QStringLiteral("date"), dateText, QStringLiteral("YYYY/MM/DD"))
                               + shopField(s.shops, a.shop, false, pickerNames(s.shops)) + filterFields(c.params, false, choices));
    if (refusal.isEmpty()) {
        // The day before and after, and the way back to its month.
        const QDate day = QDate::fromString(dateText, QStringLiteral("yyyy/MM/dd"));
        // Steps by days across month ends too: 2003/01/31 leads on to 2003/02/01.
        auto on = [&](const QDate &d) {
            QMap<QString, QString> q = c.params;
            q.insert(QStringLiteral("date"), d.toString(QStringLiteral("yyyy/MM/dd")));
            return q;
        };
        // The way back drops the date and sets its month, keeping the shop and filters.
        QMap<QString, QString> month = c.params;
        month.remove(QStringLiteral("date"));
        month.insert(QStringLiteral("month"), dateText.left(7));
        form += stepLinks(QStringLiteral("/day"), on(day.addDays(-1)), on(day.addDays(1)), QStringLiteral("前一天"),
                          QStringLiteral("後一天"),
                          QStringLiteral("<a href=\"/month?%1\">%2 月報</a>").arg(esc(queryOf(month, month.keys())), esc(dateText.left(7))));
    }
    const Shown at{kind, shell, form};
    if (!refusal.isEmpty())
        return refused(at, a.status, refusal);
    DayDetail::Detail detail;
    // a.shops holds exactly one shop once ask() has let a one-shop request through, so the first
    // is the only one.
    if (auto instead = onShops(a.shops, at, [&](const Reader &read) {
            read(a.shops.first(), [&](NamedConnection &conn) { detail = DayDetail::read(conn, dateText, a.filters); });
        }))
        return *instead;
    const ReportTable t = DayDetail::table(detail);
    if (api) {
        // The receipts under "receipts", their sum as "total", the classes
        // and the hours apart: a script adding up the receipts counts each
        // once.
        ReportTable receipts = t;
        // Only the first detail.receipts.size() rows are kept, as the receipts, followed by one
        // total row.
        receipts.rows.resize(detail.receipts.size());
        // The total row has "total" in its first cell and the day's sum in the last column, the
        // others empty.
        QVector<ReportTable::Cell> total(t.columns.size());
        total[0] = ReportTable::Cell::textCell(QStringLiteral("total"));
        total[t.columns.size() - 1] = ReportTable::Cell::amount(detail.a);
        receipts.rows << total;
        // Stored amounts count ten-thousandths: 124800000 units become 12480.0.
        auto amount = [](qint64 units) { return double(units) / 10000.0; };
        QJsonObject root{{QStringLiteral("date"), dateText},
                         {QStringLiteral("shop"), a.shops.first()},
                         {QStringLiteral("cashier"), a.filters.cashier},
                         {QStringLiteral("register"), a.filters.reg},
                         {QStringLiteral("shift"), a.filters.shift},
                         {QStringLiteral("classes"), QJsonObject{{QStringLiteral("Y"), amount(detail.y)},
                                                                 {QStringLiteral("N"), amount(detail.n)},
                                                                 {QStringLiteral("U"), amount(detail.u)},
                                                                 {QStringLiteral("other"), amount(detail.other)}}}};
        QJsonArray hours;
        for (qint64 units : detail.perHour)
            hours.append(amount(units));
        root.insert(QStringLiteral("per_hour"), hours);
        return answer(200, Json, ReportJson::write(receipts, root, QStringLiteral("receipts")).toUtf8());
    }
    // The eight Chinese headings replace the table's codes, one each, in order.
    const QStringList headings{QStringLiteral("單號"), QStringLiteral("時間"), QStringLiteral("收銀員"), QStringLiteral("姓名"),
                               QStringLiteral("機台"), QStringLiteral("班別"), QStringLiteral("類別"), QStringLiteral("金額")};
    // Downloads show 合計 for the total row and 其他 for the row of other amounts, recognised by its
    // empty second cell.
    if (!page) {
        // People open these: Chinese headings and words, codes kept as text.
        ReportTable forPeople = t;
        forPeople.columns = headings;
        for (QVector<ReportTable::Cell> &row : forPeople.rows) {
            if (row.value(0).text == QLatin1String("total"))
                row[0].text = QStringLiteral("合計");
            else if (row.value(0).text == QLatin1String("other") && row.value(1).kind == ReportTable::Cell::Empty)
                row[0].text = QStringLiteral("其他");
        }
        // codesAsText keeps codes with leading zeros as text in the CSV; the file is named like
        // "kelu-receipts-2003-01-05-A1".
        return download(forPeople, kind,
                        downloadName({QStringLiteral("receipts"), QString(dateText).replace(QLatin1Char('/'), QLatin1Char('-'))}, a.shop),
                        true);
    }
    const QString query = queryOf(c.params, {QStringLiteral("date"), QStringLiteral("shop"), QStringLiteral("cashier"),
                                             QStringLiteral("register"), QStringLiteral("shift")});
    QString body = QStringLiteral("<h1>收銀明細 %1</h1>").arg(esc(dateText)) + form;
    body += QStringLiteral("<p class=\"context\">店: %1　收據 %2 張</p>").arg(esc(shopsLabel(a.shops)), QString::number(detail.receipts.size()));
    // No receipts: for today that means none yet; for another day, none that meet the filters.
    if (detail.receipts.isEmpty()) {
        // Today is not over: nothing yet is no fault of the question.
        body += dateText == QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))
                    ? QStringLiteral("<p class=\"note\">今天到現在還沒有收銀資料。</p>")
                    : QStringLiteral("<p class=\"note\">這一天無此條件資料。</p>");
        return pageAnswer(200, shell, body);
    }
    // The sums also above the list: on a phone the amount column is off to the right.
    QString sums = QStringLiteral("合計 %1（Y %2　N %3　U %4")
                       .arg(NumberFormat::money(detail.a), NumberFormat::money(detail.y), NumberFormat::money(detail.n),
                            NumberFormat::money(detail.u));
    if (detail.other != 0)
        sums += QStringLiteral("　其他 %1").arg(NumberFormat::money(detail.other));
    body += QStringLiteral("<p class=\"context\">%1）</p>").arg(esc(sums));
    body += downloads(QStringLiteral("day"), query, false);
    QVector<WebHtml::Bar> bars;
    // Exactly 24 bars, 00 to 23, each hour's amount taken from perHour in ten-thousandths.
    for (int h = 0; h < 24; ++h) {
        WebHtml::Bar b;
        b.label = QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
        b.value = double(detail.perHour.at(h)) / 10000.0;
        b.tip = QStringLiteral("%1 點：%2").arg(b.label, NumberFormat::money(detail.perHour.at(h)));
        bars << b;
    }
    body += WebHtml::barChart(bars, QStringLiteral("每小時營業額"), QString());
    ReportTable shownTable = t;
    shownTable.columns = headings;
    // The headings are shown while t.columns still marks each cell with its code.
    body += WebHtml::table(shownTable, t.columns);
    return pageAnswer(200, shell, body);
}

// Today so far against the same day a week before, summed over the shops asked for; the page
// renews itself every minute. Of several shops, those that cannot be reached are left out and
// named; a single shop's failure, or any other error, ends the request.
Web::Response WebApp::today(Context &c, bool api)
{
    const WebSessions::Session &s = *c.session;
    const Asked a = ask(c.params, m_config.shops, s.shops, false);
    WebHtml::Shell shell{QStringLiteral("今日"), QStringLiteral("today"), s.user, s.csrf, true,
                         navQuery(c.params, c.params.value(QStringLiteral("month")))};
    const QString form = askForm(QStringLiteral("today"), shopField(s.shops, a.shop, true, pickerNames(s.shops)));
    const Shown at{api ? QStringLiteral("api") : QStringLiteral("page"), shell, form};
    if (!a.refusal.isEmpty())
        return refused(at, a.status, a.refusal);
    // Taken once, so every shop is read up to the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    TodayFigures::View sum;
    QStringList read, missing;
    if (auto instead = onShops(a.shops, at, [&](const Reader &reader) {
            for (const QString &shop : a.shops) {
                TodayFigures::View v;
                try {
                    reader(shop, [&](NamedConnection &conn) { v = TodayFigures::read(conn, now.date(), now.time(), a.filters); });
                } catch (const KeluError &e) {
                    // Of several shops, those that answer are shown.
                    if (a.shops.size() > 1 && e.kind() == KeluError::Kind::Unreachable) {
                        std::fprintf(stderr, "kelu-serve: shop %s is missing from today's sums: %s\n", qPrintable(shop),
                                     qPrintable(e.text()));
                        missing << shop;
                        continue;
                    }
                    // Thrown again with the "shop X: " prefix that unreadable() looks for to name
                    // the shop.
                    throw KeluError(QStringLiteral("shop %1: %2").arg(shop, e.text()), e.kind());
                }
                read << shop;
                TodayFigures::add(&sum, v);
            }
            // Every shop was unreachable, so the request fails as unreachable.
            if (read.isEmpty())
                throw KeluError(QStringLiteral("No shop could be reached"), KeluError::Kind::Unreachable);
        }))
        return *instead;
    const ReportTable t = TodayFigures::table(sum);
    if (api) {
        // The API also names the shops read and those left out.
        QJsonObject root{{QStringLiteral("date"), sum.today.date.toString(QStringLiteral("yyyy/MM/dd"))},
                         {QStringLiteral("up_to"), sum.upTo},
                         {QStringLiteral("last_week"), sum.lastWeek.date.toString(QStringLiteral("yyyy/MM/dd"))},
                         {QStringLiteral("shops"), QJsonArray::fromStringList(read)},
                         {QStringLiteral("missing_shops"), QJsonArray::fromStringList(missing)}};
        return answer(200, Json, ReportJson::write(t, root, QStringLiteral("figures")).toUtf8());
    }
    ReportTable shownTable = t;
    shownTable.columns = QStringList{QStringLiteral("項目"), QStringLiteral("今日"), QStringLiteral("上週同日"),
                                     QStringLiteral("增減")};
    // The first six rows get Chinese labels; further rows keep theirs.
    const QStringList names{QStringLiteral("Ｙ 金額"), QStringLiteral("Ｎ 金額"), QStringLiteral("Ｕ 金額"),
                            QStringLiteral("單數"), QStringLiteral("平均客單價"), QStringLiteral("小計金額")};
    for (int i = 0; i < shownTable.rows.size() && i < names.size(); ++i)
        shownTable.rows[i][0] = ReportTable::Cell::textCell(names.at(i));
    QString body = QStringLiteral("<h1>今日 %1</h1>").arg(esc(sum.today.date.toString(QStringLiteral("yyyy/MM/dd"))));
    // Only the first five characters of upTo are shown, e.g. "14:30" of "14:30:15".
    body += form + QStringLiteral("<p class=\"context\">店: %1</p><p class=\"context\">今日至 %2，對上週同日（%3）同一時間；每分鐘自動更新。</p>")
                       .arg(esc(shopsLabel(read)), esc(sum.upTo.left(5)),
                            esc(sum.lastWeek.date.toString(QStringLiteral("yyyy/MM/dd"))));
    // The day's subtotal so far first, beside the week before's.
    if (sum.today.receipts > 0) {
        QString beside = sum.lastWeek.receipts > 0 ? QStringLiteral("上週同日 ") + NumberFormat::money(sum.lastWeek.a)
                                                   : QStringLiteral("上週同日無資料");
        // A percent only when last week had receipts: "-3.2" gives "▼ -3.2%"; anything else, zero
        // too, gets an up arrow and a plus sign.
        const QString pct = sum.lastWeek.receipts > 0 ? Calendar::changePercent(sum.today.a, sum.lastWeek.a) : QString();
        if (!pct.isEmpty())
            beside += pct.startsWith(QLatin1Char('-')) ? QStringLiteral("，▼ %1%").arg(pct)
                                                       : QStringLiteral("，▲ +%1%").arg(pct);
        body += QStringLiteral("<p class=\"like\"><span class=\"nb\">小計 <b>%1</b></span>（%2）</p>")
                    .arg(esc(NumberFormat::money(sum.today.a)), esc(beside));
    }
    {
        // Today's receipts (one shop's) and this month's hours.
        QMap<QString, QString> q;
        q.insert(QStringLiteral("shop"), a.shop);
        QString links;
        // Receipts need one shop, so only then is today's receipts link added; the date is removed
        // again before the month link is built.
        if (a.shops.size() == 1) {
            q.insert(QStringLiteral("date"), sum.today.date.toString(QStringLiteral("yyyy/MM/dd")));
            links += QStringLiteral("<a href=\"/day?%1\">今日收銀明細</a>").arg(esc(queryOf(q, q.keys())));
            q.remove(QStringLiteral("date"));
        }
        // The hours link keeps the shop as asked, "all" included.
        q.insert(QStringLiteral("month"), sum.today.date.toString(QStringLiteral("yyyy/MM")));
        links += QStringLiteral("<a href=\"/hours?%1\">本月時段</a>").arg(esc(queryOf(q, q.keys())));
        body += QStringLiteral("<p class=\"steps\">%1</p>").arg(links);
    }
    if (!missing.isEmpty())
        body += QStringLiteral("<p class=\"note\">%1</p>").arg(esc(missingNote(missing)));
    if (sum.today.receipts == 0)
        body += QStringLiteral("<p class=\"note\">今天到現在還沒有收銀資料。</p>");
    if (sum.lastWeek.receipts == 0)
        body += QStringLiteral("<p class=\"note\">上週同日到這個時間沒有收銀資料。</p>");
    body += WebHtml::table(shownTable, t.columns);
    return pageAnswer(200, shell, body);
}

// The month's printed report as a PDF, made by running the report program in its own process for
// one shop. Checks come first, then the resting shop, a heavy turn and the shop's slots, each held
// until return; the program is waited on in short steps. Exit code 1 means no data (404); any
// other failure is logged and answered 502 without its text.
Web::Response WebApp::pdf(Context &c)
{
    const WebSessions::Session &s = *c.session;
    const Asked a = ask(c.params, m_config.shops, s.shops, true);
    const QString monthText = c.params.value(QStringLiteral("month"));
    QDate first;
    const Shown at{QStringLiteral("pdf"), {}, {}};
    if (!a.refusal.isEmpty())
        return refused(at, a.status, a.refusal);
    if (!validMonth(monthText, &first))
        return answer(400, Text, "月份要寫成 YYYY/MM\n");
    // The printed report is the window's print job, which needs the GUI
    // classes: kelu-report does it in a process of its own, with its print
    // table made and dropped as the window's print does.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kelu-serve-XXXXXX"));
    if (!dir.isValid())
        return answer(500, Text, "No working folder\n");
    const QString out = dir.filePath(QStringLiteral("report.pdf"));
    // E.g. --month 2003/01 --connection A1 --store … --timeout 30 --pdf <folder>/report.pdf, then
    // only the filters that were given.
    QStringList args{QStringLiteral("--month"), monthText, QStringLiteral("--connection"), a.shops.first(),
                     QStringLiteral("--store"), m_config.store, QStringLiteral("--timeout"),
                     QString::number(m_config.timeoutSeconds), QStringLiteral("--pdf"), out};
    if (!a.filters.cashier.isEmpty())
        args << QStringLiteral("--cashier") << a.filters.cashier;
    if (!a.filters.reg.isEmpty())
        args << QStringLiteral("--register") << a.filters.reg;
    if (!a.filters.shift.isEmpty())
        args << QStringLiteral("--shift") << a.filters.shift;
    if (a.sales)
        args << QStringLiteral("--sales");
    // A shop that rests after a failure is not tried by a process either.
    if (m_pool->resting(a.shops.first()) > 0)
        return unreadable(at, a.shops, KeluError(QStringLiteral("resting"), KeluError::Kind::Unreachable), false);
    const std::unique_ptr<HeavyTurn> turn = heavyTurn();
    if (!turn)
        return tooBusy(at);
    // The shop's slots are held for the whole run; none free gives unreadable() with busy set, so
    // unless that error's kind is Unreachable the answer is the busy 503.
    const std::unique_ptr<Slots> held = acquire(a.shops);
    if (!held)
        return unreadable(at, a.shops, KeluError(QStringLiteral("no slot")), true);
    QByteArray pdfBytes;
    QString failure;
    bool noData = false;
    {
        QProcess p;
        p.setProgram(m_reportProgram);
        p.setArguments(args);
        p.setWorkingDirectory(dir.path());
        p.start();
        // The program's own timeout plus a minute: 30 seconds gives 90,000 ms.
        const int deadline = (m_config.timeoutSeconds + 60) * 1000;
        bool finished = false;
        // If the program does not start within ten seconds the loop is skipped and finished stays
        // false.
        if (p.waitForStarted(10000)) {
            // In short steps: the end of the program ends the report too.
            for (int waited = 0; waited < deadline && !m_stopping && !finished; waited += 200)
                finished = p.waitForFinished(200);
        }
        // A program that never started is told apart from one that ran too long.
        if (p.state() == QProcess::NotRunning && !finished && p.error() == QProcess::FailedToStart) {
            failure = QStringLiteral("kelu-report could not start: ") + p.errorString();
        } else if (!finished) {
            // Killed, then given up to five seconds to end, before the failure is named.
            p.kill();
            p.waitForFinished(5000);
            failure = m_stopping ? QStringLiteral("kelu-serve is stopping") : QStringLiteral("kelu-report did not finish in time");
        } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            const QString why = QString::fromUtf8(p.readAllStandardError()).trimmed();
            // A normal exit with code 1 is taken as no data.
            noData = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 1;
            failure = why.isEmpty() ? QStringLiteral("kelu-report failed") : why;
        } else {
            QFile f(out);
            if (f.open(QIODevice::ReadOnly))
                pdfBytes = f.readAll();
            // A finished run must also have left a file that starts with the PDF signature.
            if (!pdfBytes.startsWith("%PDF"))
                failure = QStringLiteral("kelu-report wrote no PDF");
        }
    }
    // No data is checked before the failure, since that case sets both.
    if (noData)
        return answer(404, Text, QStringLiteral("%1 無此條件資料。\n").arg(monthText).toUtf8());
    if (!failure.isEmpty()) {
        // kelu-report's words may name the server: the log's only.
        std::fprintf(stderr, "kelu-serve: PDF of %s, shop %s: %s\n", qPrintable(monthText), qPrintable(a.shops.first()),
                     qPrintable(failure));
        return answer(502, Text, QStringLiteral("%1的列印報表做不出來。請稍後再試；若一直如此，請通知管理者查看 kelu-serve 的紀錄。\n")
                                     .arg(shopLabel(a.shops.first()))
                                     .toUtf8());
    }
    Web::Response r = answer(200, "application/pdf", pdfBytes);
    // The file name carries only the month, e.g. "kelu-2003-01.pdf".
    r.headers << qMakePair(QByteArrayLiteral("Content-Disposition"),
                           QStringLiteral("attachment; filename=\"kelu-%1.pdf\"").arg(first.toString(QStringLiteral("yyyy-MM"))).toLatin1());
    return r;
}
