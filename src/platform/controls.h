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

private:
    PickerTime m_pickerTime;
};

}   // namespace platform
