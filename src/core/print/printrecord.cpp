/*
 * Keeps a shared text record of the print tables made on the servers, one tab-separated line per
 * table (process id, database, table name), so that a later print can drop tables whose process
 * has died. add, remove and dropLeftovers each take a lock file beside the record for at most two
 * seconds, read the whole record, change the list and rewrite it through SafeFile. A lock not
 * taken in time makes the call do nothing. read skips malformed lines and names that
 * PrintTable::isValidName refuses, so only names of the TMP_HHmmss form reach a DROP statement.
 */
#include "printrecord.h"

#include "keluerror.h"
#include "paths.h"
#include "printtable.h"
#include "udm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include "safefile.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <csignal>
#endif

namespace {
bool processRuns(qint64 pid)
{
    // This process may have a print open (its preview shown) right now.
    if (pid == QCoreApplication::applicationPid())
        return true;
#ifdef Q_OS_UNIX
    // Signal 0 sends nothing and only tests the process. Any failure other than ESRCH, such as
    // EPERM for another user's live process, counts as running, so only a definite "no such
    // process" lets a table be dropped.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#else
    return true; // no safe test here: leave the table
#endif
}
} // namespace

PrintRecord::PrintRecord(QString path) : m_path(std::move(path)) {}

QString PrintRecord::defaultPath() { return Paths::scratchDirectory() + QStringLiteral("/print-tables.txt"); }

QList<PrintRecord::Entry> PrintRecord::read() const
{
    QList<Entry> entries;
    QFile file(m_path);
    // A missing record, one over 1 MiB (1 << 20 bytes) or one that cannot be opened reads as an
    // empty list.
    if (!QFileInfo(m_path).isFile() || QFileInfo(m_path).size() > (1 << 20) || !file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        bool ok = false;
        const qint64 pid = parts.value(0).toLongLong(&ok);
        const QString table = QString::fromUtf8(parts.value(2)).trimmed();
        // A line needs exactly three fields, a numeric pid and a valid name. For example,
        // "4711\tPOS\tTMP_093015" gives {4711, "POS", "TMP_093015"}. The empty piece after the
        // final '\n' fails and is skipped. Only the table is trimmed, which removes a trailing
        // '\r'.
        if (ok && parts.size() == 3 && PrintTable::isValidName(table))
            entries.append({pid, QString::fromUtf8(parts.at(1)), table});
    }
    return entries;
}

void PrintRecord::write(const QList<Entry> &entries) const
{
    QByteArray bytes;
    for (const Entry &e : entries)
        bytes += QByteArray::number(e.pid) + '\t' + e.database.toUtf8() + '\t' + e.table.toUtf8() + '\n';
    // A record that cannot be written leaves the old one: a later print
    // still finds the tables it names.
    SafeFile::write(m_path, bytes);
}

void PrintRecord::add(const QString &database, const QString &table)
{
    // Only add creates the directory, since only add can start a record; remove and dropLeftovers
    // return when the file is missing.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return;
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return;
    QList<Entry> entries = read();
    // The entry carries this process's pid, and remove matches on it, so another process's entry
    // for the same table stays.
    entries.append({QCoreApplication::applicationPid(), database, table});
    write(entries);
}

void PrintRecord::remove(const QString &database, const QString &table)
{
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!QFileInfo::exists(m_path) || !lock.tryLock(2000))
        return;
    QList<Entry> entries = read();
    const qint64 pid = QCoreApplication::applicationPid();
    // Every matching entry goes, duplicates included.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &e) { return e.pid == pid && e.database == database && e.table == table; }),
                  entries.end());
    write(entries);
}

void PrintRecord::dropLeftovers(TDM &dm, const QString &database)
{
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!QFileInfo::exists(m_path) || !lock.tryLock(2000))
        return;
    QList<Entry> entries = read();
    QList<Entry> kept;
    for (const Entry &e : entries) {
        // Entries of other databases and of processes that may still run are kept as they are.
        if (e.database != database || processRuns(e.pid)) {
            kept.append(e);
            continue;
        }
        try {
            PrintTable table(dm);
            // exists queries the server; a table already gone is simply forgotten without a drop.
            if (table.exists(e.table))
                dm.PosServer.exec(PrintTable::dropStatement(e.table));
        } catch (const KeluError &) {
            kept.append(e); // in use or unreachable: next time
        }
    }
    // The file is rewritten only when an entry was forgotten, so a pass that drops nothing leaves
    // it untouched. The lock is held across the server drops, so concurrent add or remove calls
    // wait up to two seconds and then give up.
    if (kept.size() != entries.size())
        write(kept);
}
