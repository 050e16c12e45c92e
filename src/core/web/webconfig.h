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
    // TLS is a reverse proxy's (nginx): civetweb's own, loading OpenSSL by
    // name at run time, does not work with the OpenSSL 3 of our platforms.
    bool behindTlsProxy = false;
    // The proxy whose X-Forwarded-For is believed, and only from there.
    QString proxyAddress = QStringLiteral("127.0.0.1");

    QString usersFile;
    QString store;
    QString dayStore; // the store of closed days ("" for none: every day read live)
    QStringList shops; // connection names, in the picker's order

    int statementsPerShop = 4;
    int timeoutSeconds = 120;
    double sessionIdleMinutes = 30;
    // However busy: 今日 renews itself every minute.
    double sessionMaxHours = 12;

    // Cookies only travel encrypted: a proxy does TLS.
    bool secureCookies() const { return behindTlsProxy; }

    static WebConfig load(const QString &path);
};
