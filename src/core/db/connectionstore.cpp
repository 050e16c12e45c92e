/*
 * Keeps named connections' parameters in an ini file. ParamList holds ordered name/value pairs
 * looked up without regard to case. ConnectionStore::load reads one section into a ParamList in
 * file order, and save replaces one section by rewriting the whole file through SafeFile.
 * DatabaseTarget::parse splits a Database value into host, port and path.
 */
#include "connectionstore.h"

#include "inifile.h"
#include "keluerror.h"
#include "safefile.h"

#include <QFile>
#include <QFileInfo>

#include <string>

namespace {
// A linear scan returns the first case-insensitive match, or -1.
int indexOf(const QVector<QPair<QString, QString>> &items, const QString &name)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

QString ParamList::value(const QString &name) const
{
    const int i = indexOf(m_items, name);
    return i < 0 ? QString() : m_items.at(i).second;
}

bool ParamList::contains(const QString &name) const { return indexOf(m_items, name) >= 0; }

// An existing entry keeps its position and the spelling of its name; only the value changes.
void ParamList::setValue(const QString &name, const QString &value)
{
    const int i = indexOf(m_items, name);
    if (value.isEmpty()) {
        if (i >= 0)
            m_items.remove(i);
    } else if (i >= 0) {
        m_items[i].second = value;
    } else {
        m_items.append({name, value});
    }
}

void ParamList::remove(const QString &name)
{
    const int i = indexOf(m_items, name);
    if (i >= 0)
        m_items.remove(i);
}

ConnectionStore::ConnectionStore(QString path) : m_path(std::move(path)) {}

ParamList ConnectionStore::load(const QString &connectionName) const
{
    if (connectionName.isEmpty())
        throw KeluError(QStringLiteral("Connection name missing"));
    if (!QFileInfo::exists(m_path))
        throw KeluError(QStringLiteral("Connection store not found: %1").arg(m_path));
    // SimpleIni in UTF-8 mode, with one value per key and no multi-line values.
    CSimpleIniA ini(true, false, false);
    IniFile::load(ini, m_path);
    const QByteArray section = connectionName.toUtf8();
    CSimpleIniA::TNamesDepend keys;
    // GetAllKeys reports false when the section is absent.
    if (!ini.GetAllKeys(section.constData(), keys))
        throw KeluError(QStringLiteral("Connection \"%1\" not found in %2").arg(connectionName, m_path));
    // Sorting by load order returns the parameters in the file's order.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    ParamList params;
    for (const auto &key : keys) {
        const char *value = ini.GetValue(section.constData(), key.pItem, "");
        // setValue skips keys with empty values, so they are absent from the list.
        params.setValue(QString::fromUtf8(key.pItem), QString::fromUtf8(value));
    }
    return params;
}

void ConnectionStore::save(const QString &connectionName, const ParamList &params) const
{
    CSimpleIniA ini(true, false, false);
    IniFile::load(ini, m_path);
    const QByteArray section = connectionName.toUtf8();
    // A null key deletes the whole section, so keys missing from params are dropped while other
    // sections stay as read.
    ini.Delete(section.constData(), nullptr);
    for (const auto &item : params.items())
        ini.SetValue(section.constData(), item.first.toUtf8().constData(), item.second.toUtf8().constData());
    std::string out;
    ini.Save(out);
    // The store holds passwords: the writer makes it its owner's only.
    const QString error = SafeFile::write(m_path, QByteArray(out.data(), qsizetype(out.size())));
    if (!error.isEmpty())
        throw KeluError(QStringLiteral("Cannot write %1: %2").arg(m_path, error));
}

DatabaseTarget DatabaseTarget::parse(const QString &database)
{
    DatabaseTarget t;
    // No colon (-1) or a colon at 0 or 1 also takes the path-only branch. For example,
    // "srv/3051:/data/x.fdb" gives host srv, port 3051 and path /data/x.fdb.
    const int colon = database.indexOf(QLatin1Char(':'));
    // A single letter before the colon is a Windows drive, not a host; an
    // absolute or relative path may hold a colon of its own.
    if (colon <= 1 || database.startsWith(QLatin1Char('/')) || database.startsWith(QLatin1Char('.'))) {
        t.path = database;
        return t;
    }
    QString host = database.left(colon);
    t.path = database.mid(colon + 1);
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        bool ok = false;
        // A non-numeric port leaves port at -1, but the part after the slash is still cut from
        // host.
        const int port = host.mid(slash + 1).toInt(&ok);
        if (ok)
            t.port = port;
        host = host.left(slash);
    }
    t.host = host;
    return t;
}
