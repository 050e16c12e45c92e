// kelu-report: the daily takings of one month as CSV, JSON, a text table or
// a workbook, computed by the same search as the window's " 搜 尋" button,
// and the month's printed report as a PDF through the window's print path;
// ranges of months, comparisons with earlier periods and several shops
// added up through the range reader.
//
// It never touches the program directory's login.ini or the shared scratch
// directory: the data module runs on a private temporary directory that
// holds a login.ini naming the connection and the scratch store, and that
// is removed on exit (the data module writes its login.ini back there).

#include "daychart.h"
#include "daystore.h"
#include "digestcli.h"
#include "embeddedengine.h"
#include "inifile.h"
#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "periodreport.h"
#include "reportjson.h"
#include "reportpipeline.h"
#include "reporttable.h"
#include "salesanalysis.h"
#include "salesview.h"
#include "xlsxexport.h"
#include "numberformat.h"
#include "paths.h"
#include "printjob.h"
#include "safefile.h"
#include "style.h"
#include "termination.h"
#include "udm.h"
#include "why.h"

#include <QApplication>
#include <QChartView>
#include <QCommandLineParser>
#include <QDate>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>


#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {
// A terminal's width for the analyses' text tables.
constexpr int TextWidth = 100;
// The process's exit statuses, the same ones the help text promises. Functions return them as int,
// and readOptions and its helpers use -1 to mean "go on". That value cannot clash with a status
// because every status here is 0 or above.
enum Exit { ExitData = 0, ExitNoData = 1, ExitFailure = 2 };

// Output that could not be written (a full disk, a closed pipe) must not
// end in exit 0: every write is checked here and the flush at the end.
bool outputFailed = false;

// Text for stdout is encoded as UTF-8 and written with no newline added. A short write only sets
// outputFailed. The failure is reported later by finishOutput, so a run whose help or version text
// was lost still ends with exit 2.
void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        outputFailed = true;
}

// Every message, note and refusal goes to stderr with a newline added. This keeps stdout for the
// report alone, so a pipe or redirect gets only data.
void err(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// A key of section "login" of the program directory's login.ini ("Name",
// "timeout"); keys match without regard to case, as the data module reads
// them. Throws KeluError for a file that is no settings file.
QString loginValue(const QString &path, const char *key)
{
    // SimpleIni is set up for UTF-8, with no repeated keys and no multi-line values. IniFile::load
    // throws before GetValue is reached. A key that is missing gives the empty default, and
    // callers read that as "not set": for example, an empty timeout keeps the built-in wait.
    CSimpleIniA ini(true, false, false);
    IniFile::load(ini, path);
    return QString::fromUtf8(ini.GetValue("login", key, ""));
}

// The day store: --day-store, else "day_store" in login.ini, else the
// user's default file.
QString dayStorePath(const QCommandLineParser &parser)
{
    // A --day-store path is resolved against the current folder. The "day_store" setting is
    // resolved against the folder of login.ini itself, so a relative setting names the same file
    // wherever the command is run.
    if (parser.isSet(QStringLiteral("day-store")))
        return DayStore::pathFromSetting(parser.value(QStringLiteral("day-store")), QDir::currentPath());
    const QString login = Paths::settingsFile(QStringLiteral("login.ini")).read;
    return DayStore::pathFromSetting(loginValue(login, "day_store"), QFileInfo(login).absolutePath());
}

// Every write checked: a full temporary folder must not surface later as a
// login.ini without a name.
bool writeLoginIni(const QString &path, const QString &name, QString *error)
{
    *error = SafeFile::write(path, QStringLiteral("[login]\r\nName=%1\r\n").arg(name).toUtf8());
    // SafeFile::write returns the empty string on success. That one value is both the caller's
    // error text and the result of this function.
    return error->isEmpty();
}

// Where a connection leads, for telling two names of one database apart:
// the host (lower case) and port, or the file as it really is.
QString databaseKey(const QString &store, const QString &name)
{
    // A name the store does not know gives an empty key. The duplicate check in readOptions never
    // merges an empty key, so that shop stays in the list and fails later with its own error.
    ParamList params;
    try {
        params = ConnectionStore(store).load(name);
    } catch (const KeluError &) {
        return QString(); // an unknown name fails later with its own message
    }
    const DatabaseTarget t = DatabaseTarget::parse(params.value(QStringLiteral("Database")));
    // With no host the target is a file. canonicalFilePath resolves links and "..", so two
    // spellings of one file meet. It is empty for a file that does not exist, and then the
    // absolute path is used, so two equal spellings of a missing file still match.
    if (t.host.isEmpty()) {
        const QFileInfo file(t.path);
        const QString real = file.canonicalFilePath();
        return QStringLiteral("file:") + (real.isEmpty() ? file.absoluteFilePath() : real);
    }
    // Port 0 or below counts as 3050. For example, host "POS-A" with no port and path "/db/k.fdb"
    // gives "pos-a/3050:/db/k.fdb". A second name with host "pos-a", port 3050 and the same path
    // gives the same key, so it counts as the same shop.
    return QStringLiteral("%1/%2:%3").arg(t.host.toLower()).arg(t.port > 0 ? t.port : 3050).arg(t.path);
}

// A name goes into login.ini and selects an ini section: a line break, "=",
// "[" or "]" would make it name another connection.
bool isSafeConnectionName(const QString &name)
{
    // Every character is checked. Other_Control also catches tabs and other control codes that the
    // explicit tests do not list. An empty name passes here; runSync refuses empty names itself.
    for (const QChar c : name) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('=') || c == QLatin1Char('[')
            || c == QLatin1Char(']') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Every write to stdout and its flush; false when any failed.
bool finishOutput()
{
    // fflush pushes out the bytes still held in the buffer, so a full disk or a closed pipe shows
    // up now. ferror catches errors from earlier writes, and outputFailed catches short writes
    // seen by out and deliver. The errno text is read straight after these calls.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || outputFailed) {
        const QByteArray reason = std::strerror(errno);
        err(QStringLiteral("Cannot write the output: %1").arg(QString::fromLocal8Bit(reason)));
        return false;
    }
    return true;
}
} // namespace

// True when the arguments ask for a PDF: then the program needs Qt's GUI
// classes (on the offscreen platform), which a plain CSV run does without.
bool wantsPdf(int argc, char *argv[])
{
    // The arguments are scanned by hand before any Qt application object exists, because the
    // choice between QApplication and QCoreApplication has to be made before either is built.
    // Three spellings of the option are matched.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--pdf" || a.startsWith("--pdf=") || a == "-pdf")
            return true;
    }
    return false;
}

// The print action of the window, from the print table to the previewer's
// renderer, on the searched month; the chart is drawn offscreen at the size
// it has in the window.
void writePdf(TDM &dm, const MonthSearch::Input &input, const MonthSearch::Result &result, const QString &workDir, const QString &pdfPath, bool chartPage)
{
    // The print snapshot comes from the search input and its result. The chart is then filled from
    // the data module's tables that the same search left behind. This function therefore has to
    // run after MonthSearch::run on the same data module.
    PrintSnapshot snapshot = MonthReport::snapshot(input, result);

    // The unique_ptr frees the view on every path, including a throw. The drawChart lambda holds
    // the view by reference, so it is only valid while job.run executes inside this function.
    std::unique_ptr<QChartView> chart(DayChart::createView());
    chart->resize(DayChart::DefaultSize);
    DayChart::refresh(chart->chart(), dm.Tmp_Kel2, dm.Tmp_Kel2Open);

    PrintJob::Settings settings;
    settings.programDir = workDir;
    settings.templateDir = Paths::templateDirectory();
    // The chart bitmap goes into the private working folder, so it disappears with that folder.
    // Nothing is written into the program directory.
    settings.chartPath = QDir(workDir).filePath(QStringLiteral("POS_KELU.BMP"));
    settings.repTitle = MonthReport::reportTitle(dm);
    settings.textPage = !chartPage;
    settings.pdfPath = pdfPath;
    settings.drawChart = [&chart](const QString &path) { DayChart::saveBitmap(chart.get(), path); };
    PrintJob job(dm, settings);
    // Any outcome other than Done becomes a KeluError carrying the no-rows text. printMonth
    // catches that error and turns it into exit status 2.
    if (job.run(snapshot) != PrintJob::Outcome::Done)
        throw KeluError(PrintJob::noRowsText());
}

// Prints the refusal on stderr and returns ExitFailure (2). This lets each check be written as a
// single "return bad(...)".
int bad(const QString &text)
{
    err(text);
    return int(ExitFailure);
}

// What a run of kelu-report carries out, read from its options.
struct Run
{
    // The pipeline request filled by readOptions. The takings report, the analyses and --why all
    // read their period, filters, shops and store from it.
    ReportPipeline::Request request;
    QString month;          // --month as given
    QString periodText;     // for the no-data message
    QString format;         // csv, json, text or xlsx
    // Tells an explicit --format csv apart from the default. With --pdf, the figures are written
    // only when a format or an --output is given.
    bool formatGiven = false;
    // Only CSV output takes the byte order mark; deliver ignores this flag for every other format.
    bool bom = false;
    // True for --headings zh with any format other than JSON, because JSON keeps its keys.
    bool chineseHeadings = false;
    bool codeHeadings = false; // --headings codes given
    // An absolute path: readOptions resolves it and checks its folder before any work is done.
    QString outputPath;     // "" for stdout
    QString pdfPath;        // the printed report, when asked for
    // Set by --chart. It only has an effect together with --pdf, because readOptions refuses
    // --chart without it.
    bool chartPage = false;
    // Set only by readAnalysisOptions, and only after all of that function's checks pass. main
    // sends the run to writeAnalysis when it is set.
    std::optional<SalesAnalysis::Query> analysis; // --items, --hours or --people
    // --why: against this period; cashiers and the --people asked; --group's level.
    std::optional<PeriodReport::Range> whyAgainst;
    // Cashiers are always among the movers. Each --people value given with --why is added once on
    // top.
    QVector<SalesAnalysis::Who> whyPeople{SalesAnalysis::Who::Cashier};
    // Stays at the top level unless --why comes with a valid --group.
    SalesAnalysis::Level whyLevel = SalesAnalysis::Level::Top;
};

// Declared ahead of use: addOptions calls the first, and writeWhy and writeAnalysis call the
// second before they are defined.
void addAnalysisOptions(QCommandLineParser &parser);
int deliver(const Run &run, const QString &text, const ReportTable &table);

// The program's options and their help.
void addOptions(QCommandLineParser &parser)
{
    // The help text's column rules and exit statuses describe what ReportPipeline and the Exit
    // enum do. Keep them in step when either one changes.
    parser.setApplicationDescription(QStringLiteral(
        "Daily takings per day (Y, N, U, S sales, A subtotal) of a month, as the window's day grids show them,\n"
        "or of a range of months by month or by day; of one shop or of several added up. As CSV (RFC 4180,\n"
        "UTF-8), JSON, an aligned text table or an Excel workbook, and the month's printed report as a PDF.\n"
        "With --compare, two columns follow the usual ones: A_earlier, the earlier period's subtotal of the\n"
        "same day (the previous month, or the same month a year earlier; empty for a day it does not have),\n"
        "and change_pct, the change of A from it in percent (empty when A_earlier is 0 or empty). When the\n"
        "earlier period has no data at all, both are empty on every row, the total's too (a note on stderr\n"
        "says so): no data is never shown as 0. With --compare-by weekday a day meets the same weekday\n"
        "instead: 28 days (four weeks) back for previous, 364 days (52 weeks) back for year; every day\n"
        "then has one, and the total is that of those days (e.g. 2003/01 against 2002/12/04 to 2003/01/03).\n"
        "With --kpi: receipts (sale headers) and avg_ticket (takings without sales bills per receipt, to the\n"
        "cent) on every row; on rows of days also weekday (mon..sun), flag (high, low, missing or empty) and\n"
        "flag_reason (why, or why a day is not judged), from the same weekday of the 8 weeks before.\n"
        "Exit status: 0 with data, 1 when there is no data, 2 for bad arguments, an unknown or unreachable\n"
        "connection (no answer within the deadline among them), a database error or an output that cannot\n"
        "be written (a full disk included: the earlier file then stays as it was)."));
    // The help option adds --help-all as well as --help; main checks both. The version text uses
    // the application version that main sets before parsing.
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("month"), QStringLiteral("Month to report, YYYY/MM."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("from"), QStringLiteral("First month of a range, YYYY/MM (with --to)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("to"), QStringLiteral("Last month of a range, YYYY/MM (with --from)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("by"), QStringLiteral("A range by month (default) or by day."), QStringLiteral("month|day")},
        {QStringLiteral("compare"),
         QStringLiteral("With --month: add the previous month's or the same month a year earlier's subtotal and "
                        "the change (columns A_earlier, change_pct)."),
         QStringLiteral("previous|year")},
        {QStringLiteral("compare-by"),
         QStringLiteral("With --compare: meet each day with the same day of the month (day, default) or the same "
                        "weekday, 28 or 364 days back (weekday)."),
         QStringLiteral("day|weekday")},
        {QStringLiteral("cashier"), QStringLiteral("Only this cashier code."), QStringLiteral("CODE")},
        {QStringLiteral("register"), QStringLiteral("Only this register (machine) number."), QStringLiteral("NO")},
        {QStringLiteral("shift"), QStringLiteral("Only this shift code."), QStringLiteral("CODE")},
        {QStringLiteral("sales"), QStringLiteral("Add sales bills less returns (column S); the PDF uses the sales "
                                                 "template.")},
        {QStringLiteral("kpi"),
         QStringLiteral("Add what a day tells: receipts, avg_ticket, and on rows of days weekday, flag and "
                        "flag_reason (a day far from its weekday's norm of the 8 weeks before).")},
        {QStringLiteral("connection"),
         QStringLiteral("Named connection (default: \"Name\" in login.ini). Repeat it to add several shops up."),
         QStringLiteral("NAME")},
        {QStringLiteral("per-shop"), QStringLiteral("With several shops: a shop column first and a block of rows per "
                                                    "shop before the added-up block (shop \"all\").")},
        {QStringLiteral("skip-unreachable"),
         QStringLiteral("With several shops: leave out a shop that cannot be reached (no answer within the "
                        "deadline, refused, unknown host; said on stderr and in the output's heading) instead of "
                        "failing. Other errors (a wrong password, a missing table) still fail the run.")},
        {QStringLiteral("timeout"),
         QStringLiteral("Seconds a statement may take, fetches included (default 120, or \"timeout\" in login.ini); "
                        "a connect waits at most 15 s, or less when this is shorter. Past it the shop counts as "
                        "unreachable."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("store"),
         QStringLiteral("Connection store file (default: connections.ini in the settings folder)."),
         QStringLiteral("FILE")},
        {QStringLiteral("format"),
         QStringLiteral("Output format: csv, json, text or xlsx (default csv; xlsx needs --output; with --pdf nothing "
                        "unless given)."),
         QStringLiteral("FORMAT")},
        {QStringLiteral("output"), QStringLiteral("Write the output to FILE (complete or not at all) instead of stdout."),
         QStringLiteral("FILE")},
        {QStringLiteral("headings"),
         QStringLiteral("Column headings of csv, text and xlsx: codes (default: day, Y, N, U, S, A, for scripts) or zh "
                        "(the grids' 日, Ｙ 金額, ..., for people)."),
         QStringLiteral("codes|zh")},
        {QStringLiteral("bom"), QStringLiteral("Start CSV with a UTF-8 byte order mark, for spreadsheet programs that "
                                               "need it.")},
        {QStringLiteral("pdf"),
         QStringLiteral("Write the month's printed report to FILE as a PDF, as the window prints it (no display "
                        "needed)."),
         QStringLiteral("FILE")},
        {QStringLiteral("chart"), QStringLiteral("With --pdf: the chart report instead of the text report.")},
        {QStringLiteral("day-store"),
         QStringLiteral("The store of closed days, an SQLite file (default: \"day_store\" in login.ini, else "
                        "VUzu_Kelu/days.sqlite in the user's data folder)."),
         QStringLiteral("PATH")},
        {QStringLiteral("source"),
         QStringLiteral("Where the takings' days come from: auto (default: the day store's closed days and the "
                        "shop's later ones; the shop alone for a shop never synced), live (the shop only) or store "
                        "(the store only; the shop is not connected)."),
         QStringLiteral("auto|live|store")},
        {QStringLiteral("sync"),
         QStringLiteral("Sum each --connection's closed days (before today) that are not yet in the day store, "
                        "and again those of the last --recheck-days days whose rows changed; then end.")},
        {QStringLiteral("recheck-days"),
         QStringLiteral("With --sync: the recent days checked again (default 35; all: as --verify-all)."),
         QStringLiteral("N|all")},
        {QStringLiteral("verify-all"),
         QStringLiteral("With --sync: check every stored day, not only the recent ones (a change further back is "
                        "seen only so).")},
    });
    // The analysis options join the same parser, so a single parse covers the report, the analyses
    // and (added later in main) the digest.
    addAnalysisOptions(parser);

}

// What sold, when and by whom: options beside the takings report's.
void addAnalysisOptions(QCommandLineParser &parser)
{
    // These options are only defined here. readAnalysisOptions and readWhyOptions decide which of
    // them go together.
    parser.addOptions({
        {QStringLiteral("items"),
         QStringLiteral("What sold: per product code (or with --group per category) quantity, sales, cost, gross, "
                        "gross_pct, share_pct and receipts, largest sales first.")},
        {QStringLiteral("group"), QStringLiteral("With --items: per category of this level instead of per product."),
         QStringLiteral("top|mid|pd")},
        {QStringLiteral("top"), QStringLiteral("With --items: the first N rows, the rest in one row 其他."),
         QStringLiteral("N")},
        {QStringLiteral("bottom"), QStringLiteral("With --items: the last N rows, the rest in one row 其他."),
         QStringLiteral("N")},
        {QStringLiteral("hours"),
         QStringLiteral("When the shop is busy: receipts, takings and avg_ticket per hour of day and weekday, with "
                        "totals per hour and per weekday.")},
        {QStringLiteral("people"),
         QStringLiteral("Who took it: receipts, takings, avg_ticket, share_pct, days and per_day per cashier, "
                        "register or shift. With --why: registers or shifts among the movers too (repeat it)."),
         QStringLiteral("cashier|register|shift")},
        {QStringLiteral("why"),
         QStringLiteral("Why the takings changed, against --compare previous|year (with --month) or against "
                        "--against-from/--against-to (with --from/--to): the receipts and ticket effects (they add "
                        "up to the change), the calendar's, and the products, categories (--group, default top), "
                        "hours and cashiers that rose and fell most. Text: a sentence, the effects and the movers; "
                        "CSV and xlsx: the movers; JSON: a \"why\" object.")},
        {QStringLiteral("against-from"), QStringLiteral("With --why and a range: the first month it is compared with."),
         QStringLiteral("YYYY/MM")},
        {QStringLiteral("against-to"), QStringLiteral("With --why and a range: the last month it is compared with."),
         QStringLiteral("YYYY/MM")},
    });
}

// -1 when the analysis options (or their absence) make sense, else the exit
// status of their refusal. Sets run->analysis when one is asked for.
int readAnalysisOptions(const QCommandLineParser &parser, Run *run)
{
    const bool items = parser.isSet(QStringLiteral("items"));
    const bool hours = parser.isSet(QStringLiteral("hours"));
    const bool people = parser.isSet(QStringLiteral("people"));
    // At most one analysis kind may be given. For example, --items --hours is refused with exit 2.
    if (int(items) + int(hours) + int(people) > 1)
        return bad(QStringLiteral("Give one of --items, --hours and --people"));
    // These options are checked before the early return below, so a --top given without --items is
    // refused rather than ignored. readOptions only calls this function when --why is absent,
    // which is why --group with --why never reaches this check.
    for (const char *option : {"group", "top", "bottom"}) {
        if (parser.isSet(QLatin1String(option)) && !items)
            return bad(QStringLiteral("--%1 goes with --items").arg(QLatin1String(option)));
    }
    // With no analysis asked for, run->analysis stays empty and main goes on to --why or to the
    // takings report.
    if (!items && !hours && !people)
        return -1;
    // The takings report's own options make no sense for an analysis and are refused instead of
    // being ignored.
    for (const char *option : {"by", "compare", "compare-by", "sales", "kpi", "per-shop", "pdf", "chart"}) {
        if (parser.isSet(QLatin1String(option)))
            return bad(QStringLiteral("--%1 does not go with --items, --hours or --people").arg(QLatin1String(option)));
    }
    SalesAnalysis::Query q;
    if (items) {
        q.kind = SalesAnalysis::Kind::Products;
        if (parser.isSet(QStringLiteral("group"))) {
            // A valid level also turns the query from one row per product into one row per
            // category.
            if (!SalesAnalysis::parseLevel(parser.value(QStringLiteral("group")).toLower(), &q.level))
                return bad(QStringLiteral("--group is top, mid or pd, not \"%1\"").arg(parser.value(QStringLiteral("group"))));
            q.kind = SalesAnalysis::Kind::Categories;
        }
        if (parser.isSet(QStringLiteral("top")) && parser.isSet(QStringLiteral("bottom")))
            return bad(QStringLiteral("Give --top or --bottom, not both"));
        for (const char *option : {"top", "bottom"}) {
            if (!parser.isSet(QLatin1String(option)))
                continue;
            bool ok = false;
            const int n = parser.value(QLatin1String(option)).toInt(&ok);
            // toInt fails on text such as "5x" and on values outside int, and n < 1 refuses 0 and
            // negative numbers. For example, "--top 0" gives exit 2 and "--top 10" sets q.top to
            // 10.
            if (!ok || n < 1)
                return bad(QStringLiteral("--%1 is a whole number from 1, not \"%2\"")
                               .arg(QLatin1String(option), parser.value(QLatin1String(option))));
            (option[0] == 't' ? q.top : q.bottom) = n;
        }
    } else if (hours) {
        q.kind = SalesAnalysis::Kind::Hours;
    } else {
        q.kind = SalesAnalysis::Kind::People;
        // --people takes a required value; an unknown one such as "staff" is refused here.
        if (!SalesAnalysis::parseWho(parser.value(QStringLiteral("people")).toLower(), &q.who))
            return bad(QStringLiteral("--people is cashier, register or shift, not \"%1\"").arg(parser.value(QStringLiteral("people"))));
    }
    run->analysis = q;
    return -1;
}

// --why's options: -1 when they make sense (run->whyAgainst set), else the
// exit status of their refusal.
int readWhyOptions(const QCommandLineParser &parser, Run *run)
{
    // --people, --group and --compare-by are not on this list, because --why uses them: for extra
    // movers, for the category level and for how days are matched.
    for (const char *option : {"items", "hours", "top", "bottom", "by", "kpi", "per-shop", "pdf", "chart", "sales"}) {
        if (parser.isSet(QLatin1String(option)))
            return bad(QStringLiteral("--%1 does not go with --why").arg(QLatin1String(option)));
    }
    // The request has to be filled already. readOptions sets run->request before it calls this
    // function, and --compare has already been limited to --month there.
    const ReportPipeline::Request &r = run->request;
    const bool against = parser.isSet(QStringLiteral("against-from")) || parser.isSet(QStringLiteral("against-to"));
    if (r.compare != ReportPipeline::Request::Compare::None) {
        if (against)
            return bad(QStringLiteral("Give --compare or --against-from/--against-to, not both"));
        // The earlier period is derived from the month's start, using the same previous-month or
        // previous-year rule and the same day or weekday matching as --compare.
        run->whyAgainst = PeriodReport::earlierRange(r.range.first,
                                                     r.compare == ReportPipeline::Request::Compare::PreviousYear
                                                         ? PeriodReport::Earlier::PreviousYear
                                                         : PeriodReport::Earlier::PreviousMonth,
                                                     r.compareBy);
    } else if (against && !r.oneMonth) {
        PeriodReport::Range before;
        QDate last;
        const QString from = parser.value(QStringLiteral("against-from")), to = parser.value(QStringLiteral("against-to"));
        if (!PeriodReport::parseMonth(from, &before.first) || !PeriodReport::parseMonth(to, &last))
            return bad(QStringLiteral("--against-from and --against-to are both needed, as YYYY/MM (months 01 to 12)"));
        if (last < before.first)
            return bad(QStringLiteral("The earlier range ends (--against-to %1) before it starts (--against-from %2)").arg(to, from));
        // The earlier range ends on the last day of its final month. For example, --against-to
        // 2002/02 gives 2002/03/01 minus one day, which is 2002/02/28.
        before.last = last.addMonths(1).addDays(-1);
        run->whyAgainst = before;
    } else {
        return bad(QStringLiteral("--why needs --month with --compare previous|year, or --from/--to with "
                                  "--against-from/--against-to"));
    }
    if (parser.isSet(QStringLiteral("group"))
        && !SalesAnalysis::parseLevel(parser.value(QStringLiteral("group")).toLower(), &run->whyLevel))
        return bad(QStringLiteral("--group is top, mid or pd, not \"%1\"").arg(parser.value(QStringLiteral("group"))));
    // Repeating a value, or giving cashier, adds nothing new, because contains() keeps each kind
    // of person once.
    for (const QString &given : parser.values(QStringLiteral("people"))) {
        SalesAnalysis::Who who;
        if (!SalesAnalysis::parseWho(given.toLower(), &who))
            return bad(QStringLiteral("--people is cashier, register or shift, not \"%1\"").arg(given));
        if (!run->whyPeople.contains(who))
            run->whyPeople << who;
    }
    return -1;
}

// Why the takings changed, in the chosen format.
int writeWhy(const Run &run)
{
    // Failures that Why::read throws become exit 2. Its notes are printed first, so missing shops
    // are reported even when there turns out to be no data.
    Why::Result why;
    try {
        why = Why::read(run.request, *run.whyAgainst, run.whyPeople, run.whyLevel);
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    for (const QString &note : why.notes)
        err(note);
    // No data is exit 1, and Why supplies the reason in its own words.
    if (!why.hasData) {
        err(QStringLiteral("No why for %1: %2").arg(run.periodText, why.noData));
        return ExitNoData;
    }
    const ReportTable movers = Why::moversTable(why);
    // JSON carries the shops read and the shops left out beside the "why" object, so a script can
    // see which shops the answer covers.
    if (run.format == QLatin1String("json")) {
        const QJsonObject root{{QStringLiteral("shops"), QJsonArray::fromStringList(why.shops)},
                               {QStringLiteral("missing_shops"), QJsonArray::fromStringList(why.missingShops)},
                               {QStringLiteral("why"), Why::json(why)}};
        return deliver(run, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented)), movers);
    }
    if (run.format == QLatin1String("text"))
        return deliver(run, Why::text(why), movers);
    // CSV gets the movers as text. For xlsx the text is passed but deliver writes the movers table
    // itself.
    return deliver(run, movers.csv(), movers);
}

// The analysis through the pipeline's shops, in the chosen format.
int writeAnalysis(const Run &run)
{
    // main only calls this function when run.analysis is set, so the dereference always finds a
    // query.
    const SalesAnalysis::Query &query = *run.analysis;
    SalesAnalysis::Figures figures;
    try {
        figures = SalesAnalysis::read(run.request, query);
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    for (const QString &note : figures.notes)
        err(note);
    if (!figures.hasData()) {
        err(QStringLiteral("No data for %1 with these filters").arg(run.periodText));
        return ExitNoData;
    }
    // JSON needs no table, because deliver only uses the table for xlsx and a JSON run is never
    // xlsx.
    if (run.format == QLatin1String("json"))
        return deliver(run, SalesAnalysis::json(run.request, query, figures), ReportTable());
    ReportTable table = SalesAnalysis::table(run.request, query, figures);
    if (run.format == QLatin1String("text")) {
        // For people: Chinese headings unless codes are asked for, money
        // grouped with two decimals, and as wide as a terminal.
        QStringList leftOut;
        // forReading gets the full table and returns one that fits TextWidth columns, naming the
        // columns it dropped in leftOut. The full table still goes to deliver, which uses only the
        // text for this format.
        const ReportTable shown = SalesView::forReading(table, run.codeHeadings, TextWidth, &leftOut);
        QString text = shown.text();
        // The note appended to the table gives how many columns were dropped and their names, and
        // points the reader to csv or xlsx for the whole table.
        if (!leftOut.isEmpty())
            text += QStringLiteral("（另有 %1 欄沒有列出：%2。完整的表：--format csv 或 xlsx。）\n")
                        .arg(QString::number(leftOut.size()), leftOut.join(QStringLiteral("、")));
        return deliver(run, text, table);
    }
    // Chinese headings apply here only to csv and xlsx, because text and JSON have already
    // returned above.
    if (run.chineseHeadings)
        table = table.withChineseHeadings();
    return deliver(run, table.csv(), table);
}

// Turns the options into a run: -1 when they make one, else the exit
// status of their refusal (said on stderr).
int readOptions(const QCommandLineParser &parser, Run *run)
{
    // Every value comes from an option; a stray word such as a month given without --month is
    // refused rather than ignored.
    if (!parser.positionalArguments().isEmpty())
        return bad(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    // Every wait on a server ends: --timeout, else the window's setting.
    {
        // The timeout is set first, before anything connects, because ServerWait::setDefaults
        // changes the wait for every later connection in the process.
        QString timeout = parser.value(QStringLiteral("timeout"));
        QString from = QStringLiteral("--timeout");
        if (!parser.isSet(QStringLiteral("timeout"))) {
            const QString login = Paths::settingsFile(QStringLiteral("login.ini")).read;
            try {
                timeout = loginValue(login, "timeout");
            } catch (const KeluError &e) {
                return bad(e.text());
            }
            // Names where the value came from, so an error points at either the option or the
            // setting in login.ini.
            from = QStringLiteral("\"timeout\" in %1").arg(QDir::toNativeSeparators(login));
        }
        // An empty value, from a setting that is absent, leaves the built-in defaults in place.
        if (!timeout.isEmpty()) {
            int seconds = 0;
            if (!ServerWait::parseSeconds(timeout, &seconds))
                return bad(QStringLiteral("%1 must be whole seconds from 1 to 86400, not \"%2\"").arg(from, timeout));
            ServerWait::setDefaults(ServerWait::fromSetting(seconds));
        }
    }

    // The period: one month, or a range of months.
    const bool monthMode = parser.isSet(QStringLiteral("month"));
    const bool rangeMode = parser.isSet(QStringLiteral("from")) || parser.isSet(QStringLiteral("to"));
    // Giving both --month and a range, or neither, is refused.
    if (monthMode == rangeMode)
        return bad(QStringLiteral("Give --month YYYY/MM, or --from YYYY/MM --to YYYY/MM"));
    auto checkMonth = [&](const char *option, QDate *first) {
        const QString text = parser.value(QLatin1String(option));
        // The pattern checks the form and parseMonth checks the calendar. "2003/13" matches the
        // pattern but fails parseMonth, and "2003/1" fails the pattern. Either way the message is
        // printed here and the caller returns exit 2.
        if (!QRegularExpression(QStringLiteral("^[0-9]{4}/[0-9]{2}$")).match(text).hasMatch()) {
            err(QStringLiteral("--%1 must be YYYY/MM, not \"%2\"").arg(QLatin1String(option), text));
            return false;
        }
        if (!PeriodReport::parseMonth(text, first)) {
            err(QStringLiteral("--%1 %2 is no month of the calendar (months are 01 to 12)").arg(QLatin1String(option), text));
            return false;
        }
        return true;
    };
    const QString month = parser.value(QStringLiteral("month"));
    PeriodReport::Range range;
    if (monthMode) {
        if (!checkMonth("month", &range.first))
            return ExitFailure;
    } else {
        if (!parser.isSet(QStringLiteral("from")) || !parser.isSet(QStringLiteral("to")))
            return bad(QStringLiteral("A range needs both --from and --to"));
        QDate last;
        if (!checkMonth("from", &range.first) || !checkMonth("to", &last))
            return ExitFailure;
        if (last < range.first)
            return bad(QStringLiteral("The range ends (--to %1) before it starts (--from %2)")
                           .arg(parser.value(QStringLiteral("to")), parser.value(QStringLiteral("from"))));
        range.last = last;
    }
    // The end moves to the last day of the final month. For example, --month 2003/02 gives
    // 2003/02/28, and --from 2003/01 --to 2003/03 gives 2003/03/31.
    range.last = (rangeMode ? range.last : range.first).addMonths(1).addDays(-1);
    const QString by = parser.isSet(QStringLiteral("by")) ? parser.value(QStringLiteral("by")).toLower()
                                                          : QStringLiteral("month");
    // --by is refused with --month even when its value is "day", because a month is always shown
    // by day.
    if (parser.isSet(QStringLiteral("by")) && monthMode)
        return bad(QStringLiteral("--by goes with a range (--from, --to); a month is always by day"));
    if (by != QLatin1String("month") && by != QLatin1String("day"))
        return bad(QStringLiteral("--by is month or day, not \"%1\"").arg(parser.value(QStringLiteral("by"))));
    // The range's own limits are checked by PeriodReport, which is told whether this is a range
    // shown by day.
    if (const QString refusal = PeriodReport::rangeRefusal(range, rangeMode && by == QLatin1String("day")); !refusal.isEmpty()) return bad(refusal);
    QString compare;
    if (parser.isSet(QStringLiteral("compare"))) {
        compare = parser.value(QStringLiteral("compare")).toLower();
        // --compare only works with --month, and its value must be previous or year.
        if (!monthMode || (compare != QLatin1String("previous") && compare != QLatin1String("year")))
            return bad(QStringLiteral("--compare goes with --month and is previous or year, not \"%1\"")
                           .arg(parser.value(QStringLiteral("compare"))));
    }
    // Days are matched by day of the month unless --compare-by weekday is given, and --compare-by
    // needs --compare.
    PeriodReport::Match compareBy = PeriodReport::Match::DayOfMonth;
    if (parser.isSet(QStringLiteral("compare-by"))) {
        const QString meet = parser.value(QStringLiteral("compare-by")).toLower();
        if (compare.isEmpty() || (meet != QLatin1String("day") && meet != QLatin1String("weekday")))
            return bad(QStringLiteral("--compare-by goes with --compare and is day or weekday, not \"%1\"")
                           .arg(parser.value(QStringLiteral("compare-by"))));
        if (meet == QLatin1String("weekday"))
            compareBy = PeriodReport::Match::Weekday;
    }

    for (const char *name : {"cashier", "register", "shift"}) {
        const QString value = parser.value(QLatin1String(name));
        // A filter longer than the search's field width is refused; an empty filter, meaning none,
        // passes.
        if (value.size() > MonthSearch::FilterWidth)
            return bad(QStringLiteral("--%1 \"%2\" is too long: at most %3 characters")
                           .arg(QLatin1String(name), value, QString::number(MonthSearch::FilterWidth)));
    }
    const bool formatGiven = parser.isSet(QStringLiteral("format"));
    const QString format = formatGiven ? parser.value(QStringLiteral("format")).toLower() : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json") && format != QLatin1String("text")
        && format != QLatin1String("xlsx"))
        return bad(QStringLiteral("--format must be csv, json, text or xlsx, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
    // With no --headings both flags stay false. Text analyses then use Chinese headings, and other
    // output uses codes.
    const QString headings = parser.value(QStringLiteral("headings")).toLower();
    if (parser.isSet(QStringLiteral("headings")) && headings != QLatin1String("codes") && headings != QLatin1String("zh"))
        return bad(QStringLiteral("--headings is codes or zh, not \"%1\"").arg(parser.value(QStringLiteral("headings"))));
    // JSON keeps its keys: they are for scripts.
    const bool chineseHeadings = headings == QLatin1String("zh") && format != QLatin1String("json");
    // A file to write: absolute, in a folder that exists and can be written,
    // found out before any work is done.
    auto targetFile = [](const QString &given, const QString &what, QString *path) {
        *path = QDir::current().absoluteFilePath(given);
        const QFileInfo folder(QFileInfo(*path).absolutePath());
        if (folder.isDir() && folder.isWritable())
            return true;
        err(QStringLiteral("Cannot write %1%2: the folder %3 does not exist or is not writable")
                .arg(what, QDir::toNativeSeparators(*path), QDir::toNativeSeparators(folder.filePath())));
        return false;
    };
    QString outputPath;
    if (parser.isSet(QStringLiteral("output"))
        && !targetFile(parser.value(QStringLiteral("output")), QString(), &outputPath))
        return ExitFailure;
    // A workbook cannot go to stdout, so xlsx needs a file.
    if (format == QLatin1String("xlsx") && outputPath.isEmpty())
        return bad(QStringLiteral("--format xlsx needs --output FILE"));

    // Without --connection the one shop is the "Name" in login.ini. Reading it can throw for a
    // file that is not a settings file.
    QStringList connections = parser.values(QStringLiteral("connection"));
    try {
        if (connections.isEmpty())
            connections << loginValue(Paths::settingsFile(QStringLiteral("login.ini")).read, "Name");
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    for (const QString &name : connections) {
        if (!isSafeConnectionName(name))
            return bad(QStringLiteral("Connection name refused: it holds a line break, \"=\", \"[\" or \"]\""));
    }
    // Only identical spellings are merged here; different names that lead to one database are
    // merged further below.
    connections.removeDuplicates();
    // --per-shop alone also counts as several shops, so a single shop with --per-shop cannot be
    // combined with --pdf.
    const bool severalShops = connections.size() > 1 || parser.isSet(QStringLiteral("per-shop"));
    // Each shop's block would meet the shops' earlier period added up.
    if (!compare.isEmpty() && parser.isSet(QStringLiteral("per-shop")))
        return bad(QStringLiteral("--compare goes without --per-shop (several shops are compared added up)"));

    QString pdfPath;
    if (parser.isSet(QStringLiteral("pdf"))) {
        pdfPath = parser.value(QStringLiteral("pdf"));
        if (pdfPath.isEmpty())
            return bad(QStringLiteral("--pdf needs a file name"));
        // The PDF comes from the window's one-month, one-shop print path, so ranges and several
        // shops are refused.
        if (!monthMode || severalShops)
            return bad(QStringLiteral("--pdf goes with --month and one shop"));
        if (!targetFile(pdfPath, QStringLiteral("the PDF "), &pdfPath))
            return ExitFailure;
        // One would overwrite the other.
        if (!outputPath.isEmpty() && SafeFile::sameTarget(outputPath, pdfPath))
            return bad(QStringLiteral("--output and --pdf name the same file %1: give each its own")
                           .arg(QDir::toNativeSeparators(pdfPath)));
        // --chart with --sales is only a note: the run goes on and prints the sales report's text
        // page.
        if (parser.isSet(QStringLiteral("chart")) && parser.isSet(QStringLiteral("sales")))
            err(QStringLiteral("Note: the sales report has no chart page; --chart is left aside"));
    } else if (parser.isSet(QStringLiteral("chart"))) {
        return bad(QStringLiteral("--chart goes with --pdf"));
    }

    QString store = parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                          : Paths::defaultConnectionStore();
    // The store is resolved once, so every shop and the data module in printMonth read the same
    // file.
    store = QDir::current().absoluteFilePath(store);

    // Two names of one database are one shop: its takings count once.
    {
        // seen maps each database key to the first name that reached it, and shops keeps the order
        // of the names. For example, if "a" and "b" both give "pos-a/3050:/db/k.fdb", "b" is
        // dropped with a note and "a" remains.
        QHash<QString, QString> seen;
        QStringList shops;
        for (const QString &name : connections) {
            const QString key = databaseKey(store, name);
            if (!key.isEmpty() && seen.contains(key)) {
                err(QStringLiteral("Note: connections \"%1\" and \"%2\" lead to the same database; it is counted "
                                   "once, as \"%1\"")
                        .arg(seen.value(key), name));
                continue;
            }
            if (!key.isEmpty())
                seen.insert(key, name);
            shops << name;
        }
        connections = shops;
    }

    MonthSearch::Filters filters;
    filters.cashier = parser.value(QStringLiteral("cashier"));
    filters.reg = parser.value(QStringLiteral("register"));
    filters.shift = parser.value(QStringLiteral("shift"));
    const bool sales = parser.isSet(QStringLiteral("sales"));

    ReportPipeline::Request request;
    request.range = range;
    request.oneMonth = monthMode;
    request.byDay = by == QLatin1String("day");
    request.filters = filters;
    request.sales = sales;
    request.kpi = parser.isSet(QStringLiteral("kpi"));
    request.shops = connections;
    request.store = store;
    request.perShop = parser.isSet(QStringLiteral("per-shop"));
    request.skipUnreachable = parser.isSet(QStringLiteral("skip-unreachable"));
    // storeStandsIn follows --skip-unreachable; no other option sets it.
    request.storeStandsIn = request.skipUnreachable;
    if (!compare.isEmpty())
        request.compare = compare == QLatin1String("year") ? ReportPipeline::Request::Compare::PreviousYear
                                                           : ReportPipeline::Request::Compare::PreviousMonth;
    request.compareBy = compareBy;
    // Without --source the request keeps its default source.
    if (parser.isSet(QStringLiteral("source"))
        && !DayStore::parseSource(parser.value(QStringLiteral("source")), &request.source))
        return bad(QStringLiteral("--source is auto, live or store, not \"%1\"").arg(parser.value(QStringLiteral("source"))));
    try {
        // dayStorePath reads login.ini when --day-store is absent, and that read can throw.
        request.dayStore = dayStorePath(parser);
    } catch (const KeluError &e) {
        return bad(e.text());
    }

    run->request = request;
    run->month = month;
    // For a range, periodText is the two options as given, for example "2003/01 to 2003/03", and
    // it is used in the no-data messages.
    run->periodText = monthMode ? month : parser.value(QStringLiteral("from")) + QStringLiteral(" to ")
                                              + parser.value(QStringLiteral("to"));
    run->format = format;
    run->formatGiven = formatGiven;
    run->bom = parser.isSet(QStringLiteral("bom"));
    run->chineseHeadings = chineseHeadings;
    run->codeHeadings = headings == QLatin1String("codes");
    run->outputPath = outputPath;
    run->pdfPath = pdfPath;
    run->chartPage = parser.isSet(QStringLiteral("chart"));
    // With --why the why options are checked, and readAnalysisOptions is never reached, so --items
    // and --hours are refused by readWhyOptions instead.
    if (parser.isSet(QStringLiteral("why")))
        return readWhyOptions(parser, run);
    // The earlier range options are refused without --why.
    for (const char *option : {"against-from", "against-to"}) {
        if (parser.isSet(QLatin1String(option)))
            return bad(QStringLiteral("--%1 goes with --why").arg(QLatin1String(option)));
    }
    // The analysis options are read last. Its -1 means the run is ready.
    return readAnalysisOptions(parser, run);
}

// Writes the result where it goes: stdout, or a file that is complete or
// not there at all.
int deliver(const Run &run, const QString &text, const ReportTable &table)
{
    // readOptions has already made sure an xlsx run has an output path. The table is written and
    // the text is ignored.
    if (run.format == QLatin1String("xlsx")) {
        const QString error = XlsxExport::write(table, run.outputPath);
        if (!error.isEmpty())
            return bad(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(run.outputPath), error));
        return ExitData;
    }
    QByteArray bytes = text.toUtf8();
    // The three bytes are the UTF-8 byte order mark, added only for CSV with --bom.
    if (run.format == QLatin1String("csv") && run.bom)
        bytes.prepend("\xEF\xBB\xBF");
    if (!run.outputPath.isEmpty()) {
        const QString error = SafeFile::write(run.outputPath, bytes);
        if (!error.isEmpty())
            return bad(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(run.outputPath), error));
        return ExitData;
    }
    // Output on stdout ends with finishOutput, so a closed pipe or a full disk gives exit 2.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        outputFailed = true;
    return finishOutput() ? ExitData : ExitFailure;
}

// The working folder of this run, removed by the signal thread before it
// ends the process; set once the folder exists.
std::atomic<const char *> workFolder{nullptr};

// A null path, meaning no working folder exists yet or any more, does nothing.
void removeFolder(const char *path)
{
    if (path)
        QDir(QString::fromUtf8(path)).removeRecursively();
}

// The month's printed report, the window's way: its search on the month in
// a private folder holding a login.ini naming the connection, then its print
// job to a PDF. Returns the exit status.
int printMonth(const ReportPipeline::Request &request, const QString &month, const QString &store,
               const QString &pdfPath, bool chartPage)
{
    // readOptions lets --pdf through only with one shop, so first() is that shop.
    const QStringList &connections = request.shops;
    const MonthSearch::Filters &filters = request.filters;
    const bool sales = request.sales;
    // One shop, one month: the window's own search, in a private folder.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-report-XXXXXX"));
    QString workError;
    // The steps stop at the first one that fails, and each leaves its reason in workError. The
    // data module needs both the scratch folder and the login.ini naming the shop.
    if (!work.isValid())
        workError = work.errorString();
    else if (!QDir(work.path()).mkpath(QStringLiteral("scratch")))
        workError = QStringLiteral("cannot create a folder in it");
    else
        writeLoginIni(work.filePath(QStringLiteral("login.ini")), connections.first(), &workError);
    if (!workError.isEmpty())
        return bad(QStringLiteral("Cannot create a working directory in %1: %2")
                       .arg(QDir::toNativeSeparators(QDir::tempPath()), workError));
    // The UTF-8 copy outlives every moment in which workFolder points to it.
    const QByteArray workPath = work.path().toUtf8();
    workFolder.store(workPath.constData());
    // Forget is declared after workPath, so it is destroyed first. The pointer is cleared before
    // the bytes it points to are freed, and before QTemporaryDir removes the folder itself.
    struct Forget
    {
        ~Forget() { workFolder.store(nullptr); }
    } forget;
    TDM::Options options;
    // The data module's program directory is the private folder, so the login.ini it reads and
    // writes back stays there.
    options.programDir = work.path();
    options.storePath = store;
    options.scratchDir = work.filePath(QStringLiteral("scratch"));

    TDM dm(options);
    // An unreachable shop is named in the message; for other startup errors the data module's own
    // text stands alone.
    if (!dm.startupError().isEmpty())
        return bad(dm.startupErrorKind() == KeluError::Kind::Unreachable
                       ? QStringLiteral("shop %1: %2").arg(connections.first(), dm.startupError())
                       : dm.startupError());

    MonthSearch::Input input(month);
    input.filters = filters;
    input.sales = sales;

    MonthSearch::Result result;
    try {
        result = MonthSearch::run(dm, input);
    } catch (const KeluError &e) {
        return bad(e.kind() == KeluError::Kind::Unreachable ? QStringLiteral("shop %1: %2").arg(connections.first(), e.text())
                                                            : e.text());
    }
    // Any notice from the scratch store is taken after the search and shown as a note.
    const QString notice = dm.scratch().takeNotice();
    if (!notice.isEmpty())
        err(notice);
    // No matching rows gives exit 1. Any other outcome that is not Done gives exit 2 with the
    // search's own message.
    if (result.outcome == MonthSearch::Outcome::NoData) {
        err(QStringLiteral("No data for %1 with these filters").arg(month));
        return ExitNoData;
    }
    if (result.outcome != MonthSearch::Outcome::Done)
        return bad(result.message);
    for (const QString &note : result.notes)
        err(note);

    try {
        // Both KeluError and standard exceptions from the print job are turned into exit 2, so no
        // exception escapes to main.
        writePdf(dm, input, result, work.path(), pdfPath, chartPage);
    } catch (const KeluError &e) {
        return bad(e.text());
    } catch (const std::exception &e) {
        return bad(QString::fromLocal8Bit(e.what()));
    }
    return ExitData;
}


// The report: the printed one the window's way when asked for, then the
// figures through the pipeline, as a table, in the chosen format.
// --sync: each shop's closed days into the day store.
int runSync(const QCommandLineParser &parser)
{
    // --sync only fills the day store, so the options that describe a report are refused.
    for (const char *option : {"month", "from", "to", "items", "hours", "people", "kpi", "compare", "pdf", "output"}) {
        if (parser.isSet(QLatin1String(option)))
            return bad(QStringLiteral("--sync goes without --%1").arg(QLatin1String(option)));
    }
    DayStore::SyncOptions options;
    // "--recheck-days all" has the same effect as --verify-all.
    options.verifyAll = parser.isSet(QStringLiteral("verify-all"))
                        || parser.value(QStringLiteral("recheck-days")) == QLatin1String("all");
    // Without --recheck-days the sync options keep their default. Otherwise the value must be 0 to
    // 3660; for example "40" sets 40 and "-1" gives exit 2.
    if (parser.isSet(QStringLiteral("recheck-days")) && !options.verifyAll) {
        bool ok = false;
        options.recheckDays = parser.value(QStringLiteral("recheck-days")).toInt(&ok);
        if (!ok || options.recheckDays < 0 || options.recheckDays > 3660)
            return bad(QStringLiteral("--recheck-days is a whole number from 0 to 3660, not \"%1\"")
                           .arg(parser.value(QStringLiteral("recheck-days"))));
    }
    QStringList connections = parser.values(QStringLiteral("connection"));
    QString path;
    try {
        if (connections.isEmpty())
            connections << loginValue(Paths::settingsFile(QStringLiteral("login.ini")).read, "Name");
        path = dayStorePath(parser);
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    connections.removeDuplicates();
    QString store = parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                          : Paths::defaultConnectionStore();
    store = QDir::current().absoluteFilePath(store);
    int failed = 0;
    for (const QString &name : connections) {
        // An unfit name ends the whole run at once, even when earlier shops have already been
        // synced.
        if (name.isEmpty() || !isSafeConnectionName(name))
            return bad(QStringLiteral("Connection name refused: it is empty or holds a line break, \"=\", \"[\" or \"]\""));
        try {
            // Each shop gets a fresh store handle and a connection with a unique Qt name, so one
            // shop's failure cannot leave state behind for the next.
            DayStore::Store days(path, true);
            NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("sync-")), name, store);
            conn.connect();
            const DayStore::SyncResult r = days.sync(name, conn, options);
            conn.close();
            err(QStringLiteral("shop %1: %2 day(s) checked, %3 summed, %4 removed; stored through %5 in %6")
                    .arg(name)
                    .arg(r.checked)
                    .arg(r.summed)
                    .arg(r.removed)
                    .arg(r.storedThrough, days.shown()));
        } catch (const KeluError &e) {
            // One shop's failure is reported and counted, and the remaining shops are still
            // synced. Any failure makes the exit status 2.
            err(QStringLiteral("shop %1: %2").arg(name, e.text()));
            ++failed;
        }
    }
    return failed == 0 ? ExitData : ExitFailure;
}

int writeReport(const Run &run)
{
    const ReportPipeline::Request &request = run.request;
    const QString &format = run.format;
    const bool monthMode = request.oneMonth;
    // The PDF is printed first. When printing fails, or neither --format nor --output was given,
    // its status is the run's. For example, --pdf r.pdf alone writes only the PDF, while --pdf
    // r.pdf --output t.csv writes both.
    if (!run.pdfPath.isEmpty()) {
        const int printed = printMonth(request, run.month, request.store, run.pdfPath, run.chartPage);
        if (printed != ExitData || (!run.formatGiven && run.outputPath.isEmpty()))
            return printed;
    }

    ReportPipeline::Figures figures;
    try {
        figures = ReportPipeline::read(request);
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    for (const QString &note : figures.notes)
        err(note);
    // No rows for the period and filters gives exit 1, with the notes already shown.
    if (!figures.hasData()) {
        err(QStringLiteral("No data for %1 with these filters").arg(run.periodText));
        return ExitNoData;
    }
    // The month's text and workbook carry the shop's report title.
    if (!figures.titleError.isEmpty() && (format == QLatin1String("text") || format == QLatin1String("xlsx")))
        return bad(figures.titleError);
    ReportTable table = ReportPipeline::table(request, figures);
    if (run.chineseHeadings)
        table = table.withChineseHeadings();

    if (format == QLatin1String("json"))
        return deliver(run, ReportPipeline::json(request, figures, table), table);
    if (format == QLatin1String("text")) {
        // A month for reading: the grids' headings, only the columns it has.
        if (monthMode && request.compare == ReportPipeline::Request::Compare::None && !request.perShop)
            return deliver(run, MonthReport::forReading(table, request.sales).text(), table);
        return deliver(run, table.text(), table);
    }
    return deliver(run, table.csv(), table);
}

int main(int argc, char *argv[])
{
    // The main thread may be waiting on the server: end from the signal
    // thread, without the working folder, and with a status that says so.
    Termination::install([](int signal) {
        removeFolder(workFolder.load());
        err(QStringLiteral("kelu-report: stopped by signal %1").arg(signal));
        std::_Exit(128 + signal);
    });
    // Set before any file is created, so everything the run writes falls under it.
    Paths::keepFilesPrivate();
    const bool pdfWanted = wantsPdf(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> runtimeDir;
    if (pdfWanted) {
        // No display is needed, nor used when there is one.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Under cron there is no session runtime folder; give the GUI classes
        // a private one rather than a warning.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            // The folder lives as long as runtimeDir, which lasts until main returns. When it
            // cannot be made, the variable stays unset.
            runtimeDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelu-runtime-XXXXXX"));
            if (runtimeDir->isValid())
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
        }
        auto *gui = new QApplication(argc, argv);
        Style::applyApplicationFont(*gui);
        app.reset(gui);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The parser's help and --version output use these names.
    QCoreApplication::setApplicationName(QStringLiteral("kelu-report"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELU_VERSION));
    // Shares an embedded database file with the window and other runs.
    const QString engineNote = EmbeddedEngine::shareDatabaseFiles();
    if (!engineNote.isEmpty())
        err(QStringLiteral("Note: the embedded database stays single-process: %1").arg(engineNote));

    QCommandLineParser parser;
    addOptions(parser);
    addDigestOptions(parser);
    // parse() is used instead of process() so that unknown options give this program's exit 2
    // rather than the parser's own exit.
    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return ExitFailure;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The help text goes through out(), so a failed write is caught by finishOutput.
        out(parser.helpText());
        return finishOutput() ? ExitData : ExitFailure;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out(QStringLiteral("kelu-report %1\n").arg(QStringLiteral(KELU_VERSION)));
        return finishOutput() ? ExitData : ExitFailure;
    }
    // The digest is tried first: runDigest returns -1 when its options are absent.
    if (const int digest = runDigest(parser); digest >= 0)
        return digest;
    if (parser.isSet(QStringLiteral("sync")))
        return runSync(parser);
    // The sync-only options are refused outside --sync rather than ignored.
    for (const char *option : {"verify-all", "recheck-days"}) {
        if (parser.isSet(QLatin1String(option)))
            return bad(QStringLiteral("--%1 goes with --sync").arg(QLatin1String(option)));
    }
    Run run;
    if (const int refused = readOptions(parser, &run); refused >= 0)
        return refused;
    // Analysis and --why never both apply, because readOptions sets at most one of them; the
    // takings report is the fallback.
    if (run.analysis)
        return writeAnalysis(run);
    if (run.whyAgainst)
        return writeWhy(run);
    return writeReport(run);
}
