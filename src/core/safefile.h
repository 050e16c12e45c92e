#pragma once

#include <QString>

// Writing a file so that its name holds either the old or the complete new
// content: write under a temporary name beside it, check, then rename.
namespace SafeFile {

// Replaces `target` with `from` in one step (the old target goes). Returns
// false with `error` set when the rename fails; `from` then stays.
bool replace(const QString &from, const QString &target, QString *error = nullptr);

} // namespace SafeFile
