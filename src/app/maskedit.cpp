/*
 * Turns a Windows-style edit mask into a Qt input mask and keeps one slot per mask position,
 * noting whether it is a literal, so text can be read and written position by position.
 * setEditMask must run first: maskText, setMaskText and isBlank walk m_slots alongside the
 * displayed text. The mouse and focus handlers use isBlank to put the caret at the start of an
 * empty field.
 */
#include "maskedit.h"

TMaskEdit::TMaskEdit(QWidget *parent) : QLineEdit(parent) {}

void TMaskEdit::setEditMask(const QString &mask)
{
    m_editMask = mask;
    m_slots.clear();
    m_blanksFirst = false;
    const QStringList fields = mask.split(QLatin1Char(';'));
    const QString pattern = fields.value(0);
    // A third field sets the blank character; without one the previous blank, '_' at first, stays.
    if (fields.size() > 2 && !fields.at(2).isEmpty())
        m_blank = fields.at(2).at(0);

    // Windows mask characters and their Qt counterparts; an optional
    // position in one is an optional position in the other.
    QString qtMask;
    // "!" and a backslash add no slot: "!" only moves group padding to the front, and a backslash
    // makes the next character a literal slot.
    bool escaped = false;
    for (const QChar c : pattern) {
        if (escaped) {
            m_slots.append({true, c});
            qtMask += QLatin1Char('\\') + c;
            escaped = false;
            continue;
        }
        switch (c.unicode()) {
        case '!': m_blanksFirst = true; continue;
        case '\\': escaped = true; continue;
        // Windows '0' requires a digit and '9' allows one, while Qt reads them the other way
        // round, hence the swap.
        case '9': qtMask += QLatin1Char('0'); break;
        case '0': qtMask += QLatin1Char('9'); break;
        case '#': qtMask += QLatin1Char('#'); break;
        case 'L': qtMask += QLatin1Char('A'); break;
        case 'l': qtMask += QLatin1Char('a'); break;
        case 'A': qtMask += QLatin1Char('N'); break;
        case 'a': qtMask += QLatin1Char('n'); break;
        case 'C': qtMask += QLatin1Char('X'); break;
        case 'c': qtMask += QLatin1Char('x'); break;
        // Any other character, such as '/', is a literal, escaped so Qt does not read it as a mask
        // character.
        default:
            m_slots.append({true, c});
            qtMask += QLatin1Char('\\') + c;
            continue;
        }
        m_slots.append({false, c});
    }
    setInputMask(qtMask + QLatin1Char(';') + m_blank);
}

QString TMaskEdit::maskText() const
{
    QString text = displayText();
    // Only input positions are turned into spaces, so a literal equal to the blank character is
    // kept.
    for (int i = 0; i < text.size() && i < m_slots.size(); ++i) {
        if (!m_slots.at(i).literal && text.at(i) == m_blank)
            text[i] = QLatin1Char(' ');
    }
    return text;
}

void TMaskEdit::setMaskText(const QString &value)
{
    // Fill the mask group by group; a group's piece of the value ends at the
    // literal that closes the group, when the value holds it.
    QString out;
    int pos = 0;
    int i = 0;
    while (i < m_slots.size()) {
        if (m_slots.at(i).literal) {
            out += m_slots.at(i).ch;
            // A literal in the value is skipped only when it comes next, so with mask "!9999/99"
            // the value "200402" still fills both groups: the first takes "2004", the slash is
            // written, and "02" fills the second.
            if (pos < value.size() && value.at(pos) == m_slots.at(i).ch)
                ++pos;
            ++i;
            continue;
        }
        int end = i;
        while (end < m_slots.size() && !m_slots.at(end).literal)
            ++end;
        const int width = end - i;
        int stop = value.size();
        if (end < m_slots.size()) {
            const int lit = value.indexOf(m_slots.at(end).ch, pos);
            if (lit >= 0)
                stop = lit;
        }
        // A piece longer than its group is cut at the group's width; the rest goes to the next
        // group. With "!" the value "91/4" gives "__91/_4".
        QString piece = value.mid(pos, qMin(stop - pos, width));
        pos += piece.size();
        // Spaces become the blank character, the reverse of maskText.
        piece.replace(QLatin1Char(' '), m_blank);
        const QString pad(width - piece.size(), m_blank);
        out += m_blanksFirst ? pad + piece : piece + pad;
        i = end;
    }
    setText(out);
}

bool TMaskEdit::isBlank() const
{
    const QString text = maskText();
    // Only input positions count; literals never make the field non-blank.
    for (int i = 0; i < m_slots.size() && i < text.size(); ++i) {
        if (!m_slots.at(i).literal && text.at(i) != QLatin1Char(' '))
            return false;
    }
    return true;
}

void TMaskEdit::mousePressEvent(QMouseEvent *event)
{
    const bool blank = isBlank();
    // Read before the base handler, which may move the caret or change the selection.
    QLineEdit::mousePressEvent(event);
    if (blank)
        setCursorPosition(0);
}

void TMaskEdit::mouseReleaseEvent(QMouseEvent *event)
{
    const bool blank = isBlank();
    QLineEdit::mouseReleaseEvent(event);
    // A drag that selected text keeps its selection; only a plain click on a blank field sends the
    // caret to the start.
    if (blank && !hasSelectedText())
        setCursorPosition(0);
}

void TMaskEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (isBlank())
        setCursorPosition(0);
}
