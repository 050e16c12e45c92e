// kelu-report: the daily takings of one month as CSV or JSON, computed by
// the same search as the window's " 搜 尋" button.
//
// It never touches the program directory's login.ini or the shared scratch
// directory: the data module runs on a private temporary directory that
// holds a login.ini naming the connection and the scratch store, and that
// is removed on exit (the data module writes its login.ini back there).

#include "keluerror.h"
#include "monthsearch.h"
#include "numberformat.h"
#include "paths.h"
#include "udm.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <SimpleIni.h>

#include <cstdio>

namespace {
enum Exit { ExitData = 0, ExitNoData = 1, ExitFailure = 2 };

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void err(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// The "Name" of section "login" of the program directory's login.ini;
// names match without regard to case, as the data module reads them.
QString loginName(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = file.readAll();
    CSimpleIniA ini(true, false, false);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return QString();
    return QString::fromUtf8(ini.GetValue("login", "Name", ""));
}

bool writeLoginIni(const QString &path, const QString &name)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(QStringLiteral("[login]\r\nName=%1\r\n").arg(name).toUtf8()) > 0;
}

struct Line
{
    QString day;
    QStringList cells; // Y, N, U, S, A as the grids show them; S empty without sales
};

QVector<Line> linesOf(const MonthSearch::Result &r, const MonthSearch::Input &in, bool sales)
{
    QVector<Line> lines;
    auto add = [&](const QStringList &days, const QVector<QStringList> &grid) {
        for (int i = 0; i < days.size() && i < grid.size(); ++i) {
            const QStringList &c = grid.at(i);
            lines.append({days.at(i), sales ? QStringList{c.value(0), c.value(1), c.value(2), c.value(3), c.value(4)}
                                            : QStringList{c.value(0), c.value(1), c.value(2), QString(), c.value(3)}});
        }
    };
    add(in.p1Days, r.grids.p1);
    add(in.p2Days, r.grids.p2);
    const MonthSearch::Totals &t = r.grids.totals;
    lines.append({QStringLiteral("total"),
                  {NumberFormat::general(t.y), NumberFormat::general(t.n), NumberFormat::general(t.u),
                   sales ? NumberFormat::general(t.s) : QString(), NumberFormat::general(t.a)}});
    return lines;
}

QString csv(const QVector<Line> &lines)
{
    QString text = QStringLiteral("day,Y,N,U,S,A\n");
    for (const Line &l : lines)
        text += l.day + QLatin1Char(',') + l.cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    return text;
}

QString json(const QVector<Line> &lines, const QString &month, bool sales)
{
    static const char *const keys[] = {"Y", "N", "U", "S", "A"};
    auto object = [&](const Line &l) {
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelu-report"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Daily takings of one month per day (Y, N, U, S sales, A subtotal), as the window's day grids show them.\n"
        "Exit status: 0 with data, 1 when the month has no data, 2 for bad arguments, an unknown connection or a "
        "database error."));
    const QCommandLineOption help = parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("month"), QStringLiteral("Month to report, YYYY/MM (required)."), QStringLiteral("YYYY/MM")},
        {QStringLiteral("cashier"), QStringLiteral("Only this cashier code."), QStringLiteral("CODE")},
        {QStringLiteral("register"), QStringLiteral("Only this register (machine) number."), QStringLiteral("NO")},
        {QStringLiteral("shift"), QStringLiteral("Only this shift code."), QStringLiteral("CODE")},
        {QStringLiteral("sales"), QStringLiteral("Add sales bills less returns (column S).")},
        {QStringLiteral("connection"),
         QStringLiteral("Named connection (default: \"Name\" in login.ini beside the program)."),
         QStringLiteral("NAME")},
        {QStringLiteral("store"),
         QStringLiteral("Connection store file (default: connections.ini beside the program)."),
         QStringLiteral("FILE")},
        {QStringLiteral("format"), QStringLiteral("Output format: csv or json (default csv)."), QStringLiteral("FORMAT")},
    });

    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return ExitFailure;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        out(parser.helpText());
        return ExitData;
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
    const QString format = parser.isSet(QStringLiteral("format")) ? parser.value(QStringLiteral("format")).toLower()
                                                                  : QStringLiteral("csv");
    if (format != QLatin1String("csv") && format != QLatin1String("json")) {
        err(QStringLiteral("--format must be csv or json, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
        return ExitFailure;
    }

    const QString programDir = Paths::programDirectory();
    const QString connection = parser.isSet(QStringLiteral("connection"))
                                   ? parser.value(QStringLiteral("connection"))
                                   : loginName(programDir + QStringLiteral("login.ini"));
    QString store = parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                          : programDir + QStringLiteral("connections.ini");
    store = QDir::current().absoluteFilePath(store);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kelu-report-XXXXXX"));
    if (!work.isValid() || !QDir(work.path()).mkpath(QStringLiteral("scratch"))
        || !writeLoginIni(work.filePath(QStringLiteral("login.ini")), connection)) {
        err(QStringLiteral("Cannot create a working directory: %1").arg(work.errorString()));
        return ExitFailure;
    }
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
    if (result.outcome != MonthSearch::Outcome::Done) {
        err(result.message);
        return result.outcome == MonthSearch::Outcome::NoData ? ExitNoData : ExitFailure;
    }
    const QVector<Line> lines = linesOf(result, input, input.sales);
    out(format == QLatin1String("json") ? json(lines, month, input.sales) : csv(lines));
    return ExitData;
}
