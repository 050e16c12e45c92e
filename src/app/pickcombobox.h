#pragma once

#include <QComboBox>

// A drop-down box that tells a name picked from its list (by mouse or by
// the arrow keys) apart from a name typed into it. Qt also reports a typed
// name that matches an entry as activated once the typing is finished
// (Enter or leaving the box); picked() leaves that out.
class TPickComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TPickComboBox(QWidget *parent = nullptr);

signals:
    void picked(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_finishingEdit = false;
};
