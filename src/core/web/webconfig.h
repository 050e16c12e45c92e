#pragma once

#include <QString>
#include <QStringList>

// kelu-serve's settings, read from its INI file. Paths are made absolute
// against the file's own folder. Every fault is a KeluError naming the file,
// the line and what is wrong.
struct WebConfig
{
    QString path; // the file read

    QString address = QStringLiteral("127.0.0.1");
    int port = 8080;
    QString certificate; // PEM: served as HTTPS when given (with key)
    QString key;
    bool behindTlsProxy = false;

    QString usersFile;
    QString store;
    QStringList shops; // connection names, in the picker's order

    int statementsPerShop = 4;
    int timeoutSeconds = 120;
    double sessionIdleMinutes = 30;

    bool tls() const { return !certificate.isEmpty(); }
    // Cookies only travel encrypted: served as HTTPS, or a proxy does TLS.
    bool secureCookies() const { return tls() || behindTlsProxy; }

    static WebConfig load(const QString &path);
};
