#pragma once

#include <QDate>
#include <QString>
#include <QtGlobal>

// Calendar facts every road shares: which day line a text date goes on,
// whether the calendar has that day, weekday names, percent change.
namespace Calendar {

// The day line (1..31) a text date "YYYY/MM/DD" goes on in its month's
// grids: its DD when that is 01..31, whether or not the calendar has the day
// (dates are text: a shop's database can hold 2003/02/30, and that row
// belongs on line 30). 0 for any other text ("2003/01/5", "2003/01/32").
int dayLine(const QString &date);
// True when `date` goes on a day line of `month` ("YYYY/MM").
bool isDayOfMonth(const QString &date, const QString &month);
// True when the calendar has the day of a text date on a day line
// (2003/02/28: true; 2003/02/30: false).
bool isCalendarDay(const QString &date);
// "YYYY/MM/DD" of day line `line` of `month`.
QString dateOf(const QString &month, int line);
// The note, once per report, for a month that holds dates the calendar
// does not have; "" when `dates` is empty.
QString nonCalendarNote(const QStringList &dates);

// "mon" .. "sun"; "一" .. "日"; "星期一" .. "星期日"; "" for an invalid date.
QString weekdayCode(const QDate &date);
QString weekdayText(const QDate &date);
QString weekdayName(const QDate &date);

// Change from `before` to `now` in percent, one decimal, relative to the
// size of `before` (from -100 to -50 is +50.0); "" when `before` is 0.
QString changePercent(qint64 now, qint64 before);

} // namespace Calendar
