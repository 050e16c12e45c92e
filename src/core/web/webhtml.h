#pragma once

#include "reporttable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// HTML of the web view: every text from outside escaped, no script, no
// inline style (the pages' Content-Security-Policy allows neither); charts
// drawn here as SVG.
namespace WebHtml {

QString esc(const QString &text);

struct Shell
{
    QString title;     // of the page, after the caption
    QString active;    // the menu's page ("today", "month", ...) or ""
    QString user;      // "" on the login page
    QString csrf;
    bool refreshMinute = false; // the page renews itself every minute
    QString navQuery;  // the shop and month chosen, kept by the menu's links
};
QByteArray page(const Shell &shell, const QString &body);

// The amount a cell holds, for people: "12,480.00"; percents "12.5%".
QString shown(const ReportTable::Cell &cell);

// A report table as shown (its headings in words), each cell marked with
// its column's code from `codes`; amounts right-aligned; `link(row)` gives the first cell's address ("" for none),
// `rowClass(row)` a class for the row.
QString table(const ReportTable &shownTable, const QStringList &codes,
              const std::function<QString(int)> &link = {}, const std::function<QString(int)> &rowClass = {});

struct Bar
{
    QString label;    // under the bar: "05"
    QString tip;      // the bar's title
    double value = 0;
    double second = 0; // a second series beside it (a comparison)
    bool hasSecond = false;
    QString cls;       // "high", "low", "missing" or ""
    bool noData = false; // a day without sale headers: marked apart
};
// Bars of a period; `legend` names the series ("" for one).
QString barChart(const QVector<Bar> &bars, const QString &title, const QString &first, const QString &second = {});

// Bars of a ranking (the first largest), one under the other, each with
// its label and figure above it: long names stay whole on a phone.
QString rankChart(const QVector<Bar> &bars, const QString &title);

// A waterfall: the first and last steps are levels (bars from 0), those
// between go up or down from where the one before ended.
struct Step
{
    QString label;
    double value = 0;
    QString tip; // the figure written above it
    bool level = false;
};
QString waterfall(const QVector<Step> &steps, const QString &title);

QByteArray styleSheet();

} // namespace WebHtml
