// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Inside the facility only: the state of its windows and bindings, and what
// one of its files offers the others. Nothing outside src/platform includes it.

#include "platform/facility.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

class QApplication;
class QEventLoop;
// Qt gives the session manager only by pointer, and deletes it itself.
class QSessionManager;   // NOLINT(cppcoreguidelines-virtual-class-destructor)

namespace platform {

class DatePicker;

namespace internal {

constexpr int kWindowCount = 3;
inline constexpr std::array<Window, kWindowCount> kWindows{Window::Main, Window::TaskName, Window::Search};

inline int Slot(Window window)
{
    return static_cast<int>(window);
}

struct WindowState {
    QPointer<QWidget> widget;
    // The window's controls by name, taken once when it is made: handlers
    // address a control on every call, thousands of times in a fill.
    std::map<std::string, QPointer<QWidget>, std::less<>> controls;
    // The control found last, with its name; null once that control is gone.
    std::string lastName;
    QPointer<QWidget> lastControl;
    QEventLoop *modalLoop = nullptr;
    bool closing = false;
    bool closePosted = false;
    bool closeCancelled = false;
};

// Window slot, control name ("" for the window), event.
using BindingKey = std::tuple<int, std::string, int>;

struct FacilityState {
    QString dataFolder;
    void (*exitHook)() = nullptr;
    std::map<BindingKey, Handler> handlers;
    std::array<WindowState, kWindowCount> windows;
    QEventLoop *mainLoop = nullptr;
    QObject *gate = nullptr;
    bool fatal = false;
    bool ended = false;
    int handlerDepth = 0;
    int checkChangedIndex = -1;
    int activatedIndex = -1;
    // Date changes of the pickers not yet delivered, per window.
    std::array<bool, kWindowCount> datePending{};
    bool dateDeliveryPosted = false;
    // Set while the facility itself changes a control, so the change raises nothing.
    int programChange = 0;
    // While SessionEnding runs: the session asking, and whether a handler
    // asked it to stop.
    QSessionManager *sessionManager = nullptr;
    bool sessionCancelled = false;
    bool sessionAsked = false;   // for leave to show a window
};

inline FacilityState &State()
{
    static FacilityState state;
    return state;
}

struct ProgramChange {
    ProgramChange() { ++State().programChange; }
    ~ProgramChange() { --State().programChange; }
    ProgramChange(const ProgramChange &) = delete;
    ProgramChange &operator=(const ProgramChange &) = delete;
};

QWidget *FindControl(Window window, const char *control);
// FindControl, for the control just found again without a search: a handler
// names the same control over and over.
inline QWidget *FindControlAgain(WindowState &w, Window window, const char *control)
{
    if (QWidget *last = w.lastControl.data();
        last && std::strncmp(control, w.lastName.c_str(), w.lastName.size() + 1) == 0)
        return last;
    return FindControl(window, control);
}

// The control a handler addresses, of the kind it must be; a window not
// loaded, or a control it lacks, is the fatal error 0.
template<typename T>
T *Need(Window window, const char *control)
{
    WindowState &w = State().windows[Slot(window)];
    if (!w.widget)
        FatalRuntimeError(0, ToCp936(u"指定窗口尚未载入"));
    auto *typed = qobject_cast<T *>(control ? FindControlAgain(w, window, control) : nullptr);
    if (!typed)
        FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
    return typed;
}

// --- dispatch.cpp ---------------------------------------------------------------

// Runs the handler bound to the event, unless the process is ending.
void Raise(Window window, const QByteArray &control, Event event);
// Delivers the pending date changes from the event loop, outside every handler.
void PostDateDelivery();
// Turns the signals of the controls of a new window into its events.
void ConnectControls(Window window, QWidget *widget);
// Every control name bound for `window` must name a control of `widget`: a
// misspelt one would never fire.
void CheckBoundNames(Window window, const QWidget *widget);

// --- windows.cpp ----------------------------------------------------------------

std::optional<Window> WindowOf(const QWidget *widget);
QWidget *FindControl(Window window, const char *control);
// The controls named by the definition's property "focusOrder", in its order:
// the window's one focus order. The facility's Tab keys walk it, Qt's focus
// chain follows it, and its first control takes the focus when the window opens.
QList<QWidget *> FocusOrder(const QWidget *window);
// Destroys the window from the event loop.
void PostClose(Window window);

// --- eventgate.cpp --------------------------------------------------------------

// Installs the filter that gives the windows their keys, close and outer size.
QObject *InstallEventGate(QApplication *app);

// --- process.cpp ----------------------------------------------------------------

// Once there is an application: the resources, the event gate, the session hook.
void EnsureHooks();

// --- messageboxes.cpp -------------------------------------------------------

// A code page 936 message with the line ends Qt draws.
QString ShownText(const Text &text);
// The fatal error box; returns when the user has answered it.
void ShowFatalError(const Text &text);

// --- searchwindow.cpp ------------------------------------------------------------

// The main window's ways to the search: Ctrl+F, Ctrl+T, the notes box's menu
// item, and the marks of its picker's calendar.
void AddSearchEntries(QWidget *main);
// The search window's own keys; placed beside `main` when that is loaded.
void FitSearchWindow(QWidget *search, QWidget *main);
// Where a window of this outer size goes: beside the main window, on the
// screen, where there is room; centred when there is no main window.
QPoint PlaceBesideMain(QSize outer, QPoint centred);

// --- accessors.cpp --------------------------------------------------------------

// Writes a value into the picker; raises nothing.
void SetPicker(DatePicker *picker, double value);

}   // namespace internal
}   // namespace platform
