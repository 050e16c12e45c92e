// What sold, when and by whom, as the API answers it: the same JSON as
// kelu-report --items, --hours or --people for the same request.
#include "webapp.h"

#include "periodreport.h"
#include "salesanalysis.h"

#include <QRegularExpression>

#include <cstdio>

namespace {
bool isMonth(const QString &text, QDate *first)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{4}/[0-9]{2}$"));
    return re.match(text).hasMatch() && PeriodReport::parseMonth(text, first);
}

// A count of rows to keep: 1 to 100000.
bool isCount(const QString &text, int *n)
{
    static const QRegularExpression re(QStringLiteral("^[1-9][0-9]{0,5}$"));
    *n = text.toInt();
    return re.match(text).hasMatch() && *n <= 100000;
}

// At most what a range of the web may span.
constexpr int MaxMonths = 120;
} // namespace

Web::Response WebApp::analysis(Context &c, const QString &name)
{
    const Shown at{QStringLiteral("api"), {}, {}};
    const QMap<QString, QString> &p = c.params;
    for (auto it = p.cbegin(); it != p.cend(); ++it) {
        for (const QString &text : {it.key(), it.value()}) {
            for (const QChar ch : text) {
                if (ch.category() == QChar::Other_Control)
                    return refused(at, 400, QStringLiteral("查詢條件裡有看不見的控制字元，請重新輸入。"));
            }
        }
    }
    // The user's shops only, as every other route.
    const WebSessions::Session &s = *c.session;
    QString shop = p.value(QStringLiteral("shop"));
    if (shop.isEmpty())
        shop = s.shops.value(0);
    QStringList shops;
    if (s.shops.isEmpty())
        return refused(at, 403, QStringLiteral("這個帳號沒有可看的店。"));
    if (shop == QLatin1String("all"))
        shops = s.shops;
    else if (s.shops.contains(shop) && m_config.shops.contains(shop))
        shops << shop;
    else
        return refused(at, 403, QStringLiteral("這個帳號不能看這間店。"));

    ReportPipeline::Request r;
    r.filters.cashier = p.value(QStringLiteral("cashier")).trimmed();
    r.filters.reg = p.value(QStringLiteral("register")).trimmed();
    r.filters.shift = p.value(QStringLiteral("shift")).trimmed();
    for (const QString &v : {r.filters.cashier, r.filters.reg, r.filters.shift}) {
        if (v.size() > MonthSearch::FilterWidth)
            return refused(at, 400, QStringLiteral("收銀員、機台、班別最多 %1 個字。").arg(MonthSearch::FilterWidth));
    }
    // A month, or a range of whole months.
    QDate first, last;
    if (p.contains(QStringLiteral("month"))) {
        if (!isMonth(p.value(QStringLiteral("month")), &first))
            return refused(at, 400, QStringLiteral("月份要寫成 YYYY/MM（如 2003/01），月是 01 到 12。"));
        last = first;
        r.oneMonth = true;
    } else if (!isMonth(p.value(QStringLiteral("from")), &first) || !isMonth(p.value(QStringLiteral("to")), &last)) {
        return refused(at, 400, QStringLiteral("請給 month=YYYY/MM，或 from=YYYY/MM&to=YYYY/MM。"));
    } else if (last < first) {
        return refused(at, 400, QStringLiteral("區間的結束月份在開始月份之前。"));
    }
    const int months = (last.year() - first.year()) * 12 + last.month() - first.month() + 1;
    if (months > MaxMonths)
        return refused(at, 400, QStringLiteral("區間最多 %1 個月（這次是 %2 個月）。").arg(MaxMonths).arg(months));
    r.range = {first, last.addMonths(1).addDays(-1)};

    SalesAnalysis::Query q;
    if (name == QLatin1String("items")) {
        const QString group = p.value(QStringLiteral("group"));
        if (!group.isEmpty()) {
            if (group != QLatin1String("top") && group != QLatin1String("mid") && group != QLatin1String("pd"))
                return refused(at, 400, QStringLiteral("group 是 top、mid 或 pd。"));
            q.kind = SalesAnalysis::Kind::Categories;
            q.level = group == QLatin1String("top")   ? SalesAnalysis::Level::Top
                      : group == QLatin1String("mid") ? SalesAnalysis::Level::Mid
                                                      : SalesAnalysis::Level::Pd;
        }
        const bool top = p.contains(QStringLiteral("top")), bottom = p.contains(QStringLiteral("bottom"));
        if (top && bottom)
            return refused(at, 400, QStringLiteral("top 與 bottom 只能給一個。"));
        if ((top && !isCount(p.value(QStringLiteral("top")), &q.top))
            || (bottom && !isCount(p.value(QStringLiteral("bottom")), &q.bottom)))
            return refused(at, 400, QStringLiteral("top、bottom 是 1 到 100000 的整數。"));
    } else if (name == QLatin1String("hours")) {
        q.kind = SalesAnalysis::Kind::Hours;
    } else {
        q.kind = SalesAnalysis::Kind::People;
        const QString by = p.value(QStringLiteral("by"), QStringLiteral("cashier"));
        if (by == QLatin1String("cashier"))
            q.who = SalesAnalysis::Who::Cashier;
        else if (by == QLatin1String("register"))
            q.who = SalesAnalysis::Who::Register;
        else if (by == QLatin1String("shift"))
            q.who = SalesAnalysis::Who::Shift;
        else
            return refused(at, 400, QStringLiteral("by 是 cashier、register 或 shift。"));
    }

    // The lines of a period are a heavy read.
    if (shops.size() == 1 && m_pool->resting(shops.first()) > 0)
        return unreadable(at, shops, KeluError(QStringLiteral("resting"), KeluError::Kind::Unreachable), false);
    const std::unique_ptr<HeavyTurn> turn = heavyTurn();
    if (!turn)
        return tooBusy(at);
    r.shops = shops;
    r.store = m_config.store;
    r.skipUnreachable = shops.size() > 1;
    SalesAnalysis::Figures figures;
    if (auto instead = onShops(shops, at, [&](const Reader &read) {
            r.onConnection = read;
            figures = SalesAnalysis::read(r, q);
        }))
        return *instead;
    // A shop left out: its server's words go to the log, the answer names it.
    QStringList notes;
    for (const QString &note : std::as_const(figures.notes)) {
        if (note.startsWith(QLatin1String("shop ")) && note.contains(QLatin1String(" is missing from the sums: ")))
            std::fprintf(stderr, "kelu-serve: %s\n", qPrintable(note));
        else
            notes << note;
    }
    if (!figures.missingShops.isEmpty())
        notes.prepend(missingNote(figures.missingShops));
    figures.notes = notes;
    if (!figures.hasData())
        return refused(at, 404, QStringLiteral("%1 無此條件資料。").arg(r.periodText()));
    return Web::answer(200, Web::JsonType, SalesAnalysis::json(r, q, figures).toUtf8());
}
