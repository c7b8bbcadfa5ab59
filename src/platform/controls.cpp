// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/controls.h"

#include "platform/facility.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <utility>

namespace platform {

// --- NameEdit ---------------------------------------------------------------------

// Sees every new text of the box and compares it with the one before: what
// differs is what was just inserted, and only that is fitted.
class NameEdit::Fitter : public QValidator
{
public:
    explicit Fitter(NameEdit *box) : QValidator(box), m_box(box)
    {
        connect(box, &QLineEdit::textChanged, this, [this](const QString &text) { m_last = text; });
    }

    State validate(QString &input, int &pos) const override
    {
        const QString &before = m_last;
        qsizetype prefix = 0;
        const qsizetype shorter = qMin(before.size(), input.size());
        while (prefix < shorter && before.at(prefix) == input.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < shorter - prefix
               && before.at(before.size() - 1 - suffix) == input.at(input.size() - 1 - suffix))
            ++suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        if (inserted.isEmpty())
            return Acceptable;
        const QString kept = input.left(prefix) + input.right(suffix);
        const QString fitted = FitInsertion(inserted, Cp936Bytes(kept, 0), ByteLimit(m_box), 0);
        if (fitted != inserted) {
            input = input.left(prefix) + fitted + input.right(suffix);
            pos = int(prefix + fitted.size());
        }
        return Acceptable;
    }

private:
    NameEdit *m_box;
    QString m_last;
};

NameEdit::NameEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new Fitter(this));
}

void NameEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_preedit.track(*event);
    QLineEdit::inputMethodEvent(event);
}

// --- DatePicker -------------------------------------------------------------------

DatePicker::DatePicker(QWidget *parent) : QDateEdit(parent)
{
}

bool DatePicker::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

void DatePicker::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool drop = (event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier)
        || (event->key() == Qt::Key_Down && modifiers == Qt::AltModifier);
    if (!drop || !calendarPopup()) {
        QDateEdit::keyPressEvent(event);
        return;
    }
    // Qt drops the calendar only for a press on the arrow: the same press
    // is made there, through the event filters that prepare the calendar.
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    const QPointF at = arrow.isValid() ? QPointF(arrow.center()) : QPointF(width() - 2, height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(this, &press);
    event->accept();
}

void DatePicker::focusInEvent(QFocusEvent *event)
{
    // Qt starts on the first section, the year, where one press of Up or
    // Down jumps a year; the day is what is stepped. A click keeps the
    // section clicked, and a window made active again the one left.
    QDateEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    const bool again = reason == Qt::ActiveWindowFocusReason && std::exchange(m_hadFocus, true);
    m_hadFocus = true;
    if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason && !again)
        setSelectedSection(QDateTimeEdit::DaySection);
}

}   // namespace platform
