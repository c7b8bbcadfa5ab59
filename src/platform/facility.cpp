// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/facility.h"

#include "platform/calendar.h"
#include "platform/controls.h"
#include "platform/widgets.h"

#include "ui_mainwindow.h"
#include "ui_tasknamewindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QSessionManager>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the resource registration sits in this
// global function. EnsureHooks calls it once, before the first window is built.
static void InitPlatformResources()
{
    Q_INIT_RESOURCE(platform);
}

namespace platform {

using namespace Qt::StringLiterals;

namespace {

// There is one slot per window. Slot maps Main to 0 and every other value to 1, and every array
// sized by this count is indexed only through Slot.
constexpr int kWindowCount = 2;

int Slot(Window window)
{
    return window == Window::Main ? 0 : 1;
}

// Holds per-window bookkeeping: the live widget, its control map, a one-entry lookup cache, the
// nested loop of a modal show, and three flags. The flags keep a close from being posted twice,
// from re-entering DestroyWindow, or from going on after the lost focus handler objected. The
// widget is a QPointer, so it reads null once the widget is deleted.
struct WindowState {
    QPointer<QWidget> widget;
    // The window's controls by name, taken once when it is made: handlers
    // address a control on every call, thousands of times in a fill.
    std::map<std::string, QPointer<QWidget>, std::less<>> controls;
    // Together with lastControl, this caches the last name FindControl resolved. NameControls
    // clears both whenever it rebuilds the map.
    std::string lastName;
    QPointer<QWidget> lastControl;
    // Points at the QEventLoop on LoadWindow's stack while a modal show runs. DestroyWindow quits
    // that loop so LoadWindow can return.
    QEventLoop *modalLoop = nullptr;
    bool closing = false;
    bool closePosted = false;
    bool closeCancelled = false;
};

using BindingKey = std::tuple<int, std::string, int>;

class EventGate;

struct FacilityState {
    QString programDirectory;
    std::function<QDateTime()> clock;
    void (*exitHook)() = nullptr;
    // The key is the window slot, the control name and the event. Window-level events (Created,
    // WillBeDestroyed, SessionEnding) are raised with an empty control, so they are bound under
    // the empty name.
    std::map<BindingKey, Handler> handlers;
    std::array<WindowState, kWindowCount> windows;
    QEventLoop *mainLoop = nullptr;
    EventGate *gate = nullptr;
    // fatal is set by FatalRuntimeError and ended by NormalEnd. Either one makes Raise do nothing,
    // and fatal also makes the event gate swallow keys.
    bool fatal = false;
    bool ended = false;
    // Counts the handlers running now, nested ones included. A message box's loop inside a handler
    // keeps it above zero.
    int handlerDepth = 0;
    // Set by a user toggle in a check list just before its handler runs. It is -1 until the first
    // toggle.
    int checkChangedIndex = -1;
    // Date changes of the pickers not yet delivered, per window.
    std::array<bool, kWindowCount> datePending{};
    bool dateDeliveryPosted = false;
    // Set while the facility itself changes a control, so the change raises nothing.
    int programChange = 0;
};

FacilityState &State()
{
    // A function-local static, built on first use, so any entry point can reach the state without
    // an explicit start.
    static FacilityState state;
    return state;
}

// Scoped guard: while any instance lives, programChange is above zero and the picker's dateChanged
// slot drops the change. It is a counter, so nested guards unwind correctly.
struct ProgramChange {
    ProgramChange() { ++State().programChange; }
    ~ProgramChange() { --State().programChange; }
    ProgramChange(const ProgramChange &) = delete;
    ProgramChange &operator=(const ProgramChange &) = delete;
};

void PostDateDelivery();

void Raise(Window window, const QByteArray &control, Event event)
{
    FacilityState &s = State();
    if (s.fatal || s.ended)
        return;
    if (!s.windows[Slot(window)].widget)
        return;
    // Does nothing after a fatal error or a normal end, for an unloaded window, for a name with no
    // binding, or for an empty Handler.
    const auto found = s.handlers.find({Slot(window), control.toStdString(), int(event)});
    if (found == s.handlers.end() || !found->second)
        return;
    const Handler handler = found->second;   // a handler may rebind its own event
    // The depth brackets the call so that DeliverDateChanges can tell when it would run inside a
    // handler.
    ++s.handlerDepth;
    handler();
    --s.handlerDepth;
    // A list the handler filled is laid out once, before anything is drawn.
    CheckListModel::showAllAdded();
    // Only the outermost Raise posts a pending date delivery. A date picked while a handler waits
    // in a message box therefore reaches its own handler after that one returns.
    if (s.handlerDepth == 0 && (s.datePending[0] || s.datePending[1]))
        PostDateDelivery();
}

void DeliverDateChanges()
{
    FacilityState &s = State();
    // Cleared first so that a later change can post again. When this returns early because a
    // handler is running, the pending flags stay set, and the next outermost Raise posts the
    // delivery anew.
    s.dateDeliveryPosted = false;
    // Never inside another handler, not even one waiting in a message box's
    // loop: the change is kept and delivered once that handler has returned.
    if (s.handlerDepth > 0)
        return;
    for (Window window : {Window::Main, Window::TaskName}) {
        if (!s.datePending[Slot(window)])
            continue;
        // Cleared before raising, so a change the handler itself causes marks the window again
        // instead of being lost.
        s.datePending[Slot(window)] = false;
        QWidget *widget = s.windows[Slot(window)].widget;
        if (!widget)
            continue;
        // One picker per window in these definitions; the handler reads its value.
        if (auto *picker = widget->findChild<DatePicker *>())
            Raise(window, picker->objectName().toUtf8(), Event::DateChanged);
    }
}

void PostDateDelivery()
{
    FacilityState &s = State();
    // At most one delivery is in flight; pending changes to both windows share it.
    if (s.dateDeliveryPosted)
        return;
    s.dateDeliveryPosted = true;
    // A zero-delay single shot runs once control is back in the event loop, outside the Qt call
    // that reported the change.
    QTimer::singleShot(0, qApp, &DeliverDateChanges);
}

std::optional<Window> WindowOf(const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    // Compares the widget's top-level window with the two stored widgets. Null input, widgets of
    // other windows such as message boxes, and a window whose pointer DestroyWindow has already
    // cleared all give nullopt.
    const QWidget *top = widget->window();
    for (Window window : {Window::Main, Window::TaskName}) {
        if (State().windows[Slot(window)].widget == top)
            return window;
    }
    return std::nullopt;
}

void DestroyWindow(Window window);
void NameControls(WindowState &w);

void PostClose(Window window)
{
    WindowState &w = State().windows[Slot(window)];
    // Repeated requests while one is posted, or while the window is already closing, are dropped,
    // so Esc pressed twice destroys the window once.
    if (!w.widget || w.closing || w.closePosted)
        return;
    w.closePosted = true;
    QTimer::singleShot(0, qApp, [window] {
        // Cleared before DestroyWindow, so that if the close is cancelled, a later Esc or close
        // box can post again.
        State().windows[Slot(window)].closePosted = false;
        DestroyWindow(window);
    });
}

void DestroyWindow(Window window)
{
    FacilityState &s = State();
    WindowState &w = s.windows[Slot(window)];
    if (!w.widget || w.closing)
        return;
    // Guards against re-entry from the handlers run below. It stays true until the widget is
    // deleted or the close is cancelled.
    w.closing = true;
    QWidget *widget = w.widget;

    // Qt does not promise the focused control a focus-out before the
    // children go; the lost focus handler must see every control alive.
    QWidget *focused = QApplication::focusWidget();
    // clearFocus sends a FocusOut through the event gate, so an edit box's LostFocus handler runs
    // while w.widget is still set. It can call CancelClose then, because closing is already true.
    if (focused && focused->window() == widget)
        focused->clearFocus();

    // That handler could not store what the window holds: it stays open.
    if (w.closeCancelled) {
        // Resetting both flags leaves the window exactly as it was, open and ready for a later
        // close.
        w.closeCancelled = false;
        w.closing = false;
        return;
    }

    // Raised while the widget and its controls still exist, so the handler can read them.
    Raise(window, {}, Event::WillBeDestroyed);

    // Nulled before the delete so that WindowOf and Raise treat the window as gone for any event
    // the deletion sends. NameControls then empties the control map, because w.widget is null.
    w.widget = nullptr;
    NameControls(w);
    // A date change still pending for this window is dropped with it.
    s.datePending[Slot(window)] = false;
    delete widget;
    w.closing = false;

    if (w.modalLoop)
        w.modalLoop->quit();
    const bool anyLeft = std::any_of(s.windows.begin(), s.windows.end(),
                                     [](const WindowState &other) { return !other.widget.isNull(); });
    // The main loop ends only when no window is left. TaskName closing while Main stays open keeps
    // it running.
    if (!anyLeft && s.mainLoop)
        s.mainLoop->quit();
}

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
        // The pairs compare y first, so buttons in one row go left to right.
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    const qsizetype at = group.indexOf(from);
    // Returns null when from is not in the group (it is hidden or disabled itself) or when the
    // group has fewer than two buttons.
    if (at < 0 || group.size() < 2)
        return nullptr;
    // Going backward adds size minus one, so the index never goes negative. With three buttons,
    // starting at 0 going backward gives (0+2)%3 = 2, the last one.
    const qsizetype step = forward ? 1 : group.size() - 1;
    return group.at((at + step) % group.size());
}

// The next control of the window's focus order (the definition's property
// "focusOrder"), wrapping, skipping hidden and disabled ones. Qt's own focus
// chain leaves out the unchecked buttons of a radio group, which here are
// tab stops like the rest.
QWidget *NextTabStop(QWidget *from, bool forward)
{
    QWidget *window = from->window();
    // Names in focusOrder that match no child are skipped, so the stops keep the definition's
    // order minus the missing ones.
    const QStringList order = window->property("focusOrder").toStringList();
    QList<QWidget *> stops;
    for (const QString &name : order) {
        if (auto *stop = window->findChild<QWidget *>(name))
            stops.append(stop);
    }
    qsizetype at = -1;
    // from matches a stop when it is that stop, lies inside it (such as the inner editor of a
    // composite control), or has it as its focus proxy.
    for (qsizetype i = 0; i < stops.size() && at < 0; ++i) {
        if (stops.at(i) == from || stops.at(i)->isAncestorOf(from) || from->focusProxy() == stops.at(i))
            at = i;
    }
    // When from is not found, forward starts one before the first stop, so the first step lands on
    // stop 0, and backward starts at stop 0, so the first step lands on the last. With no stops,
    // at is -1, the loop never runs and the result is null.
    if (at < 0)
        at = forward ? stops.size() - 1 : 0;
    for (qsizetype step = 1; step <= stops.size(); ++step) {
        // With 4 stops, at 3 forward step 1 gives (3+1)%4 = 0, and at 0 backward step 1 gives
        // (0+3)%4 = 3.
        const qsizetype next = (at + (forward ? step : stops.size() - step)) % stops.size();
        QWidget *candidate = stops.at(next);
        if (candidate->isVisible() && candidate->isEnabled())
            return candidate;
    }
    // Reached when every stop is hidden or disabled.
    return nullptr;
}

// Watches the program's windows for what Qt's widgets do not do by themselves.
class EventGate : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees the events of every object. Each handler below acts
    // only on widgets of the program's two windows. Returning true consumes the event.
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
        // After a fatal error, every key sent to a program window is swallowed.
        if (State().fatal)
            return true;
        // The keypad flag is stripped so that keys from the numeric keypad compare like the
        // others.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            PostClose(*window);
            return true;
        }
        if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
            // Shift+Tab arrives as Key_Backtab, so only a Tab without Shift moves forward.
            const bool forward = event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
            // Tab with Ctrl, Alt or Meta is left to Qt.
            if ((modifiers & ~Qt::ShiftModifier) != Qt::NoModifier)
                return false;
            if (QWidget *next = NextTabStop(widget, forward))
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // Consumed even when no stop is found, so Qt's own focus chain never moves the focus.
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
                // setChecked on an auto-exclusive button unchecks the rest of its group but does
                // not emit clicked, so the Click event is raised here by hand.
                next->setChecked(true);
                next->setFocus(Qt::TabFocusReason);
                Raise(*window, next->objectName().toUtf8(), Event::Click);
            }
            // The arrow is consumed even when NextRadio finds no neighbour.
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
        // Esc and the close box share PostClose, so a close requested both ways at once runs once.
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
        // The widget check comes after WindowOf. While DestroyWindow clears the focus the pointer
        // is still set, so the LostFocus handler runs during a close too.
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
        // Raised only for the two edit box kinds; other controls have already returned above.
        Raise(*window, widget->objectName().toUtf8(), Event::LostFocus);
    }

    void fitOuterSize(QObject *watched)
    {
        // The definitions give the outer size; where a window manager adds a
        // frame, the client area gives way to it.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow() || !WindowOf(widget) || !widget->isVisible())
            return;
        // Windows without an outerSize property, such as message boxes, are left alone.
        const QSize outer = widget->property("outerSize").toSize();
        if (!outer.isValid())
            return;
        // The frame is the difference between the outer and inner geometry. With an outer size of
        // 316×393 and a frame of 8×31, the client area becomes 308×362.
        const QSize frame = widget->frameGeometry().size() - widget->geometry().size();
        const QSize client = outer - frame;
        // isEmpty is true when either extent of the frame is zero or less. The size check also
        // ends the cycle: setFixedSize sends a Resize, which lands here again and returns.
        if (frame.isEmpty() || widget->size() == client)
            return;
        widget->setFixedSize(client);
        const QPoint centred = widget->property("centredAt").toPoint();
        // Moves the window back to LoadWindow's centred point, so it keeps its place after the
        // resize.
        widget->move(centred);
    }
};

void EnsureHooks()
{
    FacilityState &s = State();
    // Runs once per process, since later calls return here. Without a QApplication it returns
    // before setting gate, so a later call tries again.
    if (s.gate)
        return;
    InitPlatformResources();
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // Closing is done by DestroyWindow, which quits the loops itself. Qt must not quit on its own
    // when the last window is hidden.
    app->setQuitOnLastWindowClosed(false);
    s.gate = new EventGate(app);
    app->installEventFilter(s.gate);
    QObject::connect(app, &QGuiApplication::commitDataRequest, s.gate, [](QSessionManager &) {
        // The session ends without the window being closed: store what is
        // pending now, composition included.
        CommitInputMethod();
        // Raised for Main only, so it does nothing when Main is not loaded.
        Raise(Window::Main, {}, Event::SessionEnding);
    });
}

void ApplyDefinitionSettings(QWidget *window, QSize outer)
{
    // CustomizeWindowHint limits the title bar to the listed hints: a title, a system menu and a
    // close box, with no minimize or maximize.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setProperty("outerSize", outer);
    // Fixed at the outer size here; fitOuterSize later shrinks the client area by the frame once
    // the window is shown.
    window->setFixedSize(outer);

    QPalette palette = window->palette();
    // The window background takes the button colour.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);

    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
        // A missing or zero fontPixelSize leaves the child's font unchanged.
        const int pixelSize = child->property("fontPixelSize").toInt();
        if (pixelSize > 0) {
            QFont font = child->font();
            font.setPixelSize(pixelSize);
            font.setWeight(QFont::Normal);
            font.setStyleStrategy(QFont::PreferQuality);
            child->setFont(font);
        }
        if (qobject_cast<QLabel *>(child)) {
            QPalette labelPalette = child->palette();
            labelPalette.setColor(QPalette::WindowText, Qt::black);
            child->setPalette(labelPalette);
        }
        if (qobject_cast<NoteEdit *>(child) || qobject_cast<NameEdit *>(child)) {
            QPalette boxPalette = child->palette();
            boxPalette.setColor(QPalette::Base, Qt::white);
            boxPalette.setColor(QPalette::Text, Qt::black);
            if (qobject_cast<NoteEdit *>(child)) {
                // The selection is not shown while the box has no focus.
                boxPalette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
                boxPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
            }
            child->setPalette(boxPalette);
        }
    }
}

void SetPicker(DatePicker *picker, double value);

void ConnectControls(Window window, QWidget *widget)
{
    const QList<QWidget *> children = widget->findChildren<QWidget *>();
    for (QWidget *child : children) {
        const QByteArray name = child->objectName().toUtf8();
        // Buttons come first, so radio and check buttons raise Click too. clicked fires for user
        // activation, not for setChecked.
        if (auto *button = qobject_cast<QAbstractButton *>(child)) {
            QObject::connect(button, &QAbstractButton::clicked, button,
                             [window, name] { Raise(window, name, Event::Click); });
        } else if (auto *note = qobject_cast<NoteEdit *>(child)) {
            QObject::connect(note, &NoteEdit::userTextChanged, note,
                             [window, name] { Raise(window, name, Event::TextChanged); });
        } else if (auto *line = qobject_cast<NameEdit *>(child)) {
            // textEdited comes only from the user, so a program setText raises nothing through
            // this path.
            QObject::connect(line, &QLineEdit::textEdited, line,
                             [window, name] { Raise(window, name, Event::TextChanged); });
        } else if (auto *picker = qobject_cast<DatePicker *>(child)) {
            // Qt reports the change inside it; the handler gets it from the loop.
            QObject::connect(picker, &QDateEdit::dateChanged, picker, [window, picker](QDate date) {
                // Qt also reports a date it merely read again (Enter in the box).
                if (State().programChange > 0 || picker->property("shownDate").toDate() == date)
                    return;
                // shownDate is what the guard above compares with, so a date that is read again
                // without changing raises nothing.
                picker->setProperty("shownDate", date);
                State().datePending[Slot(window)] = true;
                PostDateDelivery();
            });
            // Pickers start at the current time. This runs after the connect, under SetPicker's
            // guard, so the first setDate posts nothing.
            SetPicker(picker, FromLocalDateTime(Now()));
        } else if (auto *list = qobject_cast<CheckList *>(child)) {
            // Only the user's changes come this way; the program's own are quiet.
            QObject::connect(list->items(), &CheckListModel::checkToggled, list, [window, name](int row) {
                // Stored before Raise so that the handler reads the row through CheckChangedIndex.
                State().checkChangedIndex = row;
                Raise(window, name, Event::CheckChange);
            });
            QObject::connect(list, &CheckList::textDoubleClicked, list,
                             [window, name] { Raise(window, name, Event::DoubleClick); });
        }
    }
}

QWidget *CreateWindow(Window window)
{
    auto *widget = new QWidget(nullptr);
    if (window == Window::Main) {
        Ui::MainWindow ui;
        ui.setupUi(widget);
        // These sizes are the definitions' outer sizes, frame included; fitOuterSize works from
        // them.
        ApplyDefinitionSettings(widget, QSize(316, 393));
    } else {
        Ui::TaskNameWindow ui;
        ui.setupUi(widget);
        ApplyDefinitionSettings(widget, QSize(304, 115));
    }
    // The close box never deletes the widget; only DestroyWindow does.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    return widget;
}

void NameControls(WindowState &w)
{
    w.controls.clear();
    w.lastName.clear();
    w.lastControl = nullptr;
    if (!w.widget)
        return;
    const QList<QWidget *> children = w.widget->findChildren<QWidget *>();
    // try_emplace keeps the first child found for each name, so children with the same name,
    // including the unnamed ones, share one entry.
    for (QWidget *child : children)
        w.controls.try_emplace(child->objectName().toStdString(), child);
}

QWidget *FindControl(Window window, const char *control)
{
    WindowState &w = State().windows[Slot(window)];
    if (!w.widget || !control)
        return nullptr;
    // lastControl is a QPointer, so a deleted control reads null here and the lookup falls through
    // to the map.
    if (w.lastControl && w.lastName == control)
        return w.lastControl;
    const auto found = w.controls.find(std::string_view(control));
    // An entry whose widget is gone counts as missing, and the cache stays as it was.
    if (found == w.controls.end() || !found->second)
        return nullptr;
    w.lastName = control;
    w.lastControl = found->second;
    return w.lastControl;
}

template<typename T>
T *Need(Window window, const char *control)
{
    // FatalRuntimeError ends the process, so on both failures, window not loaded or control
    // missing or of another type, no null pointer reaches the caller.
    if (!State().windows[Slot(window)].widget)
        FatalRuntimeError(0, ToCp936(u"指定窗口尚未载入"));
    auto *typed = qobject_cast<T *>(FindControl(window, control));
    if (!typed)
        FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
    return typed;
}

CheckListModel *Items(Window window, const char *control)
{
    return Need<CheckList>(window, control)->items();
}

// Picker values: the widget shows the day; the time of day is kept here
// beside it, so a read gives the date picked with the time it held.
void SetPicker(DatePicker *picker, double value)
{
    // Clamp first, then take the date part. When the date part equals the truncated value, the
    // fraction is kept: 45000.25 with date part 45000 keeps 0.25. When rounding moved the value to
    // the next day, the fraction is 0, which reads back as that midnight.
    const double clamped = ClampDate(value);
    const double day = DatePart(clamped);
    // Within half a second of midnight the value counts as the next day; it
    // then reads back as that midnight, or its date part would move on again.
    const double fraction = day == std::trunc(clamped) ? std::fabs(clamped - std::trunc(clamped)) : 0.0;
    // Keeps setDate from posting a date change.
    ProgramChange quiet;
    const QDate date = ToLocalDateTime(day).date();
    picker->setDate(date);
    // Stores the date the slot compares with, and the time of day PickerValue adds back.
    picker->setProperty("shownDate", date);
    picker->setProperty("timeFraction", fraction);
}

QString ShownText(const Text &text)
{
    QString shown = FromCp936(text);
    // CRLF in the text shows as a single line break in Qt.
    shown.replace(u"\r\n"_s, u"\n"_s);
    return shown;
}

} // namespace

// --- process and start ------------------------------------------------------------

void InitFacility(int &argc, char **argv)
{
    // Created once and never deleted, so widgets can exist for the rest of the process.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);   // lives until the process ends
    EnsureHooks();
    SetProgramDirectory(QCoreApplication::applicationDirPath());
}

QString ProgramDirectory()
{
    return State().programDirectory;
}

void SetProgramDirectory(const QString &directory)
{
    QString dir = QDir::cleanPath(directory);
    // The loop keeps a lone "/" because of the size > 1 condition.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    State().programDirectory = dir;
    // Relative paths then resolve against the program directory.
    QDir::setCurrent(dir);
}

bool EntryExists(const QString &path)
{
    return QFileInfo::exists(path);
}

QDateTime Now()
{
    const auto &clock = State().clock;
    // Tests can set a clock; an empty function falls back to the system time.
    return clock ? clock() : QDateTime::currentDateTime();
}

void SetClock(std::function<QDateTime()> clock)
{
    State().clock = std::move(clock);
}

void SetExitHook(void (*hook)())
{
    State().exitHook = hook;
}

int NormalEnd()
{
    FacilityState &s = State();
    s.ended = true;
    // exchange clears the hook before calling it, so it runs at most once. ended, set above,
    // already stops Raise.
    if (void (*hook)() = std::exchange(s.exitHook, nullptr))
        hook();
    return 0;
}

Text FatalErrorText(std::int32_t number, const Text &message)
{
    Text text = ToCp936(u"运行时出错!") + "\r\n\r\n";
    // Sections are joined with CRLF. A zero number or an empty message leaves its section out.
    if (number != 0)
        text += ToCp936(u"错误代码：") + QByteArray::number(number) + "\r\n\r\n";
    if (!message.isEmpty())
        text += ToCp936(u"错误信息：") + message + "\r\n";
    return text;
}

void FatalRuntimeError(std::int32_t number, const Text &message)
{
    FacilityState &s = State();
    s.fatal = true;
    // Cleared so that the fatal path never runs the exit hook.
    s.exitHook = nullptr;
    const Text text = FatalErrorText(number, message);
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::Critical, u"错误"_s, ShownText(text), QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    } else {
        std::fputs(ShownText(text).toLocal8Bit().constData(), stderr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // -1 & 0xff is 255, the exit status. _exit skips atexit and static destructors, so the output
    // streams are flushed above.
    _exit(-1 & 0xff);
}

// --- windows ------------------------------------------------------------------------

void Bind(Window window, const char *control, Event event, Handler handler)
{
    // A null control is stored under the empty name, like window-level events. Binding the same
    // key again replaces the handler.
    State().handlers[{Slot(window), control ? std::string(control) : std::string(), int(event)}] =
        std::move(handler);
}

void UnbindAll()
{
    State().handlers.clear();
}

void LoadWindow(Window window, bool modal)
{
    EnsureHooks();
    FacilityState &s = State();
    WindowState &w = s.windows[Slot(window)];
    // Loading a window that is already loaded, or loading after a fatal error, does nothing.
    if (w.widget || s.fatal)
        return;
    QWidget *widget = CreateWindow(window);
    if (!widget)
        FatalRuntimeError(0, ToCp936(u"载入启动窗口失败"));
    w.widget = widget;
    NameControls(w);
    ConnectControls(window, widget);

    Raise(window, {}, Event::Created);
    // The Created handler may have ended the process or the window.
    if (!w.widget)
        return;
    // A window whose creation handler asked for it to close (a start that
    // cannot go on) goes without ever being shown.
    if (w.closePosted) {
        // The creation handler asked for a close, so the window goes now. The posted single shot
        // later finds the widget gone and returns.
        DestroyWindow(window);
        return;
    }

    const QSize outer = widget->property("outerSize").toSize();
    QScreen *screen = QGuiApplication::primaryScreen();
    // Centred with integer halves: a 1920×1080 screen and a 316×393 window give (802, 343). A
    // screen 300 wide gives x = -8.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, outer.width(), outer.height());
    // Integer halves, truncated toward zero, so a small screen puts an edge off it.
    const QPoint centred(screenRect.x() + (screenRect.width() - outer.width()) / 2,
                         screenRect.y() + (screenRect.height() - outer.height()) / 2);
    widget->setProperty("centredAt", centred);
    widget->move(centred);
    if (modal)
        widget->setWindowModality(Qt::ApplicationModal);
    widget->show();
    widget->activateWindow();
    // An empty or unknown firstFocus name finds no control and leaves the focus where show put it.
    const QByteArray first = widget->property("firstFocus").toString().toUtf8();
    if (QWidget *firstFocus = FindControl(window, first.constData()))
        firstFocus->setFocus(Qt::ActiveWindowFocusReason);

    if (!modal)
        return;
    QEventLoop loop;
    w.modalLoop = &loop;
    // Runs only while the window exists. If it were gone, no DestroyWindow would remain to quit
    // this loop.
    if (w.widget)
        loop.exec();
    w.modalLoop = nullptr;
    // After a modal TaskName window closes, Main is activated again.
    if (QWidget *main = s.windows[Slot(Window::Main)].widget; main && window != Window::Main)
        main->activateWindow();
}

bool IsLoaded(Window window)
{
    return !State().windows[Slot(window)].widget.isNull();
}

void CancelClose(Window window)
{
    WindowState &w = State().windows[Slot(window)];
    // Takes effect only while DestroyWindow is closing this window. It is checked once, right
    // after the focus is cleared.
    if (w.closing)
        w.closeCancelled = true;
}

void RequestClose(Window window)
{
    PostClose(window);
}

void RunEventLoop()
{
    FacilityState &s = State();
    const bool anyLoaded = std::any_of(s.windows.begin(), s.windows.end(),
                                       [](const WindowState &w) { return !w.widget.isNull(); });
    // With no window loaded it returns at once. Otherwise it runs until DestroyWindow finds no
    // window left.
    if (!anyLoaded)
        return;
    QEventLoop loop;
    s.mainLoop = &loop;
    loop.exec();
    s.mainLoop = nullptr;
}

// --- controls -------------------------------------------------------------------------

Text EditText(Window window, const char *control)
{
    // Accepts any widget, then dispatches on its kind. The text is returned as GBK bytes.
    QWidget *box = Need<QWidget>(window, control);
    if (auto *note = qobject_cast<NoteEdit *>(box))
        return ToCp936(note->programText());
    if (auto *line = qobject_cast<QLineEdit *>(box))
        return ToCp936(line->text());
    // Any other kind of control ends the process.
    FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
}

void SetEditText(Window window, const char *control, const Text &text)
{
    QWidget *box = Need<QWidget>(window, control);
    if (auto *note = qobject_cast<NoteEdit *>(box)) {
        note->setProgramText(FromCp936(text));
    } else if (auto *line = qobject_cast<QLineEdit *>(box)) {
        ProgramChange quiet;
        line->setText(FromCp936(text));
    } else {
        FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
    }
    // The program's own change raises TextChanged here, once, after the text is in place.
    Raise(window, box->objectName().toUtf8(), Event::TextChanged);
}

void CommitInputMethod()
{
    // Commits a pending composition of the focused edit box, if any; other widgets are ignored.
    QWidget *focused = QApplication::focusWidget();
    if (auto *note = qobject_cast<NoteEdit *>(focused))
        note->commitPreedit();
    else if (auto *name = qobject_cast<NameEdit *>(focused))
        name->commitPreedit();
}

double PickerValue(Window window, const char *control)
{
    auto *picker = Need<DatePicker>(window, control);
    // The day's value at midnight of the date shown.
    const double day = FromLocalDateTime(QDateTime(picker->date(), QTime(0, 0)));
    const double fraction = picker->property("timeFraction").toDouble();
    // The fraction follows the sign of the day: day 45000 with fraction 0.25 gives 45000.25, and
    // day -1 gives -1.25, the inverse of SetPicker's trunc.
    return day >= 0 ? day + fraction : day - fraction;
}

void SetPickerValue(Window window, const char *control, double value)
{
    SetPicker(Need<DatePicker>(window, control), value);
}

bool IsRadioChecked(Window window, const char *control)
{
    return Need<QRadioButton>(window, control)->isChecked();
}

int ListSelectedIndex(Window window, const char *control)
{
    const QModelIndexList selected = Need<CheckList>(window, control)->selectionModel()->selectedRows();
    // Returns -1 when no row is selected.
    return selected.isEmpty() ? -1 : selected.first().row();
}

int ListCount(Window window, const char *control)
{
    return Items(window, control)->count();
}

void ListClear(Window window, const char *control)
{
    Items(window, control)->clear();
}

void ListAddItem(Window window, const char *control, const Text &text, std::int32_t value)
{
    Items(window, control)->append(text, value);
}

void ListDeleteItem(Window window, const char *control, int index)
{
    auto *list = Need<CheckList>(window, control);
    list->items()->remove(index);
    // The selection is cleared after the removal, so no shifted row stays selected.
    list->clearSelection();
}

Text ListItemText(Window window, const char *control, int index)
{
    return Items(window, control)->text(index);
}

void ListSetItemText(Window window, const char *control, int index, const Text &text)
{
    Items(window, control)->setText(index, text);
}

std::int32_t ListItemValue(Window window, const char *control, int index)
{
    return Items(window, control)->value(index);
}

void ListSetItemValue(Window window, const char *control, int index, std::int32_t value)
{
    Items(window, control)->setValue(index, value);
}

void ListLowerValuesAbove(Window window, const char *control, std::int32_t value)
{
    Items(window, control)->lowerValuesAbove(value);
}

bool ListIsChecked(Window window, const char *control, int index)
{
    return Items(window, control)->isChecked(index);
}

void ListSetCheck(Window window, const char *control, int index, bool done)
{
    Items(window, control)->setChecked(index, done);
}

int CheckChangedIndex()
{
    // The row of the last user toggle, read by a CheckChange handler.
    return State().checkChangedIndex;
}

void ShowMessage(const Text &text, const Text &title)
{
    EnsureHooks();
    const QString caption = title.isEmpty() ? u"信息："_s : FromCp936(title);
    QWidget *owner = nullptr;
    // TaskName is checked first, so it owns the box when loaded. With no window loaded the box has
    // no parent.
    for (Window window : {Window::TaskName, Window::Main}) {
        if (QWidget *widget = State().windows[Slot(window)].widget; widget && !owner)
            owner = widget;
    }
    // Application modal, so no program window takes input until the box is closed.
    QMessageBox box(QMessageBox::NoIcon, caption, ShownText(text), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// --- text -----------------------------------------------------------------------------

Text ToCp936(QStringView text)
{
    // A fresh encoder per call, so no state or error flag carries over between texts.
    QStringEncoder encoder("GBK");
    return encoder(text);
}

QString FromCp936(const Text &text)
{
    QStringDecoder decoder("GBK");
    return decoder(text);
}

bool FitsCp936(QStringView text)
{
    // ICU reports what it cannot map as an error (and writes '?'), so the
    // error flag, not the bytes, tells a real '?' from a lost character.
    QStringEncoder encoder("GBK");
    // The bytes are not used; only the error flag below matters.
    const QByteArray bytes = encoder(text);
    Q_UNUSED(bytes);
    return !encoder.hasError();
}

// --- for tests ---------------------------------------------------------------------------

QWidget *WindowWidget(Window window)
{
    // May be null when the window is not loaded.
    return State().windows[Slot(window)].widget;
}

QWidget *Control(Window window, const char *name)
{
    // Uses the same cached lookup as the facility's own calls.
    return FindControl(window, name);
}

} // namespace platform
