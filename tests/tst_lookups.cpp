// Cashier and shift lookups on the main window, and the employee picker.
#include "windowharness.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "udm.h"
#include "uempwin.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
// Five employees and four shifts. Codes 001, 002 and 010 share the prefix 0; A12X serves the case
// tests; Amy is the only Latin name. Shifts are added as C, B, A, D, with A and C both named 早班.
struct Program : WindowHarness
{
    Program()
    {
        fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
        fx.addEmployee(QStringLiteral("002"), QStringLiteral("李大華"));
        fx.addEmployee(QStringLiteral("010"), QStringLiteral("王美玲"));
        fx.addEmployee(QStringLiteral("A12X"), QStringLiteral("陳志明"));
        fx.addEmployee(QStringLiteral("B01"), QStringLiteral("Amy"));
        fx.addShift(QStringLiteral("C"), QStringLiteral("早班"));
        fx.addShift(QStringLiteral("B"), QStringLiteral("晚班"));
        fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
        fx.addShift(QStringLiteral("D"), QStringLiteral("大夜班"));
    }
};

// Runs action on the picker once it is up as a modal window; if it never
// comes up, closes whatever modal window there is so the test goes on.
void whenPickerOpens(const std::function<void(TFEmp_Win *)> &action)
{
    // A zero-delay timer fires when an event loop next turns; the first loop to turn after the
    // opening click or key is the picker's modal one, so the caller arms this just before that
    // event.
    QTimer::singleShot(0, [action] {
        // The picker is found as the active modal widget, not through its parent.
        auto *picker = qobject_cast<TFEmp_Win *>(QApplication::activeModalWidget());
        if (!picker) {
            QWARN("no picker");
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        // action may close the picker, which deletes it; the QPointer then turns null instead of
        // dangling.
        const QPointer<TFEmp_Win> guard = picker;
        // The offscreen platform leaves the opener active; a window manager
        // would not.
        picker->activateWindow();
        // Polls until the picker is the active window or the timeout runs out, so key events in
        // action reach the picker.
        QTRY_COMPARE(QApplication::activeWindow(), picker);
        action(picker);
        // A failed check leaves the action early; the modal loop must end.
        if (guard && guard->isVisible())
            guard->close();
    });
}

void doubleClickRow(TFEmp_Win *picker, int row)
{
    QTableWidget *grid = picker->ui->DBGrid2;
    // For row 0 or more, the centre of that row's name cell; for -1 a fixed point in the viewport,
    // used on an empty grid where no cell exists.
    const QPoint at = row >= 0 ? grid->visualRect(grid->model()->index(row, 1)).center() : QPoint(100, 250);
    // A double-click begins with a click, which makes the row current.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

// Types text the way an input method delivers it, one character a key.
void typeText(QWidget *widget, const QString &text)
{
    // Qt::Key_unknown with the character as text: handlers see no key code, only the text.
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// The texts of one column in row order; every cell is taken to have an item.
QStringList gridColumn(const TFEmp_Win &picker, int column)
{
    QStringList values;
    for (int r = 0; r < picker.ui->DBGrid2->rowCount(); ++r)
        values << picker.ui->DBGrid2->item(r, column)->text();
    return values;
}
} // namespace

// Each test builds its own Program, so no data or window state carries from one test to the next.
class TestLookups : public QObject
{
    Q_OBJECT

private slots:
    void cashierCode_data();
    void cashierCode();
    void tabLooksUpEachTime();
    void tabWalksPastFilledCashier();
    void cashierFromTotalFields_data();
    void cashierFromTotalFields();
    void shiftCode_data();
    void shiftCode();
    void shiftName_data();
    void shiftName();
    void shiftNameTypedWithoutPicking();

    void pickerOpens();
    void pickerSearch_data();
    void pickerSearch();
    void pickerSearchText();
    void pickerHandsBackChoice();
    void pickerEnterPicks();
    void pickerEmptyChoice();
    void pickerClosedWithoutChoice_data();
    void pickerClosedWithoutChoice();
    void pickerFromF1_data();
    void pickerFromF1();
    void pickerNotFromMainWindow();
    void pickerPrefixLongerThanCode();
};

void TestLookups::cashierCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");    // CName afterwards
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<QString>("focus");
    // none: no message box expected.
    const QString none;
    // A found code fills CName and moves the focus to Edit3.
    QTest::newRow("found") << "001" << "王小明" << none << "Edit3";
    // The field shows the code upper-cased, and the upper-cased code is found.
    QTest::newRow("lower case looked up in upper case") << "a12x" << "陳志明" << none << "Edit3";
    // A miss shows one message naming the code as typed, clears CName and keeps the focus on
    // Lab_No.
    QTest::newRow("not found") << "A12" << "" << "無此(A12) 資料..按任一鍵繼續" << "Lab_No";
    // Empty: no lookup and no message; the old name stays and the focus moves to Wrk_Name.
    QTest::newRow("empty") << "" << "舊名字" << none << "Wrk_Name";
    // Quote, percent and underscore match only themselves: no wildcard and no broken query.
    QTest::newRow("quote taken literally") << "0'1" << "" << "無此(0'1) 資料..按任一鍵繼續" << "Lab_No";
    QTest::newRow("percent taken literally") << "00%" << "" << "無此(00%) 資料..按任一鍵繼續" << "Lab_No";
    QTest::newRow("underscore taken literally") << "0_1" << "" << "無此(0_1) 資料..按任一鍵繼續" << "Lab_No";
    // Ten characters, more than any code holds, must be a plain miss, not an error.
    QTest::newRow("longer than any code") << "0012345678" << "" << "無此(0012345678) 資料..按任一鍵繼續" << "Lab_No";
    // Tab out of the field looks the name up, then moves on as Tab does;
    // after the box of a code not found, the next Tab moves on.
    QTest::newRow("Tab: found") << "001\t" << "王小明" << none << "Wrk_Name";
    QTest::newRow("Tab: not found") << "A12\t" << "" << "無此(A12) 資料..按任一鍵繼續" << "Lab_No";
    QTest::newRow("Tab: not found, Tab again") << "A12\t\t" << "" << "無此(A12) 資料..按任一鍵繼續" << "Wrk_Name";
    QTest::newRow("Tab: empty") << "\t" << "舊名字" << none << "Wrk_Name";
}

void TestLookups::cashierCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    Program p;
    p.start();
    p.ui()->CName->setText(QStringLiteral("舊名字"));
    p.ui()->Lab_No->setFocus();
    // Trailing Tabs are counted and cut off, e.g. "A12\t\t" gives typed "A12" and tabs 2; typed is
    // then the code alone, compared upper-cased with Lab_No at the end.
    int tabs = 0;
    while (typed.endsWith(QLatin1Char('\t'))) {
        typed.chop(1);
        ++tabs;
    }
    QTest::keyClicks(p.ui()->Lab_No, typed);
    // Enter only in rows without a Tab.
    if (tabs == 0)
        QTest::keyClick(p.ui()->Lab_No, Qt::Key_Return);
    for (int t = 0; t < tabs; ++t)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // p.shown records each message as "message: " plus its text.
    QCOMPARE(p.shown, message.isEmpty() ? QStringList() : QStringList{QStringLiteral("message: ") + message});
    QCOMPARE(p.ui()->CName->text(), name);
    QCOMPARE(p.focused(), focus);
    QCOMPARE(p.ui()->Lab_No->text(), typed.toUpper());
}

// Every Tab out of a filled cashier field looks its code up, whatever an
// earlier Tab, Enter or F5 looked up or cleared.
void TestLookups::tabLooksUpEachTime()
{
    Program p;
    p.start();
    auto *ui = p.ui();
    // Clears the field, types code, ends with key and returns what CName then holds.
    auto type = [&](const QString &code, Qt::Key key) {
        ui->Lab_No->setFocus();
        ui->Lab_No->clear();
        QTest::keyClicks(ui->Lab_No, code);
        QTest::keyClick(ui->Lab_No, key);
        return ui->CName->text();
    };
    QCOMPARE(type(QStringLiteral("001"), Qt::Key_Tab), QStringLiteral("王小明"));
    QCOMPARE(type(QStringLiteral("002"), Qt::Key_Return), QStringLiteral("李大華"));
    // 001 by Tab again after 002 by Enter: the lookup runs anew rather than being skipped as
    // already done.
    QCOMPARE(type(QStringLiteral("001"), Qt::Key_Tab), QStringLiteral("王小明"));
    // F5 clears CName; the next Tab must look 001 up again.
    QTest::mouseClick(ui->SpeedButtonF5, Qt::LeftButton);
    QCOMPARE(ui->CName->text(), QString());
    QCOMPARE(type(QStringLiteral("001"), Qt::Key_Tab), QStringLiteral("王小明"));
    QCOMPARE(p.shown, QStringList());
}

// Tab from the month field, with a cashier code filled in, reaches the
// shift fields: the lookup never sends the focus back.
void TestLookups::tabWalksPastFilledCashier()
{
    Program p;
    p.start();
    p.ui()->Lab_No->setText(QStringLiteral("002"));
    p.ui()->MaskEdit1->setFocus();
    QStringList walked;
    // Four Tabs from the month field: through Edit3 and Lab_No, where 002 is looked up on the way,
    // on to the two shift fields.
    for (int t = 0; t < 4; ++t) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << p.focused();
    }
    QCOMPARE(walked, (QStringList{"Edit3", "Lab_No", "Wrk_Name", "Wrk_No"}));
    QCOMPARE(p.ui()->CName->text(), QStringLiteral("李大華"));
    QCOMPARE(p.shown, QStringList());
}

void TestLookups::cashierFromTotalFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("focus");
    QTest::newRow("N total, found") << "Edit7" << "002" << "李大華" << "Edit3";
    QTest::newRow("U total, not found") << "Edit8" << "999" << "" << "Lab_No";
    QTest::newRow("S total, found") << "Edit1" << "010" << "王美玲" << "Edit3";
    // With no code the old name stays and no message shows; the focus is not checked.
    QTest::newRow("N total, empty code") << "Edit7" << "" << "舊名字" << "";
}

void TestLookups::cashierFromTotalFields()
{
    QFETCH(QString, field);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, focus);
    Program p;
    p.start();
    p.ui()->Edit1->show(); // shown with the sales column
    p.ui()->Lab_No->setText(code);
    p.ui()->CName->setText(QStringLiteral("舊名字"));
    auto *total = p.w->findChild<QLineEdit *>(field);
    total->setFocus();
    // Enter in a total field looks up the code in Lab_No, as Enter in Lab_No does.
    QTest::keyClick(total, Qt::Key_Return);
    QCOMPARE(p.ui()->CName->text(), name);
    if (!focus.isEmpty())
        QCOMPARE(p.focused(), focus);
    // One message for a miss, none for a hit or an empty code.
    QCOMPARE(p.shown.size(), name.isEmpty() ? 1 : 0);
}

void TestLookups::shiftCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    // A found shift fills the name and moves the focus to MaskEdit1.
    QTest::newRow("found") << "B" << "晚班" << "" << "MaskEdit1";
    QTest::newRow("not found") << "Z" << "" << "無此(Z) 資料..按任一鍵繼續" << "Wrk_No";
    // Unlike cashier codes, shift codes are not upper-cased: "b" misses B, and the field keeps
    // "b".
    QTest::newRow("no case folding") << "b" << "" << "無此(b) 資料..按任一鍵繼續" << "Wrk_No";
    QTest::newRow("quote taken literally") << "B'" << "" << "無此(B') 資料..按任一鍵繼續" << "Wrk_No";
    // Empty: no lookup, the old name stays, and the focus still moves on.
    QTest::newRow("empty") << "" << "舊班別" << "" << "MaskEdit1";
}

void TestLookups::shiftCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    Program p;
    p.start();
    p.ui()->Wrk_Name->setEditText(QStringLiteral("舊班別"));
    p.ui()->Wrk_No->setFocus();
    QTest::keyClicks(p.ui()->Wrk_No, typed);
    QTest::keyClick(p.ui()->Wrk_No, Qt::Key_Return);
    QCOMPARE(p.shown, message.isEmpty() ? QStringList() : QStringList{QStringLiteral("message: ") + message});
    QCOMPARE(p.ui()->Wrk_Name->currentText(), name);
    QCOMPARE(p.focused(), focus);
    QCOMPARE(p.ui()->Wrk_No->text(), typed);
    // Lookups set the combo's text without adding or removing any of its four entries.
    QCOMPARE(p.ui()->Wrk_Name->count(), 4); // the list is untouched
}

void TestLookups::shiftName_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("code");
    // A and C share 早班; picking it must give A, the lowest code, though C was added first.
    QTest::newRow("shared name gives the lowest code") << "早班" << "A";
    QTest::newRow("single shift") << "大夜班" << "D";
}

void TestLookups::shiftName()
{
    QFETCH(QString, picked);
    QFETCH(QString, code);
    Program p;
    p.start();
    QComboBox *box = p.ui()->Wrk_Name;
    box->setFocus();
    // findText returns the first entry with that text.
    const int index = box->findText(picked);
    QVERIFY(index >= 0);
    // Down from the entry above picks the name, as a click in the list does.
    box->setCurrentIndex(index - 1);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), picked);
    QCOMPARE(p.ui()->Wrk_No->text(), code);
    QVERIFY(p.shown.isEmpty());
}

void TestLookups::shiftNameTypedWithoutPicking()
{
    Program p;
    p.start();
    p.ui()->Wrk_No->setText(QStringLiteral("X"));
    p.ui()->Wrk_Name->setFocus();
    typeText(p.ui()->Wrk_Name, QStringLiteral("晚班"));
    // A typed name with Enter is not a pick: the code stays "X" and the text is not added as an
    // entry.
    QTest::keyClick(p.ui()->Wrk_Name, Qt::Key_Return);
    QCOMPARE(p.ui()->Wrk_No->text(), QStringLiteral("X"));
    QCOMPARE(p.ui()->Wrk_Name->count(), 4);
}

void TestLookups::pickerOpens()
{
    Program p;
    p.start();
    bool checked = false;
    // Set inside the action so the test can tell the picker came up at all.
    whenPickerOpens([&](TFEmp_Win *picker) {
        checked = true;
        QCOMPARE(picker->windowTitle(), QStringLiteral("【員工資料視窗】"));
        QCOMPARE(picker->parentWidget(), p.w.data());
        QCOMPARE(picker->pos(), QPoint(279, 111));
        // CallFrom 1 marks a picker opened from the main window, the case in which a pick is
        // handed back.
        QCOMPARE(picker->CallFrom, 1);
        QCOMPARE(picker->size(), QSize(308, 422));
        QCOMPARE(picker->RadioGroup1ItemIndex(), 0);
        QCOMPARE(picker->ui->Edit_No->text(), QString());
        // The picker opens in code mode with empty search text and the focus on the grid, listing
        // all five by code.
        QCOMPARE(QApplication::focusWidget(), picker->ui->DBGrid2);
        QCOMPARE(gridColumn(*picker, 0), (QStringList{"001", "002", "010", "A12X", "B01"}));
        QCOMPARE(picker->DM.EMPLOYEE.count(), 5);
        QCOMPARE(picker->ui->DBGrid2->columnWidth(0), 50);
        QCOMPARE(picker->ui->DBGrid2->columnWidth(1), 176);
        QCOMPARE(picker->ui->DBGrid2->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("編號"));
        QCOMPARE(picker->ui->DBGrid2->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("名稱"));
        // Enter in the search text searches nothing.
        picker->setRadioGroup1ItemIndex(2);
        picker->ui->Edit_No->setFocus();
        QTest::keyClicks(picker->ui->Edit_No, QStringLiteral("0"));
        QTest::keyClick(picker->ui->Edit_No, Qt::Key_Return);
        QVERIFY(picker->isVisible());
        QCOMPARE(gridColumn(*picker, 0).size(), 5);
        picker->close();
    });
    // The click returns only after the modal picker is closed, so checked is final by then.
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    QVERIFY(checked);
    // The picker is deleted on closing and the main data module's EMPLOYEE is left closed.
    QVERIFY(p.w->findChildren<TFEmp_Win *>().isEmpty()); // freed after closing
    QCOMPARE(p.dm->EMPLOYEE.count(), 0);                  // closed with the picker
}

void TestLookups::pickerSearch_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("ids");
    // Mode 0 matches a code prefix without regard to case: "a1" finds A12X.
    QTest::newRow("code prefix") << 0 << "00" << QStringList{"001", "002"};
    QTest::newRow("code prefix, lower case") << 0 << "a1" << QStringList{"A12X"};
    QTest::newRow("code, empty text lists everyone by code")
        << 0 << "" << QStringList{"001", "002", "010", "A12X", "B01"};
    // Mode 1 matches a name prefix and orders by name; "am" misses Amy, so name search keeps case.
    QTest::newRow("name prefix, by name") << 1 << "王" << QStringList{"001", "010"};
    QTest::newRow("name prefix, lower case") << 1 << "am" << QStringList{};
    // By name, Amy sorts ahead of the Chinese names.
    QTest::newRow("name, empty text lists everyone by name")
        << 1 << "" << QStringList{"B01", "002", "001", "010", "A12X"};
    // Mode 2 lists everyone and ignores the text.
    QTest::newRow("all, text ignored") << 2 << "ZZ" << QStringList{"001", "002", "010", "A12X", "B01"};
    QTest::newRow("no match") << 0 << "9" << QStringList{};
    // %, _ and ' match only themselves.
    QTest::newRow("percent is no wildcard") << 0 << "%" << QStringList{};
    QTest::newRow("underscore is no wildcard") << 0 << "0_" << QStringList{};
    QTest::newRow("quote is plain text") << 1 << "O'" << QStringList{};
}

void TestLookups::pickerSearch()
{
    QFETCH(int, mode);
    QFETCH(QString, typed);
    QFETCH(QStringList, ids);
    Program p;
    p.start();
    // Made directly on the data module rather than from the main window, so it is not modal, needs
    // no whenPickerOpens and has CallFrom 0.
    TFEmp_Win picker(*p.dm);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    picker.setRadioGroup1ItemIndex(mode);
    typeText(picker.ui->Edit_No, typed);
    // The search button runs the search in the current mode.
    QTest::mouseClick(picker.ui->fcImageBtn4, Qt::LeftButton);
    QCOMPARE(gridColumn(picker, 0), ids);
    QVERIFY(p.shown.isEmpty());
}

void TestLookups::pickerSearchText()
{
    Program p;
    p.start();
    TFEmp_Win picker(*p.dm);
    // At most five characters, upper-cased as typed: "abcdefg" ends as "ABCDE".
    QCOMPARE(picker.ui->Edit_No->maxLength(), 5);
    QTest::keyClicks(picker.ui->Edit_No, QStringLiteral("abcdefg"));
    QCOMPARE(picker.ui->Edit_No->text(), QStringLiteral("ABCDE"));
    // The search button is neither default nor auto-default, so Enter in the text cannot press it.
    QVERIFY(!picker.ui->fcImageBtn4->isDefault());
    QVERIFY(!picker.ui->fcImageBtn4->autoDefault());
}

void TestLookups::pickerHandsBackChoice()
{
    Program p;
    p.start();
    p.ui()->Lab_No->setText(QStringLiteral("002"));
    p.ui()->CName->setText(QStringLiteral("李大華"));
    whenPickerOpens([](TFEmp_Win *picker) {
        // Name mode with 王 lists 王小明 and 王美玲, so row 1 is 010.
        picker->setRadioGroup1ItemIndex(1);
        typeText(picker->ui->Edit_No, QStringLiteral("王"));
        QTest::mouseClick(picker->ui->fcImageBtn4, Qt::LeftButton);
        QCOMPARE(gridColumn(*picker, 1), (QStringList{"王小明", "王美玲"}));
        doubleClickRow(picker, 1);
    });
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    QCOMPARE(p.ui()->Lab_No->text(), QStringLiteral("010"));
    QCOMPARE(p.ui()->CName->text(), QStringLiteral("王美玲"));
    // After a pick the focus goes to Edit3 and the picker is gone.
    QCOMPARE(p.w->focusWidget(), p.ui()->Edit3);
    QVERIFY(p.w->findChildren<TFEmp_Win *>().isEmpty());
    QCOMPARE(p.dm->EMPLOYEE.count(), 0);
    QVERIFY(p.shown.isEmpty()); // no lookup runs on the handed-back code
}

// Enter on the picker's list hands back its current row.
void TestLookups::pickerEnterPicks()
{
    Program p;
    p.start();
    whenPickerOpens([](TFEmp_Win *picker) {
        QTableWidget *grid = picker->ui->DBGrid2;
        grid->setFocus();
        // Row 1 in code order is 002.
        grid->setCurrentCell(1, 1);
        QTest::keyClick(grid, Qt::Key_Return);
    });
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    QCOMPARE(p.ui()->Lab_No->text(), QStringLiteral("002"));
    QCOMPARE(p.ui()->CName->text(), QStringLiteral("李大華"));
    QVERIFY(p.w->findChildren<TFEmp_Win *>().isEmpty());
}

void TestLookups::pickerEmptyChoice()
{
    Program p;
    p.start();
    p.ui()->Lab_No->setText(QStringLiteral("002"));
    p.ui()->CName->setText(QStringLiteral("李大華"));
    whenPickerOpens([](TFEmp_Win *picker) {
        QTest::keyClicks(picker->ui->Edit_No, QStringLiteral("9"));
        QTest::mouseClick(picker->ui->fcImageBtn4, Qt::LeftButton);
        // "9" matches no code, so the grid is empty.
        QCOMPARE(picker->ui->DBGrid2->rowCount(), 0);
        // A double-click with no row hands back an empty choice, which clears both code and name.
        doubleClickRow(picker, -1);
    });
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    QCOMPARE(p.ui()->Lab_No->text(), QString());
    QCOMPARE(p.ui()->CName->text(), QString());
    QVERIFY(p.w->findChildren<TFEmp_Win *>().isEmpty());
}

void TestLookups::pickerClosedWithoutChoice_data()
{
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("close button") << false;
    QTest::newRow("Esc") << true;
}

void TestLookups::pickerClosedWithoutChoice()
{
    QFETCH(bool, byEsc);
    Program p;
    p.start();
    p.ui()->Lab_No->setText(QStringLiteral("002"));
    p.ui()->CName->setText(QStringLiteral("李大華"));
    whenPickerOpens([byEsc](TFEmp_Win *picker) {
        // Esc on the grid and the close button both close without a pick: code and name stay, and
        // EMPLOYEE is left closed.
        if (byEsc)
            QTest::keyClick(picker->ui->DBGrid2, Qt::Key_Escape);
        else
            QTest::mouseClick(picker->ui->fcImageBtn48, Qt::LeftButton);
    });
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    QVERIFY(p.w->findChildren<TFEmp_Win *>().isEmpty());
    QCOMPARE(p.ui()->Lab_No->text(), QStringLiteral("002"));
    QCOMPARE(p.ui()->CName->text(), QStringLiteral("李大華"));
    QCOMPARE(p.dm->EMPLOYEE.count(), 0);
}

void TestLookups::pickerFromF1_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("cashier code") << "Lab_No";
    QTest::newRow("N total") << "Edit7";
    QTest::newRow("U total") << "Edit8";
    QTest::newRow("S total") << "Edit1";
}

void TestLookups::pickerFromF1()
{
    QFETCH(QString, field);
    Program p;
    p.start();
    p.ui()->Edit1->show();
    auto *from = p.w->findChild<QLineEdit *>(field);
    from->setFocus();
    bool opened = false;
    whenPickerOpens([&opened](TFEmp_Win *picker) {
        opened = true;
        doubleClickRow(picker, 0);
    });
    // F1 opens the picker from the code field and each total field, whatever modifiers are held.
    QTest::keyClick(from, Qt::Key_F1, Qt::ShiftModifier); // modifiers do not matter
    QVERIFY(opened);
    // Row 0 in code order is 001.
    QCOMPARE(p.ui()->Lab_No->text(), QStringLiteral("001"));
    QCOMPARE(p.ui()->CName->text(), QStringLiteral("王小明"));
    QCOMPARE(p.w->focusWidget(), p.ui()->Edit3);
}

void TestLookups::pickerNotFromMainWindow()
{
    // The picker made at start-up has CallFrom 0: a double-click hands
    // nothing back and leaves it open.
    Program p;
    p.start();
    p.ui()->Lab_No->setText(QStringLiteral("002"));
    TFEmp_Win picker(*p.dm);
    QCOMPARE(picker.CallFrom, 0);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    doubleClickRow(&picker, 0);
    // With CallFrom 0 the double-click neither closes the picker nor changes the main window's
    // field.
    QVERIFY(picker.isVisible());
    QCOMPARE(p.ui()->Lab_No->text(), QStringLiteral("002"));
}

void TestLookups::pickerPrefixLongerThanCode()
{
    // Five characters of search text against a narrower code column match
    // nothing; the server is not asked to squeeze the text into the column.
    Program p;
    // Recreated before start so the window only ever sees a code column three characters wide.
    p.fx.exec(QStringLiteral("RECREATE TABLE EMPLOYEE (EMPLOYEE_ID VARCHAR(3) NOT NULL, EMPLOYEE_NAME VARCHAR(20))"));
    p.fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    p.start();
    whenPickerOpens([](TFEmp_Win *picker) {
        typeText(picker->ui->Edit_No, QStringLiteral("00123"));
        QTest::mouseClick(picker->ui->fcImageBtn4, Qt::LeftButton);
        // "00123" is longer than the column: no rows and no error message.
        QCOMPARE(picker->ui->DBGrid2->rowCount(), 0);
        picker->ui->Edit_No->clear();
        typeText(picker->ui->Edit_No, QStringLiteral("00"));
        QTest::mouseClick(picker->ui->fcImageBtn4, Qt::LeftButton);
        // Two characters fit the column and match 001.
        QCOMPARE(gridColumn(*picker, 0), QStringList{"001"});
    });
    QTest::mouseClick(p.ui()->fcImageBtn40, Qt::LeftButton);
    // p.shown lists any message raised during the picker session.
    QVERIFY2(p.shown.isEmpty(), qPrintable(p.shown.join(QLatin1Char('\n'))));
}

// The tests build widgets, so a full application object is needed.
QTEST_MAIN(TestLookups)
#include "tst_lookups.moc"
