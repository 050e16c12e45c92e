#pragma once

#include <QString>

namespace Paths {
// Directory of the running executable, with a trailing separator.
QString programDirectory();
// Fixed per-user scratch directory (C:\PROG\TMP on Windows); not created here.
QString scratchDirectory();
// The chart bitmap handed to the previewer: C:\POS_KELU.BMP on Windows,
// POS_KELU.BMP in the scratch directory elsewhere.
QString chartBitmapPath();
// The program's connection store: connections.ini in the program directory.
QString defaultConnectionStore();
// Files and folders this process creates are its user's alone (umask 077):
// the scratch store, hand-off files, chart bitmap and PDFs hold the shop's
// takings. Also narrows an existing `privateDir` to its owner.
void keepFilesPrivate(const QString &privateDir = {});
} // namespace Paths
