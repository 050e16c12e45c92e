/*
 * Builds, serializes and parses the typed datasets that carry print rows and a title record to the
 * report previewer. A DataSetFile takes its field definitions first and then records of QVariants,
 * which setValue normalizes for each field type. toBytes walks the fields and then the records
 * through a Writer and appends a CRC-32 of everything before it. fromBytes reverses this with a
 * Reader, which checks every read against the end of the body, so damaged input throws KeluError
 * instead of reading past the buffer. write and read wrap these two in file I/O, and the writing
 * side goes through SafeFile.
 */
#include "cdsfile.h"

#include "keluerror.h"

#include <QFile>
#include "safefile.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace {

// The trailing NUL counts: sizeof Magic is 8 both when writing and when comparing, so the zero
// byte is part of every file.
constexpr char Magic[8] = {'K', 'E', 'L', 'U', 'C', 'D', 'S', '\0'};
// fromBytes rejects any other version before it parses the body.
constexpr quint32 Version = 1;
// Each value is preceded by one of these two bytes; fromBytes fails on any other byte in that
// position.
constexpr quint8 NullMarker = 0;
constexpr quint8 ValueMarker = 1;

// zlib's CRC-32 (reflected, polynomial 0xEDB88320).
quint32 crc32(const char *data, qsizetype size)
{
    // The table is built once, on the first call. Each entry is the result of running one byte
    // value through the eight shift-and-xor steps of the inner loop.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The register starts at all ones and is inverted at the end. For empty input it stays
    // 0xFFFFFFFF, so the result is 0.
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<quint8>(data[i])) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// memcpy copies the raw IEEE bits without breaking aliasing rules. toBytes stores these bits, and
// operator== compares them.
quint64 doubleBits(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double bitsDouble(quint64 bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Appends to one growing buffer. Every integer is written little-endian whatever the host's byte
// order.
class Writer
{
public:
    void raw(const char *p, qsizetype n) { m_out.append(p, n); }
    void u8(quint8 v) { m_out.append(static_cast<char>(v)); }
    void u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        raw(b, 4);
    }
    void u64(quint64 v)
    {
        char b[8];
        qToLittleEndian(v, b);
        raw(b, 8);
    }
    // The length prefix counts UTF-8 bytes, not characters. For example, a single CJK character is
    // written as the prefix 3 followed by 3 bytes.
    void text(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(static_cast<quint32>(utf8.size()));
        m_out.append(utf8);
    }
    QByteArray &bytes() { return m_out; }

private:
    QByteArray m_out;
};

// Holds references to the byte array and the source name, so it must not outlive them. m_end stops
// short of the trailing checksum, so the checksum is never parsed as data.
class Reader
{
public:
    Reader(const QByteArray &data, qsizetype end, const QString &source)
        : m_data(data), m_end(end), m_source(source)
    {
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw KeluError(QStringLiteral("Dataset file %1 is corrupt: %2").arg(m_source, why));
    }
    // Comparing the remaining count with n, rather than computing m_pos + n, cannot overflow. A
    // negative n fails at once.
    void need(qsizetype n, const char *what) const
    {
        if (n < 0 || m_end - m_pos < n)
            fail(QStringLiteral("it ends inside %1").arg(QLatin1String(what)));
    }
    quint8 u8(const char *what)
    {
        need(1, what);
        return static_cast<quint8>(m_data[m_pos++]);
    }
    quint32 u32(const char *what)
    {
        need(4, what);
        const quint32 v = qFromLittleEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    quint64 u64(const char *what)
    {
        need(8, what);
        const quint64 v = qFromLittleEndian<quint64>(m_data.constData() + m_pos);
        m_pos += 8;
        return v;
    }
    QString text(const char *what)
    {
        const quint32 n = u32(what);
        // The declared length is checked before the string is built, so a huge length in a short
        // file fails here instead of reading past the end.
        need(static_cast<qsizetype>(n), what);
        const QString s = QString::fromUtf8(m_data.constData() + m_pos, static_cast<qsizetype>(n));
        m_pos += n;
        return s;
    }
    bool atEnd() const { return m_pos == m_end; }
    qsizetype remaining() const { return m_end - m_pos; }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    qsizetype m_end;
    const QString &m_source;
};

// Cuts at `width` code points, so a surrogate pair is never split.
QString cutToWidth(const QString &s, int width)
{
    // Low surrogates are skipped, so a pair counts as one character. For "a😀b" with width 2: 'a'
    // makes chars 1, the high surrogate makes it 2, the low surrogate is skipped, and at 'b' chars
    // equals 2, so the result is left(3), "a😀".
    int chars = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isLowSurrogate())
            continue;
        if (chars == width)
            return s.left(i);
        ++chars;
    }
    return s;
}

} // namespace

void DataSetFile::addTextField(const QString &name, int width)
{
    // A width of 0 would cut every text to nothing; fromBytes applies the same limit to widths
    // read from a file.
    if (width <= 0)
        throw KeluError(QStringLiteral("Text field %1 needs a width above 0").arg(name));
    addField(name, FieldType::Text, width);
}

void DataSetFile::addDoubleField(const QString &name)
{
    addField(name, FieldType::Double, 0);
}

void DataSetFile::addField(const QString &name, FieldType type, int width)
{
    // Each record is sized to the field count when it is appended, so the field list is frozen
    // once a record exists.
    if (!m_records.isEmpty())
        throw KeluError(QStringLiteral("Field %1 added after the first record").arg(name));
    // The duplicate check goes through fieldIndex and is therefore case-insensitive, so "Amt" and
    // "AMT" collide.
    if (name.isEmpty() || fieldIndex(name) >= 0)
        throw KeluError(QStringLiteral("Field name \"%1\" is empty or used twice").arg(name));
    m_fields.append(Field{name, type, width});
}

int DataSetFile::fieldIndex(const QString &name) const
{
    // A linear scan that returns the first case-insensitive match.
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int DataSetFile::appendRecord()
{
    if (m_fields.isEmpty())
        throw KeluError(QStringLiteral("A record needs at least one field"));
    // Every slot starts as a default QVariant, which is null.
    m_records.append(QVector<QVariant>(m_fields.size()));
    return m_records.size() - 1;
}

int DataSetFile::appendRecord(const QVector<QVariant> &values)
{
    // Too many values throw before anything is appended. Fewer values leave the trailing fields
    // null. If a later setValue throws, the record stays appended with the values set before it.
    if (values.size() > m_fields.size())
        throw KeluError(QStringLiteral("A record has %1 values for %2 fields").arg(values.size()).arg(m_fields.size()));
    const int r = appendRecord();
    for (int f = 0; f < values.size(); ++f)
        setValue(r, f, values.at(f));
    return r;
}

void DataSetFile::setValue(int record, int field, const QVariant &value)
{
    if (record < 0 || record >= m_records.size() || field < 0 || field >= m_fields.size())
        throw KeluError(QStringLiteral("No record %1, field %2 in the dataset").arg(record).arg(field));
    QVariant &slot = m_records[record][field];
    // The null check comes first, so a typed null from SQL stores null in a field of either type.
    if (value.isNull()) {
        slot = QVariant();
        return;
    }
    const Field &f = m_fields.at(field);
    if (f.type == FieldType::Text) {
        // Any value type is taken through toString and then cut to the field's width.
        slot = cutToWidth(value.toString(), f.width);
        return;
    }
    bool ok = false;
    double d = 0;
    if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            slot = QVariant();
            return;
        }
        d = text.toDouble(&ok);
    } else {
        // Other variant types, such as int, convert through QVariant. ok stays false when no
        // conversion exists.
        d = value.toDouble(&ok);
    }
    if (!ok)
        throw KeluError(QStringLiteral("\"%1\" is not a number (field %2)").arg(value.toString(), f.name));
    slot = d;
}

void DataSetFile::setValue(int record, const QString &field, const QVariant &value)
{
    const int f = fieldIndex(field);
    if (f < 0)
        throw KeluError(QStringLiteral("No field %1 in the dataset").arg(field));
    setValue(record, f, value);
}

// Out-of-range indexes give null here, whereas setValue throws for them.
QVariant DataSetFile::value(int record, int field) const
{
    if (record < 0 || record >= m_records.size() || field < 0 || field >= m_fields.size())
        return {};
    return m_records.at(record).at(field);
}

QVariant DataSetFile::value(int record, const QString &field) const
{
    // An unknown name makes fieldIndex return -1, which falls into the null case.
    return value(record, fieldIndex(field));
}

QByteArray DataSetFile::toBytes() const
{
    Writer w;
    w.raw(Magic, sizeof Magic);
    w.u32(Version);
    w.u32(static_cast<quint32>(m_fields.size()));
    for (const Field &f : m_fields) {
        w.u8(static_cast<quint8>(f.type));
        w.u32(static_cast<quint32>(f.width));
        w.text(f.name);
    }
    w.u32(static_cast<quint32>(m_records.size()));
    for (const QVector<QVariant> &rec : m_records) {
        for (int i = 0; i < m_fields.size(); ++i) {
            const QVariant &v = rec.at(i);
            if (v.isNull()) {
                w.u8(NullMarker);
                continue;
            }
            w.u8(ValueMarker);
            // Text is written as stored; it was already cut to the field's width when it was set.
            if (m_fields.at(i).type == FieldType::Text)
                w.text(v.toString());
            else
                w.u64(doubleBits(v.toDouble()));
        }
    }
    // This is a reference to the Writer's buffer, so the checksum covers the magic through the
    // last record and is then appended to the same buffer.
    QByteArray &out = w.bytes();
    w.u32(crc32(out.constData(), out.size()));
    return out;
}

DataSetFile DataSetFile::fromBytes(const QByteArray &bytes, const QString &source)
{
    // The lambda only builds the error; each caller throws it.
    const auto corrupt = [&](const QString &why) {
        return KeluError(QStringLiteral("Dataset file %1 is corrupt: %2").arg(source, why));
    };
    // A wrong magic is reported as "not a dataset file", which is distinct from corruption.
    if (bytes.size() < qsizetype(sizeof Magic) || std::memcmp(bytes.constData(), Magic, sizeof Magic) != 0)
        throw KeluError(QStringLiteral("%1 is not a dataset file").arg(source));
    // The minimum is 24 bytes: 8 of magic plus four u32s for the version, the field count, the
    // record count and the checksum.
    if (bytes.size() < qsizetype(sizeof Magic) + 4 + 4 + 4 + 4)
        throw corrupt(QStringLiteral("it is truncated"));
    // The version is read straight from offset 8 so that a wrong version gets its own message
    // before any parsing.
    const quint32 version = qFromLittleEndian<quint32>(bytes.constData() + sizeof Magic);
    if (version != Version)
        throw KeluError(QStringLiteral("Dataset file %1 has unsupported version %2").arg(source, QString::number(version)));

    // Everything except the last 4 bytes is body; those 4 bytes hold the stored checksum.
    const qsizetype bodySize = bytes.size() - 4;
    const quint32 stored = qFromLittleEndian<quint32>(bytes.constData() + bodySize);

    DataSetFile ds;
    Reader r(bytes, bodySize, source);
    // Parse before checking the checksum: a file cut short then says so,
    // which is the likelier story than a flipped bit.
    try {
        // The Reader starts at offset 0, so the magic and version are read again here only to step
        // past them.
        r.need(sizeof Magic + 4, "the header");
        for (size_t i = 0; i < sizeof Magic; ++i)
            r.u8("the header");
        r.u32("the header");
        const quint32 fieldCount = r.u32("the field count");
        // Each field takes at least 9 bytes: a bound before allocating.
        if (fieldCount > quint32(r.remaining() / 9))
            r.fail(QStringLiteral("it ends inside the field list"));
        for (quint32 i = 0; i < fieldCount; ++i) {
            const quint8 type = r.u8("a field descriptor");
            const quint32 width = r.u32("a field descriptor");
            const QString name = r.text("a field name");
            if (type == quint8(FieldType::Text)) {
                // A width above 0x7FFFFFFF would not fit the int the field stores.
                if (width == 0 || width > 0x7FFFFFFF)
                    r.fail(QStringLiteral("field %1 has a bad width").arg(name));
                // addTextField and addDoubleField also reject empty or duplicate names. Their
                // KeluError is thrown inside this try, so it goes through the same checksum test.
                ds.addTextField(name, static_cast<int>(width));
            } else if (type == quint8(FieldType::Double)) {
                ds.addDoubleField(name);
            } else {
                r.fail(QStringLiteral("field %1 has unknown type %2").arg(name, QString::number(type)));
            }
        }
        const quint32 recordCount = r.u32("the record count");
        // A record without fields takes no bytes, so nothing else bounds the count.
        if (fieldCount == 0 && recordCount > 0)
            r.fail(QStringLiteral("it has records but no fields"));
        // Every field takes at least its 1-byte marker. For example, with 3 fields and 30 bytes
        // left, at most 10 records fit, which keeps the reserve below within bounds.
        if (fieldCount > 0 && recordCount > quint32(r.remaining() / fieldCount))
            r.fail(QStringLiteral("it is truncated: %1 records do not fit in %2 bytes").arg(recordCount).arg(r.remaining()));
        ds.m_records.reserve(static_cast<int>(recordCount));
        for (quint32 rec = 0; rec < recordCount; ++rec) {
            // Values go straight into m_records, bypassing setValue, so text is not cut again and
            // doubles keep their exact bits.
            QVector<QVariant> values(ds.m_fields.size());
            for (int f = 0; f < ds.m_fields.size(); ++f) {
                const quint8 marker = r.u8("a record");
                if (marker == NullMarker)
                    continue;
                if (marker != ValueMarker)
                    r.fail(QStringLiteral("record %1 has a bad null marker").arg(rec + 1));
                if (ds.m_fields.at(f).type == FieldType::Text)
                    values[f] = r.text("a record");
                else
                    values[f] = bitsDouble(r.u64("a record"));
            }
            ds.m_records.append(values);
        }
        // Bytes left between the last record and the checksum also count as corruption.
        if (!r.atEnd())
            r.fail(QStringLiteral("%1 bytes follow the last record").arg(r.remaining()));
    } catch (const KeluError &) {
        // A cut file also loses its checksum; report the cut.
        if (crc32(bytes.constData(), bodySize) == stored)
            throw;
        // In this case the message names both a cut and damage, since a mismatch cannot tell them
        // apart.
        throw corrupt(QStringLiteral("it is truncated or damaged (checksum mismatch)"));
    }
    // The parse succeeded but the checksum differs, so some byte changed without breaking the
    // structure.
    if (crc32(bytes.constData(), bodySize) != stored)
        throw corrupt(QStringLiteral("checksum mismatch"));
    return ds;
}

void DataSetFile::write(const QString &path) const
{
    const QByteArray data = toBytes();
    // An empty error text from SafeFile::write means success.
    const QString error = SafeFile::write(path, data);
    if (!error.isEmpty())
        throw KeluError(QStringLiteral("Cannot write dataset file %1: %2").arg(path, error));
}

DataSetFile DataSetFile::read(const QString &path)
{
    QFile file(path);
    // Checking existence first gives a missing file its own message.
    if (!file.exists())
        throw KeluError(QStringLiteral("Dataset file %1 does not exist").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("Cannot read dataset file %1: %2").arg(path, file.errorString()));
    const QByteArray data = file.readAll();
    // readAll can return partial data on a read error, so the device error is checked before
    // parsing.
    if (file.error() != QFileDevice::NoError)
        throw KeluError(QStringLiteral("Cannot read dataset file %1: %2").arg(path, file.errorString()));
    return fromBytes(data, path);
}

bool operator==(const DataSetFile &a, const DataSetFile &b)
{
    if (a.m_fields.size() != b.m_fields.size() || a.m_records.size() != b.m_records.size())
        return false;
    for (int f = 0; f < a.m_fields.size(); ++f) {
        const DataSetFile::Field &x = a.m_fields.at(f);
        const DataSetFile::Field &y = b.m_fields.at(f);
        // Names are compared case-sensitively here, unlike in fieldIndex, so "Amt" and "AMT" make
        // two datasets unequal.
        if (x.name != y.name || x.type != y.type || x.width != y.width)
            return false;
    }
    for (int r = 0; r < a.m_records.size(); ++r) {
        for (int f = 0; f < a.m_fields.size(); ++f) {
            const QVariant &x = a.m_records.at(r).at(f);
            const QVariant &y = b.m_records.at(r).at(f);
            const bool xNull = x.isNull();
            const bool yNull = y.isNull();
            if (xNull != yNull)
                return false;
            if (xNull)
                continue;
            if (a.m_fields.at(f).type == DataSetFile::FieldType::Double) {
                // Bit for bit: -0.0 differs from 0.0, a NaN equals itself.
                if (doubleBits(x.toDouble()) != doubleBits(y.toDouble()))
                    return false;
            } else if (x.toString() != y.toString()) {
                return false;
            }
        }
    }
    return true;
}
