// Desktop habits around the window's fixed layout: keyboard shortcuts for
// the buttons (which take no focus), right-aligned amounts, and a window
// that can be enlarged. At its default size the window is laid out exactly
// as its form says; larger, the grids, chart and bars grow with it.
#include "uposkelu.h"

#include "inifile.h"
#include "keluerror.h"
#include "safefile.h"
#include "udm.h"
#include "ui_TFPos_Kelu.h"

#include <QHeaderView>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTableWidget>

namespace {
// The caption buttons and total fields along the bottom of the text page.
QList<QWidget *> totalRow(const Ui::TFPos_Kelu *ui)
{
    return {ui->fcImageBtn7, ui->Edit6, ui->fcImageBtn8, ui->Edit7, ui->fcImageBtn9,
            ui->Edit8,       ui->fcImageBtn2, ui->Edit1, ui->fcImageBtn10, ui->Edit9};
}

void addShortcuts(QWidget *window, QAbstractButton *button, const QList<QKeySequence> &keys)
{
    QStringList names;
    // click() does nothing while the button is disabled.
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, window);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] { button->click(); });
        names << key.toString(QKeySequence::NativeText);
    }
    const QString caption = button->toolTip().isEmpty() ? button->text().simplified() : button->toolTip();
    button->setToolTip(QStringLiteral("%1（%2）").arg(caption, names.join(QStringLiteral("、"))));
}
// The day column stays in sight when a grid is scrolled sideways: a view of
// the same cells, showing only column 0, laid over the grid's left edge
// while the grid is scrolled.
void keepDayColumnInView(QTableWidget *grid)
{
    auto *days = new QTableView(grid);
    days->setObjectName(grid->objectName() + QStringLiteral("Days"));
    days->setModel(grid->model());
    days->setSelectionModel(grid->selectionModel());
    days->setFocusPolicy(Qt::NoFocus);
    days->setEditTriggers(QAbstractItemView::NoEditTriggers);
    days->horizontalHeader()->hide();
    days->verticalHeader()->hide();
    days->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    days->verticalHeader()->setMinimumSectionSize(1);
    days->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    days->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    days->setFrameShape(QFrame::NoFrame);
    days->setFont(grid->font());
    days->setStyleSheet(QStringLiteral("QTableView { color: navy; background: white; gridline-color: #8c8c8c; "
                                       "border-right: 1px solid #8c8c8c; }"));
    days->hide();
    auto place = [grid, days] {
        const int scrolled = grid->horizontalScrollBar()->value();
        days->setVisible(scrolled > 0);
        if (scrolled <= 0)
            return;
        for (int c = 0; c < grid->columnCount(); ++c)
            days->setColumnHidden(c, c != 0);
        days->setColumnWidth(0, grid->columnWidth(0));
        for (int r = 0; r < grid->rowCount(); ++r)
            days->setRowHeight(r, grid->rowHeight(r));
        const QRect vp = grid->viewport()->geometry();
        days->setGeometry(vp.x(), vp.y(), grid->columnWidth(0) + 1, vp.height());
        days->verticalScrollBar()->setValue(grid->verticalScrollBar()->value());
        days->raise();
    };
    QObject::connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, days, place);
    QObject::connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, days, place);
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionResized, days, place);
    QObject::connect(grid->model(), &QAbstractItemModel::columnsInserted, days, place);
}
} // namespace

void TFPos_Kelu::setupDesktopHabits()
{
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG})
        keepDayColumnInView(grid);

    Q_INIT_RESOURCE(icons);
    setWindowIcon(QIcon(QStringLiteral(":/icons/vuzu-kelu.svg")));

    // Keys the fields do not use (they have Enter, the arrows and F1).
    addShortcuts(this, ui->SpeedButton1, {QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::Key_F)});
    addShortcuts(this, ui->SpeedButton2, {QKeySequence(Qt::CTRL | Qt::Key_P)});
    addShortcuts(this, ui->SpeedButtonF5, {QKeySequence(Qt::Key_F5)});
    addShortcuts(this, ui->SpeedButtonESC, {QKeySequence(Qt::CTRL | Qt::Key_Q)});
    // The sales box takes the focus in its turn and has a key of its own.
    ui->bsSkinCheckRadioBox1->setFocusPolicy(Qt::StrongFocus);
    addShortcuts(this, ui->bsSkinCheckRadioBox1, {QKeySequence(Qt::ALT | Qt::Key_S)});
    // After the fields, whose order among themselves stays.
    setTabOrder(ui->Wrk_No, ui->bsSkinCheckRadioBox1);
    setTabOrder(ui->bsSkinCheckRadioBox1, ui->P1SG);
    // Pages from anywhere in the window, not only from the tab bar.
    const struct
    {
        QKeySequence key;
        int step;
    } pageKeys[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
                    {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                    {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                    {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    for (const auto &k : pageKeys) {
        auto *shortcut = new QShortcut(k.key, this);
        connect(shortcut, &QShortcut::activated, this, [this, step = k.step] {
            const int n = ui->PageControl1->count();
            ui->PageControl1->setCurrentIndex((ui->PageControl1->currentIndex() + step + n) % n);
        });
    }
    auto *settings = new QShortcut(QKeySequence(Qt::Key_F9), this);
    connect(settings, &QShortcut::activated, this, [this] { openConnectionSettings(); });
    const struct
    {
        QPushButton *button;
        const char *what;
    } series[] = {{ui->SpeedButton5, "顯示／隱藏 Y 金額"},
                  {ui->SpeedButton3, "顯示／隱藏 N 金額"},
                  {ui->SpeedButton4, "顯示／隱藏 U 金額"},
                  {ui->SpeedButton7, "顯示／隱藏小計金額"},
                  {ui->SpeedButton6, "全部顯示"}};
    for (int i = 0; i < 5; ++i) {
        series[i].button->setToolTip(QString::fromUtf8(series[i].what));
        addShortcuts(this, series[i].button, {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_1 + i))});
    }

    for (QLineEdit *e : {ui->Edit6, ui->Edit7, ui->Edit8, ui->Edit1, ui->Edit9})
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The form's geometry is the default size; remember where everything is.
    m_defaultCentral = QSize(792, 527);
    const QList<QWidget *> growing{ui->bsSkinPanel1, ui->bsSkinPanel2, ui->PageControl1, ui->P1SG,
                                   ui->P2SG,         ui->DBChart1Host, ui->ProgressBar1, ui->Label2};
    for (QWidget *w : growing + totalRow(ui))
        m_defaultGeometry.insert(w, w->geometry());
    setMinimumSize(792, 546);
    // Where and how large it was when it last closed.
    restorePlace();
}

QString TFPos_Kelu::placeFile() const
{
    return QFileInfo(DM.loginIniTarget()).absolutePath() + QStringLiteral("/window.ini");
}

void TFPos_Kelu::restorePlace()
{
    const QString path = placeFile();
    if (!QFileInfo::exists(path))
        return;
    // A place that cannot be read is said, and the window opens at its size.
    try {
        for (const IniFile::Entry &e : IniFile::parse(SafeFile::readSettingsFile(path, 64 * 1024), path, IniFile::Rules{})) {
            if (e.section.toLower() == "window" && e.key.toLower() == "geometry")
                restoreGeometry(QByteArray::fromBase64(e.value));
        }
    } catch (const KeluError &error) {
        qWarning("%s", error.what());
    }
}

void TFPos_Kelu::savePlace()
{
    // Losing the window's place is no loss of data: said, never shown as a box.
    const QString error = SafeFile::write(placeFile(), "[window]\ngeometry=" + saveGeometry().toBase64() + '\n');
    if (!error.isEmpty())
        qWarning("Cannot write %s: %s", qPrintable(QDir::toNativeSeparators(placeFile())), qPrintable(error));
}

void TFPos_Kelu::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitToSize();
}

void TFPos_Kelu::fitToSize()
{
    if (m_defaultGeometry.isEmpty())
        return;
    const QSize now = ui->centralwidget->size();
    const int dw = qMax(0, now.width() - m_defaultCentral.width());
    const int dh = qMax(0, now.height() - m_defaultCentral.height());
    auto place = [this](QWidget *w, int dx, int dy, int growW, int growH) {
        const QRect r = m_defaultGeometry.value(w);
        w->setGeometry(r.x() + dx, r.y() + dy, r.width() + growW, r.height() + growH);
    };
    place(ui->bsSkinPanel1, 0, 0, dw, 0);
    place(ui->bsSkinPanel2, 0, 0, dw, 0);
    place(ui->PageControl1, 0, 0, dw, dh);
    place(ui->P1SG, 0, 0, dw / 2, dh);
    place(ui->P2SG, dw / 2, 0, dw - dw / 2, dh);
    place(ui->DBChart1Host, 0, 0, dw, dh);
    place(ui->ProgressBar1, 0, dh, dw, 0);
    place(ui->Label2, 0, dh, dw, 0);
    for (QWidget *w : totalRow(ui))
        place(w, 0, dh, 0, 0);
    fitGridColumns();
}

void TFPos_Kelu::fitGridColumns()
{
    const bool sales = ui->bsSkinCheckRadioBox1->isChecked();
    const bool enlarged = !m_defaultCentral.isEmpty() && ui->centralwidget->width() > m_defaultCentral.width();
    for (QTableWidget *grid : {ui->P1SG, ui->P2SG}) {
        const QVector<int> &layout = grid == ui->P1SG ? m_layoutWidthsP1 : m_layoutWidthsP2;
        // The form's widths, as the show handler and the sales column set them.
        QVector<int> widths(grid->columnCount());
        for (int c = 0; c < widths.size(); ++c) {
            if (c == 0)
                widths[c] = m_gridsPrepared ? 20 : layout.value(0);
            else if (c <= 4)
                widths[c] = m_gridsPrepared || (sales && c == 4) ? 84 : layout.value(c);
            else
                widths[c] = sales ? 84 : layout.value(c);
        }
        int sum = 0;
        for (int w : widths)
            sum += w;
        // The viewport as it is without a horizontal scroll bar.
        const int room = grid->width() - 2 * grid->frameWidth()
                         - (grid->verticalScrollBar()->isVisible() ? grid->verticalScrollBar()->width() : 0);
        if (enlarged && sum < room) {
            // Wider than the form: the amount columns share the width. They
            // never get narrower than the form's 84, which a ten-digit
            // amount needs; the six columns of the sales layout scroll
            // sideways instead, the day column kept in view.
            const int each = qMax(84, (room - widths.at(0)) / qMax(1, int(widths.size()) - 1));
            for (int c = 1; c < widths.size(); ++c)
                widths[c] = each;
        }
        for (int c = 0; c < widths.size(); ++c)
            grid->setColumnWidth(c, widths.at(c));
    }
}
