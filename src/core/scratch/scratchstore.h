#pragma once

#include "rowset.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <utility>

// Layout of one scratch table: its fields in order, the first keyCount of
// them forming the primary key in key order.
struct ScratchField
{
    enum Type { Text, Float };
    QString name;
    Type type;
    int size; // characters for Text, 0 for Float
};

struct ScratchLayout
{
    QString table;     // table name, e.g. Tmp_Kel2
    QString queryName; // the module's query of that table, e.g. TMP_YMD
    QVector<ScratchField> fields;
    int keyCount;
    QString keyText() const; // key fields joined by ";"
    const ScratchField *field(const QString &name) const; // case-insensitive
};

// The nine layouts, in builder order.
const QVector<ScratchLayout> &scratchLayouts();
const ScratchLayout &scratchLayout(const QString &table);

// The local store of scratch tables: one SQLite file in the scratch
// directory, shared by every instance of the program on the machine.
// Writers take the file's write lock (BEGIN IMMEDIATE), so a rebuild while
// another instance is working fails with a clear error instead of mixing
// the two instances' rows.
class ScratchStore
{
public:
    explicit ScratchStore(const QString &directory);
    ~ScratchStore();
    ScratchStore(const ScratchStore &) = delete;
    ScratchStore &operator=(const ScratchStore &) = delete;

    const QString &directory() const { return m_dir; }
    QString qtConnectionName() const { return m_qtName; }

    // Nested transactions: only the outermost begin/commit reach SQLite.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_depth > 0; }

    bool tableExists(const QString &table);
    // Drops and creates the table empty from its layout.
    void rebuild(const ScratchLayout &layout);

    // Local SQL: a select with its rows in memory, or an update/insert.
    // Values bind to :NAME places.
    RowSet select(const QString &sql, const QVariantMap &binds = {});
    void exec(const QString &sql, const QVariantMap &binds = {});

    // Set once when a damaged store file was set aside and a new one made:
    // the user is told where it went. Cleared by the call.
    QString takeNotice() { return std::exchange(m_notice, QString()); }

private:
    QSqlDatabase openStore(const QString &qtName, const QString &dir);

    QString m_dir;
    QString m_qtName;
    int m_depth = 0;
    QString m_notice;
};

// The table handle: open on one scratch table, locate a row, insert or
// edit it, post. Text values are checked against their field's width and a
// duplicate key is refused with "Key violation.".
class TmpTable
{
public:
    explicit TmpTable(ScratchStore &store) : m_store(store) {}

    void setTableName(const QString &name);
    const QString &tableName() const { return m_table; }
    void open();
    void close();
    bool isOpen() const { return m_open; }

    // Makes the first row (in key order) whose field equals value current.
    bool locate(const QString &field, const QVariant &value);
    bool hasCurrent() const { return m_rowid >= 0; }
    int recordCount();

    void append(); // starts a new row, all fields empty
    void edit();   // edits the current row
    void setField(const QString &field, const QVariant &value);
    QVariant field(const QString &field) const;
    void post();
    void cancel();

private:
    enum State { Browse, Inserting, Editing };
    const ScratchLayout &layout() const;
    void require(bool condition, const char *what) const;

    ScratchStore &m_store;
    QString m_table;
    bool m_open = false;
    State m_state = Browse;
    qlonglong m_rowid = -1;
    QVector<QVariant> m_values; // by layout field index
    QVector<bool> m_changed;
};
