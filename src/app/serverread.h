#pragma once

#include "keluerror.h"

#include <QObject>
#include <QString>

#include <functional>

class NamedConnection;
class TFPos_Kelu;
class QWidget;
namespace MonthSearch {
class Control;
}

// While the window waits on the server it keeps painting, but takes no
// input but Esc, which cancels the wait, and the ways to leave (Ctrl+Q, the
// leave button); a close (those, the frame's button, a signal) cancels it
// too and follows once it has ended, within a second or two whatever the
// server does. The wait cursor, and `busyText` in the status line when
// given, say that the window is busy.
class BusyGuard : public QObject
{
public:
    BusyGuard(TFPos_Kelu &window, MonthSearch::Control &control, const QString &busyText = {});
    ~BusyGuard() override;
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TFPos_Kelu &m_window;
    MonthSearch::Control &m_control;
    QWidget *m_leave;
    bool m_said = false;
};

// A read of the window's database off the window thread.
namespace ServerRead {

enum class Outcome { Done, Cancelled, Failed };

struct Result
{
    Outcome outcome = Outcome::Done;
    QString error; // the engine's words (for a box's details) when Failed
    KeluError::Kind kind = KeluError::Kind::Other;
};

// Runs `work` on a worker thread with a connection of its own to the
// window's database (the name, store and deadlines of DM.PosServer: a Qt
// connection belongs to its thread) under a BusyGuard, and returns once it
// has ended. Cancelled (Esc, a close, or another wait already running)
// means nothing `work` produced may be used; a close asked for meanwhile
// follows before this returns.
Result run(TFPos_Kelu &window, const QString &busyText, const std::function<void(NamedConnection &)> &work);

// "讀取中…（按 Esc 取消）" with what is read.
QString busyText(const QString &what);

} // namespace ServerRead
