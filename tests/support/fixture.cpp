/*
 * Builds a throwaway test database through Qt's QIBASE driver. The constructor creates it in a
 * temporary directory, either embedded by file path or through the server named in the
 * environment. It loads the demo schema over a private connection and saves the connection
 * parameters under the name "Velmok" in connections.ini. db() opens that private connection lazily
 * under a unique name; exec(), scalar() and the add helpers all run through it, and the destructor
 * closes and removes it. Sale and bill numbers come from per-fixture counters that start at 1.
 * runProgram runs an external program to its end.
 */
#include "fixture.h"

#include "connectionstore.h"
#include "fbadmin.h"
#include "keluerror.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

namespace {
// An unset or empty variable means no server; serverAvailable() and the Server branch of the
// constructor both depend on that.
QString serverTarget() { return qEnvironmentVariable("KELU_TEST_FB_SERVER"); }
} // namespace

bool FbFixture::serverAvailable() { return !serverTarget().isEmpty(); }

FbFixture::FbFixture(Where where)
{
    // Every path the fixture hands out lies inside m_tmp, so without it nothing else can work;
    // qFatal ends the whole test run.
    if (!m_tmp.isValid())
        qFatal("no temporary directory");
    QDir(m_tmp.path()).mkpath(QStringLiteral("scratch"));
    const QString file = m_tmp.path() + QStringLiteral("/shop.fdb");
    QString user = QStringLiteral("SYSDBA");
    if (where == Server) {
        if (!serverAvailable())
            qFatal("KELU_TEST_FB_SERVER is not set");
        // The server form puts the target in front of the file path, separated by ':'. db() later
        // hands it to DatabaseTarget::parse to get the host, port and path back.
        m_database = serverTarget() + QLatin1Char(':') + file;
        m_password = qEnvironmentVariable("KELU_TEST_FB_PASSWORD");
    } else {
        m_database = file;
        m_password = QStringLiteral("unused");
    }
    try {
        FbAdmin::createDatabase(m_database, user, m_password);
        // Calling db() here opens the private connection, so the schema goes in through it. A
        // KeluError from creating the database or running the script ends the run.
        QSqlDatabase conn = db();
        FbAdmin::runScript(conn, FbAdmin::demoSchema());
    } catch (const KeluError &e) {
        qFatal("fixture: %s", e.what());
    }
    ParamList params;
    params.setValue(QStringLiteral("DriverName"), QStringLiteral("Interbase"));
    params.setValue(QStringLiteral("Database"), m_database);
    params.setValue(QStringLiteral("RoleName"), QStringLiteral("RoleName"));
    params.setValue(QStringLiteral("User_Name"), user);
    params.setValue(QStringLiteral("Password"), m_password);
    params.setValue(QStringLiteral("ServerCharSet"), QString());
    params.setValue(QStringLiteral("SQLDialect"), QStringLiteral("3"));
    // The store is saved only after the schema is loaded, so every connection named "Velmok"
    // points at a database that already has its tables.
    ConnectionStore(storePath()).save(QStringLiteral("Velmok"), params);
}

FbFixture::~FbFixture()
{
    if (!m_qtName.isEmpty()) {
        // The connection is closed and then removed from Qt's global registry under its unique
        // name.
        QSqlDatabase::database(m_qtName, false).close();
        QSqlDatabase::removeDatabase(m_qtName);
    }
}

// Every other path is built from this one; it ends in "/" so names can be appended directly.
QString FbFixture::dir() const { return m_tmp.path() + QLatin1Char('/'); }
QString FbFixture::database() const { return m_database; }
QString FbFixture::storePath() const { return dir() + QStringLiteral("connections.ini"); }
QString FbFixture::scratchDir() const { return dir() + QStringLiteral("scratch"); }

TDM::Options FbFixture::options() const
{
    TDM::Options o;
    // All three options point inside the temporary directory.
    o.programDir = dir();
    o.storePath = storePath();
    o.scratchDir = scratchDir();
    return o;
}

QSqlDatabase FbFixture::db()
{
    if (m_qtName.isEmpty()) {
        // A UUID in the name lets the connections of several fixtures live at once without
        // clashing in Qt's registry.
        m_qtName = QStringLiteral("fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_qtName);
        const DatabaseTarget t = DatabaseTarget::parse(m_database);
        d.setHostName(t.host);
        if (t.port > 0)
            d.setPort(t.port);
        d.setDatabaseName(t.path);
        // The user is fixed to SYSDBA, the same user the constructor created the database with.
        d.setUserName(QStringLiteral("SYSDBA"));
        d.setPassword(m_password);
        if (!d.open())
            qFatal("fixture connect: %s", qPrintable(d.lastError().text()));
    }
    // Later calls return the connection by name. QSqlDatabase::database, with its default
    // open=true, reopens it if it was closed.
    return QSqlDatabase::database(m_qtName);
}

void FbFixture::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(db());
    if (!q.prepare(sql))
        qFatal("fixture prepare: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    // Binding is positional: the values fill the "?" marks in order.
    for (const QVariant &v : binds)
        q.addBindValue(v);
    // Both the result of exec() and lastError() are checked, so a statement that reports success
    // but leaves an error still ends the run.
    if (!q.exec() || q.lastError().isValid())
        qFatal("fixture exec: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
}

QVariant FbFixture::scalar(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(db());
    // High precision returns NUMERIC values as strings instead of doubles, so amounts can be
    // checked without rounding.
    q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(sql))
        qFatal("fixture prepare: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture exec: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    // Only the first column of the first row is read. A query with no rows gives an invalid
    // QVariant rather than a failure.
    const QVariant v = q.next() ? q.value(0) : QVariant();
    // finish() releases the result set before the query goes out of scope.
    q.finish();
    return v;
}

void FbFixture::addSale(const QString &date, const QString &code, const QString &amount,
                        const QString &cashier, const QString &reg, const QString &shift)
{
    // The counter gives SAL_NO values 1, 2, 3, … per fixture. The time is fixed at 10:00:00, and
    // the amount text is cast to NUMERIC(12,2) by the server.
    exec(QStringLiteral("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_TIME, MCH_NO, CLASS_NO, SALES_ID, "
                        "CO_CODE, REL_SAL) VALUES (?, ?, '10:00:00', ?, ?, ?, ?, CAST(? AS NUMERIC(12,2)))"),
         {date, QString::number(++m_saleNo), reg, shift, cashier, code, amount});
}

void FbFixture::addManyGroups(const QString &month)
{
    // The recursive CTE yields N = 1..300; crossing it with itself, limited to B.N <= 200, gives
    // 300 × 200 = 60,000 rows. SAL_NO is A.N*1000 + B.N, which is unique because B.N stays below
    // 1000. The day is MOD(A.N, 28) + 1 padded to two digits, so A.N = 29 gives "02".
    exec(QStringLiteral(
             "INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, CLASS_NO, SALES_ID, CO_CODE, REL_SAL) "
             "WITH RECURSIVE R AS (SELECT 1 AS N FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 300) "
             "SELECT CAST(? AS VARCHAR(7)) || '/' || LPAD(MOD(A.N, 28) + 1, 2, '0'), A.N * 1000 + B.N, A.N, 'A', B.N, "
             "'Y', 1.25 FROM R A CROSS JOIN R B WHERE B.N <= 200"),
         {month});
}

void FbFixture::addBill(const QString &date, const QString &amount)
{
    // Bills and returns share m_billNo, so within one fixture a return never reuses a bill's
    // number.
    exec(QStringLiteral("INSERT INTO SAL_MASTER (BILL_NO, BILL_DATE, TOTAL_MONEY) "
                        "VALUES (?, ?, CAST(? AS NUMERIC(12,2)))"),
         {QString::number(++m_billNo), date, amount});
}

void FbFixture::addReturn(const QString &date, const QString &amount)
{
    exec(QStringLiteral("INSERT INTO SALBK_MASTER (BILL_NO, BILL_DATE, TOTAL_MONEY) "
                        "VALUES (?, ?, CAST(? AS NUMERIC(12,2)))"),
         {QString::number(++m_billNo), date, amount});
}

void FbFixture::addEmployee(const QString &id, const QString &name)
{
    exec(QStringLiteral("INSERT INTO EMPLOYEE (EMPLOYEE_ID, EMPLOYEE_NAME) VALUES (?, ?)"), {id, name});
}

void FbFixture::addShift(const QString &no, const QString &name)
{
    exec(QStringLiteral("INSERT INTO WRK_ITEM (WRK_NO, WRK_NAME) VALUES (?, ?)"), {no, name});
}

void FbFixture::writeLoginIni(const QString &name, const QString &path, const QString &user,
                              const QString &password)
{
    // The file is truncated, then written in UTF-8 with CRLF line ends. Empty arguments still
    // write their keys, with empty values.
    QFile f(dir() + QStringLiteral("login.ini"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write login.ini");
    f.write(QStringLiteral("[login]\r\nName=%1\r\npath=%2\r\nuser_id=%3\r\npassword=%4\r\n")
                .arg(name, path, user, password)
                .toUtf8());
}

QString FbFixture::readLoginIni() const
{
    QFile f(dir() + QStringLiteral("login.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString FbFixture::startWindowProgram(QProcess &process)
{
    const QString folder = dir() + QStringLiteral("prog/");
    // QFile::copy fails when the target already exists, so a second call on the same fixture
    // returns "".
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(KELU_BIN_DIR "/VUzu_Kelu"), folder + QStringLiteral("VUzu_Kelu"))
        || !QFile::copy(storePath(), folder + QStringLiteral("connections.ini")))
        return QString();
    QFile login(folder + QStringLiteral("login.ini"));
    // A failed open, write or flush returns "" before any process is started.
    if (!login.open(QIODevice::WriteOnly) || login.write("[login]\r\nName=Velmok\r\n") < 0 || !login.flush())
        return QString();
    login.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display, and XDG_CACHE_HOME keeps its
    // cache inside the temporary directory.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir() + QStringLiteral("cache"));
    process.setProcessEnvironment(env);
    process.start(folder + QStringLiteral("VUzu_Kelu"), QStringList());
    // Only the start is awaited; the caller owns the running process.
    return process.waitForStarted() ? folder : QString();
}

ProgramRun runProgram(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    ProgramRun r;
    // A timeout or an abnormal end returns the default ProgramRun, with code -1 and empty output;
    // output is read only after a normal exit.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
