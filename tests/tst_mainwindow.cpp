// The main window: what it shows after start-up, clearing, sample values,
// the month field and keyboard navigation.
#include "windowharness.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QPointer>
#include <QtTest>

namespace {
// A started program: database, data modules and the main window, shown.
using Program = WindowHarness;


// Collects the drop-down texts in index order, so a test can compare the whole list, and its
// order, in one QCOMPARE; a box with no items gives an empty list.
QStringList comboItems(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}
} // namespace

// Each slot builds its own Program, so every case starts from a fresh database and a freshly shown
// window, and nothing carries over between cases.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void afterStartUp();
    void reportTitle_data();
    void reportTitle();
    void databaseErrorAtShow_data();
    void databaseErrorAtShow();
    void clearButton();
    void sampleValues();
    void monthField();
    void upperCaseFields();
    void keyboardNavigation_data();
    void keyboardNavigation();
    void keysStayInsideDayGrid_data();
    void keysStayInsideDayGrid();
    void windowKeys_data();
    void windowKeys();
    void leaveClosesAndFrees();
    void font();
};

void TestMainWindow::afterStartUp()
{
    Program p;
    // Shifts are added out of code order (B, A, C) so the combo check below can tell ordering by
    // code from ordering by insertion.
    p.fx.addShift(QStringLiteral("B"), QStringLiteral("晚班"));
    p.fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    p.fx.addShift(QStringLiteral("C"), QStringLiteral("大夜班"));
    p.start();
    auto *ui = p.ui();
    // shown records the messages the window put up; an empty list means start-up raised no error
    // or notice.
    QVERIFY(p.shown.isEmpty());

    QCOMPARE(p.w->windowTitle(), QStringLiteral("收銀每日營業狀況"));
    QCOMPARE(p.w->objectName(), QStringLiteral("FPos_Kelu"));
    QCOMPARE(ui->StatusBar1->currentMessage(), QStringLiteral("  日期格式：2003/01/01"));
    QCOMPARE(ui->PageControl1->currentWidget(), ui->bsSkinTabSheet1);
    QCOMPARE(ui->PageControl1->tabText(0), QStringLiteral("文字數據 "));
    QCOMPARE(ui->PageControl1->tabText(1), QStringLiteral("圖表數據 "));

    // The last heading is empty: column 5 has no title at start-up.
    const QStringList headings = {"日", "  Ｙ 金額", "  Ｎ 金額", "  Ｕ 金額", " 小計金額", ""};
    // Both grids share one layout: a heading row plus 16 day lines, six columns, widths 20, then
    // four times 84, then 64.
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        QCOMPARE(grid->rowCount(), 17);
        QCOMPARE(grid->columnCount(), 6);
        for (int c = 0; c < 6; ++c)
            QCOMPARE(cell(grid, 0, c), headings.at(c));
        QCOMPARE(grid->columnWidth(0), 20);
        for (int c = 1; c <= 4; ++c)
            QCOMPARE(grid->columnWidth(c), 84);
        QCOMPARE(grid->columnWidth(5), 64);
        QCOMPARE(grid->rowHeight(1), 17);
        // No amounts yet, and the fixed cells cannot be typed into.
        QCOMPARE(cell(grid, 1, 1), QString());
        // Row 0 (headings) and column 0 (day numbers) are fixed, while a data cell such as (5, 1)
        // stays editable.
        QVERIFY(!(grid->item(0, 1)->flags() & Qt::ItemIsEditable));
        QVERIFY(!(grid->item(5, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(grid->item(5, 1)->flags() & Qt::ItemIsEditable);
    }
    // P1SG numbers days 01 to 16 with two digits. P2SG carries on at 17 to 31 without padding, so
    // row 15 holds 15 + 16 = 31 and its row 16 stays blank.
    for (int r = 1; r <= 16; ++r)
        QCOMPARE(cell(ui->P1SG, r, 0), QStringLiteral("%1").arg(r, 2, 10, QLatin1Char('0')));
    for (int r = 1; r <= 15; ++r)
        QCOMPARE(cell(ui->P2SG, r, 0), QString::number(r + 16));
    QCOMPARE(cell(ui->P2SG, 16, 0), QString());

    // Shift names in the order of their codes; the box itself stays empty.
    QCOMPARE(comboItems(ui->Wrk_Name), (QStringList{"早班", "晚班", "大夜班"}));
    QCOMPARE(ui->Wrk_Name->currentText(), QString());

    QVERIFY(!ui->SpeedButton2->isEnabled());
    QVERIFY(!ui->bsSkinCheckRadioBox1->isChecked());
    QVERIFY(ui->bsSkinStdLabel5->isHidden());
    QVERIFY(ui->Edit1->isHidden());
    QVERIFY(ui->fcImageBtn2->isHidden());
    // The month field starts as the data module's blank month mask, not as an empty string.
    QCOMPARE(p.w->monthText(), p.dm->Blank_YM);
    for (QLineEdit *e : {ui->Lab_No, ui->CName, ui->Wrk_No, ui->Edit3, ui->Edit6, ui->Edit9})
        QCOMPARE(e->text(), QString());
    QCOMPARE(p.w->size(), QSize(792, 546));
}

void TestMainWindow::reportTitle_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("expected");
    // With no parameter row the title is empty; with several rows, only the first row is read.
    QTest::newRow("empty parameter table") << QStringList() << QString();
    QTest::newRow("one row") << QStringList{"台北總店"} << QStringLiteral("台北總店");
    QTest::newRow("first row counts") << QStringList{"甲店", "乙店"} << QStringLiteral("甲店");
}

void TestMainWindow::reportTitle()
{
    QFETCH(QStringList, titles);
    QFETCH(QString, expected);
    Program p;
    for (const QString &t : titles)
        p.fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES (?)"), {t});
    p.start();
    QCOMPARE(p.w->RepTitle, expected);
}

void TestMainWindow::databaseErrorAtShow_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<bool>("shiftsListed");
    // shiftsListed says whether the one shift added below still reaches the combo: false when the
    // shift table or its name column is gone, true when only the parameter table breaks.
    QTest::newRow("no shift table") << QStringLiteral("DROP TABLE WRK_ITEM") << false;
    QTest::newRow("no parameter table") << QStringLiteral("DROP TABLE PUB_PARAM") << true;
    QTest::newRow("no shift name column") << QStringLiteral("ALTER TABLE WRK_ITEM DROP WRK_NAME") << false;
    // RECREATE replaces PUB_PARAM with a table that has no REP_TITLE column.
    QTest::newRow("no title column") << QStringLiteral("RECREATE TABLE PUB_PARAM (TITLE VARCHAR(60))") << true;
}

void TestMainWindow::databaseErrorAtShow()
{
    QFETCH(QString, drop);
    QFETCH(bool, shiftsListed);
    Program p;
    p.fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    // The break is made after the shift is added, so breaking the shift table also takes that row
    // out of reach.
    p.fx.exec(drop);
    p.start();
    // The error is shown, the window is open; the grids read as the month's
    // form all the same.
    QCOMPARE(p.shown.size(), 1);
    // Exactly one message is recorded, prefixed "error: ", and start-up carries on past it.
    QVERIFY(p.shown.first().startsWith(QStringLiteral("error: ")));
    QVERIFY(p.w->isVisible());
    QCOMPARE(p.ui()->StatusBar1->currentMessage(), QStringLiteral("  日期格式：2003/01/01"));
    QCOMPARE(p.ui()->Wrk_Name->count(), shiftsListed ? 1 : 0);
    QCOMPARE(cell(p.ui()->P1SG, 0, 1), QStringLiteral("  Ｙ 金額"));
    QCOMPARE(cell(p.ui()->P1SG, 1, 0), QStringLiteral("01"));
    // The sales box on and off again: column 4 back at the show's 84.
    QTest::mouseClick(p.ui()->bsSkinCheckRadioBox1, Qt::LeftButton);
    QTest::mouseClick(p.ui()->bsSkinCheckRadioBox1, Qt::LeftButton);
    // Unticked, the grid has five columns, one fewer than at start-up; ticked it has six (see
    // windowKeys).
    QCOMPARE(p.ui()->P1SG->columnCount(), 5);
    QCOMPARE(p.ui()->P1SG->columnWidth(4), 84);
}

void TestMainWindow::clearButton()
{
    Program p;
    p.fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    p.start();
    auto *ui = p.ui();
    // The month is typed, not set, so it passes through the field's input mask the way a user's
    // keys would.
    QTest::keyClicks(ui->MaskEdit1, QStringLiteral("200301"));
    // Edit7, Edit8 and Edit1 are filled too; Edit1 is checked below as one the clear must leave
    // alone.
    for (QLineEdit *e : {ui->Lab_No, ui->CName, ui->Wrk_No, ui->Edit3, ui->Edit6, ui->Edit7, ui->Edit8,
                         ui->Edit9, ui->Edit1})
        e->setText(QStringLiteral("X1"));
    ui->Wrk_Name->setEditText(QStringLiteral("早班"));
    ui->P1SG->item(3, 2)->setText(QStringLiteral("150"));
    ui->ProgressBar1->setValue(40);
    ui->Label2->setText(QStringLiteral("2003/01/03"));
    ui->SpeedButton2->setEnabled(true);

    // SpeedButtonF5 is the clear action under test.
    QTest::mouseClick(ui->SpeedButtonF5, Qt::LeftButton);

    // Cleared, the month reads as the blank mask: four blanks, a slash, two blanks.
    QCOMPARE(p.w->monthText(), QStringLiteral("    /  "));
    for (QLineEdit *e : {ui->Lab_No, ui->CName, ui->Wrk_No, ui->Edit3, ui->Edit6, ui->Edit7, ui->Edit8, ui->Edit9})
        QCOMPARE(e->text(), QString());
    QCOMPARE(ui->Wrk_Name->currentText(), QString());
    // The shift items stay loaded; only the combo's text is cleared.
    QCOMPARE(ui->Wrk_Name->count(), 1);
    QVERIFY(!ui->SpeedButton2->isEnabled());
    // Left alone: the grids, the S total, the progress display.
    QCOMPARE(cell(ui->P1SG, 3, 2), QStringLiteral("150"));
    QCOMPARE(ui->Edit1->text(), QStringLiteral("X1"));
    QCOMPARE(ui->ProgressBar1->value(), 40);
    QCOMPARE(ui->Label2->text(), QStringLiteral("2003/01/03"));
}

void TestMainWindow::sampleValues()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    ui->CName->setText(QStringLiteral("王小明"));
    // fcImageBtn33 fills in sample filter values.
    QTest::mouseClick(ui->fcImageBtn33, Qt::LeftButton);
    QCOMPARE(ui->Lab_No->text(), QStringLiteral("001"));
    QCOMPARE(ui->Wrk_No->text(), QStringLiteral("A"));
    QCOMPARE(ui->Edit3->text(), QStringLiteral("0001"));
    // "091/04" formatted by "!9999/99": the short year group is padded with
    // a blank in front.
    QCOMPARE(p.w->monthText(), QStringLiteral(" 091/04"));
    // displayText shows the padded blank as the mask's placeholder "_", while monthText gives it
    // as a blank.
    QCOMPARE(ui->MaskEdit1->displayText(), QStringLiteral("_091/04"));
    // The name field and the shift combo are not among the sample values and keep what they had.
    QCOMPARE(ui->CName->text(), QStringLiteral("王小明"));
    QCOMPARE(ui->Wrk_Name->currentText(), QString());
    QVERIFY(p.shown.isEmpty());
}

void TestMainWindow::monthField()
{
    Program p;
    p.start();
    TMaskEdit *month = p.ui()->MaskEdit1;
    QCOMPARE(month->maskText(), p.dm->Blank_YM);
    // Seven characters: four year digits, "/", two month digits.
    QCOMPARE(month->maskText().size(), 7);
    month->setFocus();
    month->setCursorPosition(0);
    // Only six digits fit, so the trailing "99" is dropped.
    QTest::keyClicks(month, QStringLiteral("20030199"));
    QCOMPARE(month->maskText(), QStringLiteral("2003/01"));
    month->clear();
    month->setCursorPosition(0);
    // Letters are refused by the mask and take no position: "2a0x03" leaves the digits 2, 0, 0, 3,
    // which fill the year and leave the month group blank.
    QTest::keyClicks(month, QStringLiteral("2a0x03"));
    QCOMPARE(month->maskText(), QStringLiteral("2003/  "));
    // A short group is right-aligned, so "1" in the month group becomes " 1".
    month->setMaskText(QStringLiteral("2003/1"));
    QCOMPARE(month->maskText(), QStringLiteral("2003/ 1"));
}

void TestMainWindow::upperCaseFields()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    // Edit3 and Lab_No turn typed letters into capitals; Wrk_No keeps them as typed.
    QTest::keyClicks(ui->Edit3, QStringLiteral("ab1"));
    QTest::keyClicks(ui->Lab_No, QStringLiteral("x9y"));
    QTest::keyClicks(ui->Wrk_No, QStringLiteral("a"));
    QCOMPARE(ui->Edit3->text(), QStringLiteral("AB1"));
    QCOMPARE(ui->Lab_No->text(), QStringLiteral("X9Y"));
    QCOMPARE(ui->Wrk_No->text(), QStringLiteral("a"));
    // The name field is read-only and holds at most 40 characters.
    QVERIFY(ui->CName->isReadOnly());
    QCOMPARE(ui->CName->maxLength(), 40);
}

void TestMainWindow::keyboardNavigation_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");
    // Each row names the widget focused first and the widget that must hold focus after one key
    // press; every case starts with all fields empty.
    QTest::newRow("Enter in month") << "MaskEdit1" << int(Qt::Key_Return) << "Edit3";
    QTest::newRow("keypad Enter in month") << "MaskEdit1" << int(Qt::Key_Enter) << "Edit3";
    QTest::newRow("Down in month") << "MaskEdit1" << int(Qt::Key_Down) << "Edit3";
    QTest::newRow("Down in register") << "Edit3" << int(Qt::Key_Down) << "Lab_No";
    QTest::newRow("Up in cashier") << "Lab_No" << int(Qt::Key_Up) << "Edit3";
    // From an empty cashier field, Enter passes over the read-only name and lands on the shift
    // name.
    QTest::newRow("Enter in empty cashier skips name") << "Lab_No" << int(Qt::Key_Return) << "Wrk_Name";
    QTest::newRow("Enter in shift name") << "Wrk_Name" << int(Qt::Key_Return) << "Wrk_No";
    QTest::newRow("Up in shift code") << "Wrk_No" << int(Qt::Key_Up) << "Wrk_Name";
    // From an empty shift code, Enter wraps round to the month field.
    QTest::newRow("Enter in empty shift code") << "Wrk_No" << int(Qt::Key_Return) << "MaskEdit1";
    QTest::newRow("other keys stay") << "Edit3" << int(Qt::Key_Left) << "Edit3";
    QTest::newRow("Tab after the fields reaches the sales box") << "Wrk_No" << int(Qt::Key_Tab) << "bsSkinCheckRadioBox1";
}

void TestMainWindow::keyboardNavigation()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);
    Program p;
    p.start();
    // Widgets are found by object name, so the row names above must match the form's object names.
    auto *start = p.w->findChild<QWidget *>(from);
    QVERIFY(start);
    start->setFocus();
    QCOMPARE(QApplication::focusWidget(), start);
    QTest::keyClick(start, Qt::Key(key));
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), to);
    // A focus move must not raise any message along the way.
    QVERIFY(p.shown.isEmpty());
}

void TestMainWindow::windowKeys_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("page"); // -1: the sales box toggles instead
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Tab in the month") << "MaskEdit1" << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+Tab in a grid") << "P1SG" << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+PgDn in a grid") << "P2SG" << int(Qt::Key_PageDown) << ctrl << 1;
    // Starting on page 0, Ctrl+PgUp must land on index 4, the wrap this row is named for.
    QTest::newRow("Ctrl+PgUp wraps") << "Edit3" << int(Qt::Key_PageUp) << ctrl << 4;
    // Alt+S is pressed in a line edit, away from the box itself.
    QTest::newRow("Alt+S ticks the sales box") << "Lab_No" << int(Qt::Key_S) << int(Qt::AltModifier) << -1;
    // -2: the export answers (before a search, by asking for one).
    QTest::newRow("Ctrl+E in the month field exports") << "MaskEdit1" << int(Qt::Key_E) << ctrl << -2;
}

// Pages and the sales box from anywhere in the window, by key.
void TestMainWindow::windowKeys()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, page);
    Program p;
    p.start();
    auto *start = p.w->findChild<QWidget *>(from);
    QVERIFY(start);
    start->setFocus();
    QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The export row ends here: the only effect checked is the request to search first.
    if (page == -2) {
        QCOMPARE(p.shown, QStringList{QStringLiteral("message: 請先搜尋，再匯出畫面上的數據。")});
        return;
    }
    if (page >= 0) {
        QCOMPARE(p.ui()->PageControl1->currentIndex(), page);
    } else {
        QVERIFY(p.ui()->bsSkinCheckRadioBox1->isChecked());
        // Six columns show that the tick's handler ran, not only that the box changed state.
        QCOMPARE(p.ui()->P1SG->columnCount(), 6); // its handler ran
    }
    QVERIFY(p.shown.isEmpty());
}

void TestMainWindow::keysStayInsideDayGrid_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");
    // From row 2, Down and Up move one row and Enter keeps row 2; in every case focus stays in the
    // grid.
    QTest::newRow("Down") << int(Qt::Key_Down) << 3;
    QTest::newRow("Up") << int(Qt::Key_Up) << 1;
    QTest::newRow("Enter") << int(Qt::Key_Return) << 2;
}

void TestMainWindow::keysStayInsideDayGrid()
{
    QFETCH(int, key);
    QFETCH(int, row);
    Program p;
    p.start();
    QTableWidget *grid = p.ui()->P2SG;
    grid->setFocus();
    grid->setCurrentCell(2, 1);
    QTest::keyClick(grid, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), grid);
    QCOMPARE(grid->currentRow(), row);
}

void TestMainWindow::leaveClosesAndFrees()
{
    Program p;
    p.start();
    // FPos_Kelu is the global that refers to the shown window.
    QVERIFY(FPos_Kelu == p.w);
    QTest::mouseClick(p.ui()->SpeedButtonESC, Qt::LeftButton);
    // The click clears the global at once, but the object goes later: p.w turns null only when the
    // window is destroyed, and QTRY_VERIFY waits for that by spinning the event loop.
    QVERIFY(FPos_Kelu == nullptr);
    QTRY_VERIFY(p.w.isNull());
}

void TestMainWindow::font()
{
    Program p;
    p.start();
    // Either Ming face passes, so the check accepts whichever one the platform provides.
    const QStringList ming = {QStringLiteral("細明體"), QStringLiteral("AR PL UMing TW")};
    const QFontInfo window(p.w->font());
    const QFontInfo grid(p.ui()->P1SG->font());
    // Logged so that a failing run shows the family and size actually resolved.
    qInfo("window font: %s %dpx, grid font: %s %dpx", qPrintable(window.family()), window.pixelSize(),
          qPrintable(grid.family()), grid.pixelSize());
    QVERIFY(ming.contains(window.family()));
    QCOMPARE(window.pixelSize(), 15);
    QVERIFY(ming.contains(grid.family()));
    QCOMPARE(grid.pixelSize(), 13);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
