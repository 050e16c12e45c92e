#pragma once

#include <QString>

class QWidget;

// Where to export a table, asked in the save dialog in the documents
// folder: a workbook unless CSV is chosen, the suffix added when the name
// has neither. `baseName` without a suffix ("/" become "-"); "" when the
// person cancels.
QString askExportPath(QWidget *parent, QString baseName);
