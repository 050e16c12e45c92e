/*
 * Supplies the program's fixed places (its own folder, a per-user scratch folder, the chart bitmap
 * and the connection store) and narrows the permissions of the files the process makes.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#  include <sys/stat.h>
#endif

QString Paths::programDirectory()
{
    QString dir = QCoreApplication::applicationDirPath();
    // When no application path is known, the working directory stands in for it.
    if (dir.isEmpty())
        dir = QDir::currentPath();
    // The trailing "/" lets callers append a file name directly.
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

QString Paths::defaultConnectionStore()
{
    return programDirectory() + QStringLiteral("connections.ini");
}

void Paths::keepFilesPrivate(const QString &privateDir)
{
#ifdef Q_OS_UNIX
    ::umask(077);
#endif
    // umask 077 only governs files made from now on, so an existing folder is set here to read,
    // write and enter for its owner alone.
    if (!privateDir.isEmpty() && QFile::exists(privateDir))
        QFile::setPermissions(privateDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
