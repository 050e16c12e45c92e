#include "daydetail.h"

#include "namedconnection.h"
#include "numberformat.h"
#include "printjob.h"


namespace DayDetail {

MonthSearch::Statement statement(const QString &date, const MonthSearch::Filters &filters)
{
    MonthSearch::Statement s;
    s.binds.insert(QStringLiteral("Sal_Date"), date);
    const QString filterLine = MonthSearch::filterConditions(filters, s.binds, QStringLiteral("m."));
    s.lines = QStringList{
        QStringLiteral("select m.Sal_No, m.Sal_Time, m.Sales_ID, m.Mch_No, m.Class_No, m.Co_Code, m.REL_Sal, "),
        // A correlated first name: a code held by two employees must not
        // double the receipt.
        QStringLiteral("       (select first 1 e.EMPLOYEE_NAME from EMPLOYEE e where e.EMPLOYEE_ID = m.Sales_ID) AS CName "),
        QStringLiteral("from Pos_Master m "),
        QStringLiteral("Where  m.Sal_Date = ") + NamedConnection::textPlace(QStringLiteral("Sal_Date"), date),
        filterLine,
        QStringLiteral("order by m.Sal_Time, m.Sal_No"),
    };
    return s;
}

Detail read(NamedConnection &connection, const QString &date, const MonthSearch::Filters &filters)
{
    Detail d;
    d.date = date;
    const MonthSearch::Statement st = statement(date, filters);
    // Streamed: a busy day has thousands of receipts.
    enum { No, Time, Cashier, Reg, Shift, Code, Amount, Name };
    const QStringList columns{QStringLiteral("Sal_No"),  QStringLiteral("Sal_Time"), QStringLiteral("Sales_ID"),
                              QStringLiteral("Mch_No"),  QStringLiteral("Class_No"), QStringLiteral("Co_Code"),
                              QStringLiteral("REL_Sal"), QStringLiteral("CName")};
    connection.stream(st.text(), st.binds, true, columns, [&](const StreamRow &row) {
        Receipt rc;
        rc.number = row.text(No);
        rc.time = row.text(Time);
        rc.cashier = row.text(Cashier);
        rc.cashierName = row.text(Name);
        rc.reg = row.text(Reg);
        rc.shift = row.text(Shift);
        rc.code = row.text(Code);
        const QVariant amount = row.value(Amount);
        rc.noAmount = amount.isNull();
        rc.units = MonthSearch::unitsOf(amount);
        // Exactly "Y", "N" or "U", as the month search tells them apart.
        if (rc.code == QLatin1String("Y"))
            d.y += rc.units;
        else if (rc.code == QLatin1String("N"))
            d.n += rc.units;
        else if (rc.code == QLatin1String("U"))
            d.u += rc.units;
        else
            d.other += rc.units;
        d.a += rc.units;
        bool ok = false;
        const int hour = rc.time.left(2).toInt(&ok);
        if (ok && hour >= 0 && hour < 24 && rc.time.size() >= 2)
            d.perHour[hour] += rc.units;
        else
            d.noHour += rc.units;
        d.receipts.append(std::move(rc));
        return true;
    });
    return d;
}

ReportTable table(const Detail &detail)
{
    ReportTable t;
    t.caption = PrintJob::caption();
    t.context << QStringLiteral("日期: ") + detail.date;
    t.columns = QStringList{QStringLiteral("receipt"), QStringLiteral("time"), QStringLiteral("cashier"),
                            QStringLiteral("name"),    QStringLiteral("register"), QStringLiteral("shift"),
                            QStringLiteral("class"),   QStringLiteral("amount")};
    t.keyColumns = 7;
    for (const Receipt &r : detail.receipts) {
        t.rows << QVector<ReportTable::Cell>{
            ReportTable::Cell::textCell(r.number), ReportTable::Cell::textCell(r.time),
            ReportTable::Cell::textCell(r.cashier), ReportTable::Cell::textCell(r.cashierName),
            ReportTable::Cell::textCell(r.reg), ReportTable::Cell::textCell(r.shift),
            ReportTable::Cell::textCell(r.code),
            r.noAmount ? ReportTable::Cell::empty() : ReportTable::Cell::amount(r.units)};
    }
    auto foot = [&](const QString &label, qint64 units) {
        QVector<ReportTable::Cell> row(8);
        row[0] = ReportTable::Cell::textCell(label);
        row[7] = ReportTable::Cell::amount(units);
        t.rows << row;
    };
    foot(QStringLiteral("Y"), detail.y);
    foot(QStringLiteral("N"), detail.n);
    foot(QStringLiteral("U"), detail.u);
    if (detail.other != 0)
        foot(QStringLiteral("other"), detail.other);
    foot(QStringLiteral("total"), detail.a);
    return t;
}

} // namespace DayDetail
