/*
 * Reads the ini format into an ordered list of headings and key=value entries. parse() tracks the
 * current section and the comment lines collected above each entry. load() feeds those entries
 * into a CSimpleIniA with the default, lenient rules. refuse() formats the file, line and message
 * of every error as one KeluError.
 */
#include "inifile.h"

#include "keluerror.h"
#include "safefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

void IniFile::refuse(const QString &file, int line, const QString &what)
{
    throw KeluError(line > 0 ? QStringLiteral("%1, line %2: %3").arg(QDir::toNativeSeparators(file), QString::number(line), what)
                             : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), what));
}

QVector<IniFile::Entry> IniFile::parse(const QByteArray &data, const QString &file, Rules rules)
{
    QVector<Entry> entries;
    QByteArray text = data;
    // A UTF-8 byte order mark at the start is dropped so it does not end up in the first key.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    QByteArray section;
    QByteArray comment;
    QSet<QByteArray> seen; // lower-cased section/key, for strict files
    int lineNo = 0;
    // Lines are split on "\n" only; trimmed() then removes a trailing "\r", so CRLF files read the
    // same.
    for (QByteArray line : text.split('\n')) {
        ++lineNo;
        line = line.trimmed();
        // Comment lines are gathered and attached to the next heading or entry, then cleared.
        // Comments after the last entry are dropped.
        if (line.startsWith(';') || line.startsWith('#')) {
            comment += (comment.isEmpty() ? "" : "\n") + line;
            continue;
        }
        if (rules.commentAfterBlank) {
            // Starts at 1 and needs a blank or tab before the mark: "x = 1 ; note" becomes "x =
            // 1", but "pw=a#1" keeps "a#1".
            for (int i = 1; i < line.size(); ++i) {
                if ((line.at(i) == ';' || line.at(i) == '#') && (line.at(i - 1) == ' ' || line.at(i - 1) == '\t')) {
                    line = line.left(i).trimmed();
                    break;
                }
            }
        }
        if (line.isEmpty())
            continue;
        Entry e;
        e.line = lineNo;
        if (line.startsWith('[')) {
            // Under lenient rules a broken heading is skipped, and the previous section stays
            // current.
            if (!line.endsWith(']')) {
                if (rules.strict)
                    refuse(file, lineNo, QStringLiteral("a section heading ends with \"]\""));
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            e.section = section;
        } else {
            const int eq = line.indexOf('=');
            // eq is -1 when there is no "=" and 0 when the key would be empty; both cases are
            // rejected.
            if (eq < 1) {
                if (rules.strict)
                    refuse(file, lineNo, QStringLiteral("expected key=value"));
                continue;
            }
            e.section = section;
            e.key = line.left(eq).trimmed();
            e.value = line.mid(eq + 1).trimmed();
            // Lower-cased, so "Port" and "port" in one section clash. Keys before any section use
            // the key alone. Lenient files keep both entries.
            const QByteArray id = (section.isEmpty() ? e.key : section + '/' + e.key).toLower();
            if (rules.strict && seen.contains(id))
                refuse(file, lineNo, QStringLiteral("\"%1\" is set twice").arg(QString::fromUtf8(id)));
            seen.insert(id);
        }
        e.comment = comment;
        comment.clear();
        entries << e;
    }
    return entries;
}

bool IniFile::load(CSimpleIniA &ini, const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    for (const Entry &e : parse(SafeFile::readSettingsFile(path), path, Rules{})) {
        const char *comment = e.comment.isEmpty() ? nullptr : e.comment.constData();
        // A heading is passed with a null key and value, which creates the section. Any negative
        // return is reported as running out of memory.
        if (ini.SetValue(e.section.constData(), e.isHeading() ? nullptr : e.key.constData(),
                         e.isHeading() ? nullptr : e.value.constData(), comment)
            < 0)
            throw KeluError(QStringLiteral("Cannot read %1: out of memory").arg(QDir::toNativeSeparators(path)));
    }
    return true;
}
