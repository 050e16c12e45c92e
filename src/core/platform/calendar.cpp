/*
 * Text-date and weekday helpers. dayLine() checks the "YYYY/MM/DD" shape, and isDayOfMonth() and
 * isCalendarDay() build on it; the rest name weekdays and compute a percent change.
 */
#include "calendar.h"

#include <QStringList>

#include <cmath>

namespace Calendar {

int dayLine(const QString &date)
{
    // "YYYY/MM/DD": four digits, "/", two digits, "/", two digits.
    if (date.size() != 10 || date.at(4) != QLatin1Char('/') || date.at(7) != QLatin1Char('/'))
        return 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        // isDigit() also accepts the digits of other scripts, so the upper bound keeps only ASCII
        // 0 to 9.
        if (!date.at(i).isDigit() || date.at(i).unicode() > '9')
            return 0;
    }
    const int day = date.mid(8, 2).toInt();
    // "2003/02/30" gives 30 here; only day 00 and days 32 to 99 give 0.
    return day >= 1 && day <= 31 ? day : 0;
}

bool isDayOfMonth(const QString &date, const QString &month)
{
    // "2003/05/07" with month "2003/05" is true, while a bare prefix such as "2003/0" fails the
    // length test.
    return dayLine(date) > 0 && date.startsWith(month) && month.size() == 7;
}

bool isCalendarDay(const QString &date)
{
    // Digits where dayLine() wants them: read without the date parser, which
    // costs a year of a chain's days dearly.
    if (dayLine(date) == 0)
        return false;
    const QStringView d(date);
    return QDate(d.mid(0, 4).toInt(), d.mid(5, 2).toInt(), d.mid(8, 2).toInt()).isValid();
}

QString dateOf(const QString &month, int line)
{
    return QStringLiteral("%1/%2").arg(month).arg(line, 2, 10, QLatin1Char('0'));
}

QString nonCalendarNote(const QStringList &dates)
{
    if (dates.isEmpty())
        return QString();
    return QStringLiteral("含日曆上沒有的日期 %1（列在該日）").arg(dates.join(QStringLiteral("、")));
}

QString weekdayCode(const QDate &date)
{
    static const char *const codes[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    // dayOfWeek() runs from 1 (Monday) to 7 (Sunday), hence the index minus one.
    return date.isValid() ? QString::fromLatin1(codes[date.dayOfWeek() - 1]) : QString();
}

QString weekdayText(const QDate &date)
{
    static const char16_t names[] = u"一二三四五六日";
    return date.isValid() ? QString(QChar(names[date.dayOfWeek() - 1])) : QString();
}

QString weekdayName(const QDate &date)
{
    return date.isValid() ? QStringLiteral("星期") + weekdayText(date) : QString();
}

QString changePercent(qint64 now, qint64 before)
{
    if (before == 0)
        return QString();
    const double magnitude = before < 0 ? -double(before) : double(before);
    // Rounded once, half away from zero, so -0.05 reads "-0.1" on every road.
    const double tenths = std::round((double(now) - double(before)) * 1000.0 / magnitude) + 0.0;
    return QString::number(tenths / 10.0, 'f', 1);
}

} // namespace Calendar
