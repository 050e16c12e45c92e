/*
 * Builds the report table's cells and word forms. It also makes a Chinese-headed copy of a table:
 * the table is copied, the texts of some named columns are translated, and then the column names
 * are replaced. The original table is left unchanged.
 */
#include "reporttable.h"

#include "calendar.h"
#include "numberformat.h"

#include <QHash>

ReportTable::Cell ReportTable::Cell::amount(qint64 units)
{
    // The text and the value both come from the integer units, so the text keeps every digit.
    return {Amount, NumberFormat::fromUnitsText(units), NumberFormat::fromUnits(units)};
}

ReportTable::Cell ReportTable::Cell::percent(const QString &shown)
{
    if (shown.isEmpty())
        return {};
    return {Percent, shown, shown.toDouble()};
}

QString ReportTable::flagWord(const QString &code)
{
    if (code == QLatin1String("high"))
        return QStringLiteral("偏高");
    if (code == QLatin1String("low"))
        return QStringLiteral("偏低");
    if (code == QLatin1String("missing"))
        return QStringLiteral("無資料");
    return QString();
}

ReportTable ReportTable::withChineseHeadings() const
{
    static const QHash<QString, QString> names{
        {QStringLiteral("day"), QStringLiteral("日")},          {QStringLiteral("date"), QStringLiteral("日期")},
        {QStringLiteral("month"), QStringLiteral("月份")},      {QStringLiteral("shop"), QStringLiteral("店")},
        {QStringLiteral("Y"), QStringLiteral("Ｙ 金額")},       {QStringLiteral("N"), QStringLiteral("Ｎ 金額")},
        {QStringLiteral("U"), QStringLiteral("Ｕ 金額")},       {QStringLiteral("S"), QStringLiteral("銷售金額")},
        {QStringLiteral("A"), QStringLiteral("小計金額")},      {QStringLiteral("A_earlier"), QStringLiteral("前期小計")},
        {QStringLiteral("change_pct"), QStringLiteral("增減 %")},
        {QStringLiteral("receipts"), QStringLiteral("單數")},   {QStringLiteral("avg_ticket"), QStringLiteral("平均客單價")},
        {QStringLiteral("weekday"), QStringLiteral("星期")},    {QStringLiteral("flag"), QStringLiteral("異常")},
        {QStringLiteral("flag_reason"), QStringLiteral("異常原因")},
    };
    static const QHash<QString, QString> weekdays = [] {
        QHash<QString, QString> h;
        // 2024-01-01 is a Monday, so seven days from it cover each weekday code once.
        const QDate monday(2024, 1, 1);
        for (int d = 0; d < 7; ++d)
            h.insert(Calendar::weekdayCode(monday.addDays(d)), Calendar::weekdayText(monday.addDays(d)));
        return h;
    }();
    static const QHash<QString, QString> flags = [] {
        QHash<QString, QString> h;
        // Built from flagWord(), so these words and flagWord() agree.
        for (const char *code : {"high", "low", "missing"})
            h.insert(QLatin1String(code), flagWord(QLatin1String(code)));
        return h;
    }();
    ReportTable t = *this;
    auto translate = [&t](const QString &column, const QHash<QString, QString> &values) {
        const qsizetype c = t.columns.indexOf(column);
        if (c < 0)
            return;
        for (QVector<Cell> &row : t.rows) {
            // Only Text cells in the column change. An unknown text stays as it is, and a table
            // without the column is left alone.
            if (c < row.size() && row.at(c).kind == Cell::Text)
                row[c].text = values.value(row.at(c).text, row.at(c).text);
        }
    };
    translate(QStringLiteral("weekday"), weekdays);
    translate(QStringLiteral("flag"), flags);
    // The total row and the added-up block in words too.
    static const QHash<QString, QString> total{{QStringLiteral("total"), QStringLiteral("合計")}};
    // The word "total" in a day, date or month column becomes 合計, and "all" in the shop column
    // becomes 全部.
    for (const char *key : {"day", "date", "month"})
        translate(QLatin1String(key), total);
    translate(QStringLiteral("shop"), {{QStringLiteral("all"), QStringLiteral("全部")}});
    // Headings are renamed last, because translate() finds its columns by their short names.
    for (QString &c : t.columns)
        c = names.value(c, c);
    return t;
}
