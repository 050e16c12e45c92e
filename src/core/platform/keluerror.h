#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The one error type the core throws. It carries the exact text a window
// shows in its message box; the core itself never opens a dialog.
class KeluError : public std::exception
{
public:
    // Unreachable: the server cannot be reached (no answer within the
    // deadline, refused, unknown host), as opposed to a server that answers
    // with an error (a wrong password, a missing column).
    enum class Kind { Other, Unreachable, Cancelled };
    explicit KeluError(QString text, Kind kind = Kind::Other)
        : m_text(std::move(text)), m_utf8(m_text.toUtf8()), m_kind(kind)
    {
    }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    Kind kind() const noexcept { return m_kind; }

private:
    QString m_text;
    QByteArray m_utf8;
    Kind m_kind;
};
