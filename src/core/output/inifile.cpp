#include "inifile.h"

#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFileInfo>

bool IniFile::load(CSimpleIniA &ini, const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    const QByteArray data = SafeFile::readSettingsFile(path);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        throw KeluError(QStringLiteral("Cannot read %1: not an ini file").arg(QDir::toNativeSeparators(path)));
    return true;
}
