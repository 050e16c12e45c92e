/*
 * Creates Firebird databases through the client library's C API, runs SQL scripts over a Qt
 * connection and hands out the demo schema compiled into the core. createDatabase runs CREATE
 * DATABASE with no attachment, detaches, then attaches again only to switch forced writes off.
 * Every failure becomes a KeluError carrying the client library's own messages, and for scripts
 * the failing statement.
 */
#include "fbadmin.h"

#include "keluerror.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <ibase.h>

extern const char *const kDemoSchemaSql; // generated from demo/schema.sql

namespace {
QString statusText(const ISC_STATUS *status)
{
    QStringList parts;
    char buffer[1024];
    const ISC_STATUS *p = status;
    // Each fb_interpret call moves p past one status cluster and writes its message; it returns 0
    // once the vector is used up.
    while (fb_interpret(buffer, sizeof buffer, &p) > 0)
        parts << QString::fromUtf8(buffer);
    return parts.join(QLatin1String(" - "));
}

QString quoted(const QString &text)
{
    QString t = text;
    // Doubling each single quote keeps a quote inside a path, user or password from ending the SQL
    // literal.
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}
} // namespace

void FbAdmin::createDatabase(const QString &database, const QString &user, const QString &password,
                             const QString &charset)
{
    // The character set goes into the statement unquoted, so only letters, digits and underscore
    // are let through.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!plainName.match(charset).hasMatch())
        throw KeluError(QStringLiteral("Invalid character set name: %1").arg(charset));
    const QString sql = QStringLiteral("CREATE DATABASE %1 USER %2 PASSWORD %3 PAGE_SIZE 8192 "
                                       "DEFAULT CHARACTER SET %4")
                            .arg(quoted(database), quoted(user), quoted(password), charset);
    const QByteArray text = sql.toUtf8();
    ISC_STATUS_ARRAY status = {};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // Zero handles with dialect 3: CREATE DATABASE needs no attachment, and on success db holds
    // the new one.
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, text.constData(), 3, nullptr))
        throw KeluError(QStringLiteral("Cannot create database %1: %2").arg(database, statusText(status)));
    isc_detach_database(status, &db);

    // Demo and test databases need no flush to disk after every page; that
    // makes filling them many times faster.
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    // Forced writes is a one-byte item; the value 0 switches it off.
    dpb.append(char(isc_dpb_force_write)).append(char(1)).append(char(0));
    const QByteArray u = user.toUtf8(), p = password.toUtf8();
    dpb.append(char(isc_dpb_user_name)).append(char(u.size())).append(u);
    dpb.append(char(isc_dpb_password)).append(char(p.size())).append(p);
    const QByteArray name = database.toUtf8();
    // Detach leaves the handle to be reset, since attach needs a zero handle.
    db = 0;
    if (isc_attach_database(status, short(name.size()), name.constData(), &db, short(dpb.size()), dpb.constData()))
        throw KeluError(QStringLiteral("Cannot open database %1: %2").arg(database, statusText(status)));
    isc_detach_database(status, &db);
}

void FbAdmin::runScript(QSqlDatabase &db, const QString &script)
{
    QStringList lines;
    for (const QString &line : script.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines << line;
    }
    const QStringList statements =
        lines.join(QLatin1Char('\n')).split(QRegularExpression(QStringLiteral(";\\s*(\\n|$)")));
    for (const QString &raw : statements) {
        const QString statement = raw.trimmed();
        if (statement.isEmpty())
            continue;
        QSqlQuery query(db);
        // Errors are checked even when exec() reports success, as with DDL failures surfacing at
        // commit.
        if (!query.exec(statement) || query.lastError().isValid())
            throw KeluError(QStringLiteral("%1\n%2").arg(query.lastError().text(), statement));
    }
}

QString FbAdmin::demoSchema()
{
    return QString::fromUtf8(kDemoSchemaSql);
}
