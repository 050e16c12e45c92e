#pragma once

#include <QString>

// The one way every file of ours is written (reports, PDF, workbooks,
// hand-off files, settings): the name holds either the old or the complete
// new content. A regular file (or a symbolic link, which is replaced, never
// written through) is written under a temporary name beside it, every
// write, the sync and the close checked, then renamed over it; the new file
// is readable by its owner only. A device, a named pipe or a socket is
// written in place and never replaced (/dev/null stays a device).
namespace SafeFile {

// Writes `bytes` as the whole of `path`. Returns the reason when it failed
// ("disk full", "permission denied", ...), else an empty string; on failure
// the old file is untouched.
QString write(const QString &path, const QByteArray &bytes);

// A file made whole by a library that writes by name (the PDF printer, the
// workbook writer), given to `path` through write(). Returns the reason
// when it failed, else "".
QString writeFrom(const QString &madeFile, const QString &path);

// True when the two names are one file: the same absolute path, or the
// same existing file reached another way.
bool sameTarget(const QString &a, const QString &b);

// The whole of a settings file (an ini file): only a regular file of at most
// `maxBytes` is read, so a device or a FIFO named by mistake is refused
// with a clear error (KeluError) instead of hanging or filling memory.
QByteArray readSettingsFile(const QString &path, qint64 maxBytes = 1 << 20);

} // namespace SafeFile
