/*
 * Runs the month search: it checks the month text, builds a grouped month statement with the
 * filters bound, and streams its groups on a worker thread with its own connection. A
 * DayAccumulator folds those groups into one row per date, keeping exact integer unit sums, while
 * the calling thread processes events and reports progress. Then, inside one scratch-store
 * transaction, it rebuilds Tmp_Kel2, writes the day rows, counts dates outside the grid days, and
 * optionally adds bills less returns. It then reads each grid day back to build the cells and
 * exact totals, and reopens the table for the chart. Control lets another thread cancel while the
 * worker's connection is attached.
 */
#include "monthsearch.h"

#include "keluerror.h"
#include "calendar.h"
#include "numberformat.h"
#include "udm.h"

#include <QCoreApplication>
#include <QDate>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <ibase.h>

#include <chrono>
#include <exception>
#include <thread>

namespace MonthSearch {

const QString InvalidMonthText = QStringLiteral("[查詢年月] 不正確請重新輸入!!");
const QString NoDataText = QStringLiteral("無此條件資料..按任一鍵繼續");
// Used by salesFilterNote: the bills and returns statements carry no cashier, register or shift
// condition.
const QString SalesFilterText = QStringLiteral("銷售資料為全店數字，不分收銀員／機號／班別");

namespace {
// Place of the day in a text date (Day_Pos 9, Day_Len 2, counted from 1).
constexpr int DayIndex = 8;
// With a date like "2003/01/05", mid(8, 2) gives "05", the Sal_MM text of the day row.
constexpr int DayLen = 2;

QString joinLines(const QStringList &lines) { return TDM::linesText(lines); }

// The month stands in the statements as a literal: never anything but
// digits, blanks and "/".
void requireSafeMonth(const QString &queryYM)
{
    // Throws before any statement text is built, so direct callers of the statement builders get
    // the same refusal as run().
    if (!isSafeMonth(queryYM))
        throw KeluError(InvalidMonthText);
}

// The month is a LIKE prefix, so "2003/01" matches every Bill_Date text that starts with it. The
// result columns Bill_Date and Sal_Amt are what mergeRows looks up by name.
Statement salesStatement(const QString &queryYM, const QString &sumLine, const QString &table)
{
    requireSafeMonth(queryYM);
    Statement s;
    s.lines = QStringList{
        QStringLiteral("select Bill_Date,  "),
        sumLine,
        QStringLiteral("from ") + table,
        QStringLiteral("Where  Bill_Date Like '") + queryYM + QStringLiteral("%") + QStringLiteral("'"),
        QStringLiteral("GROUP by Bill_Date"),
    };
    return s;
}

// The update adds :SAL_SUM to both SAL_SUM and Rel_RcvA of the row whose SAL_DATE equals the bound
// date. A date with no row updates nothing, so merging never creates rows.
QStringList updateLines(const QString &first)
{
    return QStringList{first, QStringLiteral(",Rel_RcvA = :SAL_SUM + Rel_RcvA "),
                       QStringLiteral("WHERE SAL_DATE = :SAL_DATE")};
}

// Adds day totals read by a bills or returns statement to the scratch rows.
void mergeRows(TDM &dm, const RowSet &rows, const QStringList &update)
{
    // Columns are found by name once; the bills and returns statements must keep the aliases
    // Bill_Date and Sal_Amt.
    const int date = rows.fieldIndex(QStringLiteral("Bill_Date"));
    const int amount = rows.fieldIndex(QStringLiteral("Sal_Amt"));
    const QString updateText = joinLines(update);
    // One update per result row. amountOf turns a NULL sum into 0 and throws on a non-number,
    // which aborts the merge and, inside run(), rolls back the transaction.
    for (int row = 0; row < rows.count(); ++row) {
        const QVariant day = rows.value(row, date);
        dm.scratch().exec(updateText, {{QStringLiteral("SAL_SUM"), amountOf(rows.value(row, amount))},
                                       {QStringLiteral("SAL_DATE"), day.isNull() ? QString() : day.toString()}});
    }
}

// SQL_List is assigned first, and dm.sqlText() then supplies the text that is opened on
// Pos_Master; the rows are merged from there.
void mergeOne(TDM &dm, const Statement &query, const QStringList &update)
{
    dm.SQL_List = query.lines;
    dm.openDataset(dm.Pos_Master, dm.sqlText(), query.binds, true);
    mergeRows(dm, dm.Pos_Master, update);
}

// Only the first row is read. With no row at all, every cell is "0": five cells when sales is
// asked for, four otherwise.
QStringList cellsOf(const RowSet &rows, bool sales)
{
    // Cell order: Y, N, U, then Sal_Sum and Rel_RcvA with sales, or just Rel_RcvA without.
    if (rows.isEmpty())
        return QStringList(sales ? 5 : 4, QStringLiteral("0"));
    auto cell = [&rows](const char *field) {
        return NumberFormat::general(rows.value(0, QLatin1String(field)).toDouble());
    };
    QStringList cells{cell("Rel_RcvY"), cell("Rel_RcvN"), cell("Rel_RcvU")};
    if (sales)
        cells << cell("Sal_Sum") << cell("Rel_RcvA");
    else
        cells << cell("Rel_RcvA");
    return cells;
}

// The totals summed exactly from the cell texts; a text that is no plain
// decimal counts as the grids' general parse reads it.
struct ExactTotals
{
    qint64 y = 0, n = 0, u = 0, s = 0, a = 0;
    Totals toTotals() const
    {
        return Totals{NumberFormat::fromUnits(y), NumberFormat::fromUnits(n), NumberFormat::fromUnits(u),
                      NumberFormat::fromUnits(s), NumberFormat::fromUnits(a)};
    }
};

// Positions mirror cellsOf: with sales, index 3 is Sal_Sum and 4 the subtotal; without, index 3 is
// the subtotal and s stays 0. A missing index reads as an empty text.
void addToTotals(ExactTotals &t, const QStringList &cells, bool sales)
{
    t.y += NumberFormat::unitsOfText(cells.value(0));
    t.n += NumberFormat::unitsOfText(cells.value(1));
    t.u += NumberFormat::unitsOfText(cells.value(2));
    if (sales) {
        t.s += NumberFormat::unitsOfText(cells.value(3));
        t.a += NumberFormat::unitsOfText(cells.value(4));
    } else {
        t.a += NumberFormat::unitsOfText(cells.value(3));
    }
}

// Zero-padded to two digits, so dayTexts(1, 3) gives "01", "02", "03", which join to dates like
// "2003/01/02". When from > to, the list is empty.
QStringList dayTexts(int from, int to)
{
    QStringList days;
    for (int d = from; d <= to; ++d)
        days << QStringLiteral("%1").arg(d, 2, 10, QLatin1Char('0'));
    return days;
}
} // namespace

QString Statement::text() const { return joinLines(lines); }

// Only ASCII digits pass, because QChar::isDigit also accepts digits of other scripts. An empty
// text passes here; isSearchableMonth refuses the blank field separately.
bool isSafeMonth(const QString &month)
{
    for (const QChar c : month) {
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char(' ') && c != QLatin1Char('/'))
            return false;
    }
    return true;
}

// Checks the filters in the fixed order Sales_ID, Mch_No, Class_No. Each non-empty one adds a
// condition with the alias prefixed to the column and binds its value under the column name. With
// no filter set, it returns an empty text and leaves binds unchanged.
QString filterConditions(const Filters &filters, QVariantMap &binds, const QString &alias)
{
    QString conditions;
    const std::pair<const char *, const QString *> columns[] = {
        {"Sales_ID", &filters.cashier}, {"Mch_No", &filters.reg}, {"Class_No", &filters.shift}};
    for (const auto &[column, value] : columns) {
        if (value->isEmpty())
            continue;
        const QString name = QLatin1String(column);
        conditions += QStringLiteral("  And  %1%2 = %3").arg(alias, name, NamedConnection::textPlace(name, *value));
        binds.insert(name, *value);
    }
    return conditions;
}

// The place text comes from NamedConnection::textPlace for the bind name and value.
static QString boundPiece(const QString &head, const QString &name, const QString &value)
{
    return head + NamedConnection::textPlace(name, value);
}

// Groups by date, register, shift, cashier and code, so one day can yield several groups;
// DayAccumulator folds them into a single day row. With no filter set, line6 stays an empty line
// in the list.
Statement monthStatement(const QString &queryYM, const Filters &filters)
{
    requireSafeMonth(queryYM);
    Statement s;
    // Typed values are bound, so a quote in them is just a character.
    QString line6;
    if (!filters.cashier.isEmpty()) {
        line6 += boundPiece(QStringLiteral("  And  Sales_ID ="), QStringLiteral("Sales_ID"), filters.cashier);
        s.binds.insert(QStringLiteral("Sales_ID"), filters.cashier);
    }
    if (!filters.reg.isEmpty()) {
        line6 += boundPiece(QStringLiteral("  And  Mch_No   ="), QStringLiteral("Mch_No"), filters.reg);
        s.binds.insert(QStringLiteral("Mch_No"), filters.reg);
    }
    if (!filters.shift.isEmpty()) {
        line6 += boundPiece(QStringLiteral("  And  Class_No ="), QStringLiteral("Class_No"), filters.shift);
        s.binds.insert(QStringLiteral("Class_No"), filters.shift);
    }
    s.lines = QStringList{
        QStringLiteral("select Sal_Date, COUNT(*) AS CN, "),
        QStringLiteral("       SUM(REL_Sal) AS Sal_Amt2, "),
        QStringLiteral("       Mch_No,Class_No,Sales_ID,Co_Code"),
        QStringLiteral("from Pos_Master "),
        QStringLiteral("Where  Sal_Date Like '") + queryYM + QStringLiteral("%") + QStringLiteral("'"),
        line6,
        QStringLiteral("GROUP by Sal_Date,Mch_No,Class_No,Sales_ID,Co_Code"),
    };
    return s;
}

Statement billsStatement(const QString &queryYM)
{
    // Day sums of Sal_Master totals; the rows feed billsUpdateLines.
    return salesStatement(queryYM, QStringLiteral("       SUM(Total_Money) AS Sal_Amt "), QStringLiteral("Sal_Master"));
}

Statement returnsStatement(const QString &queryYM)
{
    // Returns are negated, so adding them through the update lowers the day's Sal_Sum and
    // Rel_RcvA.
    return salesStatement(queryYM, QStringLiteral("       SUM(Total_Money * -1) AS Sal_Amt "),
                          QStringLiteral("SalBK_Master"));
}

QStringList billsUpdateLines()
{
    return updateLines(QStringLiteral("UPDATE Tmp_Kel2 SET SAL_SUM = :SAL_SUM + SAL_SUM "));
}

QStringList returnsUpdateLines()
{
    return updateLines(QStringLiteral("UPDATE Tmp_Kel2 SET SAL_SUM = :SAL_SUM + SAL_SUM"));
}

double amountOf(const QVariant &value)
{
    if (value.isNull())
        return 0;
    bool ok = false;
    const double d = value.typeId() == QMetaType::QString ? value.toString().toDouble(&ok)
                                                          : value.toDouble(&ok);
    if (!ok)
        throw KeluError(QStringLiteral("Amount \"%1\" is not a number").arg(value.toString()));
    return d;
}

// A decimal string is first converted exactly by NumberFormat::unitsOf. If that fails, or the
// value is not a string, it goes through amountOf, which throws on a non-number.
qint64 unitsOf(const QVariant &value)
{
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 units = NumberFormat::unitsOf(value.toString(), &ok);
        if (ok)
            return units;
    }
    return NumberFormat::unitsOf(amountOf(value));
}

// ---- accumulation ----

void DayAccumulator::add(const QString &salDate, const QString &coCode, double amount, const QString &salesId,
                         const QString &mchNo, const QString &classNo)
{
    // The double is converted to units before adding, so both entry points share one exact sum.
    addUnits(salDate, coCode, NumberFormat::unitsOf(amount), salesId, mchNo, classNo);
}

// The first group of a date creates its row, which takes its cashier, register and shift; later
// groups of that date only add. Code Y, N or U adds to its own column, and every code, including
// any other, adds to the subtotal. For example, groups (05, Y, 100) and (05, X, 20) give unitsY
// 100 and unitsA 120. Each double is recomputed from its unit sum.
void DayAccumulator::addUnits(const QString &salDate, const QString &coCode, qint64 units, const QString &salesId,
                              const QString &mchNo, const QString &classNo)
{
    auto it = m_index.constFind(salDate);
    DayRow *row;
    if (it == m_index.constEnd()) {
        m_index.insert(salDate, m_rows.size());
        m_rows.append(DayRow{salDate, salDate.mid(DayIndex, DayLen), salesId, mchNo, classNo});
        // The pointer is used at once, before any further append could move the vector's storage.
        row = &m_rows.last();
    } else {
        row = &m_rows[it.value()];
    }
    if (coCode == QLatin1String("Y"))
        row->rcvY = NumberFormat::fromUnits(row->unitsY += units);
    else if (coCode == QLatin1String("N"))
        row->rcvN = NumberFormat::fromUnits(row->unitsN += units);
    else if (coCode == QLatin1String("U"))
        row->rcvU = NumberFormat::fromUnits(row->unitsU += units);
    row->rcvA = NumberFormat::fromUnits(row->unitsA += units);
}

// Column indices are found once. NULL text fields become empty strings, and progress gets (row
// count, rows done) after each row.
void DayAccumulator::addAll(const RowSet &groups, const std::function<void(int, int)> &progress)
{
    const int date = groups.fieldIndex(QStringLiteral("Sal_Date"));
    const int amount = groups.fieldIndex(QStringLiteral("Sal_Amt2"));
    const int mch = groups.fieldIndex(QStringLiteral("Mch_No"));
    const int cls = groups.fieldIndex(QStringLiteral("Class_No"));
    const int sales = groups.fieldIndex(QStringLiteral("Sales_ID"));
    const int code = groups.fieldIndex(QStringLiteral("Co_Code"));
    auto text = [&groups](int row, int column) {
        const QVariant v = groups.value(row, column);
        return v.isNull() ? QString() : v.toString();
    };
    const int total = groups.count();
    for (int row = 0; row < total; ++row) {
        addUnits(text(row, date), text(row, code), unitsOf(groups.value(row, amount)), text(row, sales),
                 text(row, mch), text(row, cls));
        if (progress)
            progress(total, row + 1);
    }
}

void DayAccumulator::clear()
{
    m_index.clear();
    m_rows.clear();
}

// Appends and posts one Tmp_Table record per day row, in first-met order. Cashier goes to Lab_No
// and shift to Wrk_No. Sal_Sum starts at 0 so the sales merge can add to it.
void writeDays(TDM &dm, const QVector<DayRow> &rows)
{
    TmpTable &t = dm.Tmp_Table;
    for (const DayRow &r : rows) {
        t.append();
        t.setField(QStringLiteral("Sal_Date"), r.salDate);
        t.setField(QStringLiteral("Sal_MM"), r.salMM);
        t.setField(QStringLiteral("Lab_No"), r.labNo);
        t.setField(QStringLiteral("Mch_No"), r.mchNo);
        t.setField(QStringLiteral("Wrk_No"), r.wrkNo);
        t.setField(QStringLiteral("Rel_RcvY"), r.rcvY);
        t.setField(QStringLiteral("Rel_RcvN"), r.rcvN);
        t.setField(QStringLiteral("Rel_RcvU"), r.rcvU);
        t.setField(QStringLiteral("Rel_RcvA"), r.rcvA);
        t.setField(QStringLiteral("Sal_Sum"), 0.0);
        t.post();
    }
}

// Bills then returns, both opened through dm's Pos_Master dataset on the calling thread.
void mergeSales(TDM &dm, const QString &queryYM)
{
    mergeOne(dm, billsStatement(queryYM), billsUpdateLines());
    mergeOne(dm, returnsStatement(queryYM), returnsUpdateLines());
}

// Each grid day binds a date such as "2003/01" + "/" + "05" and reads that one row of Tmp_Kel2
// through one prepared statement. Totals are summed from the cell texts, so they agree with the
// figures shown. A prepare or exec error throws a KeluError.
Grids fillGrids(TDM &dm, const QString &queryYM, const QStringList &p1Days, const QStringList &p2Days, bool sales)
{
    // The day cell can be typed into, so the date is bound, not spliced.
    // One statement, prepared once and run once per grid row.
    // The store is open: the search holds its transaction.
    QSqlQuery query(QSqlDatabase::database(dm.scratch().qtConnectionName(), false));
    query.setForwardOnly(true);
    if (!query.prepare(joinLines({QStringLiteral("select * from Tmp_Kel2 "), QStringLiteral("Where  Sal_Date =:Sal_Date")})))
        throw KeluError(query.lastError().text());
    Grids g;
    ExactTotals totals;
    auto fill = [&](const QStringList &days, QVector<QStringList> &out) {
        for (const QString &day : days) {
            const QString date = queryYM + QStringLiteral("/") + day;
            query.bindValue(QStringLiteral(":Sal_Date"), date);
            if (!query.exec())
                throw KeluError(query.lastError().text());
            // Each day's result replaces dm.Tmp_Kel2, so after the loop it holds only the last day
            // read.
            dm.Tmp_Kel2 = RowSet::fromQuery(query);
            dm.Tmp_Kel2Open = true;
            // Every day line without a row reads "0", days a shorter month
            // lacks included; a row there (dates are text) is shown and
            // counted like any other day's.
            const QStringList cells = cellsOf(dm.Tmp_Kel2, sales);
            addToTotals(totals, cells, sales);
            out.append(cells);
        }
    };
    // One ExactTotals covers both grids, so the totals are over p1 and p2 together.
    fill(p1Days, g.p1);
    fill(p2Days, g.p2);
    g.totals = totals.toTotals();
    return g;
}

// Sorted by the Sal_Date text, which with zero-padded days is calendar order.
void openChartData(TDM &dm)
{
    dm.Tmp_Kel2 = dm.scratch().select(joinLines({QStringLiteral("select * from Tmp_Kel2 "), QStringLiteral("order by Sal_Date")}));
    dm.Tmp_Kel2Open = true;
}

// "01" to "16" and "17" to "31": 16 and 15 lines. Day 31 is always listed, and a missing day reads
// as zeros.
QStringList defaultP1Days() { return dayTexts(1, 16); }
QStringList defaultP2Days() { return dayTexts(17, 31); }

void Control::requestCancel()
{
    // The mutex keeps this from racing with setConnection swapping the connection pointer.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancel = true;
    // Stops the statement where it is, also while the server sorts, or the
    // connect; a server that no longer answers loses the connection.
    if (m_connection)
        m_connection->cancelWait();
}

// If a cancel was already requested when the worker attaches a connection, that connection is
// cancelled at once. This closes the gap between setting the flag and attaching. Passing nullptr
// on detach keeps requestCancel away from a closed connection.
void Control::setConnection(NamedConnection *connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection = connection;
    if (connection && m_cancel)
        connection->cancelWait();
}

namespace {
// The month's bills and returns, read beside the groups.
struct SalesRows
{
    // Copied from Input::sales; the worker reads bills and returns only when this is set.
    bool wanted = false;
    RowSet bills;
    RowSet returns;
};

// Streams the grouped month result into `days` on a connection of its own
// (a Qt connection belongs to its thread), then reads the bills and returns
// when wanted. Runs on the worker thread.
void streamGroups(const QString &connectionName, const QString &storePath, const ServerWait::Deadlines &deadlines,
                  const Statement &statement, DayAccumulator &days, std::atomic<int> &fetched, Control &control,
                  const QString &queryYM, SalesRows &sales)
{
    // Created, used and closed only on the worker thread, under a unique Qt connection name.
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("MonthSearch-")), connectionName, storePath);
    conn.setDeadlines(deadlines);
    // Its destructor runs on every exit, early return or exception alike. It detaches from Control
    // before closing, so a concurrent requestCancel cannot reach a connection that is closing.
    struct Detach
    {
        Control &control;
        NamedConnection &conn;
        ~Detach()
        {
            control.setConnection(nullptr);
            conn.close();
        }
    } detach{control, conn};
    control.setConnection(&conn);
    conn.connect();
    // A cancel that arrives during connect ends the worker before the statement runs.
    if (control.cancelRequested())
        return;
    // The enum values are the positions in columns, and StreamRow is read by them.
    enum { Date, Amount, Mch, Cls, Sales, Code };
    const QStringList columns{QStringLiteral("Sal_Date"), QStringLiteral("Sal_Amt2"), QStringLiteral("Mch_No"),
                              QStringLiteral("Class_No"), QStringLiteral("Sales_ID"), QStringLiteral("Co_Code")};
    // The callback returns false once a cancel is requested, and true after folding a row.
    conn.stream(statement.text(), statement.binds, true, columns, [&](const StreamRow &row) {
        if (control.cancelRequested())
            return false;
        days.addUnits(row.text(Date), row.text(Code), unitsOf(row.value(Amount)), row.text(Sales), row.text(Mch),
                      row.text(Cls));
        // Atomic because the calling thread polls it for progress. days itself is read only after
        // the join.
        fetched.fetch_add(1);
        return true;
    });
    // Bills and returns are read only when wanted, not cancelled, and at least one group came in;
    // with no groups, run() ends as NoData without them.
    if (sales.wanted && !control.cancelRequested() && fetched.load() > 0) {
        const Statement bills = billsStatement(queryYM);
        sales.bills = conn.select(bills.text(), bills.binds, true);
        const Statement returns = returnsStatement(queryYM);
        if (!control.cancelRequested())
            sales.returns = conn.select(returns.text(), returns.binds, true);
    }
}

// Runs the stream on a worker thread; this thread keeps its events going
// (the window repaints, takes Esc) and reports the groups read so far.
void fetchGroups(TDM &dm, const Statement &statement, DayAccumulator &days, int &groups, const Progress &progress,
                 Control &control, const QString &queryYM, SalesRows &sales)
{
    // The worker shares fetched and finished as atomics. error is written by the worker and read
    // only after the join. The connection parameters are copied here, so the worker never touches
    // dm.
    std::atomic<int> fetched{0};
    std::atomic_bool finished{false};
    std::exception_ptr error;
    const QString name = dm.PosServer.connectionName();
    const QString store = dm.PosServer.storePath();
    const ServerWait::Deadlines deadlines = dm.PosServer.deadlines();
    // It captures locals by reference; they stay valid because the join comes before this function
    // returns.
    std::thread worker([&] {
        try {
            streamGroups(name, store, deadlines, statement, days, fetched, control, queryYM, sales);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    });
    int reported = -1;
    // Events are processed for up to 50 ms, then the loop sleeps 5 ms, or 20 ms without an
    // application. Progress is (0, groups so far), reported only when the count changed.
    while (!finished.load()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(QCoreApplication::instance() ? 5 : 20));
        const int now = fetched.load();
        if (progress && now != reported) {
            progress(0, now);
            reported = now;
        }
    }
    worker.join();
    groups = fetched.load();
    // A worker error counts only without a cancel; a cancel that broke the statement or connection
    // ends as Cancelled, not as an error.
    if (error && !control.cancelRequested())
        std::rethrow_exception(error);
}
} // namespace

bool isSearchableMonth(const TDM &dm, const QString &month) { return month != dm.Blank_YM && isSafeMonth(month); }

Result run(TDM &dm, const Input &input, const Progress &progress, Control *control)
{
    Result result;
    // The month is refused before anything touches a database. Beyond the
    // empty field, anything but digits, blanks and "/" is refused too, since
    // the month stands in the statement as a literal.
    if (!isSearchableMonth(dm, input.month)) {
        result.outcome = Outcome::InvalidMonth;
        result.message = InvalidMonthText;
        return result;
    }
    result.queryYM = input.month;

    const Statement month = monthStatement(result.queryYM, input.filters);
    dm.SQL_List = month.lines;
    // The statement's connection: the main one must be up (and its errors
    // come first, as they always have).
    dm.PosServer.connect();
    dm.Pos_Master.clear();
    Control ownControl;
    // Without a caller's Control, a local one is used that nothing else can cancel.
    Control &ctl = control ? *control : ownControl;
    DayAccumulator days;
    SalesRows sales;
    sales.wanted = input.sales;
    fetchGroups(dm, month, days, result.groups, progress, ctl, result.queryYM, sales);
    // A cancel returns here, before the scratch store is touched.
    if (ctl.cancelRequested()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (progress && result.groups > 0)
        progress(result.groups, result.groups);

    // One transaction over all scratch work, so another instance sharing the
    // scratch directory cannot interleave its rows with ours.
    ScratchStore &store = dm.scratch();
    // Every step up to the commit is in this one transaction; any exception rolls back and is
    // rethrown.
    store.begin();
    try {
        // Called before the NoData check, so a search with no groups still commits it.
        dm.NewTable_Tmp_Kel2();
        if (result.groups == 0) {
            store.commit();
            result.outcome = Outcome::NoData;
            result.message = NoDataText;
            return result;
        }
        writeDays(dm, days.rows());
        // Dates that are no grid day of the month ("2003/01/5", "/32") stay
        // out of the grids, but are counted so no amount vanishes unnoticed.
        QSet<QString> gridDates;
        for (const QStringList *list : {&input.p1Days, &input.p2Days}) {
            for (const QString &day : *list)
                gridDates.insert(result.queryYM + QLatin1Char('/') + day);
        }
        qint64 strayUnits = 0;
        QStringList nonCalendar;
        // A date that is not a grid date is stray and its subtotal is added to strayUnits. A grid
        // date that Calendar::isCalendarDay rejects is still shown on its day line and only named
        // in the notes.
        for (const DayRow &row : days.rows()) {
            if (!gridDates.contains(row.salDate)) {
                ++result.strayDates;
                strayUnits += row.unitsA;
            } else if (!Calendar::isCalendarDay(row.salDate)) {
                nonCalendar << row.salDate;
            }
        }
        result.strayAmount = NumberFormat::fromUnits(strayUnits);
        nonCalendar.sort();
        // Notes are built from the stray counts just set and the sorted non-calendar dates.
        result.notes = notesOf(result, nonCalendar, input);
        if (input.sales) {
            // Read beside the groups, off the calling thread.
            dm.SQL_List = returnsStatement(result.queryYM).lines;
            // The bills and returns rows were read by the worker; the updates themselves run here,
            // inside the transaction.
            mergeRows(dm, sales.bills, billsUpdateLines());
            mergeRows(dm, sales.returns, returnsUpdateLines());
            dm.Pos_Master = sales.returns;
        }
        result.printable = dm.Tmp_Table.recordCount() > 0;
        // Runs after the writes and merges, so the cells include the sales figures.
        result.grids = fillGrids(dm, result.queryYM, input.p1Days, input.p2Days, input.sales);
        openChartData(dm);
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
    // Done is set only after the commit succeeded.
    result.outcome = Outcome::Done;
    return result;
}

QString salesFilterNote(const Filters &filters, bool sales)
{
    // Returns an empty text when sales is off or no filter is set; a filter of blanks counts as
    // set.
    if (!sales || (filters.cashier.isEmpty() && filters.reg.isEmpty() && filters.shift.isEmpty()))
        return QString();
    return SalesFilterText;
}

// Notes come in a fixed order: stray dates with their amount, then non-calendar dates, then the
// sales-filter note.
QStringList notesOf(const Result &result, const QStringList &nonCalendarDates, const Input &input)
{
    QStringList notes;
    if (result.strayDates > 0)
        notes << QStringLiteral("另有 %1 個日期不屬本月日期（金額 %2）未列入")
                     .arg(result.strayDates)
                     .arg(NumberFormat::general(result.strayAmount));
    if (!nonCalendarDates.isEmpty())
        notes << Calendar::nonCalendarNote(nonCalendarDates);
    const QString sales = salesFilterNote(input.filters, input.sales);
    if (!sales.isEmpty())
        notes << sales;
    return notes;
}

} // namespace MonthSearch
