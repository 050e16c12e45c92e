#pragma once

#include <QString>

#include <SimpleIni.h>

// The one reader of our ini files (login.ini, the connection store, the
// hand-off's rpttemp.ini).
namespace IniFile {
// Loads `path` into `ini`. False, with `ini` left empty, when there is no
// such file; KeluError when it cannot be read or is no ini file.
bool load(CSimpleIniA &ini, const QString &path);
} // namespace IniFile
