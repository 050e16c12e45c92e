/*
 * Command-line side of a day's digest: runDigest checks the options, fixes the day, timeout, shops
 * and day store, reads the figures through Digest, and writes them as text or HTML to a file, to
 * standard output, or by mail. Mailing works through a SentRecord beside the mail settings,
 * guarded by a lock file so one run at a time sends. Messages that waited from earlier runs are
 * first readdressed to the current recipients and sent again. A new message is kept in a waiting
 * file and recorded as unsent before it goes to the server; its file is removed only after the
 * record says it was sent.
 */
#include "digestcli.h"

#include "daystore.h"
#include "digest.h"
#include "inifile.h"
#include "keluerror.h"
#include "mailmessage.h"
#include "mailsettings.h"
#include "paths.h"
#include "safefile.h"
#include "sentrecord.h"
#include "serverwait.h"
#include "smtpsend.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

namespace {
// ExitFailure also covers runs that made and sent the digest but left an older message waiting or
// had recipients refused.
enum Exit { ExitDone = 0, ExitFailure = 2 };

void say(const QString &text)
{
    // Written as UTF-8 bytes straight to stderr, not through the C library's locale conversion, so
    // the Chinese messages come out as written.
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Says the reason and gives the failure code, so each check in runDigest ends in a single return.
int refuse(const QString &text)
{
    say(text);
    return ExitFailure;
}

QString loginValue(const char *key)
{
    // Reads login.ini as UTF-8 with one value per key; a missing key gives an empty string, which
    // callers treat as not set.
    CSimpleIniA ini(true, false, false);
    IniFile::load(ini, Paths::settingsFile(QStringLiteral("login.ini")).read);
    return QString::fromUtf8(ini.GetValue("login", key, ""));
}

// Record times are UTC in ISO 8601 form, whatever the machine's time zone.
QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

// Sent, but not to every recipient: those the server refused are named.
void sayRefused(const QString &day, const QStringList &refused)
{
    say(QStringLiteral("%1 的摘要有收件人被郵件伺服器拒收，其他人已收到：\nThe digest of %1 was refused for some recipients "
                       "(the others got it):\n  %2")
            .arg(day, refused.join(QStringLiteral("\n  "))));
}

// Waiting messages go to the recipients asked for now: a --mail-to that
// was mended replaces the one they were made for. False when a message
// could not be readdressed (it keeps its recipients, and is said).
bool readdressWaiting(SentRecord &record, const QStringList &recipients)
{
    bool all = true;
    for (SentRecord::Entry &e : record.entries()) {
        // Sent entries, and entries whose recipient list already equals the new one in the same
        // order, are left alone; the same addresses in another order count as different and are
        // rewritten.
        if (e.sent || e.recipients == recipients)
            continue;
        QFile file(e.file);
        QByteArray message;
        // A file that cannot be opened leaves the message empty, reported the same way as an empty
        // result from readdressed.
        if (file.open(QIODevice::ReadOnly))
            message = MailMessage::readdressed(file.readAll(), recipients);
        file.close();
        const QString error = message.isEmpty() ? QStringLiteral("it cannot be read as a message")
                                                : SafeFile::write(e.file, message);
        if (!error.isEmpty()) {
            say(QStringLiteral("The digest of %1 waiting in %2 keeps its recipients %3: %4")
                    .arg(e.day, QDir::toNativeSeparators(e.file), e.recipients.join(QStringLiteral(", ")), error));
            all = false;
            continue;
        }
        e.recipients = recipients;
    }
    // The new recipients are changed only in memory here; a later save of the record writes them.
    return all;
}

// Messages that could not be sent before, sent again to their own
// recipients. False when any still waits.
bool sendWaiting(const MailSettings &settings, SentRecord &record)
{
    bool allSent = true;
    for (SentRecord::Entry &e : record.entries()) {
        if (e.sent)
            continue;
        QFile file(e.file);
        if (!file.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("The digest of %1 waiting in %2 cannot be read: %3")
                    .arg(e.day, QDir::toNativeSeparators(e.file), file.errorString()));
            allSent = false;
            continue;
        }
        const QByteArray message = file.readAll();
        file.close();
        // Each waiting message goes to its own recorded recipients, which readdressWaiting may
        // just have changed.
        const SmtpSend::Outcome o = SmtpSend::send(settings, e.recipients, message);
        // The attempt time is set whether the send succeeds or not.
        e.at = nowText();
        if (!o.sent) {
            e.reason = o.english;
            say(QStringLiteral("The digest of %1 (%2) is still waiting in %3:\n%4")
                    .arg(e.day, e.messageId, QDir::toNativeSeparators(e.file), o.text()));
            allSent = false;
            continue;
        }
        e.sent = true;
        // A send with some recipients refused still counts as sent; the refused addresses go into
        // the reason, and allSent turns false further down.
        e.reason = o.refused.isEmpty() ? QString() : QStringLiteral("refused: ") + o.refused.join(QStringLiteral("; "));
        // Recorded before its file goes: a record that cannot be written
        // leaves the message waiting rather than lost.
        const QString keptFile = e.file;
        e.file.clear();
        if (const QString error = record.save(); !error.isEmpty()) {
            say(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(record.path()), error));
            // Undone in memory: the entry stays unsent with its file still on disk, so the next
            // run sends the same message again.
            e.sent = false;
            e.file = keptFile;
            allSent = false;
            continue;
        }
        QFile::remove(keptFile);
        say(QStringLiteral("Sent the digest of %1 that was waiting (%2) to %3")
                .arg(e.day, e.messageId, e.recipients.join(QStringLiteral(", "))));
        if (!o.refused.isEmpty()) {
            sayRefused(e.day, o.refused);
            allSent = false;
        }
    }
    // Each success was saved at once; this save is needed only when some entry changed after the
    // last save, such as a failed send's time and reason.
    if (!allSent) {
        if (const QString error = record.save(); !error.isEmpty())
            say(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(record.path()), error));
    }
    return allSent;
}
} // namespace

// runDigest also reads --format, --output, --timeout, --store, --connection, --day-store and
// --skip-unreachable, which this function does not add.
void addDigestOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("digest"),
         QStringLiteral("A day's digest in Traditional Chinese: takings Y, N, U and subtotal, receipts and the "
                        "average ticket against the same weekday a week before, the month so far against the same "
                        "days of the month before, the unusual-day flag. Text (default) or --format html.")},
        {QStringLiteral("date"), QStringLiteral("With --digest: the day (default yesterday)."),
         QStringLiteral("YYYY/MM/DD")},
        {QStringLiteral("mail-to"),
         QStringLiteral("With --digest: mail it (text and HTML) to these addresses, once per day and shops."),
         QStringLiteral("ADDR[,ADDR]")},
        {QStringLiteral("mail-settings"),
         QStringLiteral("With --mail-to: the mail server's settings (default: mail.ini in the settings folder); "
                        "the record of sent digests lies beside it."),
         QStringLiteral("FILE")},
        {QStringLiteral("force"), QStringLiteral("With --mail-to: send even when the day's digest was sent.")},
    });
}

int runDigest(const QCommandLineParser &parser)
{
    const bool digest = parser.isSet(QStringLiteral("digest"));
    // Without --digest, a digest-only option is an error; otherwise -1 tells the caller this run
    // is not a digest.
    if (!digest) {
        for (const char *name : {"date", "mail-to", "mail-settings", "force"}) {
            if (parser.isSet(QLatin1String(name)))
                return refuse(QStringLiteral("--%1 goes with --digest").arg(QLatin1String(name)));
        }
        return -1;
    }
    // Options of the other report modes are refused, so a mixed command line fails instead of
    // making only a digest.
    for (const char *name : {"month", "from", "to", "by", "compare", "compare-by", "cashier", "register", "shift",
                             "sales", "kpi", "per-shop", "pdf", "chart", "headings", "bom"}) {
        if (parser.isSet(QLatin1String(name)))
            return refuse(QStringLiteral("--%1 does not go with --digest").arg(QLatin1String(name)));
    }
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    const bool mail = parser.isSet(QStringLiteral("mail-to"));
    for (const char *name : {"mail-settings", "force"}) {
        if (!mail && parser.isSet(QLatin1String(name)))
            return refuse(QStringLiteral("--%1 goes with --mail-to").arg(QLatin1String(name)));
    }

    // The day: a closed one.
    const QDate today = QDate::currentDate();
    // The default is yesterday; an explicit --date may be today but nothing later.
    QDate day = today.addDays(-1);
    if (parser.isSet(QStringLiteral("date"))) {
        const QString text = parser.value(QStringLiteral("date"));
        day = QDate::fromString(text, QStringLiteral("yyyy/MM/dd"));
        // The pattern demands exactly four, two and two digits; isValid rejects days the calendar
        // lacks, such as the 30th of February.
        if (!QRegularExpression(QStringLiteral("^[0-9]{4}/[0-9]{2}/[0-9]{2}$")).match(text).hasMatch() || !day.isValid())
            return refuse(QStringLiteral("--date must be a day of the calendar, YYYY/MM/DD, not \"%1\"").arg(text));
        if (day > today)
            return refuse(QStringLiteral("--date %1 is still to come").arg(text));
    }
    // Compared lower-cased, so "HTML" is accepted as html.
    const QString format = parser.isSet(QStringLiteral("format")) ? parser.value(QStringLiteral("format")).toLower()
                                                                  : QStringLiteral("text");
    if (format != QLatin1String("text") && format != QLatin1String("html"))
        return refuse(QStringLiteral("--digest is written as text or html, not \"%1\"").arg(parser.value(QStringLiteral("format"))));
    QString outputPath;
    if (parser.isSet(QStringLiteral("output"))) {
        // A relative path is taken from the current folder; the folder is checked now, so a bad
        // --output fails before any server or database work.
        outputPath = QDir::current().absoluteFilePath(parser.value(QStringLiteral("output")));
        const QFileInfo folder(QFileInfo(outputPath).absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return refuse(QStringLiteral("Cannot write %1: the folder %2 does not exist or is not writable")
                              .arg(QDir::toNativeSeparators(outputPath), QDir::toNativeSeparators(folder.filePath())));
    }

    // Every wait on a server ends.
    try {
        QString timeout = parser.value(QStringLiteral("timeout"));
        // --timeout wins over login.ini's timeout; with neither, ServerWait keeps its defaults,
        // and anything parseSeconds rejects is refused.
        if (!parser.isSet(QStringLiteral("timeout")))
            timeout = loginValue("timeout");
        if (!timeout.isEmpty()) {
            int seconds = 0;
            if (!ServerWait::parseSeconds(timeout, &seconds))
                return refuse(QStringLiteral("The timeout must be whole seconds from 1 to 86400, not \"%1\"").arg(timeout));
            ServerWait::setDefaults(ServerWait::fromSetting(seconds));
        }
    } catch (const KeluError &e) {
        return refuse(e.text());
    }

    Digest::Request request;
    request.date = day;
    request.today = today;
    request.skipUnreachable = parser.isSet(QStringLiteral("skip-unreachable"));
    request.store = QDir::current().absoluteFilePath(parser.isSet(QStringLiteral("store")) ? parser.value(QStringLiteral("store"))
                                                                                            : Paths::defaultConnectionStore());
    request.shops = parser.values(QStringLiteral("connection"));
    try {
        // Without --connection, the one shop is the one in login.ini's Name key.
        if (request.shops.isEmpty())
            request.shops << loginValue("Name");
        // Without --day-store, login.ini's day_store setting is resolved by
        // DayStore::pathFromSetting, which is given login.ini's folder.
        request.dayStore = parser.isSet(QStringLiteral("day-store"))
                               ? QDir::current().absoluteFilePath(parser.value(QStringLiteral("day-store")))
                               : DayStore::pathFromSetting(loginValue("day_store"),
                                                           QFileInfo(Paths::settingsFile(QStringLiteral("login.ini")).read)
                                                               .absolutePath());
    } catch (const KeluError &e) {
        return refuse(e.text());
    }
    static const QRegularExpression unsafe(QStringLiteral("[\\r\\n=\\[\\]\\x00-\\x1f]"));
    for (const QString &shop : request.shops) {
        // A name that is empty or holds a line break, another control character, "=", "[" or "]"
        // is refused.
        if (shop.isEmpty() || unsafe.match(shop).hasMatch())
            return refuse(QStringLiteral("Connection name refused: empty, or it holds a line break, \"=\", \"[\" or \"]\""));
    }
    request.shops.removeDuplicates();
    const QString dayText = Digest::dateText(day);
    // The record matches on this sorted copy, so the same shops given in any order find the same
    // entry.
    QStringList shopsKey = request.shops;
    shopsKey.sort();

    // The mail's settings, recipients and record before any database work:
    // a fault there is said at once.
    MailSettings settings;
    QStringList recipients;
    SentRecord record;
    std::unique_ptr<QLockFile> lock;
    bool waitingSent = true;
    if (mail) {
        // Each address is trimmed; one given twice is kept once, in its first place.
        for (const QString &a : parser.value(QStringLiteral("mail-to")).split(QLatin1Char(','))) {
            const QString address = a.trimmed();
            if (!MailMessage::isAddress(address))
                return refuse(QStringLiteral("--mail-to: \"%1\" is no mail address (name@example.com)").arg(address));
            if (!recipients.contains(address))
                recipients << address;
        }
        const QString settingsPath = parser.isSet(QStringLiteral("mail-settings"))
                                         ? QDir::current().absoluteFilePath(parser.value(QStringLiteral("mail-settings")))
                                         : Paths::settingsFile(QStringLiteral("mail.ini")).read;
        try {
            settings = MailSettings::load(settingsPath);
            if (!MailMessage::isAddress(settings.sender))
                return refuse(QStringLiteral("%1: sender= \"%2\" is no mail address")
                                  .arg(QDir::toNativeSeparators(settings.path), settings.sender));
            // One run at a time sends: two would both find the day unsent.
            lock = std::make_unique<QLockFile>(SentRecord::pathBeside(settings.path) + QStringLiteral(".lock"));
            // tryLock(0) does not wait: a second run is refused at once.
            if (!lock->tryLock(0)) {
                // Held only when a lock of a live run is there to read.
                qint64 pid = 0;
                QString host, app;
                // LockFailedError means another process holds the lock, named through getLockInfo;
                // any other error means the lock file could not be made.
                if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &app))
                    return refuse(QStringLiteral("Another kelu-report (process %1 on %2) is sending digests with %3 (lock %4)")
                                      .arg(QString::number(pid), host, QDir::toNativeSeparators(settings.path),
                                           QDir::toNativeSeparators(lock->fileName())));
                return refuse(QStringLiteral("Cannot create the lock file %1: the folder is not writable for this user, "
                                             "the disk is full, or something else is in its place; the record of sent "
                                             "digests is kept there too")
                                  .arg(QDir::toNativeSeparators(lock->fileName())));
            }
            // Loaded only while the lock is held, so no other run changes the record between this
            // load and the saves below.
            record = SentRecord::load(SentRecord::pathBeside(settings.path));
        } catch (const KeluError &e) {
            return refuse(e.text());
        }
        // Earlier days that could not be sent go first, to whom is asked now.
        waitingSent = readdressWaiting(record, recipients);
        // sendWaiting comes first in the condition, so it runs even when readdressing failed.
        waitingSent = sendWaiting(settings, record) && waitingSent;
        const bool force = parser.isSet(QStringLiteral("force"));
        if (!force) {
            // A match with true counts as already sent; a match with false means this day's
            // message still waits, and sendWaiting has just tried it and said why.
            const int sent = record.find(dayText, shopsKey, true);
            if (sent >= 0) {
                const SentRecord::Entry &e = record.entries().at(sent);
                say(QStringLiteral("The digest of %1 for %2 was sent on %3 (%4) to %5; --force sends it again")
                        .arg(dayText, shopsKey.join(QStringLiteral(", ")), e.at, e.messageId,
                             e.recipients.join(QStringLiteral(", "))));
                // With --output the digest is still written to the file though no mail goes.
                if (outputPath.isEmpty())
                    return waitingSent ? ExitDone : ExitFailure;
            } else if (record.find(dayText, shopsKey, false) >= 0) {
                return ExitFailure; // it waits, said above; --force makes a new one
            }
        } else {
            // A new message replaces the one that waits for the day.
            for (int i = int(record.entries().size()) - 1; i >= 0; --i) {
                const SentRecord::Entry &e = record.entries().at(i);
                if (!e.sent && e.day == dayText && e.shops == shopsKey) {
                    QFile::remove(e.file);
                    record.entries().removeAt(i);
                }
            }
        }
    }

    Digest::Figures figures;
    try {
        // Any failure to read the figures ends the run before anything is written or sent; notes
        // are said even on success.
        figures = Digest::read(request);
    } catch (const KeluError &e) {
        return refuse(e.text());
    }
    for (const QString &note : figures.notes)
        say(note);

    const QString body = format == QLatin1String("html") ? Digest::html(figures) : Digest::text(figures);
    // With both --output and --mail-to the file is written and the mail still goes; with neither,
    // stdout gets the body and the run ends.
    if (!outputPath.isEmpty()) {
        if (const QString error = SafeFile::write(outputPath, body.toUtf8()); !error.isEmpty())
            return refuse(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(outputPath), error));
    } else if (!mail) {
        const QByteArray bytes = body.toUtf8();
        // A short write or a failed flush, such as a closed pipe or a full disk, counts as
        // failure.
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) || std::fflush(stdout) != 0)
            return refuse(QStringLiteral("Cannot write the output"));
        return ExitDone;
    }
    // Nothing to send: no --mail-to, or the day was already sent and --force was not given.
    if (!mail || (!parser.isSet(QStringLiteral("force")) && record.find(dayText, shopsKey, true) >= 0))
        return waitingSent ? ExitDone : ExitFailure;

    // The message always carries both text and HTML, whatever --format chose; --format shapes only
    // the file or stdout body.
    const MailMessage::Message message = MailMessage::compose(settings.sender, recipients, Digest::subject(figures),
                                                              Digest::text(figures), Digest::html(figures));
    // Kept, and recorded as waiting, before it goes: a run killed after the
    // server took it sends this same message (its Message-ID) again, not a
    // second one.
    SentRecord::Entry entry;
    entry.day = dayText;
    entry.shops = shopsKey;
    entry.recipients = recipients;
    entry.messageId = message.messageId;
    entry.at = nowText();
    entry.file = record.waitingFile(dayText);
    entry.reason = QStringLiteral("not sent yet");
    // The message file is written before the record; if the record then cannot be saved the file
    // is removed, so nothing is left that the record does not name.
    if (const QString error = SafeFile::write(entry.file, message.bytes); !error.isEmpty())
        return refuse(QStringLiteral("Cannot keep the digest in %1: %2; nothing was sent")
                          .arg(QDir::toNativeSeparators(entry.file), error));
    record.entries() << entry;
    if (const QString error = record.save(); !error.isEmpty()) {
        QFile::remove(entry.file);
        return refuse(QStringLiteral("Cannot write %1: %2; nothing was sent").arg(QDir::toNativeSeparators(record.path()), error));
    }
    const SmtpSend::Outcome outcome = SmtpSend::send(settings, recipients, message.bytes);
    // The entry appended just above; nothing was added to the record since.
    SentRecord::Entry &kept = record.entries().last();
    kept.at = nowText();
    if (!outcome.sent) {
        // Nothing lost: the message waits beside the record for the next run.
        kept.reason = outcome.english;
        say(outcome.text());
        if (const QString error = record.save(); !error.isEmpty())
            say(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(record.path()), error));
        say(QStringLiteral("未寄出的摘要存在 %1，下次執行時會再寄。\nThe digest is kept in %1; the next run sends it again.")
                .arg(QDir::toNativeSeparators(kept.file)));
        return ExitFailure;
    }
    // The same order as in sendWaiting: mark sent and clear the file name, save, and only then
    // remove the waiting file.
    kept.sent = true;
    kept.reason = outcome.refused.isEmpty() ? QString() : QStringLiteral("refused: ") + outcome.refused.join(QStringLiteral("; "));
    const QString waitingFile = kept.file;
    kept.file.clear();
    // If this save fails, the waiting file stays and the record on disk still says waiting, so the
    // next run may send the same message again.
    if (const QString error = record.save(); !error.isEmpty())
        return refuse(QStringLiteral("Cannot write %1: %2 (the digest was sent: %3; the next run may send it again)")
                          .arg(QDir::toNativeSeparators(record.path()), error, message.messageId));
    QFile::remove(waitingFile);
    say(QStringLiteral("Sent the digest of %1 to %2 (%3)").arg(dayText, recipients.join(QStringLiteral(", ")), message.messageId));
    // Some recipients refused fails the run, though the others got the digest.
    if (!outcome.refused.isEmpty()) {
        sayRefused(dayText, outcome.refused);
        return ExitFailure;
    }
    // A clean send still fails the run while an older digest waits or could not be readdressed.
    return waitingSent ? ExitDone : ExitFailure;
}
