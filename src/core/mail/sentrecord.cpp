/*
 * Keeps the JSON record of digest sends. load reads the "digests" array into Entry values. Callers
 * look entries up with find and edit them through entries(). save writes the whole array back
 * through SafeFile::write, dropping the oldest sent entries beyond KeepSent. Messages that wait
 * get a file name from waitingFile beside the record. A field missing from a stored entry reads as
 * empty, and any state other than "sent" reads as unsent.
 */
#include "sentrecord.h"

#include "keluerror.h"
#include "safefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
// A value that is not an array gives an empty list, and an element that is not a string becomes
// "".
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &s : v.toArray())
        out << s.toString();
    return out;
}
} // namespace

QString SentRecord::pathBeside(const QString &settingsFile)
{
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("digest-sent.json"));
}

SentRecord SentRecord::load(const QString &path)
{
    SentRecord r;
    r.m_path = path;
    // A missing file is an empty record that already holds its path, so the first save creates it.
    if (!QFileInfo::exists(path))
        return r;
    // The read is limited to 4 MiB (4 << 20).
    const QByteArray data = SafeFile::readSettingsFile(path, 4 << 20);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Bad JSON, a root that is not an object, or no "digests" array all refuse the file. The
    // message gives the parser's text, or "no digests list" when the JSON itself parsed.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QStringLiteral("digests")).isArray())
        throw KeluError(QStringLiteral("%1 is no record of sent digests (%2); move it aside to start a new one")
                            .arg(QDir::toNativeSeparators(path),
                                 error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no \"digests\" list")));
    for (const QJsonValue &v : doc.object().value(QStringLiteral("digests")).toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.day = o.value(QStringLiteral("day")).toString();
        e.shops = strings(o.value(QStringLiteral("shops")));
        e.recipients = strings(o.value(QStringLiteral("recipients")));
        e.messageId = o.value(QStringLiteral("message_id")).toString();
        e.at = o.value(QStringLiteral("at")).toString();
        e.sent = o.value(QStringLiteral("state")).toString() == QLatin1String("sent");
        e.file = o.value(QStringLiteral("file")).toString();
        e.reason = o.value(QStringLiteral("reason")).toString();
        r.m_entries << e;
    }
    return r;
}

QString SentRecord::waitingFile(const QString &day) const
{
    QString name = day;
    // Slashes would be directory separators, so "YYYY/MM/DD" becomes "YYYY-MM-DD". The millisecond
    // timestamp keeps repeated attempts for one day in separate files.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QFileInfo(m_path).absoluteDir().filePath(
        QStringLiteral("digest-unsent-%1-%2.eml").arg(name, QString::number(QDateTime::currentMSecsSinceEpoch())));
}

int SentRecord::find(const QString &day, const QStringList &shops, bool sent) const
{
    // Searches from the end so the newest matching entry wins when a day and its shops were
    // recorded twice. Shops compare as ordered lists, which is why they are stored sorted.
    for (int i = int(m_entries.size()) - 1; i >= 0; --i) {
        const Entry &e = m_entries.at(i);
        if (e.day == day && e.shops == shops && e.sent == sent)
            return i;
    }
    return -1;
}

QString SentRecord::save() const
{
    int sentCount = 0;
    for (const Entry &e : m_entries)
        sentCount += e.sent ? 1 : 0;
    // Sent entries above KeepSent are skipped in array order: with 403 sent, the first 3 sent ones
    // go. Unsent entries are never dropped.
    int drop = std::max(0, sentCount - KeepSent);
    QJsonArray list;
    for (const Entry &e : m_entries) {
        if (e.sent && drop > 0) {
            --drop; // the oldest sent ones go first
            continue;
        }
        QJsonObject o;
        o.insert(QStringLiteral("day"), e.day);
        o.insert(QStringLiteral("shops"), QJsonArray::fromStringList(e.shops));
        o.insert(QStringLiteral("recipients"), QJsonArray::fromStringList(e.recipients));
        o.insert(QStringLiteral("message_id"), e.messageId);
        o.insert(QStringLiteral("at"), e.at);
        o.insert(QStringLiteral("state"), e.sent ? QStringLiteral("sent") : QStringLiteral("unsent"));
        // Only a waiting entry needs its message file and reason, so sent ones are written without
        // them.
        if (!e.sent) {
            o.insert(QStringLiteral("file"), e.file);
            o.insert(QStringLiteral("reason"), e.reason);
        }
        list << o;
    }
    QJsonObject root;
    root.insert(QStringLiteral("digests"), list);
    // SafeFile::write's text comes back as is: "" on success, otherwise the reason.
    return SafeFile::write(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}
