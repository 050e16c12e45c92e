#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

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

    // Throws KeluError: unreadable, not JSON, readable by others.
    static WebUsers load(const QString &path);
    // Adds or replaces a user and writes the file (owner-only) through the
    // one writer; returns why it could not be written, "" when it was.
    static QString addUser(const QString &path, const QString &name, const QString &password, const QStringList &shops);

    // The user when the password is right. The cost is the same for an
    // unknown name, so timing does not tell which names exist.
    const User *check(const QString &name, const QString &password) const;
    const User *find(const QString &name) const;
    bool isEmpty() const { return m_users.isEmpty(); }

    // A user name: letters, digits, ".", "_", "-"; 1 to 64 of them.
    static bool validName(const QString &name);
    static QString hashPassword(const QString &password); // throws on failure (out of memory)
    static bool verify(const QString &hash, const QString &password);

private:
    QVector<User> m_users;
};
