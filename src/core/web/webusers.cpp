/*
 * Reads, checks and writes the users file, a JSON object whose users list gives each user a name,
 * an argon2id hash string and shops, and checks passwords with libsodium. addUser rewrites the
 * whole file through SafeFile and returns an error text, or an empty one on success. WebUsersFile
 * keeps the users in force behind a shared pointer. Its refresh reloads at most once a second when
 * the file's stat changes, swaps only when the bytes differ, and keeps the last good set when a
 * new file fails.
 */
#include "webusers.h"

#include "keluerror.h"
#include "safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>

#include <cstdio>
#include <sys/stat.h>

namespace {
void initSodium()
{
    if (sodium_init() < 0)
        throw KeluError(QStringLiteral("libsodium could not start"));
}

QVector<WebUsers::User> parse(const QByteArray &data, const QString &path)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (doc.isNull() || !doc.isObject() || !doc.object().value(QStringLiteral("users")).isArray())
        throw KeluError(QStringLiteral("%1 is no users file: %2")
                            .arg(QDir::toNativeSeparators(path),
                                 doc.isNull() ? error.errorString() : QStringLiteral("no \"users\" list")));
    QVector<WebUsers::User> users;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("users")).toArray()) {
        const QJsonObject o = v.toObject();
        WebUsers::User u;
        u.name = o.value(QStringLiteral("name")).toString();
        u.hash = o.value(QStringLiteral("hash")).toString();
        // Shop entries that are not strings become empty strings.
        for (const QJsonValue &s : o.value(QStringLiteral("shops")).toArray())
            u.shops << s.toString();
        // One bad entry refuses the whole file, so no partial user list is put in force.
        if (!WebUsers::validName(u.name) || !u.hash.startsWith(QLatin1String("$argon2id$")))
            throw KeluError(QStringLiteral("%1: a user without a valid name or argon2id hash")
                                .arg(QDir::toNativeSeparators(path)));
        users << u;
    }
    return users;
}
} // namespace

bool WebUsers::validName(const QString &name)
{
    // A name is 1 to 64 letters, digits, dots, underscores or hyphens.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return re.match(name).hasMatch();
}

QString WebUsers::hashPassword(const QString &password)
{
    initSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The interactive limits are used. libsodium writes a NUL-terminated string carrying the
    // algorithm and its parameters, which verify reads back.
    if (crypto_pwhash_str_alg(out, pw.constData(), quint64(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw KeluError(QStringLiteral("the password could not be hashed (out of memory)"));
    return QString::fromLatin1(out);
}

bool WebUsers::verify(const QString &hash, const QString &password)
{
    initSodium();
    const QByteArray h = hash.toLatin1();
    const QByteArray pw = password.toUtf8();
    // Any non-zero result, a malformed hash included, counts as a wrong password.
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), quint64(pw.size())) == 0;
}

WebUsers::FileState WebUsers::FileState::of(const QString &path)
{
    FileState s;
#ifdef Q_OS_UNIX
    struct stat st;
    if (stat(QFile::encodeName(path).constData(), &st) == 0) {
        s.found = true;
        s.device = qint64(st.st_dev);
        s.inode = qint64(st.st_ino);
        s.size = qint64(st.st_size);
        // Times are in nanoseconds; together with size, inode and device, a rewritten or replaced
        // file shows as a change.
        s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
#else
    const QFileInfo info(path);
    s.found = info.exists();
    s.size = info.size();
    // Only found, size and modified are filled here, with milliseconds scaled to nanoseconds.
    s.modified = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return s;
}

WebUsers WebUsers::load(const QString &path, FileState *state, QByteArray *raw)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("The users file %1 cannot be read: %2 (add a user with --add-user)")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
#ifdef Q_OS_UNIX
    struct stat st;
    // Any group or other permission bit refuses the file before its contents are read.
    if (fstat(file.handle(), &st) == 0 && (st.st_mode & 077))
        throw KeluError(QStringLiteral("The users file %1 may be read by others: make it the owner's only (chmod 600)")
                            .arg(QDir::toNativeSeparators(path)));
#endif
    // The state before the text: a change while reading shows as a change
    // at the next look.
    if (state)
        *state = FileState::of(path);
    const QByteArray text = file.readAll();
    WebUsers users;
    users.m_users = parse(text, path);
    if (raw)
        *raw = text;
    return users;
}

QString WebUsers::addUser(const QString &path, const QString &name, const QString &password, const QStringList &shops)
{
    QVector<User> users;
    if (QFileInfo::exists(path)) {
        try {
            // A file that exists but cannot be loaded is reported and left as it is.
            users = load(path).m_users;
        } catch (const KeluError &e) {
            return e.text();
        }
    }
    User u;
    u.name = name;
    u.shops = shops;
    try {
        u.hash = hashPassword(password);
    } catch (const KeluError &e) {
        return e.text();
    }
    bool replaced = false;
    // Every entry of that name gets the new hash and shops. The order is kept, and a new name goes
    // last.
    for (User &old : users) {
        if (old.name == name) {
            old = u;
            replaced = true;
        }
    }
    if (!replaced)
        users << u;
    QJsonArray list;
    for (const User &x : users)
        list.append(QJsonObject{{QStringLiteral("name"), x.name},
                                {QStringLiteral("hash"), x.hash},
                                {QStringLiteral("shops"), QJsonArray::fromStringList(x.shops)}});
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("users"), list}}).toJson(QJsonDocument::Indented);
    const QString error = SafeFile::write(path, data);
    if (!error.isEmpty())
        return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error);
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("Cannot make %1 the owner's only (chmod 600)").arg(QDir::toNativeSeparators(path));
    return {};
}

const WebUsers::User *WebUsers::find(const QString &name) const
{
    for (const User &u : m_users) {
        if (u.name == name)
            return &u;
    }
    return nullptr;
}

const WebUsers::User *WebUsers::check(const QString &name, const QString &password) const
{
    const User *u = find(name);
    // Spend the same on an unknown name: a hash made once for the purpose.
    static const QString dummy = hashPassword(QStringLiteral("no such user"));
    const bool right = verify(u ? u->hash : dummy, password);
    // The result is null both for an unknown name and for a wrong password.
    return u && right ? u : nullptr;
}

WebUsersFile::WebUsersFile(QString path, WebUsers first)
    : m_path(std::move(path)), m_users(std::make_shared<const WebUsers>(std::move(first)))
{
    // The first look reads it again: a change made since the first read
    // is not missed.
    QFile file(m_path);
    // The bytes kept here are what refresh compares a reload against, so an unchanged file is not
    // swapped in again.
    if (file.open(QIODevice::ReadOnly))
        m_raw = file.readAll();
}

std::shared_ptr<const WebUsers> WebUsersFile::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_users;
}

bool WebUsersFile::refresh()
{
    // One request a second looks; the others go on with what is in force.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 due = m_nextLook.load();
    // compare_exchange lets one caller per second move m_nextLook on; a caller that loses the race
    // returns false at once.
    if (now < due || !m_nextLook.compare_exchange_strong(due, now + 1000))
        return false;
    const WebUsers::FileState seen = WebUsers::FileState::of(m_path);
    QMutexLocker lock(&m_mutex);
    // An unchanged stat of the good file, or of a file already found bad, is not read again, so a
    // bad file is logged once per change.
    if ((m_state && seen == *m_state) || (m_bad && seen == *m_bad))
        return false;
    WebUsers::FileState state;
    QByteArray raw;
    WebUsers users;
    try {
        users = WebUsers::load(m_path, &state, &raw);
    } catch (const KeluError &e) {
        std::fprintf(stderr, "kelu-serve: the users file changed and cannot be used, the last good one stays in force: %s\n",
                     qPrintable(e.text()));
        m_bad = seen;
        return false;
    }
    m_bad.reset();
    // A file written within the last two seconds may be written on in the
    // same tick of the clock: looked at again until it is older.
    if (now * 1000000 - state.modified < 2000000000LL)
        m_state.reset();
    else
        m_state = state;
    // A stat change with the same bytes, such as a touch, keeps the users in force and returns
    // false.
    if (raw == m_raw)
        return false;
    m_raw = raw;
    // Readers holding the old pointer keep their set; new calls to current get this one.
    m_users = std::make_shared<const WebUsers>(std::move(users));
    std::fprintf(stderr, "kelu-serve: the users file was read again: %d user(s)\n", m_users->size());
    return true;
}
