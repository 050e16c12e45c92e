#pragma once

#include <QString>
#include <functional>

class QWidget;

// Where the windows report to the user. Without a hook both open a modal
// message box; tests install a hook that records the texts instead.
namespace MsgSeam {
// A notice the user must acknowledge ("無此(A12) 資料..按任一鍵繼續").
void message(QWidget *parent, const QString &text);
// A database or file error, shown with its text: the program's default
// error display. `lead`, a short sentence of what failed (connecting,
// searching, printing, saving), comes first, the technical text below it.
void error(QWidget *parent, const QString &text, const QString &lead = {});

// The leads of the program's failures.
extern const QString ConnectFailed;
extern const QString LoadFailed;
extern const QString LookupFailed;
extern const QString SearchFailed;
extern const QString CompareFailed;
extern const QString DayFiguresFailed;
extern const QString PrintFailed;
extern const QString SaveFailed;

using Hook = std::function<void(const QString &kind, const QString &text)>;
// kind is "message" or "error". An empty hook restores the message boxes.
void setHook(Hook hook);

// Runs an action and shows any error it throws through error(); returns
// false when it threw.
bool guard(QWidget *parent, const std::function<void()> &action, const QString &lead = {});
} // namespace MsgSeam
