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

// A report written by one of the pipeline's writers, as a download.
Web::Response download(const ReportTable &codes, const QString &kind, const QString &baseName, bool codesAsText = false);
// A download of several shops names those left out.
Web::Response withMissing(Web::Response r, const QStringList &missing);
Web::Response pageAnswer(int status, const WebHtml::Shell &shell, const QString &body);
QString errorBox(const QString &text);

int columnOf(const ReportTable &t, const char *code);
double amountOf(const ReportTable::Cell &c);

} // namespace WebForm
