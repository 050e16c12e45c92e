#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>

// The web view's users, in a file of their own (JSON, owner-only): a name,
// an argon2id hash of the password (libsodium's string form, salt and
// costs included) and the shops the user may see.
class WebUsers
{
public:
    struct User
    {
        QString name;
        QString hash;
        QStringList shops;
    };

    // What tells a file changed: which file the path names, its size and times.
    struct FileState
    {
        bool found = false;
        qint64 device = 0, inode = 0, size = 0, modified = 0, changed = 0; // times in ns
        bool operator==(const FileState &o) const
        {
            return found == o.found && device == o.device && inode == o.inode && size == o.size
                   && modified == o.modified && changed == o.changed;
        }
        bool operator!=(const FileState &o) const { return !(*this == o); }
        static FileState of(const QString &path);
    };

    // Throws KeluError: unreadable, not JSON, readable by others. `state`:
    // the file's as read, `raw` its text.
    static WebUsers load(const QString &path, FileState *state = nullptr, QByteArray *raw = nullptr);
    // Adds or replaces a user and writes the file (owner-only) through the
    // one writer; returns why it could not be written, "" when it was.
    static QString addUser(const QString &path, const QString &name, const QString &password, const QStringList &shops);

    // The user when the password is right. The cost is the same for an
    // unknown name, so timing does not tell which names exist.
    const User *check(const QString &name, const QString &password) const;
    const User *find(const QString &name) const;
    bool isEmpty() const { return m_users.isEmpty(); }
    int size() const { return int(m_users.size()); }

    // A user name: letters, digits, ".", "_", "-"; 1 to 64 of them.
    static bool validName(const QString &name);
    static QString hashPassword(const QString &password); // throws on failure (out of memory)
    static bool verify(const QString &hash, const QString &password);

private:
    QVector<User> m_users;
};

// The users file while serving: read again soon after it changes (looked
// at on requests, at most once a second), so a removed user, a new
// password or a new user apply without a restart. A file that cannot be
// used keeps the last good users, and the log says so once per change.
class WebUsersFile
{
public:
    // `first`: the users as read at start from `path`.
    WebUsersFile(QString path, WebUsers first);

    std::shared_ptr<const WebUsers> current() const;
    // Looks at the file when due; true when other users are now in force.
    bool refresh();

private:
    QString m_path;
    mutable QMutex m_mutex;
    std::shared_ptr<const WebUsers> m_users;
    QByteArray m_raw;                // the text in force
    std::optional<WebUsers::FileState> m_state; // the file's when read; none: look again
    std::optional<WebUsers::FileState> m_bad;   // the file's when last refused
    std::atomic<qint64> m_nextLook{0};
};
