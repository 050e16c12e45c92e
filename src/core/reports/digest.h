#pragma once

#include "dayfigures.h"
#include "periodreport.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QPair>
#include <QVector>

// What a closed day tells the owner, in a few lines: the day's takings
// beside the same weekday a week earlier, the month so far beside the same
// days of the month before, and the day's unusual-day flag. Read through
// the report pipeline (every shop at once, the deadlines, the same sums as
// `kelu-report --kpi`), written as plain text and as simple HTML for a
// phone's mail program.
namespace Digest {

struct Request
{
    QDate date;          // the day (a closed one: yesterday by default)
    QStringList shops;   // connection names, each once
    QString store;       // the connection store file
    QString dayStore;    // the store of closed days ("" for none)
    // A shop that cannot be reached is named and left out; with a day store
    // its stored days stand in.
    bool skipUnreachable = false;
    QDate today;         // for judging the day; invalid: the current date
};

struct Day
{
    QDate date;
    PeriodReport::Figures figures;
    qint64 avgTicket = DayFigures::NoTicket;
};

struct Figures
{
    QDate date;
    QStringList shops;        // read
    QStringList shopLabels;   // the read shops as their owner knows them: the title, else the name
    QStringList missingShops; // could not be read: named, not in the sums
    QStringList notes;        // for the log
    Day day, weekAgo;         // the day, and the same weekday 7 days before
    // The month so far (its first day to the day) and the same days of the
    // month before (to its last day when it is shorter).
    QDate monthFirst, previousFirst, previousLast;
    // Lines of the month before that the calendar lacks (2003/02/30) and
    // that count in its same days, as they would on their day line.
    QStringList previousOddLines;
    PeriodReport::Figures monthSoFar, previousSoFar;
    bool previousHasData = false;
    DayFigures::Flag flag = DayFigures::Flag::None;
    QString reason;
    // What sold best on the day (name, sales; at most three) and the hour
    // with the most receipts (-1: none).
    QVector<QPair<QString, qint64>> bestSellers;
    int busiestHour = -1;
    qint64 busiestReceipts = 0, busiestTakings = 0;
    // Why the day differs from the week before, in one sentence ("" when
    // either day has no sale header).
    QString why;
};

// Reads the figures. Throws KeluError as ReportPipeline::read does.
Figures read(const Request &request);

// "2003/02/12"
QString dateText(const QDate &date);
// The mail's subject: the shops and the day.
QString subject(const Figures &figures);
QString text(const Figures &figures);
QString html(const Figures &figures);

// "▲ 12.5%", "▼ 3.0%", "— 0.0%", or "" when there is nothing to compare with.
QString change(qint64 now, qint64 before);

} // namespace Digest
