/*
 * Reads and writes the [rpttemp] section of rpttemp.ini in a given directory, under the keys
 * rpt_name, path, tempfile and tempfile2. write loads the current file, sets the four values,
 * serialises the whole file with SimpleIni and stores it through SafeFile. read requires the file
 * and non-empty path, tempfile and tempfile2 values; rpt_name may be empty. Every failure becomes
 * a KeluError naming the path in native separators.
 */
#include "rpttempini.h"

#include "inifile.h"
#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFile>

#include <string>

namespace {

const char *const Section = "rpttemp";

QString fileError(const QString &path, const QString &why)
{
    return QStringLiteral("Cannot use settings file %1: %2").arg(QDir::toNativeSeparators(path), why);
}

QString value(const CSimpleIniA &ini, const char *key)
{
    return QString::fromUtf8(ini.GetValue(Section, key, ""));
}

} // namespace

namespace RptTempIni {

QString filePath(const QString &dir)
{
    QString d = dir;
    // A separator is added only when missing: "C:\x" gives "C:\x/rpttemp.ini". An empty dir gives
    // plain "rpttemp.ini", resolved against the current directory.
    if (!d.isEmpty() && !d.endsWith(QLatin1Char('/')) && !d.endsWith(QLatin1Char('\\')))
        d += QLatin1Char('/');
    return d + QStringLiteral("rpttemp.ini");
}

void write(const QString &dir, const Settings &settings)
{
    const QString path = filePath(dir);
    CSimpleIniA ini(/*utf8*/ true, /*multiKey*/ false, /*multiLine*/ false);
    ini.SetSpaces(false); // "key=value", as Windows profile files have it
    // Loading before setting means Save writes back whatever load read besides the four keys.
    IniFile::load(ini, path);

    const std::pair<const char *, const QString *> keys[] = {
        {"rpt_name", &settings.rptName},
        {"path", &settings.path},
        {"tempfile", &settings.tempFile},
        {"tempfile2", &settings.tempFile2},
    };
    for (const auto &[key, text] : keys) {
        // SimpleIni reports failures as negative values.
        if (ini.SetValue(Section, key, text->toUtf8().constData()) < 0)
            throw KeluError(fileError(path, QStringLiteral("out of memory")));
    }

    std::string out;
    // Without a signature, no UTF-8 byte order mark is written at the start.
    if (ini.Save(out, /*addSignature*/ false) < 0)
        throw KeluError(fileError(path, QStringLiteral("it cannot be written")));
    const QString error = SafeFile::write(path, QByteArray(out.data(), qsizetype(out.size())));
    if (!error.isEmpty())
        throw KeluError(fileError(path, error));
}

Settings read(const QString &dir)
{
    const QString path = filePath(dir);
    if (!QFile::exists(path))
        throw KeluError(fileError(path, QStringLiteral("the file does not exist")));
    CSimpleIniA ini(true, false, false);
    IniFile::load(ini, path);
    Settings s;
    s.rptName = value(ini, "rpt_name");
    s.path = value(ini, "path");
    s.tempFile = value(ini, "tempfile");
    s.tempFile2 = value(ini, "tempfile2");
    // GetValue's default of "" makes a missing key and an empty value alike, so both are refused
    // here. rpt_name is deliberately not in this list.
    for (const auto &[key, text] : {std::pair{"path", &s.path}, std::pair{"tempfile", &s.tempFile},
                                    std::pair{"tempfile2", &s.tempFile2}}) {
        if (text->isEmpty())
            throw KeluError(fileError(path, QStringLiteral("key \"%1\" of section [rpttemp] is missing")
                                                .arg(QLatin1String(key))));
    }
    return s;
}

} // namespace RptTempIni
