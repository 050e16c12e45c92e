/*
 * Runs a database read on a worker thread while the window's event loop keeps turning. run()
 * refuses a second read through window.Searching, gives the worker a connection of its own built
 * from DM.PosServer's name, store and deadlines, and waits in a local QEventLoop under a
 * BusyGuard. The guard filters input for the whole application, turns Esc into the Control's
 * cancel, and clears Searching again when it leaves scope. Errors the work throws are caught on
 * the worker and handed back in the Result.
 */
#include "serverread.h"

#include "monthsearch.h"
#include "namedconnection.h"
#include "udm.h"
#include "uposkelu.h"
#include "ui_TFPos_Kelu.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStatusBar>
#include <QThread>

BusyGuard::BusyGuard(TFPos_Kelu &window, MonthSearch::Control &control, const QString &busyText)
    : m_window(window), m_control(control), m_leave(window.ui->SpeedButtonESC)
{
    window.Searching = &control;
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!busyText.isEmpty()) {
        window.ui->StatusBar1->showMessage(busyText);
        m_said = true;
    }
}

BusyGuard::~BusyGuard()
{
    if (m_said)
        m_window.ui->StatusBar1->clearMessage();
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    m_window.Searching = nullptr;
}

// Returning true swallows the event for every object in the application: every key press and every
// mouse press is eaten, and only Esc, Ctrl+Q and a left click on the leave button act first.
bool BusyGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape)
            m_control.requestCancel();
        else if (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier)
            m_window.close();
        return true;
    }
    case QEvent::MouseButtonPress:
        if (m_leave && watched == m_leave && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_window.close();
        return true;
    // Releases, double clicks, the wheel and shortcut overrides are eaten too, so no shortcut
    // fires and no view scrolls; paint, timer and close events fall to default and pass.
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

namespace ServerRead {

QString busyText(const QString &what)
{
    return QStringLiteral("  %1讀取中…（按 Esc 取消）").arg(what);
}

Result run(TFPos_Kelu &window, const QString &busyText, const std::function<void(NamedConnection &)> &work)
{
    Result result;
    // Searching is set by a running read's BusyGuard, so a second read returns Cancelled at once
    // and reads never nest.
    if (window.Searching) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    MonthSearch::Control control;
    const QString name = window.DM.PosServer.connectionName();
    const QString store = window.DM.PosServer.storePath();
    const ServerWait::Deadlines deadlines = window.DM.PosServer.deadlines();
    QString error;
    KeluError::Kind kind = KeluError::Kind::Other;
    bool failed = false;
    // The lambda captures run's locals by reference; they outlive it because worker->wait() comes
    // before run returns.
    QThread *worker = QThread::create([&] {
        try {
            NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("Read-")), name, store);
            conn.setDeadlines(deadlines);
            // Detach is declared after conn and so destroyed before it: the Control lets go of the
            // connection before it closes, also when connect() or the work throws.
            struct Detach
            {
                MonthSearch::Control &control;
                NamedConnection &conn;
                ~Detach()
                {
                    control.setConnection(nullptr);
                    conn.close();
                }
            } detach{control, conn};
            control.setConnection(&conn);
            conn.connect();
            // A cancel that came during connect() skips the work.
            if (!control.cancelRequested())
                work(conn);
        } catch (const KeluError &e) {
            failed = true;
            error = e.text();
            kind = e.kind();
        } catch (const std::exception &e) {
            failed = true;
            error = QString::fromLocal8Bit(e.what());
        }
    });
    {
        // The guard's scope ends as soon as the loop quits, so the cursor, the filter and
        // Searching are restored before the wait below.
        BusyGuard guard(window, control, busyText);
        QEventLoop loop;
        QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
        worker->start();
        loop.exec();
    }
    // wait() makes sure the thread has fully stopped before the QThread is deleted.
    worker->wait();
    delete worker;
    // Cancel is checked before failure: a read that was cancelled and then threw reports
    // Cancelled. With CloseAfterRead set, the close is carried out here, once the thread has
    // ended.
    if (control.cancelRequested()) {
        result.outcome = Outcome::Cancelled;
        if (window.CloseAfterRead)
            window.close();
    } else if (failed) {
        result.outcome = Outcome::Failed;
        result.error = error;
        result.kind = kind;
    }
    return result;
}

} // namespace ServerRead
