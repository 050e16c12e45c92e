#pragma once

#include "cdsfile.h"
#include "keluerror.h"
#include "printtable.h"
#include "rowset.h"

#include <QString>
#include <QTime>
#include <functional>

class TDM;

// The print action from the month check to the previewer call and the drop
// of the print table. Once the print table exists, every way out (an insert
// the server refuses, no rows, a hand-off file that cannot be written, the
// library) drops it before the error leaves run().
class PrintJob
{
public:
    enum class Outcome {
        Done,       // handed to the previewer
        BlankMonth, // nothing done; show blankMonthText()
        NoRows,     // table dropped; show noRowsText(), disable printing
    };

    struct Settings
    {
        QString programDir;  // hand-off files; default: DM's
        QString templateDir; // where rtm/ lies; default: programDir
        QString libraryPath; // the previewer library; default: defaultLibraryPath()
        QString chartPath;   // default: Paths::chartBitmapPath()
        QString repTitle;    // REP_TITLE read when the window was shown
        bool textPage = true; // the text page is the active one
        std::function<QTime()> clock; // default: the local time of day
        // Draws the chart into `path` as a bitmap; throws KeluError when the
        // file cannot be written. The old file is already gone.
        std::function<void(const QString &path)> drawChart;
        // Set: the previewer library writes the report to this PDF file
        // instead of showing its preview (kelu-report --pdf).
        QString pdfPath;
        // The record of this program's print tables (PrintRecord); default:
        // PrintRecord::defaultPath().
        QString recordPath;
    };

    PrintJob(TDM &dm, Settings settings);

    // Runs the action on the snapshot; the zero fill of the empty amount
    // cells is left in it, also when the action fails half way. Errors are
    // thrown (KeluError, EDLLLoadError) after the clean-up.
    Outcome run(PrintSnapshot &snapshot);

    // The print table's name of this run (empty before the creation).
    const QString &tableName() const { return m_tableName; }
    // The rows read back, as handed to temp.cds.
    const RowSet &rows() const { return m_rows; }
    const QString &templatePath() const { return m_templatePath; }

    static QString blankMonthText();  // "[查詢年月] 不正確請重新輸入!!"
    static QString noRowsText();      // "無資料可印表......"
    static QString loadErrorText();   // "Unable to Load DLL"
    // The previewer's PDF renderer failed; the reason is on stderr.
    static QString pdfErrorText(const QString &pdfPath);
    static QString caption();         // "收銀每日營業狀況"
    static QString rptName();         // "FPos_Kelu"

    // The previewer beside the executable, by full path.
    static QString defaultLibraryPath();
    // "rtm/Pos_Kelu_s.rtm" with the sales column whatever the page, else
    // "rtm/Pos_Kelu_1.rtm" for the text page, "rtm/Pos_Kelu_2.rtm" for the chart.
    static QString templateFor(bool salesColumn, bool textPage);
    // 21 Text(50) fields Field0 to Field20 and one record.
    static DataSetFile titleRecord(const QString &month, const QString &repTitle);
    // One field per column as the server reports it: VARCHAR as Text of its
    // width, DOUBLE PRECISION as Double.
    static DataSetFile rowsFile(const RowSet &rows);

private:
    void handOff(const PrintSnapshot &snapshot);
    void callPreviewer();

    TDM &m_dm;
    Settings m_settings;
    QString m_tableName;
    RowSet m_rows;
    QString m_templatePath;
};
