/*
 * Three file helpers over Qt and the platform. replace renames one file over another in a single
 * step. readSettingsFile reads a bounded regular file and throws KeluError on any refusal. write
 * hands the content to QSaveFile, so the target changes only on a successful commit. replace and
 * write report failure through their return value instead of throwing.
 */
#include "safefile.h"

#include "keluerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#  include <windows.h>
#endif

bool SafeFile::replace(const QString &from, const QString &target, QString *error)
{
#ifdef Q_OS_WIN
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing target, and
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(target.utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
#else
    // rename(2) replaces the target atomically; QFile::rename would refuse.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

QByteArray SafeFile::readSettingsFile(const QString &path, qint64 maxBytes)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    // The path is refused before it is opened, so a path that is not a regular file is never read
    // from.
    if (!info.isFile())
        throw KeluError(QStringLiteral("Cannot read %1: not a regular file").arg(shown));
    // The size check here refuses a large file without reading it; the read below checks again.
    if (info.size() > maxBytes)
        throw KeluError(QStringLiteral("Cannot read %1: larger than %2 bytes, not a settings file").arg(shown).arg(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    // Read at most one byte more than allowed: the file may grow meanwhile.
    const QByteArray data = file.read(maxBytes + 1);
    // With the default 1 << 20 limit, a read that returns 1048577 bytes proves the file went past
    // the limit.
    if (data.size() > maxBytes)
        throw KeluError(QStringLiteral("Cannot read %1: larger than %2 bytes, not a settings file").arg(shown).arg(maxBytes));
    // A failed read can return short data without throwing, so the device's error state is checked
    // separately.
    if (file.error() != QFileDevice::NoError)
        throw KeluError(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    return data;
}

QString SafeFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // If any of the three steps fails, the target keeps its old content, and QSaveFile discards
    // its uncommitted temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return QString();
}
