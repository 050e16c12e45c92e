/*
 * Writes files so that a name holds either its old content or the whole new content, and reads
 * settings files up to a size cap. On POSIX, write() checks the name with lstat. Folders are
 * refused, and devices, FIFOs and sockets go to writeInPlace(). Anything else, a symbolic link
 * included, is written to a mkstemp file in the same folder, synced, closed and renamed over the
 * name. On Windows, QSaveFile does that job instead. writeAll() and reason() serve both POSIX
 * paths and turn errno into the text returned, and writeFrom() feeds a finished file through
 * write().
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
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

// The size is checked before opening and again on the bytes actually read, so a file that grew in
// between is still refused: with a cap of 1048576, a read that returns 1048577 bytes fails.
QByteArray SafeFile::readSettingsFile(const QString &path, qint64 maxBytes)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.isFile())
        throw KeluError(QStringLiteral("Cannot read %1: not a regular file").arg(shown));
    if (info.size() > maxBytes)
        throw KeluError(QStringLiteral("Cannot read %1: larger than %2 bytes, not a settings file").arg(shown).arg(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    // Read at most one byte more than allowed: the file may grow meanwhile.
    const QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes)
        throw KeluError(QStringLiteral("Cannot read %1: larger than %2 bytes, not a settings file").arg(shown).arg(maxBytes));
    if (file.error() != QFileDevice::NoError)
        throw KeluError(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    return data;
}

namespace {
#ifndef Q_OS_WIN
QString reason(int error)
{
    // Both quota and no-space errors read as "disk full"; any other errno gets the system's own
    // text.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("disk full");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every byte written, interrupted writes resumed; else the errno.
int writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // A short write moves p and left on by what was taken, so 10 bytes written of 25 leaves 15
        // for the next call.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

// A device, FIFO or socket: written as it is, never replaced.
QString writeInPlace(const QByteArray &name, const QByteArray &bytes)
{
    // Without a reader a FIFO would block the open for ever: refuse instead.
    const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENXIO ? QStringLiteral("nothing reads from it") : reason(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The open was non-blocking only so that a FIFO with no reader fails at once with ENXIO; the
    // flag is cleared before this, so writeAll() waits on a slow reader instead of getting EAGAIN.
    int error = writeAll(fd, bytes);
    // A close error counts only when every write succeeded, and EINTR from close is not taken as a
    // failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error ? reason(error) : QString();
}
#endif
} // namespace

QString SafeFile::write(const QString &path, const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return file.errorString();
    return QString();
#else
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray name = QFile::encodeName(absolute);
    struct stat st;
    // lstat does not follow a symbolic link, so a link is replaced by the rename below rather than
    // written through; ENOENT just means the file is new.
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return QStringLiteral("it is a folder");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            return writeInPlace(name, bytes);
    } else if (errno != ENOENT) {
        return reason(errno);
    }
    const QFileInfo info(absolute);
    // The hidden temporary name sits in the target's own folder, which keeps the rename on one
    // file system: for /tmp/r.csv it is /tmp/.r.csv.XXXXXX, with the X's filled in by mkstemp.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                        + QStringLiteral(".XXXXXX"));
    // mkstemp makes it 0600: the shop's figures and settings are the owner's.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return reason(errno);
    int error = writeAll(fd, bytes);
    // Each step runs only while the earlier ones succeeded, and the first errno is kept; the
    // rename comes last, so the name only ever points at a file that is complete on disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && std::rename(temp.constData(), name.constData()) != 0)
        error = errno;
    // On any failure the temporary file is removed and the target keeps its old content.
    if (error) {
        ::unlink(temp.constData());
        return reason(error);
    }
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is not reported, because the new file is already in
    // place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return QString();
#endif
}

QString SafeFile::writeFrom(const QString &madeFile, const QString &path)
{
    QFile made(madeFile);
    if (!made.open(QIODevice::ReadOnly))
        return made.errorString();
    const QByteArray bytes = made.readAll();
    if (made.error() != QFileDevice::NoError)
        return made.errorString();
    return write(path, bytes);
}

bool SafeFile::sameTarget(const QString &a, const QString &b)
{
    const QFileInfo x(a), y(b);
    if (x.absoluteFilePath() == y.absoluteFilePath())
        return true;
    const QString cx = x.canonicalFilePath(), cy = y.canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist, so two differing paths to
    // missing files never count as one.
    return !cx.isEmpty() && cx == cy;
}
