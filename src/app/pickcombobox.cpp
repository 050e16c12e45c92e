/*
 * Turns QComboBox's activated into picked() except while Enter or a focus loss finishes typing:
 * both handlers raise m_finishingEdit around the base call, so an activation raised inside them is
 * dropped.
 */
#include "pickcombobox.h"

#include <QKeyEvent>

TPickComboBox::TPickComboBox(QWidget *parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!m_finishingEdit)
            emit picked(index);
    });
}

void TPickComboBox::keyPressEvent(QKeyEvent *event)
{
    const bool finishing = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    m_finishingEdit = finishing;
    QComboBox::keyPressEvent(event);
    m_finishingEdit = false;
}

void TPickComboBox::focusOutEvent(QFocusEvent *event)
{
    m_finishingEdit = true;
    QComboBox::focusOutEvent(event);
    m_finishingEdit = false;
}
