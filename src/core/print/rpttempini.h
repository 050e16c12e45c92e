#pragma once

#include <QString>

// rpttemp.ini: the settings file through which the program tells the report
// previewer which template and data files to use. Section "rpttemp":
//
//   rpt_name  = FPos_Kelu                       (the calling window's name)
//   path      = <program dir>rtm/Pos_Kelu_1.rtm (the template)
//   tempfile  = <program dir>temp.cds           (the print rows)
//   tempfile2 = <program dir>temp2.cds          (the title record)
//
// Read and written as UTF-8 with SimpleIni: names match without regard to
// case, and every other section, key and comment of the file is kept.
namespace RptTempIni {

struct Settings
{
    QString rptName;   // "rpt_name"
    QString path;      // "path": the report template
    QString tempFile;  // "tempfile": temp.cds
    QString tempFile2; // "tempfile2": temp2.cds
};

// `dir` + "rpttemp.ini"; a missing trailing separator is added.
QString filePath(const QString &dir);

// Writes the four keys, in the order above, into rpttemp.ini in `dir`,
// replacing those keys and leaving everything else in the file as it was.
// Creates the file when missing. The file is replaced in one rename, so a
// reader sees either the old or the new file. Throws KeluError (with the
// path) when the file cannot be read or written.
void write(const QString &dir, const Settings &settings);

// Reads the four keys from rpttemp.ini in `dir`. Throws KeluError when the
// file is missing or unreadable, or when "path", "tempfile" or "tempfile2"
// is missing or empty.
Settings read(const QString &dir);

} // namespace RptTempIni
