/*
 * Reads kelu-serve's INI settings into a WebConfig, starting from the struct's defaults and
 * overwriting only the settings the file names. Each entry is checked against a fixed list of
 * keys, and its value against the key's own rule, before the next entry is read; any failure is
 * refused with the file and line. After every line is read, whole-file rules run: a users file is
 * defaulted, a store and at least one shop must be present, and a non-loopback address needs a TLS
 * proxy.
 */
#include "webconfig.h"

#include "daystore.h"

#include "inifile.h"
#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

namespace {
using IniFile::refuse;

// Case-insensitive; on an unknown word it returns false and leaves *value as it was, so the
// default stays.
bool parseBool(const QString &text, bool *value)
{
    const QString t = text.toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
        *value = true;
    else if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        *value = false;
    else
        return false;
    return true;
}
} // namespace

WebConfig WebConfig::load(const QString &given)
{
    WebConfig c;
    // Made absolute first, so messages name the full path and relative settings resolve against
    // its folder.
    c.path = QFileInfo(given).absoluteFilePath();
    const QByteArray data = SafeFile::readSettingsFile(c.path);
    const QDir here = QFileInfo(c.path).absoluteDir();
    // Empty stays empty, so the later defaults and checks still see it as unset; "data/store.db"
    // beside /srv/kelu/web.ini becomes /srv/kelu/data/store.db, and cleanPath folds any "..".
    auto pathOf = [&](const QString &v) { return v.isEmpty() ? QString() : QDir::cleanPath(here.absoluteFilePath(v)); };

    // Every key the branches below handle; anything else is refused rather than silently ignored.
    const QSet<QString> known{QStringLiteral("listen/address"),   QStringLiteral("listen/port"),
                              QStringLiteral("listen/behind_tls_proxy"), QStringLiteral("files/users"),
                              QStringLiteral("files/store"),      QStringLiteral("files/day_store"),      QStringLiteral("shops/names"),
                              QStringLiteral("limits/statements_per_shop"), QStringLiteral("limits/timeout"),
                              QStringLiteral("limits/session_idle_minutes"), QStringLiteral("listen/proxy_address"),
                              QStringLiteral("limits/session_max_hours")};
    for (const IniFile::Entry &e : IniFile::parse(data, c.path, IniFile::Rules{true, true})) {
        if (e.isHeading())
            continue;
        const int lineNo = e.line;
        // Section and key are matched case-insensitively ("[Listen] Port" is listen/port); the
        // value keeps its case.
        const QString key = QString::fromUtf8(e.section + '/' + e.key).toLower();
        const QString value = QString::fromUtf8(e.value);
        if (!known.contains(key))
            refuse(c.path, lineNo, QStringLiteral("unknown setting \"%1\"").arg(key));
        bool ok = true;
        // Stays empty for settings without bounds, so their message ends at the key.
        QString range; // the bounds, for the message
        // A number within bounds, written as a number (not "nan" or "inf").
        auto number = [&](double low, double high, double *out) {
            range = QStringLiteral(" (from %1 to %2)").arg(low).arg(high);
            static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
            const double v = value.toDouble(&ok);
            ok = ok && re.match(value).hasMatch() && v >= low && v <= high;
            if (ok)
                *out = v;
        };
        auto whole = [&](int low, int high, int *out) {
            range = QStringLiteral(" (from %1 to %2)").arg(low).arg(high);
            const int v = value.toInt(&ok);
            ok = ok && v >= low && v <= high;
            if (ok)
                *out = v;
        };
        // The address is stored before the check, but a failed check refuses the file, so a bad
        // address never comes back.
        if (key == QLatin1String("listen/address")) {
            // An IPv4 address: the HTTP library is built without IPv6.
            c.address = value;
            ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
        } else if (key == QLatin1String("listen/port")) {
            // Checked by range only.
            whole(0, 65535, &c.port);
        } else if (key == QLatin1String("listen/proxy_address")) {
            c.proxyAddress = value;
            ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
        } else if (key == QLatin1String("listen/behind_tls_proxy")) {
            ok = parseBool(value, &c.behindTlsProxy);
        } else if (key == QLatin1String("files/users")) {
            c.usersFile = pathOf(value);
        } else if (key == QLatin1String("files/store")) {
            c.store = pathOf(value);
        } else if (key == QLatin1String("files/day_store")) {
            // A URL is kept exactly as written; anything else is a path resolved like the other
            // files.
            c.dayStore = DayStore::isUrl(value) ? value : pathOf(value);
        } else if (key == QLatin1String("shops/names")) {
            // A later names= line replaces an earlier one; names are trimmed and repeats dropped,
            // so "A, B,,A" gives A then B.
            c.shops.clear();
            for (const QString &s : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = s.trimmed();
                if (!name.isEmpty() && !c.shops.contains(name))
                    c.shops << name;
            }
        } else if (key == QLatin1String("limits/statements_per_shop")) {
            whole(1, 64, &c.statementsPerShop);
        } else if (key == QLatin1String("limits/timeout")) {
            // Beyond ten minutes a browser and the proxy have given up.
            whole(1, 600, &c.timeoutSeconds);
        } else if (key == QLatin1String("limits/session_idle_minutes")) {
            // Three seconds at least: a session must outlive a request.
            number(0.05, 24 * 60, &c.sessionIdleMinutes);
        } else if (key == QLatin1String("limits/session_max_hours")) {
            // 0.001 hours is 3.6 seconds.
            number(0.001, 30 * 24, &c.sessionMaxHours);
        }
        // For example: "70000" is no valid value for listen/port (from 0 to 65535).
        if (!ok)
            refuse(c.path, lineNo, QStringLiteral("\"%1\" is no valid value for %2%3").arg(value, key, range));
    }
    // Without a setting, users.json sits in the INI file's own folder.
    if (c.usersFile.isEmpty())
        c.usersFile = here.absoluteFilePath(QStringLiteral("users.json"));
    if (c.store.isEmpty())
        refuse(c.path, 0, QStringLiteral("[files] store= (the connection store) is missing"));
    if (c.shops.isEmpty())
        refuse(c.path, 0, QStringLiteral("[shops] names= lists no shop"));
    // Takings in clear text over a network: never.
    const QHostAddress host(c.address);
    if (!host.isLoopback() && !c.secureCookies())
        refuse(c.path, 0, QStringLiteral("listening on %1 (beyond this machine) needs TLS: on a network nginx must be "
                                         "in front (it does TLS and holds slow clients off); keep kelu-serve on "
                                         "127.0.0.1 behind it, or set behind_tls_proxy=true when the proxy is "
                                         "elsewhere on a trusted link (and proxy_address= to its address)")
                              .arg(c.address));
    return c;
}
