#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// What the digest mail has done, kept in a small JSON file beside the mail
// settings (written whole or not at all): each day's message, its shops,
// recipients and Message-ID, sent or waiting to be sent again. A message
// that could not be sent waits in a file of its own beside the record.
class SentRecord
{
public:
    struct Entry
    {
        QString day;           // "YYYY/MM/DD"
        QStringList shops;     // sorted
        QStringList recipients;
        QString messageId;
        QString at;            // when it was sent or last tried (UTC, ISO 8601)
        bool sent = false;
        QString file;          // the waiting message (unsent only)
        QString reason;        // why it is waiting
    };

    // The record beside a settings file.
    static QString pathBeside(const QString &settingsFile);
    // Reads the record; none yet is an empty one. KeluError when it is no
    // record of ours.
    static SentRecord load(const QString &path);

    QString path() const { return m_path; }
    // A file name beside the record for a message that waits.
    QString waitingFile(const QString &day) const;
    // Index of the day's sent (or waiting) entry for these shops, else -1.
    int find(const QString &day, const QStringList &shops, bool sent) const;
    QVector<Entry> &entries() { return m_entries; }
    const QVector<Entry> &entries() const { return m_entries; }
    // Writes the record whole; the reason when it could not, else "".
    QString save() const;

    // Most sent entries kept (over a year of days); waiting ones all.
    static constexpr int KeepSent = 400;

private:
    QString m_path;
    QVector<Entry> m_entries;
};
