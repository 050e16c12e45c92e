/*
 * Runs one print of the daily report. It checks the month, creates a print table named from the
 * clock, fills it from the snapshot and reads the rows back. It then writes the hand-off files and
 * the chart, and calls the previewer library, which reads those files. The constructor fills every
 * setting left empty from the data module's options and Paths, so run() can rely on directories
 * ending in "/" and on a clock being set. A PrintRecord notes the table from its creation until it
 * is dropped, and run() drops the table before any error leaves it.
 */
#include "printjob.h"

#include "edllloaderror.h"
#include "paths.h"
#include "printrecord.h"
#include "rpttempini.h"
#include "udm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <exception>

namespace {
QString withSlash(QString dir)
{
    // Callers join file names straight onto these directories, as in dir + "temp.cds", so the
    // slash must be present.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// Any error as the text the window shows.
QString errorText(const std::exception_ptr &error)
{
    // Rethrowing the exception lets the catch clauses sort it by type: KeluError gives its own
    // text, and a std::exception gives what() decoded as local 8-bit.
    try {
        std::rethrow_exception(error);
    } catch (const KeluError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
} // namespace

PrintJob::PrintJob(TDM &dm, Settings settings) : m_dm(dm), m_settings(std::move(settings))
{
    // Set by hand (tests), the program directory serves for both.
    const bool ownDir = !m_settings.programDir.isEmpty();
    // Without an explicit programDir, the hand-off and template folders both come from the data
    // module's options.
    if (!ownDir)
        m_settings.programDir = m_dm.options().handOffDir;
    m_settings.programDir = withSlash(m_settings.programDir);
    if (m_settings.templateDir.isEmpty())
        m_settings.templateDir = ownDir ? m_settings.programDir : m_dm.options().templateDir;
    m_settings.templateDir = withSlash(m_settings.templateDir);
    if (m_settings.libraryPath.isEmpty())
        m_settings.libraryPath = defaultLibraryPath();
    if (m_settings.chartPath.isEmpty())
        m_settings.chartPath = Paths::chartBitmapPath();
    if (m_settings.recordPath.isEmpty())
        m_settings.recordPath = PrintRecord::defaultPath();
    // run() calls the clock without checking it, so a default is always installed.
    if (!m_settings.clock)
        m_settings.clock = [] { return QTime::currentTime(); };
}

QString PrintJob::blankMonthText() { return QStringLiteral("[查詢年月] 不正確請重新輸入!!"); }
QString PrintJob::noRowsText() { return QStringLiteral("無資料可印表......"); }
QString PrintJob::loadErrorText() { return QStringLiteral("Unable to Load DLL"); }
QString PrintJob::pdfErrorText(const QString &pdfPath)
{
    return QStringLiteral("Cannot write the report to %1").arg(QDir::toNativeSeparators(pdfPath));
}
QString PrintJob::caption() { return QStringLiteral("收銀每日營業狀況"); }
QString PrintJob::rptName() { return QStringLiteral("FPos_Kelu"); }

QString PrintJob::defaultLibraryPath()
{
    // By full path: a bare name would go through the system's search, which
    // neither finds the library beside the program nor is safe.
    return Paths::previewerLibrary();
}

QString PrintJob::templateFor(bool salesColumn, bool textPage)
{
    // The sales column takes precedence: with salesColumn set, textPage is not consulted.
    if (salesColumn)
        return QStringLiteral("rtm/Pos_Kelu_s.rtm");
    return textPage ? QStringLiteral("rtm/Pos_Kelu_1.rtm") : QStringLiteral("rtm/Pos_Kelu_2.rtm");
}

DataSetFile PrintJob::titleRecord(const QString &month, const QString &repTitle)
{
    DataSetFile title;
    // The record has 21 text fields, Field0 to Field20, each 50 wide. Only fields 0, 1 and 13 are
    // filled; the rest stay null, and longer texts are cut to 50 characters.
    for (int i = 0; i <= 20; ++i)
        title.addTextField(QStringLiteral("Field") + QString::number(i), 50);
    const int record = title.appendRecord();
    title.setValue(record, 0, caption());
    title.setValue(record, 1, QStringLiteral("查詢月份: ") + month);
    title.setValue(record, 13, QStringLiteral("【") + repTitle + QStringLiteral("】"));
    return title;
}

DataSetFile PrintJob::rowsFile(const RowSet &rows)
{
    DataSetFile file;
    const QStringList names = rows.fieldNames();
    for (const QString &name : names) {
        // Types and text widths come from PrintTable's column list. An unknown column throws
        // before any record is built.
        const PrintTable::Column *column = PrintTable::column(name);
        if (!column)
            throw KeluError(QStringLiteral("Unknown column %1 in the print table").arg(name));
        if (column->isText)
            file.addTextField(name, column->width);
        else
            file.addDoubleField(name);
    }
    for (int r = 0; r < rows.count(); ++r) {
        QVector<QVariant> values;
        for (int c = 0; c < names.size(); ++c)
            values << rows.value(r, c);
        file.appendRecord(values);
    }
    return file;
}

PrintJob::Outcome PrintJob::run(PrintSnapshot &snapshot)
{
    // These are cleared so that nothing from an earlier run stays visible if this one returns or
    // throws early.
    m_tableName.clear();
    m_rows.clear();
    m_templatePath.clear();

    if (snapshot.month == m_dm.Blank_YM)
        return Outcome::BlankMonth;

    // The name is taken from the clock and validated before any database work begins.
    const QString firstName = PrintTable::nameAt(m_settings.clock());
    if (!PrintTable::isValidName(firstName))
        throw KeluError(QStringLiteral("Invalid print table name: %1").arg(firstName));

    PrintTable table(m_dm);
    const PrintTable::DisplayTexts texts = table.displayTexts(snapshot);
    // Tables our own killed prints left behind go first, silently; tables
    // of other workstations or of running prints are not ours to drop.
    PrintRecord record(m_settings.recordPath);
    // The database name is the key under which the record files the table, both for dropping
    // leftovers and for adding and removing this table.
    const QString database = m_dm.PosServer.params().value(QStringLiteral("Database"));
    record.dropLeftovers(m_dm, database);
    table.create(firstName);
    m_tableName = table.name();
    // The table is recorded only after create succeeds, so a failed create leaves no entry.
    record.add(database, m_tableName);

    // From here on the table is dropped on every way out, before any error
    // or message reaches the user.
    Outcome outcome = Outcome::Done;
    // The first failure is held so that the cleanup below always runs before it is rethrown.
    std::exception_ptr failure;
    try {
        table.insertRows(snapshot, texts);
        m_rows = table.readBack();
        if (m_rows.isEmpty()) {
            outcome = Outcome::NoRows;
        } else {
            handOff(snapshot);
            callPreviewer();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    try {
        table.drop();
        record.remove(database, m_tableName);
    } catch (...) {
        // With no earlier failure, a cleanup error propagates as it is. Otherwise both texts are
        // joined with a newline into one KeluError.
        if (!failure)
            throw;
        throw KeluError(errorText(failure) + QLatin1Char('\n') + errorText(std::current_exception()));
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const KeluError &) {
            // A KeluError, including an EDLLLoadError, is rethrown as the same object. Any other
            // exception becomes a KeluError carrying its text.
            throw;
        } catch (...) {
            throw KeluError(errorText(failure));
        }
    }
    return outcome;
}

void PrintJob::handOff(const PrintSnapshot &snapshot)
{
    const QString dir = m_settings.programDir;
    const DataSetFile title = titleRecord(snapshot.month, m_settings.repTitle);
    m_templatePath = m_settings.templateDir + templateFor(snapshot.salesColumn, m_settings.textPage);

    // The bitmap is redrawn on every print, whichever template is used.
    const QString chart = m_settings.chartPath;
    // The old bitmap is removed first, so when drawChart is unset no earlier chart remains at that
    // path.
    if (QFile::exists(chart) && !QFile::remove(chart))
        throw KeluError(QStringLiteral("Cannot delete %1").arg(QDir::toNativeSeparators(chart)));
    const QString chartDir = QFileInfo(chart).absolutePath();
    // The folder is made here, since the chart's folder may not exist yet.
    if (!QDir().mkpath(chartDir))
        throw KeluError(QStringLiteral("Cannot create %1").arg(QDir::toNativeSeparators(chartDir)));
    if (m_settings.drawChart)
        m_settings.drawChart(chart);

    RptTempIni::write(dir, {rptName(), m_templatePath, dir + QStringLiteral("temp.cds"),
                            dir + QStringLiteral("temp2.cds")});

    // rowsFile can still throw on an unknown column after rpttemp.ini is written. Both dataset
    // files are written through SafeFile.
    rowsFile(m_rows).write(dir + QStringLiteral("temp.cds"));
    title.write(dir + QStringLiteral("temp2.cds"));
}

void PrintJob::callPreviewer()
{
    QLibrary library(m_settings.libraryPath);
    if (!library.load())
        throw EDLLLoadError(loadErrorText());
    // Unloaded whatever ShowForm does, before the table is dropped.
    struct Unload
    {
        QLibrary &library;
        ~Unload() { library.unload(); }
    } unload{library};
    if (!m_settings.pdfPath.isEmpty()) {
        using RenderPdf = int (*)(const char *, const char *, const char *);
        const auto render = reinterpret_cast<RenderPdf>(library.resolve("RptPreview_RenderPdf"));
        if (!render)
            throw EDLLLoadError(loadErrorText());
        // The byte arrays are named locals, so their data stays valid for the whole render call.
        const QByteArray dir = m_settings.programDir.toUtf8();
        const QByteArray chart = m_settings.chartPath.toUtf8();
        const QByteArray pdf = m_settings.pdfPath.toUtf8();
        if (render(dir.constData(), chart.constData(), pdf.constData()) != 0)
            throw KeluError(pdfErrorText(m_settings.pdfPath));
        // In PDF mode ShowForm is not called.
        return;
    }
    // A library without ShowForm is passed over without a word.
    if (const QFunctionPointer showForm = library.resolve("ShowForm"))
        showForm();
}
