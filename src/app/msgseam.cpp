/*
 * Shows the program's notices and error boxes, all titled with the window's caption, and builds
 * each error text from a lead line, an own text when there is one, and advice. The advice comes
 * from the cause the details name when one matches, else from a default chosen by the lead. While
 * a hook is set, message and error hand their kind and full text to it instead of opening a box.
 * guard runs an action and turns a KeluError or another std::exception into such an error,
 * returning whether the action finished.
 */
#include "msgseam.h"

#include "printjob.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>

namespace {
MsgSeam::Hook &hook()
{
    // One hook for the whole process, empty until setHook is called.
    static MsgSeam::Hook h;
    return h;
}

// A notice says "按任一鍵繼續": any key closes it, not only Enter, Space
// and Esc.
class AnyKeyBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // A modifier key alone goes to the base class, so pressing Shift or Ctrl does not close
        // the notice; any other key closes it with Ok.
        switch (event->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            QMessageBox::keyPressEvent(event);
            return;
        default:
            done(QMessageBox::Ok);
        }
    }
};

// Titled with the window's caption, as every box of the program.
const QString Caption = QStringLiteral("收銀每日營業狀況");

// What the user can do, by the cause the engine's text names; "" when it
// names none the user can mend.
QString adviceFor(const QString &details, KeluError::Kind kind)
{
    // Matched by the details' leading text, so a missing connection setup gets the F9 setup advice
    // before any other.
    if (details.startsWith(QLatin1String("Connection name missing"))
        || details.startsWith(QLatin1String("Connection store not found"))
        || (details.startsWith(QLatin1String("Connection \"")) && details.contains(QLatin1String("\" not found in"))))
        return QStringLiteral("尚未設定連線：請按 F9 開啟連線設定。");
    // Checked before "Cannot connect to", so details matching both get the advice about the host
    // and network.
    if (kind == KeluError::Kind::Unreachable || details.contains(QLatin1String("no answer from")))
        return QStringLiteral("資料庫沒有回應：請確認資料庫主機已開機、網路正常後再試，或按 F9 檢查連線設定。");
    if (details.startsWith(QLatin1String("Cannot connect to")))
        return QStringLiteral("請按 F9 檢查連線設定（資料庫位置、使用者與密碼）。");
    return {};
}

// What to do after each failure when the cause says nothing more.
QString defaultAdvice(const QString &lead)
{
    // Keyed by the lead texts themselves, so a lead gets its own advice only when it is one of the
    // MsgSeam constants; any other lead gets the general line.
    static const QHash<QString, QString> advice{
        {MsgSeam::ConnectFailed, QStringLiteral("請按 F9 檢查連線設定。")},
        {MsgSeam::LoadFailed, QStringLiteral("請按 F9 檢查連線設定；班別可直接輸入代號。")},
        {MsgSeam::LookupFailed, QStringLiteral("請稍後再試一次；仍不行時請將詳細資料交給系統管理員。")},
        {MsgSeam::SearchFailed, QStringLiteral("請稍後再按「搜 尋」；仍不行時請將詳細資料交給系統管理員。")},
        {MsgSeam::CompareFailed, QStringLiteral("請稍後再切換到比較頁重試。")},
        {MsgSeam::DayFiguresFailed, QStringLiteral("請稍後再切換到每日概況頁重試。")},
        {MsgSeam::SalesFailed, QStringLiteral("請稍後再切換到銷售分析頁重試。")},
        {MsgSeam::ReceiptsFailed, QStringLiteral("請稍後再開一次。")},
        {MsgSeam::PrintFailed, QStringLiteral("請確認印表元件已安裝；仍不行時請將詳細資料交給系統管理員。")},
        {MsgSeam::SaveFailed, QStringLiteral("請選擇可寫入的資料夾，確認磁碟尚有空間，再存一次。")},
        {MsgSeam::SettingsSaveFailed,
         QStringLiteral("下次啟動若無法連線，請按 F9 重新設定；或請系統管理員開放設定檔所在資料夾的寫入權限。")},
    };
    return advice.value(lead, QStringLiteral("請將詳細資料交給系統管理員。"));
}
} // namespace

void MsgSeam::message(QWidget *parent, const QString &text)
{
    if (hook()) {
        hook()(QStringLiteral("message"), text);
        return;
    }
    AnyKeyBox box(QMessageBox::Information, Caption, text, QMessageBox::Ok, parent);
    box.exec();
}

const QString MsgSeam::ConnectFailed = QStringLiteral("無法連線到資料庫。");
const QString MsgSeam::LoadFailed = QStringLiteral("無法讀取班別與報表抬頭資料。");
const QString MsgSeam::LookupFailed = QStringLiteral("查詢人員或班別資料失敗。");
const QString MsgSeam::SearchFailed = QStringLiteral("搜尋失敗，畫面仍是上次的數據。");
const QString MsgSeam::CompareFailed = QStringLiteral("無法讀取比較數據；畫面上是本月的數據，比較頁已清空。");
const QString MsgSeam::DayFiguresFailed = QStringLiteral("無法讀取每日概況；畫面上是本月的數據。");
const QString MsgSeam::SalesFailed = QStringLiteral("無法讀取銷售分析；畫面上是本月的數據。");
const QString MsgSeam::ReceiptsFailed = QStringLiteral("無法讀取當日收銀明細。");
const QString MsgSeam::PrintFailed = QStringLiteral("列印失敗。");
const QString MsgSeam::SaveFailed = QStringLiteral("存檔失敗。");
const QString MsgSeam::SettingsSaveFailed = QStringLiteral("無法儲存連線設定（login.ini）。");

namespace {
// A text the program itself fixes for a failure (the previewer library that
// cannot be loaded) is shown as it is, below the lead, not as details.
bool isOwnText(const QString &details) { return details == PrintJob::loadErrorText(); }
} // namespace

QString MsgSeam::errorText(const QString &details, const QString &lead, KeluError::Kind kind)
{
    const QString advice = adviceFor(details, kind);
    // Lead, then the own text when the details are one, then the advice; e.g. a print failure with
    // the loader's text shows "列印失敗。", that text, and the print advice.
    return lead + QLatin1Char('\n') + (isOwnText(details) ? details + QLatin1Char('\n') : QString())
           + (advice.isEmpty() ? defaultAdvice(lead) : advice);
}

void MsgSeam::error(QWidget *parent, const QString &details, const QString &lead, KeluError::Kind kind)
{
    const QString text = errorText(details, lead, kind);
    // Other details go to the box's expandable details, or to the hook after a blank line; an own
    // text is already in the main text and is not repeated.
    const QString more = isOwnText(details) ? QString() : details;
    if (hook()) {
        hook()(QStringLiteral("error"), more.isEmpty() ? text : text + QStringLiteral("\n\n") + more);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Caption, text, QMessageBox::Ok, parent);
    if (!more.isEmpty())
        box.setDetailedText(more);
    box.exec();
}

// An empty hook brings the boxes back.
void MsgSeam::setHook(Hook h) { hook() = std::move(h); }

bool MsgSeam::guard(QWidget *parent, const std::function<void()> &action, const QString &lead)
{
    try {
        action();
        return true;
    } catch (const KeluError &e) {
        // A KeluError keeps its kind, which can select the unreachable advice; other exceptions
        // are shown by their what() text, with no kind passed.
        error(parent, e.text(), lead, e.kind());
    } catch (const std::exception &e) {
        error(parent, QString::fromLocal8Bit(e.what()), lead);
    }
    return false;
}
