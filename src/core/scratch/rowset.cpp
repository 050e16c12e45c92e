/*
 * Copies a query's result into memory as field names plus one QVariant vector per row, then serves
 * lookups by row and by field. An unknown field, or a row or column out of range, reads as an
 * empty value instead of raising an error.
 */
#include "rowset.h"

#include "keluerror.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

RowSet RowSet::fromQuery(QSqlQuery &query)
{
    RowSet set;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        set.m_fields << record.fieldName(i);
    while (query.next()) {
        // Every row is sized to the record's field count, so column indexes line up with the
        // positions in m_fields.
        QVector<QVariant> row(record.count());
        for (int i = 0; i < record.count(); ++i)
            row[i] = query.value(i);
        set.m_rows.append(std::move(row));
    }
    // A row the server cannot deliver (a conversion error, say) ends the
    // loop like the last row would: never hand back a short result.
    if (query.lastError().isValid()) {
        const QString text = query.lastError().text();
        // The query is finished before throwing, so its statement is released whether or not the
        // read succeeded.
        query.finish();
        throw KeluError(text);
    }
    query.finish();
    return set;
}

int RowSet::fieldIndex(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant RowSet::value(int row, int column) const
{
    // This check also covers fieldIndex returning -1, because an unknown field name arrives here
    // as column -1.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows.at(row).size())
        return QVariant();
    return m_rows.at(row).at(column);
}

QVariant RowSet::value(int row, const QString &field) const
{
    return value(row, fieldIndex(field));
}

QString RowSet::text(int row, const QString &field) const
{
    const QVariant v = value(row, field);
    return v.isNull() ? QString() : v.toString();
}
