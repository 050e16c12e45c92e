#include "dayfigures.h"

#include "calendar.h"
#include "numberformat.h"
#include "reporttable.h"

#include <algorithm>
#include <cmath>

namespace DayFigures {

namespace {
QString dayKey(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

PeriodReport::Figures figuresOf(const PeriodReport::Days &days, const QDate &date)
{
    const QString key = dayKey(date);
    const auto it = days.days.constFind(key);
    if (it != days.days.cend())
        return it.value();
    return days.history.value(key);
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// "前 8 個星期六", and how many of them had takings when not all.
QString weeksBefore(const QDate &date, qsizetype open, bool sayOpen)
{
    QString text = QStringLiteral("前 %1 個%2").arg(HistoryWeeks).arg(Calendar::weekdayName(date));
    if (sayOpen && open < HistoryWeeks)
        text += QStringLiteral("（%1 個有營業）").arg(open);
    return text;
}
} // namespace

QString flagCode(Flag flag)
{
    switch (flag) {
    case Flag::High:
        return QStringLiteral("high");
    case Flag::Low:
        return QStringLiteral("low");
    case Flag::Missing:
        return QStringLiteral("missing");
    case Flag::None:
        break;
    }
    return QString();
}

QString flagText(Flag flag) { return ReportTable::flagWord(flagCode(flag)); }

qint64 averageTicket(qint64 takings, qint64 receipts)
{
    if (receipts <= 0)
        return NoTicket;
    // In cents, exactly: units are 1/10000, a cent is 100 of them.
    const qint64 per = receipts * 100;
    const qint64 magnitude = takings < 0 ? -takings : takings;
    const qint64 cents = (magnitude + per / 2) / per;
    return (takings < 0 ? -cents : cents) * 100;
}

Judgement judge(const PeriodReport::Days &days, const QDate &date, const QDate &today)
{
    Judgement j;
    if (!date.isValid() || date > today)
        return j;
    if (date == today) {
        j.reason = QStringLiteral("今天尚未結束，不判斷");
        return j;
    }
    const PeriodReport::Figures day = figuresOf(days, date);
    QVector<double> before;
    for (int week = 1; week <= HistoryWeeks; ++week) {
        const PeriodReport::Figures f = figuresOf(days, date.addDays(-7 * week));
        if (f.hasHeaders)
            before << double(takingsOf(f));
    }
    const qsizetype open = before.size();
    const QString shortHistory =
        QStringLiteral("歷史不足（前 %1 個%2只有 %3 個有營業）").arg(HistoryWeeks).arg(Calendar::weekdayName(date)).arg(open);
    if (!day.hasHeaders) {
        // A day without sale headers: missing when its weekday usually has
        // them; too little history to tell when only a few had them; else
        // closed as usual, nothing to say.
        if (open > 0 && open < MinHistory) {
            j.reason = shortHistory;
        } else if (open >= MinHistory) {
            j.flag = Flag::Missing;
            j.reason = open == HistoryWeeks
                           ? QStringLiteral("無營業資料（前 %1 個%2都有）").arg(HistoryWeeks).arg(Calendar::weekdayName(date))
                           : QStringLiteral("無營業資料（前 %1 個%2有 %3 個有營業）")
                                 .arg(HistoryWeeks)
                                 .arg(Calendar::weekdayName(date))
                                 .arg(open);
        }
        return j;
    }
    if (open < MinHistory) {
        j.reason = shortHistory;
        return j;
    }
    const double m = median(before);
    QVector<double> spread;
    for (const double v : before)
        spread << std::fabs(v - m);
    const double deviation =
        std::max({MadScale * median(spread), MinDeviationShare * std::fabs(m), double(MinDeviationUnits)});
    const double x = double(takingsOf(day));
    if (std::fabs(x - m) <= Deviations * deviation)
        return j;
    j.flag = x > m ? Flag::High : Flag::Low;
    const QString direction = x > m ? QStringLiteral("高") : QStringLiteral("低");
    const QString by = m > 0 ? QStringLiteral("%1%").arg(std::llround(std::fabs(x - m) * 100.0 / m))
                             : NumberFormat::money(qint64(std::llround(std::fabs(x - m))));
    j.reason = QStringLiteral("比%1的中位數 %2 %3 %4").arg(weeksBefore(date, open, true), NumberFormat::money(qint64(std::llround(m))), direction, by);
    return j;
}

bool isShortHistory(Flag flag, const QString &reason)
{
    return flag == Flag::None && reason.startsWith(QStringLiteral("歷史不足"));
}

QString shortHistoryNote(int days)
{
    return QStringLiteral("歷史不足：有 %1 天的前 %2 週同一星期幾營業的日子太少，這幾天不判斷偏高或偏低。").arg(days).arg(HistoryWeeks);
}

Period figures(const PeriodReport::Days &days, const PeriodReport::Range &range, const QDate &today)
{
    Period p;
    for (const QString &key : PeriodReport::dayKeys(days, range)) {
        const PeriodReport::Figures f = days.days.value(key);
        // Invalid for a day the calendar lacks: no weekday, not judged.
        const QDate d = QDate::fromString(key, QStringLiteral("yyyy/MM/dd"));
        Day day;
        day.key = key;
        day.date = d;
        day.weekday = Calendar::weekdayText(d);
        day.subtotal = f.a;
        day.takings = takingsOf(f);
        day.receipts = f.receipts;
        day.avgTicket = averageTicket(day.takings, day.receipts);
        const Judgement j = judge(days, d, today);
        day.flag = j.flag;
        day.reason = j.reason;
        p.subtotal += day.subtotal;
        p.takings += day.takings;
        p.receipts += day.receipts;
        p.days << day;
    }
    p.avgTicket = averageTicket(p.takings, p.receipts);
    return p;
}

Period read(const PeriodReport::Reader &read, const QDate &firstDayOfMonth, const MonthSearch::Filters &filters,
            bool sales, const QDate &today)
{
    const QDate first(firstDayOfMonth.year(), firstDayOfMonth.month(), 1);
    const PeriodReport::Range range{first, first.addMonths(1).addDays(-1)};
    return figures(read(range, filters, sales, HistoryDays), range, today);
}

Period read(NamedConnection &connection, const QDate &firstDayOfMonth, const MonthSearch::Filters &filters,
            bool sales, const QDate &today)
{
    return read(PeriodReport::shopReader(connection), firstDayOfMonth, filters, sales, today);
}

} // namespace DayFigures
