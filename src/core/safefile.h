#pragma once

#include <QString>

// Writing a file so that its name holds either the old or the complete new
// content: write under a temporary name beside it, check, then rename.
namespace SafeFile {

// Replaces `target` with `from` in one step (the old target goes). Returns
// false with `error` set when the rename fails; `from` then stays.
bool replace(const QString &from, const QString &target, QString *error = nullptr);

// Writes `bytes` as the whole of `path` through a temporary file beside it
// (QSaveFile): the name holds the old or the complete new content. Returns
// the reason when it failed, else an empty string.
QString write(const QString &path, const QByteArray &bytes);

// The whole of a settings file (an ini file): only a regular file of at most
// `maxBytes` is read, so a device or a FIFO named by mistake is refused
// with a clear error (KeluError) instead of hanging or filling memory.
QByteArray readSettingsFile(const QString &path, qint64 maxBytes = 1 << 20);

} // namespace SafeFile
