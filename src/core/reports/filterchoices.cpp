/*
 * Builds one shop's lists for the cashier, register and shift filters, combines several shops'
 * lists, and uses them to turn typed filter text into codes. read fills the lists from the lookup
 * tables and the recent sale headers. merged joins many shops' lists into one list sorted by code.
 * resolved rewrites a filter only when exactly one code fits it. unrecognised then reports
 * whatever still names no entry, and the header says it takes the filters as resolved.
 */
#include "filterchoices.h"

#include "namedconnection.h"

#include <algorithm>

namespace FilterChoices {

namespace {

// Keeps each non-empty trimmed code only once, in the order the rows arrive. With a single column,
// every name is "". The duplicate check scans the list for each row, so the cost grows with the
// square of the row count.
QVector<Choice> codesAndNames(NamedConnection &connection, const QString &sql, const QStringList &columns)
{
    QVector<Choice> out;
    connection.stream(sql, {}, false, columns, [&](const StreamRow &row) {
        const QString code = row.text(0).trimmed();
        if (code.isEmpty())
            return true;
        const QString name = columns.size() > 1 ? row.text(1).trimmed() : QString();
        // A code held twice keeps its first name, as the lookups do.
        if (std::none_of(out.cbegin(), out.cend(), [&](const Choice &c) { return c.first == code; }))
            out << Choice(code, name);
        return true;
    });
    return out;
}

// The one entry `fits` picks out, else "".
template <typename Fits>
QString onlyFit(const QVector<Choice> &list, Fits fits)
{
    // Several entries with the same code count as one fit, but two different codes give "". For
    // example, registers "001" and "01" both read as 1, so a typed "1" resolves to nothing and
    // stays as typed.
    QString found;
    for (const Choice &c : list) {
        if (!fits(c))
            continue;
        if (!found.isEmpty() && found != c.first)
            return {};
        found = c.first;
    }
    return found;
}

bool isCode(const QVector<Choice> &list, const QString &typed)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const Choice &c) { return c.first == typed; });
}

} // namespace

Choices read(NamedConnection &connection, const QDate &lastMonth)
{
    Choices c;
    c.cashiers = codesAndNames(connection,
                               QStringLiteral("select EMPLOYEE_ID, EMPLOYEE_NAME from EMPLOYEE order by EMPLOYEE_ID"),
                               {QStringLiteral("EMPLOYEE_ID"), QStringLiteral("EMPLOYEE_NAME")});
    c.shifts = codesAndNames(connection, QStringLiteral("select Wrk_No, Wrk_Name from WRK_ITEM order by Wrk_No"),
                             {QStringLiteral("Wrk_No"), QStringLiteral("Wrk_Name")});
    // Both ends are built from day 1, so addMonths never clamps the day. For a lastMonth in
    // 2003/03, first is 2003/01/01 and last is 2003/03/31.
    const QDate first = QDate(lastMonth.year(), lastMonth.month(), 1).addMonths(-2);
    const QDate last = QDate(lastMonth.year(), lastMonth.month(), 1).addMonths(1).addDays(-1);
    // Dates are text "YYYY/MM/DD": literals of our own making, so the
    // index on the date is used as the month statement uses it.
    c.registers = codesAndNames(connection,
                                QStringLiteral("select distinct Mch_No from Pos_Master where Sal_Date between '%1' and '%2' "
                                               "order by Mch_No")
                                    .arg(first.toString(QStringLiteral("yyyy/MM/dd")), last.toString(QStringLiteral("yyyy/MM/dd"))),
                                {QStringLiteral("Mch_No")});
    return c;
}

MonthSearch::Filters resolved(const MonthSearch::Filters &typed, const Choices &choices)
{
    MonthSearch::Filters f = typed;
    // Names are tried only when the text is not already a code, so a code that happens to equal
    // another cashier's name stays that code.
    if (!f.cashier.isEmpty() && !isCode(choices.cashiers, f.cashier)) {
        const QString byName = onlyFit(choices.cashiers, [&](const Choice &c) { return c.second == f.cashier; });
        if (!byName.isEmpty())
            f.cashier = byName;
    }
    if (!f.reg.isEmpty() && !isCode(choices.registers, f.reg)) {
        // When the typed text is not a number, the test fails for every register, onlyFit gives
        // "", and the text is left as typed.
        bool typedNumber = false;
        const qlonglong n = f.reg.toLongLong(&typedNumber);
        const QString byNumber = onlyFit(choices.registers, [&](const Choice &c) {
            bool ok = false;
            return typedNumber && c.first.toLongLong(&ok) == n && ok;
        });
        if (!byNumber.isEmpty())
            f.reg = byNumber;
    }
    if (!f.shift.isEmpty() && !isCode(choices.shifts, f.shift)) {
        // A typed "a" picks the shift "A". If both "A" and "a" exist, they are different codes, so
        // nothing is picked.
        const QString byCase = onlyFit(choices.shifts, [&](const Choice &c) {
            return c.first.compare(f.shift, Qt::CaseInsensitive) == 0;
        });
        if (!byCase.isEmpty())
            f.shift = byCase;
    }
    return f;
}

// Pairs are compared whole, so a code that two shops name differently appears twice. stable_sort
// keeps the first-seen order among those, and codes sort as text, so "10" comes before "9".
Choices merged(const QVector<Choices> &shops)
{
    Choices all;
    auto add = [](QVector<Choice> &to, const QVector<Choice> &from) {
        for (const Choice &c : from) {
            if (!to.contains(c))
                to << c;
        }
    };
    for (const Choices &one : shops) {
        add(all.cashiers, one.cashiers);
        add(all.registers, one.registers);
        add(all.shifts, one.shifts);
    }
    auto byCode = [](const Choice &a, const Choice &b) { return a.first < b.first; };
    std::stable_sort(all.cashiers.begin(), all.cashiers.end(), byCode);
    std::stable_sort(all.registers.begin(), all.registers.end(), byCode);
    std::stable_sort(all.shifts.begin(), all.shifts.end(), byCode);
    return all;
}

QStringList unrecognised(const MonthSearch::Filters &f, const Choices &choices)
{
    QStringList out;
    const struct
    {
        const QString &typed;
        const QVector<Choice> &list;
        const char *word;
    } filters[] = {{f.cashier, choices.cashiers, "收銀員"}, {f.reg, choices.registers, "機台"}, {f.shift, choices.shifts, "班別"}};
    for (const auto &one : filters) {
        // An empty list is never judged, so a shop whose registers could not be listed reports no
        // unknown register.
        if (!one.typed.isEmpty() && !one.list.isEmpty() && !isCode(one.list, one.typed))
            out << QStringLiteral("%1「%2」").arg(QString::fromUtf8(one.word), one.typed);
    }
    return out;
}

} // namespace FilterChoices
