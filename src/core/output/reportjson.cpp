#include "reportjson.h"

#include "numberformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstring>

namespace {
// An amount goes into the document as a marked string holding its exact
// text, and leaves it as that text, unquoted. The mark is a control
// character, which none of the texts here hold (connection names with one
// are refused, keys are dates).
constexpr char16_t NumberMark = 0x01;
const QByteArray NumberMarkJson = "\"\\u0001"; // the mark as QJsonDocument writes it

QJsonValue exactNumber(const QString &text)
{
    // Only a plain decimal is taken as it is; anything else as parse() reads it.
    static const QRegularExpression plain(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    if (!plain.match(text).hasMatch())
        return NumberFormat::parse(text);
    // "50.0" as "50", as a double was written.
    QString number = text;
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return QString(QChar(NumberMark)) + number;
}

QString jsonText(const QJsonObject &root)
{
    // Unquoted in place: a whole calendar by month is megabytes of text.
    QByteArray doc = QJsonDocument(root).toJson(QJsonDocument::Indented);
    qsizetype kept = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = doc.indexOf(NumberMarkJson, from);
        const qsizetype plain = (at < 0 ? doc.size() : at) - from;
        std::memmove(doc.data() + kept, doc.constData() + from, size_t(plain));
        kept += plain;
        if (at < 0)
            break;
        const qsizetype start = at + NumberMarkJson.size();
        const qsizetype end = doc.indexOf('"', start);
        std::memmove(doc.data() + kept, doc.constData() + start, size_t(end - start));
        kept += end - start;
        from = end + 1;
    }
    doc.truncate(kept);
    return QString::fromUtf8(doc);
}
} // namespace

QJsonObject ReportJson::about(const About &a)
{
    QJsonObject period;
    period.insert(QStringLiteral("from"), a.from);
    period.insert(QStringLiteral("to"), a.to);
    period.insert(QStringLiteral("by"), a.by);
    auto filter = [](const QString &value) { return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value); };
    QJsonObject f;
    f.insert(QStringLiteral("cashier"), filter(a.cashier));
    f.insert(QStringLiteral("register"), filter(a.reg));
    f.insert(QStringLiteral("shift"), filter(a.shift));
    QJsonObject o;
    o.insert(QStringLiteral("period"), period);
    o.insert(QStringLiteral("filters"), f);
    o.insert(QStringLiteral("shops"), QJsonArray::fromStringList(a.shops));
    o.insert(QStringLiteral("missing_shops"), QJsonArray::fromStringList(a.missingShops));
    return o;
}

QString ReportJson::write(const ReportTable &table, QJsonObject root, const QString &rowsKey)
{
    auto object = [&](const QVector<ReportTable::Cell> &row) {
        QJsonObject o;
        for (int c = 0; c < table.columns.size(); ++c) {
            const ReportTable::Cell cell = row.value(c);
            switch (cell.kind) {
            case ReportTable::Cell::Text:
                o.insert(table.columns.at(c), cell.text);
                break;
            case ReportTable::Cell::Amount:
            case ReportTable::Cell::Percent:
            case ReportTable::Cell::Count:
                o.insert(table.columns.at(c), exactNumber(cell.text));
                break;
            case ReportTable::Cell::Empty:
                o.insert(table.columns.at(c), QJsonValue::Null);
                break;
            }
        }
        return o;
    };
    QJsonArray rows;
    for (int r = 0; r + 1 < table.rows.size(); ++r)
        rows.append(object(table.rows.at(r)));
    root.insert(rowsKey, rows);
    if (!table.rows.isEmpty())
        root.insert(QStringLiteral("total"), object(table.rows.last()));
    return jsonText(root);
}
