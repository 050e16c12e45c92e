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
} // namespace Paths
