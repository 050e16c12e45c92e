// Printing without the window: the server print table, the hand-off files
// and the previewer call, on a real Firebird database.
#include "cdsfile.h"
#include "edllloaderror.h"
#include "fakepreview/fakepreviewclient.h"
#include "fixture.h"
#include "printjob.h"
#include "printtable.h"
#include "rpttempini.h"
#include "udm.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

// The text a print puts in place of a cashier or shift name when the code is empty, matches no row
// or matches two rows. It also stands for an empty machine code, while a machine code that is
// typed is printed as typed.
const QString All = QStringLiteral("全  部");

// Pads to two digits with leading zeros: dd(3) gives "03" and dd(17) gives "17". This is the form
// the tests expect in Sal_MM, Sal_MM2 and the day part of Sal_Date.
QString dd(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The grids as a search leaves them, with a few blank amount cells.
PrintSnapshot sampleSnapshot(bool sales, const QString &month = QStringLiteral("2003/01"))
{
    PrintSnapshot s;
    s.month = month;
    s.cashierCode = QStringLiteral("001");
    s.machine = QStringLiteral("0001");
    s.shiftCode = QStringLiteral("A");
    s.salesColumn = sales;
    // The sales layout has one more amount column. The last column (4, or 5 with sales) is the one
    // the tests read into the A fields, and column 4 goes to the S fields in the sales layout.
    const int lastColumn = sales ? 5 : 4;
    for (int line = 1; line <= 16; ++line) {
        QStringList &l = s.left[line - 1];
        QStringList &r = s.right[line - 1];
        l[0] = dd(line);
        if (line <= 15)
            r[0] = dd(line + 16);
        for (int c = 1; c <= lastColumn; ++c) {
            l[c] = QString::number(line * 10 + c);
            if (line <= 15)
                r[c] = QString::number(line * 100 + c) + QStringLiteral(".25");
        }
    }
    // A value with decimals, so the test can check that the double reaches temp.cds unrounded (row
    // 0, Rel_RcvY).
    s.left[0][1] = QStringLiteral("1234.56");
    s.left[1][2].clear();  // blank: becomes "0"
    s.right[2][4].clear();
    // The totals are text. sumU is "0" to check that a literal zero goes in as 0.0 and not as
    // null. sumS only reaches Rel_SumS in the sales layout.
    s.sumY = QStringLiteral("100.5");
    s.sumN = QStringLiteral("200");
    s.sumU = QStringLiteral("0");
    s.sumA = QStringLiteral("300.5");
    s.sumS = QStringLiteral("42");
    return s;
}

// Returns an empty string when the file cannot be opened, so a missing file shows up as a mismatch
// in the caller's comparison.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// When QVERIFY fails inside this void helper, it records the failure and returns from the helper
// only. The calling test goes on running.
void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// A data module on the fixture's database, as at program start.
std::unique_ptr<TDM> openDm(FbFixture &fx)
{
    // The login settings are written before the data module is made, so they are in place when TDM
    // is constructed.
    fx.writeLoginIni(QStringLiteral("Velmok"));
    auto dm = std::make_unique<TDM>(fx.options());
    // A startup error stops the whole test run through qFatal, not just the current test function.
    if (!dm->startupError().isEmpty())
        qFatal("data module: %s", qPrintable(dm->startupError()));
    return dm;
}

// Settings that keep every file of a print inside the fixture's directory. The chart path, the
// record of print tables and the program directory all point there.
PrintJob::Settings settingsFor(FbFixture &fx, const QString &library = FakePreviewClient::path())
{
    PrintJob::Settings st;
    st.programDir = fx.dir();
    st.libraryPath = library;
    st.chartPath = fx.dir() + QStringLiteral("chart/POS_KELU.BMP");
    st.repTitle = QStringLiteral("維樂門市");
    st.recordPath = fx.dir() + QStringLiteral("print-tables.txt");
    // A fixed clock, so the first free table name of a print is always TMP_120000.
    st.clock = [] { return QTime(12, 0, 0); };
    // Writes only the two bytes "BM". If the file cannot be opened or written, it throws
    // KeluError, which reaches run() like other print errors.
    st.drawChart = [](const QString &path) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("BM") != 2)
            throw KeluError(QStringLiteral("chart"));
    };
    return st;
}

} // namespace

class TestPrintTable : public QObject
{
    Q_OBJECT

private:
    // Counts every table on the database whose name starts with TMP_, so tables left by other
    // prints count as well.
    static qlonglong printTables(FbFixture &fx)
    {
        return fx.scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TMP_'"))
            .toLongLong();
    }
    // Trims the name because RDB$RELATION_NAME is a blank-padded CHAR column, and sorts so the
    // list can be compared as a whole.
    static QStringList printTableNames(FbFixture &fx)
    {
        QSqlQuery q(fx.db());
        q.exec(QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                              "WHERE RDB$RELATION_NAME STARTING WITH 'TMP_' ORDER BY 1"));
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        return names;
    }

private slots:
    void statementTexts();
    void tableNames_data();
    void tableNames();
    void print_data();
    void print();
    void displayTexts_data();
    void displayTexts();
    void blankMonth();
    void daysTheMonthLacks_data();
    void daysTheMonthLacks();
    void failures_data();
    void failures();
    void libraryWithoutShowForm();
    void sameSecond_data();
    void sameSecond();
    void realPreviewerByFullPath();
    void titleTextsCut();
    void codeTooLongForItsColumn();
    void ownLeftoversDropped();
};

void TestPrintTable::statementTexts()
{
    // 33 lines: the opening line plus one line per column, 32 columns in all. temp.cds later has
    // the same number of fields.
    const QStringList create = PrintTable::createLines(QStringLiteral("TMP_093005"));
    QCOMPARE(create.size(), 33);
    QCOMPARE(create.first(), QStringLiteral("CREATE TABLE TMP_093005 ("));
    QCOMPARE(create.at(1), QStringLiteral("Sal_Date     VARCHAR(10),"));
    QCOMPARE(create.at(19), QStringLiteral("Rel_Rcv2S     DOUBLE PRECISION,"));
    QCOMPARE(create.at(26), QStringLiteral("Rel_SumS      DOUBLE PRECISION,"));
    QCOMPARE(create.last(), QStringLiteral("Sum_amt      VARCHAR(8))"));

    // The insert names fewer columns than the table has. Rel_Rcv, Rel_Ave, Cst_Name, Sum_amt and
    // the rest are never set, which is why the print test expects them null. Each comma-ended
    // piece is its own list entry.
    QCOMPARE(PrintTable::insertLines(QStringLiteral("TMP_093005"), false),
             (QStringList{"INSERT INTO TMP_093005 (Sal_Date,Sal_YM,Lab_No,Mch_No,Wrk_No,Sal_MM,Rel_RcvY,Rel_RcvN,Rel_RcvU,",
                          "Rel_RcvA,", "Sal_MM2,Rel_Rcv2Y,Rel_Rcv2N,Rel_Rcv2U,Rel_Rcv2A,",
                          "Rel_SumY,Rel_SumN,Rel_SumU,Rel_SumA,", "CName,Wrk_Name)",
                          "VALUES (:Sal_Date,:Sal_YM,:Lab_No,:Mch_No,:Wrk_No,:Sal_MM,:Rel_RcvY,:Rel_RcvN,:Rel_RcvU,",
                          ":Rel_RcvA,", ":Sal_MM2,:Rel_Rcv2Y,:Rel_Rcv2N,:Rel_Rcv2U,:Rel_Rcv2A,",
                          ":Rel_SumY,:Rel_SumN,:Rel_SumU,:Rel_SumA,", ":CName,:Wrk_Name)"}));
    // The sales layout adds Rel_RcvS, Rel_Rcv2S and Rel_SumS, each on its own line. They appear at
    // the same points in the column list and in the VALUES list.
    QCOMPARE(PrintTable::insertLines(QStringLiteral("TMP_093005"), true),
             (QStringList{"INSERT INTO TMP_093005 (Sal_Date,Sal_YM,Lab_No,Mch_No,Wrk_No,Sal_MM,Rel_RcvY,Rel_RcvN,Rel_RcvU,",
                          "Rel_RcvA,", "Rel_RcvS,", "Sal_MM2,Rel_Rcv2Y,Rel_Rcv2N,Rel_Rcv2U,Rel_Rcv2A,", "Rel_Rcv2S,",
                          "Rel_SumY,Rel_SumN,Rel_SumU,Rel_SumA,", "Rel_SumS,", "CName,Wrk_Name)",
                          "VALUES (:Sal_Date,:Sal_YM,:Lab_No,:Mch_No,:Wrk_No,:Sal_MM,:Rel_RcvY,:Rel_RcvN,:Rel_RcvU,",
                          ":Rel_RcvA,", ":Rel_RcvS,", ":Sal_MM2,:Rel_Rcv2Y,:Rel_Rcv2N,:Rel_Rcv2U,:Rel_Rcv2A,",
                          ":Rel_Rcv2S,", ":Rel_SumY,:Rel_SumN,:Rel_SumU,:Rel_SumA,", ":Rel_SumS,", ":CName,:Wrk_Name)"}));
    // Ordering by Sal_MM, the left grid's two-digit day, brings the rows back in line order 01 to
    // 16.
    QCOMPARE(PrintTable::readBackLines(QStringLiteral("TMP_093005")),
             (QStringList{"select * from TMP_093005 ", "order by Sal_MM"}));
    QCOMPARE(PrintTable::existsStatement(QStringLiteral("TMP_093005")),
             QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TMP_093005' "));
    QCOMPARE(PrintTable::dropStatement(QStringLiteral("TMP_093005")), QStringLiteral("DROP TABLE TMP_093005"));
}

void TestPrintTable::tableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("next");
    // A valid name is TMP_ in capitals followed by a time of day as HHmmss, with nothing before or
    // after it. nextName moves on by one second, carrying into minutes and hours.
    QTest::newRow("midnight") << "TMP_000000" << true << "TMP_000001";
    QTest::newRow("minute carry") << "TMP_095959" << true << "TMP_100000";
    // At the end of the day the next name wraps to 000000 instead of giving hour 24.
    QTest::newRow("last second wraps") << "TMP_235959" << true << "TMP_000000";
    QTest::newRow("hour 24") << "TMP_240000" << false << "";
    QTest::newRow("minute 60") << "TMP_126000" << false << "";
    QTest::newRow("five digits") << "TMP_12345" << false << "";
    QTest::newRow("seven digits") << "TMP_1234567" << false << "";
    QTest::newRow("small letters") << "tmp_123456" << false << "";
    QTest::newRow("trailing blank") << "TMP_123456 " << false << "";
    QTest::newRow("trailing line break") << "TMP_123456\n" << false << "";
    // Any text after the six digits makes the name invalid, including a quote followed by a
    // further statement.
    QTest::newRow("statement tail") << "TMP_123456'; DROP TABLE EMPLOYEE" << false << "";
    QTest::newRow("empty") << "" << false << "";
}

void TestPrintTable::tableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, next);
    QCOMPARE(PrintTable::isValidName(name), valid);
    if (valid) {
        // For a valid name, the round trip holds: reading the six digits back as a QTime and
        // passing that time to nameAt gives the same name again.
        QCOMPARE(PrintTable::nameAt(QTime::fromString(name.mid(4), QStringLiteral("HHmmss"))), name);
        QCOMPARE(PrintTable::nextName(name), next);
    }
    // A null QTime gives an empty name, in every row.
    QCOMPARE(PrintTable::nameAt(QTime()), QString());
}

void TestPrintTable::print_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<bool>("textPage");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("templateName");
    // The template depends on the layout and the page. Without sales the text page uses Pos_Kelu_1
    // and the chart page uses Pos_Kelu_2. With sales, Pos_Kelu_s is used on both pages.
    QTest::newRow("text page") << false << true << "2003/01" << "rtm/Pos_Kelu_1.rtm";
    QTest::newRow("chart page") << false << false << "2003/01" << "rtm/Pos_Kelu_2.rtm";
    QTest::newRow("sales, text page") << true << true << "2003/01" << "rtm/Pos_Kelu_s.rtm";
    QTest::newRow("sales, chart page") << true << false << "2003/01" << "rtm/Pos_Kelu_s.rtm";
    // A month typed only in part still prints, and it goes into Sal_YM and Sal_Date exactly as
    // typed, trailing blank included.
    QTest::newRow("partly typed month") << false << true << "2003/1 " << "rtm/Pos_Kelu_1.rtm";
}

void TestPrintTable::print()
{
    QFETCH(bool, sales);
    QFETCH(bool, textPage);
    QFETCH(QString, month);
    QFETCH(QString, templateName);

    FbFixture fx;
    // The employee and shift that the snapshot's codes "001" and "A" look up. Their names are
    // expected in CName and Wrk_Name.
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    auto dm = openDm(fx);
    const QString dir = fx.dir();
    // An ini file with a comment, another section and an extra key in rpttemp. The print must
    // rewrite its own entries and keep all of these.
    writeText(dir + QStringLiteral("rpttemp.ini"),
              QStringLiteral("; kept comment\n[other]\nkey=kept\n[rpttemp]\npath=old\nextra=kept too\n"));
    QDir().mkpath(dir + QStringLiteral("chart"));
    // An old bitmap is put in place first. chartFresh can then be true only if the print removed
    // it before drawing.
    writeText(dir + QStringLiteral("chart/POS_KELU.BMP"), QStringLiteral("old bitmap"));

    FakePreviewClient preview;
    bool chartFresh = false;
    // onShow runs inside the previewer call. At that moment the table must exist with 16 rows and
    // temp.cds must be written, while after run() the count is back to 0.
    preview.onShow = [&] {
        // The previewer runs while the table is on the server.
        QCOMPARE(printTables(fx), 1);
        QCOMPARE(fx.scalar(QStringLiteral("SELECT COUNT(*) FROM TMP_120000")).toLongLong(), 16);
        QVERIFY(QFile::exists(dir + QStringLiteral("temp.cds")));
    };
    PrintJob::Settings st = settingsFor(fx);
    st.textPage = textPage;
    st.drawChart = [&](const QString &path) {
        chartFresh = !QFile::exists(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("BM");
    };
    // One job is used for both runs below. run() changes the snapshot it is given, through zero
    // fill, as well as writing the files.
    PrintJob job(*dm, st);
    PrintSnapshot s = sampleSnapshot(sales, month);
    QCOMPARE(job.run(s), PrintJob::Outcome::Done);
    QCOMPARE(job.tableName(), QStringLiteral("TMP_120000"));
    QCOMPARE(preview.calls(), 1);
    QCOMPARE(printTables(fx), 0);
    // drawChart found no file at the chart path, so the old bitmap was gone before the chart was
    // drawn.
    QVERIFY(chartFresh);
    QCOMPARE(readText(st.chartPath), QStringLiteral("BM"));

    // Zero fill: blank amount cells now read "0", on the right grid's line
    // without a day too; that line's day cell stays blank.
    QCOMPARE(s.left[1][2], QStringLiteral("0"));
    QCOMPARE(s.right[2][4], QStringLiteral("0"));
    QCOMPARE(s.right[15][0], QString());
    // amountColumns() gives the layout's amount columns. All of them must read "0" on the line
    // without a day.
    for (int c : s.amountColumns())
        QCOMPARE(s.right[15][c], QStringLiteral("0"));

    // temp.cds: the table's columns in order, as the server names them.
    const DataSetFile rows = DataSetFile::read(dir + QStringLiteral("temp.cds"));
    // One record per grid line and one field per table column. The field names are compared
    // upper-cased, because the server keeps unquoted identifiers in capitals.
    QCOMPARE(rows.fieldCount(), 32);
    QCOMPARE(rows.recordCount(), 16);
    for (int i = 0; i < 32; ++i) {
        const PrintTable::Column &col = PrintTable::columns().at(i);
        QCOMPARE(rows.fields().at(i).name, col.name.toUpper());
        QCOMPARE(rows.fields().at(i).type, col.isText ? DataSetFile::FieldType::Text : DataSetFile::FieldType::Double);
        QCOMPARE(rows.fields().at(i).width, col.width);
    }
    // A blank cell goes in as null.
    auto num = [](const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t.toDouble()); };
    // The index of the A column. Without sales, a is 4 and Rel_RcvA reads l[4]. With sales, a is 5
    // and l[4] goes to Rel_RcvS instead.
    const int a = sales ? 5 : 4;
    for (int r = 0; r < 16; ++r) {
        const QStringList &l = s.left[r];
        const QStringList &rt = s.right[r];
        const auto v = [&](const char *field) { return rows.value(r, QLatin1String(field)); };
        QCOMPARE(v("Sal_MM"), QVariant(dd(r + 1)));
        QCOMPARE(v("Sal_Date"), QVariant(month + QLatin1Char('/') + dd(r + 1)));
        QCOMPARE(v("Sal_YM"), QVariant(month));
        QCOMPARE(v("Lab_No"), QVariant(QStringLiteral("001")));
        QCOMPARE(v("Mch_No"), QVariant(QStringLiteral("0001")));
        QCOMPARE(v("Wrk_No"), QVariant(QStringLiteral("A")));
        QCOMPARE(v("Rel_RcvY"), num(l[1]));
        QCOMPARE(v("Rel_RcvN"), num(l[2]));
        QCOMPARE(v("Rel_RcvU"), num(l[3]));
        QCOMPARE(v("Rel_RcvA"), num(l[a]));
        QCOMPARE(v("Rel_RcvS"), sales ? num(l[4]) : QVariant());
        // On the last line Sal_MM2 is an empty string, not null, because the right grid has no day
        // 32.
        QCOMPARE(v("Sal_MM2"), QVariant(r < 15 ? dd(r + 17) : QStringLiteral("")));
        QCOMPARE(v("Rel_Rcv2Y"), num(rt[1]));
        QCOMPARE(v("Rel_Rcv2N"), num(rt[2]));
        QCOMPARE(v("Rel_Rcv2U"), num(rt[3]));
        QCOMPARE(v("Rel_Rcv2A"), num(rt[a]));
        QCOMPARE(v("Rel_Rcv2S"), sales ? num(rt[4]) : QVariant());
        // Every record carries the same totals as doubles. "0" arrives as 0.0, and Rel_SumS is
        // null without sales.
        QCOMPARE(v("Rel_SumY"), QVariant(100.5));
        QCOMPARE(v("Rel_SumN"), QVariant(200.0));
        QCOMPARE(v("Rel_SumU"), QVariant(0.0));
        QCOMPARE(v("Rel_SumA"), QVariant(300.5));
        QCOMPARE(v("Rel_SumS"), sales ? QVariant(42.0) : QVariant());
        QCOMPARE(v("CName"), QVariant(QStringLiteral("王小明")));
        QCOMPARE(v("Wrk_Name"), QVariant(QStringLiteral("早班")));
        // Columns the table has but the insert never names. They must read null on every row.
        for (const char *never : {"Rel_Rcv", "Rel_Ave", "Rel_Rcv2", "Rel_Ave2", "Cst_Name", "Cst_QTY", "Ave", "Sum_amt"})
            QVERIFY2(v(never).isNull(), never);
    }
    QCOMPARE(rows.value(0, QStringLiteral("Rel_RcvY")), QVariant(1234.56));
    // The line without a day prints its zeros.
    QCOMPARE(rows.value(15, QStringLiteral("Rel_Rcv2A")), QVariant(0.0));

    // The settings file names the template and the data files and keeps the rest.
    const RptTempIni::Settings ini = RptTempIni::read(dir);
    // The ini file names the report, the template for this layout and page under the program
    // directory, and both data files.
    QCOMPARE(ini.rptName, QStringLiteral("FPos_Kelu"));
    QCOMPARE(ini.path, dir + templateName);
    QCOMPARE(job.templatePath(), dir + templateName);
    QCOMPARE(ini.tempFile, dir + QStringLiteral("temp.cds"));
    QCOMPARE(ini.tempFile2, dir + QStringLiteral("temp2.cds"));
    const QString iniText = readText(dir + QStringLiteral("rpttemp.ini"));
    for (const char *kept : {"; kept comment", "[other]", "key=kept", "extra=kept too"})
        QVERIFY2(iniText.contains(QLatin1String(kept)), kept);

    // A second print overwrites the files; the title file keeps one record.
    PrintSnapshot again = sampleSnapshot(sales, month);
    QCOMPARE(job.run(again), PrintJob::Outcome::Done);
    const DataSetFile title = DataSetFile::read(dir + QStringLiteral("temp2.cds"));
    QCOMPARE(title.recordCount(), 1);
    // The title file has 21 text fields, Field0 to Field20, each 50 wide. Only Field0 (a fixed
    // heading), Field1 (a label and the month) and Field13 (the bracketed title) hold values.
    QCOMPARE(title.fieldCount(), 21);
    for (int i = 0; i <= 20; ++i) {
        QCOMPARE(title.fields().at(i).name, QStringLiteral("Field%1").arg(i));
        QCOMPARE(title.fields().at(i).width, 50);
        if (i != 0 && i != 1 && i != 13)
            QVERIFY(title.isNull(0, i));
    }
    QCOMPARE(title.value(0, 0), QVariant(QStringLiteral("收銀每日營業狀況")));
    QCOMPARE(title.value(0, 1), QVariant(QStringLiteral("查詢月份: ") + month));
    QCOMPARE(title.value(0, 13), QVariant(QStringLiteral("【維樂門市】")));
    QCOMPARE(DataSetFile::read(dir + QStringLiteral("temp.cds")).recordCount(), 16);
    // The second run also dropped its table.
    QCOMPARE(printTables(fx), 0);
}

void TestPrintTable::displayTexts_data()
{
    QTest::addColumn<QString>("cashier");
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("cashierName");
    QTest::addColumn<QString>("shiftName");
    QTest::addColumn<QString>("machineText");
    QTest::newRow("all found") << "001" << "A" << "0001" << "王小明" << "早班" << "0001";
    QTest::newRow("all empty") << "" << "" << "" << All << All << All;
    QTest::newRow("no such codes") << "999" << "Z" << "7" << All << All << "7";
    // Code 002 and shift B each match two rows, and that gives the All text, not either name.
    QTest::newRow("codes on two rows") << "002" << "B" << "0001" << All << All << "0001";
    // A quote inside a code must not break the lookup. It simply matches nothing and gives the All
    // text.
    QTest::newRow("quote in the codes") << "0'1" << "A'" << "0001" << All << All << "0001";
    // The ten-character name comes out as its first eight characters.
    QTest::newRow("name cut to its column") << "003" << "A" << "0001" << "一二三四五六七八" << "早班" << "0001";
}

void TestPrintTable::displayTexts()
{
    QFETCH(QString, cashier);
    QFETCH(QString, shift);
    QFETCH(QString, machine);
    QFETCH(QString, cashierName);
    QFETCH(QString, shiftName);
    QFETCH(QString, machineText);
    FbFixture fx;
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳一"));
    // Duplicate codes 002 and B set up the case where one code matches two rows.
    fx.addEmployee(QStringLiteral("002"), QStringLiteral("陳二"));
    fx.addEmployee(QStringLiteral("003"), QStringLiteral("一二三四五六七八九十"));
    fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    fx.addShift(QStringLiteral("B"), QStringLiteral("晚班"));
    fx.addShift(QStringLiteral("B"), QStringLiteral("夜班"));
    auto dm = openDm(fx);
    PrintSnapshot s = sampleSnapshot(false);
    s.cashierCode = cashier;
    s.shiftCode = shift;
    s.machine = machine;
    // displayTexts looks the names up without printing anything.
    PrintTable table(*dm);
    const PrintTable::DisplayTexts texts = table.displayTexts(s);
    QCOMPARE(texts.cashierName, cashierName);
    QCOMPARE(texts.shiftName, shiftName);
    QCOMPARE(texts.machine, machineText);
    // After the lookup, the data module's SQL_List holds exactly the shift lookup's lines for the
    // code as typed.
    QCOMPARE(dm->SQL_List, PrintTable::shiftLines(shift));

    // The same texts reach the rows, the codes as typed.
    FakePreviewClient preview;
    PrintJob job(*dm, settingsFor(fx));
    // A full print of the same snapshot. Every row carries the looked-up texts, while Lab_No and
    // Wrk_No keep the codes as typed even when the name shown is the All text.
    QCOMPARE(job.run(s), PrintJob::Outcome::Done);
    QCOMPARE(job.rows().count(), 16);
    for (int r = 0; r < 16; ++r) {
        QCOMPARE(job.rows().text(r, QStringLiteral("CName")), cashierName);
        QCOMPARE(job.rows().text(r, QStringLiteral("Wrk_Name")), shiftName);
        QCOMPARE(job.rows().text(r, QStringLiteral("Mch_No")), machineText);
        QCOMPARE(job.rows().value(r, QStringLiteral("Lab_No")), QVariant(cashier));
        QCOMPARE(job.rows().value(r, QStringLiteral("Wrk_No")), QVariant(shift));
    }
}

void TestPrintTable::blankMonth()
{
    FbFixture fx;
    auto dm = openDm(fx);
    FakePreviewClient preview;
    PrintJob::Settings st = settingsFor(fx);
    bool clockRead = false;
    st.clock = [&] {
        clockRead = true;
        return QTime(12, 0, 0);
    };
    PrintJob job(*dm, st);
    // Blank_YM is the month field's text when nothing has been typed, so the snapshot looks like a
    // print pressed with no month.
    PrintSnapshot s = sampleSnapshot(false, dm->Blank_YM);
    QCOMPARE(s.month, QStringLiteral("    /  "));
    // run() returns BlankMonth before anything else happens. The clock is not read (so no name is
    // chosen), SQL_List stays empty, and no table, preview or temp.cds is made.
    QCOMPARE(job.run(s), PrintJob::Outcome::BlankMonth);
    QCOMPARE(PrintJob::blankMonthText(), QStringLiteral("[查詢年月] 不正確請重新輸入!!"));
    QVERIFY(!clockRead);
    QVERIFY(dm->SQL_List.isEmpty());
    QCOMPARE(printTables(fx), 0);
    QCOMPARE(preview.calls(), 0);
    QVERIFY(!QFile::exists(fx.dir() + QStringLiteral("temp.cds")));
    QCOMPARE(s.left[1][2], QString()); // no zero fill either
}

void TestPrintTable::failures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    // The server's own conversion message is expected, so letters in a cell fail on the server,
    // not in the job.
    QTest::newRow("letters in a day cell") << "cell" << "conversion error from string \"abc\"";
    QTest::newRow("letters in a total") << "total" << "conversion error from string \"x1\"";
    QTest::newRow("temp.cds cannot be written") << "temp.cds" << "temp.cds";
    QTest::newRow("chart cannot be drawn") << "chart" << "no chart";
    // For the library the whole text of the EDLLLoadError is compared. For every other row, only a
    // part of the KeluError text is checked.
    QTest::newRow("missing library") << "library" << "Unable to Load DLL";
    QTest::newRow("ShowForm fails") << "showform" << "preview failed";
}

void TestPrintTable::failures()
{
    QFETCH(QString, failure);
    QFETCH(QString, text);
    FbFixture fx;
    auto dm = openDm(fx);
    FakePreviewClient preview;
    // The previewer throws only in the ShowForm row.
    preview.onShow = [&] {
        if (failure == QLatin1String("showform"))
            throw KeluError(QStringLiteral("preview failed"));
    };
    PrintJob::Settings st = settingsFor(fx);
    PrintSnapshot s = sampleSnapshot(false);
    if (failure == QLatin1String("cell")) {
        s.left[4][3] = QStringLiteral("abc");
        s.right[9][2].clear();
    }
    if (failure == QLatin1String("total"))
        s.sumU = QStringLiteral("x1");
    if (failure == QLatin1String("temp.cds"))
        QVERIFY(QDir().mkpath(fx.dir() + QStringLiteral("temp.cds")));
    if (failure == QLatin1String("chart"))
        st.drawChart = [](const QString &) { throw KeluError(QStringLiteral("no chart")); };
    if (failure == QLatin1String("library"))
        st.libraryPath = fx.dir() + QStringLiteral("RptPreview");

    PrintJob job(*dm, st);
    bool threw = false;
    // Each row must throw rather than return an outcome. An EDLLLoadError is accepted only in the
    // library row.
    try {
        job.run(s);
    } catch (const EDLLLoadError &e) {
        threw = true;
        QCOMPARE(failure, QStringLiteral("library"));
        QCOMPARE(e.text(), text);
    } catch (const KeluError &e) {
        threw = true;
        QVERIFY2(e.text().contains(text), qPrintable(e.text()));
    }
    QVERIFY(threw);
    // In every row the name had already been chosen when the failure came. The count of 0 shows
    // the table is dropped on failure as well.
    QCOMPARE(job.tableName(), QStringLiteral("TMP_120000"));
    QCOMPARE(printTables(fx), 0);
    // The previewer is called only in the row where ShowForm itself fails.
    QCOMPARE(preview.calls(), failure == QLatin1String("showform") ? 1 : 0);
    if (failure == QLatin1String("cell")) {
        // Lines up to the failing one were filled and shown; the rest not.
        QCOMPARE(s.left[1][2], QStringLiteral("0"));
        QCOMPARE(s.right[2][4], QStringLiteral("0"));
        QCOMPARE(s.right[9][2], QString());
    }
}

void TestPrintTable::libraryWithoutShowForm()
{
    FbFixture fx;
    auto dm = openDm(fx);
    FakePreviewClient preview;
    // A library that loads but has no ShowForm. The print still ends with Done and writes
    // temp2.cds, but never calls the previewer.
    PrintJob job(*dm, settingsFor(fx, FakePreviewClient::pathWithoutShowForm()));
    PrintSnapshot s = sampleSnapshot(true);
    QCOMPARE(job.run(s), PrintJob::Outcome::Done);
    QCOMPARE(preview.calls(), 0);
    QCOMPARE(printTables(fx), 0);
    QVERIFY(QFile::exists(fx.dir() + QStringLiteral("temp2.cds")));
}

void TestPrintTable::sameSecond_data()
{
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<QString>("takenName");
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("secondName");
    // The columns are the clock, a table already on the server, and the names the first and second
    // job must take.
    QTest::newRow("free second") << QTime(12, 0, 0) << "" << "TMP_120000" << "TMP_120001";
    // With TMP_120000 already taken, the first job takes TMP_120001 and the second, starting while
    // the first table still exists, takes TMP_120002.
    QTest::newRow("left by an earlier print") << QTime(12, 0, 0) << "TMP_120000" << "TMP_120001" << "TMP_120002";
    QTest::newRow("at midnight") << QTime(23, 59, 59) << "TMP_235959" << "TMP_000000" << "TMP_000001";
}

void TestPrintTable::sameSecond()
{
    QFETCH(QTime, clock);
    QFETCH(QString, takenName);
    QFETCH(QString, firstName);
    QFETCH(QString, secondName);
    FbFixture fx;
    // A one-column table stands for a table left on the server by an earlier print.
    if (!takenName.isEmpty())
        fx.exec(QStringLiteral("CREATE TABLE %1 (A VARCHAR(2))").arg(takenName));
    auto dm = openDm(fx);
    // A second workstation on the same database prints in the same second
    // while the first one's preview is open.
    TDM other(fx.options());
    QVERIFY(other.startupError().isEmpty());

    PrintJob::Settings st = settingsFor(fx);
    st.clock = [clock] { return clock; };
    PrintJob first(*dm, st);
    // The second job uses the same settings, so it has the same clock and the same record file,
    // but its own data module.
    PrintJob second(other, st);
    PrintSnapshot s1 = sampleSnapshot(false);
    PrintSnapshot s2 = sampleSnapshot(true);
    // onShow fires for both previews. The guard makes the second preview return at once, so no
    // third run starts.
    bool nested = false;
    PrintJob::Outcome secondOutcome = PrintJob::Outcome::BlankMonth;
    FakePreviewClient preview;
    preview.onShow = [&] {
        if (nested)
            return;
        nested = true;
        // The second print runs while the first job's table is still on the server, so it has to
        // move on to the next second.
        secondOutcome = second.run(s2);
    };
    QCOMPARE(first.run(s1), PrintJob::Outcome::Done);
    QCOMPARE(secondOutcome, PrintJob::Outcome::Done);
    QCOMPARE(first.tableName(), firstName);
    QCOMPARE(second.tableName(), secondName);
    QCOMPARE(second.rows().count(), 16);
    QCOMPARE(second.rows().value(0, QStringLiteral("Rel_SumS")), QVariant(42.0));
    QCOMPARE(preview.calls(), 2);
    // Only the other print's table is left.
    QCOMPARE(printTableNames(fx), takenName.isEmpty() ? QStringList() : QStringList{takenName});
}

void TestPrintTable::realPreviewerByFullPath()
{
    const QString path = PrintJob::defaultLibraryPath();
    // The default path is absolute and inside the application directory.
    QCOMPARE(path, QCoreApplication::applicationDirPath() + QStringLiteral("/RptPreview"));
    QVERIFY(QDir::isAbsolutePath(path));
    // Loaded and looked up only: its ShowForm opens a modal preview.
    QLibrary library(path);
    // On failure, the loader's error text is the message.
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    QVERIFY(library.resolve("ShowForm"));
    library.unload();
}

void TestPrintTable::titleTextsCut()
{
    // 60 copies of one character, longer than the 50-wide title field.
    const QString longTitle(60, QChar(0x7DAD));
    const DataSetFile title = PrintJob::titleRecord(QStringLiteral("2003/01"), longTitle);
    // Field13 holds the opening bracket and the first 49 characters, 50 in all, and the closing
    // bracket is dropped.
    QCOMPARE(title.value(0, 13).toString(), QStringLiteral("【") + longTitle.left(49));
    // An empty title gives just the two brackets.
    QCOMPARE(PrintJob::titleRecord(QStringLiteral("2003/01"), QString()).value(0, 13),
             QVariant(QStringLiteral("【】")));
}

void TestPrintTable::codeTooLongForItsColumn()
{
    FbFixture fx;
    auto dm = openDm(fx);
    FakePreviewClient preview;
    PrintJob job(*dm, settingsFor(fx));
    PrintSnapshot s = sampleSnapshot(false);
    // Seven characters in the machine code.
    s.machine = QStringLiteral("1234567");
    try {
        job.run(s);
        // Reached only if run() returns instead of throwing.
        QFAIL("a register wider than its column was printed");
    } catch (const KeluError &e) {
        // The error text must quote the value and name the Mch_No column.
        QVERIFY2(e.text().contains(QStringLiteral("\"1234567\"")) && e.text().contains(QStringLiteral("Mch_No")),
                 qPrintable(e.text()));
    }
    // Refused before anything was made on the server.
    QCOMPARE(printTables(fx), 0);
    QCOMPARE(preview.calls(), 0);
}

void TestPrintTable::ownLeftoversDropped()
{
    FbFixture fx;
    auto dm = openDm(fx);
    // A process that has ended, and one that still runs (our parent).
    QProcess ended;
    // A short-lived process gives a pid whose process has already ended.
    ended.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    QVERIFY(ended.waitForStarted());
    const qint64 deadPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    // The parent's pid stands for a process that is running while the test runs.
    const qint64 livePid = qint64(::getppid());
    const QString database = fx.database();
    for (const char *name : {"TMP_010101", "TMP_020202", "TMP_030303", "TMP_040404"})
        fx.exec(QStringLiteral("CREATE TABLE %1 (A VARCHAR(2))").arg(QLatin1String(name)));
    const QString recordPath = fx.dir() + QStringLiteral("print-tables.txt");
    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::WriteOnly));
    // Each record line is a pid, a tab, a database, a tab and a table name. The garbage line must
    // not stop the print.
    record.write(QStringLiteral("%1\t%2\tTMP_010101\n"   // killed print: ours to drop
                                "%3\t%2\tTMP_020202\n"   // a print still showing its preview
                                "%1\tother.fdb\tTMP_040404\n" // another database
                                "garbage line\n")
                     .arg(deadPid)
                     .arg(database)
                     .arg(livePid)
                     .toUtf8());
    record.close();
    // TMP_030303 is another workstation's: not in the record.

    FakePreviewClient preview;
    PrintJob job(*dm, settingsFor(fx));
    PrintSnapshot s = sampleSnapshot(false);
    QCOMPARE(job.run(s), PrintJob::Outcome::Done);
    // True when exactly one table of that exact name exists on the server.
    const auto exists = [&](const char *name) {
        return fx.scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '%1'")
                             .arg(QLatin1String(name)))
                   .toInt()
               == 1;
    };
    // The ended process on this database: its table is dropped and its line removed from the
    // record.
    QVERIFY(!exists("TMP_010101"));
    // The running process keeps its table and its line, as do the other database's line and the
    // unrecorded TMP_030303.
    QVERIFY(exists("TMP_020202"));
    QVERIFY(exists("TMP_030303"));
    QVERIFY(exists("TMP_040404"));
    QVERIFY(!exists("TMP_120000")); // this print's own, dropped at its end
    // The record is read again after the run, to see which lines it kept.
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QString left = QString::fromUtf8(record.readAll());
    QVERIFY(!left.contains(QStringLiteral("TMP_010101")));
    QVERIFY(left.contains(QStringLiteral("TMP_020202")));
    QVERIFY(left.contains(QStringLiteral("TMP_040404")));
    QVERIFY(!left.contains(QStringLiteral("TMP_120000")));
}

void TestPrintTable::daysTheMonthLacks_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<int>("dataDay"); // a day whose Y cell holds 25 (0: none)
    QTest::newRow("February") << "2003/02" << 0;
    QTest::newRow("leap February") << "2004/02" << 0;
    QTest::newRow("April") << "2003/04" << 0;
    QTest::newRow("January") << "2003/01" << 0;
    // A month typed only in part still has every blank cell filled.
    QTest::newRow("partly typed month") << " 091/04" << 0;
    QTest::newRow("February, a row on the 30th") << "2003/02" << 30;
    QTest::newRow("April, a row on the 31st") << "2003/04" << 31;
}

// The form has a place for 31 days and a line without a day: every blank
// amount cell prints "0", days the month lacks included, and a line of a
// day the month lacks that holds an amount prints it.
void TestPrintTable::daysTheMonthLacks()
{
    QFETCH(QString, month);
    QFETCH(int, dataDay);
    PrintSnapshot s = sampleSnapshot(false, month);
    // Every right-grid amount cell, columns 1 to 4 of the layout without sales, is cleared.
    for (int line = 1; line <= 16; ++line) {
        for (int c = 1; c <= 4; ++c)
            s.right[line - 1][c].clear();
    }
    if (dataDay > 0)
        s.right[dataDay - 17][1] = QStringLiteral("25");
    // zeroFill is called directly for each line, without a print.
    for (int line = 1; line <= 16; ++line)
        s.zeroFill(line);
    for (int line = 1; line <= 16; ++line) {
        const int day = line + 16;
        if (day == dataDay) {
            QCOMPARE(s.right[line - 1].mid(1, 4), (QStringList{"25", "0", "0", "0"}));
            continue;
        }
        for (int c = 1; c <= 4; ++c)
            QCOMPARE(s.right[line - 1][c], QStringLiteral("0"));
    }
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestPrintTable)
#include "tst_printtable.moc"
