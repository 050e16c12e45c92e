#pragma once

#include "filterchoices.h"
#include "monthsearch.h"
#include "reporttable.h"
#include "webapp.h"
#include "webhtml.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

// What every page of the web view shares: its parameters checked, its
// form's fields, its downloads.
namespace WebForm {

// A check box's or an API's "yes".
// The web's bounds on a range (kelu-report's are wider).
constexpr int MaxWebRangeMonths = 120;
constexpr int MaxWebDayRangeMonths = 12;

bool isOn(const QString &v);
bool hasControl(const QString &text);

// What the parameters ask for, checked.
struct Asked
{
    QStringList shops;   // granted and served, each once
    QString shop;        // as asked: a name or "all"
    MonthSearch::Filters filters;
    bool sales = false;
    QString refusal;     // "" when the parameters are good
    int status = 400;
};
Asked ask(const QMap<QString, QString> &p, const QStringList &served, const QStringList &granted, bool oneShop);

// "YYYY/MM" of the calendar.
bool validMonth(const QString &text, QDate *first);
// The months from `first` to `last`, both counted.
inline int monthsIn(const QDate &first, const QDate &last)
{
    return (last.year() - first.year()) * 12 + last.month() - first.month() + 1;
}
// What a person plainly means by a month or a day typed on a phone's digit
// pad or in another common form (200301, 2003-1, 2003/1, 20030115 for a
// month; 20030105, 2003-1-5 for a day; full-width digits), as "YYYY/MM" or
// "YYYY/MM/DD". Anything else comes back as it was, to be refused.
QString typedMonth(const QString &text);
QString typedDate(const QString &text);
// The pages' month, from, to and date parameters as typedMonth() and
// typedDate() read them.
void readTypedDates(QMap<QString, QString> *params);
// The request's parameters again, for links to other forms of it.
QString queryOf(const QMap<QString, QString> &p, const QStringList &keys);
// The shop and month chosen, carried by the menu's links to the other pages.
QString navQuery(const QMap<QString, QString> &p, const QString &month);

QString shopField(const QStringList &granted, const QString &current, bool allowAll, const QMap<QString, QString> &names);
QString textField(const QString &label, const QString &name, const QString &value, const QString &hint = {},
                  const QVector<FilterChoices::Choice> &choices = {});
QString choiceField(const QString &label, const QString &name, const QString &current,
                    const QVector<QPair<QString, QString>> &choices);
QString filterFields(const QMap<QString, QString> &p, bool withSales, const FilterChoices::Choices &choices = {});
QString askForm(const QString &action, const QString &fields);
QString contextLines(const ReportTable &t);
QString downloads(const QString &page, const QString &query, bool withPdf);
// Links to the same page one step earlier and later, with those steps'
// parameters; `extra`, more links between them.
QString stepLinks(const QString &path, const QMap<QString, QString> &earlier, const QMap<QString, QString> &later,
                  const QString &earlierLabel, const QString &laterLabel, const QString &extra = {});
// 上個月 / 下個月 of a page asked for the month of `first` (its `month`), or
// for the months `first` to `last` (its `from` and `to`, both moved).
QString monthSteps(const QString &path, const QMap<QString, QString> &p, const QDate &first, const QDate &last = {});

// A download's file name: "kelu-" and the parts, the shop last ("all" for
// 全部), in letters, digits, "-" and "_" only; so two downloads of other
// pages, choices or shops never share a name.
QString downloadName(const QStringList &parts, const QString &shop);
// A report written by one of the pipeline's writers, as a download.
Web::Response download(const ReportTable &codes, const QString &kind, const QString &baseName, bool codesAsText = false);
// A download of several shops names those left out.
Web::Response withMissing(Web::Response r, const QStringList &missing);
Web::Response pageAnswer(int status, const WebHtml::Shell &shell, const QString &body);
QString errorBox(const QString &text);

int columnOf(const ReportTable &t, const char *code);
double amountOf(const ReportTable::Cell &c);

} // namespace WebForm
