/*
 * Shows one day's receipts in a read-only table, with the class totals below and an hourly bar
 * chart beside it, and copies or exports the same list. The table, the foot and the chart all read
 * the Detail copied into m_detail at construction. copy() uses DayDetail::table's CSV as it is,
 * while exportTo puts in the dialog's own headings and picks a workbook or spreadsheet CSV by the
 * file's ending. m_saved holds the path of the last good export and is cleared when one fails.
 */
#include "udaydetail.h"

#include "daychart.h"
#include "exportpath.h"
#include "msgseam.h"
#include "numberformat.h"
#include "safefile.h"
#include "style.h"
#include "xlsxexport.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {
// Every amount on the dialog goes through this one formatter.
QString shown(qint64 units) { return NumberFormat::money(units); }

// Built once; its order is the table's column order, with 金額 last at index 7.
const QStringList &headings()
{
    static const QStringList names{QStringLiteral("單號"), QStringLiteral("時間"), QStringLiteral("收銀員"),
                                   QStringLiteral("姓名"), QStringLiteral("機號"), QStringLiteral("班別"),
                                   QStringLiteral("類別"), QStringLiteral("金額")};
    return names;
}

// The day's takings per hour, for the hours that have any.
QChartView *hourChart(const DayDetail::Detail &d)
{
    // first and last bound the hours with a nonzero total. With none, first stays 24 and last -1,
    // so the loop below adds no bar and no label. Takings only at 09 and 21 give 13 bars, 09 to
    // 21, with the hours between at zero.
    int first = 24, last = -1;
    for (int h = 0; h < 24; ++h) {
        if (d.perHour.at(h) != 0) {
            first = qMin(first, h);
            last = qMax(last, h);
        }
    }
    auto *set = new QBarSet(QStringLiteral("每小時金額"));
    set->setColor(Qt::blue);
    QStringList hours;
    // low starts at 0, so the value axis always includes zero; an hour with a negative total pulls
    // it below.
    double high = 0, low = 0;
    for (int h = first; h <= last; ++h) {
        const double v = NumberFormat::fromUnits(d.perHour.at(h));
        *set << v;
        high = qMax(high, v);
        low = qMin(low, v);
        // Two-digit hour labels: 7 becomes "07".
        hours << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
    }
    auto *series = new QBarSeries;
    series->append(set);
    auto *chart = new QChart;
    chart->addSeries(series);
    chart->setTitle(QStringLiteral("每小時營業額"));
    chart->legend()->hide();
    // Labels in a size that "07" .. "23" fit whole, never elided.
    const DayChart::Axes axes = DayChart::addAxes(chart, 10);
    axes.x->append(hours);
    axes.x->setTitleText(QStringLiteral("時"));
    // Without an hour the axis has no room below and its title would stray
    // to the chart's corner.
    axes.x->setTitleVisible(!hours.isEmpty());
    axes.y->setTitleText(QStringLiteral("金額"));
    QFont titleFont = axes.x->labelsFont();
    titleFont.setPixelSize(12);
    axes.x->setTitleFont(titleFont);
    axes.y->setTitleFont(titleFont);
    DayChart::fitValueAxis(axes.y, low, high);
    series->attachAxis(axes.x);
    series->attachAxis(axes.y);
    auto *view = new QChartView(chart);
    view->setObjectName(QStringLiteral("HourChart"));
    view->setRenderHint(QPainter::Antialiasing);
    // About 16 pixels an hour: every hour's label stays in sight.
    view->setMinimumWidth(qMax(300, 90 + 16 * int(hours.size())));
    return view;
}
} // namespace

TFDayDetail::TFDayDetail(const DayDetail::Detail &detail, const QString &salesText, QWidget *parent)
    : QDialog(parent), m_detail(detail), m_salesText(salesText)
{
    setObjectName(QStringLiteral("FDayDetail"));
    setWindowTitle(QStringLiteral("收銀明細　%1").arg(detail.date));
    setFont(Style::mingFont(14));
    setStyleSheet(Style::styleSheet());

    // Eight columns, as in headings(); one row per receipt, in the order the Detail holds them.
    m_table = new QTableWidget(int(detail.receipts.size()), 8, this);
    m_table->setObjectName(QStringLiteral("Receipts"));
    m_table->setHorizontalHeaderLabels(headings());
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < detail.receipts.size(); ++r) {
        const DayDetail::Receipt &rc = detail.receipts.at(r);
        // A receipt marked noAmount leaves 金額 empty rather than showing a zero.
        const QStringList cells{rc.number, rc.time, rc.cashier, rc.cashierName, rc.reg, rc.shift, rc.code,
                                rc.noAmount ? QString() : shown(rc.units)};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            // Column 7 is 金額, right-aligned so the amounts line up.
            if (c == 7)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(r, c, item);
        }
    }
    // Columns are sized to their content first; then the last one stretches to fill the rest.
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_foot = new QLabel(footText(), this);
    m_foot->setObjectName(QStringLiteral("Foot"));
    m_foot->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *copyButton = buttons->addButton(QStringLiteral("複製"), QDialogButtonBox::ActionRole);
    copyButton->setObjectName(QStringLiteral("CopyButton"));
    QPushButton *saveButton = buttons->addButton(QStringLiteral("匯出 Excel／CSV…"), QDialogButtonBox::ActionRole);
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    buttons->addButton(QStringLiteral("關閉"), QDialogButtonBox::RejectRole);
    connect(copyButton, &QPushButton::clicked, this, &TFDayDetail::copy);
    connect(saveButton, &QPushButton::clicked, this, &TFDayDetail::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *left = new QVBoxLayout;
    if (detail.receipts.isEmpty()) {
        // Said in words: an empty list and a flat chart alone look broken.
        auto *none = new QLabel(QStringLiteral("%1 沒有收銀資料：這一天沒有任何收據。").arg(detail.date), this);
        none->setObjectName(QStringLiteral("NoReceipts"));
        none->setStyleSheet(QStringLiteral("color: #b00000;"));
        left->addWidget(none);
    }
    left->addWidget(m_table, 1);
    left->addWidget(m_foot);
    auto *body = new QHBoxLayout;
    body->addLayout(left, 3);
    // The list side gets 3 parts of the width to the chart's 2.
    body->addWidget(hourChart(detail), 2);
    m_saved = new QLabel(this);
    m_saved->setObjectName(QStringLiteral("SavedNote"));
    m_saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(m_saved);
    layout->addWidget(buttons);
    resize(980, 520);
}

QString TFDayDetail::footText() const
{
    QString text = QStringLiteral("%1 筆　Y 金額 %2　N 金額 %3　U 金額 %4")
                       .arg(m_detail.receipts.size())
                       .arg(shown(m_detail.y), shown(m_detail.n), shown(m_detail.u));
    // 其他 appears only when nonzero; 小計 is always a.
    if (m_detail.other != 0)
        text += QStringLiteral("　其他 %1").arg(shown(m_detail.other));
    text += QStringLiteral("　小計 %1").arg(shown(m_detail.a));
    if (!m_salesText.isEmpty()) {
        // The grid's sales text is read back into units so it can be added to a. For example, a =
        // 50000 and sales = 120000 give 含銷售小計 of 170000 units.
        const qint64 sales = NumberFormat::unitsOfText(m_salesText);
        text += QStringLiteral("\n銷售金額（帳單減退貨）%1　含銷售小計 %2").arg(shown(sales), shown(m_detail.a + sales));
    }
    return text;
}

QString TFDayDetail::savedText() const { return m_saved->text(); }

QString TFDayDetail::csv() const { return DayDetail::table(m_detail).csv(); }

// Copies the plain CSV under DayDetail::table's own column names, not the dialog's headings.
void TFDayDetail::copy() { QApplication::clipboard()->setText(csv()); }

bool TFDayDetail::exportTo(const QString &path)
{
    // For people who open the file: the list's own headings, codes as text.
    ReportTable table = DayDetail::table(m_detail);
    table.columns = headings();
    // The ending is matched without regard to case: REPORT.XLSX becomes a workbook, and any other
    // name spreadsheet CSV. Both writers return an error text, empty on success.
    const QString error = path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)
                              ? XlsxExport::write(table, path)
                              : SafeFile::write(path, table.spreadsheetCsv());
    if (error.isEmpty()) {
        // Where it went, as the window's own export says it.
        m_saved->setText(QStringLiteral("已匯出：%1").arg(QDir::toNativeSeparators(path)));
        return true;
    }
    // A failed export clears the note, so it never names an older file as the last export.
    m_saved->clear();
    // The path leads the details, so the box says which file failed.
    MsgSeam::error(this, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error), MsgSeam::SaveFailed);
    return false;
}

void TFDayDetail::save()
{
    // As the month's export: a workbook unless CSV is chosen.
    const QString path = askExportPath(this, QStringLiteral("收銀明細_") + m_detail.date);
    // The suggested name is 收銀明細_ plus the date. An empty path, with no file chosen, saves
    // nothing.
    if (!path.isEmpty())
        exportTo(path);
}
