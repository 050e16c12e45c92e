/*
 * Shows the EMPLOYEE table in a two-column grid of code and name. It lets the user narrow the list
 * by a code prefix or a name prefix, or list everyone. When opened with CallFrom set to 1, it
 * writes the chosen row's code and name into the main window's cashier fields and closes. Every
 * read goes the same way: the SQL goes into DM.SQL_List, DM.openDataset fills the shared
 * DM.EMPLOYEE inside MsgSeam::guard, and fillGrid copies that row set into the grid. Grid rows
 * match DM.EMPLOYEE rows by index, which is how a pick finds its data. Showing the dialog reloads
 * the full list, and closing it runs done(), which empties DM.EMPLOYEE.
 */
#include "uempwin.h"

#include "msgseam.h"
#include "style.h"
#include "udm.h"
#include "uposkelu.h"
#include "uppercasevalidator.h"
#include "ui_TFEmp_Win.h"
#include "ui_TFPos_Kelu.h"

#include <QHeaderView>
#include <QKeyEvent>

// The destructor clears this only while it still points at that instance, so a second picker, such
// as the one fcImageBtn40Click makes for each opening, leaves it alone.
TFEmp_Win *FEmp_Win = nullptr;

TFEmp_Win::TFEmp_Win(TDM &dm, QWidget *parent) : QDialog(parent), DM(dm), ui(new Ui::TFEmp_Win)
{
    ui->setupUi(this);
    setStyleSheet(Style::styleSheet());
    setFont(Style::mingFont(15));
    ui->DBGrid2->setFont(Style::mingFont(13));
    ui->DBGrid2->verticalHeader()->hide();
    ui->DBGrid2->verticalHeader()->setMinimumSectionSize(1);
    ui->DBGrid2->verticalHeader()->setDefaultSectionSize(18);
    ui->DBGrid2->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui->DBGrid2->setColumnWidth(0, 50);
    ui->DBGrid2->setColumnWidth(1, 176);
    // Double-clicks arrive at the viewport and key presses at the grid itself, so both need this
    // dialog as filter for eventFilter to see them.
    ui->DBGrid2->viewport()->installEventFilter(this);
    ui->DBGrid2->installEventFilter(this);
    ui->Edit_No->setValidator(new UpperCaseValidator(ui->Edit_No));

    connect(ui->fcImageBtn4, &QPushButton::clicked, this, [this] { fcImageBtn4Click(); });
    connect(ui->fcImageBtn48, &QPushButton::clicked, this, [this] { fcImageBtn48Click(); });
}

TFEmp_Win::~TFEmp_Win()
{
    if (FEmp_Win == this)
        FEmp_Win = nullptr;
    delete ui;
}

// The three buttons map to 0, 1 and 2 in that order; with none checked the result is -1, for which
// fcImageBtn4Click runs no query.
int TFEmp_Win::RadioGroup1ItemIndex() const
{
    if (ui->RadioGroup1Item0->isChecked())
        return 0;
    if (ui->RadioGroup1Item1->isChecked())
        return 1;
    if (ui->RadioGroup1Item2->isChecked())
        return 2;
    return -1;
}

// Any index outside 0 to 2, -1 included, is ignored and leaves the current choice checked.
void TFEmp_Win::setRadioGroup1ItemIndex(int index)
{
    QRadioButton *items[] = {ui->RadioGroup1Item0, ui->RadioGroup1Item1, ui->RadioGroup1Item2};
    if (index >= 0 && index < 3)
        items[index]->setChecked(true);
}

void TFEmp_Win::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a show the program asks for reloads the full list and clears the search box; a
    // spontaneous one, coming from the window system, keeps the current results.
    if (!event->spontaneous()) {
        FormShow();
        ui->DBGrid2->setFocus();
    }
}

void TFEmp_Win::keyPressEvent(QKeyEvent *event)
{
    // Esc presses the cancel button; Enter presses nothing (no default button).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ui->fcImageBtn48->click();
        return;
    }
    // While the grid has focus, eventFilter has already turned Enter into a pick, so this is
    // reached only from the other controls.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFEmp_Win::eventFilter(QObject *watched, QEvent *event)
{
    // On the grid's area, not only on a row, so an empty list answers too.
    if (watched == ui->DBGrid2->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        DBGrid2DblClick();
        return true;
    }
    // Enter on the list picks its current row, as a double-click does.
    if (watched == ui->DBGrid2 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            DBGrid2DblClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The caller's statement replaces DM.SQL_List, and the binds travel with DM.sqlText() to
// openDataset. fillGrid runs whether or not the guard caught a failure, so the grid always mirrors
// what DM.EMPLOYEE holds afterwards.
void TFEmp_Win::queryEmployees(const QString &sql, const QVariantMap &binds)
{
    DM.SQL_List.clear();
    DM.SQL_List << sql;
    MsgSeam::guard(this, [&] {
        DM.EMPLOYEE.clear();
        DM.openDataset(DM.EMPLOYEE, DM.sqlText(), binds);
    }, MsgSeam::LookupFailed);
    fillGrid();
}

// Row r of the grid is row r of DM.EMPLOYEE, which DBGrid2DblClick relies on. Making the first
// cell current gives Enter and double-click a row to pick straight after a search; an empty set
// leaves no current cell.
void TFEmp_Win::fillGrid()
{
    QTableWidget *grid = ui->DBGrid2;
    grid->clearContents();
    grid->setRowCount(DM.EMPLOYEE.count());
    for (int r = 0; r < DM.EMPLOYEE.count(); ++r) {
        grid->setItem(r, 0, new QTableWidgetItem(DM.EMPLOYEE.text(r, QStringLiteral("EMPLOYEE_ID"))));
        grid->setItem(r, 1, new QTableWidgetItem(DM.EMPLOYEE.text(r, QStringLiteral("EMPLOYEE_NAME"))));
    }
    if (grid->rowCount() > 0)
        grid->setCurrentCell(0, 0);
}

// Builds its statement from two SQL_List lines with no binds, then empties the search box so the
// next search starts from nothing typed.
void TFEmp_Win::FormShow()
{
    DM.SQL_List.clear();
    DM.SQL_List << QStringLiteral("select * from EMPLOYEE ") << QStringLiteral("order by EMPLOYEE_ID");
    MsgSeam::guard(this, [this] {
        DM.EMPLOYEE.clear();
        DM.openDataset(DM.EMPLOYEE, DM.sqlText());
    }, MsgSeam::LookupFailed);
    fillGrid();
    ui->Edit_No->clear();
}

void TFEmp_Win::fcImageBtn4Click()
{
    const QString t = ui->Edit_No->text();
    // STARTING WITH takes the text literally ("%" and "_" are no wildcards)
    // and can use the index on the code. The text keeps its own width: a
    // prefix longer than the column then matches nothing instead of failing.
    switch (RadioGroup1ItemIndex()) {
    // Example: in code mode with "A1" typed, the statement ends in STARTING WITH plus the
    // placeholder textPlace makes for T, and T is bound to "A1".
    case 0:
        queryEmployees(QStringLiteral("select * From EMPLOYEE ") + QStringLiteral("Where EMPLOYEE_ID    STARTING WITH  ")
                           + NamedConnection::textPlace(QStringLiteral("T"), t) + QStringLiteral(" order by  EMPLOYEE_ID"),
                       {{QStringLiteral("T"), t}});
        break;
    case 1:
        queryEmployees(QStringLiteral("select * From EMPLOYEE ") + QStringLiteral("Where EMPLOYEE_NAME  STARTING WITH  ")
                           + NamedConnection::textPlace(QStringLiteral("T"), t) + QStringLiteral(" order by  EMPLOYEE_NAME "),
                       {{QStringLiteral("T"), t}});
        break;
    case 2:
        // Mode 2 ignores the typed text and lists everyone, ordered by code as FormShow does.
        queryEmployees(QStringLiteral("select * From EMPLOYEE ") + QStringLiteral(" order by  EMPLOYEE_ID "), {});
        break;
    // No mode checked: the grid keeps the rows it had.
    default:
        break;
    }
}

// Prefers the parent when it is the main window, as when fcImageBtn40Click creates the picker;
// otherwise it falls back to the global FPos_Kelu, which may be null.
TFPos_Kelu *TFEmp_Win::mainWindow() const
{
    if (auto *owner = qobject_cast<TFPos_Kelu *>(parentWidget()))
        return owner;
    return FPos_Kelu;
}

void TFEmp_Win::DBGrid2DblClick()
{
    // Only a picker opened for the cashier field hands a choice back; otherwise double-click and
    // Enter do nothing and the dialog stays open.
    if (CallFrom != 1)
        return;
    TFPos_Kelu *main = mainWindow();
    const int row = ui->DBGrid2->currentRow();
    if (main) {
        main->ui->Lab_No->setText(DM.EMPLOYEE.text(row, QStringLiteral("EMPLOYEE_ID")));
        main->ui->CName->setText(DM.EMPLOYEE.text(row, QStringLiteral("EMPLOYEE_NAME")));
    }
    // close() ends in done(), which empties DM.EMPLOYEE, so the row's texts must be read before
    // this line.
    close();
    // The main window is inactive while the picker is up; this makes Edit3
    // its focused control for when it comes back.
    if (main)
        main->ui->Edit3->setFocus();
}

void TFEmp_Win::fcImageBtn48Click() { close(); }

void TFEmp_Win::FormClose() { DM.EMPLOYEE.clear(); }

// Every way of ending the dialog passes through done(): close, accept, reject and the end of exec.
// Emptying DM.EMPLOYEE here therefore frees the shared row set however the picker ends.
void TFEmp_Win::done(int result)
{
    FormClose();
    QDialog::done(result);
}
