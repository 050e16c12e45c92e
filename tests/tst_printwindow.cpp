// Printing from the main window: what the print button reads from the
// controls, what it leaves on screen, the template per page, the chart
// bitmap, and the messages (always after the print table is dropped).
#include "cdsfile.h"
#include "daychart.h"
#include "fakepreview/fakepreviewclient.h"
#include "windowharness.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "rpttempini.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QChartView>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

// The same text the window tests expect for an empty machine code and shift.
const QString All = QStringLiteral("全  部");

QString dd(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }


void setCell(QTableWidget *grid, int row, int column, const QString &text)
{
    TFPos_Kelu::gridCell(grid, row, column)->setText(text);
}

// A started program whose print goes to the fake previewer and writes its
// bitmap into the fixture's directory.
struct Program : WindowHarness
{
    // Runs before the window starts. It points the print at the fake previewer, puts the bitmap
    // under the fixture's directory and fixes the clock so the first table name is TMP_120000.
    void prepare(TFPos_Kelu &window) override
    {
        window.PreviewerLibrary = FakePreviewClient::path();
        window.ChartBitmapPath = fx.dir() + QStringLiteral("bmp/POS_KELU.BMP");
        window.PrintClock = [] { return QTime(12, 0, 0); };
    }

    // What a search would have left: amounts in every cell but a few blank
    // ones, the totals, the inputs, and the print button enabled.
    void fillAsAfterSearch(bool sales)
    {
        auto *ui = w->ui;
        // The layout is switched only when it differs, and then the radio box's click handler runs
        // after setChecked, as a click would.
        if (sales != ui->bsSkinCheckRadioBox1->isChecked()) {
            ui->bsSkinCheckRadioBox1->setChecked(sales);
            w->bsSkinCheckRadioBox1Click();
        }
        const int last = sales ? 5 : 4;
        for (int r = 1; r <= 16; ++r) {
            for (int c = 1; c <= last; ++c) {
                setCell(ui->P1SG, r, c, QString::number(r * 10 + c));
                setCell(ui->P2SG, r, c, r <= 15 ? QString::number(r * 100 + c) : QString());
            }
        }
        // Two blank amount cells that the print must turn into "0" on screen.
        setCell(ui->P1SG, 2, 3, QString());
        setCell(ui->P2SG, 5, 1, QString());
        // The totals. The print test expects Edit7's 22.5 in Rel_SumN, Edit9's 66.5 in Rel_SumA
        // and Edit1's 7 in Rel_SumS, with Edit1 filled only for sales.
        ui->Edit6->setText(QStringLiteral("11"));
        ui->Edit7->setText(QStringLiteral("22.5"));
        ui->Edit8->setText(QStringLiteral("33"));
        ui->Edit9->setText(QStringLiteral("66.5"));
        ui->Edit1->setText(sales ? QStringLiteral("7") : QString());
        ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
        ui->Lab_No->setText(QStringLiteral("001"));
        // Records the searched month and cashier code with empty machine and shift codes.
        // printsTheShownSearch checks that the print takes these, not what is typed later.
        w->Shown = TFPos_Kelu::ShownSearch{QStringLiteral("2003/01"), {QStringLiteral("001"), QString(), QString()}, sales, {}, {}, {}, {}};
        w->ShownPrintable = true;
        ui->SpeedButton2->setEnabled(true);
    }

    qlonglong printTables()
    {
        return fx.scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'TMP_'"))
            .toLongLong();
    }
};

} // namespace

class TestPrintWindow : public QObject
{
    Q_OBJECT

private slots:
    void print_data();
    void print();
    void blankMonth();
    void failures_data();
    void failures();
    void libraryWithoutShowForm();
    void sameSecond();
    void printsTheShownSearch();
};

void TestPrintWindow::print_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<bool>("chartPage");
    QTest::addColumn<QString>("repTitle");
    QTest::addColumn<QString>("templateName");
    QTest::newRow("text page") << false << false << "維樂門市" << "rtm/Pos_Kelu_1.rtm";
    // An empty report title must still print as a pair of brackets.
    QTest::newRow("chart page") << false << true << "" << "rtm/Pos_Kelu_2.rtm";
    QTest::newRow("sales, text page") << true << false << "維樂門市" << "rtm/Pos_Kelu_s.rtm";
    QTest::newRow("sales, chart page") << true << true << "維樂門市" << "rtm/Pos_Kelu_s.rtm";
}

void TestPrintWindow::print()
{
    QFETCH(bool, sales);
    QFETCH(bool, chartPage);
    QFETCH(QString, repTitle);
    QFETCH(QString, templateName);
    Program p;
    p.fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    // The report title row, whose text becomes the bracketed title in Field13 of the title file.
    p.fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES (?)"), {repTitle});
    p.start();
    auto *ui = p.ui();
    p.fillAsAfterSearch(sales);
    if (chartPage)
        ui->PageControl1->setCurrentWidget(ui->bsSkinTabSheet2);
    const QString dir = p.fx.dir();
    QDir().mkpath(dir + QStringLiteral("bmp"));
    // An old bitmap, so reading "BM" back proves the print wrote a new one.
    QFile old(p.w->ChartBitmapPath);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Foreign content in the ini file that the print must keep.
    QFile ini(dir + QStringLiteral("rpttemp.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("; the suite's comment\n[other]\nkey=kept\n");
    ini.close();

    FakePreviewClient preview;
    // During the preview the table exists and no message has been shown yet.
    preview.onShow = [&] {
        QCOMPARE(p.printTables(), 1);
        QVERIFY(p.shown.isEmpty());
    };
    // The click runs the whole print before returning. Afterwards there has been one preview, no
    // message, the table is dropped and the button is still enabled.
    ui->SpeedButton2->click();
    QCOMPARE(preview.calls(), 1);
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(p.printTables(), 0);
    QCOMPARE(p.w->TableName, QStringLiteral("TMP_120000"));
    QVERIFY(ui->SpeedButton2->isEnabled());

    // The blank amount cells show zeros now, on the line without a day
    // too; the blank day cell stays.
    QCOMPARE(cell(ui->P1SG, 2, 3), QStringLiteral("0"));
    QCOMPARE(cell(ui->P2SG, 5, 1), QStringLiteral("0"));
    QCOMPARE(cell(ui->P2SG, 16, 0), QString());
    for (int c = 1; c <= (sales ? 5 : 4); ++c)
        QCOMPARE(cell(ui->P2SG, 16, c), QStringLiteral("0"));

    // The rows carry the window's texts.
    const DataSetFile rows = DataSetFile::read(dir + QStringLiteral("temp.cds"));
    QCOMPARE(rows.recordCount(), 16);
    const int a = sales ? 5 : 4;
    for (int r = 0; r < 16; ++r) {
        const int line = r + 1;
        const auto v = [&](const char *field) { return rows.value(r, QLatin1String(field)); };
        // The expected values are read from the cells after zero fill, so they match what is now
        // on screen.
        const auto left = [&](int c) { return QVariant(cell(ui->P1SG, line, c).toDouble()); };
        const auto right = [&](int c) { return QVariant(cell(ui->P2SG, line, c).toDouble()); };
        QCOMPARE(v("Sal_MM"), QVariant(dd(line)));
        QCOMPARE(v("Sal_Date"), QVariant(QStringLiteral("2003/01/") + dd(line)));
        QCOMPARE(v("Sal_YM"), QVariant(QStringLiteral("2003/01")));
        QCOMPARE(v("Sal_MM2"), QVariant(line <= 15 ? dd(line + 16) : QStringLiteral("")));
        QCOMPARE(v("Rel_RcvY"), left(1));
        QCOMPARE(v("Rel_RcvU"), left(3));
        QCOMPARE(v("Rel_RcvA"), left(a));
        QCOMPARE(v("Rel_RcvS"), sales ? left(4) : QVariant());
        QCOMPARE(v("Rel_Rcv2Y"), right(1));
        QCOMPARE(v("Rel_Rcv2A"), right(a));
        QCOMPARE(v("Rel_Rcv2S"), sales ? right(4) : QVariant());
        QCOMPARE(v("Rel_SumN"), QVariant(22.5));
        QCOMPARE(v("Rel_SumA"), QVariant(66.5));
        QCOMPARE(v("Rel_SumS"), sales ? QVariant(7.0) : QVariant());
        QCOMPARE(v("Lab_No"), QVariant(QStringLiteral("001")));
        QCOMPARE(v("CName"), QVariant(QStringLiteral("王小明")));
        // The shown search had no machine or shift code. Mch_No and Wrk_Name get the All text,
        // while Wrk_No keeps the empty code.
        QCOMPARE(v("Mch_No"), QVariant(All));
        QCOMPARE(v("Wrk_No"), QVariant(QStringLiteral("")));
        QCOMPARE(v("Wrk_Name"), QVariant(All));
        for (const char *never : {"Rel_Rcv", "Rel_Ave", "Rel_Rcv2", "Rel_Ave2", "Cst_Name", "Cst_QTY", "Ave", "Sum_amt"})
            QVERIFY2(v(never).isNull(), never);
    }

    const DataSetFile title = DataSetFile::read(dir + QStringLiteral("temp2.cds"));
    QCOMPARE(title.recordCount(), 1);
    QCOMPARE(title.value(0, 0), QVariant(QStringLiteral("收銀每日營業狀況")));
    QCOMPARE(title.value(0, 1), QVariant(QStringLiteral("查詢月份: 2003/01")));
    QCOMPARE(title.value(0, 13), QVariant(QStringLiteral("【") + repTitle + QStringLiteral("】")));

    const RptTempIni::Settings settings = RptTempIni::read(dir);
    QCOMPARE(settings.rptName, QStringLiteral("FPos_Kelu"));
    QCOMPARE(settings.path, dir + templateName);
    QCOMPARE(settings.tempFile, dir + QStringLiteral("temp.cds"));
    QCOMPARE(settings.tempFile2, dir + QStringLiteral("temp2.cds"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray iniText = ini.readAll();
    QVERIFY(iniText.contains("; the suite's comment"));
    QVERIFY(iniText.contains("key=kept"));

    // The chart as a Windows bitmap of its size in the window at print
    // resolution, whatever the page.
    QFile bmp(p.w->ChartBitmapPath);
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    QCOMPARE(bmp.read(2), QByteArray("BM"));
    const QImage image(p.w->ChartBitmapPath, "BMP");
    // The chart is either DBChart1 or a host widget of that name. The bitmap must be that widget's
    // size times DayChart::PrintScale, on either page.
    QWidget *chart = p.w->DBChart1 ? static_cast<QWidget *>(p.w->DBChart1)
                                   : p.w->findChild<QWidget *>(QStringLiteral("DBChart1Host"));
    QVERIFY(chart);
    QCOMPARE(image.size(), chart->size() * DayChart::PrintScale);
}

void TestPrintWindow::blankMonth()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    p.fillAsAfterSearch(false);
    ui->MaskEdit1->clear();
    // A cleared month field reads as the empty mask.
    QCOMPARE(p.w->monthText(), QStringLiteral("    /  "));
    FakePreviewClient preview;
    ui->SpeedButton2->click();
    QCOMPARE(p.shown, QStringList{QStringLiteral("message: [查詢年月] 不正確請重新輸入!!")});
    QCOMPARE(preview.calls(), 0);
    QCOMPARE(p.printTables(), 0);
    // Only one message is shown, and no table name is chosen.
    QCOMPARE(p.w->TableName, QString());
    QCOMPARE(cell(ui->P1SG, 2, 3), QString());
    QVERIFY(!QFile::exists(p.fx.dir() + QStringLiteral("temp.cds")));
}

void TestPrintWindow::failures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("letters in a cell") << "cell" << "conversion error from string \"abc\"";
    QTest::newRow("temp.cds is a directory") << "temp.cds" << "temp.cds";
    QTest::newRow("missing library") << "library" << "Unable to Load DLL";
}

void TestPrintWindow::failures()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    Program p;
    p.start();
    auto *ui = p.ui();
    p.fillAsAfterSearch(false);
    if (failure == QLatin1String("cell"))
        setCell(ui->P1SG, 4, 2, QStringLiteral("abc"));
    if (failure == QLatin1String("temp.cds"))
        QVERIFY(QDir().mkpath(p.fx.dir() + QStringLiteral("temp.cds")));
    if (failure == QLatin1String("library"))
        p.w->PreviewerLibrary = p.fx.dir() + QStringLiteral("RptPreview");

    qlonglong tablesWhenShown = -1;
    // Records the table count at the moment the message appears. A 0 there shows the table was
    // dropped first.
    p.onShown = [&] { tablesWhenShown = p.printTables(); };
    FakePreviewClient preview;
    ui->SpeedButton2->click();
    QCOMPARE(p.shown.size(), 1);
    QVERIFY2(p.shown.first().startsWith(QLatin1String("error: ")), qPrintable(p.shown.first()));
    QVERIFY2(p.shown.first().contains(error), qPrintable(p.shown.first()));
    if (failure == QLatin1String("library"))
        // The Part's own text, whole, below the lead; then what to do.
        QVERIFY2(p.shown.first().startsWith(QStringLiteral("error: 列印失敗。\nUnable to Load DLL\n請")),
                 qPrintable(p.shown.first()));
    // Dropped before the error was shown.
    QCOMPARE(tablesWhenShown, 0);
    QCOMPARE(preview.calls(), 0);
    QCOMPARE(p.w->TableName, QStringLiteral("TMP_120000"));
    // Lines before the failing one were zero-filled on screen.
    QCOMPARE(cell(ui->P1SG, 2, 3), QStringLiteral("0"));
    QVERIFY(ui->SpeedButton2->isEnabled());
}

void TestPrintWindow::libraryWithoutShowForm()
{
    Program p;
    p.start();
    p.fillAsAfterSearch(true);
    p.w->PreviewerLibrary = FakePreviewClient::pathWithoutShowForm();
    FakePreviewClient preview;
    p.ui()->SpeedButton2->click();
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(preview.calls(), 0);
    QCOMPARE(p.printTables(), 0);
}

void TestPrintWindow::sameSecond()
{
    Program p;
    // Left on the server by a print of another workstation at 12:00:00.
    p.fx.exec(QStringLiteral("CREATE TABLE TMP_120000 (A VARCHAR(2))"));
    p.start();
    p.fillAsAfterSearch(false);
    FakePreviewClient preview;
    p.ui()->SpeedButton2->click();
    // The first click takes TMP_120001. The second click takes it again, because the first click
    // dropped its own table.
    QCOMPARE(p.w->TableName, QStringLiteral("TMP_120001"));
    p.ui()->SpeedButton2->click();
    QCOMPARE(p.w->TableName, QStringLiteral("TMP_120001"));
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(preview.calls(), 2);
    QCOMPARE(p.printTables(), 1); // the other workstation's table stays
}

void TestPrintWindow::printsTheShownSearch()
{
    Program p;
    p.fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    p.start();
    auto *ui = p.ui();
    p.fillAsAfterSearch(false);
    // Typed after the search, never searched: not the figures' month.
    ui->MaskEdit1->setMaskText(QStringLiteral("2004/02"));
    ui->Lab_No->setText(QStringLiteral("002"));
    ui->Edit3->setText(QStringLiteral("09"));

    // The sales column switched on after the search: the grids no longer
    // hold what a print of either layout expects.
    ui->bsSkinCheckRadioBox1->setChecked(true);
    // Switching to the sales layout after the search disables printing, and switching back to the
    // searched layout enables it again.
    p.w->bsSkinCheckRadioBox1Click();
    QVERIFY(!ui->SpeedButton2->isEnabled());
    ui->bsSkinCheckRadioBox1->setChecked(false);
    p.w->bsSkinCheckRadioBox1Click();
    QVERIFY(ui->SpeedButton2->isEnabled());

    FakePreviewClient preview;
    ui->SpeedButton2->click();
    QCOMPARE(preview.calls(), 1);
    const DataSetFile title = DataSetFile::read(p.fx.dir() + QStringLiteral("temp2.cds"));
    // The title carries the searched month, not the month typed afterwards.
    QCOMPARE(title.value(0, 1), QVariant(QStringLiteral("查詢月份: 2003/01")));
    const DataSetFile rows = DataSetFile::read(p.fx.dir() + QStringLiteral("temp.cds"));
    QCOMPARE(rows.value(0, QStringLiteral("Sal_Date")), QVariant(QStringLiteral("2003/01/01")));
    // The cashier code and name come from the search, not from the later text in Lab_No, and
    // Mch_No still gets the All text.
    QCOMPARE(rows.value(0, QStringLiteral("Lab_No")), QVariant(QStringLiteral("001")));
    QCOMPARE(rows.value(0, QStringLiteral("CName")), QVariant(QStringLiteral("王小明")));
    QCOMPARE(rows.value(0, QStringLiteral("Mch_No")), QVariant(All));
}

// The window tests need a full GUI application.
QTEST_MAIN(TestPrintWindow)
#include "tst_printwindow.moc"
