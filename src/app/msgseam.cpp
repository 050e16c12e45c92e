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
    QMessageBox box(icon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void MsgSeam::message(QWidget *parent, const QString &text)
{
    show(parent, QStringLiteral("message"), text, QMessageBox::Information);
}

void MsgSeam::error(QWidget *parent, const QString &text)
{
    show(parent, QStringLiteral("error"), text, QMessageBox::Critical);
}

void MsgSeam::setHook(Hook h) { hook() = std::move(h); }

bool MsgSeam::guard(QWidget *parent, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (const KeluError &e) {
        error(parent, e.text());
    } catch (const std::exception &e) {
        error(parent, QString::fromLocal8Bit(e.what()));
    }
    return false;
}
