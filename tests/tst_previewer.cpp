// The report previewer: templates rendered from the hand-off files, and the
// shared library the program loads.
#include "cdsfile.h"
#include "rptpreview.h"
#include "keluerror.h"
#include "report.h"
#include "reporttemplate.h"
#include "rpttempini.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The print rows as the server hands them back: its column names in upper
// case, the print table's columns in order, 16 rows. Day d (1..31) has
// Y = d * 1000 + 0.25, N = d * 10, U = -d, S = d * 7.5 and A = Y + N + U.
DataSetFile printRows(bool sales)
{
    DataSetFile ds;
    const auto text = [&](const char *name, int width) { ds.addTextField(QLatin1String(name), width); };
    const auto num = [&](const char *name) { ds.addDoubleField(QLatin1String(name)); };
    // Fields are added in the print table's column order with the server's upper-case names, so
    // the templates can refer to them by position or name.
    text("SAL_DATE", 10), text("LAB_NO", 6), text("MCH_NO", 6), text("WRK_NO", 6), text("SAL_YM", 10),
        text("SAL_MM", 2);
    num("REL_RCVY"), num("REL_RCVN"), num("REL_RCVU"), num("REL_RCVA"), num("REL_RCVS"), num("REL_RCV"),
        num("REL_AVE");
    text("SAL_MM2", 2);
    num("REL_RCV2Y"), num("REL_RCV2N"), num("REL_RCV2U"), num("REL_RCV2A"), num("REL_RCV2S"), num("REL_RCV2"),
        num("REL_AVE2");
    num("REL_SUMY"), num("REL_SUMN"), num("REL_SUMU"), num("REL_SUMA"), num("REL_SUMS");
    text("CNAME", 8), text("WRK_NAME", 30), text("CST_NAME", 30), text("CST_QTY", 8), text("AVE", 8),
        text("SUM_AMT", 8);

    const auto y = [](int d) { return d * 1000 + 0.25; };
    const auto n = [](int d) { return d * 10.0; };
    const auto u = [](int d) { return -double(d); };
    const auto s = [](int d) { return d * 7.5; };
    const auto a = [&](int d) { return y(d) + n(d) + u(d); };
    // Month totals over all 31 days are put into every row. The sum of 1 to 31 is 496, so sy =
    // 496000 + 31 × 0.25 = 496007.75, sn = 4960, su = -496, ss = 3720, and sa = 500471.75.
    double sy = 0, sn = 0, su = 0, ss = 0, sa = 0;
    for (int d = 1; d <= 31; ++d)
        sy += y(d), sn += n(d), su += u(d), ss += s(d), sa += a(d);

    for (int line = 1; line <= 16; ++line) {
        const int r = ds.appendRecord();
        const QString day = QStringLiteral("%1").arg(line, 2, 10, QLatin1Char('0'));
        const int right = line + 16;
        const bool hasRight = right <= 31;
        const auto set = [&](const char *field, const QVariant &v) { ds.setValue(r, QLatin1String(field), v); };
        set("SAL_DATE", QStringLiteral("2003/01/") + day);
        set("LAB_NO", QStringLiteral("001"));
        set("MCH_NO", QStringLiteral("全  部"));
        set("WRK_NO", QStringLiteral("A"));
        set("SAL_YM", QStringLiteral("2003/01"));
        set("SAL_MM", day);
        set("REL_RCVY", y(line)), set("REL_RCVN", n(line)), set("REL_RCVU", u(line)), set("REL_RCVA", a(line));
        set("SAL_MM2", hasRight ? QString::number(right) : QString());
        set("REL_RCV2Y", hasRight ? y(right) : 0.0), set("REL_RCV2N", hasRight ? n(right) : 0.0);
        set("REL_RCV2U", hasRight ? u(right) : 0.0), set("REL_RCV2A", hasRight ? a(right) : 0.0);
        set("REL_SUMY", sy), set("REL_SUMN", sn), set("REL_SUMU", su), set("REL_SUMA", sa);
        // The S fields are filled only for the sales template. Otherwise they stay as appendRecord
        // left them.
        if (sales) {
            set("REL_RCVS", s(line)), set("REL_RCV2S", hasRight ? s(right) : 0.0), set("REL_SUMS", ss);
        }
        set("CNAME", QStringLiteral("王小明"));
        set("WRK_NAME", QStringLiteral("早班"));
    }
    return ds;
}

DataSetFile titleRecord()
{
    DataSetFile ds;
    // The fields run from Field0 to Field20, 21 in all. The badTemplate case that asks for Field21
    // relies on the count ending there.
    for (int i = 0; i <= 20; ++i)
        ds.addTextField(QStringLiteral("Field%1").arg(i), 50);
    const int r = ds.appendRecord();
    ds.setValue(r, 0, QStringLiteral("收銀每日營業狀況"));
    ds.setValue(r, 1, QStringLiteral("查詢月份: 2003/01"));
    ds.setValue(r, 13, QStringLiteral("【測試商店】"));
    return ds;
}

// A small bar picture standing in for the chart bitmap; tall, so that only
// the height cap keeps the chart page on one sheet.
QString writeChart(const QString &dir)
{
    // 31 bars of width 8 on an 11-pixel step end at x = 6 + 30 × 11 + 8 = 344, inside the
    // 364-pixel width. Each bar's bottom sits at y = 292.
    QImage image(364, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int i = 0; i < 31; ++i)
        p.fillRect(6 + i * 11, 290 - i * 9, 8, i * 9 + 2, i % 2 ? Qt::red : Qt::blue);
    p.end();
    const QString path = dir + QStringLiteral("POS_KELU.BMP");
    image.save(path, "BMP");
    return path;
}

// The hand-off as the program leaves it: rtm/, rpttemp.ini, temp.cds, temp2.cds.
void writeHandOff(const QString &dir, const QString &templateName, bool sales)
{
    QDir().mkpath(dir + QStringLiteral("rtm"));
    const QString tmpl = dir + QStringLiteral("rtm/") + templateName;
    // QFile::copy does not overwrite an existing file, so a template left by an earlier call is
    // removed first.
    QFile::remove(tmpl);
    // A failing QVERIFY here returns only from this helper. The calling test still records the
    // failure.
    QVERIFY(QFile::copy(QStringLiteral(KELU_SOURCE_DIR "/rtm/") + templateName, tmpl));
    printRows(sales).write(dir + QStringLiteral("temp.cds"));
    titleRecord().write(dir + QStringLiteral("temp2.cds"));
    // The ini names the form, the template path, the row data file, and the title file, in that
    // order.
    RptTempIni::write(dir, {QStringLiteral("FPos_Kelu"), tmpl, dir + QStringLiteral("temp.cds"),
                            dir + QStringLiteral("temp2.cds")});
}

QString run(const QString &program, const QStringList &args)
{
    QProcess proc;
    proc.start(program, args);
    // A timeout after 60 seconds, a failed start, or a nonzero exit all yield an empty string.
    // Callers treat empty output as a failure.
    if (!proc.waitForFinished(60000) || proc.exitCode() != 0)
        return QString();
    return QString::fromUtf8(proc.readAllStandardOutput());
}

// pdftotext's text in NFKC (it may give Kangxi radicals for 日 and the
// like), with each run of blanks made one blank.
QString pdfText(const QString &pdf)
{
    QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    text = text.normalized(QString::NormalizationForm_KC);
    // Collapsing blanks makes the checks independent of the layout's column spacing. For example,
    // the machine number "全  部" with two spaces becomes "全 部", which is what renders expects.
    text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    return text;
}

QString dirOf(const QTemporaryDir &tmp)
{
    // The trailing slash lets every caller build paths by plain concatenation, as in dir +
    // "temp.cds".
    return tmp.path() + QLatin1Char('/');
}

} // namespace

class TestPreviewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatNumber_data();
    void formatNumber();
    void renders_data();
    void renders();
    void usesTheMingFont();
    void missingChartIsNoted();
    void badTemplate_data();
    void badTemplate();
    void missingHandOffFiles();
    void libraryLoadsByFullPath();
};

void TestPreviewer::initTestCase()
{
    // Skipping in initTestCase skips every test in the class, including those that do not call
    // pdftotext themselves.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
}

void TestPreviewer::formatNumber_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Null gives an empty string and negative zero prints without a sign. Binary noise is trimmed:
    // 7.7700000000000005 becomes 7.77, and 0.1 + 0.2 (0.30000000000000004) becomes 0.3. Large
    // values print without an exponent, and a 15-digit value keeps every digit.
    QTest::newRow("null") << QVariant() << QString();
    QTest::newRow("zero") << QVariant(0.0) << QStringLiteral("0");
    QTest::newRow("negative zero") << QVariant(-0.0) << QStringLiteral("0");
    QTest::newRow("integer") << QVariant(1234567.0) << QStringLiteral("1234567");
    QTest::newRow("negative") << QVariant(-12.5) << QStringLiteral("-12.5");
    QTest::newRow("binary noise") << QVariant(7.7700000000000005) << QStringLiteral("7.77");
    QTest::newRow("0.1 + 0.2") << QVariant(0.1 + 0.2) << QStringLiteral("0.3");
    QTest::newRow("1e15") << QVariant(1e15) << QStringLiteral("1000000000000000");
    QTest::newRow("15 digits") << QVariant(123456789012.345) << QStringLiteral("123456789012.345");
}

void TestPreviewer::formatNumber()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(Report::formatNumber(value), text);
}

void TestPreviewer::renders_data()
{
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<bool>("sales");
    QTest::addColumn<bool>("chart");
    // Only Pos_Kelu_2 is expected to embed the picture, and only Pos_Kelu_s prints the sales
    // column. The sales flag also decides whether printRows fills the S fields.
    QTest::newRow("text page") << QStringLiteral("Pos_Kelu_1.rtm") << false << false;
    QTest::newRow("chart page") << QStringLiteral("Pos_Kelu_2.rtm") << false << true;
    QTest::newRow("sales column") << QStringLiteral("Pos_Kelu_s.rtm") << true << false;
}

void TestPreviewer::renders()
{
    QFETCH(QString, templateName);
    QFETCH(bool, sales);
    QFETCH(bool, chart);
    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    writeHandOff(dir, templateName, sales);
    const QString pdf = dir + QStringLiteral("report.pdf");
    // The chart path is given for every row, yet the image count below must match the chart
    // column. Templates without a chart therefore must leave the bitmap out.
    Report::fromHandOff(dir, writeChart(dir)).writePdf(pdf);

    const QString text = pdfText(pdf);
    QVERIFY2(!text.isEmpty(), "pdftotext gave nothing");
    const auto has = [&](const QString &s) { return text.contains(s); };
    QVERIFY2(has(QStringLiteral("【測試商店】")), qPrintable(text));
    QVERIFY(has(QStringLiteral("收銀每日營業狀況")));
    QVERIFY(has(QStringLiteral("查詢月份: 2003/01")));
    QVERIFY(has(QStringLiteral("收款人員:王小明")));
    QVERIFY(has(QStringLiteral("班別:早班")));
    QVERIFY(has(QStringLiteral("機號:全 部")));
    // NFKC turns the full-width Ｙ into Y.
    QVERIFY(has(QStringLiteral("日 Y 金額 N 金額 U 金額")));
    // The sales heading must appear exactly when the sales template is used, never otherwise.
    QCOMPARE(has(QStringLiteral("銷售金額")), sales);
    if (sales) {
        // Day 16 beside the blank sixteenth line of the right half, day 31.
        QVERIFY2(has(QStringLiteral("16 16000.25 160 -16 120 16144.25 0 0 0 0 0")), qPrintable(text));
        QVERIFY(has(QStringLiteral("31 31000.25 310 -31 232.5 31279.25")));
        QVERIFY(has(QStringLiteral("合計 496007.75 4960 -496 3720 500471.75")));
    } else {
        QVERIFY2(has(QStringLiteral("16 16000.25 160 -16 16144.25 0 0 0 0")), qPrintable(text));
        QVERIFY(has(QStringLiteral("31 31000.25 310 -31 31279.25")));
        QVERIFY(has(QStringLiteral("合計 496007.75 4960 -496 500471.75")));
        // Each line holds a day of both halves.
        QVERIFY(has(QStringLiteral("01 1000.25 10 -1 1009.25 17 17000.25 170 -17 17153.25")));
    }

    const QString images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    // Two heading lines, then one line per image.
    QCOMPARE(images.trimmed().split(QLatin1Char('\n')).size() > 2, chart);
    const QString pages = run(QStringLiteral("pdfinfo"), {pdf});
    // Every template must fit on one A4 page, including the chart page with its tall picture.
    QVERIFY2(pages.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(pages));
    QVERIFY2(pages.contains(QStringLiteral("(A4)")), qPrintable(pages));
}

void TestPreviewer::usesTheMingFont()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdffonts")).isEmpty())
        QSKIP("pdffonts is not installed");
    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    writeHandOff(dir, QStringLiteral("Pos_Kelu_1.rtm"), false);
    const QString pdf = dir + QStringLiteral("report.pdf");
    Report::fromHandOff(dir, QString()).writePdf(pdf);
    const QString fonts = run(QStringLiteral("pdffonts"), {pdf});
    // 細明體 itself is a Windows font; here its Ming fallback stands in.
    QVERIFY2(fonts.contains(QStringLiteral("UMing")) || fonts.contains(QStringLiteral("MingLiU")), qPrintable(fonts));
}

void TestPreviewer::missingChartIsNoted()
{
    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    writeHandOff(dir, QStringLiteral("Pos_Kelu_2.rtm"), false);
    const QString pdf = dir + QStringLiteral("report.pdf");
    // A chart path that does not exist must not fail the report. The chart page prints a note in
    // place of the image and still prints the grid and totals.
    Report::fromHandOff(dir, dir + QStringLiteral("none.bmp")).writePdf(pdf);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("無圖表")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("合計 496007.75")));
}

void TestPreviewer::badTemplate_data()
{
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown directive") << QStringLiteral("title | x\n\nbanner | y\n")
                                       << QStringLiteral("line 3: unknown directive \"banner\"");
    QTest::newRow("column without grid") << QStringLiteral("column | 日 | Sal_MM | Sal_MM2\n")
                                         << QStringLiteral("line 1: \"column\" must follow \"grid\"");
    QTest::newRow("bad paper") << QStringLiteral("page | A9 | portrait | 12\ntitle | x\n")
                               << QStringLiteral("line 1: unknown paper size \"A9\"");
    QTest::newRow("grid without columns") << QStringLiteral("# none\ngrid\ntitle | x\n")
                                          << QStringLiteral("line 2: the grid has no columns");
    QTest::newRow("totals without totals")
        << QStringLiteral("grid\ncolumn | 日 | Sal_MM | Sal_MM2\ntotals | 合計\n")
        << QStringLiteral("line 3: \"totals\" needs a grid with total fields");
    QTest::newRow("unknown field") << QStringLiteral("grid\ncolumn | 日 | Sal_MM | Sal_MM3\n")
                                   << QStringLiteral("line 2: the data file has no field Sal_MM3");
    QTest::newRow("unknown title field") << QStringLiteral("title | {title.Field21}\n")
                                         << QStringLiteral("line 1: the title record has no field Field21");
    QTest::newRow("unknown placeholder") << QStringLiteral("text | {when}\n")
                                         << QStringLiteral("line 1: unknown placeholder {when}");
    // A template with only a comment has no line to blame, so its message carries no line number.
    QTest::newRow("empty") << QStringLiteral("# nothing\n") << QStringLiteral("the template prints nothing");
}

void TestPreviewer::badTemplate()
{
    QFETCH(QString, templateText);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    writeHandOff(dir, QStringLiteral("Pos_Kelu_1.rtm"), false);
    // The copied template is overwritten in place, so rpttemp.ini still points at it.
    QFile file(dir + QStringLiteral("rtm/Pos_Kelu_1.rtm"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(templateText.toUtf8());
    file.close();
    try {
        Report::fromHandOff(dir, QString());
        // QFAIL is reached only if fromHandOff returned without throwing.
        QFAIL("a bad template was accepted");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(error), qPrintable(e.text()));
    }
}

void TestPreviewer::missingHandOffFiles()
{
    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    // A fresh temporary directory has no rpttemp.ini, so the first failure happens before any data
    // file is looked at.
    QVERIFY_THROWS_EXCEPTION(KeluError, Report::fromHandOff(dir, QString())); // no rpttemp.ini
    writeHandOff(dir, QStringLiteral("Pos_Kelu_1.rtm"), false);
    QVERIFY(QFile::remove(dir + QStringLiteral("temp2.cds")));
    try {
        Report::fromHandOff(dir, QString());
        QFAIL("a missing title file was accepted");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("temp2.cds does not exist")), qPrintable(e.text()));
    }
    // With both the template and temp2.cds now missing, the message must still name the template.
    QVERIFY(QFile::remove(dir + QStringLiteral("rtm/Pos_Kelu_1.rtm")));
    try {
        Report::fromHandOff(dir, QString());
        QFAIL("a missing template was accepted");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("Pos_Kelu_1.rtm does not exist")), qPrintable(e.text()));
    }
}

void TestPreviewer::libraryLoadsByFullPath()
{
    // The library is loaded by its full build path, not found through a search path.
    QLibrary lib(QStringLiteral(KELU_BIN_DIR "/RptPreview"));
    QVERIFY2(lib.load(), qPrintable(lib.errorString()));
    QVERIFY(lib.resolve("ShowForm"));
    // From the calls below, the arguments are the hand-off directory, the chart path and the
    // target PDF. The result is 0 on success, 1 for a null directory, and 2 when the report cannot
    // be made or written.
    const auto render = reinterpret_cast<RenderPdfFunction>(lib.resolve("RptPreview_RenderPdf"));
    QVERIFY(render);
    // The renderer inside stays private to the library.
    QVERIFY(!lib.resolve("_ZNK6Report4htmlEdd"));
    QVERIFY(!lib.resolve("_ZN11DataSetFile4readERK7QString"));

    QTemporaryDir tmp;
    const QString dir = dirOf(tmp);
    writeHandOff(dir, QStringLiteral("Pos_Kelu_1.rtm"), false);
    const QString pdf = dir + QStringLiteral("dl.pdf");
    QCOMPARE(render(dir.toUtf8().constData(), nullptr, pdf.toUtf8().constData()), 0);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("31 31000.25 310 -31 31279.25")), qPrintable(text));

    // A report that cannot be made leaves the older file as it was.
    const QByteArray before = [&pdf] { QFile f(pdf); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();
    // A directory with no hand-off files gives 2, and the earlier PDF must stay byte-identical.
    QCOMPARE(render(tmp.filePath(QStringLiteral("nowhere")).toUtf8().constData(), "", pdf.toUtf8().constData()), 2);
    QFile again(pdf);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), before);
    const QString unwritable = dir + QStringLiteral("no/such/folder/x.pdf");
    // A target in a missing folder also gives 2 and creates no file.
    QCOMPARE(render(dir.toUtf8().constData(), nullptr, unwritable.toUtf8().constData()), 2);
    QVERIFY(!QFile::exists(unwritable));
    // A null directory is rejected with 1, kept apart from the 2 returned for reports that fail.
    QCOMPARE(render(nullptr, nullptr, pdf.toUtf8().constData()), 1);
    // Nothing half-written is left beside the target either.
    QCOMPARE(QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
    // Unloading must succeed after all the calls above.
    QVERIFY(lib.unload());
}

// Unlike the view tests' GUI-less main, this main creates a GUI application for the painting and
// font code.
QTEST_MAIN(TestPreviewer)
#include "tst_previewer.moc"
