// kelu-report: the daily takings of one month as CSV, JSON or a text table,
// computed by the same search as the window's " 搜 尋" button, and the
// month's printed report as a PDF through the window's print path.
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

// The "Name" of section "login" of the program directory's login.ini;
// names match without regard to case, as the data module reads them.
// Throws KeluError for a file that is no settings file.
QString loginName(const QString &path)
{
    if (!QFileInfo::exists(path))
        return QString();
    const QByteArray data = SafeFile::readSettingsFile(path);
    CSimpleIniA ini(true, false, false);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return QString();
    return QString::fromUtf8(ini.GetValue("login", "Name", ""));
}

// Every write checked: a full temporary folder must not surface later as a
// login.ini without a name.
bool writeLoginIni(const QString &path, const QString &name, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = QStringLiteral("[login]\r\nName=%1\r\n").arg(name).toUtf8();
    if (file.write(data) != data.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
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

QString csv(const QVector<MonthReport::Line> &lines)
{
    QString text = QStringLiteral("day,Y,N,U,S,A\n");
    for (const MonthReport::Line &l : lines)
        text += l.day + QLatin1Char(',') + l.cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    return text;
}

QString json(const QVector<MonthReport::Line> &lines, const QString &month, bool sales)
{
    static const char *const keys[] = {"Y", "N", "U", "S", "A"};
    auto object = [&](const MonthReport::Line &l) {
        QJsonObject o;
        for (int i = 0; i < 5; ++i) {
            if (i == 3 && !sales)
                o.insert(QLatin1String(keys[i]), QJsonValue::Null);
            else
                o.insert(QLatin1String(keys[i]), NumberFormat::parse(l.cells.at(i)));
        }
        return o;
    };
    QJsonArray days;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QJsonObject o = object(lines.at(i));
        o.insert(QStringLiteral("day"), lines.at(i).day);
        days.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("month"), month);
    root.insert(QStringLiteral("sales"), sales);
    root.insert(QStringLiteral("days"), days);
    root.insert(QStringLiteral("total"), object(lines.last()));
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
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
        "Daily takings of one month per day (Y, N, U, S sales, A subtotal), as the window's day grids show them,\n"
        "as CSV, JSON or an aligned text table, and the month's printed report as a PDF.\n"
        "Exit status: 0 with data, 1 when the month has no data, 2 for bad arguments, an unknown connection, a "
        "database error or a PDF that cannot be written."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("month"), QStringLiteral("Month to report, YYYY/MM (required)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("cashier"), QStringLiteral("Only this cashier code."), QStringLiteral("CODE")},
        {QStringLiteral("register"), QStringLiteral("Only this register (machine) number."), QStringLiteral("NO")},
        {QStringLiteral("shift"), QStringLiteral("Only this shift code."), QStringLiteral("CODE")},
        {QStringLiteral("sales"), QStringLiteral("Add sales bills less returns (column S); the PDF uses the sales "
                                                 "template.")},
        {QStringLiteral("connection"),
         QStringLiteral("Named connection (default: \"Name\" in login.ini beside the program)."),
         QStringLiteral("NAME")},
        {QStringLiteral("store"),
         QStringLiteral("Connection store file (default: connections.ini beside the program)."),
         QStringLiteral("FILE")},
        {QStringLiteral("format"),
         QStringLiteral("Output format on stdout: csv, json or text (default csv; with --pdf nothing unless given)."),
         QStringLiteral("FORMAT")},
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
    if (!parser.positionalArguments().isEmpty()) {
        err(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
        return ExitFailure;
    }
    const QString month = parser.value(QStringLiteral("month"));
    if (!parser.isSet(QStringLiteral("month"))) {
        err(QStringLiteral("--month YYYY/MM is required"));
        return ExitFailure;
    }
    if (!QRegularExpression(QStringLiteral("^[0-9]{4}/[0-9]{2}$")).match(month).hasMatch()) {
        err(QStringLiteral("--month must be YYYY/MM, not \"%1\"").arg(month));
        return ExitFailure;
    }
    if (!QDate(month.left(4).toInt(), month.mid(5, 2).toInt(), 1).isValid() || month.left(4).toInt() < 1) {
        err(QStringLiteral("--month %1 is no month of the calendar (months are 01 to 12)").arg(month));
        return ExitFailure;
    }
    for (const char *name : {"cashier", "register", "shift"}) {
        const QString value = parser.value(QLatin1String(name));
        if (value.size() > MonthSearch::FilterWidth) {
            err(QStringLiteral("--%1 \"%2\" is too long: at most %3 characters")
                    .arg(QLatin1String(name), value)
                    .arg(MonthSearch::FilterWidth));
            return ExitFailure;
        }
    }
    const bool formatGiven = parser.isSet(QStringLiteral("format"));
    const QString format = formatGiven ? parser.value(QStringLiteral("format")).toLower() : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json") && format != QLatin1String("text")) {
        err(QStringLiteral("--format must be csv, json or text, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
        return ExitFailure;
    }
    QString pdfPath;
    if (parser.isSet(QStringLiteral("pdf"))) {
        pdfPath = parser.value(QStringLiteral("pdf"));
        if (pdfPath.isEmpty()) {
            err(QStringLiteral("--pdf needs a file name"));
            return ExitFailure;
        }
        pdfPath = QDir::current().absoluteFilePath(pdfPath);
        const QFileInfo folder(QFileInfo(pdfPath).absolutePath());
        if (!folder.isDir() || !folder.isWritable()) {
            err(QStringLiteral("Cannot write the PDF %1: the folder %2 does not exist or is not writable")
                    .arg(QDir::toNativeSeparators(pdfPath), QDir::toNativeSeparators(folder.filePath())));
            return ExitFailure;
        }
    } else if (parser.isSet(QStringLiteral("chart"))) {
        err(QStringLiteral("--chart goes with --pdf"));
        return ExitFailure;
    }

    QString connection;
    try {
        connection = parser.isSet(QStringLiteral("connection"))
                         ? parser.value(QStringLiteral("connection"))
                         : loginName(Paths::settingsDirectory() + QStringLiteral("login.ini"));
    } catch (const KeluError &e) {
        err(e.text());
        return ExitFailure;
    }
    if (!isSafeConnectionName(connection)) {
        err(QStringLiteral("Connection name refused: it holds a line break, \"=\", \"[\" or \"]\""));
        return ExitFailure;
    }
    QString store = parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                          : Paths::defaultConnectionStore();
    store = QDir::current().absoluteFilePath(store);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-report-XXXXXX"));
    QString workError;
    if (!work.isValid())
        workError = work.errorString();
    else if (!QDir(work.path()).mkpath(QStringLiteral("scratch")))
        workError = QStringLiteral("cannot create a folder in it");
    else
        writeLoginIni(work.filePath(QStringLiteral("login.ini")), connection, &workError);
    if (!workError.isEmpty()) {
        err(QStringLiteral("Cannot create a working directory in %1: %2")
                .arg(QDir::toNativeSeparators(QDir::tempPath()), workError));
        return ExitFailure;
    }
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
    if (!dm.startupError().isEmpty()) {
        err(dm.startupError());
        return ExitFailure;
    }

    MonthSearch::Input input(month);
    input.filters.cashier = parser.value(QStringLiteral("cashier"));
    input.filters.reg = parser.value(QStringLiteral("register"));
    input.filters.shift = parser.value(QStringLiteral("shift"));
    input.sales = parser.isSet(QStringLiteral("sales"));

    MonthSearch::Result result;
    try {
        result = MonthSearch::run(dm, input);
    } catch (const KeluError &e) {
        err(e.text());
        return ExitFailure;
    }
    const QString notice = dm.scratch().takeNotice();
    if (!notice.isEmpty())
        err(notice);
    if (result.outcome == MonthSearch::Outcome::NoData) {
        err(QStringLiteral("No data for %1 with these filters").arg(month));
        return ExitNoData;
    }
    if (result.outcome != MonthSearch::Outcome::Done) {
        err(result.message);
        return ExitFailure;
    }
    const QString stray = MonthSearch::strayText(result);
    if (!stray.isEmpty())
        err(QStringLiteral("Note: %1 date(s) of the month are no calendar day (e.g. 2003/01/5) and are left out: "
                           "%2 in all")
                .arg(result.strayDates)
                .arg(NumberFormat::general(result.strayAmount)));
    const QVector<MonthReport::Line> lines = MonthReport::lines(result, input);

    if (!pdfPath.isEmpty()) {
        try {
            writePdf(dm, input, result, work.path(), pdfPath, parser.isSet(QStringLiteral("chart")));
        } catch (const KeluError &e) {
            err(e.text());
            return ExitFailure;
        } catch (const std::exception &e) {
            err(QString::fromLocal8Bit(e.what()));
            return ExitFailure;
        }
        if (!formatGiven)
            return ExitData;
    }

    if (format == QLatin1String("json")) {
        out(json(lines, month, input.sales));
    } else if (format == QLatin1String("text")) {
        try {
            out(MonthReport::textTable(lines, month, input.sales, MonthReport::reportTitle(dm)));
        } catch (const KeluError &e) {
            err(e.text());
            return ExitFailure;
        }
    } else {
        out(csv(lines));
    }
    return finishOutput() ? ExitData : ExitFailure;
}
