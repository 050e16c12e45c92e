/*
 * Asks in a save dialog, opened in the documents folder, where to export a table as a workbook or
 * CSV, and makes sure the returned path ends in one of those two suffixes.
 */
#include "exportpath.h"

#include "paths.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString askExportPath(QWidget *parent, QString baseName)
{
    // A "/" in the name would be read as a folder, so "2004/02" becomes "2004-02".
    baseName.replace(QLatin1Char('/'), QLatin1Char('-'));
    QString filter = QStringLiteral("Excel 活頁簿 (*.xlsx)");
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("匯出"),
                                                QDir(Paths::documentsDirectory()).filePath(baseName + QStringLiteral(".xlsx")),
                                                QStringLiteral("Excel 活頁簿 (*.xlsx);;CSV (*.csv)"), &filter);
    if (path.isEmpty())
        return {};
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("xlsx") && suffix != QLatin1String("csv"))
        path += filter.contains(QLatin1String("csv")) ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    return path;
}
