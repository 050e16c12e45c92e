#pragma once

#include <QString>

class QSqlDatabase;

namespace FbAdmin {
// Creates an empty database. database is a Database parameter: a file path
// (embedded engine) or host:path / host/port:path. Throws KeluError.
// Forced writes are switched off: these are demo and test databases.
void createDatabase(const QString &database, const QString &user, const QString &password,
                    const QString &charset = QStringLiteral("UTF8"));
// Runs a script of statements separated by ";" at line ends; "--" lines are
// comments. Throws KeluError with the failing statement's server message.
void runScript(QSqlDatabase &db, const QString &script);
// The demo schema, compiled into the core.
QString demoSchema();
} // namespace FbAdmin
