#pragma once

#include "edllloaderror.h"
#include "keluerror.h"
#include "monthsearch.h"
#include "reportpipeline.h"
#include "reporttable.h"
#include "rowset.h"
#include "salesanalysis.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>

#include <optional>

QT_BEGIN_NAMESPACE
class QChartView;
class QDialog;
class QTableWidget;
class QTableWidgetItem;
namespace Ui {
class TFPos_Kelu;
}
QT_END_NAMESPACE

class TDM;
class TDataModPub;
namespace Why {
struct Result;
}
namespace MonthSearch {
class Control;
}

// The main window: daily takings of the cash registers for one month.
// The handlers keep the names of the events they serve; those of the search
// and chart live in uposkelu_search.cpp, printing in uposkelu_print.cpp.
class TFPos_Kelu : public QMainWindow
{
    Q_OBJECT
public:
    TFPos_Kelu(TDM &dm, TDataModPub &pub, QWidget *parent = nullptr);
    ~TFPos_Kelu() override;

    TDM &DM;
    TDataModPub &DataModPub;
    Ui::TFPos_Kelu *ui;

    // Title of the reports, from the suite's parameter table.
    QString RepTitle;
    // Month text of the last search that passed the month check.
    QString QueryYM;
    // The search whose figures the grids and totals show: a print reports
    // this month with these filters and sales column, never texts typed
    // since. Unset until a search succeeds.
    struct ShownSearch
    {
        QString month;
        MonthSearch::Filters filters;
        bool sales = false;
        // The day texts of the grids' rows and the cells and totals the
        // search wrote into them: what Ctrl+E saves, whatever the clear
        // button or the sales box did to the grids since.
        QStringList days;
        MonthSearch::Grids grids;
        // The connection and its store the search read: a page over the
        // search reads the same shop.
        QString connection;
        QString store;
    };
    std::optional<ShownSearch> Shown;
    // Whether the shown figures may be printed (a successful search found
    // data); the print button also needs the sales column as searched.
    bool ShownPrintable = false;
    // The comparison page (a third page) and the day's receipts.
    QWidget *ComparePage = nullptr;
    QTableWidget *CompareGrid = nullptr;
    QChartView *CompareChart = nullptr;
    QPointer<QDialog> DayDetailWindow;
    void fillComparison();
    // 每日概況: receipts, average ticket, weekday and unusual days.
    QWidget *DayFiguresPage = nullptr;
    QTableWidget *DayFiguresGrid = nullptr;
    QChartView *DayFiguresChart = nullptr;
    void fillDayFigures();
    // 銷售分析: what sold, when and by whom over the shown search's month
    // and filters (SalesAnalysis), with a chart fit for each view.
    QWidget *SalesPage = nullptr;
    QTableWidget *SalesGrid = nullptr;
    void fillSales();
    // The view as read (its columns' short names), before any sort.
    ReportTable salesTable() const { return m_salesTable; }
    // The view saved as .xlsx or .csv by the file's type, under Chinese
    // headings; false (after saying so) on failure.
    bool exportSales(const QString &path);
    // The month as shown: the shown search's heading, its grid rows (a day
    // the month lacks and that holds nothing is left out) and its totals,
    // read from what the search wrote into the grids, not from the server.
    ReportTable shownTable() const;
    // The same saved as .xlsx or .csv by the file's type; false (after
    // saying so) on failure.
    bool exportShown(const QString &path);
    void exportClick();
    void openDayDetailFor(const QString &day, QTableWidget *grid = nullptr, int row = -1);

    // The running server read (the search, a page's figures, the receipts),
    // while one runs: Esc and a close cancel it (BusyGuard).
    MonthSearch::Control *Searching = nullptr;
    // A close came while a read ran: it was cancelled, close when it ends.
    bool CloseAfterRead = false;
    void updatePrintButton();
    // The status line's note of which month the figures are, of a search
    // that failed since, and of anything the figures leave out.
    void showShownMonth(const QString &failedMonth = {}, const QString &note = {});
    // The chart on the chart page; made by setupSearchPage().
    QChartView *DBChart1 = nullptr;
    // Printing: the name of the last print table and its rows read back.
    QString TableName;
    RowSet ClientDataSet1;

    // printing
    // Where a print loads the previewer library and writes the chart bitmap,
    // and the clock that names its table. Empty means the program's own;
    // tests point them elsewhere.
    QString PreviewerLibrary;
    QString ChartBitmapPath;
    std::function<QTime()> PrintClock;
    // end of printing

    // Window and frame.
    void FormShow();
    void SpeedButtonF5Click();
    void SpeedButtonESCClick();
    void FormClose();
    // Key preview: the window sees every key before the focused control.
    void FormKeyDown(QObject *Sender, int Key, Qt::KeyboardModifiers Shift);
    void FormKeyPress(QObject *Sender, QChar Key);
    void fcImageBtn33Click();

    // Cashier and shift lookups, employee picker.
    void Lab_NoKeyPress(QObject *Sender, QChar Key);
    // The name of the cashier code in Lab_No into CName; a code not found
    // is said in its box. The caller moves the focus.
    enum class CashierLookup { Empty, Found, NotFound, Failed };
    CashierLookup lookUpCashier();
    void Lab_NoKeyDown(QObject *Sender, int Key, Qt::KeyboardModifiers Shift);
    void Wrk_NoKeyPress(QObject *Sender, QChar Key);
    void Wrk_NameClick();
    void fcImageBtn40Click();

    // 連線設定 (F9): opens by itself when the start could not connect.
    void openConnectionSettings(const QString &reason = {});

    // Search, chart and sales column (uposkelu_search.cpp).
    void SpeedButton1Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    void showSeriesState();
    void SpeedButton7Click();
    void bsSkinCheckRadioBox1Click();
    // Printing (uposkelu_print.cpp).
    void SpeedButton2Click();

    // The month field's text as the masked edit gives it ("    /  " when empty).
    QString monthText() const;

    // The cell of a day grid, made when missing with the look of its place:
    // row 0 and column 0 are the fixed headings, grey and not editable.
    static QTableWidgetItem *gridCell(QTableWidget *grid, int row, int column);

    // Enlarged beyond the form's size: the grids' columns share the width.
    void fitGridColumns();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Built at the end of the constructor by the search and printing units.
    void setupSearchPage();
    void setupPrinting();

    void setupGrid(QTableWidget *grid, const QVector<int> &widths);
    void setupDesktopHabits();
    void setupComparePage();
    void setupDayFiguresPage();
    QString m_dayFiguresKey;
    void dropDayFigures(const QString &note);
    // Empty while the connection is the one the shown search read; else
    // what a page over that search says instead of reading the new shop.
    QString otherShopNote(const QString &page) const;
    // The store of closed days (login.ini's "day_store") and a reader of a
    // shop's days through it: the analyses beside the month search use it.
    QString dayStorePath() const;
    PeriodReport::Reader dayReader(NamedConnection &conn) const;
    void setupSalesPage();
    void showSalesTable();
    void showSalesChart(const SalesAnalysis::Figures &figures);
    void exportSalesClick();
    // Blanks the 銷售分析 page, saying `note`: its figures no longer
    // belong to the search on screen.
    void dropSales(const QString &note);
    QString m_salesKey;
    ReportTable m_salesTable;
    int m_salesSortColumn = -1;
    bool m_salesDescending = true;
    void setupExport();
    void setupDayDetail();
    void openDayDetail(QTableWidget *grid, int row);
    bool dayGridKey(QObject *watched, QEvent *event);
    QString m_comparedKey;
    void dropComparison(const QString &note);
    // The comparison page's why: its sentence and movers, or why not.
    void showWhy(const Why::Result &why, const QString &error);
    // An analysis page without figures: its table and bars emptied, `note`
    // said instead.
    static void blankPage(QTableWidget *grid, QChartView *chart, class QLabel *noteLabel, const QString &note);
    void fitToSize();
    // The window's size and place between runs: window.ini beside login.ini.
    QString placeFile() const;
    void restorePlace();
    void savePlace();
    void prepareGrids();
    // The shift names and the report title; false (after saying why) when
    // they could not be read.
    bool loadLookups();
    // "未連線" in the status line while the server could not be reached.
    void showConnectionState(bool connected);
    class QLabel *m_connectionLabel = nullptr;
    QSize m_defaultCentral;
    QHash<QWidget *, QRect> m_defaultGeometry;
    QVector<int> m_layoutWidthsP1;
    QVector<int> m_layoutWidthsP2;
    bool m_gridsPrepared = false;
    bool inDayGrid(const QWidget *widget) const;
    void clearShiftName();

    class KeyPreview;
    KeyPreview *m_keyPreview = nullptr;
    class QLabel *m_shownMonthLabel = nullptr;
    bool m_formShown = false;
    // The code of a Tab's lookup that was not found: the next Tab moves on.
    QString m_tabNotFound;
};

// The window instance; cleared when it closes.
extern TFPos_Kelu *FPos_Kelu;
