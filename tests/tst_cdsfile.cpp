// The hand-off files: dataset files (temp.cds, temp2.cds) and rpttemp.ini.
#include "cdsfile.h"
#include "keluerror.h"
#include "rpttempini.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

// Registering the type lets DataSetFile be a column type in the data-driven tests.
Q_DECLARE_METATYPE(DataSetFile)

namespace {

// A missing file reads as empty bytes, so a comparison fails instead of the test aborting.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // QtTest macros in a helper return only from the helper, so the calling test goes on after a
    // failure here.
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

quint64 bits(double v)
{
    // Comparing bit patterns tells -0.0 from 0.0 and catches a change in any bit, which == on
    // doubles would miss for the sign of zero.
    quint64 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Two text fields and two doubles, a few records: the shape of temp.cds.
DataSetFile sample()
{
    DataSetFile ds;
    ds.addTextField(QStringLiteral("SAL_MM"), 2);
    ds.addTextField(QStringLiteral("CNAME"), 8);
    ds.addDoubleField(QStringLiteral("REL_RCVY"));
    ds.addDoubleField(QStringLiteral("REL_RCVS"));
    // The QVariant() leaves REL_RCVS null in the first record; "王小明" is 3 characters in a field 8
    // wide.
    ds.appendRecord({QStringLiteral("01"), QStringLiteral("王小明"), 1234.5, QVariant()});
    ds.appendRecord({QStringLiteral("02"), QStringLiteral("全  部"), -0.1, 0.0});
    return ds;
}

} // namespace

class TestCdsFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void textAndNullStayApart();
    void valuesAreConverted();
    void corruptFile_data();
    void corruptFile();
    void missingFile();
    void writeReplacesAtomically();
    void writeIntoMissingDirectoryFails();

    void rptTempKeepsTheRestOfTheFile();
    void rptTempCreatesAMissingFile();
    void rptTempErrors();
};

// Each row is a dataset that must come back unchanged after write() then read().
void TestCdsFile::roundTrip_data()
{
    QTest::addColumn<DataSetFile>("data");

    // Even a dataset with no fields and no records has to make a readable file.
    QTest::newRow("no fields") << DataSetFile();

    DataSetFile noRecords;
    noRecords.addTextField(QStringLiteral("A"), 10);
    noRecords.addDoubleField(QStringLiteral("B"));
    QTest::newRow("fields, no records") << noRecords;

    DataSetFile widths;
    widths.addTextField(QStringLiteral("W1"), 1);
    widths.addTextField(QStringLiteral("W6"), 6);
    widths.addTextField(QStringLiteral("W50"), 50);
    // The values fill their fields exactly, such as 50 'z' in W50, so a full field must not be
    // cut.
    widths.appendRecord({QStringLiteral("x"), QStringLiteral("全  部"), QString(50, QLatin1Char('z'))});
    QTest::newRow("text widths") << widths;

    DataSetFile chinese;
    chinese.addTextField(QStringLiteral("Field0"), 50);
    chinese.addTextField(QStringLiteral("欄位"), 50);
    chinese.appendRecord({QStringLiteral("收銀每日營業狀況"), QStringLiteral("【測試商店】")});
    // A surrogate pair, a tab, a newline and quotes in one value must be stored as they are.
    chinese.appendRecord({QStringLiteral("查詢月份: 2003/01"), QStringLiteral("𠀀 a\tb\n\"c\"")});
    QTest::newRow("chinese") << chinese;

    DataSetFile nulls;
    nulls.addTextField(QStringLiteral("T"), 5);
    nulls.addDoubleField(QStringLiteral("D"));
    nulls.appendRecord({QString(), QVariant()});
    nulls.appendRecord({QVariant(), 0.0});
    // appendRecord() with no values adds a record too; roundTrip compares its null state with the
    // read-back copy.
    nulls.appendRecord();
    QTest::newRow("empty text and nulls") << nulls;

    DataSetFile doubles;
    doubles.addDoubleField(QStringLiteral("V"));
    // The values include negative zero, the smallest denormal, the largest double, infinity, and
    // decimals with no exact binary form, all of which must keep every bit.
    for (double v : {0.1, -0.1, 1e15, -1234.5, 0.0, -0.0, 7.7700000000000005, 123456789012345.6,
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                     std::numeric_limits<double>::infinity()})
        doubles.appendRecord({v});
    QTest::newRow("doubles") << doubles;

    QTest::newRow("print rows") << sample();
}

void TestCdsFile::roundTrip()
{
    QFETCH(DataSetFile, data);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.cds"));
    data.write(path);
    const DataSetFile back = DataSetFile::read(path);
    // operator== is checked first; the field-by-field checks then name the field and record that
    // differ.
    QVERIFY(back == data);
    QCOMPARE(back.fieldCount(), data.fieldCount());
    QCOMPARE(back.recordCount(), data.recordCount());
    for (int f = 0; f < data.fieldCount(); ++f) {
        QCOMPARE(back.fields().at(f).name, data.fields().at(f).name);
        QCOMPARE(back.fields().at(f).width, data.fields().at(f).width);
        for (int r = 0; r < data.recordCount(); ++r) {
            QCOMPARE(back.isNull(r, f), data.isNull(r, f));
            // Non-null doubles are compared by bits. Text and nulls are compared as strings, where
            // a null gives an empty string.
            if (data.fields().at(f).type == DataSetFile::FieldType::Double && !data.isNull(r, f))
                QCOMPARE(bits(back.value(r, f).toDouble()), bits(data.value(r, f).toDouble()));
            else
                QCOMPARE(back.value(r, f).toString(), data.value(r, f).toString());
        }
    }
}

void TestCdsFile::textAndNullStayApart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.cds"));
    DataSetFile ds;
    ds.addTextField(QStringLiteral("T"), 4);
    ds.appendRecord({QString()});
    ds.appendRecord({QVariant()});
    ds.appendRecord({QVariant(QMetaType::fromType<QString>())}); // a NULL column from QSqlQuery
    ds.write(path);
    const DataSetFile back = DataSetFile::read(path);
    // Only the empty QString stays non-null; the untyped and the typed null both come back null.
    QVERIFY(!back.isNull(0, 0));
    QCOMPARE(back.value(0, 0).toString(), QString());
    QVERIFY(back.isNull(1, 0));
    QVERIFY(back.isNull(2, 0));
}

void TestCdsFile::valuesAreConverted()
{
    DataSetFile ds;
    ds.addTextField(QStringLiteral("Field13"), 4);
    ds.addDoubleField(QStringLiteral("Rel_SumY"));
    const int r = ds.appendRecord();
    // Cut to the width in characters; a pair of surrogates counts as one.
    ds.setValue(r, QStringLiteral("FIELD13"), QStringLiteral("【測試商店】"));
    // The field was found by a name in another case ("FIELD13" for "Field13"). Width 4 keeps
    // "【測試商" and drops "店】".
    QCOMPARE(ds.value(r, 0).toString(), QStringLiteral("【測試商"));
    ds.setValue(r, 0, QStringLiteral("ab𠀀cd"));
    // "a", "b", the surrogate pair and "c" make 4 characters, so only "d" is dropped.
    QCOMPARE(ds.value(r, 0).toString(), QStringLiteral("ab𠀀c"));
    // Amounts arrive as the texts of the grid cells.
    ds.setValue(r, 1, QStringLiteral("1234.5"));
    QCOMPARE(ds.value(r, 1).toDouble(), 1234.5);
    // Blank text gives a null, while text that is not a number throws.
    ds.setValue(r, 1, QStringLiteral(" "));
    QVERIFY(ds.isNull(r, 1));
    QVERIFY_THROWS_EXCEPTION(KeluError, ds.setValue(r, 1, QStringLiteral("12a")));
    // An unknown field name throws, and so does adding a field once a record exists.
    QVERIFY_THROWS_EXCEPTION(KeluError, ds.setValue(r, QStringLiteral("nope"), 1));
    QVERIFY_THROWS_EXCEPTION(KeluError, ds.addDoubleField(QStringLiteral("late")));
}

void TestCdsFile::corruptFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // Each row damages a valid file in one way and gives a fragment the error text must contain.
    const QByteArray good = sample().toBytes();
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("is not a dataset file");
    QTest::newRow("other file") << QByteArray("[rpttemp]\npath=x\n") << QStringLiteral("is not a dataset file");
    // Cuts at several points, down to one byte short, must all report truncation, while one extra
    // byte gives a different error.
    QTest::newRow("header only") << good.left(10) << QStringLiteral("truncated");
    QTest::newRow("cut in the fields") << good.left(40) << QStringLiteral("truncated");
    QTest::newRow("cut in half") << good.left(good.size() / 2) << QStringLiteral("truncated");
    QTest::newRow("last byte missing") << good.left(good.size() - 1) << QStringLiteral("truncated");
    QTest::newRow("byte added") << good + 'x' << QStringLiteral("is corrupt");

    QByteArray flipped = good;
    // A single bit flipped 12 bytes from the end must be caught as a checksum error, not read as
    // data.
    flipped[good.size() - 12] = char(flipped[good.size() - 12] ^ 0x40);
    QTest::newRow("flipped bit") << flipped << QStringLiteral("checksum");

    // Records without fields take no bytes: a count that no file could hold
    // must be refused, not read.
    QByteArray noFields = DataSetFile().toBytes();
    for (int i = 16; i < 20; ++i)
        noFields[i] = char(0xFF);
    QTest::newRow("records without fields") << noFields << QStringLiteral("is corrupt");

    QByteArray version = good;
    // The error must name the version found, here 9.
    version[8] = 9;
    QTest::newRow("newer version") << version << QStringLiteral("unsupported version 9");
}

void TestCdsFile::corruptFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.cds"));
    writeAll(path, bytes);
    try {
        DataSetFile::read(path);
        QFAIL("a damaged file was read");
    } catch (const KeluError &e) {
        // Every error must carry both the expected words and the file's path.
        QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        QVERIFY2(e.text().contains(path), qPrintable(e.text()));
    }
}

void TestCdsFile::missingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp2.cds"));
    try {
        DataSetFile::read(path);
        QFAIL("a missing file was read");
    } catch (const KeluError &e) {
        // The whole message is compared, path included.
        QCOMPARE(e.text(), QStringLiteral("Dataset file %1 does not exist").arg(path));
    }
}

void TestCdsFile::writeReplacesAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.cds"));
    // If write() kept the old file's length, the tail of these 100,000 bytes would remain and the
    // comparison would fail.
    writeAll(path, QByteArray(100000, 'o')); // an old, longer file
    const DataSetFile ds = sample();
    ds.write(path);
    // The file must hold exactly the bytes toBytes() produces.
    QCOMPARE(readAll(path), ds.toBytes());
    // Nothing but the target is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("temp.cds")});
}

void TestCdsFile::writeIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/dir/temp.cds"));
    try {
        sample().write(path);
        QFAIL("wrote into a missing directory");
    } catch (const KeluError &e) {
        // Only the start of the message is fixed; the reason that follows it may vary.
        QVERIFY2(e.text().startsWith(QStringLiteral("Cannot write dataset file %1").arg(path)), qPrintable(e.text()));
    }
}

void TestCdsFile::rptTempKeepsTheRestOfTheFile()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("rpttemp.ini"));
    // The file starts with a comment, has another section with its own comment and a non-ASCII
    // value, and ends with a differently cased [RptTemp] section that has an extra key.
    writeAll(ini, "; written by another program of the suite\n"
                  "[other]\n"
                  "; the other program's key\n"
                  "Key=值 1\n"
                  "\n"
                  "[RptTemp]\n"
                  "PATH=old.rtm\n"
                  "copies=2\n"
                  "rpt_name=Old\n");
    RptTempIni::Settings s;
    s.rptName = QStringLiteral("FPos_Kelu");
    s.path = dir.filePath(QStringLiteral("rtm/Pos_Kelu_1.rtm"));
    s.tempFile = dir.filePath(QStringLiteral("temp.cds"));
    s.tempFile2 = dir.filePath(QStringLiteral("temp2.cds"));
    // The write must replace the PATH and rpt_name values, keep copies=2, and leave the other
    // section and both comments in place.
    RptTempIni::write(dir.path(), s);

    const QString text = QString::fromUtf8(readAll(ini));
    QVERIFY2(text.contains(QStringLiteral("; written by another program of the suite\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("; the other program's key\n")), qPrintable(text));
    // Each comment stays in front of what it belongs to.
    const auto at = [&](const char *s) { return text.indexOf(QString::fromUtf8(s)); };
    QVERIFY2(at("; written") < at("[other]") && at("[other]") < at("; the other") && at("; the other") < at("Key=值 1")
                 && at("Key=值 1") < at("[RptTemp]"),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("copies=2")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("old.rtm")) && !text.contains(QStringLiteral("=Old")), qPrintable(text));
    // Exactly two '[' means the [RptTemp] section was reused despite its case; no new section was
    // added.
    QCOMPARE(text.count(QStringLiteral("[")), 2);

    const RptTempIni::Settings back = RptTempIni::read(dir.path());
    QCOMPARE(back.rptName, s.rptName);
    QCOMPARE(back.path, s.path);
    QCOMPARE(back.tempFile, s.tempFile);
    QCOMPARE(back.tempFile2, s.tempFile2);
    // Only rpttemp.ini remains, so no temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("rpttemp.ini")});
}

void TestCdsFile::rptTempCreatesAMissingFile()
{
    QTemporaryDir dir;
    RptTempIni::Settings s{QStringLiteral("FPos_Kelu"), QStringLiteral("/程式/rtm/Pos_Kelu_s.rtm"),
                           QStringLiteral("/程式/temp.cds"), QStringLiteral("/程式/temp2.cds")};
    // The directory is given here with a trailing "/" and without one in the second write; both
    // name the same file.
    RptTempIni::write(dir.path() + QLatin1Char('/'), s);
    // The keys come in the order the previewer's users expect to read them.
    QCOMPARE(QString::fromUtf8(readAll(dir.filePath(QStringLiteral("rpttemp.ini")))).trimmed(),
             QStringLiteral("[rpttemp]\n"
                            "rpt_name=FPos_Kelu\n"
                            "path=/程式/rtm/Pos_Kelu_s.rtm\n"
                            "tempfile=/程式/temp.cds\n"
                            "tempfile2=/程式/temp2.cds"));
    // A second print replaces the values in place.
    s.path = QStringLiteral("/程式/rtm/Pos_Kelu_2.rtm");
    RptTempIni::write(dir.path(), s);
    QCOMPARE(RptTempIni::read(dir.path()).path, s.path);
}

void TestCdsFile::rptTempErrors()
{
    QTemporaryDir dir;
    const QString missingDir = dir.filePath(QStringLiteral("gone"));
    // The error text must show the path with native separators.
    const QString iniPath = QDir::toNativeSeparators(missingDir + QStringLiteral("/rpttemp.ini"));
    // Reading from a missing directory throws instead of returning empty settings.
    QVERIFY_THROWS_EXCEPTION(KeluError, RptTempIni::read(missingDir));
    try {
        RptTempIni::write(missingDir, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        QFAIL("wrote into a missing directory");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(iniPath), qPrintable(e.text()));
    }
    // A file without the template key is of no use to the previewer.
    writeAll(dir.filePath(QStringLiteral("rpttemp.ini")), "[rpttemp]\ntempfile=a\ntempfile2=b\n");
    try {
        RptTempIni::read(dir.path());
        QFAIL("read a file without \"path\"");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("\"path\"")), qPrintable(e.text()));
    }
}

QTEST_GUILESS_MAIN(TestCdsFile)
#include "tst_cdsfile.moc"
