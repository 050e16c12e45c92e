#pragma once

#include <QString>

class TDM;

// The print tables this program made on the servers, so that tables left
// by a print whose process died (killed with its preview open) can be
// removed by a later print. Only tables of processes that no longer run
// are touched: another workstation's table, or one of a print still
// showing its preview, stays. A small text file, one line per table:
// process id, database, table name, separated by tabs.
class PrintRecord
{
public:
    explicit PrintRecord(QString path);

    // The record beside the scratch store: <scratch>/print-tables.txt.
    static QString defaultPath();

    void add(const QString &database, const QString &table);
    void remove(const QString &database, const QString &table);
    // Drops the recorded tables of dead processes on `database` through
    // DM's server connection, and forgets them. Never throws: a leftover
    // that cannot be dropped now is tried again next time.
    void dropLeftovers(TDM &dm, const QString &database);

private:
    struct Entry
    {
        qint64 pid;
        QString database;
        QString table;
    };
    QList<Entry> read() const;
    void write(const QList<Entry> &entries) const;

    QString m_path;
};
