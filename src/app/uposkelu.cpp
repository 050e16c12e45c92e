/*
 * Builds the month-takings main window's frame: the two day grids, the cashier and shift lookups,
 * the employee picker, the connection state and the keyboard handling. The setup calls at the end
 * of the constructor wire in searching, printing and the analysis pages. Keys take two routes.
 * KeyPreview, installed on the whole application, passes each key of the window's focused control
 * to FormKeyDown and FormKeyPress for arrow and Enter navigation. eventFilter, on the cashier,
 * shift and a few other fields, runs their lookups. The lookups share DM: each fills DM.SQL_List,
 * reads a row set such as DM.EMPLOYEE or DM.CDS_Name inside MsgSeam::guard, and copies fields into
 * the form. FormShow runs on the first show and loads the lookup lists, or reports a database that
 * could not be reached at start.
 */
#include "uposkelu.h"

#include "monthreport.h"
#include "monthsearch.h"
#include "msgseam.h"
#include "pickcombobox.h"
#include "public_data_module.h"
#include "style.h"
#include "udm.h"
#include "uconnectiondialog.h"
#include "uempwin.h"
#include "uppercasevalidator.h"
#include "ui_TFPos_Kelu.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>

#include <memory>
#include <utility>

// The destructor and FormClose clear this only while it still points at their window.
TFPos_Kelu *FPos_Kelu = nullptr;

namespace {
// The handlers compare against a carriage return for Enter, whichever of the two Enter keys was
// pressed.
const QChar EnterKey = QLatin1Char('\r');

// The character a key press stands for, as a key-press handler sees it.
QChar keyChar(const QKeyEvent *event)
{
    // Return and the keypad's Enter both become EnterKey. Any other key counts only when its text
    // is exactly one character, so a modifier alone, an F-key or an arrow gives a null QChar,
    // which callers skip.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return EnterKey;
    const QString text = event->text();
    return text.size() == 1 ? text.at(0) : QChar();
}

// The grey of the heading row and day column that gridCell gives new cells there.
const QColor FixedCellColour(212, 208, 200);

// A column the statement did not return fails like a missing table would,
// instead of reading as empty text.
void requireField(const RowSet &rows, const QString &field, const QString &table)
{
    if (rows.fieldIndex(field) < 0)
        throw KeluError(QStringLiteral("Field '%1' not found in %2").arg(field, table));
}
} // namespace

// Sees every key of the application first and hands those meant for the
// window's focused control to the window's key handlers. It never consumes
// the key, so the control gets it afterwards.
class TFPos_Kelu::KeyPreview : public QObject
{
public:
    // Parented to the form, so it is deleted with it, and Qt then drops it from the application's
    // filters.
    explicit KeyPreview(TFPos_Kelu *form) : QObject(form), m_form(form) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Ctrl+E is the window's export: a line edit would take it as "end
        // of line" (End does that) and the export would never come.
        if (event->type() == QEvent::ShortcutOverride) {
            const auto *key = static_cast<QKeyEvent *>(event);
            auto *widget = qobject_cast<QWidget *>(watched);
            if (key->key() == Qt::Key_E && key->modifiers() == Qt::ControlModifier && widget
                && m_form->isAncestorOf(widget) && qobject_cast<QLineEdit *>(widget)) {
                // Ignoring the override and swallowing it means the line edit never claims Ctrl+E,
                // so the window's shortcut gets the key instead.
                event->ignore();
                return true;
            }
            // Any other override is left to the control.
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // Only the first delivery, to the focused control: a key the control
        // leaves passes its parents too, and keys of other windows (the
        // picker, message boxes, popups) are not ours.
        if (!widget || widget != m_form->focusWidget() || !m_form->isAncestorOf(widget))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Both handlers get the control as Sender; a key with no single character, such as F1 or
        // an arrow, reaches only FormKeyDown.
        m_form->FormKeyDown(widget, key->key(), key->modifiers());
        const QChar ch = keyChar(key);
        if (!ch.isNull())
            m_form->FormKeyPress(widget, ch);
        return false;
    }

private:
    TFPos_Kelu *m_form;
};

TFPos_Kelu::TFPos_Kelu(TDM &dm, TDataModPub &pub, QWidget *parent)
    : QMainWindow(parent), DM(dm), DataModPub(pub), ui(new Ui::TFPos_Kelu)
{
    ui->setupUi(this);
    setStyleSheet(Style::styleSheet());
    setFont(Style::mingFont(15));
    for (QPushButton *b : {ui->SpeedButton5, ui->SpeedButton3, ui->SpeedButton4, ui->SpeedButton7,
                           ui->SpeedButton6})
        b->setFont(Style::mingFont(13));
    ui->SpeedButton5->setStyleSheet(QStringLiteral("color: red;"));
    ui->SpeedButton3->setStyleSheet(QStringLiteral("color: green;"));
    ui->SpeedButton4->setStyleSheet(QStringLiteral("color: black;"));
    ui->SpeedButton7->setStyleSheet(QStringLiteral("color: blue;"));
    ui->SpeedButton6->setStyleSheet(QStringLiteral("color: navy;"));

    // Starting widths of the two day grids. prepareGrids later sets column 0 to 20 and columns 1
    // to 4 to 84 in both, then calls fitGridColumns.
    m_layoutWidthsP1 = {27, 72, 84, 95, 64, 64};
    m_layoutWidthsP2 = {27, 82, 85, 95, 64, 64};
    setupGrid(ui->P1SG, m_layoutWidthsP1);
    setupGrid(ui->P2SG, m_layoutWidthsP2);

    for (QLineEdit *e : {ui->Edit3, ui->Lab_No, ui->Edit6, ui->Edit7, ui->Edit8, ui->Edit1, ui->Edit9})
        e->setValidator(new UpperCaseValidator(e));
    ui->PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    // The picker's button at the right end of the name field, whose text
    // stops short of it: over the name it hid two of its characters.
    {
        const QRect name = ui->CName->geometry();
        ui->fcImageBtn40->move(name.right() - ui->fcImageBtn40->width() - 2,
                               name.top() + (name.height() - ui->fcImageBtn40->height()) / 2);
        ui->CName->setTextMargins(0, 0, ui->fcImageBtn40->width() + 2, 0);
        ui->fcImageBtn40->raise();
    }
    ui->StatusBar1->setSizeGripEnabled(false);
    // Whenever a temporary message clears, the date-format hint comes back, but only once FormShow
    // has run.
    connect(ui->StatusBar1, &QStatusBar::messageChanged, this, [this](const QString &text) {
        if (text.isEmpty() && m_formShown)
            ui->StatusBar1->showMessage(QStringLiteral("  日期格式：2003/01/01"));
    });

    // Centres a 792 by 546 window in the available area of its screen.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(792, 546),
                                    screen()->availableGeometry()));

    connect(ui->SpeedButtonF5, &QPushButton::clicked, this, [this] { SpeedButtonF5Click(); });
    connect(ui->SpeedButtonESC, &QPushButton::clicked, this, [this] { SpeedButtonESCClick(); });
    connect(ui->fcImageBtn33, &QPushButton::clicked, this, [this] { fcImageBtn33Click(); });
    connect(ui->fcImageBtn40, &QPushButton::clicked, this, [this] { fcImageBtn40Click(); });
    connect(ui->Wrk_Name, &TPickComboBox::picked, this, [this] { Wrk_NameClick(); });
    connect(ui->SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(ui->SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(ui->SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(ui->SpeedButton4, &QPushButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(ui->SpeedButton5, &QPushButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(ui->SpeedButton6, &QPushButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(ui->SpeedButton7, &QPushButton::clicked, this, [this] { SpeedButton7Click(); });
    // clicked() comes after the state has changed, as the handler expects.
    connect(ui->bsSkinCheckRadioBox1, &QCheckBox::clicked, this, [this] { bsSkinCheckRadioBox1Click(); });

    m_keyPreview = new KeyPreview(this);
    // On qApp it sees keys before any child control does; KeyPreview itself drops those not meant
    // for this window's focused control.
    qApp->installEventFilter(m_keyPreview);
    // These fields also pass through this window's eventFilter: the cashier lookup on Tab and
    // Enter, F1 for the picker, and Enter on the shift code.
    for (QWidget *w : {static_cast<QWidget *>(ui->Lab_No), static_cast<QWidget *>(ui->Edit7),
                       static_cast<QWidget *>(ui->Edit8), static_cast<QWidget *>(ui->Edit1),
                       static_cast<QWidget *>(ui->Wrk_No)})
        w->installEventFilter(this);

    setupSearchPage();
    setupPrinting();
    setupComparePage();
    setupDayFiguresPage();
    setupSalesPage();
    setupDayDetail();
    setupExport();
    setupDesktopHabits();
}

TFPos_Kelu::~TFPos_Kelu()
{
    // FormClose may already have cleared the global; it is cleared here only while it still names
    // this window.
    if (FPos_Kelu == this)
        FPos_Kelu = nullptr;
    delete ui;
}

// Gives a day grid 17 rows of fixed height 17 and one column per width, and makes every cell up
// front through gridCell. That way row 0 and column 0 come out grey and read-only, and the rest
// right-aligned. Editing starts on typing, a double-click or the platform's edit key, and Tab
// leaves the grid instead of stepping between cells.
void TFPos_Kelu::setupGrid(QTableWidget *grid, const QVector<int> &widths)
{
    grid->setFont(Style::mingFont(13));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(17);
    grid->horizontalHeader()->setMinimumSectionSize(1);
    grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                          | QAbstractItemView::EditKeyPressed);
    grid->setWordWrap(false);
    grid->setTabKeyNavigation(false);
    grid->setRowCount(17);
    grid->setColumnCount(widths.size());
    for (int c = 0; c < widths.size(); ++c)
        grid->setColumnWidth(c, widths.at(c));
    for (int r = 0; r < grid->rowCount(); ++r) {
        grid->setRowHeight(r, 17);
        for (int c = 0; c < grid->columnCount(); ++c)
            gridCell(grid, r, c);
    }
}

QTableWidgetItem *TFPos_Kelu::gridCell(QTableWidget *grid, int row, int column)
{
    QTableWidgetItem *item = grid->item(row, column);
    // An existing item is returned untouched. A missing one is made only inside the grid's bounds,
    // so an out-of-range row or column gives null. Example: on a new grid, (0, 3) becomes a grey
    // heading cell that is only enabled, while (2, 3) becomes a right-aligned editable one.
    if (!item && row >= 0 && row < grid->rowCount() && column >= 0 && column < grid->columnCount()) {
        item = new QTableWidgetItem;
        if (row == 0 || column == 0) {
            item->setFlags(Qt::ItemIsEnabled);
            item->setBackground(FixedCellColour);
        } else {
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        grid->setItem(row, column, item);
    }
    return item;
}

QString TFPos_Kelu::monthText() const { return ui->MaskEdit1->maskText(); }

bool TFPos_Kelu::inDayGrid(const QWidget *widget) const
{
    for (const QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        // True for the grid itself or any widget inside it, such as an open cell editor; a null
        // widget is never in a grid.
        if (widget && (widget == grid || grid->isAncestorOf(widget)))
            return true;
    }
    return false;
}

void TFPos_Kelu::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // FormShow runs on the first show only; showing the window again after it was hidden or
    // minimized reloads nothing.
    if (!m_formShown)
        FormShow();
}

void TFPos_Kelu::closeEvent(QCloseEvent *event)
{
    if (Searching) {
        // The read's worker must end first; the close follows it.
        CloseAfterRead = true;
        Searching->requestCancel();
        // The window stays open for now, and FormClose does not run until a later close is
        // accepted.
        event->ignore();
        return;
    }
    // FormClose marks the window for deletion, so accepting here frees it once the close
    // completes.
    FormClose();
    event->accept();
}

bool TFPos_Kelu::eventFilter(QObject *watched, QEvent *event)
{
    // The day grids' own keys come first, and one that dayGridKey consumes goes no further.
    if (dayGridKey(watched, event))
        return true;
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const QChar ch = keyChar(key);
    // Tab out of a filled cashier field looks the name up, then moves on as
    // Tab does. A code not found keeps the focus behind its box once; the
    // Tab right after it, with the same code, moves on.
    if (watched == ui->Lab_No && key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
        const QString code = ui->Lab_No->text();
        // Reads and clears the remembered code in one step, so after this Tab only a code this Tab
        // fails on is remembered. Example: with "009" not found, the first Tab reports it, keeps
        // the focus and stores "009". The second Tab finds "009" equal to what it took out and
        // moves on. A third Tab on the same field looks it up again.
        const QString notFoundBefore = std::exchange(m_tabNotFound, QString());
        if (code.isEmpty() || code == notFoundBefore)
            return false;
        if (lookUpCashier() == CashierLookup::NotFound) {
            m_tabNotFound = code;
            ui->Lab_No->setFocus();
            // Swallowing the Tab keeps the focus in the field.
            return true;
        }
        return false; // Tab goes on to the next field
    }
    // All four fields share the cashier handlers: F1 opens the picker from any of them, and Enter
    // in any of them looks up the code in Lab_No.
    if (watched == ui->Lab_No || watched == ui->Edit7 || watched == ui->Edit8 || watched == ui->Edit1) {
        Lab_NoKeyDown(watched, key->key(), key->modifiers());
        if (!ch.isNull())
            Lab_NoKeyPress(watched, ch);
    } else if (watched == ui->Wrk_No) {
        if (!ch.isNull())
            Wrk_NoKeyPress(watched, ch);
    }
    return false; // the control still gets the key
}

void TFPos_Kelu::FormShow()
{
    // Set first, so the status-bar hook starts restoring the hint and showEvent never runs this
    // twice.
    m_formShown = true;
    DataModPub.RegisterForm(objectName(), windowTitle(), QStringLiteral("03B0501"));
    ui->StatusBar1->showMessage(QStringLiteral("  日期格式：2003/01/01"));
    // Starts from the cleared state: SpeedButtonF5Click empties the input fields and blanks the
    // sales page.
    SpeedButtonF5Click();
    ui->PageControl1->setCurrentWidget(ui->bsSkinTabSheet1);

    // Headings and day numbers whatever the server does: a window that
    // could not connect still reads as the month's form.
    prepareGrids();

    // A database that could not be reached at start is said once, here.
    if (!DM.startupError().isEmpty() && !DM.PosServer.connected()) {
        showConnectionState(false);
        MsgSeam::error(this, DM.startupError(), MsgSeam::ConnectFailed, DM.startupErrorKind());
        // Then the settings, to mend it; not when the start was cut short.
        if (DM.startupErrorKind() != KeluError::Kind::Cancelled) {
            const QString reason = DM.startupError();
            // Deferred to the event loop, so the error box has closed first. It is skipped if the
            // window was hidden in the meantime or another modal dialog is open.
            QTimer::singleShot(0, this, [this, reason] {
                if (isVisible() && !QApplication::activeModalWidget())
                    openConnectionSettings(reason);
            });
        }
        return;
    }
    // The not-connected note shows only when the lookups failed and the server is not connected.
    showConnectionState(loadLookups() || DM.PosServer.connected());
}

bool TFPos_Kelu::loadLookups()
{
    // Returns the guard's result, which is false when anything in the body threw, including a
    // failure of reportTitle after the list has already grown.
    return MsgSeam::guard(this, [this] {
        DM.SQL_List.clear();
        DM.SQL_List << QStringLiteral("select * from WRK_ITEM ") << QStringLiteral("order by Wrk_No");
        DM.CDS_Name.clear();
        DM.openDataset(DM.CDS_Name, DM.sqlText());
        // The column is checked only when rows came back; an empty WRK_ITEM adds nothing and
        // passes.
        if (!DM.CDS_Name.isEmpty())
            requireField(DM.CDS_Name, QStringLiteral("Wrk_Name"), QStringLiteral("WRK_ITEM"));
        // Adding to an empty box would pick its first entry; the field stays
        // as it was, only the list grows.
        const QString text = ui->Wrk_Name->currentText();
        const int index = ui->Wrk_Name->currentIndex();
        for (int r = 0; r < DM.CDS_Name.count(); ++r)
            ui->Wrk_Name->addItem(DM.CDS_Name.text(r, QStringLiteral("Wrk_Name")));
        // Restoring the index and then the text puts back what the box showed; an empty box stays
        // at index -1 with no text.
        ui->Wrk_Name->setCurrentIndex(index);
        ui->Wrk_Name->setEditText(text);

        RepTitle = MonthReport::reportTitle(DM);
    }, MsgSeam::LoadFailed);
}

void TFPos_Kelu::openConnectionSettings(const QString &reason)
{
    // Does nothing while a server read runs, whether reached from the status-bar link or from the
    // deferred opening.
    if (Searching)
        return;
    TFConnection dialog(DM, reason, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // loadLookups only appends, so the old names are removed first or the list would hold every
    // shift twice.
    ui->Wrk_Name->clear();
    showConnectionState(loadLookups() || DM.PosServer.connected());
    // The figures on screen are the other shop's until a new search: the
    // pages over them say so.
    dropSales(QString());
    dropComparison(QString());
    dropDayFigures(QString());
    // The sales page is refilled at once; the comparison and day figures are refilled only when
    // their page is the one on screen.
    fillSales();
    if (ComparePage && ui->PageControl1->currentWidget() == ComparePage)
        fillComparison();
    if (DayFiguresPage && ui->PageControl1->currentWidget() == DayFiguresPage)
        fillDayFigures();
}

void TFPos_Kelu::prepareGrids()
{
    const QStringList headings = {QStringLiteral("日"), QStringLiteral("  Ｙ 金額"), QStringLiteral("  Ｎ 金額"),
                                  QStringLiteral("  Ｕ 金額"), QStringLiteral(" 小計金額")};
    // Each grid gets column 0 at width 20 and columns 1 to 4 at 84, then the five headings in row
    // 0.
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        grid->setColumnWidth(0, 20);
        for (int c = 1; c <= 4; ++c)
            grid->setColumnWidth(c, 84);
        for (int c = 0; c < headings.size(); ++c)
            gridCell(grid, 0, c)->setText(headings.at(c));
    }
    m_gridsPrepared = true;
    fitGridColumns();
    // With the 17 rows setupGrid gives, P1SG's rows 1 to 16 read 01 to 16. P2SG's rows 1 to 15
    // read 17 to 31 through r + 16, and its last row, 16, gets no day number. arg pads to two
    // digits with zeros, so 1 becomes 01.
    for (int r = 1; r <= ui->P1SG->rowCount() - 1; ++r)
        gridCell(ui->P1SG, r, 0)->setText(QStringLiteral("%1").arg(r, 2, 10, QLatin1Char('0')));
    for (int r = 1; r <= ui->P2SG->rowCount() - 2; ++r)
        gridCell(ui->P2SG, r, 0)->setText(QStringLiteral("%1").arg(r + 16, 2, 10, QLatin1Char('0')));
}

// Both steps are needed: -1 drops the selection, but the editable box keeps its typed text until
// that is set empty.
void TFPos_Kelu::clearShiftName()
{
    ui->Wrk_Name->setCurrentIndex(-1);
    ui->Wrk_Name->setEditText(QString());
}

void TFPos_Kelu::SpeedButtonF5Click()
{
    ui->Lab_No->clear();
    ui->CName->clear();
    ui->Wrk_No->clear();
    clearShiftName();
    ui->Edit3->clear();
    ui->Edit6->clear();
    ui->Edit7->clear();
    ui->Edit8->clear();
    ui->Edit9->clear();
    ui->MaskEdit1->clear();
    // Printing stays off until a search makes the figures printable again.
    ui->SpeedButton2->setEnabled(false);
    ShownPrintable = false;
    // The analysis is read again from the search on screen.
    dropSales(QString());
    fillSales();
}

void TFPos_Kelu::SpeedButtonESCClick() { close(); }

// Saves the window's place, lets go of the global pointer and asks for deletion once the close
// completes; closeEvent calls it only when no read is running.
void TFPos_Kelu::FormClose()
{
    savePlace();
    if (FPos_Kelu == this)
        FPos_Kelu = nullptr;
    setAttribute(Qt::WA_DeleteOnClose);
}

void TFPos_Kelu::FormKeyDown(QObject *, int Key, Qt::KeyboardModifiers)
{
    // The arrows move between the input fields; in a table (the day grids,
    // the pages' tables) they move between its rows.
    for (const QWidget *w = focusWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractItemView *>(w))
            return;
    }
    if (Key == Qt::Key_Up)
        focusNextPrevChild(false);
    else if (Key == Qt::Key_Down)
        focusNextPrevChild(true);
}

void TFPos_Kelu::FormKeyPress(QObject *, QChar Key)
{
    // Enter acts as Tab everywhere in the window except inside the day grids.
    if (Key == EnterKey && !inDayGrid(focusWidget()))
        focusNextPrevChild(true);
}

void TFPos_Kelu::fcImageBtn33Click()
{
    // Fills fixed values into the cashier code, shift code, Edit3 and month fields.
    ui->Lab_No->setText(QStringLiteral("001"));
    ui->Wrk_No->setText(QStringLiteral("A"));
    ui->Edit3->setText(QStringLiteral("0001"));
    // Formatted by the mask "!9999/99": the year group is right-aligned,
    // so the field reads " 091/04".
    ui->MaskEdit1->setMaskText(QStringLiteral("091/04"));
}

void TFPos_Kelu::Lab_NoKeyPress(QObject *, QChar Key)
{
    if (Key != EnterKey)
        return;
    // Found moves on to Edit3. Not found keeps the focus in the code for retyping. An empty code
    // or a failed read leaves the focus where it is.
    switch (lookUpCashier()) {
    case CashierLookup::Found:
        ui->Edit3->setFocus();
        break;
    case CashierLookup::NotFound:
        ui->Lab_No->setFocus();
        break;
    case CashierLookup::Empty:
    case CashierLookup::Failed:
        break;
    }
}

TFPos_Kelu::CashierLookup TFPos_Kelu::lookUpCashier()
{
    const QString code = ui->Lab_No->text();
    if (code.isEmpty())
        return CashierLookup::Empty;
    // Only exactly one row counts as found, so two rows with the same code are treated as not
    // found. The read leaves its result in the shared DM.EMPLOYEE.
    bool found = false;
    const bool read = MsgSeam::guard(this, [this, &code, &found] {
        DM.SQL_List.clear();
        DM.SQL_List << QStringLiteral("select * from EMPLOYEE ") << QStringLiteral("Where  EMPLOYEE_ID =")
                           + NamedConnection::textPlace(QStringLiteral("EMPLOYEE_ID"), code)
                    << QStringLiteral("order by EMPLOYEE_ID");
        DM.openDataset(DM.EMPLOYEE, DM.sqlText(), {{QStringLiteral("EMPLOYEE_ID"), code}});
        found = DM.EMPLOYEE.count() == 1;
    }, MsgSeam::LookupFailed);
    if (!read)
        return CashierLookup::Failed;
    if (found) {
        ui->CName->setText(DM.EMPLOYEE.text(0, QStringLiteral("EMPLOYEE_NAME")));
        return CashierLookup::Found;
    }
    MsgSeam::message(this, QStringLiteral("無此(") + code + QStringLiteral(") 資料..按任一鍵繼續"));
    ui->CName->clear();
    return CashierLookup::NotFound;
}

void TFPos_Kelu::Wrk_NoKeyPress(QObject *, QChar Key)
{
    if (Key != EnterKey)
        return;
    // The whole handler runs inside the guard, so a failed read is reported and the focus stays
    // put; an empty code skips the lookup and moves on to the month.
    MsgSeam::guard(this, [this] {
        const QString code = ui->Wrk_No->text();
        if (code.isEmpty()) {
            ui->MaskEdit1->setFocus();
            return;
        }
        DM.SQL_List.clear();
        DM.SQL_List << QStringLiteral("select * from WRK_ITEM ") << QStringLiteral("Where  Wrk_No =")
                           + NamedConnection::textPlace(QStringLiteral("Wrk_No"), code)
                    << QStringLiteral("order by Wrk_No");
        DM.openDataset(DM.CDS_Name, DM.sqlText(), {{QStringLiteral("Wrk_No"), code}});
        // One row fills the shift name and moves on to the month. No rows, or several, report the
        // code, blank the name and keep the focus in the code.
        if (DM.CDS_Name.count() == 1) {
            ui->Wrk_Name->setEditText(DM.CDS_Name.text(0, QStringLiteral("Wrk_Name")));
            ui->MaskEdit1->setFocus();
        } else {
            MsgSeam::message(this, QStringLiteral("無此(") + code + QStringLiteral(") 資料..按任一鍵繼續"));
            clearShiftName();
            ui->Wrk_No->setFocus();
        }
    }, MsgSeam::LookupFailed);
}

void TFPos_Kelu::Wrk_NameClick()
{
    // The reverse lookup: the picked name gives the code of the first matching row in Wrk_No
    // order. With no match, Wrk_No keeps its text.
    MsgSeam::guard(this, [this] {
        DM.SQL_List.clear();
        const QString name = ui->Wrk_Name->currentText();
        DM.SQL_List << QStringLiteral("select * from WRK_ITEM ")
                    << QStringLiteral("Where  Wrk_Name =") + NamedConnection::textPlace(QStringLiteral("Wrk_Name"), name)
                    << QStringLiteral("order by Wrk_No");
        DM.openDataset(DM.CDS_Name, DM.sqlText(), {{QStringLiteral("Wrk_Name"), name}});
        if (!DM.CDS_Name.isEmpty())
            ui->Wrk_No->setText(DM.CDS_Name.text(0, QStringLiteral("Wrk_No")));
    }, MsgSeam::LookupFailed);
}

void TFPos_Kelu::Lab_NoKeyDown(QObject *, int Key, Qt::KeyboardModifiers)
{
    // Reached from any of the four fields eventFilter routes here, not only Lab_No.
    if (Key == Qt::Key_F1)
        fcImageBtn40Click();
}

void TFPos_Kelu::fcImageBtn40Click()
{
    MsgSeam::guard(this, [this] {
        // A picker of its own for every opening, freed however it ends.
        std::unique_ptr<TFEmp_Win> picker(new TFEmp_Win(DM, this));
        // The picker is its own window, so these are screen coordinates.
        picker->move(279, 111);
        // With CallFrom 1, a double-click hands the employee back to Lab_No and CName.
        picker->CallFrom = 1;
        // Blocks until the picker closes; the picker's done() empties DM.EMPLOYEE before it is
        // freed.
        picker->exec();
    }, MsgSeam::LookupFailed);
}

void TFPos_Kelu::showConnectionState(bool connected)
{
    // The label is made on first use and kept, so later calls only set its text and show or hide
    // it. Its link opens the settings with no reason, whatever the link's target.
    if (!m_connectionLabel) {
        m_connectionLabel = new QLabel(ui->StatusBar1);
        m_connectionLabel->setObjectName(QStringLiteral("ConnectionLabel"));
        m_connectionLabel->setStyleSheet(QStringLiteral("color: #b00000; padding-right: 6px;"));
        m_connectionLabel->setTextFormat(Qt::RichText);
        connect(m_connectionLabel, &QLabel::linkActivated, this, [this] { openConnectionSettings(); });
        ui->StatusBar1->addPermanentWidget(m_connectionLabel);
    }
    m_connectionLabel->setText(QStringLiteral("未連線到資料庫　<a href=\"settings\">連線設定（F9）</a>"));
    m_connectionLabel->setVisible(!connected);
}
