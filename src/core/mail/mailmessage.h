#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// A mail as it goes to the server: headers and a multipart/alternative body
// with a plain text and an HTML part, all UTF-8, lines ending in CRLF.
namespace MailMessage {

// A plain address (local@domain): no display name, no spaces, no line
// breaks or characters that would open another header or recipient.
bool isAddress(const QString &address);

// "<...@host>": unique, from the system's random source.
QString newMessageId(const QString &sender);

// A header value in UTF-8 as encoded words (RFC 2047), folded.
QByteArray encodedWords(const QString &text);

struct Message
{
    QString messageId;
    QByteArray bytes;
};

Message compose(const QString &from, const QStringList &to, const QString &subject, const QString &text,
                const QString &html, const QDateTime &when = QDateTime::currentDateTimeUtc());

// The same message to other recipients: its To header replaced, all else
// (the Message-ID among it) kept. Empty when it holds no To header.
QByteArray readdressed(const QByteArray &message, const QStringList &to);

} // namespace MailMessage
