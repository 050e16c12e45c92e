#pragma once

#include "keluerror.h"

#include <QString>
#include <functional>

class QWidget;

// Where the windows report to the user. Without a hook both open a modal
// message box; tests install a hook that records the texts instead.
namespace MsgSeam {
// A notice the user must acknowledge ("無此(A12) 資料..按任一鍵繼續"); any
// key closes it.
void message(QWidget *parent, const QString &text);
// A database or file error. The box leads with `lead`, what failed in
// Chinese, and what the user can do about it (chosen by the error when it
// names a cause, such as no connection set up); the technical text
// (`details`, the engine's words) goes under the box's details.
void error(QWidget *parent, const QString &details, const QString &lead,
           KeluError::Kind kind = KeluError::Kind::Other);
// The box's text of such an error: the lead, then what to do.
QString errorText(const QString &details, const QString &lead, KeluError::Kind kind = KeluError::Kind::Other);

// The leads of the program's failures.
extern const QString ConnectFailed;
extern const QString LoadFailed;
extern const QString LookupFailed;
extern const QString SearchFailed;
extern const QString CompareFailed;
extern const QString DayFiguresFailed;
extern const QString SalesFailed;
extern const QString ReceiptsFailed;
extern const QString PrintFailed;
extern const QString SaveFailed;
extern const QString SettingsSaveFailed;

// kind is "message" or "error"; an error's text is the box's text, then
// its details after a blank line. An empty hook restores the message boxes.
using Hook = std::function<void(const QString &kind, const QString &text)>;
void setHook(Hook hook);

// Runs an action and shows any error it throws through error(); returns
// false when it threw.
bool guard(QWidget *parent, const std::function<void()> &action, const QString &lead);
} // namespace MsgSeam
