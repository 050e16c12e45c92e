#pragma once

#include "mailsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Hands a composed mail to the server of the settings (libcurl's SMTP):
// encrypted as they say, the connect and the whole message each within
// their deadline. The password goes only to libcurl, never to a message.
namespace SmtpSend {

struct Outcome
{
    bool sent = false;
    QString chinese;     // why not, for people
    QString english;     // the same, and libcurl's words
    QString serverReply; // the server's last answer, when it gave one
    // Sent to the others: addresses the server refused, each with its
    // answer ("a@example.com: 550 ...").
    QStringList refused;
    // "寄送失敗：...\nSending failed: ..." with the server's answer.
    QString text() const;
};

Outcome send(const MailSettings &settings, const QStringList &to, const QByteArray &message);

} // namespace SmtpSend
