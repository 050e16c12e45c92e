#include "msgseam.h"

#include "keluerror.h"

#include <QApplication>
#include <QMessageBox>

namespace {
MsgSeam::Hook &hook()
{
    static MsgSeam::Hook h;
    return h;
}

void show(QWidget *parent, const QString &kind, const QString &text, QMessageBox::Icon icon)
{
    if (hook()) {
        hook()(kind, text);
        return;
    }
    // Titled with the window's caption, as every box of the program.
    QMessageBox box(icon, QStringLiteral("收銀每日營業狀況"), text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void MsgSeam::message(QWidget *parent, const QString &text)
{
    show(parent, QStringLiteral("message"), text, QMessageBox::Information);
}

const QString MsgSeam::ConnectFailed = QStringLiteral("無法連線到資料庫。");
const QString MsgSeam::LoadFailed = QStringLiteral("無法讀取班別與報表抬頭資料。");
const QString MsgSeam::LookupFailed = QStringLiteral("查詢人員或班別資料失敗。");
const QString MsgSeam::SearchFailed = QStringLiteral("搜尋失敗，畫面仍是上次的數據。");
const QString MsgSeam::CompareFailed = QStringLiteral("無法讀取比較數據；畫面上是本月的數據，比較頁已清空。");
const QString MsgSeam::DayFiguresFailed = QStringLiteral("無法讀取每日概況；畫面上是本月的數據。");
const QString MsgSeam::PrintFailed = QStringLiteral("列印失敗。");
const QString MsgSeam::SaveFailed = QStringLiteral("存檔失敗。");

void MsgSeam::error(QWidget *parent, const QString &text, const QString &lead)
{
    show(parent, QStringLiteral("error"), lead.isEmpty() ? text : lead + QLatin1Char('\n') + text, QMessageBox::Critical);
}

void MsgSeam::setHook(Hook h) { hook() = std::move(h); }

bool MsgSeam::guard(QWidget *parent, const std::function<void()> &action, const QString &lead)
{
    try {
        action();
        return true;
    } catch (const KeluError &e) {
        error(parent, e.text(), lead);
    } catch (const std::exception &e) {
        error(parent, QString::fromLocal8Bit(e.what()), lead);
    }
    return false;
}
