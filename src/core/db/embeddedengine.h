#pragma once

#include <QString>

// The embedded Firebird engine opens a database file in one process at a
// time in its default mode: kelu-report from cron while the window is open
// fails with "Database already opened with engine instance, incompatible
// with current". In SuperClassic mode with one lock folder, several
// processes share the file. This prepares a private configuration root
// that says so (per user, under the cache folder) and points the client
// library at it through FIREBIRD and FIREBIRD_LOCK (its lock folder), unless
// the user has set FIREBIRD already. Call before the first connection of the
// process. Other programs on the same file (isql) need the same two
// variables.
namespace EmbeddedEngine {

// The root used when none is given: <cache>/VUzu_Kelu/firebird.
QString defaultRoot();

// Returns "" when done (or left to the user's FIREBIRD), else why the
// engine keeps its default mode; the program works on either way.
QString shareDatabaseFiles(const QString &root = defaultRoot());

// The engine maps its lock files into memory and dies on a bus error when
// they cannot grow (a full disk). Returns "" when the lock folder (the
// FIREBIRD_LOCK in use) can hold them, else a plain sentence saying why not.
QString lockFolderProblem();

} // namespace EmbeddedEngine
