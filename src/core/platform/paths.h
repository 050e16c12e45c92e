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
// The program's connection store as read (settingsFile("connections.ini")).
QString defaultConnectionStore();

// The program directory when this user may write there (a build tree, a
// portable copy, C:\PROG); for an installation the user cannot write
// (/usr, /opt) the user's own folders instead. Each with a trailing "/",
// created when missing.
// The folder of the program's own files when it is installed.
QString settingsDirectory();
// rpttemp.ini, temp.cds, temp2.cds: the program directory, else
// <cache home>/VUzu_Kelu/handoff/.
QString handOffDirectory();
// The folder that holds rtm/: the program directory, else the installed
// <prefix>/share/VUzu_Kelu/.
QString templateDirectory();
// The previewer library by full path (without "lib" and ".so", as QLibrary
// takes it): beside the program, else <prefix>/<libdir>/VUzu_Kelu/.
QString previewerLibrary();
// Where save dialogs start: the user's documents folder (created when
// missing), else the home folder.
QString documentsDirectory();
// Where a settings file (login.ini, connections.ini) is read and written.
// One rule: beside the program when its folder can be written (a portable
// copy keeps its own settings); else the user's config folder, whose copy is
// read when there is one, else the file deployed beside the program.
struct SettingsFile
{
    QString read;
    QString write;
};
SettingsFile settingsFile(const QString &name, const QString &programDir, bool programDirWritable,
                          const QString &configDir);
// The same for this program and user (`write`'s folder is created when it
// is the config folder).
SettingsFile settingsFile(const QString &name);
// <config home>/VUzu_Kelu/<name>: the user's own copy of a settings file.
QString userConfigFile(const QString &name);
// Whether this user can write the file (or make it, when it is missing).
bool canWrite(const QString &path);
// Whether the program directory can be written by this user.
bool programDirectoryWritable();
// Files and folders this process creates are its user's alone (umask 077):
// the scratch store, hand-off files, chart bitmap and PDFs hold the shop's
// takings. Also narrows an existing `privateDir` to its owner.
void keepFilesPrivate(const QString &privateDir = {});
} // namespace Paths
