// Desktop habits around the window: caret, shortcuts, enlarged window,
// readable chart. With KELU_SCREENSHOT_DIR set, the looks are saved as PNG.
#include "daychart.h"
#include "maskedit.h"
#include "udaydetail.h"
#include "style.h"
#include "windowharness.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QValueAxis>

namespace {
struct Program : WindowHarness
{
    Program()
    {
        fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('示範商店')"));
        // Every day of 2003/01 with large figures, and sales.
        for (int d = 1; d <= 31; ++d) {
            const QString date = QStringLiteral("2003/01/%1").arg(d, 2, 10, QLatin1Char('0'));
            fx.addSale(date, QStringLiteral("Y"), QString::number(9000000 + d * 123457.5, 'f', 2));
            fx.addSale(date, QStringLiteral("N"), QString::number(800000 + d * 1234.25, 'f', 2));
            fx.addSale(date, QStringLiteral("U"), QString::number(600000 + d * 999.75, 'f', 2));
            fx.addBill(date, QString::number(50000 + d * 10, 'f', 2));
        }
    }
    void search(const QString &month)
    {
        ui()->MaskEdit1->setMaskText(month);
        QTest::mouseClick(ui()->SpeedButton1, Qt::LeftButton);
    }
    void shot(const QString &name, QWidget *what = nullptr)
    {
        const QString dir = qEnvironmentVariable("KELU_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QApplication::processEvents();
        (what ? what : static_cast<QWidget *>(w))->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
};

bool columnInSight(QTableWidget *grid, int column)
{
    const int right = grid->columnViewportPosition(column) + grid->columnWidth(column);
    return grid->columnViewportPosition(column) >= 0 && right <= grid->viewport()->width();
}
} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void caretInMonthField_data();
    void caretInMonthField();
    void shortcuts_data();
    void shortcuts();
    void enlargedWindow_data();
    void enlargedWindow();
    void chartReadable();
    void qtDialogsInChinese();
    void comparisonPage();
    void receiptsBehindADay_data();
    void receiptsBehindADay();
    void exportAsShown();
};

void TestDesktop::caretInMonthField_data()
{
    QTest::addColumn<QString>("before");  // field text before the click ("" = blank)
    QTest::addColumn<int>("clickX");       // where the click lands, in pixels
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::newRow("blank, click at the end") << "" << 70 << "200402" << "2004/02";
    QTest::newRow("blank, click in the middle") << "" << 40 << "200402" << "2004/02";
    QTest::newRow("blank, click at the start") << "" << 2 << "200402" << "2004/02";
    QTest::newRow("filled, click at the end overtypes nothing") << "2003/01" << 70 << "" << "2003/01";
}

void TestDesktop::caretInMonthField()
{
    QFETCH(QString, before);
    QFETCH(int, clickX);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    Program p;
    p.start();
    auto *edit = p.ui()->MaskEdit1;
    if (!before.isEmpty())
        edit->setMaskText(before);
    p.ui()->Lab_No->setFocus();
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(clickX, edit->height() / 2));
    if (before.isEmpty())
        QCOMPARE(edit->cursorPosition(), 0);
    else
        QVERIFY(edit->cursorPosition() > 0); // clicks behave as usual
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->maskText(), after);
}

void TestDesktop::shortcuts_data()
{
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("effect");
    QTest::newRow("F3 searches") << QKeySequence(Qt::Key_F3) << "search";
    QTest::newRow("Ctrl+F searches") << QKeySequence(Qt::CTRL | Qt::Key_F) << "search";
    QTest::newRow("F5 clears") << QKeySequence(Qt::Key_F5) << "clear";
    QTest::newRow("Alt+1 hides Y") << QKeySequence(Qt::ALT | Qt::Key_1) << "Y";
    QTest::newRow("Alt+5 shows all") << QKeySequence(Qt::ALT | Qt::Key_5) << "all";
    QTest::newRow("Ctrl+Q leaves") << QKeySequence(Qt::CTRL | Qt::Key_Q) << "leave";
}

void TestDesktop::shortcuts()
{
    QFETCH(QKeySequence, key);
    QFETCH(QString, effect);
    Program p;
    p.start();
    auto *ui = p.ui();
    ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    ui->Lab_No->setFocus();
    QChart *chart = p.w->DBChart1->chart();
    if (effect == QLatin1String("all"))
        chart->series().at(2)->setVisible(false);
    QTest::keySequence(p.w, key);
    if (effect == QLatin1String("search")) {
        QCOMPARE(cell(ui->P1SG, 1, 1), QStringLiteral("9123457.5"));
        QVERIFY(ui->SpeedButton2->isEnabled());
    } else if (effect == QLatin1String("clear")) {
        QCOMPARE(p.w->monthText(), QStringLiteral("    /  "));
    } else if (effect == QLatin1String("Y")) {
        QVERIFY(!chart->series().at(0)->isVisible());
    } else if (effect == QLatin1String("all")) {
        QVERIFY(chart->series().at(2)->isVisible());
    } else if (effect == QLatin1String("leave")) {
        QTRY_VERIFY(!p.w->isVisible());
    }
    // The tooltip says the key.
    for (QPushButton *b : {ui->SpeedButton1, ui->SpeedButton2, ui->SpeedButtonF5, ui->SpeedButtonESC, ui->SpeedButton5})
        QVERIFY2(b->toolTip().contains(QLatin1Char('+')) || b->toolTip().contains(QLatin1Char('F')),
                 qPrintable(b->toolTip()));
}

void TestDesktop::enlargedWindow_data()
{
    QTest::addColumn<bool>("sales");
    QTest::addColumn<QSize>("size");
    QTest::newRow("default size") << false << QSize();
    QTest::newRow("default size, sales") << true << QSize();
    QTest::newRow("enlarged") << false << QSize(1200, 760);
    QTest::newRow("enlarged, sales") << true << QSize(1200, 760);
}

void TestDesktop::enlargedWindow()
{
    QFETCH(bool, sales);
    QFETCH(QSize, size);
    Program p;
    p.start();
    auto *ui = p.ui();
    if (sales) {
        QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
        QVERIFY(ui->bsSkinCheckRadioBox1->isChecked());
    }
    p.search(QStringLiteral("2003/01"));
    QCOMPARE(p.shown, QStringList());
    if (size.isValid()) {
        p.w->resize(size);
        QTRY_COMPARE(p.w->size(), size);
    }
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    p.shot(QStringLiteral("window_") + tag);
    const int subtotal = sales ? 5 : 4;
    if (!size.isValid()) {
        // The form's own layout: grid and column sizes as they always were.
        // The form's own layout: grid and column sizes as they always were,
        // but the six columns of the sales layout share the grid's width.
        QCOMPARE(ui->P1SG->geometry(), QRect(23, 4, 365, 309));
        if (sales) {
            for (QTableWidget *grid : {ui->P1SG, ui->P2SG})
                QVERIFY2(columnInSight(grid, subtotal), grid->objectName().toLatin1());
        } else {
            QCOMPARE(ui->P1SG->columnWidth(1), 84);
            QCOMPARE(ui->P1SG->columnWidth(subtotal), 84);
        }
    } else {
        QVERIFY(ui->P1SG->width() > 365 && ui->P1SG->height() > 309);
        QVERIFY(ui->DBChart1Host->width() > 727);
        for (QTableWidget *grid : {ui->P1SG, ui->P2SG})
            QVERIFY2(columnInSight(grid, subtotal), grid->objectName().toLatin1());
        QVERIFY(ui->Edit9->y() > ui->P1SG->geometry().bottom()); // totals below the grids
    }
    // Amounts read from the right.
    QVERIFY(ui->P1SG->item(1, 1)->textAlignment() & Qt::AlignRight);
    QVERIFY(ui->Edit9->alignment() & Qt::AlignRight);
    QCOMPARE(ui->Edit9->cursorPosition(), 0);
    ui->PageControl1->setCurrentWidget(ui->bsSkinTabSheet2);
    p.shot(QStringLiteral("chart_") + tag);
}

void TestDesktop::chartReadable()
{
    Program p;
    p.start();
    p.search(QStringLiteral("2003/01"));
    QChart *chart = p.w->DBChart1->chart();
    auto *bars = qobject_cast<QBarSeries *>(chart->series().at(0));
    QCOMPARE(bars->labelsAngle(), -90.0);
    QVERIFY(bars->labelsPrecision() >= 15);
    QVERIFY(chart->localizeNumbers());
    QCOMPARE(chart->locale().toString(18460000.0, 'f', 0), QStringLiteral("18,460,000"));
    auto *y = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).first());
    const double full = y->max();
    // Hiding the biggest series rescales to the ones shown.
    for (int i : {0, 3})
        chart->series().at(i)->setVisible(false);
    DayChart::rescale(chart);
    QVERIFY(y->max() < full / 4);
    DayChart::showAllSeries(chart);
    QCOMPARE(y->max(), full);
    QCOMPARE(DayChart::valueText(9123457.5), QStringLiteral("9,123,457.50"));

    // A month without data leaves no day labels behind.
    p.search(QStringLiteral("2003/03"));
    QVERIFY(qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).first())->categories().isEmpty());
}

void TestDesktop::qtDialogsInChinese()
{
    QVERIFY(Style::installQtTranslations());
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    // Errors say first what failed, in the program's language.
    Program p;
    p.fx.exec(QStringLiteral("DROP TABLE WRK_ITEM"));
    p.start();
    QCOMPARE(p.shown.size(), 1);
    QVERIFY2(p.shown.first().startsWith(QStringLiteral("error: 無法讀取")), qPrintable(p.shown.first()));
}

void TestDesktop::comparisonPage()
{
    Program p;
    // The same days a month and a year earlier, smaller.
    p.fx.addSale(QStringLiteral("2002/12/05"), QStringLiteral("Y"), QStringLiteral("1000"));
    p.fx.addSale(QStringLiteral("2002/01/05"), QStringLiteral("Y"), QStringLiteral("500"));
    p.start();
    auto *ui = p.ui();
    QCOMPARE(ui->PageControl1->count(), 3);
    QCOMPARE(ui->PageControl1->tabText(2), QStringLiteral("比較數據 "));
    // Typed but never searched: nothing to compare.
    ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    ui->PageControl1->setCurrentIndex(2);
    QCOMPARE(p.w->CompareGrid->item(0, 1), nullptr);
    p.search(QStringLiteral("2003/01"));
    QCOMPARE(p.shown, QStringList());
    QTableWidget *g = p.w->CompareGrid;
    QCOMPARE(g->rowCount(), 32);
    QCOMPARE(g->item(4, 0)->text(), QStringLiteral("05"));
    QCOMPARE(g->item(4, 1)->text(), cell(ui->P1SG, 5, 4)); // this month's subtotal as the grid shows it
    QCOMPARE(g->item(4, 2)->text(), QStringLiteral("1000"));
    QCOMPARE(g->item(4, 4)->text(), QStringLiteral("500"));
    QCOMPARE(g->item(0, 3)->text(), QString()); // nothing the month before: no change
    QCOMPARE(g->item(31, 0)->text(), QStringLiteral("合計"));
    QCOMPARE(g->item(31, 1)->text(), ui->Edit9->text());
    p.shot(QStringLiteral("compare_page"));
    p.w->resize(1200, 760);
    p.shot(QStringLiteral("compare_page_enlarged"));
}

void TestDesktop::receiptsBehindADay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double-click on a grid row") << "double-click";
    QTest::newRow("F4 on a grid row") << "F4";
    QTest::newRow("double-click on a bar") << "bar";
}

void TestDesktop::receiptsBehindADay()
{
    QFETCH(QString, how);
    Program p;
    p.fx.addSale(QStringLiteral("2003/01/20"), QStringLiteral("X"), QStringLiteral("1.5"));
    p.start();
    auto *ui = p.ui();
    p.search(QStringLiteral("2003/01"));
    // Typed after the search: the detail still follows the searched month.
    ui->MaskEdit1->setMaskText(QStringLiteral("2004/07"));
    QTableWidget *grid = ui->P2SG;
    const int row = 4; // day 20
    if (how == QLatin1String("double-click")) {
        const QRect r = grid->visualItemRect(grid->item(row, 0));
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    } else if (how == QLatin1String("F4")) {
        grid->setFocus();
        grid->setCurrentCell(row, 2);
        // Enter is the grid's: no receipts, no edit, the focus stays.
        QTest::keyClick(grid, Qt::Key_Return);
        QApplication::processEvents();
        QVERIFY(!p.w->DayDetailWindow);
        QVERIFY(!grid->findChild<QLineEdit *>());
        QCOMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_F4);
    } else {
        auto *bars = qobject_cast<QBarSeries *>(p.w->DBChart1->chart()->series().at(3));
        emit bars->barSets().first()->doubleClicked(19);
    }
    QTRY_VERIFY(p.w->DayDetailWindow);
    auto *dialog = qobject_cast<TFDayDetail *>(p.w->DayDetailWindow.data());
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("收銀明細　2003/01/20"));
    QCOMPARE(dialog->receipts()->rowCount(), 4);
    // The foot's totals are the grid row's figures.
    const QString foot = dialog->footText();
    QVERIFY2(foot.contains(QStringLiteral("Y 金額 ") + DayChart::valueText(cell(grid, row, 1).toDouble())), qPrintable(foot));
    QVERIFY2(foot.contains(QStringLiteral("小計 ") + DayChart::valueText(cell(grid, row, 4).toDouble())), qPrintable(foot));
    QVERIFY(foot.contains(QStringLiteral("其他 1.50")));
    QVERIFY(dialog->csv().endsWith(QStringLiteral("total,,,,,,,") + cell(grid, row, 4) + QLatin1Char('\n')));
    if (how == QLatin1String("bar"))
        p.shot(QStringLiteral("day_detail"), dialog);
    dialog->close();
}

void TestDesktop::exportAsShown()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    QTest::mouseClick(ui->bsSkinCheckRadioBox1, Qt::LeftButton);
    p.search(QStringLiteral("2003/01"));
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("m.csv"));
    QVERIFY(p.w->exportShown(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    QVERIFY(bytes.startsWith(QStringLiteral("\uFEFF日,Ｙ 金額,Ｎ 金額,Ｕ 金額,銷售金額,小計金額\n01,9123457.5,").toUtf8()));
    QVERIFY(bytes.endsWith(QStringLiteral("total,%1,%2,%3,%4,%5\n")
                               .arg(ui->Edit6->text(), ui->Edit7->text(), ui->Edit8->text(), ui->Edit1->text(),
                                    ui->Edit9->text())
                               .toUtf8()));
    // The same bytes as the core's pipeline gives for the shown search
    // (kelu-report's side of it: tst_cli's pipelineMatchesReport).
    const ReportPipeline::Request request = p.w->shownRequest();
    QCOMPARE(bytes.mid(3),
             ReportPipeline::table(request, ReportPipeline::read(request)).withChineseHeadings().csv().toUtf8());
    const QString xlsx = dir.filePath(QStringLiteral("m.xlsx"));
    QVERIFY(p.w->exportShown(xlsx));
    QVERIFY(QFileInfo(xlsx).size() > 1000);
    // A folder that is not there: said, nothing half-written.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/m.xlsx"));
    QVERIFY(!p.w->exportShown(nowhere));
    QCOMPARE(p.shown.size(), 1);
    QVERIFY(p.shown.first().startsWith(QStringLiteral("error: 存檔失敗。")));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
