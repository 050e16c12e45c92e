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
    };
    ReportTable t = *this;
    for (QString &c : t.columns)
        c = names.value(c, c);
    return t;
}
