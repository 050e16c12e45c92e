#pragma once

#include "monthsearch.h"
#include "periodreport.h"
#include "reportpipeline.h"
#include "reporttable.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class NamedConnection;

// What sold, when, and by whom, over the request's period, shops and
// filters (the filters narrow the sale headers):
// - products (or categories of one level): the sale lines of the headers,
//   taken as stored (a return line counts negative): quantity, sales (line
//   amounts), cost (standard cost times quantity, 0 where the cost is
//   empty), gross, gross %, share % of the lines' sales, receipts (headers
//   with the product);
// - busy hours: headers per hour of their time and weekday of their date,
//   with takings (REL_SAL, every code, as the month's subtotal counts them);
// - people and tills: headers per cashier, register or shift, with takings
//   and the days each code has a header on.
// Amounts are NumberFormat units, added exactly; the rows of a table add up
// to its total.
namespace SalesAnalysis {

enum class Kind { Products, Categories, Hours, People };
enum class Level { Top, Mid, Pd };             // category level: TOP_ITEMID, MID_ITEMID, PD_ITEMID
enum class Who { Cashier, Register, Shift };   // SALES_ID, MCH_NO, CLASS_NO

struct Query
{
    Kind kind = Kind::Products;
    Level level = Level::Top;
    Who who = Who::Cashier;
    int top = 0;    // > 0: the first N products, the rest in one row 其他
    int bottom = 0; // > 0: the last N, the rest in one row 其他
};

struct Item
{
    QString name;
    QString nameAt; // "YYYY/MM/DD HH:MM:SS" of the latest header with that name
    qint64 qty = 0, sales = 0, cost = 0, receipts = 0;
};

struct Takings
{
    qint64 receipts = 0, takings = 0;
    Takings &operator+=(const Takings &o)
    {
        receipts += o.receipts;
        takings += o.takings;
        return *this;
    }
};

struct Person
{
    QString name;
    Takings figures;
    QSet<QString> days; // dates with a header
};

struct Figures
{
    QStringList shops, missingShops, notes;
    QMap<QString, Item> items;   // by product or category code
    qint64 itemReceipts = 0;     // headers with at least one line
    qint64 linesWithoutCost = 0;
    QMap<int, Takings> hours;    // hour * 10 + weekday (1 = Monday)
    Takings unknownTime;         // no readable time, or a date the calendar lacks
    QMap<QString, Person> people;
    DayStore::Sources sources; // the shops whose days came from the day store
    bool hasData() const;
    void add(const Figures &shop);
};

// The statements (for the benchmark and the plans), the filters bound;
// `after`: only the days after that day text.
MonthSearch::Statement itemStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                     Kind kind, Level level, const QString &after = QString());
MonthSearch::Statement itemReceiptsStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                             const QString &after = QString());
MonthSearch::Statement hourStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                                     const QString &after = QString());
MonthSearch::Statement peopleStatement(const PeriodReport::Range &range, const MonthSearch::Filters &filters, Who who,
                                       const QString &after = QString());

// A row of the shop's (or of the day store's) into the figures.
void addItem(Figures &f, const QString &code, const Item &item, qint64 linesWithoutCost);
void addHour(Figures &f, const QString &day, const QString &hourText, const Takings &t);
void addPerson(Figures &f, const QString &code, const QString &name, const QString &day, const Takings &t);

// One shop's figures read from the shop on its connection (the days after
// `after` only, when given).
Figures readShop(NamedConnection &connection, const ReportPipeline::Request &request, const Query &query,
                 const QString &after = QString());
// One shop's figures where the request's source and day store say: the
// stored closed days and the shop for the rest. `connection` null: the
// store only.
Figures readShop(NamedConnection *connection, const QString &shop, const ReportPipeline::Request &request,
                 const Query &query, DayStore::Provenance *provenance);
// Every shop of the request at once, added up (products keyed by code).
// Throws KeluError as ReportPipeline::read does.
Figures read(const ReportPipeline::Request &request, const Query &query);

// The rows and the total. Columns:
//   products, categories: code, name, qty, sales, cost, gross, gross_pct, share_pct, receipts
//   hours: hour, weekday, receipts, takings, avg_ticket
//   people: code, name, receipts, takings, avg_ticket, share_pct, days, per_day
// `forJson`: the row of headers without a time has hour null (else "時間不明").
ReportTable table(const ReportPipeline::Request &request, const Query &query, const Figures &figures,
                  bool forJson = false);
// As kelu-report writes it and the web view's API answers it.
QString json(const ReportPipeline::Request &request, const Query &query, const Figures &figures);

// "products", "categories", "hours", "people".
QString kindName(Kind kind);
// "top", "mid", "pd" and "cashier", "register", "shift" (as given): false
// for anything else.
bool parseLevel(const QString &text, Level *level);
bool parseWho(const QString &text, Who *who);

} // namespace SalesAnalysis
