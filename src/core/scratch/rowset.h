#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QSqlQuery;

// Rows of one query held in memory after the query is finished, so the
// server keeps no statement (and no transaction) open on their behalf.
// Field names match without regard to case.
class RowSet
{
public:
    RowSet() = default;
    // Reads every remaining row of an executed query, then finishes it.
    // Throws KeluError when fetching a row fails.
    static RowSet fromQuery(QSqlQuery &query);

    const QStringList &fieldNames() const { return m_fields; }
    int fieldIndex(const QString &name) const; // -1 when absent
    int count() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    // Null QVariant for a missing row or field.
    QVariant value(int row, const QString &field) const;
    QVariant value(int row, int column) const;
    // Text of a field; a missing row, field or null reads as "".
    QString text(int row, const QString &field) const;

    void setFieldNames(QStringList names) { m_fields = std::move(names); }
    void appendRow(QVector<QVariant> row) { m_rows.append(std::move(row)); }
    void clear() { m_fields.clear(); m_rows.clear(); }

private:
    QStringList m_fields;
    QVector<QVector<QVariant>> m_rows;
};
