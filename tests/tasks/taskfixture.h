// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "support/recordreader.h"
#include "support/usersim.h"
#include "support/windowtest.h"

// The real main window, started the way the program starts it, on a
// temporary program folder whose "renwu.edb" is seeded through the store,
// and ways to read the list and the file back. Its steps report whether
// they got where they were going; the test checks.

#include "diary/schedule.h"
#include "mainwin/mainwin.h"
#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/widgets.h"
#include "tasks/tasklist.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using platform::Window;
using namespace Qt::StringLiterals;

struct SeedTask {
    QString name;
    bool done = false;
};

class TaskListFixture
{
public:
    static constexpr const char *kList = "选择列表框_任务";
    static constexpr const char *kNameBox = "编辑框1";

    TaskListFixture() { platform::SetDataFolder(m_dir.path()); }
    // Tests stop the window in cleanup() and check; this is for one that ended early.
    ~TaskListFixture()
    {
        if (!stop() && !QTest::currentTestFailed())
            QTest::qFail("the main window did not close", __FILE__, __LINE__);
    }
    TaskListFixture(const TaskListFixture &) = delete;
    TaskListFixture &operator=(const TaskListFixture &) = delete;

    QString filePath() const { return m_dir.filePath(u"renwu.edb"_s); }

    // Seeds the tasks as earlier runs would have left them (the records
    // `marked` marked deleted and not purged, as a delete that stopped half
    // way leaves them), then starts the program's own way: its start-up opens
    // the tables, binds the handlers and fills the list with the tasks not done.
    [[nodiscard]] bool start(const QList<SeedTask> &tasks, const QList<int> &marked = {})
    {
        if (!store::CreateTasksTable(m_dir.path()).ok())
            return false;
        if (!store::OpenTable(filePath(), store::TasksTable()).ok())
            return false;
        if (!addTasks(tasks))
            return false;
        for (const int k : marked) {
            store::GoTo(k);
            if (!store::DeleteRecord().ok())
                return false;
        }
        store::CloseAllTables();
        mainwin::LoadMainWindow();
        if (!platform::IsLoaded(Window::Main))
            return false;
        QWidget *window = platform::WindowWidget(Window::Main);
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }

    // Closes the window and puts everything back for the next start; false
    // when the window stayed open.
    [[nodiscard]] bool stop()
    {
        bool closed = true;
        if (platform::IsLoaded(Window::Main)) {
            platform::RequestClose(Window::Main);
            closed = QTest::qWaitFor([] { return !platform::IsLoaded(Window::Main); });
        }
        store::CloseAllTables();
        platform::UnbindAll();
        taskText = platform::Text();
        taskNameChanged = false;
        currentTaskRecord = 0;
        currentDate = 0.0;
        noteDirty = 0;
        return closed;
    }

    // --- the file, read from its bytes --------------------------------------

    // One line per record: "序号 name" plus " √" when done, " -" when deleted.
    ondisk::Checked<QStringList> records() const
    {
        const ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::ReadTasks(filePath());
        if (!tasks)
            return tasks.failure();
        QStringList lines;
        for (const ondisk::Task &t : *tasks) {
            QString line = QString::number(t.number) + u' ' + platform::FromCp936(t.name);
            if (t.done)
                line += u" √"_s;
            if (t.tag <= 0)
                line += u" -"_s;
            lines << line;
        }
        return lines;
    }

    // Appends `tasks` to the selected tasks table, numbered from 1.
    [[nodiscard]] static bool addTasks(const QList<SeedTask> &tasks)
    {
        std::int32_t number = 0;
        for (const SeedTask &t : tasks) {
            if (!store::AddRecord({store::Value::ofInteger(++number),
                                   store::Value::ofText(platform::ToCp936(t.name)),
                                   store::Value::ofLogical(t.done)})
                     .ok())
                return false;
        }
        return true;
    }

    // The bytes of a tasks file holding `tasks`, written with the store in a
    // folder of its own, as another program (or another machine) could have.
    static ondisk::Checked<QByteArray> tasksFileOf(const QList<SeedTask> &tasks)
    {
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath(u"renwu.edb"_s);
        const store::Text name("elsewhere");
        if (!store::CreateTasksTable(elsewhere.path()).ok() || !store::OpenTable(path, name).ok())
            return ondisk::Failure{u"cannot make a tasks file in %1"_s.arg(elsewhere.path())};
        if (!addTasks(tasks))
            return ondisk::Failure{u"cannot add the tasks to %1"_s.arg(path)};
        store::CloseTable(name);
        return ondisk::ReadBytes(path);
    }

    // Puts `bytes` in place of "renwu.edb" as a sync tool does: written under
    // another name, then renamed over the file.
    [[nodiscard]] bool replaceFile(const QByteArray &bytes) const
    {
        const QString temporary = m_dir.filePath(u".renwu.edb.sync"_s);
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return std::rename(QFile::encodeName(temporary).constData(),
                           QFile::encodeName(filePath()).constData())
            == 0;
    }

    // The name the file holds for a record (1-based).
    ondisk::Checked<QByteArray> storedName(int record) const
    {
        const ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::ReadTasks(filePath());
        if (!tasks)
            return tasks.failure();
        if (record < 1 || record > tasks->size())
            return ondisk::Failure{u"renwu.edb: no record %1 among %2"_s.arg(record).arg(tasks->size())};
        return tasks->at(record - 1).name;
    }

    // --- the list -----------------------------------------------------------

    // One line per item: "value name" plus " √" when checked.
    static QStringList shown()
    {
        QStringList lines;
        const int count = platform::ListCount(Window::Main, kList);
        for (int i = 0; i < count; ++i) {
            QString line = QString::number(platform::ListItemValue(Window::Main, kList, i)) + u' '
                + platform::FromCp936(platform::ListItemText(Window::Main, kList, i));
            if (platform::ListIsChecked(Window::Main, kList, i))
                line += u" √"_s;
            lines << line;
        }
        return lines;
    }

    static int selected() { return platform::ListSelectedIndex(Window::Main, kList); }

    static QWidget *control(const char *name) { return platform::Control(Window::Main, name); }
    static QAbstractItemView *list() { return qobject_cast<QAbstractItemView *>(control(kList)); }

    static void click(const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); }

    // Where the item's check box and its text are drawn.
    static QRect checkBoxRect(int row)
    {
        auto *view = qobject_cast<platform::CheckList *>(list());
        return view ? view->checkBoxRect(row) : QRect();
    }
    static QPoint textPoint(int row)
    {
        const QRect item = list()->visualRect(list()->model()->index(row, 0));
        return {checkBoxRect(row).right() + 12, item.center().y()};
    }

    static void clickCheckBox(int row, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, mods, checkBoxRect(row).center());
    }
    static void clickText(int row, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, mods, textPoint(row));
    }

    // --- the task name window -------------------------------------------------

    static QWidget *nameWindow() { return platform::WindowWidget(Window::TaskName); }
    static QWidget *nameControl(const char *name) { return platform::Control(Window::TaskName, name); }
    static QString nameBoxText()
    {
        return platform::FromCp936(platform::EditText(Window::TaskName, kNameBox));
    }

    // Runs `open` (a click that opens the modal task name window), hands the
    // open window to `drive`, and returns once the window is gone: true when
    // it opened, `drive` ran without a failed check and the window went.
    [[nodiscard]] static bool withNameWindow(const std::function<void()> &open,
                                             const std::function<void()> &drive)
    {
        bool opened = false;
        bool done = false;
        QObject context;   // a call still queued dies with it
        QTimer::singleShot(0, &context, [&] {
            opened = platform::IsLoaded(Window::TaskName);
            if (opened)
                drive();
            // A failed check inside `drive` must not leave the modal window up.
            if (QTest::currentTestFailed() && platform::IsLoaded(Window::TaskName))
                platform::RequestClose(Window::TaskName);
            done = true;
        });
        open();
        if (!QTest::qWaitFor([&] { return done; }))
            return false;
        const bool gone = QTest::qWaitFor([] { return !platform::IsLoaded(Window::TaskName); });
        return opened && gone && !QTest::currentTestFailed();
    }

    static void type(QWidget *widget, const QString &text) { TypeText(widget, text); }

    // Adds a task the way the user does: 添加, type, 确定.
    [[nodiscard]] static bool addTask(const QString &name)
    {
        return withNameWindow([] { click("按钮_添加"); },
                              [&] {
                                  type(nameControl(kNameBox), name);
                                  QTest::mouseClick(nameControl("按钮_确定"), Qt::LeftButton);
                              });
    }

private:
    QTemporaryDir m_dir;
};
