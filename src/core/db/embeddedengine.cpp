#include "embeddedengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#  include <sys/statvfs.h>
#  include <unistd.h>
#endif

namespace {
// Where the engine's own files lie: firebird.msg, plugins/, intl/.
QString engineLibraryDir()
{
    const QStringList candidates = {QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0"),
                                    QStringLiteral("/usr/lib/aarch64-linux-gnu/firebird/3.0"),
                                    QStringLiteral("/usr/lib/firebird/3.0"), QStringLiteral("/opt/firebird")};
    for (const QString &dir : candidates) {
        if (QFileInfo::exists(dir + QStringLiteral("/firebird.msg")) && QFileInfo(dir + QStringLiteral("/plugins")).isDir())
            return dir;
    }
    const QDir lib(QStringLiteral("/usr/lib"));
    for (const QString &arch : lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = lib.filePath(arch + QStringLiteral("/firebird/3.0"));
        if (QFileInfo::exists(dir + QStringLiteral("/firebird.msg")))
            return dir;
    }
    return QString();
}

QString configDir() { return QStringLiteral("/etc/firebird/3.0"); }

// The root is complete and made from this engine's files.
bool complete(const QString &root, const QString &lib)
{
    const QFileInfo intl(root + QStringLiteral("/intl/libfbintl.so"));
    const QFileInfo source(lib + QStringLiteral("/intl/libfbintl.so"));
    return QFileInfo::exists(root + QStringLiteral("/firebird.conf"))
           && QFileInfo(root + QStringLiteral("/plugins")).canonicalFilePath()
                  == QFileInfo(lib + QStringLiteral("/plugins")).canonicalFilePath()
           && intl.exists() && intl.size() == source.size() && QFileInfo(root + QStringLiteral("/lock")).isDir();
}

bool build(const QString &dir, const QString &lib, QString *error)
{
    auto fail = [error](const QString &what) {
        *error = what;
        return false;
    };
    QDir d(dir);
    if (!d.mkpath(QStringLiteral("intl")) || !d.mkpath(QStringLiteral("lock")))
        return fail(QStringLiteral("cannot create folders in %1").arg(dir));
    QFile conf(d.filePath(QStringLiteral("firebird.conf")));
    if (!conf.open(QIODevice::WriteOnly) || conf.write("ServerMode = SuperClassic\n") < 0 || !conf.flush())
        return fail(conf.errorString());
    conf.close();
    for (const char *name : {"databases.conf", "plugins.conf"}) {
        const QString source = configDir() + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo::exists(source) && !QFile::copy(source, d.filePath(QLatin1String(name))))
            return fail(QStringLiteral("cannot copy %1").arg(source));
    }
    if (!QFile::link(lib + QStringLiteral("/plugins"), d.filePath(QStringLiteral("plugins")))
        || !QFile::link(lib + QStringLiteral("/firebird.msg"), d.filePath(QStringLiteral("firebird.msg"))))
        return fail(QStringLiteral("cannot link the engine's files into %1").arg(dir));
    // Real copies: the character sets are not found through a link.
    for (const char *name : {"intl/libfbintl.so", "intl/fbintl.conf"}) {
        if (!QFile::copy(lib + QLatin1Char('/') + QLatin1String(name), d.filePath(QLatin1String(name))))
            return fail(QStringLiteral("cannot copy %1").arg(QLatin1String(name)));
    }
    return true;
}
} // namespace

QString EmbeddedEngine::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/VUzu_Kelu/firebird");
}

QString EmbeddedEngine::shareDatabaseFiles(const QString &root)
{
#ifdef Q_OS_UNIX
    if (!qEnvironmentVariableIsEmpty("FIREBIRD"))
        return QString();
    const QString lib = engineLibraryDir();
    if (lib.isEmpty())
        return QStringLiteral("the Firebird engine's files were not found");
    if (!complete(root, lib)) {
        // Made beside it and moved in whole: another process may be doing
        // the same at this moment.
        const QString parent = QFileInfo(root).absolutePath();
        if (!QDir().mkpath(parent))
            return QStringLiteral("cannot create %1").arg(parent);
        QTemporaryDir staging(parent + QStringLiteral("/firebird-XXXXXX"));
        QString error;
        if (!staging.isValid())
            return staging.errorString();
        if (!build(staging.path(), lib, &error))
            return error;
        QDir(root).removeRecursively();
        if (QDir().rename(staging.path(), root))
            staging.setAutoRemove(false);
        if (!complete(root, lib))
            return QStringLiteral("cannot set up %1").arg(root);
    }
    // Every process that shares a file must use the same lock folder, or
    // each would keep its own lock table on the same pages.
    qputenv("FIREBIRD", QFile::encodeName(root));
    qputenv("FIREBIRD_LOCK", QFile::encodeName(root + QStringLiteral("/lock")));
    return QString();
#else
    Q_UNUSED(root);
    return QString();
#endif
}

QString EmbeddedEngine::lockFolderProblem()
{
#ifdef Q_OS_UNIX
    QString folder = qEnvironmentVariable("FIREBIRD_LOCK");
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp/firebird");
    // A folder not made yet is the engine's own to make (and to refuse).
    if (!QFileInfo(folder).isDir())
        return QString();
    // The lock table, the event and monitoring files: a few megabytes at
    // most, reserved for real so a full disk shows here and not as a crash.
    constexpr off_t Room = 8 << 20;
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.kelu-room-XXXXXX"));
    QByteArray name = probe;
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return QStringLiteral("the embedded engine's lock folder %1 cannot hold its files: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    const int rc = ::posix_fallocate(fd, 0, Room);
    ::close(fd);
    ::unlink(name.constData());
    if (rc == ENOSPC || rc == EDQUOT)
        return QStringLiteral("the embedded engine's lock folder %1 is on a full disk: it needs about 8 MB free "
                              "for its lock files")
            .arg(folder);
    // Other answers (a file system without fallocate) say nothing of room.
    if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0
            && qint64(fs.f_bavail) * qint64(fs.f_frsize) < qint64(Room))
            return QStringLiteral("the embedded engine's lock folder %1 is on a full disk: it needs about 8 MB free "
                                  "for its lock files")
                .arg(folder);
    }
    return QString();
#else
    return QString();
#endif
}
