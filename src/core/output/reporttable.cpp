#include "reporttable.h"

#include "numberformat.h"

#include <QHash>

ReportTable::Cell ReportTable::Cell::amount(qint64 units)
{
    return {Amount, NumberFormat::fromUnitsText(units), NumberFormat::fromUnits(units)};
}

ReportTable::Cell ReportTable::Cell::amountText(const QString &shown)
{
    return {Amount, shown, NumberFormat::parse(shown)};
}

ReportTable::Cell ReportTable::Cell::percent(const QString &shown)
{
    if (shown.isEmpty())
        return {};
    return {Percent, shown, shown.toDouble()};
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
    static const QHash<QString, QString> weekdays{
        {QStringLiteral("mon"), QStringLiteral("一")}, {QStringLiteral("tue"), QStringLiteral("二")},
        {QStringLiteral("wed"), QStringLiteral("三")}, {QStringLiteral("thu"), QStringLiteral("四")},
        {QStringLiteral("fri"), QStringLiteral("五")}, {QStringLiteral("sat"), QStringLiteral("六")},
        {QStringLiteral("sun"), QStringLiteral("日")},
    };
    static const QHash<QString, QString> flags{
        {QStringLiteral("high"), QStringLiteral("偏高")},
        {QStringLiteral("low"), QStringLiteral("偏低")},
        {QStringLiteral("missing"), QStringLiteral("無資料")},
    };
    ReportTable t = *this;
    auto translate = [&t](const QString &column, const QHash<QString, QString> &values) {
        const qsizetype c = t.columns.indexOf(column);
        if (c < 0)
            return;
        for (QVector<Cell> &row : t.rows) {
            if (c < row.size() && row.at(c).kind == Cell::Text)
                row[c].text = values.value(row.at(c).text, row.at(c).text);
        }
    };
    translate(QStringLiteral("weekday"), weekdays);
    translate(QStringLiteral("flag"), flags);
    for (QString &c : t.columns)
        c = names.value(c, c);
    return t;
}
