#include "webusers.h"

#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>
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
        for (const QJsonValue &s : o.value(QStringLiteral("shops")).toArray())
            u.shops << s.toString();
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
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return re.match(name).hasMatch();
}

QString WebUsers::hashPassword(const QString &password)
{
    initSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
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
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), quint64(pw.size())) == 0;
}

WebUsers WebUsers::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("The users file %1 cannot be read: %2 (add a user with --add-user)")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
#ifdef Q_OS_UNIX
    struct stat st;
    if (fstat(file.handle(), &st) == 0 && (st.st_mode & 077))
        throw KeluError(QStringLiteral("The users file %1 may be read by others: make it the owner's only (chmod 600)")
                            .arg(QDir::toNativeSeparators(path)));
#endif
    WebUsers users;
    users.m_users = parse(file.readAll(), path);
    return users;
}

QString WebUsers::addUser(const QString &path, const QString &name, const QString &password, const QStringList &shops)
{
    QVector<User> users;
    if (QFileInfo::exists(path)) {
        try {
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
    return u && right ? u : nullptr;
}
