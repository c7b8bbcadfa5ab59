// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "support/recordreader.h"
#include "support/usersim.h"
#include "support/windowtest.h"

// Starts the real main window on a temporary program folder with a fixed clock.
// Its steps report whether they got where they were going; the test checks.

#include "core/calendar.h"
#include "diary/schedule.h"
#include "mainwin/mainwin.h"
#include "platform/facility.h"
#include "platform/widgets.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QPlainTextEdit>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>

#include <functional>
#include <memory>

// The conflict window when it is the modal window on top, or null.
inline QDialog *ConflictWindow()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    return dialog && dialog->objectName() == u"窗口_合并冲突" ? dialog : nullptr;
}

// The texts of this side and of the other computer, as the conflict window shows them.
inline QStringList SideTexts(QDialog *window)
{
    return {window->findChild<QPlainTextEdit *>(QStringLiteral("文本_这台电脑"))->toPlainText(),
            window->findChild<QPlainTextEdit *>(QStringLiteral("文本_另一台电脑"))->toPlainText()};
}

// Answers the conflict window each time it shows, as the user would: the
// window waits in a loop of its own.
class ConflictAnswerer : public WindowAnswerer
{
public:
    explicit ConflictAnswerer(std::function<void(QDialog *)> answer)
        : WindowAnswerer(WindowsOf<QDialog>("窗口_合并冲突"), [answer = std::move(answer)](QWidget *window) {
              answer(static_cast<QDialog *>(window));
          })
    {
    }
};

inline double Day(int y, int m, int d)
{
    return core::FromLocalDateTime(QDateTime(QDate(y, m, d), QTime(0, 0)));
}

class MainWindowFixture
{
public:
    static constexpr const char *kNotesBox = "编辑框_事务";

    // With `folder`, the program folder is that folder inside the temporary
    // one (outer()), so that what the program makes beside it is seen, and
    // goes with it.
    explicit MainWindowFixture(const char *folder = nullptr)
        : m_program(folder ? m_dir.filePath(QString::fromUtf8(folder)) : m_dir.path())
    {
        if (folder)
            QDir().mkdir(m_program);
        platform::SetDataFolder(m_program);
    }
    // Tests stop the window themselves and check; this is for a test that ended early.
    ~MainWindowFixture()
    {
        if (!stop() && !QTest::currentTestFailed())
            QTest::qFail("the main window did not close", __FILE__, __LINE__);
    }
    MainWindowFixture(const MainWindowFixture &) = delete;
    MainWindowFixture &operator=(const MainWindowFixture &) = delete;

    QString path(const char *file) const { return QDir(m_program).filePath(QString::fromUtf8(file)); }
    QString outer() const { return m_dir.path(); }

    [[nodiscard]] bool start(const QDateTime &now = QDateTime(QDate(2026, 12, 11), QTime(10, 0)))
    {
        platform::SetClock([now] { return now; });
        mainwin::LoadMainWindow();
        if (!platform::IsLoaded(platform::Window::Main))
            return false;
        QWidget *window = platform::WindowWidget(platform::Window::Main);
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }

    // Closes the window and puts everything back for the next start; false
    // when the window stayed open.
    [[nodiscard]] bool stop()
    {
        bool closed = true;
        if (platform::IsLoaded(platform::Window::Main)) {
            platform::RequestClose(platform::Window::Main);
            closed = QTest::qWaitFor([] { return !platform::IsLoaded(platform::Window::Main); });
        }
        store::CloseAllTables();
        platform::UnbindAll();
        currentDate = 0.0;
        noteDirty = 0;
        return closed;
    }

    static QWidget *control(const char *name) { return platform::Control(platform::Window::Main, name); }

    static QDateTimeEdit *picker() { return qobject_cast<QDateTimeEdit *>(control("日期框1")); }

    // Drops the picker's calendar down with a click on its arrow, as the user
    // does; the calendar, once it shows.
    static QCalendarWidget *openCalendar()
    {
        QDateTimeEdit *box = picker();
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
        QCalendarWidget *calendar = box->calendarWidget();
        return QTest::qWaitFor([calendar] { return calendar->isVisible(); }) ? calendar : nullptr;
    }

    // Whether the calendar marks `date` in bold, as a day with a note.
    static bool isBold(const QCalendarWidget *calendar, QDate date)
    {
        return calendar->dateTextFormat(date).fontWeight() == QFont::Bold;
    }

    static QWidget *clickTarget(QWidget *widget)
    {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
            return area->viewport();
        return widget;
    }

    static void click(const char *name) { QTest::mouseClick(clickTarget(control(name)), Qt::LeftButton); }

    // False when the notes box did not get the focus.
    [[nodiscard]] static bool enterNotes()
    {
        QWidget *window = platform::WindowWidget(platform::Window::Main);
        if (!window->isActiveWindow()) {   // e.g. after a message box
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window))
                return false;
        }
        QWidget *box = control(kNotesBox);
        QTest::mouseClick(clickTarget(box), Qt::LeftButton);
        return QTest::qWaitFor([box] { return box->hasFocus(); });
    }

    [[nodiscard]] static bool typeNote(const QString &text)
    {
        if (!enterNotes())
            return false;
        TypeText(control(kNotesBox), text);
        return true;
    }

    // False when the notes box kept the focus.
    [[nodiscard]] static bool leaveNotes()
    {
        QWidget *box = control(kNotesBox);
        QTest::keyClick(box, Qt::Key_Tab);
        return QTest::qWaitFor([box] { return !box->hasFocus(); });
    }

    static QString shownNote()
    {
        return platform::FromCp936(platform::EditText(platform::Window::Main, kNotesBox));
    }

    // Writes notes with the store itself, as another program could have.
    [[nodiscard]] bool seedNotes(const QList<QPair<double, QString>> &notes)
    {
        if (!store::CreateNotesTable(m_program).ok())
            return false;
        if (!store::OpenTable(path("shiwu.edb"), store::NotesTable()).ok())
            return false;
        bool ok = true;
        for (const auto &[date, text] : notes)
            ok = ok
                && store::AddRecord(
                       {store::Value::ofDateTime(date), store::Value::ofText(platform::ToCp936(text))})
                       .ok();
        store::CloseAllTables();
        return ok;
    }

    ondisk::Checked<QByteArray> fileBytes(const char *file) const { return ondisk::ReadBytes(path(file)); }
    ondisk::Checked<QList<ondisk::Note>> notes() const { return ondisk::ReadNotes(path("shiwu.edb")); }

    // Closes the window as the user or the desktop does: "Esc" in the
    // control that has the focus, the "close box", or the end of the
    // "session" (which the session manager, not the program, would follow
    // with the end of the process).
    static void closeBy(const QString &how)
    {
        QWidget *window = platform::WindowWidget(platform::Window::Main);
        if (how == u"Esc") {
            QWidget *focused = QApplication::focusWidget();
            QTest::keyClick(focused && focused->window() == window ? focused : window, Qt::Key_Escape);
        } else if (how == u"close box") {
            window->close();
        } else {
            Q_EMIT qApp->commitDataRequest(*qApp->findChild<QSessionManager *>());
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_program;
};
