#pragma once

#include "daydetail.h"

#include <QDialog>

class QTableWidget;

// The receipts behind one day's figure of the grids or the chart: receipt,
// time, cashier and name, register, shift, class and amount, sorted by time;
// the class totals at the foot; the day's takings per hour beside them.
// Amounts in NumberFormat::money. The list can be copied, or saved as a
// workbook or as CSV for spreadsheets (byte order mark, codes kept as text).
class TFDayDetail : public QDialog
{
    Q_OBJECT
public:
    // `salesText` is the day's sales figure of the grid when the sales
    // column is shown ("" otherwise); it is added below the receipts.
    TFDayDetail(const DayDetail::Detail &detail, const QString &salesText, QWidget *parent = nullptr);

    QTableWidget *receipts() const { return m_table; }
    QString footText() const;
    // The list as CSV, as copied.
    QString csv() const;
    QString savedText() const;
    // Saves the list under the dialog's headings: .xlsx as a workbook, any
    // other name as CSV for spreadsheets, and says where below the list.
    // False (after saying so) on failure.
    bool exportTo(const QString &path);

private:
    void copy();
    void save();

    DayDetail::Detail m_detail;
    QString m_salesText;
    QTableWidget *m_table = nullptr;
    class QLabel *m_foot = nullptr;
    class QLabel *m_saved = nullptr; // where the last export went
};
