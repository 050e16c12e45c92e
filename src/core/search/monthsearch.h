#pragma once

#include "rowset.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>
#include <atomic>
#include <functional>
#include <mutex>

class NamedConnection;
class TDM;

// The month search: the grouped month query on the server, the per-day
// accumulation into the scratch table Tmp_Kel2, the merge of sales bills and
// returns, the day grids and their totals. The window and kelu-report both
// run it, so they show the same figures.
namespace MonthSearch {

extern const QString InvalidMonthText; // "[查詢年月] 不正確請重新輸入!!"
extern const QString NoDataText;       // "無此條件資料..按任一鍵繼續"

// A statement as SQL_List lines plus the values bound to its places.
struct Statement
{
    QStringList lines;
    QVariantMap binds;
    QString text() const; // every line followed by CR LF, as SQL_List gives it
};

// The optional narrowing of the search. An empty text means no filter; a
// text of blanks is a filter.
struct Filters
{
    QString cashier; // Sales_ID (Lab_No)
    QString reg;     // Mch_No (Edit3)
    QString shift;   // Class_No (Wrk_No)
};

// Width of the filter columns Sales_ID, Mch_No and Class_No of POS_MASTER:
// a longer filter value can match nothing.
constexpr int FilterWidth = 6;

// The set filters as conditions for statements of our own (ranges, the
// receipts of a day): "  And  <alias><column> = <bound place>" each, their
// values added to `binds`. The month statement keeps its own lines.
QString filterConditions(const Filters &filters, QVariantMap &binds, const QString &alias = {});

// True when the month text may stand in a statement as a literal: nothing
// but digits, blanks and "/". The masked month field gives nothing else.
bool isSafeMonth(const QString &month);

// Whether a search may go ahead with this month text: the empty field and
// anything isSafeMonth() refuses are refused before anything connects.
bool isSearchableMonth(const TDM &dm, const QString &month);

// The grouped month statement. The month goes in as a literal (the server
// uses its Sal_Date index only for a literal LIKE prefix); the filters are
// bound. The month must have passed isSafeMonth().
Statement monthStatement(const QString &queryYM, const Filters &filters);

// Day totals of the month's sales bills, and of its returns negated.
Statement billsStatement(const QString &queryYM);
Statement returnsStatement(const QString &queryYM);
// The scratch-table updates that add one day's bills (or returns).
QStringList billsUpdateLines();
QStringList returnsUpdateLines();

// The exact value of a sum read with high precision (decimal text such as
// "1234.50", or a number); a NULL sum is 0.
double amountOf(const QVariant &value);
// The same in NumberFormat units, exact for a decimal text.
qint64 unitsOf(const QVariant &value);

// One day row of Tmp_Kel2 as the accumulation builds it.
struct DayRow
{
    QString salDate;
    QString salMM;
    QString labNo;
    QString mchNo;
    QString wrkNo;
    double rcvY = 0;
    double rcvN = 0;
    double rcvU = 0;
    double rcvA = 0;
    // The exact sums behind the four amounts (NumberFormat units).
    qint64 unitsY = 0;
    qint64 unitsN = 0;
    qint64 unitsU = 0;
    qint64 unitsA = 0;
};

// Folds result groups into day rows. A day row takes its cashier, register
// and shift from the first group met for that day; rows keep the order in
// which their days were first met.
class DayAccumulator
{
public:
    void add(const QString &salDate, const QString &coCode, double amount, const QString &salesId,
             const QString &mchNo, const QString &classNo);
    // The same with the amount in NumberFormat units, added exactly.
    void addUnits(const QString &salDate, const QString &coCode, qint64 units, const QString &salesId,
                  const QString &mchNo, const QString &classNo);
    // Every row of a grouped month result, in result order; progress(N, k)
    // after row k.
    void addAll(const RowSet &groups, const std::function<void(int, int)> &progress = {});
    const QVector<DayRow> &rows() const { return m_rows; }
    void clear();

private:
    QHash<QString, int> m_index;
    QVector<DayRow> m_rows;
};

// Writes the day rows into Tmp_Kel2 through the table handle (Sal_Sum 0).
void writeDays(TDM &dm, const QVector<DayRow> &rows);

// Adds the month's bills less returns to Sal_Sum and Rel_RcvA of the day
// rows (no row is created).
void mergeSales(TDM &dm, const QString &queryYM);

struct Totals
{
    double y = 0;
    double n = 0;
    double u = 0;
    double s = 0; // sales; stays 0 without the sales column
    double a = 0; // subtotal
};

struct Grids
{
    // Per grid row (from row 1), the texts of columns 1 to 4, or 1 to 5
    // with the sales column.
    QVector<QStringList> p1;
    QVector<QStringList> p2;
    Totals totals; // summed from the cell texts
};

// One local select per grid row on the date QueryYM + "/" + day text.
Grids fillGrids(TDM &dm, const QString &queryYM, const QStringList &p1Days, const QStringList &p2Days,
                bool sales);

// Reopens the module's query Tmp_Kel2 on all day rows in date order.
void openChartData(TDM &dm);

// The day texts of column 0 as the window writes them: 01..16 and 17..31.
QStringList defaultP1Days();
QStringList defaultP2Days();

enum class Outcome { Done, InvalidMonth, NoData, Cancelled };

// Lets another thread (the window's, while it keeps painting) stop a
// running search: the server statement is cancelled (and a connection that
// no longer answers abandoned) and the search ends with Outcome::Cancelled,
// the scratch store untouched.
class Control
{
public:
    void requestCancel();
    bool cancelRequested() const { return m_cancel.load(); }

    // Used by the search's worker: the connection running the statement.
    void setConnection(NamedConnection *connection);

private:
    std::atomic_bool m_cancel{false};
    std::mutex m_mutex;
    NamedConnection *m_connection = nullptr;
};

struct Input
{
    Input() = default;
    explicit Input(QString monthText) : month(std::move(monthText)) {}
    QString month; // the month field's text
    Filters filters;
    bool sales = false; // "加入銷售資料"
    QStringList p1Days = defaultP1Days();
    QStringList p2Days = defaultP2Days();
};

struct Result
{
    Outcome outcome = Outcome::InvalidMonth;
    QString message;      // the notice for InvalidMonth and NoData
    QString queryYM;      // set once the month has passed its check
    int groups = 0;       // rows of the grouped result
    bool printable = false;
    Grids grids;
    // Day rows whose date is no grid day of the month ("2003/01/5",
    // "2003/01/32"): left out of the grids, counted here with their subtotal.
    int strayDates = 0;
    double strayAmount = 0;
    // What the user should know about the figures shown, once each, for the
    // status line and stderr: dates left out, dates the calendar does not
    // have (shown on their day line), the shop's sales beside a filter.
    QStringList notes;
};

// The sales bills have no cashier, register or shift: with a filter the
// sales column still holds the whole shop's bills.
extern const QString SalesFilterText;
// SalesFilterText when `sales` is asked beside a filter; else "".
QString salesFilterNote(const Filters &filters, bool sales);
// The notes of a finished search.
QStringList notesOf(const Result &result, const QStringList &nonCalendarDates, const Input &input);

// While the groups stream in, total is 0 and done the groups read so far;
// once all are in, one call (N, N).
using Progress = std::function<void(int total, int done)>;

// The whole search. The month statement runs on a connection of its own
// in a worker thread and its groups are folded into day rows as they
// arrive (memory stays flat in the number of groups); the calling thread
// meanwhile processes its events and reports progress. Database and
// scratch-store errors are thrown as KeluError; the scratch work runs in
// one transaction of the store, rolled back on error.
Result run(TDM &dm, const Input &input, const Progress &progress = {}, Control *control = nullptr);

} // namespace MonthSearch
