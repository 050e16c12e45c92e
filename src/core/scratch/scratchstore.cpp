/*
 * Keeps scratch tables in one SQLite file, scratch.db, inside a given directory, under a Qt
 * connection name unique to each ScratchStore, and offers TmpTable as a row cursor over one of
 * those tables. Every store call goes through openStore, which reopens the connection when needed,
 * sets a damaged file aside and switches the file to WAL journalling. ScratchStore counts nested
 * begin calls, so only the outermost begin and the matching last commit reach SQLite, while
 * rollback ends the whole transaction at once. TmpTable moves between Browse, Inserting and
 * Editing: append or edit prepare a value buffer indexed by layout field, setField checks each
 * value, and post writes the buffer as one INSERT or UPDATE.
 */
#include "scratchstore.h"

#include "keluerror.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {
QString quoteName(const QString &name)
{
    // Embedded double quotes are doubled before the name is wrapped in quotes, so a"b becomes
    // "a""b" and any name can be used as an identifier.
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

bool isBusy(const QSqlError &e)
{
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6): another instance holds the store.
    return e.nativeErrorCode() == QLatin1String("5") || e.nativeErrorCode() == QLatin1String("6");
}

// Another instance holding the store is said as such; anything else as the
// driver says it.
KeluError storeError(const QSqlError &e, const QString &dir)
{
    if (isBusy(e))
        return KeluError(QStringLiteral("The scratch tables in %1 are in use by another instance of the "
                                        "program; try again when it has finished.")
                             .arg(QDir::toNativeSeparators(dir)));
    return KeluError(e.text());
}

bool isConstraint(const QSqlError &e)
{
    // This is true for the native code 19 or for a message naming a UNIQUE constraint; post
    // narrows the match further by looking for UNIQUE in the text.
    return e.nativeErrorCode() == QLatin1String("19")
        || e.databaseText().contains(QLatin1String("UNIQUE constraint"), Qt::CaseInsensitive);
}

void bindAll(QSqlQuery &query, const QVariantMap &binds)
{
    // Each key gets a leading colon, so callers pass NAME to fill the :NAME place.
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
}
} // namespace

// A fresh UUID gives each store its own Qt connection name, so two stores in one process never
// share a connection. Nothing is opened until the first use.
ScratchStore::ScratchStore(const QString &directory)
    : m_dir(QDir::cleanPath(directory)),
      m_qtName(QStringLiteral("scratch-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

ScratchStore::~ScratchStore()
{
    // The QSqlDatabase handle lives in an inner block so it is destroyed before removeDatabase
    // runs. Before closing, a transaction still open at any depth is rolled back.
    if (QSqlDatabase::contains(m_qtName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
            if (m_depth > 0)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_qtName);
    }
}

namespace {
QSqlDatabase openFile(const QString &qtName, const QString &dir)
{
    // An existing registration under qtName is reused; otherwise one is added with the SQLite
    // driver. The busy timeout of 5000 ms lets SQLite retry a locked file for up to five seconds
    // before reporting that it is busy.
    QSqlDatabase db = QSqlDatabase::contains(qtName) ? QSqlDatabase::database(qtName, false)
                                                     : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), qtName);
    db.setDatabaseName(dir + QStringLiteral("/scratch.db"));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw KeluError(QStringLiteral("Cannot open the scratch store in %1: %2")
                            .arg(QDir::toNativeSeparators(dir), db.lastError().text()));
    return db;
}

// True when SQLite finds the file sound; a file that is no database, or a
// truncated one, fails here rather than in the middle of a search.
bool sound(QSqlDatabase &db)
{
    QSqlQuery check(db);
    // If the check cannot be run or read, the file counts as unsound just as if the check had
    // failed, and openStore then sets it aside.
    return check.exec(QStringLiteral("PRAGMA quick_check")) && check.next()
           && check.value(0).toString() == QLatin1String("ok");
}
} // namespace

QSqlDatabase ScratchStore::openStore(const QString &qtName, const QString &dir)
{
    if (QSqlDatabase::contains(qtName)) {
        QSqlDatabase db = QSqlDatabase::database(qtName, false);
        if (db.isOpen())
            return db;
    }
    // Only the directory has to exist; scratch.db itself is created by SQLite when it is first
    // opened.
    if (!QFileInfo(dir).isDir())
        throw KeluError(QStringLiteral("Scratch directory not found: %1").arg(QDir::toNativeSeparators(dir)));
    QSqlDatabase db = openFile(qtName, dir);
    if (!sound(db)) {
        // The store holds nothing that cannot be rebuilt: set the broken
        // file aside for a look, with its journal, and start a new one.
        db.close();
        const QString file = dir + QStringLiteral("/scratch.db");
        // The aside name adds ".broken-" and a local timestamp in yyyyMMdd-HHmmss form, so each
        // damaged file gets its own name, down to the second.
        const QString aside = file + QStringLiteral(".broken-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(file, aside))
            throw KeluError(QStringLiteral("The scratch store %1 is damaged and cannot be set aside")
                                .arg(QDir::toNativeSeparators(file)));
        // The journal files follow the main file under the same suffix; only the move of the main
        // file is required to succeed.
        for (const char *journal : {"-wal", "-shm"}) {
            if (QFile::exists(file + QLatin1String(journal)))
                QFile::rename(file + QLatin1String(journal), aside + QLatin1String(journal));
        }
        // The notice waits for takeNotice, which hands it to the caller once and then clears it.
        m_notice = QStringLiteral("暫存資料檔損壞，已另存為 %1 並重建。").arg(QDir::toNativeSeparators(aside));
        // With the old file renamed away, this open creates a new, empty scratch.db.
        db = openFile(qtName, dir);
    }
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Scratch rows are rebuilt by every search: no need to sync the disk at
    // each commit (in WAL mode NORMAL still keeps the file consistent).
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return db;
}

void ScratchStore::begin()
{
    // Only the first level talks to SQLite; deeper begin calls just raise the count.
    if (m_depth == 0) {
        QSqlQuery query(openStore(m_qtName, m_dir));
        // Take the write lock now, so a second instance waits or fails here
        // instead of half-way through its rows.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            // The throw comes before the count rises, so after a failed begin the store is still
            // outside any transaction. A busy or locked file is reported as another instance at
            // work.
            throw storeError(query.lastError(), m_dir);
        }
    }
    ++m_depth;
}

void ScratchStore::commit()
{
    // A commit with no matching begin is ignored.
    if (m_depth == 0)
        return;
    // Inner commits only count down; the work is committed only when the outermost level reaches
    // zero.
    if (--m_depth == 0) {
        QSqlQuery query(openStore(m_qtName, m_dir));
        if (!query.exec(QStringLiteral("COMMIT"))) {
            const QString text = query.lastError().text();
            // When COMMIT fails the transaction is rolled back and the error rethrown, and since
            // the count is already zero the store is left outside any transaction.
            QSqlQuery(openStore(m_qtName, m_dir)).exec(QStringLiteral("ROLLBACK"));
            throw KeluError(text);
        }
    }
}

void ScratchStore::rollback()
{
    if (m_depth == 0)
        return;
    // Every nesting level ends at once, so the commit calls of the outer levels later find a depth
    // of zero and do nothing.
    m_depth = 0;
    QSqlQuery(openStore(m_qtName, m_dir)).exec(QStringLiteral("ROLLBACK"));
}

bool ScratchStore::tableExists(const QString &table)
{
    // Both sides are lowered, so table names match without regard to case, like the layout lookups
    // do.
    const RowSet rows = select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                              "lower(name) = lower(:NAME)"),
                               {{QStringLiteral("NAME"), table}});
    return !rows.isEmpty();
}

void ScratchStore::rebuild(const ScratchLayout &layout)
{
    QStringList columns;
    for (const ScratchField &f : layout.fields) {
        const QString name = quoteName(f.name);
        if (f.type == ScratchField::Float)
            columns << name + QStringLiteral(" DOUBLE");
        else
            columns << QStringLiteral("%1 VARCHAR(%2) CHECK (length(%1) <= %2)").arg(name).arg(f.size);
    }
    QStringList keys;
    for (int i = 0; i < layout.keyCount; ++i)
        keys << quoteName(layout.fields.at(i).name);
    columns << QStringLiteral("PRIMARY KEY (%1)").arg(keys.join(QLatin1String(", ")));

    // The drop and the create share one transaction, so if either fails the rollback leaves the
    // old table as it was before the error is rethrown.
    begin();
    try {
        exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoteName(layout.table));
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteName(layout.table), columns.join(QLatin1String(", "))));
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

RowSet ScratchStore::select(const QString &sql, const QVariantMap &binds)
{
    QSqlQuery query(openStore(m_qtName, m_dir));
    // Forward-only is enough here, because fromQuery reads each row once, keeps it, and finishes
    // the statement.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw KeluError(query.lastError().text());
    bindAll(query, binds);
    if (!query.exec())
        throw KeluError(query.lastError().text());
    return RowSet::fromQuery(query);
}

void ScratchStore::exec(const QString &sql, const QVariantMap &binds)
{
    QSqlQuery query(openStore(m_qtName, m_dir));
    if (!query.prepare(sql))
        throw KeluError(query.lastError().text());
    bindAll(query, binds);
    if (!query.exec()) {
        // Errors from running the statement go through storeError, so a locked store is reported
        // as another instance at work; prepare errors are passed on as the driver words them.
        throw storeError(query.lastError(), m_dir);
    }
}

// ---- TmpTable ----

const ScratchLayout &TmpTable::layout() const { return scratchLayout(m_table); }

void TmpTable::require(bool condition, const char *what) const
{
    // The message names the table and the broken rule, for example "Table Tmp_POS: not open".
    if (!condition)
        throw KeluError(QStringLiteral("Table %1: %2").arg(m_table, QLatin1String(what)));
}

void TmpTable::setTableName(const QString &name)
{
    require(!m_open, "cannot change the name of an open table");
    m_table = name;
}

void TmpTable::open()
{
    if (m_open)
        return;
    // Opening only checks that the table exists; no rows are read until locate, and opening an
    // open table does nothing.
    if (!m_store.tableExists(m_table))
        throw KeluError(QStringLiteral("Table does not exist: %1").arg(m_table));
    m_open = true;
    m_state = Browse;
    m_rowid = -1;
}

void TmpTable::close()
{
    m_open = false;
    m_state = Browse;
    m_rowid = -1;
    // Closing drops the value buffer, so field reads null until the next locate or append.
    m_values.clear();
}

bool TmpTable::locate(const QString &field, const QVariant &value)
{
    require(m_open, "not open");
    require(m_state == Browse, "a row is being edited");
    const ScratchLayout &l = layout();
    // The name is checked against the layout first, and the SQL uses the layout's own spelling of
    // the field.
    require(l.field(field) != nullptr, "no such field");
    QStringList keys;
    for (int i = 0; i < l.keyCount; ++i)
        keys << quoteName(l.fields.at(i).name);
    QStringList names;
    for (const ScratchField &f : l.fields)
        names << quoteName(f.name);
    // One SELECT returns the rowid followed by every layout field, so m_values[i] comes from
    // column i + 1. Ordering by the key fields makes the chosen row the same each time when
    // several rows match.
    const RowSet rows = m_store.select(QStringLiteral("SELECT rowid, %1 FROM %2 WHERE %3 = :V ORDER BY %4 LIMIT 1")
                                           .arg(names.join(QLatin1String(", ")), quoteName(l.table),
                                                quoteName(l.field(field)->name), keys.join(QLatin1String(", "))),
                                       {{QStringLiteral("V"), value}});
    if (rows.isEmpty()) {
        // On no match the current row is cleared, so a following edit fails with "no current row".
        m_rowid = -1;
        m_values.clear();
        return false;
    }
    // The rowid identifies the row for a later UPDATE, even if that update changes key fields.
    m_rowid = rows.value(0, 0).toLongLong();
    m_values.resize(l.fields.size());
    for (int i = 0; i < l.fields.size(); ++i)
        m_values[i] = rows.value(0, i + 1);
    return true;
}

int TmpTable::recordCount()
{
    require(m_open, "not open");
    return m_store.select(QStringLiteral("SELECT COUNT(*) FROM ") + quoteName(m_table)).value(0, 0).toInt();
}

void TmpTable::append()
{
    require(m_open, "not open");
    m_state = Inserting;
    // Every value starts as null, so any field not set is inserted as NULL. m_rowid keeps the
    // previous row until post sets the new one.
    m_values = QVector<QVariant>(layout().fields.size());
    m_changed = QVector<bool>(layout().fields.size(), false);
}

void TmpTable::edit()
{
    require(m_open, "not open");
    require(m_rowid >= 0, "no current row");
    m_state = Editing;
    // Edit starts from the values locate loaded and marks none as changed, so post updates only
    // the fields set afterwards.
    m_changed = QVector<bool>(layout().fields.size(), false);
}

void TmpTable::setField(const QString &name, const QVariant &value)
{
    require(m_state != Browse, "not in insert or edit mode");
    const ScratchLayout &l = layout();
    for (int i = 0; i < l.fields.size(); ++i) {
        const ScratchField &f = l.fields.at(i);
        if (f.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QVariant v = value;
        // For a Text field of width 4, "12345" throws as too long; for a Float field, "3.5" is
        // stored as the double 3.5 and "abc" throws. Length is counted in QString characters, and
        // a null value passes unchecked for either type.
        if (!v.isNull() && f.type == ScratchField::Text) {
            const QString text = v.toString();
            if (text.size() > f.size)
                throw KeluError(QStringLiteral("Value \"%1\" is too long for field %2 of %3 (at most %4 characters)")
                                    .arg(text, f.name, m_table, QString::number(f.size)));
            v = text;
        } else if (!v.isNull()) {
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (!ok)
                throw KeluError(QStringLiteral("Value \"%1\" is not a number for field %2 of %3")
                                    .arg(v.toString(), f.name, m_table));
            v = d;
        }
        m_values[i] = v;
        m_changed[i] = true;
        return;
    }
    throw KeluError(QStringLiteral("Field %1 not found in %2").arg(name, m_table));
}

QVariant TmpTable::field(const QString &name) const
{
    const ScratchLayout &l = layout();
    // The loop is also bounded by m_values, so before any locate or append every field reads as a
    // null QVariant.
    for (int i = 0; i < l.fields.size() && i < m_values.size(); ++i) {
        if (l.fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return m_values.at(i);
    }
    return QVariant();
}

void TmpTable::post()
{
    require(m_state != Browse, "not in insert or edit mode");
    const ScratchLayout &l = layout();
    QStringList names, places, sets;
    QVariantMap binds;
    for (int i = 0; i < l.fields.size(); ++i) {
        const QString place = QStringLiteral("F%1").arg(i);
        // An insert binds every field as :F0, :F1 and so on, in layout order; an edit binds only
        // the changed fields.
        if (m_state == Inserting) {
            names << quoteName(l.fields.at(i).name);
            places << QLatin1Char(':') + place;
            binds.insert(place, m_values.at(i));
        } else if (m_changed.at(i)) {
            sets << quoteName(l.fields.at(i).name) + QStringLiteral(" = :") + place;
            binds.insert(place, m_values.at(i));
        }
    }
    QString sql;
    if (m_state == Inserting) {
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteName(l.table), names.join(QLatin1String(", ")), places.join(QLatin1String(", ")));
    } else if (!sets.isEmpty()) {
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = :ROWID")
                  .arg(quoteName(l.table), sets.join(QLatin1String(", ")));
        binds.insert(QStringLiteral("ROWID"), m_rowid);
    }
    // An edit with nothing changed runs no SQL but still returns to Browse.
    if (!sql.isEmpty()) {
        // The store's connection is fetched by name, without going through openStore.
        QSqlQuery query(QSqlDatabase::database(m_store.qtConnectionName(), false));
        if (!query.prepare(sql))
            throw KeluError(query.lastError().text());
        bindAll(query, binds);
        if (!query.exec()) {
            const QSqlError e = query.lastError();
            // A UNIQUE failure, which covers the primary key, becomes "Key violation."; any other
            // failure, such as a length CHECK, is passed on as the driver words it.
            if (isConstraint(e) && e.databaseText().contains(QLatin1String("UNIQUE"), Qt::CaseInsensitive))
                throw KeluError(QStringLiteral("Key violation."));
            throw KeluError(e.text());
        }
        // Only an insert moves the current row, to the new row's rowid.
        if (m_state == Inserting)
            m_rowid = query.lastInsertId().toLongLong();
    }
    m_state = Browse;
}

void TmpTable::cancel()
{
    // The buffer keeps the unposted values until the next locate, append or close, so field still
    // returns them after cancel.
    m_state = Browse;
}
