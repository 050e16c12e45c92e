/*
 * Works out where the program reads and writes. That is its own folder when that folder is
 * writable, and otherwise per-user folders under the standard config and cache locations, made on
 * demand. settingsFile() decides, for each file name, which copy is read and which is written. An
 * overload of it takes the folders and the writability as arguments. Template and previewer
 * lookups try the program folder first, then an install tree placed relative to it.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#  include <sys/stat.h>
#endif

QString Paths::programDirectory()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return QDir::cleanPath(dir) + QLatin1Char('/');
}

QString Paths::scratchDirectory()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/PROG/TMP");
#else
    // A fixed per-user place, so every instance of the program shares it.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir::cleanPath(base + QStringLiteral("/VUzu_Kelu/TMP"));
#endif
}

QString Paths::chartBitmapPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/POS_KELU.BMP");
#else
    return scratchDirectory() + QStringLiteral("/POS_KELU.BMP");
#endif
}

// Only the read side of the choice is used here.
QString Paths::defaultConnectionStore() { return settingsFile(QStringLiteral("connections.ini")).read; }

bool Paths::programDirectoryWritable()
{
    return QFileInfo(programDirectory()).isWritable();
}

namespace {
QString userFolder(QStandardPaths::StandardLocation where, const QString &sub)
{
    const QString dir = QDir::cleanPath(QStandardPaths::writableLocation(where) + QStringLiteral("/VUzu_Kelu/") + sub)
                        + QLatin1Char('/');
    // The folder is made if it is missing, and the path comes back with a trailing "/" either way.
    QDir().mkpath(dir);
    return dir;
}
} // namespace

QString Paths::documentsDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when there is no documents location or it cannot be made.
    return documents.isEmpty() || !QDir().mkpath(documents) ? QDir::homePath() : documents;
}

QString Paths::userConfigFile(const QString &name)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                           + QStringLiteral("/VUzu_Kelu/") + name);
}

bool Paths::canWrite(const QString &path)
{
    const QFileInfo info(path);
    // A file not made yet counts as writable when its folder is.
    return info.exists() ? info.isWritable() : QFileInfo(info.absolutePath()).isWritable();
}

Paths::SettingsFile Paths::settingsFile(const QString &name, const QString &programDir, bool programDirWritable,
                                        const QString &configDir)
{
    const QString beside = QDir(programDir).filePath(name);
    // With a writable program folder, the file beside the program is both read and written.
    if (programDirWritable)
        return {beside, beside};
    const QString own = QDir(configDir).filePath(name);
    // Otherwise the user's own copy wins once it exists, and with neither copy present both sides
    // use the user's path; only a copy beside the program without one of the user's gives {beside,
    // own}, so the shipped file is read until the first save makes the user's copy.
    if (QFileInfo::exists(own) || !QFileInfo::exists(beside))
        return {own, own};
    return {beside, own};
}

Paths::SettingsFile Paths::settingsFile(const QString &name)
{
    const bool writable = programDirectoryWritable();
    // The config folder is made only when it will be used, that is, when the program folder is not
    // writable.
    const QString config = QFileInfo(userConfigFile(name)).absolutePath();
    if (!writable)
        QDir().mkpath(config);
    return settingsFile(name, programDirectory(), writable, config);
}

QString Paths::settingsDirectory()
{
    return programDirectoryWritable() ? programDirectory()
                                      : userFolder(QStandardPaths::GenericConfigLocation, QString());
}

QString Paths::handOffDirectory()
{
    return programDirectoryWritable() ? programDirectory()
                                      : userFolder(QStandardPaths::GenericCacheLocation, QStringLiteral("handoff"));
}

QString Paths::templateDirectory()
{
    const QString beside = programDirectory();
    // An "rtm" folder marks a template directory; when neither place has one, the program folder
    // is returned.
    if (QFileInfo(beside + QStringLiteral("rtm")).isDir())
        return beside;
    const QString installed = QDir::cleanPath(beside + QStringLiteral("../") + QStringLiteral(KELU_INSTALL_DATADIR)
                                              + QStringLiteral("/VUzu_Kelu"))
                              + QLatin1Char('/');
    return QFileInfo(installed + QStringLiteral("rtm")).isDir() ? installed : beside;
}

QString Paths::previewerLibrary()
{
    const QString beside = programDirectory() + QStringLiteral("RptPreview");
#ifdef Q_OS_WIN
    const QString file = beside + QStringLiteral(".dll");
#else
    const QString file = programDirectory() + QStringLiteral("libRptPreview.so");
#endif
    // The result carries no "lib" prefix and no extension: it is "RptPreview" beside the program
    // whenever the library file exists there.
    if (QFileInfo::exists(file))
        return beside;
    const QString installed = QDir::cleanPath(programDirectory() + QStringLiteral("../")
                                              + QStringLiteral(KELU_INSTALL_LIBDIR) + QStringLiteral("/VUzu_Kelu/RptPreview"));
    // The installed place is used only when libRptPreview.so is found in its folder; otherwise the
    // name beside the program is returned.
    return QFileInfo::exists(QFileInfo(installed).absolutePath() + QStringLiteral("/libRptPreview.so")) ? installed : beside;
}

void Paths::keepFilesPrivate(const QString &privateDir)
{
#ifdef Q_OS_UNIX
    ::umask(077);
#endif
    // The umask covers only files made afterwards, so an existing folder is narrowed here to its
    // owner alone.
    if (!privateDir.isEmpty() && QFile::exists(privateDir))
        QFile::setPermissions(privateDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
