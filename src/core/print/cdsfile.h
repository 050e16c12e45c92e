#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

// A small typed dataset saved to a file: the print rows (temp.cds) and the
// title record (temp2.cds) handed to the report previewer.
//
// File format, version 1. All integers are unsigned, little-endian.
//
//   magic        8 bytes  "KELUCDS\0"
//   version      u32      1
//   field count  u32
//   per field:
//     type       u8       1 = Text, 2 = Double
//     width      u32      Text: maximum length in characters; Double: 0
//     name       u32 byte length, then UTF-8 bytes
//   record count u32
//   per record, per field in field order:
//     marker     u8       0 = null (nothing follows), 1 = value
//     Text       u32 byte length, then UTF-8 bytes (0 bytes = empty text)
//     Double     8 bytes, the IEEE 754 binary64 value, little-endian
//   checksum     u32      CRC-32 (zlib's) of every byte before it
//
// Doubles are stored bit for bit, so every value (including -0.0, 0.1 and
// 1e15) reads back exactly. Empty text and null are different values.
//
// write() goes through SafeFile::write (a temporary file in the same directory,
// renamed over the target), so a reader never sees half a file. Errors on
// either side throw KeluError naming the file.
class DataSetFile
{
public:
    enum class FieldType : quint8 { Text = 1, Double = 2 };

    struct Field
    {
        QString name;
        FieldType type = FieldType::Text;
        int width = 0; // characters, Text only
    };

    // Fields must all be added before the first record.
    void addTextField(const QString &name, int width);
    void addDoubleField(const QString &name);

    const QVector<Field> &fields() const { return m_fields; }
    int fieldCount() const { return m_fields.size(); }
    // Case-insensitive, like the server's column names; -1 when absent.
    int fieldIndex(const QString &name) const;

    // Appends one record, every value null, and returns its index. A
    // dataset without fields holds no records.
    int appendRecord();
    // Appends a record from values in field order (missing ones stay null).
    int appendRecord(const QVector<QVariant> &values);
    int recordCount() const { return m_records.size(); }

    // A null QVariant (also a typed null from QSqlQuery) stores null; an
    // empty QString in a Text field is empty text, not null. Text fields take
    // the value's text, cut to the field's width (in characters, never
    // splitting a surrogate pair). Double fields take a number, or a text
    // that reads as one ("C" locale); blank text stores null; anything else
    // throws KeluError. Out-of-range indexes or unknown names throw too.
    void setValue(int record, int field, const QVariant &value);
    void setValue(int record, const QString &field, const QVariant &value);

    // QString or double, or a null QVariant. Out-of-range reads give null.
    QVariant value(int record, int field) const;
    QVariant value(int record, const QString &field) const;
    bool isNull(int record, int field) const { return value(record, field).isNull(); }

    void write(const QString &path) const;
    static DataSetFile read(const QString &path);

    // The bytes write() puts into the file, and their reverse; `source`
    // names the data in error texts.
    QByteArray toBytes() const;
    static DataSetFile fromBytes(const QByteArray &bytes, const QString &source);

    friend bool operator==(const DataSetFile &a, const DataSetFile &b);

private:
    void addField(const QString &name, FieldType type, int width);

    QVector<Field> m_fields;
    QVector<QVector<QVariant>> m_records;
};

inline bool operator!=(const DataSetFile &a, const DataSetFile &b) { return !(a == b); }
