#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The one error type the core throws. It carries the exact text a window
// shows in its message box; the core itself never opens a dialog.
class KeluError : public std::exception
{
public:
    explicit KeluError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};
