#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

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

QString Paths::defaultConnectionStore()
{
    return programDirectory() + QStringLiteral("connections.ini");
}
