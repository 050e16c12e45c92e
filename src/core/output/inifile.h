#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <SimpleIni.h>

// The one reader of our ini files: login.ini, the connection store, the
// hand-off's rpttemp.ini, kelu-serve's config, mail.ini and window.ini.
namespace IniFile {

// A section heading (key is null) or a key=value line, as written: bytes,
// trimmed, in the file's own encoding.
struct Entry {
    QByteArray section;
    QByteArray key;
    QByteArray value;
    int line = 0;
    QByteArray comment; // the comment lines just above it, if any
    bool isHeading() const { return key.isNull(); }
};

struct Rules {
    // Settings we read only may end a line with a comment after a blank;
    // elsewhere a value may hold ";" or "#" (a password, a path).
    bool commentAfterBlank = false;
    // Files people write for our services are refused on a line that is no
    // heading or key=value, or a key set twice in a section; files other
    // programs write skip such lines.
    bool strict = false;
};

// Throws "<file>, line N: what" (no line when N is 0).
[[noreturn]] void refuse(const QString &file, int line, const QString &what);

// The headings and entries of `data` in order. Under strict rules a line is
// never repeated in an error: it may be a mistyped password.
QVector<Entry> parse(const QByteArray &data, const QString &file, Rules rules);

// Loads `path` into `ini`. False, with `ini` left empty, when there is no
// such file; KeluError when it cannot be read.
bool load(CSimpleIniA &ini, const QString &path);
} // namespace IniFile
