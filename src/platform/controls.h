// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The control classes that the window definitions name, all reached through
// this header. They keep the few behaviours that Qt's own widgets lack: edit
// boxes that count their limit in code page 936 bytes and refuse characters
// that code page cannot hold, and that keep their unfinished input-method
// composition so it can be committed; a date picker that Tab leaves; a
// check-box list whose check box click also selects the item. The notes box
// (noteedit.h) and the check list (checklist.h) have files of their own.

#include "platform/checklist.h"
#include "platform/editbox.h"
#include "platform/noteedit.h"
#include "platform/pickertime.h"

#include <QAccessible>
#include <QDateEdit>
#include <QLineEdit>
#include <QValidator>

namespace platform {

// Single-line box. Its limit is the dynamic property "byteLimit"; every way
// text gets in (typing, pasting, dropping, the input method) passes the
// validator, which sees the whole new text and fits what was inserted.
class NameEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit NameEdit(QWidget *parent = nullptr);
    void commitPreedit() { m_preedit.commit(this); }
    const QString &preedit() const { return m_preedit.preedit(); }

protected:
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    class Fitter;
    PreeditTracker m_preedit;
};

class DatePicker : public QDateEdit
{
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);
    PickerTime &pickerTime() { return m_pickerTime; }

protected:
    // QDateTimeEdit walks its date sections with Tab; here Tab leaves the box.
    bool focusNextPrevChild(bool next) override;
    // Alt+Down and F4 drop the calendar down, as they do a combo box's list.
    void keyPressEvent(QKeyEvent *event) override;
    // Reached from the keyboard, Up and Down step the day, not the year.
    void focusInEvent(QFocusEvent *event) override;

private:
    PickerTime m_pickerTime;
    bool m_hadFocus = false;
};

// The widget each window definition is set up on. A plain widget is
// announced to a screen reader as a "filler", not as a window: this one
// says what kind of window it is, a frame or a dialog (see windows.cpp).
class WindowFrame : public QWidget
{
    Q_OBJECT
public:
    explicit WindowFrame(QAccessible::Role role) : m_role(role) {}
    QAccessible::Role accessibleRole() const { return m_role; }

private:
    QAccessible::Role m_role;
};

}   // namespace platform
