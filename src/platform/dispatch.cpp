// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Events: handlers bound by window, control name and event; the controls'
// signals turned into those events; date changes delivered from the loop.

#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/facilitystate.h"
#include "platform/searchcontrols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>

namespace platform {

namespace internal {

namespace {

void DeliverDateChanges()
{
    FacilityState &s = State();
    s.dateDeliveryPosted = false;
    // Never inside another handler, not even one waiting in a message box's
    // loop: the change is kept and delivered once that handler has returned.
    if (s.handlerDepth > 0)
        return;
    for (Window window : kWindows) {
        if (!s.datePending[Slot(window)])
            continue;
        s.datePending[Slot(window)] = false;
        QWidget *widget = s.windows[Slot(window)].widget;
        if (!widget)
            continue;
        // One picker per window in these definitions; the handler reads its value.
        if (auto *picker = widget->findChild<DatePicker *>())
            Raise(window, picker->objectName().toUtf8(), Event::DateChanged);
    }
}

void ReportUnknownName(const QWidget *widget, const std::string &control)
{
    // A handler bound to a name the window lacks would simply never run;
    // where tests or a debugger watch, that stops the program at once.
#ifdef QUILLMERE_STRICT_BINDINGS
    qFatal("platform::Bind: window %s has no control named \"%s\"", qPrintable(widget->objectName()),
           control.c_str());
#else
    qWarning("platform::Bind: window %s has no control named \"%s\"", qPrintable(widget->objectName()),
             control.c_str());
#endif
}

}   // namespace

void Raise(Window window, const QByteArray &control, Event event)
{
    FacilityState &s = State();
    if (s.fatal || s.ended)
        return;
    if (!s.windows[Slot(window)].widget)
        return;
    const auto found = s.handlers.find({Slot(window), control.toStdString(), int(event)});
    if (found == s.handlers.end() || !found->second)
        return;
    const Handler handler = found->second;   // a handler may rebind its own event
    ++s.handlerDepth;
    handler();
    --s.handlerDepth;
    // A list the handler filled is laid out once, before anything is drawn.
    CheckListModel::showAllAdded();
    if (s.handlerDepth == 0
        && std::find(s.datePending.begin(), s.datePending.end(), true) != s.datePending.end())
        PostDateDelivery();
}

void PostDateDelivery()
{
    FacilityState &s = State();
    if (s.dateDeliveryPosted)
        return;
    s.dateDeliveryPosted = true;
    QTimer::singleShot(0, qApp, &DeliverDateChanges);
}

void ConnectControls(Window window, QWidget *widget)
{
    const QList<QWidget *> children = widget->findChildren<QWidget *>();
    for (QWidget *child : children) {
        const QByteArray name = child->objectName().toUtf8();
        if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            QObject::connect(button, &QAbstractButton::clicked, button,
                             [window, name] { Raise(window, name, Event::Click); });
        } else if (auto *note = qobject_cast<NoteEdit *>(child)) {
            QObject::connect(note, &NoteEdit::userTextChanged, note,
                             [window, name] { Raise(window, name, Event::TextChanged); });
        } else if (auto *line = qobject_cast<NameEdit *>(child)) {
            QObject::connect(line, &QLineEdit::textEdited, line,
                             [window, name] { Raise(window, name, Event::TextChanged); });
            QObject::connect(line, &QLineEdit::returnPressed, line,
                             [window, name] { Raise(window, name, Event::Activated); });
        } else if (auto *picker = qobject_cast<DatePicker *>(child)) {
            // Qt reports the change inside it; the handler gets it from the loop.
            QObject::connect(picker, &QDateEdit::dateChanged, picker, [window, picker](QDate date) {
                if (State().programChange > 0 || !picker->pickerTime().moveTo(date))
                    return;
                State().datePending[Slot(window)] = true;
                PostDateDelivery();
            });
        } else if (auto *list = qobject_cast<CheckList *>(child)) {
            // Only the user's changes come this way; the program's own are quiet.
            QObject::connect(list->items(), &CheckListModel::checkToggled, list, [window, name](int row) {
                State().checkChangedIndex = row;
                Raise(window, name, Event::CheckChange);
            });
            QObject::connect(list, &CheckList::textDoubleClicked, list,
                             [window, name] { Raise(window, name, Event::DoubleClick); });
        } else if (auto *results = qobject_cast<ResultList *>(child)) {
            QObject::connect(results, &ResultList::rowChosen, results, [window, name](int row) {
                State().activatedIndex = row;
                Raise(window, name, Event::Activated);
            });
        }
    }
}

void CheckBoundNames(Window window, const QWidget *widget)
{
    for (const auto &[key, handler] : State().handlers) {
        const auto &[slot, control, event] = key;
        if (slot != Slot(window) || control.empty())
            continue;
        if (!widget->findChild<QWidget *>(QString::fromStdString(control)))
            ReportUnknownName(widget, control);
    }
}

}   // namespace internal

using namespace internal;

void Bind(Window window, const char *control, Event event, Handler handler)
{
    const std::string name = control ? std::string(control) : std::string();
    State().handlers[{Slot(window), name, int(event)}] = std::move(handler);
    // A window already loaded is checked now; any other when it loads.
    if (const QWidget *widget = State().windows[Slot(window)].widget;
        widget && !name.empty() && !widget->findChild<QWidget *>(QString::fromStdString(name)))
        ReportUnknownName(widget, name);
}

void UnbindAll()
{
    State().handlers.clear();
}

int CheckChangedIndex()
{
    return State().checkChangedIndex;
}

}   // namespace platform
