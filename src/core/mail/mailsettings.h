#pragma once

#include <QString>

// How the digest is sent: the mail server, its encryption, the login and
// the sender, read from a settings file of their own. The file holds a
// password, so one that its group or others may read is refused; every
// fault is a KeluError naming the file, the line and what is wrong (never
// the password).
struct MailSettings
{
    enum class Security { StartTls, Tls, None };

    QString path; // the file read
    QString server;
    int port = 0; // 0: the security's usual port (587, 465, 25)
    Security security = Security::StartTls;
    QString user;
    QString password;
    QString sender;
    QString caFile; // a private authority's certificates ("" : the system's)
    int connectTimeout = 15;  // seconds to reach the server
    int timeout = 120;        // seconds for the whole message
    bool allowClearText = false;

    // The exact words that let plain SMTP go beyond this machine.
    static QString clearTextWords();

    static MailSettings load(const QString &path);
    int effectivePort() const;
    // smtp://host:port or smtps://host:port
    QString url() const;
};
