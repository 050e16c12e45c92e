/*
 * Builds an outgoing mail as raw bytes. compose writes the headers and a multipart/alternative
 * body whose plain and HTML parts are turned to CRLF, UTF-8 and base64 wrapped at 76 characters,
 * with the subject sent through encodedWords. The Message-ID and the MIME boundary are hex from
 * the system random generator. isAddress screens recipients, and readdressed swaps only the To
 * header of a composed message, so a resend keeps its Message-ID.
 */
#include "mailmessage.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace MailMessage {

namespace {
// Base64 in lines of 76 characters, each ending in CRLF.
QByteArray base64Lines(const QByteArray &data)
{
    // Encodes the whole input first and then cuts it: 100 bytes give 136 characters, so a line of
    // 76 and a line of 60. Empty input gives no line at all.
    const QByteArray b = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// Every line ending becomes CRLF. CRLF is first collapsed to LF so it is not doubled, a lone CR
// then becomes LF, and every LF becomes CRLF: "a\rb\r\nc" gives "a\r\nb\r\nc".
QByteArray crlf(const QString &text)
{
    QByteArray b = text.toUtf8();
    b.replace("\r\n", "\n");
    b.replace('\r', '\n');
    b.replace("\n", "\r\n");
    return b;
}

// Each byte becomes two zero-padded lowercase hex digits, so 16 bytes give 32 characters.
QString randomHex(int bytes)
{
    QString s;
    for (int i = 0; i < bytes; ++i)
        s += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16, QLatin1Char('0'));
    return s;
}
} // namespace

bool isAddress(const QString &address)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return address.size() <= 254 && re.match(address).hasMatch();
}

QString newMessageId(const QString &sender)
{
    // Without an '@', lastIndexOf gives -1 and mid(0) takes the whole sender as the domain. Only
    // an empty sender, or one ending in '@', falls back to localhost.
    const QString domain = sender.mid(sender.lastIndexOf(QLatin1Char('@')) + 1);
    return QStringLiteral("<kelu-digest.%1@%2>").arg(randomHex(16), domain.isEmpty() ? QStringLiteral("localhost") : domain);
}

QByteArray encodedWords(const QString &text)
{
    // Whole characters per word, at most 45 bytes each (60 in base64):
    // a word stays under 75 characters and no character is split.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Walking code points rather than QChars keeps surrogate pairs whole. Twenty 3-byte characters
    // (60 bytes) give one word of 15 characters and one of 5. Empty text gives empty output.
    const QList<uint> points = text.toUcs4();
    for (const uint p : points) {
        const QByteArray c = QString::fromUcs4(reinterpret_cast<const char32_t *>(&p), 1).toUtf8();
        if (chunk.size() + c.size() > 45)
            flush();
        chunk += c;
    }
    flush();
    return out;
}

Message compose(const QString &from, const QStringList &to, const QString &subject, const QString &text,
                const QString &html, const QDateTime &when)
{
    Message m;
    m.messageId = newMessageId(from);
    // Base64 never holds '_', and '=' only as end padding, so this boundary cannot turn up inside
    // either encoded part.
    const QByteArray boundary = "=_kelu_" + randomHex(12).toLatin1();
    QByteArray b;
    b += "From: " + from.toUtf8() + "\r\n";
    b += "To: " + to.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    b += "Subject: " + encodedWords(subject) + "\r\n";
    // The C locale gives English day and month names whatever the system locale. The time is
    // converted to UTC, so the offset is always +0000.
    b += "Date: " + QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000\r\n";
    b += "Message-ID: " + m.messageId.toUtf8() + "\r\n";
    b += "MIME-Version: 1.0\r\n";
    b += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n";
    b += "\r\n";
    b += "--" + boundary + "\r\n";
    b += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    b += base64Lines(crlf(text));
    b += "--" + boundary + "\r\n";
    b += "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    b += base64Lines(crlf(html));
    b += "--" + boundary + "--\r\n";
    m.bytes = b;
    return m;
}

QByteArray readdressed(const QByteArray &message, const QStringList &to)
{
    const qsizetype headEnd = message.indexOf("\r\n\r\n");
    // When no "\r\nTo: " is found, indexOf gives -1 and at becomes 1, which the test below
    // rejects. A To line found only past the header's end is rejected too.
    const qsizetype at = message.startsWith("To: ") ? 0 : message.indexOf("\r\nTo: ") + 2;
    if (headEnd < 0 || (at < 2 && !message.startsWith("To: ")) || at > headEnd)
        return {};
    // To the end of the header, folded lines included.
    qsizetype end = message.indexOf("\r\n", at);
    // Continuation lines start with a space or tab and are skipped, so the whole old header goes.
    // mid(end) keeps the CRLF that ended it.
    while (end >= 0 && end < headEnd && (message.at(end + 2) == ' ' || message.at(end + 2) == '\t'))
        end = message.indexOf("\r\n", end + 2);
    return message.left(at) + "To: " + to.join(QStringLiteral(", ")).toUtf8() + message.mid(end);
}

} // namespace MailMessage
