#pragma once

#include <QLineEdit>

// A line edit driven by a Windows-style edit mask such as "!9999/99;1;_".
// Its maskText() reads as the masked edit's text did: every position of the
// mask is there, blanks as spaces and literals kept, so an empty field
// reads "    /  ". setMaskText() formats a value by the mask: with "!" an
// unfilled part of a group stays blank at the group's front, so "091/04"
// reads " 091/04".
class TMaskEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)
public:
    explicit TMaskEdit(QWidget *parent = nullptr);

    void setEditMask(const QString &mask);
    const QString &editMask() const { return m_editMask; }

    QString maskText() const;
    void setMaskText(const QString &value);
    // No position of the mask holds a character.
    bool isBlank() const;

protected:
    // A click or focus on a blank field puts the caret at its start, so
    // typing "200402" gives "2004/02" wherever the click landed.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    struct Slot
    {
        bool literal;
        QChar ch; // the literal, or the Windows mask character
    };
    QString m_editMask;
    QVector<Slot> m_slots;
    bool m_blanksFirst = false;
    QChar m_blank = QLatin1Char('_');
};
