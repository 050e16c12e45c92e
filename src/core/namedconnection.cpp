/*
 * Wraps one Qt SQL connection whose settings come from a connection store. connect() loads the
 * stored set for m_name, maps its DriverName to a Qt driver, registers and opens the database
 * under m_qtName, and then runs afterConnect. database(), select() and exec() all call connect()
 * first, so the first query opens the connection. Failures of the driver or the database become
 * KeluError with the driver's and the database's text. The destructor closes the connection and
 * unregisters its name.
 */
#include "namedconnection.h"

#include "keluerror.h"
#include "rowset.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
// The driver store: which Qt driver serves a DriverName of the store.
QString qtDriverFor(const QString &driverName)
{
    // Matched case-insensitively, and only these two names map to QIBASE. Any other name gives "",
    // which connect() refuses.
    if (driverName.compare(QLatin1String("Interbase"), Qt::CaseInsensitive) == 0
        || driverName.compare(QLatin1String("Firebird"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QIBASE");
    return QString();
}

void bindAll(QSqlQuery &query, const QVariantMap &binds)
{
    // Bind keys are given without the colon: "shop" binds ":shop".
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
}

} // namespace

QString NamedConnection::errorText(const QSqlQuery &query)
{
    const QSqlError e = query.lastError();
    // With both texts present the result is "driver: database". Otherwise it is whichever one is
    // not empty.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    else if (!e.driverText().isEmpty())
        text = e.driverText().trimmed() + QStringLiteral(": ") + text;
    return text;
}

NamedConnection::NamedConnection(QString qtConnectionName) : m_qtName(std::move(qtConnectionName)) {}

NamedConnection::~NamedConnection()
{
    // Closed before the name is unregistered, so a later connection under the same name starts
    // from scratch.
    close();
    if (QSqlDatabase::contains(m_qtName))
        QSqlDatabase::removeDatabase(m_qtName);
}

bool NamedConnection::connected() const
{
    // Passing false keeps this check from opening the connection itself.
    return QSqlDatabase::contains(m_qtName) && QSqlDatabase::database(m_qtName, false).isOpen();
}

void NamedConnection::connect()
{
    // An open connection keeps the parameters it was opened with until it is closed.
    if (connected())
        return;
    // Every connect starts from the stored set; hand-set values do not survive.
    m_params = ConnectionStore(m_storePath).load(m_name);
    const QString driverName = m_params.value(QStringLiteral("DriverName"));
    const QString qtDriver = qtDriverFor(driverName);
    if (qtDriver.isEmpty())
        throw KeluError(QStringLiteral("Unknown driver \"%1\" in connection \"%2\"").arg(driverName, m_name));
    if (!QSqlDatabase::isDriverAvailable(qtDriver))
        throw KeluError(QStringLiteral("The client library of driver \"%1\" cannot be loaded").arg(driverName));

    // Drops a stale, closed registration so addDatabase() creates a new one with the current
    // settings.
    if (QSqlDatabase::contains(m_qtName))
        QSqlDatabase::removeDatabase(m_qtName);
    QSqlDatabase db = QSqlDatabase::addDatabase(qtDriver, m_qtName);
    const QString database = m_params.value(QStringLiteral("Database"));
    const DatabaseTarget target = DatabaseTarget::parse(database);
    db.setHostName(target.host);
    // A port of 0 or less leaves the driver's default.
    if (target.port > 0)
        db.setPort(target.port);
    db.setDatabaseName(target.path);
    db.setUserName(m_params.value(QStringLiteral("User_Name")));
    db.setPassword(m_params.value(QStringLiteral("Password")));
    const QString role = m_params.value(QStringLiteral("RoleName"));
    // Connect options are separated by ";", so a role containing one is not passed at all.
    if (!role.isEmpty() && !role.contains(QLatin1Char(';')))
        db.setConnectOptions(QStringLiteral("ISC_DPB_SQL_ROLE_NAME=") + role);
    if (!db.open()) {
        const QString reason = db.lastError().text().trimmed();
        // The local handle is released before the name is removed. The registration goes, so
        // connected() stays false and the next call tries again.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
        throw KeluError(QStringLiteral("Cannot connect to \"%1\" (connection \"%2\"): %3")
                            .arg(database, m_name, reason));
    }
    if (afterConnect)
        afterConnect();
}

QString NamedConnection::textPlace(const QString &name, const QString &value)
{
    // For name "shop" and value "hello" this gives "CAST(:shop AS VARCHAR(5) CHARACTER SET UTF8)".
    // An empty value still gets VARCHAR(1).
    return QStringLiteral("CAST(:%1 AS VARCHAR(%2) CHARACTER SET UTF8)").arg(name).arg(qMax<qsizetype>(1, value.size()));
}

void NamedConnection::close()
{
    if (QSqlDatabase::contains(m_qtName))
        QSqlDatabase::database(m_qtName, false).close();
}

QSqlDatabase NamedConnection::database()
{
    connect();
    return QSqlDatabase::database(m_qtName, false);
}

RowSet NamedConnection::select(const QString &sql, const QVariantMap &binds, bool highPrecision)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Numbers then arrive as exact text instead of being rounded through double.
    if (highPrecision)
        query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!query.prepare(sql))
        throw KeluError(errorText(query));
    bindAll(query, binds);
    if (!query.exec())
        throw KeluError(errorText(query));
    RowSet rows = RowSet::fromQuery(query);
    return rows;
}

void NamedConnection::exec(const QString &sql, const QVariantMap &binds)
{
    QSqlQuery query(database());
    if (!query.prepare(sql))
        throw KeluError(errorText(query));
    bindAll(query, binds);
    // A DDL statement can report its failure only at commit, so look at the
    // error even when exec() says it went well.
    if (!query.exec() || query.lastError().isValid())
        throw KeluError(errorText(query));
    // Releases the statement's resources once it has run.
    query.finish();
}
