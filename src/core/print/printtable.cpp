/*
 * Builds and runs the statements of the short-lived print table. PrintSnapshot's helpers make
 * empty 16×6 grids and fill empty amount cells with "0". PrintTable's static functions produce
 * statement texts and per-line parameter maps. The instance methods run them on DM's PosServer
 * connection: displayTexts looks up names and checks code widths, create finds a free TMP_ name,
 * insertRows fills the 16 lines in one transaction, readBack selects them, and drop removes the
 * table. insertRows and readBack use the name set by create, and drop acts only after a successful
 * create. exists and create refuse names that isValidName rejects before they reach statement
 * text.
 */
#include "printtable.h"

#include "calendar.h"

#include "keluerror.h"
#include "udm.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <algorithm>

namespace {
// Tried names of one print: every second of the day at most once.
constexpr int SecondsPerDay = 24 * 60 * 60;

PrintTable::Column textColumn(const char *name, int width, const char *line)
{
    return {QLatin1String(name), true, width, QLatin1String(line)};
}

PrintTable::Column doubleColumn(const char *name, const char *line)
{
    return {QLatin1String(name), false, 0, QLatin1String(line)};
}

// `line` is 1-based, so cell(grid, 1, 0) is grid[0][0]. A line or column out of range, or a short
// row, gives a null QString instead of failing.
QString cell(const QVector<QStringList> &grid, int line, int column)
{
    return grid.value(line - 1).value(column);
}

} // namespace

QVector<QStringList> PrintSnapshot::emptyGrid()
{
    QStringList line;
    for (int c = 0; c < Columns; ++c)
        line << QString();
    return QVector<QStringList>(Lines, line);
}

QVector<int> PrintSnapshot::amountColumns() const
{
    // Column 5 is the subtotal only with the sales column, where column 4 holds S. Without it,
    // column 4 is the subtotal and column 5 is not filled.
    return salesColumn ? QVector<int>{1, 2, 3, 4, 5} : QVector<int>{1, 2, 3, 4};
}

void PrintSnapshot::zeroFill(int line)
{
    for (QVector<QStringList> *grid : {&left, &right}) {
        // The grid grows to at least `line` lines so that index line - 1 exists. New lines start
        // empty and are padded to six cells just below; `line` must be at least 1.
        if (grid->size() < line)
            grid->resize(line);
        QStringList &cells = (*grid)[line - 1];
        while (cells.size() < Columns)
            cells << QString();
        // Every line of both grids, the right grid's sixteenth (no day) and
        // days a shorter month lacks included: the report's form has a
        // place for each. The day cell is left as it is.
        for (int c : amountColumns()) {
            // Only empty cells change: a cell reading "abc" stays and is later refused by the
            // server in serverNumbers.
            if (cells.at(c).isEmpty())
                cells[c] = QStringLiteral("0");
        }
    }
}

const QVector<PrintTable::Column> &PrintTable::columns()
{
    // Built once on first use. Each line text is that column's exact line in the creation
    // statement, and the last one closes the parenthesis that createLines opens. The widths drive
    // the name cutting and the length checks in displayTexts.
    static const QVector<Column> cols = {
        textColumn("Sal_Date", 10, "Sal_Date     VARCHAR(10),"),
        textColumn("Lab_No", 6, "Lab_No       VARCHAR(6),"),
        textColumn("Mch_No", 6, "Mch_No       VARCHAR(6),"),
        textColumn("Wrk_No", 6, "Wrk_No       VARCHAR(6),"),
        textColumn("Sal_YM", 10, "Sal_YM       VARCHAR(10),"),
        textColumn("Sal_MM", 2, "Sal_MM       VARCHAR(2),"),
        doubleColumn("Rel_RcvY", "Rel_RcvY     DOUBLE PRECISION,"),
        doubleColumn("Rel_RcvN", "Rel_RcvN     DOUBLE PRECISION,"),
        doubleColumn("Rel_RcvU", "Rel_RcvU     DOUBLE PRECISION,"),
        doubleColumn("Rel_RcvA", "Rel_RcvA     DOUBLE PRECISION,"),
        doubleColumn("Rel_RcvS", "Rel_RcvS     DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv", "Rel_Rcv      DOUBLE PRECISION,"),
        doubleColumn("Rel_Ave", "Rel_Ave      DOUBLE PRECISION,"),
        textColumn("Sal_MM2", 2, "Sal_MM2      VARCHAR(2),"),
        doubleColumn("Rel_Rcv2Y", "Rel_Rcv2Y    DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv2N", "Rel_Rcv2N    DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv2U", "Rel_Rcv2U    DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv2A", "Rel_Rcv2A    DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv2S", "Rel_Rcv2S     DOUBLE PRECISION,"),
        doubleColumn("Rel_Rcv2", "Rel_Rcv2     DOUBLE PRECISION,"),
        doubleColumn("Rel_Ave2", "Rel_Ave2     DOUBLE PRECISION,"),
        doubleColumn("Rel_SumY", "Rel_SumY     DOUBLE PRECISION,"),
        doubleColumn("Rel_SumN", "Rel_SumN     DOUBLE PRECISION,"),
        doubleColumn("Rel_SumU", "Rel_SumU     DOUBLE PRECISION,"),
        doubleColumn("Rel_SumA", "Rel_SumA     DOUBLE PRECISION,"),
        doubleColumn("Rel_SumS", "Rel_SumS      DOUBLE PRECISION,"),
        textColumn("CName", 8, "CName        VARCHAR(8),"),
        textColumn("Wrk_Name", 30, "Wrk_Name     VARCHAR(30),"),
        textColumn("Cst_Name", 30, "Cst_Name     VARCHAR(30),"),
        textColumn("Cst_QTY", 8, "Cst_QTY      VARCHAR(8),"),
        textColumn("Ave", 8, "Ave          VARCHAR(8),"),
        textColumn("Sum_amt", 8, "Sum_amt      VARCHAR(8))"),
    };
    return cols;
}

const PrintTable::Column *PrintTable::column(const QString &name)
{
    // The pointer points into the static vector and stays valid for the program's life.
    // displayTexts dereferences it unchecked, which holds only for names listed here.
    for (const Column &c : columns()) {
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QString PrintTable::allText() { return QStringLiteral("全  部"); }

QString PrintTable::nameAt(const QTime &time)
{
    if (!time.isValid())
        return QString();
    // For example, 09:30:15 gives "TMP_093015".
    return QStringLiteral("TMP_") + time.toString(QStringLiteral("HHmmss"));
}

bool PrintTable::isValidName(const QString &name)
{
    // \A and \z anchor the whole text, so a trailing newline or an hour of 24 fails.
    static const QRegularExpression form(QStringLiteral("\\ATMP_([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9]\\z"));
    return form.match(name).hasMatch();
}

QString PrintTable::nextName(const QString &name)
{
    // mid(4) skips "TMP_". addSecs wraps at midnight, so "TMP_235959" gives "TMP_000000". A name
    // that does not parse gives an invalid time and therefore an empty name.
    const QTime t = QTime::fromString(name.mid(4), QStringLiteral("HHmmss"));
    return nameAt(t.addSecs(1));
}

QStringList PrintTable::createLines(const QString &name)
{
    QStringList lines{QStringLiteral("CREATE TABLE ") + name + QStringLiteral(" (")};
    for (const Column &c : columns())
        lines << c.line;
    return lines;
}

QStringList PrintTable::insertLines(const QString &name, bool salesColumn)
{
    QStringList lines;
    // The column list and VALUES follow one order. Each optional S line ends in a comma, so the
    // list stays well formed either way. Rel_Rcv, Rel_Ave, Rel_Rcv2, Rel_Ave2, Cst_Name, Cst_QTY,
    // Ave and Sum_amt are not listed, nor are the S columns without sales; those stay null.
    lines << QStringLiteral("INSERT INTO ") + name
                 + QStringLiteral(" (Sal_Date,Sal_YM,Lab_No,Mch_No,Wrk_No,Sal_MM,Rel_RcvY,Rel_RcvN,Rel_RcvU,");
    lines << QStringLiteral("Rel_RcvA,");
    if (salesColumn)
        lines << QStringLiteral("Rel_RcvS,");
    lines << QStringLiteral("Sal_MM2,Rel_Rcv2Y,Rel_Rcv2N,Rel_Rcv2U,Rel_Rcv2A,");
    if (salesColumn)
        lines << QStringLiteral("Rel_Rcv2S,");
    lines << QStringLiteral("Rel_SumY,Rel_SumN,Rel_SumU,Rel_SumA,");
    if (salesColumn)
        lines << QStringLiteral("Rel_SumS,");
    lines << QStringLiteral("CName,Wrk_Name)");
    lines << QStringLiteral("VALUES (:Sal_Date,:Sal_YM,:Lab_No,:Mch_No,:Wrk_No,:Sal_MM,:Rel_RcvY,:Rel_RcvN,:Rel_RcvU,");
    lines << QStringLiteral(":Rel_RcvA,");
    if (salesColumn)
        lines << QStringLiteral(":Rel_RcvS,");
    lines << QStringLiteral(":Sal_MM2,:Rel_Rcv2Y,:Rel_Rcv2N,:Rel_Rcv2U,:Rel_Rcv2A,");
    if (salesColumn)
        lines << QStringLiteral(":Rel_Rcv2S,");
    lines << QStringLiteral(":Rel_SumY,:Rel_SumN,:Rel_SumU,:Rel_SumA,");
    if (salesColumn)
        lines << QStringLiteral(":Rel_SumS,");
    lines << QStringLiteral(":CName,:Wrk_Name)");
    return lines;
}

QStringList PrintTable::readBackLines(const QString &name)
{
    // Sal_MM is VARCHAR, so the order is textual: "10" sorts before "9".
    return {QStringLiteral("select * from ") + name + QStringLiteral(" "), QStringLiteral("order by Sal_MM")};
}

QString PrintTable::existsStatement(const QString &name)
{
    // The name goes straight into the literal, which is why exists checks isValidName first.
    // RDB$RELATION_NAME is a blank-padded CHAR, hence the trim in exists.
    return QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") + name
           + QStringLiteral("' ");
}

// No check here; dropLeftovers passes names filtered by read, and drop passes a name that exists
// has checked.
QString PrintTable::dropStatement(const QString &name) { return QStringLiteral("DROP TABLE ") + name; }

QStringList PrintTable::employeeLines(const QString &code)
{
    return {QStringLiteral("select * from EMPLOYEE "),
            QStringLiteral("Where  EMPLOYEE_ID =") + NamedConnection::textPlace(QStringLiteral("EMPLOYEE_ID"), code),
            QStringLiteral("order by EMPLOYEE_ID")};
}

QStringList PrintTable::shiftLines(const QString &code)
{
    return {QStringLiteral("select * from WRK_ITEM "),
            QStringLiteral("Where  Wrk_No =") + NamedConnection::textPlace(QStringLiteral("Wrk_No"), code),
            QStringLiteral("order by Wrk_No")};
}

QString PrintTable::joined(const QStringList &lines) { return TDM::linesText(lines); }

// insertRows uses this list to decide, per parameter, between a null and a server-read number.
QStringList PrintTable::amountParameters(bool salesColumn)
{
    QStringList names{QStringLiteral("Rel_RcvY"), QStringLiteral("Rel_RcvN"), QStringLiteral("Rel_RcvU"),
                      QStringLiteral("Rel_RcvA")};
    if (salesColumn)
        names << QStringLiteral("Rel_RcvS");
    names << QStringLiteral("Rel_Rcv2Y") << QStringLiteral("Rel_Rcv2N") << QStringLiteral("Rel_Rcv2U")
          << QStringLiteral("Rel_Rcv2A");
    if (salesColumn)
        names << QStringLiteral("Rel_Rcv2S");
    names << QStringLiteral("Rel_SumY") << QStringLiteral("Rel_SumN") << QStringLiteral("Rel_SumU")
          << QStringLiteral("Rel_SumA");
    if (salesColumn)
        names << QStringLiteral("Rel_SumS");
    return names;
}

QVariantMap PrintTable::lineTexts(const PrintSnapshot &s, int line, const DisplayTexts &texts)
{
    // Non-null empty texts, so an empty code or day stays empty text, not null.
    auto text = [](const QString &v) { return QVariant(v.isNull() ? QStringLiteral("") : v); };
    // The left grid's column 0 gives both Sal_Date and Sal_MM: day "7" makes Sal_Date the month
    // text followed by "/7". The right grid's column 0 gives Sal_MM2.
    const QString day = cell(s.left, line, 0);
    QVariantMap v;
    v.insert(QStringLiteral("Sal_Date"), text(s.month + QLatin1Char('/') + day));
    v.insert(QStringLiteral("Sal_YM"), text(s.month));
    v.insert(QStringLiteral("Lab_No"), text(s.cashierCode));
    v.insert(QStringLiteral("Mch_No"), text(texts.machine));
    v.insert(QStringLiteral("Wrk_No"), text(s.shiftCode));
    v.insert(QStringLiteral("Sal_MM"), text(day));
    v.insert(QStringLiteral("Rel_RcvY"), text(cell(s.left, line, 1)));
    v.insert(QStringLiteral("Rel_RcvN"), text(cell(s.left, line, 2)));
    v.insert(QStringLiteral("Rel_RcvU"), text(cell(s.left, line, 3)));
    // The subtotal is column 5 with sales and column 4 without, so Rel_RcvA always gets the
    // subtotal.
    v.insert(QStringLiteral("Rel_RcvA"), text(cell(s.left, line, s.salesColumn ? 5 : 4)));
    v.insert(QStringLiteral("Sal_MM2"), text(cell(s.right, line, 0)));
    v.insert(QStringLiteral("Rel_Rcv2Y"), text(cell(s.right, line, 1)));
    v.insert(QStringLiteral("Rel_Rcv2N"), text(cell(s.right, line, 2)));
    v.insert(QStringLiteral("Rel_Rcv2U"), text(cell(s.right, line, 3)));
    v.insert(QStringLiteral("Rel_Rcv2A"), text(cell(s.right, line, s.salesColumn ? 5 : 4)));
    v.insert(QStringLiteral("Rel_SumY"), text(s.sumY));
    v.insert(QStringLiteral("Rel_SumN"), text(s.sumN));
    v.insert(QStringLiteral("Rel_SumU"), text(s.sumU));
    v.insert(QStringLiteral("Rel_SumA"), text(s.sumA));
    // Without sales the S keys are absent, matching insertLines, which then has no placeholders
    // for them.
    if (s.salesColumn) {
        v.insert(QStringLiteral("Rel_RcvS"), text(cell(s.left, line, 4)));
        v.insert(QStringLiteral("Rel_Rcv2S"), text(cell(s.right, line, 4)));
        v.insert(QStringLiteral("Rel_SumS"), text(s.sumS));
    }
    v.insert(QStringLiteral("CName"), text(texts.cashierName));
    v.insert(QStringLiteral("Wrk_Name"), text(texts.shiftName));
    return v;
}

PrintTable::PrintTable(TDM &dm) : m_dm(dm) {}

PrintTable::DisplayTexts PrintTable::displayTexts(const PrintSnapshot &snapshot)
{
    auto code = [](const QString &v) { return QVariant(v.isNull() ? QStringLiteral("") : v); };
    DisplayTexts texts;

    // SQL_List is cleared first; otherwise sqlText would join the previous query's lines into this
    // one.
    m_dm.SQL_List.clear();
    m_dm.SQL_List << employeeLines(snapshot.cashierCode);
    m_dm.openDataset(m_dm.EMPLOYEE, m_dm.sqlText(), {{QStringLiteral("EMPLOYEE_ID"), code(snapshot.cashierCode)}});
    // No match or several matches, as for an empty code, give allText.
    texts.cashierName = m_dm.EMPLOYEE.count() == 1 ? m_dm.EMPLOYEE.text(0, QStringLiteral("EMPLOYEE_NAME")) : allText();

    m_dm.SQL_List.clear();
    m_dm.SQL_List << shiftLines(snapshot.shiftCode);
    m_dm.openDataset(m_dm.CDS_Name, m_dm.sqlText(), {{QStringLiteral("Wrk_No"), code(snapshot.shiftCode)}});
    texts.shiftName = m_dm.CDS_Name.count() == 1 ? m_dm.CDS_Name.text(0, QStringLiteral("Wrk_Name")) : allText();

    texts.machine = snapshot.machine.isEmpty() ? allText() : snapshot.machine;

    // Names are cut to their columns, as a printed form would; a code that
    // does not fit cannot be printed truthfully and is refused by name.
    texts.cashierName = texts.cashierName.left(column(QStringLiteral("CName"))->width);
    texts.shiftName = texts.shiftName.left(column(QStringLiteral("Wrk_Name"))->width);
    const struct
    {
        const char *what;
        const char *field;
        QString value;
    } codes[] = {{"cashier code", "Lab_No", snapshot.cashierCode},
                 {"register", "Mch_No", texts.machine},
                 {"shift code", "Wrk_No", snapshot.shiftCode}};
    for (const auto &c : codes) {
        const int width = column(QLatin1String(c.field))->width;
        // size() counts UTF-16 units. A seven-character cashier code against Lab_No's width of 6
        // throws, while allText's four characters fit Mch_No.
        if (c.value.size() > width)
            throw KeluError(QStringLiteral("The %1 \"%2\" is too long for the print table's column %3 (at most %4 "
                                           "characters)")
                                .arg(QLatin1String(c.what), c.value, QLatin1String(c.field))
                                .arg(width));
    }
    return texts;
}

bool PrintTable::exists(const QString &name)
{
    if (!isValidName(name))
        throw KeluError(QStringLiteral("Invalid print table name: %1").arg(name));
    const RowSet rows = m_dm.PosServer.select(existsStatement(name));
    return !rows.isEmpty() && !rows.value(0, 0).toString().trimmed().isEmpty();
}

void PrintTable::create(const QString &firstName)
{
    if (!isValidName(firstName))
        throw KeluError(QStringLiteral("Invalid print table name: %1").arg(firstName));
    QString candidate = firstName;
    // There are at most 86400 tries, one per second of the day, so after wrapping past midnight
    // every name has been tested once.
    for (int tried = 0; tried < SecondsPerDay; ++tried, candidate = nextName(candidate)) {
        if (exists(candidate))
            continue;
        try {
            // If the create fails and the name now exists, the next name is tried. Otherwise the
            // server's error is rethrown unchanged.
            m_dm.PosServer.exec(joined(createLines(candidate)));
        } catch (const KeluError &) {
            // Another workstation may have taken the name since the test.
            if (exists(candidate))
                continue;
            throw;
        }
        // m_name and m_created are set only after a successful create; drop relies on m_created.
        m_name = candidate;
        m_created = true;
        return;
    }
    throw KeluError(QStringLiteral("No free name for the print table"));
}

QVector<double> PrintTable::serverNumbers(const QStringList &texts)
{
    // Qt's driver turns a text bound to a DOUBLE PRECISION parameter into a
    // number itself, reading letters as 0. Here the parameters are texts, so
    // the server does the reading and reports what it cannot read.
    // The conversion error comes with the fetch, which select() reports.
    QStringList casts;
    QVariantMap binds;
    for (int i = 0; i < texts.size(); ++i) {
        const QString place = QStringLiteral("A%1").arg(i);
        // The inner cast makes the parameter a text, and the outer cast makes the server read it.
        // With texts {"12", "abc"}, parameters A0 and A1 are bound and the select fails on "abc"
        // with the server's conversion message.
        casts << QStringLiteral("CAST(CAST(:%1 AS VARCHAR(1000)) AS DOUBLE PRECISION)").arg(place);
        binds.insert(place, texts.at(i).isNull() ? QStringLiteral("") : texts.at(i));
    }
    const RowSet row = m_dm.PosServer.select(QStringLiteral("SELECT ") + casts.join(QStringLiteral(", "))
                                             + QStringLiteral(" FROM RDB$DATABASE"),
                                             binds);
    QVector<double> numbers;
    for (int i = 0; i < texts.size(); ++i)
        numbers << row.value(0, i).toDouble();
    return numbers;
}

void PrintTable::insertRows(PrintSnapshot &snapshot, const DisplayTexts &texts)
{
    const QString statement = joined(insertLines(m_name, snapshot.salesColumn));
    const QStringList amounts = amountParameters(snapshot.salesColumn);
    // One transaction for the 16 lines: the table fills completely or not
    // at all, and a database with forced writes flushes once, not 16 times.
    QSqlDatabase db = m_dm.PosServer.database();
    // The transaction is on PosServer's own QSqlDatabase, the connection its exec runs on.
    if (!db.transaction())
        throw KeluError(db.lastError().text());
    try {
        for (int line = 1; line <= PrintSnapshot::Lines; ++line) {
            // Zero-filling comes before lineTexts so that the insert sees the zeros. A rollback
            // does not undo them in the snapshot.
            snapshot.zeroFill(line);
            QVariantMap values = lineTexts(snapshot, line, texts);
            // Blank cells (no such day) go in as null and print blank.
            QStringList amountTexts;
            QStringList filled;
            for (const QString &p : amounts) {
                const QString t = values.value(p).toString();
                // After zeroFill the grid amounts are all filled, so the texts found empty here
                // are the sums (Rel_SumY and the rest) left empty in the window. They are bound as
                // typed double nulls.
                if (t.isEmpty()) {
                    values.insert(p, QVariant(QMetaType::fromType<double>()));
                } else {
                    amountTexts << t;
                    filled << p;
                }
            }
            // All filled amounts of a line take one server round trip, which is skipped when none
            // is filled.
            const QVector<double> numbers = filled.isEmpty() ? QVector<double>() : serverNumbers(amountTexts);
            for (int i = 0; i < filled.size(); ++i)
                values.insert(filled.at(i), numbers.at(i));
            m_dm.PosServer.exec(statement, values);
        }
    } catch (...) {
        // Any exception, from the server or elsewhere, rolls back and leaves unchanged.
        db.rollback();
        throw;
    }
    if (!db.commit()) {
        // The error text is taken before rollback, which could replace lastError.
        const QString text = db.lastError().text();
        db.rollback();
        throw KeluError(text);
    }
}

RowSet PrintTable::readBack()
{
    // The list is cleared so that only the read-back lines form sqlText.
    m_dm.SQL_List.clear();
    m_dm.SQL_List << readBackLines(m_name);
    return m_dm.PosServer.select(m_dm.sqlText());
}

void PrintTable::drop()
{
    // A drop without a create, or a second drop, does nothing.
    if (!m_created)
        return;
    // If exec throws, m_created stays true, so a later drop tries again.
    if (exists(m_name))
        m_dm.PosServer.exec(dropStatement(m_name));
    m_created = false;
}
