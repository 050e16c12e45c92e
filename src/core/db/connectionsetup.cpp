/*
 * Turns the settings a person enters into a stored connection section and back. load reads a
 * section into Settings, and incomplete names the required fields left blank. test writes the
 * settings into a throwaway store in a temporary folder and opens a named connection from it.
 * saveStore writes the section into the program's store, or into a user copy of it. Both test and
 * saveStore build the section's parameters with paramsOf.
 */
#include "connectionsetup.h"

#include "connectionstore.h"
#include "keluerror.h"
#include "namedconnection.h"
#include "paths.h"
#include "rowset.h"
#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ConnectionSetup {

namespace {
// The four entered fields always overwrite base, but DriverName and SQLDialect get defaults only
// when base lacks them. Because setValue removes a parameter on empty text, an empty role drops
// RoleName. The password is not trimmed, so its spaces are kept.
ParamList paramsOf(const Settings &s, ParamList base)
{
    if (base.value(QStringLiteral("DriverName")).isEmpty())
        base.setValue(QStringLiteral("DriverName"), QStringLiteral("Interbase"));
    if (base.value(QStringLiteral("SQLDialect")).isEmpty())
        base.setValue(QStringLiteral("SQLDialect"), QStringLiteral("3"));
    base.setValue(QStringLiteral("Database"), s.database.trimmed());
    base.setValue(QStringLiteral("User_Name"), s.user.trimmed());
    base.setValue(QStringLiteral("Password"), s.password);
    base.setValue(QStringLiteral("RoleName"), s.role.trimmed());
    return base;
}

// Any KeluError (empty name, missing file, unknown section) becomes an empty list, so callers
// treat an absent section as a new one.
ParamList stored(const QString &storePath, const QString &name)
{
    try {
        return ConnectionStore(storePath).load(name);
    } catch (const KeluError &) {
        return {};
    }
}
} // namespace

Settings load(const QString &storePath, const QString &name)
{
    Settings s;
    s.name = name;
    // When the section is absent, every field but the name stays empty.
    const ParamList p = stored(storePath, name);
    s.database = p.value(QStringLiteral("Database"));
    s.user = p.value(QStringLiteral("User_Name"));
    s.password = p.value(QStringLiteral("Password"));
    s.role = p.value(QStringLiteral("RoleName"));
    return s;
}

QString incomplete(const Settings &s)
{
    QStringList missing;
    if (s.name.trimmed().isEmpty())
        missing << QStringLiteral("連線名稱");
    if (s.database.trimmed().isEmpty())
        missing << QStringLiteral("資料庫");
    if (s.user.trimmed().isEmpty())
        missing << QStringLiteral("使用者");
    if (missing.isEmpty())
        return {};
    // With the name and user blank, both labels are joined by the separator into the one message.
    return QStringLiteral("請填寫%1。").arg(missing.join(QStringLiteral("、")));
}

QString test(const Settings &settings, const ServerWait::Deadlines &deadlines)
{
    // The empty function makes both attach checks in the other overload skip the call.
    return test(settings, deadlines, {});
}

QString test(const Settings &settings, const ServerWait::Deadlines &deadlines,
             const std::function<void(NamedConnection *)> &attach)
{
    const QString missing = incomplete(settings);
    if (!missing.isEmpty())
        return missing;
    // The same road as the program's own connection: a store section read
    // back by name, here in a private store that is gone afterwards.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("無法建立暫存資料夾：%1").arg(dir.errorString());
    const QString store = dir.filePath(QStringLiteral("connections.ini"));
    const QString name = settings.name.trimmed();
    try {
        ConnectionStore(store).save(name, paramsOf(settings, {}));
        NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("Setup-")), name, store);
        conn.setDeadlines(deadlines);
        // Declared after conn, detach is destroyed first, on a normal exit and on a thrown
        // KeluError alike. So attach is told nullptr before the connection it was given goes away.
        struct Detach
        {
            const std::function<void(NamedConnection *)> &attach;
            ~Detach()
            {
                if (attach)
                    attach(nullptr);
            }
        } detach{attach};
        if (attach)
            attach(&conn);
        conn.connect();
        // The query shows that the connection can answer a statement, not only open.
        conn.select(QStringLiteral("select 1 from RDB$DATABASE"));
        conn.close();
    } catch (const KeluError &e) {
        return e.text();
    }
    return {};
}

QString saveStore(const Settings &settings, const QString &storePath)
{
    const QString missing = incomplete(settings);
    if (!missing.isEmpty())
        throw KeluError(missing);
    QString target = storePath;
    if (!Paths::canWrite(target)) {
        // A store deployed beside a read-only program: the user's copy,
        // with every other connection it holds, is written instead.
        target = Paths::userConfigFile(QStringLiteral("connections.ini"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // The deployed file is copied only when no user copy exists yet, so connections saved
        // earlier to that copy are not overwritten.
        if (QFileInfo::exists(storePath) && !QFileInfo::exists(target)) {
            const QString error = SafeFile::write(target, SafeFile::readSettingsFile(storePath));
            if (!error.isEmpty())
                throw KeluError(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), error));
        }
    }
    const QString name = settings.name.trimmed();
    // The section already in target serves as base, so its DriverName, SQLDialect and any other
    // keys survive the save.
    ConnectionStore(target).save(name, paramsOf(settings, stored(target, name)));
    return target;
}

} // namespace ConnectionSetup
