/*
 * Reads the mail settings file into MailSettings and refuses anything doubtful through
 * IniFile::refuse, giving it the path and the line (0 when no line applies). load first stats the
 * file and rejects one its group or others may use. It then parses the file, allowing only known
 * keys inside [smtp], and after the loop checks the required and paired values. Last, it refuses
 * plain SMTP beyond this machine unless allow_clear_text holds the exact words of clearTextWords.
 * effectivePort and url derive from the loaded fields the address libcurl is given.
 */
#include "mailsettings.h"

#include "inifile.h"
#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {
using IniFile::refuse;

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

QString MailSettings::clearTextWords()
{
    return QStringLiteral("password and figures travel unencrypted");
}

int MailSettings::effectivePort() const
{
    // An explicit port always wins. Port 0 falls to the security's usual one: tls 465, none 25,
    // and starttls leaves the switch for 587, as does any value outside the enum.
    if (port > 0)
        return port;
    switch (security) {
    case Security::Tls:
        return 465;
    case Security::None:
        return 25;
    case Security::StartTls:
        break;
    }
    return 587;
}

QString MailSettings::url() const
{
    const QString host = server.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(server) : server;
    return QStringLiteral("%1://%2:%3")
        .arg(security == Security::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp"), host)
        .arg(effectivePort());
}

MailSettings MailSettings::load(const QString &given)
{
    MailSettings s;
    s.path = QFileInfo(given).absoluteFilePath();
    struct stat st;
    // The file is stat-ed before it is read so its permission bits can be checked. Mask 077
    // catches any group or other bit: 0644 is refused with "mode 644", and 0600 passes. Anything
    // but a regular file skips that check.
    if (::stat(QFile::encodeName(s.path).constData(), &st) != 0)
        refuse(s.path, 0, QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // It holds the mail password.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        refuse(s.path, 0, QStringLiteral("holds a password but its group or others may read or change it "
                                         "(mode %1): make it its owner's alone, chmod 600")
                              .arg(QString::number(st.st_mode & 0777, 8)));
    // The read is limited to 64 KiB.
    const QByteArray data = SafeFile::readSettingsFile(s.path, 64 * 1024);
    const QDir here = QFileInfo(s.path).absoluteDir();

    // Keys outside this set are refused, not ignored, so a misspelt key shows up instead of
    // silently keeping a default.
    const QSet<QString> known{QStringLiteral("server"),   QStringLiteral("port"),     QStringLiteral("security"),
                              QStringLiteral("user"),     QStringLiteral("password"), QStringLiteral("sender"),
                              QStringLiteral("ca_file"),  QStringLiteral("connect_timeout"),
                              QStringLiteral("timeout"),  QStringLiteral("allow_clear_text")};
    // Remembers the line that set security so the clear-text refusal can point at it. It stays 0
    // when the key is absent, but then security is StartTls and that refusal cannot arise.
    int securityLine = 0;
    bool inSmtp = false;
    for (const IniFile::Entry &e : IniFile::parse(data, s.path, IniFile::Rules{false, true})) {
        const int lineNo = e.line;
        if (e.isHeading()) {
            // Headings compare lowercased, so [SMTP] is accepted. Any other section is refused,
            // and a repeated [smtp] heading is allowed.
            const QString section = QString::fromUtf8(e.section).toLower();
            if (section != QLatin1String("smtp"))
                refuse(s.path, lineNo, QStringLiteral("unknown section \"[%1]\" (the settings go in [smtp])").arg(section));
            inSmtp = true;
            continue;
        }
        if (!inSmtp)
            refuse(s.path, lineNo, QStringLiteral("a setting before the [smtp] heading"));
        const QString key = QString::fromUtf8(e.key).toLower();
        const QString value = QString::fromUtf8(e.value);
        if (!known.contains(key))
            refuse(s.path, lineNo, QStringLiteral("unknown setting \"%1\"").arg(key));
        // toInt fails on blanks and non-digits. The bounds are inclusive, so port "0" and "70000"
        // are both refused.
        auto whole = [&](int low, int high, int *out) {
            bool ok = false;
            const int v = value.toInt(&ok);
            if (!ok || v < low || v > high)
                refuse(s.path, lineNo, QStringLiteral("%1 is a whole number from %2 to %3, not \"%4\"")
                                           .arg(key)
                                           .arg(low)
                                           .arg(high)
                                           .arg(value));
            *out = v;
        };
        if (key == QLatin1String("server")) {
            // A slash (a URL or a path) or a space is refused, as is an empty value.
            if (value.isEmpty() || value.contains(QLatin1Char('/')) || value.contains(QLatin1Char(' ')))
                refuse(s.path, lineNo, QStringLiteral("server is a host name or address, not \"%1\"").arg(value));
            s.server = value;
        } else if (key == QLatin1String("port")) {
            whole(1, 65535, &s.port);
        } else if (key == QLatin1String("security")) {
            securityLine = lineNo;
            const QString v = value.toLower();
            if (v == QLatin1String("starttls"))
                s.security = Security::StartTls;
            else if (v == QLatin1String("tls"))
                s.security = Security::Tls;
            else if (v == QLatin1String("none"))
                s.security = Security::None;
            else
                refuse(s.path, lineNo, QStringLiteral("security is starttls, tls or none, not \"%1\"").arg(value));
        } else if (key == QLatin1String("user")) {
            s.user = value;
        } else if (key == QLatin1String("password")) {
            s.password = value;
        } else if (key == QLatin1String("sender")) {
            s.sender = value;
        } else if (key == QLatin1String("ca_file")) {
            // A relative path resolves against the settings file's own directory, not the working
            // directory: "certs/ca.pem" beside /srv/mail.ini gives /srv/certs/ca.pem. An empty
            // value means the system's certificates.
            s.caFile = value.isEmpty() ? QString() : QDir::cleanPath(here.absoluteFilePath(value));
        } else if (key == QLatin1String("connect_timeout")) {
            whole(1, 300, &s.connectTimeout);
        } else if (key == QLatin1String("timeout")) {
            whole(1, 3600, &s.timeout);
        } else if (key == QLatin1String("allow_clear_text")) {
            // Exact and case-sensitive: any other wording is refused rather than read as "no".
            if (value != clearTextWords())
                refuse(s.path, lineNo, QStringLiteral("allow_clear_text takes exactly the words \"%1\"").arg(clearTextWords()));
            s.allowClearText = true;
        }
        // Runs after the key's own checks, for every key: a control character anywhere in a value
        // refuses the file.
        for (const QChar c : value) {
            if (c.category() == QChar::Other_Control)
                refuse(s.path, lineNo, QStringLiteral("%1 holds a control character").arg(key));
        }
    }
    // Required and paired values can only be judged once the whole file is read, since keys may
    // come in any order.
    if (s.server.isEmpty())
        refuse(s.path, 0, QStringLiteral("server= (the mail server) is missing"));
    if (s.sender.isEmpty())
        refuse(s.path, 0, QStringLiteral("sender= (the From address) is missing"));
    if (s.user.isEmpty() != s.password.isEmpty())
        refuse(s.path, 0, QStringLiteral("user= and password= go together"));
    // The connect deadline never exceeds the whole one: connect_timeout=300 with timeout=60 gives
    // 60.
    if (s.connectTimeout > s.timeout)
        s.connectTimeout = s.timeout;
    // A password and the takings in clear text across a network: only when
    // the settings say so in words.
    if (s.security == Security::None && !isLoopback(s.server) && !s.allowClearText)
        refuse(s.path, securityLine,
               QStringLiteral("security=none to %1 (beyond this machine) sends the password and the figures "
                              "unencrypted; use starttls or tls, or add allow_clear_text=%2")
                   .arg(s.server, clearTextWords()));
    return s;
}
