// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The windows: made from their definitions, loaded and shown, closed
// through the event loop, and the event loop that runs while one is open.

#include "core/calendar.h"
#include "core/facts.h"
#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/facilitystate.h"
#include "platform/style.h"
#include "platform/version.h"
#include "platform/widgets.h"

#include "ui_mainwindow.h"
#include "ui_searchwindow.h"
#include "ui_tasknamewindow.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace platform {

using namespace internal;

namespace {

// Takes the names of the window's controls, or forgets them once it is gone.
void NameControls(WindowState &w)
{
    w.controls.clear();
    w.lastName.clear();
    w.lastControl = nullptr;
    if (!w.widget)
        return;
    const QList<QWidget *> children = w.widget->findChildren<QWidget *>();
    for (QWidget *child : children)
        w.controls.try_emplace(child->objectName().toStdString(), child);
}

void DestroyWindow(Window window)
{
    FacilityState &s = State();
    WindowState &w = s.windows[Slot(window)];
    if (!w.widget || w.closing)
        return;
    w.closing = true;
    QWidget *widget = w.widget;

    // Handlers store what the window holds while the focus is still where
    // the user left it; a focus-out is not promised to come (a message box
    // may already have taken the focus away).
    Raise(window, {}, Event::Closing);
    if (w.closeCancelled) {
        w.closeCancelled = false;
        w.closing = false;
        return;
    }

    // Qt does not promise the focused control a focus-out before the
    // children go; the lost focus handler must see every control alive.
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->window() == widget)
        focused->clearFocus();

    // That handler could not store what the window holds: it stays open.
    if (w.closeCancelled) {
        w.closeCancelled = false;
        w.closing = false;
        return;
    }

    // The search window serves the main window and goes before it.
    if (window == Window::Main)
        DestroyWindow(Window::Search);

    Raise(window, {}, Event::WillBeDestroyed);

    w.widget = nullptr;
    NameControls(w);
    s.datePending[Slot(window)] = false;
    delete widget;
    w.closing = false;

    if (w.modalLoop)
        w.modalLoop->quit();
    const bool anyLeft = std::any_of(s.windows.begin(), s.windows.end(),
                                     [](const WindowState &other) { return !other.widget.isNull(); });
    if (!anyLeft && s.mainLoop)
        s.mainLoop->quit();
}

// What the definitions leave to the facility, the same for both windows.
void ApplyDefinitionSettings(QWidget *window)
{
    // The definition's size is the outer size, frame included.
    const QSize outer = window->size();
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setProperty("outerSize", outer);
    window->setFixedSize(outer);

    // Qt's own focus chain follows the same order, for the moves Qt makes by itself.
    const QList<QWidget *> stops = FocusOrder(window);
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops.at(i - 1), stops.at(i));

    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);

    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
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
        // The picker holds the moment its window is created.
        if (auto *picker = qobject_cast<DatePicker *>(child))
            SetPicker(picker, core::FromLocalDateTime(Now()));
    }
}

// The facts whose home is elsewhere come in here: the caption carries the
// project's version, and each edit box holds no more bytes than the table
// field it is stored in.
// A screen reader hears the main window as a frame, the others, which
// serve it, as dialogs.
QAccessibleInterface *AccessibleWindow(const QString &className, QObject *object)
{
    if (className != QLatin1StringView(WindowFrame::staticMetaObject.className()))
        return nullptr;
    auto *frame = qobject_cast<WindowFrame *>(object);
    return frame ? new QAccessibleWidget(frame, frame->accessibleRole()) : nullptr;
}

QWidget *CreateWindow(Window window)
{
    static const bool announced = (QAccessible::installFactory(&AccessibleWindow), true);
    Q_UNUSED(announced);
    auto *widget = new WindowFrame(window == Window::Main ? QAccessible::Window : QAccessible::Dialog);
    if (window == Window::Main) {
        Ui::MainWindow ui;
        ui.setupUi(widget);
        widget->setWindowTitle(QStringView(kProgramCaption).toString());
        ui.编辑框_事务->setProperty("byteLimit", core::kNoteWidth);
    } else if (window == Window::TaskName) {
        Ui::TaskNameWindow ui;
        ui.setupUi(widget);
        ui.编辑框1->setProperty("byteLimit", core::kTaskNameWidth);
    } else {
        // The search box takes what the notes box takes.
        Ui::SearchWindow ui;
        ui.setupUi(widget);
        ui.编辑框_查找->setProperty("byteLimit", core::kNoteWidth);
    }
    ApplyDefinitionSettings(widget);
    if (window == Window::Main)
        AddSearchEntries(widget);
    else if (window == Window::Search)
        FitSearchWindow(widget, State().windows[Slot(Window::Main)].widget);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    return widget;
}

}   // namespace

namespace internal {

std::optional<Window> WindowOf(const QWidget *widget)
{
    if (!widget)
        return std::nullopt;
    const QWidget *top = widget->window();
    for (Window window : kWindows) {
        if (State().windows[Slot(window)].widget == top)
            return window;
    }
    return std::nullopt;
}

QList<QWidget *> FocusOrder(const QWidget *window)
{
    QList<QWidget *> stops;
    for (const QString &name : window->property("focusOrder").toStringList()) {
        if (auto *stop = window->findChild<QWidget *>(name))
            stops.append(stop);
    }
    return stops;
}

QWidget *FindControl(Window window, const char *control)
{
    WindowState &w = State().windows[Slot(window)];
    if (!w.widget || !control)
        return nullptr;
    const auto found = w.controls.find(std::string_view(control));
    if (found == w.controls.end() || !found->second)
        return nullptr;
    w.lastName = control;
    w.lastControl = found->second;
    return w.lastControl;
}

void PostClose(Window window)
{
    WindowState &w = State().windows[Slot(window)];
    if (!w.widget || w.closing || w.closePosted)
        return;
    w.closePosted = true;
    QTimer::singleShot(0, qApp, [window] {
        State().windows[Slot(window)].closePosted = false;
        DestroyWindow(window);
    });
}

}   // namespace internal

void LoadWindow(Window window, bool modal)
{
    EnsureHooks();
    FacilityState &s = State();
    WindowState &w = s.windows[Slot(window)];
    if (w.widget || s.fatal)
        return;
    QWidget *widget = CreateWindow(window);
    if (!widget)
        FatalRuntimeError(0, ToCp936(u"载入启动窗口失败"));
    w.widget = widget;
    NameControls(w);
    CheckBoundNames(window, widget);
    ConnectControls(window, widget);
    FitWindowToDesktop(widget, window == Window::Main ? nullptr : WindowWidget(Window::Main));

    Raise(window, {}, Event::Created);
    if (!w.widget)
        return;
    // A window whose creation handler asked for it to close (a start that
    // cannot go on) goes without ever being shown.
    if (w.closePosted) {
        DestroyWindow(window);
        return;
    }

    const QSize outer = widget->property("outerSize").toSize();
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, outer.width(), outer.height());
    // Integer halves, truncated toward zero, so a small screen puts an edge off it.
    const QPoint centred(screenRect.x() + (screenRect.width() - outer.width()) / 2,
                         screenRect.y() + (screenRect.height() - outer.height()) / 2);
    const QPoint place = window == Window::Search ? PlaceBesideMain(outer, centred) : centred;
    widget->setProperty("centredAt", place);
    widget->move(place);
    if (modal)
        widget->setWindowModality(Qt::ApplicationModal);
    widget->show();
    widget->activateWindow();
    if (const QList<QWidget *> order = FocusOrder(widget); !order.isEmpty())
        order.first()->setFocus(Qt::ActiveWindowFocusReason);

    if (!modal)
        return;
    QEventLoop loop;
    w.modalLoop = &loop;
    if (w.widget)
        loop.exec();
    w.modalLoop = nullptr;
    if (QWidget *main = s.windows[Slot(Window::Main)].widget; main && window != Window::Main)
        main->activateWindow();
}

bool IsLoaded(Window window)
{
    return !State().windows[Slot(window)].widget.isNull();
}

void CancelClose(Window window)
{
    FacilityState &s = State();
    WindowState &w = s.windows[Slot(window)];
    if (w.closing)
        w.closeCancelled = true;
    if (s.sessionManager && window == Window::Main)
        s.sessionCancelled = true;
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
    if (!anyLoaded)
        return;
    QEventLoop loop;
    s.mainLoop = &loop;
    loop.exec();
    s.mainLoop = nullptr;
}

// --- for tests ---------------------------------------------------------------------

QWidget *WindowWidget(Window window)
{
    return State().windows[Slot(window)].widget;
}

QWidget *Control(Window window, const char *name)
{
    return FindControl(window, name);
}

}   // namespace platform
