#pragma once

#include "rowset.h"

#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>
#include <QVector>

class TDM;

// What the main window shows when the print starts: the texts are copied as
// they stand, edited grid cells included; nothing is recomputed.
struct PrintSnapshot
{
    static constexpr int Lines = 16;   // grid lines 1 to 16
    static constexpr int Columns = 6;  // day, Y, N, U, subtotal or S, subtotal

    QString month;       // MaskEdit1 as read (Blank_YM when empty)
    QString cashierCode; // Lab_No
    QString machine;     // Edit3
    QString shiftCode;   // Wrk_No
    bool salesColumn = false;
    // Lines 1 to 16 of P1SG and P2SG, columns 0 to 5 (missing cells are "").
    QVector<QStringList> left = emptyGrid();
    QVector<QStringList> right = emptyGrid();
    QString sumY, sumN, sumU, sumA, sumS; // Edit6, Edit7, Edit8, Edit9, Edit1

    static QVector<QStringList> emptyGrid();
    // The amount columns a print fills: 1 to 4, and 5 with the sales column.
    QVector<int> amountColumns() const;
    // Empty amount cells of grid line `line` (1 to 16) become "0", first in
    // the left grid, then in the right one. The window shows the zeros.
    void zeroFill(int line);
};

// The short-lived server table a print copies the grids into, named "TMP_"
// and the time of day. The texts of its statements are the print table's
// contract with the report templates, hence spelled out line by line.
class PrintTable
{
public:
    struct Column
    {
        QString name;
        bool isText;
        int width; // VARCHAR width, 0 for DOUBLE PRECISION
        QString line; // the line of the creation statement
    };
    // The 32 columns in table order.
    static const QVector<Column> &columns();
    static const Column *column(const QString &name); // case-insensitive

    // "TMP_" + HHmmss; empty for an invalid time.
    static QString nameAt(const QTime &time);
    // Exactly "TMP_" and a valid 24-hour time of six digits: the only form
    // that goes into statement text.
    static bool isValidName(const QString &name);
    // The name of the next second (after 23:59:59 comes 00:00:00).
    static QString nextName(const QString &name);

    static QStringList createLines(const QString &name);
    static QStringList insertLines(const QString &name, bool salesColumn);
    static QStringList readBackLines(const QString &name);
    static QString existsStatement(const QString &name);
    static QString dropStatement(const QString &name);
    // The display texts' statements; the codes are bound, not quoted in.
    static QStringList employeeLines(const QString &code);
    static QStringList shiftLines(const QString &code);

    // Statement lines joined the way a query's SQL text joins them.
    static QString joined(const QStringList &lines);

    struct DisplayTexts
    {
        QString cashierName; // "全  部" unless exactly one employee matches
        QString shiftName;   // "全  部" unless exactly one shift matches
        QString machine;     // "全  部" for an empty machine field
    };
    // Values of grid line `line` (1 to 16) by parameter name, every one a
    // text, the amounts as shown in the cells.
    static QVariantMap lineTexts(const PrintSnapshot &snapshot, int line, const DisplayTexts &texts);
    // Parameters of the insert that hold amounts.
    static QStringList amountParameters(bool salesColumn);

    static QString allText(); // "全  部"

    explicit PrintTable(TDM &dm);

    // Looks the cashier and the shift up through DM's EMPLOYEE and CDS_Name.
    DisplayTexts displayTexts(const PrintSnapshot &snapshot);

    // Creates the table under `firstName` or, when that name is taken (left
    // by an earlier print or made by another workstation in the same
    // second), under the next free name of the same form.
    void create(const QString &firstName);
    bool created() const { return m_created; }
    const QString &name() const { return m_name; }

    // Zero-fills and inserts grid lines 1 to 16. The amount texts are read
    // as numbers by the server: a text it cannot read fails the line with
    // the server's message.
    void insertRows(PrintSnapshot &snapshot, const DisplayTexts &texts);
    // The rows ordered by Sal_MM, as the server reports them.
    RowSet readBack();

    bool exists(const QString &name);
    // Existence test, then the drop; nothing happens when the table is gone.
    void drop();

private:
    QVector<double> serverNumbers(const QStringList &texts);

    TDM &m_dm;
    QString m_name;
    bool m_created = false;
};
