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
#include "embeddedengine.h"
#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "periodreport.h"
#include "reporttable.h"
#include "xlsxexport.h"
#include "numberformat.h"
#include "paths.h"
#include "printjob.h"
#include "safefile.h"
#include "style.h"
#include "termination.h"
#include "udm.h"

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

#include <SimpleIni.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {
enum Exit { ExitData = 0, ExitNoData = 1, ExitFailure = 2 };

// Output that could not be written (a full disk, a closed pipe) must not
// end in exit 0: every write is checked here and the flush at the end.
bool outputFailed = false;

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        outputFailed = true;
}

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
    if (!QFileInfo::exists(path))
        return QString();
    const QByteArray data = SafeFile::readSettingsFile(path);
    CSimpleIniA ini(true, false, false);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return QString();
    return QString::fromUtf8(ini.GetValue("login", key, ""));
}

// Every write checked: a full temporary folder must not surface later as a
// login.ini without a name.
bool writeLoginIni(const QString &path, const QString &name, QString *error)
{
    *error = SafeFile::write(path, QStringLiteral("[login]\r\nName=%1\r\n").arg(name).toUtf8());
    return error->isEmpty();
}

// Where a connection leads, for telling two names of one database apart:
// the host (lower case) and port, or the file as it really is.
QString databaseKey(const QString &store, const QString &name)
{
    ParamList params;
    try {
        params = ConnectionStore(store).load(name);
    } catch (const KeluError &) {
        return QString(); // an unknown name fails later with its own message
    }
    const DatabaseTarget t = DatabaseTarget::parse(params.value(QStringLiteral("Database")));
    if (t.host.isEmpty()) {
        const QFileInfo file(t.path);
        const QString real = file.canonicalFilePath();
        return QStringLiteral("file:") + (real.isEmpty() ? file.absoluteFilePath() : real);
    }
    return QStringLiteral("%1/%2:%3").arg(t.host.toLower()).arg(t.port > 0 ? t.port : 3050).arg(t.path);
}

// A name goes into login.ini and selects an ini section: a line break, "=",
// "[" or "]" would make it name another connection.
bool isSafeConnectionName(const QString &name)
{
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || outputFailed) {
        const QByteArray reason = std::strerror(errno);
        err(QStringLiteral("Cannot write the output: %1").arg(QString::fromLocal8Bit(reason)));
        return false;
    }
    return true;
}

// JSON numbers with every digit: a double keeps about 16, the amounts up to
// 19. An amount goes into the document as a marked string holding its exact
// text, and leaves it as that text, unquoted. The mark is a control
// character, which none of the texts here hold (connection names with one
// are refused, keys are dates).
constexpr char16_t NumberMark = 0x01;
const QByteArray NumberMarkJson = "\"\\u0001"; // the mark as QJsonDocument writes it

QJsonValue exactNumber(const QString &text)
{
    // Only a plain decimal is taken as it is; anything else as parse() reads it.
    static const QRegularExpression plain(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    if (!plain.match(text).hasMatch())
        return NumberFormat::parse(text);
    // "50.0" as "50", as a double was written.
    QString number = text;
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return QString(QChar(NumberMark)) + number;
}

QString jsonText(const QJsonObject &root)
{
    // Unquoted in place: a whole calendar by month is megabytes of text.
    QByteArray doc = QJsonDocument(root).toJson(QJsonDocument::Indented);
    qsizetype kept = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = doc.indexOf(NumberMarkJson, from);
        const qsizetype plain = (at < 0 ? doc.size() : at) - from;
        std::memmove(doc.data() + kept, doc.constData() + from, size_t(plain));
        kept += plain;
        if (at < 0)
            break;
        const qsizetype start = at + NumberMarkJson.size();
        const qsizetype end = doc.indexOf('"', start);
        std::memmove(doc.data() + kept, doc.constData() + start, size_t(end - start));
        kept += end - start;
        from = end + 1;
    }
    doc.truncate(kept);
    return QString::fromUtf8(doc);
}

// What a JSON report holds, before its rows: the period, the filters (null
// where not set) and the shops read or left out.
QJsonObject reportAbout(const QString &from, const QString &to, const QString &by,
                        const MonthSearch::Filters &filters, const QStringList &shops, const QStringList &missing)
{
    QJsonObject period;
    period.insert(QStringLiteral("from"), from);
    period.insert(QStringLiteral("to"), to);
    period.insert(QStringLiteral("by"), by);
    auto filter = [](const QString &value) { return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value); };
    QJsonObject f;
    f.insert(QStringLiteral("cashier"), filter(filters.cashier));
    f.insert(QStringLiteral("register"), filter(filters.reg));
    f.insert(QStringLiteral("shift"), filter(filters.shift));
    QJsonObject about;
    about.insert(QStringLiteral("period"), period);
    about.insert(QStringLiteral("filters"), f);
    about.insert(QStringLiteral("shops"), QJsonArray::fromStringList(shops));
    about.insert(QStringLiteral("missing_shops"), QJsonArray::fromStringList(missing));
    return about;
}

QString json(const QVector<MonthReport::Line> &lines, const QString &month, bool sales, const QJsonObject &about,
            const QVector<QStringList> &compare = {}, const QStringList &compareKeys = {})
{
    static const char *const keys[] = {"Y", "N", "U", "S", "A"};
    auto object = [&](const MonthReport::Line &l) {
        QJsonObject o;
        for (int i = 0; i < 5; ++i) {
            if (i == 3 && !sales)
                o.insert(QLatin1String(keys[i]), QJsonValue::Null);
            else
                o.insert(QLatin1String(keys[i]), exactNumber(l.cells.at(i)));
        }
        return o;
    };
    // The comparison's columns, when asked for: numbers, null where empty.
    auto withCompare = [&](QJsonObject o, int line) {
        for (int k = 0; k < compareKeys.size() && line < compare.size(); ++k) {
            const QString v = compare.at(line).value(k);
            o.insert(compareKeys.at(k), v.isEmpty() ? QJsonValue(QJsonValue::Null) : exactNumber(v));
        }
        return o;
    };
    QJsonArray days;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QJsonObject o = withCompare(object(lines.at(i)), i);
        o.insert(QStringLiteral("day"), lines.at(i).day);
        days.append(o);
    }
    QJsonObject root = about;
    root.insert(QStringLiteral("month"), month);
    root.insert(QStringLiteral("sales"), sales);
    root.insert(QStringLiteral("days"), days);
    root.insert(QStringLiteral("total"), withCompare(object(lines.last()), int(lines.size()) - 1));
    return jsonText(root);
}
// A table's rows as JSON objects by column name; amounts as numbers, empty
// cells as null.
QString tableJson(const ReportTable &table, const QJsonObject &about)
{
    auto object = [&](const QVector<ReportTable::Cell> &row) {
        QJsonObject o;
        for (int c = 0; c < table.columns.size(); ++c) {
            const ReportTable::Cell cell = row.value(c);
            switch (cell.kind) {
            case ReportTable::Cell::Text:
                o.insert(table.columns.at(c), cell.text);
                break;
            case ReportTable::Cell::Amount:
            case ReportTable::Cell::Percent:
                o.insert(table.columns.at(c), exactNumber(cell.text));
                break;
            case ReportTable::Cell::Empty:
                o.insert(table.columns.at(c), QJsonValue::Null);
                break;
            }
        }
        return o;
    };
    QJsonObject root = about;
    QJsonArray rows;
    for (int r = 0; r + 1 < table.rows.size(); ++r)
        rows.append(object(table.rows.at(r)));
    root.insert(QStringLiteral("rows"), rows);
    if (!table.rows.isEmpty())
        root.insert(QStringLiteral("total"), object(table.rows.last()));
    return jsonText(root);
}

// The five figures of a row as cells; S empty without sales.
QVector<ReportTable::Cell> figureCells(const PeriodReport::Figures &f, bool sales)
{
    return {ReportTable::Cell::amount(f.y), ReportTable::Cell::amount(f.n), ReportTable::Cell::amount(f.u),
            sales ? ReportTable::Cell::amount(f.s) : ReportTable::Cell::empty(), ReportTable::Cell::amount(f.a)};
}

// One shop's figures over the range, read on a connection of its own (so
// several shops can be read at once, each on its thread).
PeriodReport::Days readShop(const QString &name, const QString &store, const PeriodReport::Range &range,
                            const MonthSearch::Filters &filters, bool sales)
{
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("kelu-report-")), name, store);
    conn.connect();
    PeriodReport::Days days = PeriodReport::read(conn, range, filters, sales);
    conn.close();
    return days;
}
} // namespace

// True when the arguments ask for a PDF: then the program needs Qt's GUI
// classes (on the offscreen platform), which a plain CSV run does without.
bool wantsPdf(int argc, char *argv[])
{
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
    PrintSnapshot snapshot = MonthReport::snapshot(input, result);

    std::unique_ptr<QChartView> chart(DayChart::createView());
    chart->resize(DayChart::DefaultSize);
    DayChart::refresh(chart->chart(), dm.Tmp_Kel2, dm.Tmp_Kel2Open);

    PrintJob::Settings settings;
    settings.programDir = workDir;
    settings.templateDir = Paths::templateDirectory();
    settings.chartPath = QDir(workDir).filePath(QStringLiteral("POS_KELU.BMP"));
    settings.repTitle = MonthReport::reportTitle(dm);
    settings.textPage = !chartPage;
    settings.pdfPath = pdfPath;
    settings.drawChart = [&chart](const QString &path) { DayChart::saveBitmap(chart.get(), path); };
    PrintJob job(dm, settings);
    if (job.run(snapshot) != PrintJob::Outcome::Done)
        throw KeluError(PrintJob::noRowsText());
}

// The working folder of this run, removed by the signal thread before it
// ends the process; set once the folder exists.
std::atomic<const char *> workFolder{nullptr};

void removeFolder(const char *path)
{
    if (path)
        QDir(QString::fromUtf8(path)).removeRecursively();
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
    QCoreApplication::setApplicationName(QStringLiteral("kelu-report"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELU_VERSION));
    // Shares an embedded database file with the window and other runs.
    const QString engineNote = EmbeddedEngine::shareDatabaseFiles();
    if (!engineNote.isEmpty())
        err(QStringLiteral("Note: the embedded database stays single-process: %1").arg(engineNote));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Daily takings per day (Y, N, U, S sales, A subtotal) of a month, as the window's day grids show them,\n"
        "or of a range of months by month or by day; of one shop or of several added up. As CSV (RFC 4180,\n"
        "UTF-8), JSON, an aligned text table or an Excel workbook, and the month's printed report as a PDF.\n"
        "With --compare, two columns follow the usual ones: A_earlier, the earlier period's subtotal of the\n"
        "same day (the previous month, or the same month a year earlier; empty for a day it does not have),\n"
        "and change_pct, the change of A from it in percent (empty when A_earlier is 0).\n"
        "Exit status: 0 with data, 1 when there is no data, 2 for bad arguments, an unknown or unreachable\n"
        "connection (no answer within the deadline among them), a database error or an output that cannot\n"
        "be written (a full disk included: the earlier file then stays as it was)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("month"), QStringLiteral("Month to report, YYYY/MM."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("from"), QStringLiteral("First month of a range, YYYY/MM (with --to)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("to"), QStringLiteral("Last month of a range, YYYY/MM (with --from)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("by"), QStringLiteral("A range by month (default) or by day."), QStringLiteral("month|day")},
        {QStringLiteral("compare"),
         QStringLiteral("With --month: add the previous month's or the same month a year earlier's subtotal and "
                        "the change (columns A_earlier, change_pct)."),
         QStringLiteral("previous|year")},
        {QStringLiteral("cashier"), QStringLiteral("Only this cashier code."), QStringLiteral("CODE")},
        {QStringLiteral("register"), QStringLiteral("Only this register (machine) number."), QStringLiteral("NO")},
        {QStringLiteral("shift"), QStringLiteral("Only this shift code."), QStringLiteral("CODE")},
        {QStringLiteral("sales"), QStringLiteral("Add sales bills less returns (column S); the PDF uses the sales "
                                                 "template.")},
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
        {QStringLiteral("bom"), QStringLiteral("Start CSV with a UTF-8 byte order mark, for spreadsheet programs that "
                                               "need it.")},
        {QStringLiteral("pdf"),
         QStringLiteral("Write the month's printed report to FILE as a PDF, as the window prints it (no display "
                        "needed)."),
         QStringLiteral("FILE")},
        {QStringLiteral("chart"), QStringLiteral("With --pdf: the chart report instead of the text report.")},
    });

    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return ExitFailure;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        out(parser.helpText());
        return finishOutput() ? ExitData : ExitFailure;
    }
    if (parser.isSet(version)) {
        out(QStringLiteral("kelu-report %1\n").arg(QStringLiteral(KELU_VERSION)));
        return finishOutput() ? ExitData : ExitFailure;
    }
    auto bad = [](const QString &text) {
        err(text);
        return int(ExitFailure);
    };
    if (!parser.positionalArguments().isEmpty())
        return bad(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));

    // Every wait on a server ends: --timeout, else the window's setting.
    {
        QString timeout = parser.value(QStringLiteral("timeout"));
        QString from = QStringLiteral("--timeout");
        if (!parser.isSet(QStringLiteral("timeout"))) {
            const QString login = Paths::settingsDirectory() + QStringLiteral("login.ini");
            try {
                timeout = loginValue(login, "timeout");
            } catch (const KeluError &e) {
                return bad(e.text());
            }
            from = QStringLiteral("\"timeout\" in %1").arg(QDir::toNativeSeparators(login));
        }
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
    if (monthMode == rangeMode)
        return bad(QStringLiteral("Give --month YYYY/MM, or --from YYYY/MM --to YYYY/MM"));
    auto checkMonth = [&](const char *option, QDate *first) {
        const QString text = parser.value(QLatin1String(option));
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
    range.last = (rangeMode ? range.last : range.first).addMonths(1).addDays(-1);
    const QString by = parser.isSet(QStringLiteral("by")) ? parser.value(QStringLiteral("by")).toLower()
                                                          : QStringLiteral("month");
    if (parser.isSet(QStringLiteral("by")) && monthMode)
        return bad(QStringLiteral("--by goes with a range (--from, --to); a month is always by day"));
    if (by != QLatin1String("month") && by != QLatin1String("day"))
        return bad(QStringLiteral("--by is month or day, not \"%1\"").arg(parser.value(QStringLiteral("by"))));
    if (const QString refusal = PeriodReport::rangeRefusal(range, rangeMode && by == QLatin1String("day")); !refusal.isEmpty()) return bad(refusal);
    QString compare;
    if (parser.isSet(QStringLiteral("compare"))) {
        compare = parser.value(QStringLiteral("compare")).toLower();
        if (!monthMode || (compare != QLatin1String("previous") && compare != QLatin1String("year")))
            return bad(QStringLiteral("--compare goes with --month and is previous or year, not \"%1\"")
                           .arg(parser.value(QStringLiteral("compare"))));
    }

    for (const char *name : {"cashier", "register", "shift"}) {
        const QString value = parser.value(QLatin1String(name));
        if (value.size() > MonthSearch::FilterWidth)
            return bad(QStringLiteral("--%1 \"%2\" is too long: at most %3 characters")
                           .arg(QLatin1String(name), value)
                           .arg(MonthSearch::FilterWidth));
    }
    const bool formatGiven = parser.isSet(QStringLiteral("format"));
    const QString format = formatGiven ? parser.value(QStringLiteral("format")).toLower() : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json") && format != QLatin1String("text")
        && format != QLatin1String("xlsx"))
        return bad(QStringLiteral("--format must be csv, json, text or xlsx, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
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
    if (format == QLatin1String("xlsx") && outputPath.isEmpty())
        return bad(QStringLiteral("--format xlsx needs --output FILE"));

    QStringList connections = parser.values(QStringLiteral("connection"));
    try {
        if (connections.isEmpty())
            connections << loginValue(Paths::settingsDirectory() + QStringLiteral("login.ini"), "Name");
    } catch (const KeluError &e) {
        return bad(e.text());
    }
    for (const QString &name : connections) {
        if (!isSafeConnectionName(name))
            return bad(QStringLiteral("Connection name refused: it holds a line break, \"=\", \"[\" or \"]\""));
    }
    connections.removeDuplicates();
    const bool severalShops = connections.size() > 1 || parser.isSet(QStringLiteral("per-shop"));

    QString pdfPath;
    if (parser.isSet(QStringLiteral("pdf"))) {
        pdfPath = parser.value(QStringLiteral("pdf"));
        if (pdfPath.isEmpty())
            return bad(QStringLiteral("--pdf needs a file name"));
        if (!monthMode || severalShops)
            return bad(QStringLiteral("--pdf goes with --month and one shop"));
        if (!targetFile(pdfPath, QStringLiteral("the PDF "), &pdfPath))
            return ExitFailure;
        // One would overwrite the other.
        if (!outputPath.isEmpty() && SafeFile::sameTarget(outputPath, pdfPath))
            return bad(QStringLiteral("--output and --pdf name the same file %1: give each its own")
                           .arg(QDir::toNativeSeparators(pdfPath)));
        if (parser.isSet(QStringLiteral("chart")) && parser.isSet(QStringLiteral("sales")))
            err(QStringLiteral("Note: the sales report has no chart page; --chart is left aside"));
    } else if (parser.isSet(QStringLiteral("chart"))) {
        return bad(QStringLiteral("--chart goes with --pdf"));
    }
    if (!compare.isEmpty() && severalShops)
        return bad(QStringLiteral("--compare goes with one shop"));

    QString store = parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                          : Paths::defaultConnectionStore();
    store = QDir::current().absoluteFilePath(store);

    // Two names of one database are one shop: its takings count once.
    {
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

    // Writes the result where it goes: stdout, or a file that is complete
    // or not there at all.
    auto deliver = [&](const QString &text, const ReportTable &table) -> int {
        if (format == QLatin1String("xlsx")) {
            const QString error = XlsxExport::write(table, outputPath);
            if (!error.isEmpty())
                return bad(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(outputPath), error));
            return ExitData;
        }
        QByteArray bytes = text.toUtf8();
        if (format == QLatin1String("csv") && parser.isSet(QStringLiteral("bom")))
            bytes.prepend("\xEF\xBB\xBF");
        if (!outputPath.isEmpty()) {
            const QString error = SafeFile::write(outputPath, bytes);
            if (!error.isEmpty())
                return bad(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(outputPath), error));
            return ExitData;
        }
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
            outputFailed = true;
        return finishOutput() ? ExitData : ExitFailure;
    };

    // Several shops, or a range: the day figures of each shop, read at once.
    if (severalShops || rangeMode) {
        QVector<PeriodReport::Days> shopDays(connections.size());
        QVector<QString> failures(connections.size());
        QVector<KeluError::Kind> failureKinds(connections.size(), KeluError::Kind::Other);
        {
            std::vector<std::thread> readers;
            for (int i = 0; i < connections.size(); ++i) {
                readers.emplace_back([&, i] {
                    try {
                        shopDays[i] = readShop(connections.at(i), store, range, filters, sales);
                    } catch (const KeluError &e) {
                        failures[i] = e.text();
                        failureKinds[i] = e.kind();
                    } catch (const std::exception &e) {
                        failures[i] = QString::fromLocal8Bit(e.what());
                    }
                });
            }
            for (std::thread &t : readers)
                t.join();
        }
        QStringList shops;
        QStringList missingShops;
        QVector<PeriodReport::Days> reached;
        for (int i = 0; i < connections.size(); ++i) {
            if (failures.at(i).isEmpty()) {
                shops << connections.at(i);
                reached << shopDays.at(i);
                continue;
            }
            // Only a shop that cannot be reached may be left out: a wrong
            // password or a missing column is a fault to mend, not to skip.
            if (!parser.isSet(QStringLiteral("skip-unreachable")) || connections.size() == 1
                || failureKinds.at(i) != KeluError::Kind::Unreachable)
                return bad(QStringLiteral("shop %1: %2").arg(connections.at(i), failures.at(i)));
            err(QStringLiteral("shop %1 is missing from the sums: %2").arg(connections.at(i), failures.at(i)));
            missingShops << connections.at(i);
        }
        if (reached.isEmpty())
            return bad(QStringLiteral("No shop could be reached"));
        const PeriodReport::Days all = PeriodReport::sum(reached);
        if (all.strayDates > 0)
            err(QStringLiteral("Note: %1 date(s) are no calendar day (e.g. 2003/01/5) and are left out: %2 in all")
                    .arg(all.strayDates)
                    .arg(NumberFormat::fromUnitsText(all.strayUnits)));
        bool anyData = false;
        for (const PeriodReport::Figures &f : all.days)
            anyData = anyData || f.takings;
        if (!anyData) {
            err(QStringLiteral("No data for %1 with these filters")
                    .arg(monthMode ? month : parser.value(QStringLiteral("from")) + QStringLiteral(" to ")
                                                 + parser.value(QStringLiteral("to"))));
            return ExitNoData;
        }

        // Rows of one block: by month, by day, or the days of one month.
        auto block = [&](const PeriodReport::Days &days) {
            QVector<PeriodReport::Row> rows;
            if (monthMode) {
                rows = PeriodReport::byDay(days, range);
                for (PeriodReport::Row &r : rows) {
                    if (r.key != QLatin1String("total"))
                        r.key = r.key.right(2); // "01", as the month's CSV
                }
            } else {
                rows = by == QLatin1String("day") ? PeriodReport::byDay(days, range) : PeriodReport::byMonth(days, range);
            }
            return rows;
        };
        ReportTable table;
        table.caption = PrintJob::caption();
        const QString period = monthMode ? month
                                         : parser.value(QStringLiteral("from")) + QStringLiteral(" ~ ")
                                               + parser.value(QStringLiteral("to"));
        table.context = MonthReport::context(QString(), period, filters, sales);
        table.context << QStringLiteral("店: ") + shops.join(QStringLiteral(", "));
        if (!missingShops.isEmpty())
            table.context << QStringLiteral("缺少的店（無法連線）: ") + missingShops.join(QStringLiteral(", "));
        const QString keyName = monthMode ? QStringLiteral("day") : by == QLatin1String("day") ? QStringLiteral("date")
                                                                                              : QStringLiteral("month");
        const bool perShop = parser.isSet(QStringLiteral("per-shop"));
        if (perShop) {
            table.columns << QStringLiteral("shop");
            table.keyColumns = 2;
        }
        table.columns << keyName << QStringLiteral("Y") << QStringLiteral("N") << QStringLiteral("U")
                      << QStringLiteral("S") << QStringLiteral("A");
        auto addBlock = [&](const QString &shop, const PeriodReport::Days &days) {
            for (const PeriodReport::Row &r : block(days)) {
                QVector<ReportTable::Cell> row;
                if (perShop)
                    row << ReportTable::Cell::textCell(shop);
                row << ReportTable::Cell::textCell(r.key) << figureCells(r.figures, sales);
                table.rows << row;
            }
        };
        if (perShop) {
            for (int i = 0; i < shops.size(); ++i)
                addBlock(shops.at(i), reached.at(i));
        }
        addBlock(QStringLiteral("all"), all);

        if (format == QLatin1String("json")) {
            const QString from = range.first.toString(QStringLiteral("yyyy/MM"));
            const QString to = range.last.toString(QStringLiteral("yyyy/MM"));
            const QString rowsBy = monthMode ? QStringLiteral("day") : by;
            QJsonObject about = reportAbout(from, to, rowsBy, filters, shops, missingShops);
            about.insert(QStringLiteral("from"), from);
            about.insert(QStringLiteral("to"), to);
            about.insert(QStringLiteral("by"), rowsBy);
            about.insert(QStringLiteral("sales"), sales);
            return deliver(tableJson(table, about), table);
        }
        return deliver(format == QLatin1String("text") ? table.text() : table.csv(), table);
    }

    // One shop, one month: the window's own search, in a private folder.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-report-XXXXXX"));
    QString workError;
    if (!work.isValid())
        workError = work.errorString();
    else if (!QDir(work.path()).mkpath(QStringLiteral("scratch")))
        workError = QStringLiteral("cannot create a folder in it");
    else
        writeLoginIni(work.filePath(QStringLiteral("login.ini")), connections.first(), &workError);
    if (!workError.isEmpty())
        return bad(QStringLiteral("Cannot create a working directory in %1: %2")
                       .arg(QDir::toNativeSeparators(QDir::tempPath()), workError));
    const QByteArray workPath = work.path().toUtf8();
    workFolder.store(workPath.constData());
    struct Forget
    {
        ~Forget() { workFolder.store(nullptr); }
    } forget;
    TDM::Options options;
    options.programDir = work.path();
    options.storePath = store;
    options.scratchDir = work.filePath(QStringLiteral("scratch"));

    TDM dm(options);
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
    const QString notice = dm.scratch().takeNotice();
    if (!notice.isEmpty())
        err(notice);
    if (result.outcome == MonthSearch::Outcome::NoData) {
        err(QStringLiteral("No data for %1 with these filters").arg(month));
        return ExitNoData;
    }
    if (result.outcome != MonthSearch::Outcome::Done)
        return bad(result.message);
    if (result.strayDates > 0)
        err(QStringLiteral("Note: %1 date(s) of the month are no calendar day (e.g. 2003/01/5) and are left out: "
                           "%2 in all")
                .arg(result.strayDates)
                .arg(NumberFormat::general(result.strayAmount)));
    const QVector<MonthReport::Line> lines = MonthReport::lines(result, input);

    if (!pdfPath.isEmpty()) {
        try {
            writePdf(dm, input, result, work.path(), pdfPath, parser.isSet(QStringLiteral("chart")));
        } catch (const KeluError &e) {
            return bad(e.text());
        } catch (const std::exception &e) {
            return bad(QString::fromLocal8Bit(e.what()));
        }
        if (!formatGiven && outputPath.isEmpty())
            return ExitData;
    }

    QString repTitle;
    try {
        repTitle = MonthReport::reportTitle(dm);
    } catch (const KeluError &e) {
        if (format == QLatin1String("text") || format == QLatin1String("xlsx"))
            return bad(e.text());
    }
    ReportTable table = MonthReport::table(lines, month, sales);
    table.context = MonthReport::context(repTitle, month, filters, sales);
    table.context << QStringLiteral("店: ") + connections.first();

    // The earlier period beside each day, from the same figures' source.
    QVector<QStringList> compareCells;
    const QStringList compareKeys{QStringLiteral("A_earlier"), QStringLiteral("change_pct")};
    if (!compare.isEmpty()) {
        PeriodReport::Range earlier;
        earlier.first = PeriodReport::earlierMonth(range.first, compare == QLatin1String("year")
                                                                    ? PeriodReport::Earlier::PreviousYear
                                                                    : PeriodReport::Earlier::PreviousMonth);
        earlier.last = earlier.first.addMonths(1).addDays(-1);
        PeriodReport::Days before;
        try {
            before = PeriodReport::read(dm.PosServer, earlier, filters, sales);
        } catch (const KeluError &e) {
            return bad(e.text());
        }
        const QVector<PeriodReport::Row> earlierRows = PeriodReport::byDay(before, earlier);
        table.columns << compareKeys;
        for (int i = 0; i < lines.size(); ++i) {
            const MonthReport::Line &l = lines.at(i);
            const qint64 now = NumberFormat::unitsOfText(l.cells.value(4));
            QStringList cells;
            if (l.day == QLatin1String("total")) {
                const qint64 was = earlierRows.last().figures.a;
                cells << NumberFormat::fromUnitsText(was) << PeriodReport::changePercent(now, was);
            } else {
                const int day = l.day.toInt();
                if (day >= 1 && day <= earlier.first.daysInMonth()) {
                    const qint64 was = earlierRows.at(day - 1).figures.a;
                    cells << NumberFormat::fromUnitsText(was) << PeriodReport::changePercent(now, was);
                } else {
                    cells << QString() << QString();
                }
            }
            compareCells << cells;
            table.rows[i] << (cells.at(0).isEmpty() ? ReportTable::Cell::empty() : ReportTable::Cell::amountText(cells.at(0)))
                          << ReportTable::Cell::percent(cells.at(1));
        }
    }

    if (format == QLatin1String("json"))
        return deliver(json(lines, month, sales,
                            reportAbout(month, month, QStringLiteral("day"), filters, connections.mid(0, 1), {}),
                            compareCells, compare.isEmpty() ? QStringList() : compareKeys),
                       table);
    if (format == QLatin1String("text")) {
        if (compare.isEmpty())
            return deliver(MonthReport::textTable(lines, month, sales, table.context), table);
        return deliver(table.text(), table);
    }
    return deliver(table.csv(), table);
}
