#include "namedconnection.h"

#include "embeddedengine.h"
#include "keluerror.h"
#include "rowset.h"

#include <ibase.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <algorithm>

namespace {
// The driver store: which Qt driver serves a DriverName of the store.
QString qtDriverFor(const QString &driverName)
{
    if (driverName.compare(QLatin1String("Interbase"), Qt::CaseInsensitive) == 0
        || driverName.compare(QLatin1String("Firebird"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("QIBASE");
    return QString();
}

void bindAll(QSqlQuery &query, const QVariantMap &binds)
{
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
}

// The server or the network went away under the connection (a restart, a
// dropped link, an attachment shut down by an administrator).
bool connectionLost(const QString &text)
{
    static const char *const signs[] = {
        "error writing data to the connection", "error reading data from the connection",
        "connection lost to database",          "connection shutdown",
        "unable to complete network request",   "connection rejected by remote interface",
    };
    const QString lower = text.toLower();
    for (const char *sign : signs) {
        if (lower.contains(QLatin1String(sign)))
            return true;
    }
    return false;
}

// The server cannot be reached at all: refused, unknown host, no route.
bool unreachable(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("unable to complete network request"))
           || lower.contains(QLatin1String("failed to establish a connection"))
           || lower.contains(QLatin1String("failed to locate host"));
}

// A statement failed because the connection is dead; run() reconnects once.
struct LostConnection
{
    QString text;
};

} // namespace

QString NamedConnection::errorText(const QSqlQuery &query)
{
    const QSqlError e = query.lastError();
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    else if (!e.driverText().isEmpty())
        text = e.driverText().trimmed() + QStringLiteral(": ") + text;
    return text;
}

NamedConnection::NamedConnection(QString qtConnectionName) : m_qtName(std::move(qtConnectionName)) {}

NamedConnection::NamedConnection(QString qtConnectionName, const QString &connectionName, const QString &storePath)
    : m_qtName(std::move(qtConnectionName)), m_name(connectionName), m_storePath(storePath)
{
}

QString NamedConnection::uniqueQtName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

NamedConnection::~NamedConnection()
{
    ServerWait::forget(this);
    close();
    if (QSqlDatabase::contains(m_qtName))
        QSqlDatabase::removeDatabase(m_qtName);
}

bool NamedConnection::connected() const
{
    return QSqlDatabase::contains(m_qtName) && QSqlDatabase::database(m_qtName, false).isOpen();
}

void NamedConnection::cancelWait() { ServerWait::cancel(this); }

QString NamedConnection::waitTarget() const
{
    const DatabaseTarget target = DatabaseTarget::parse(m_params.value(QStringLiteral("Database")));
    if (target.host.isEmpty())
        return QStringLiteral("the database file %1").arg(target.path);
    return target.port > 0 ? QStringLiteral("%1/%2").arg(target.host).arg(target.port) : target.host;
}

void NamedConnection::throwIfEnded(const ServerWait::Wait &wait)
{
    if (!wait.timedOut() && !wait.cancelled())
        return;
    // A connection whose socket was shut is of no more use.
    if (wait.socketShut())
        m_abandoned = true;
    if (wait.cancelled())
        throw KeluError(QStringLiteral("Cancelled while waiting for %1").arg(waitTarget()), KeluError::Kind::Cancelled);
    throw KeluError(QStringLiteral("no answer from %1 within %2 s").arg(waitTarget()).arg(wait.seconds()),
                    KeluError::Kind::Unreachable);
}

std::unique_ptr<ServerWait::Wait> NamedConnection::statementWait()
{
    return std::make_unique<ServerWait::Wait>(this, m_deadlines.statementSeconds, attachmentHandle(), m_sockets);
}

void NamedConnection::connect()
{
    if (m_abandoned) {
        m_abandoned = false;
        close();
    }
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

    if (QSqlDatabase::contains(m_qtName))
        QSqlDatabase::removeDatabase(m_qtName);
    QSqlDatabase db = QSqlDatabase::addDatabase(qtDriver, m_qtName);
    const QString database = m_params.value(QStringLiteral("Database"));
    const DatabaseTarget target = DatabaseTarget::parse(database);
    db.setHostName(target.host);
    if (target.port > 0)
        db.setPort(target.port);
    db.setDatabaseName(target.path);
    db.setUserName(m_params.value(QStringLiteral("User_Name")));
    db.setPassword(m_params.value(QStringLiteral("Password")));
    const QString role = m_params.value(QStringLiteral("RoleName"));
    if (!role.isEmpty() && !role.contains(QLatin1Char(';')))
        db.setConnectOptions(QStringLiteral("ISC_DPB_SQL_ROLE_NAME=") + role);
    bool opened = false;
    if (target.host.isEmpty()) {
        // The embedded engine dies on a bus error when its lock files
        // cannot grow: say so before it starts.
        const QString problem = EmbeddedEngine::lockFolderProblem();
        if (!problem.isEmpty()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_qtName);
            throw KeluError(QStringLiteral("Cannot connect to \"%1\" (connection \"%2\"): %3")
                                .arg(database, m_name, problem));
        }
        opened = db.open();
        m_sockets.clear();
    } else {
        // The deadline covers the wait for the server's turn too.
        ServerWait::Wait wait(this, m_deadlines.connectSeconds, target.host, target.port);
        if (wait.takeTurn())
            opened = db.open();
        if (!opened && (wait.timedOut() || wait.cancelled())) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_qtName);
            throwIfEnded(wait);
        }
        m_sockets = wait.attachSockets();
    }
    m_abandoned = false;
    if (!opened) {
        const QString reason = db.lastError().text().trimmed();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
        throw KeluError(QStringLiteral("Cannot connect to \"%1\" (connection \"%2\"): %3").arg(database, m_name, reason),
                        unreachable(reason) ? KeluError::Kind::Unreachable : KeluError::Kind::Other);
    }
    if (afterConnect)
        afterConnect();
}

QString NamedConnection::textPlace(const QString &name, const QString &value)
{
    return QStringLiteral("CAST(:%1 AS VARCHAR(%2) CHARACTER SET UTF8)").arg(name).arg(qMax<qsizetype>(1, value.size()));
}

namespace {
// At most this long for a detach (the statement deadline when shorter).
constexpr int CloseSeconds = 5;
} // namespace

void NamedConnection::close()
{
    if (!QSqlDatabase::contains(m_qtName))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
    // The detach talks to the server too: on a link that stopped answering
    // it would wait until the network gives up. It has a short deadline of
    // its own, and a program that ends cuts it (ServerWait::abandonAll).
    std::unique_ptr<ServerWait::Wait> wait;
    if (db.isOpen() && !m_sockets.empty())
        wait = std::make_unique<ServerWait::Wait>(this, std::min(m_deadlines.statementSeconds, CloseSeconds), attachmentHandle(),
                                                  m_sockets);
    db.close();
}

QSqlDatabase NamedConnection::database()
{
    connect();  // also replaces an abandoned connection
    return QSqlDatabase::database(m_qtName, false);
}

template<typename Result, typename Statement>
Result NamedConnection::withReconnect(Statement statement)
{
    try {
        return statement();
    } catch (const LostConnection &lost) {
        // Once, with the same named connection; if that fails too, the
        // message says both what was lost and why it could not come back.
        close();
        try {
            connect();
        } catch (const KeluError &e) {
            throw KeluError(QStringLiteral("The connection to the database was lost (%1) and could not be made again: %2")
                                .arg(lost.text, e.text()),
                            e.kind());
        }
        try {
            return statement();
        } catch (const LostConnection &again) {
            throw KeluError(again.text);
        }
    }
}

QSqlQuery NamedConnection::executed(const QString &sql, const QVariantMap &binds, bool highPrecision,
                                    const ServerWait::Wait &wait)
{
    QSqlQuery query(QSqlDatabase::database(m_qtName, false));
    query.setForwardOnly(true);
    if (highPrecision)
        query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!query.prepare(sql))
        failed(query, wait);
    bindAll(query, binds);
    if (!query.exec())
        failed(query, wait);
    return query;
}

RowSet NamedConnection::select(const QString &sql, const QVariantMap &binds, bool highPrecision)
{
    return withReconnect<RowSet>([&] {
        database();
        const auto wait = statementWait();
        QSqlQuery query = executed(sql, binds, highPrecision, *wait);
        try {
            return RowSet::fromQuery(query);
        } catch (const KeluError &e) {
            throwIfEnded(*wait);
            if (connectionLost(e.text()))
                throw LostConnection{e.text()};
            throw;
        }
    });
}

void NamedConnection::exec(const QString &sql, const QVariantMap &binds)
{
    withReconnect<bool>([&] {
        QSqlQuery query(database());
        const auto wait = statementWait();
        if (!query.prepare(sql))
            failed(query, *wait);
        bindAll(query, binds);
        // A DDL statement can report its failure only at commit, so look at
        // the error even when exec() says it went well.
        if (!query.exec() || query.lastError().isValid())
            failed(query, *wait);
        query.finish();
        return true;
    });
}

void NamedConnection::failed(const QSqlQuery &query, const ServerWait::Wait &wait)
{
    throwIfEnded(wait);
    fail(query);
}

void NamedConnection::fail(const QSqlQuery &query)
{
    const QString text = errorText(query);
    if (connectionLost(text) || connectionLost(query.lastError().text()))
        throw LostConnection{text};
    throw KeluError(text);
}

QVariant StreamRow::value(int column) const { return m_query.value(m_at.at(column)); }

QString StreamRow::text(int column) const
{
    const QVariant v = value(column);
    return v.isNull() ? QString() : v.toString();
}

void NamedConnection::stream(const QString &sql, const QVariantMap &binds, bool highPrecision,
                             const QStringList &columns, const std::function<bool(const StreamRow &)> &onRow)
{
    database();
    const auto wait = statementWait();
    QSqlQuery query = [&] {
        try {
            return executed(sql, binds, highPrecision, *wait);
        } catch (const LostConnection &lost) {
            throw KeluError(lost.text);
        }
    }();
    const QSqlRecord record = query.record();
    QVector<int> at;
    for (const QString &name : columns)
        at << record.indexOf(name);
    const StreamRow row(query, at);
    while (query.next()) {
        if (!onRow(row))
            break;
    }
    // A fetch that failed ends next() like the last row: tell them apart.
    if (query.lastError().isValid()) {
        throwIfEnded(*wait);
        throw KeluError(errorText(query));
    }
    query.finish();
}

quintptr NamedConnection::attachmentHandle()
{
    if (!connected())
        return 0;
    const QVariant v = QSqlDatabase::database(m_qtName, false).driver()->handle();
    if (!v.isValid() || v.metaType().sizeOf() != int(sizeof(isc_db_handle)))
        return 0;
    return quintptr(*static_cast<const isc_db_handle *>(v.constData()));
}
