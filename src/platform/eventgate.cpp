// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What the program's windows do that Qt's widgets do not do by themselves:
// Tab along the definition's focus order, the arrow keys in a radio group,
// Esc and the close box closing through the event loop, the lost focus event
// of the edit boxes, and the definition's outer size kept under a frame.

#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/facilitystate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRadioButton>

#include <algorithm>
#include <optional>

namespace platform {
namespace internal {

namespace {

QRadioButton *NextRadio(QRadioButton *from, bool forward)
{
    QList<QRadioButton *> group;
    for (QObject *sibling : from->parent()->children()) {
        auto *radio = qobject_cast<QRadioButton *>(sibling);
        if (radio && radio->autoExclusive() && radio->isVisible() && radio->isEnabled())
            group.append(radio);
    }
    // The group's order is top to bottom, as the buttons stand.
    std::sort(group.begin(), group.end(), [](const QRadioButton *a, const QRadioButton *b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    const qsizetype at = group.indexOf(from);
    if (at < 0 || group.size() < 2)
        return nullptr;
    const qsizetype step = forward ? 1 : group.size() - 1;
    return group.at((at + step) % group.size());
}

// The next control of the window's focus order, wrapping, skipping hidden
// and disabled ones. Qt's own focus chain leaves out the unchecked buttons of
// a radio group, which here are tab stops like the rest.
QWidget *NextTabStop(QWidget *from, bool forward)
{
    const QList<QWidget *> stops = FocusOrder(from->window());
    qsizetype at = -1;
    for (qsizetype i = 0; i < stops.size() && at < 0; ++i) {
        if (stops.at(i) == from || stops.at(i)->isAncestorOf(from) || from->focusProxy() == stops.at(i))
            at = i;
    }
    if (at < 0)
        at = forward ? stops.size() - 1 : 0;
    for (qsizetype step = 1; step <= stops.size(); ++step) {
        const qsizetype next = (at + (forward ? step : stops.size() - step)) % stops.size();
        QWidget *candidate = stops.at(next);
        if (candidate->isVisible() && candidate->isEnabled())
            return candidate;
    }
    return nullptr;
}

class EventGate : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(watched, static_cast<QKeyEvent *>(event));
        case QEvent::Close:
            return closeRequest(watched, static_cast<QCloseEvent *>(event));
        case QEvent::FocusOut:
            focusOut(watched, static_cast<QFocusEvent *>(event));
            return false;
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            fitOuterSize(watched);
            return false;
        default:
            return false;
        }
    }

private:
    bool keyPress(QObject *watched, QKeyEvent *event)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        const std::optional<Window> window = WindowOf(widget);
        if (!window)
            return false;
        if (State().fatal)
            return true;
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            PostClose(*window);
            return true;
        }
        if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
            const bool forward = event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
            if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier)
                return false;
            if (QWidget *next = NextTabStop(widget, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        if (auto *radio = qobject_cast<QRadioButton *>(widget); radio && modifiers == Qt::NoModifier) {
            bool forward;
            switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Down:
                forward = true;
                break;
            case Qt::Key_Left:
            case Qt::Key_Up:
                forward = false;
                break;
            default:
                return false;
            }
            if (QRadioButton *next = NextRadio(radio, forward)) {
                next->setChecked(true);
                next->setFocus(Qt::TabFocusReason);
                Raise(*window, next->objectName().toUtf8(), Event::Click);
            }
            return true;
        }
        return false;
    }

    bool closeRequest(QObject *watched, QCloseEvent *event)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow())
            return false;
        const std::optional<Window> window = WindowOf(widget);
        if (!window)
            return false;
        // Destroying the window inside its own close event would pull it from
        // under Qt; it goes from the event loop, the same way as on Esc.
        event->ignore();
        PostClose(*window);
        return true;
    }

    void focusOut(QObject *watched, QFocusEvent *event)
    {
        // A popup (a context menu) borrows the focus without the box losing it.
        if (event->reason() == Qt::PopupFocusReason)
            return;
        auto *widget = qobject_cast<QWidget *>(watched);
        const std::optional<Window> window = WindowOf(widget);
        if (!window || State().windows[Slot(*window)].widget.isNull())
            return;
        // Qt drops an unfinished composition when the box loses the focus;
        // commit it first so that the lost focus handler reads it.
        if (auto *note = qobject_cast<NoteEdit *>(widget))
            note->commitPreedit();
        else if (auto *name = qobject_cast<NameEdit *>(widget))
            name->commitPreedit();
        else
            return;
        Raise(*window, widget->objectName().toUtf8(), Event::LostFocus);
    }

    void fitOuterSize(QObject *watched)
    {
        // The definitions give the outer size; where a window manager adds a
        // frame, the client area gives way to it.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow() || !WindowOf(widget) || !widget->isVisible())
            return;
        const QSize outer = widget->property("outerSize").toSize();
        if (!outer.isValid())
            return;
        const QSize frame = widget->frameGeometry().size() - widget->geometry().size();
        const QSize client = outer - frame;
        if (frame.isEmpty() || widget->size() == client)
            return;
        widget->setFixedSize(client);
        const QPoint centred = widget->property("centredAt").toPoint();
        widget->move(centred);
    }
};

}   // namespace

QObject *InstallEventGate(QApplication *app)
{
    auto *gate = new EventGate(app);
    app->installEventFilter(gate);
    return gate;
}

}   // namespace internal
}   // namespace platform
