// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "support/usersim.h"

// A loaded window on a temporary program folder, a log of the events that
// reached the handlers, and a way to close whatever is left open. Its steps
// report whether they got where they were going; the test checks.

#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using platform::Event;
using platform::Window;
using namespace Qt::StringLiterals;

inline QString U(const platform::Text &text)
{
    return platform::FromCp936(text);
}

inline platform::Text B(const QString &text)
{
    return platform::ToCp936(text);
}

class WindowFixture
{
public:
    WindowFixture() { platform::SetDataFolder(m_dir.path()); }
    // Tests close the windows in cleanup() and check; this is for one that ended early.
    ~WindowFixture()
    {
        if (!closeAll() && !QTest::currentTestFailed())
            QTest::qFail("a window did not close", __FILE__, __LINE__);
    }
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // Records "<control> <event>" for each event of `window` that a handler receives.
    void log(Window window, const char *control, Event event, const QString &entry)
    {
        platform::Bind(window, control, event, [this, entry] { events.append(entry); });
    }

    bool loadMain()
    {
        platform::LoadWindow(Window::Main, false);
        QWidget *window = platform::WindowWidget(Window::Main);
        return window && QTest::qWaitForWindowActive(window);
    }

    QWidget *control(const char *name, Window window = Window::Main) const
    {
        return platform::Control(window, name);
    }

    template<typename T>
    T *control(const char *name, Window window = Window::Main) const
    {
        return qobject_cast<T *>(platform::Control(window, name));
    }

    // False when a window stayed open.
    [[nodiscard]] bool closeAll()
    {
        // Handlers of a finished test hold references into its stack frame.
        platform::UnbindAll();
        bool closed = true;
        for (Window window : {Window::TaskName, Window::Main}) {
            if (platform::IsLoaded(window)) {
                platform::RequestClose(window);
                closed = QTest::qWaitFor([window] { return !platform::IsLoaded(window); }) && closed;
            }
        }
        platform::SetClock({});
        return closed;
    }

    QStringList events;

private:
    QTemporaryDir m_dir;
};

// Runs `drive` once the next modal box or window is up, and closes a message
// box it leaves open; after a failed check also the task name window, so
// that the modal call returns. The flag turns true once `drive` has returned
// with every check passed: check it when the modal call is back.
[[nodiscard]] inline std::shared_ptr<const bool> WhenModal(std::function<void(QWidget *)> drive)
{
    auto driven = std::make_shared<bool>(false);
    QTimer::singleShot(0, qApp, [drive, driven] {
        if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }))
            return;
        QWidget *modal = QApplication::activeModalWidget();
        drive(modal);
        *driven = !QTest::currentTestFailed();
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->isVisible())
            box->button(QMessageBox::Ok)->click();
        else if (!*driven && platform::IsLoaded(Window::TaskName))
            platform::RequestClose(Window::TaskName);
    });
    return driven;
}
