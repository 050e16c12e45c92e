// kelu-demo-gen: writes a seeded demo database of the shop's tables.

#include "connectionstore.h"
#include "demogen.h"
#include "keluerror.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace {
// Writes one line to standard error; every message of the tool, progress included, goes there, so
// standard output carries only the help and version texts.
void err(const QString &text)
{
    QTextStream(stderr) << text << Qt::endl;
}

// Leaves out untouched when the option was not given, so the DemoOptions default stays; for a
// value that is not a whole number it prints the reason and returns false, e.g. "--months 2x"
// fails while a missing --months keeps 2.
bool readInt(const QCommandLineParser &parser, const QString &name, int &out)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok) {
        err(QStringLiteral("--%1 needs a whole number, not \"%2\"").arg(name, parser.value(name)));
        return false;
    }
    out = v;
    return true;
}
} // namespace

// Exit codes: 0 after success, help or version; 2 for unusable arguments or options; 1 when
// deleting the old file or writing the database fails.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelu-demo-gen"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELU_VERSION));

    // Used only for the defaults quoted in the help texts; the settings actually used are built in
    // o below, which starts from the same defaults.
    const DemoOptions defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Creates a Firebird database with the shop's tables and fills it with seeded demo sales.\n"
        "The same options and seed always give the same rows."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("database"), QStringLiteral("Database to create: a file path (embedded engine) or host:path, "
                                                    "host/port:path (required)."),
         QStringLiteral("path")},
        {QStringLiteral("user"), QStringLiteral("User name (default %1).").arg(defaults.user), QStringLiteral("name")},
        {QStringLiteral("password"), QStringLiteral("Password (default empty; the embedded engine ignores it)."),
         QStringLiteral("password")},
        {QStringLiteral("first-month"), QStringLiteral("First month, YYYY/MM (default %1).").arg(defaults.firstMonth),
         QStringLiteral("YYYY/MM")},
        {QStringLiteral("months"), QStringLiteral("Number of months (default %1).").arg(defaults.months),
         QStringLiteral("n")},
        {QStringLiteral("headers-per-month"),
         QStringLiteral("Sale headers per month (default %1).").arg(defaults.headersPerMonth), QStringLiteral("n")},
        {QStringLiteral("lines-per-header"),
         QStringLiteral("Most sale lines per header, 1 for exactly one (default %1).").arg(defaults.linesPerHeader),
         QStringLiteral("n")},
        {QStringLiteral("products"),
         QStringLiteral("Products sold, the shop's 25 first and then plain ones in its categories (default %1).")
             .arg(defaults.products),
         QStringLiteral("n")},
        {QStringLiteral("seed"), QStringLiteral("Random seed (default %1).").arg(defaults.seed), QStringLiteral("n")},
        {QStringLiteral("force"), QStringLiteral("Delete an existing database file first.")},
        {QStringLiteral("title"), QStringLiteral("The shop's report title (default %1).").arg(defaults.title),
         QStringLiteral("text")},
        {QStringLiteral("sale-at-midnight"),
         QStringLiteral("Ring up each day's first sale at 00:00:00, so every day has a sale at any hour.")},
    });
    // parse() only reports problems, so unknown options, help and version are all answered below
    // with this tool's own exit codes.
    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "kelu-demo-gen " << KELU_VERSION << '\n';
        return 0;
    }
    // Every input is an option; a stray word stops the run instead of being ignored.
    if (!parser.positionalArguments().isEmpty()) {
        err(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
        return 2;
    }

    DemoOptions o;
    o.database = parser.value(QStringLiteral("database"));
    if (o.database.isEmpty()) {
        err(QStringLiteral("--database is required (see --help)"));
        return 2;
    }
    if (parser.isSet(QStringLiteral("user")))
        o.user = parser.value(QStringLiteral("user"));
    // An unset option reads as empty, which matches the empty default password.
    o.password = parser.value(QStringLiteral("password"));
    if (parser.isSet(QStringLiteral("first-month")))
        o.firstMonth = parser.value(QStringLiteral("first-month"));
    // The chain stops at the first bad number, so only one complaint is printed.
    if (!readInt(parser, QStringLiteral("months"), o.months)
        || !readInt(parser, QStringLiteral("headers-per-month"), o.headersPerMonth)
        || !readInt(parser, QStringLiteral("lines-per-header"), o.linesPerHeader)
        || !readInt(parser, QStringLiteral("products"), o.products))
        return 2;
    // Read as unsigned so the whole quint32 range is accepted; a negative or larger value fails
    // toUInt.
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        o.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok) {
            err(QStringLiteral("--seed needs a whole number from 0 to 4294967295, not \"%1\"")
                    .arg(parser.value(QStringLiteral("seed"))));
            return 2;
        }
    }
    o.saleAtMidnight = parser.isSet(QStringLiteral("sale-at-midnight"));
    if (parser.isSet(QStringLiteral("title")))
        o.title = parser.value(QStringLiteral("title"));
    // Ranges and the month format are left to Demo::validate, so bad settings are rejected before
    // anything on disk is touched.
    const QString problem = Demo::validate(o);
    if (!problem.isEmpty()) {
        err(problem);
        return 2;
    }

    // An empty host means the embedded engine and a local file, which this tool can check and
    // delete itself; with a host the file lies on the server.
    const DatabaseTarget target = DatabaseTarget::parse(o.database);
    const bool force = parser.isSet(QStringLiteral("force"));
    if (target.host.isEmpty()) {
        // Without --force an existing file is kept and the run stops with code 2; with it the file
        // is deleted before creation starts.
        if (QFileInfo::exists(target.path)) {
            if (!force) {
                err(QStringLiteral("%1 already exists; use --force to replace it").arg(target.path));
                return 2;
            }
            // Failing to delete is a failure of the run, not of the arguments, hence code 1.
            if (!QFile::remove(target.path)) {
                err(QStringLiteral("Cannot delete %1").arg(target.path));
                return 1;
            }
        }
    } else if (force) {
        // The file lies on the server; the server refuses to overwrite it.
        err(QStringLiteral("--force works only on a local database file, not on %1").arg(o.database));
        return 2;
    }

    // Started just before creation, so the progress stamps and the rate count only the database
    // work.
    QElapsedTimer clock;
    clock.start();
    try {
        // Each progress text gets the elapsed seconds to one decimal in front, e.g. "[12.3 s]
        // text".
        const DemoSummary s = Demo::createDemoDatabase(o, [&clock](const QString &text) {
            err(QStringLiteral("[%1 s] %2").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(text));
        });
        // The rate divides all four row counts by the seconds, at least 0.001 so an instant run
        // cannot divide by zero: 2400 rows in 0.0 s report 2400000 rows/s.
        const double seconds = clock.elapsed() / 1000.0;
        err(QStringLiteral("%1 rows in %2 s (%3 rows/s)")
                .arg(s.headers + s.lines + s.bills + s.returns)
                .arg(seconds, 0, 'f', 1)
                .arg(qint64((s.headers + s.lines + s.bills + s.returns) / std::max(seconds, 0.001))));
    } catch (const KeluError &e) {
        // A KeluError from validation or the database ends the run with code 1; whatever was
        // already written stays.
        err(e.text());
        return 1;
    }
    return 0;
}
