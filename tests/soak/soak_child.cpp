// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program's own main window and handlers on the folder given, with a
// stand-in user who makes changes without end: types day notes and steps to
// another day, adds, renames, ticks and deletes tasks, each through the real
// widgets. Before each change it prints what it is about to do ("B ..."),
// and once the handler has returned "E", so whoever kills it knows which
// changes completed.
//   soak_child DIRECTORY SEED
// Lines: "R" when the window is up; "B note DAY HEX" (the day's note is to
// hold these bytes); "B add HEX"; "B rename RECORD HEX"; "B tick RECORD DONE";
// "B delete RECORD"; "E"; "M TEXT" for a message box, which ends it with 3.

#include "support/usersim.h"

#include "mainwin/mainwin.h"
#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/widgets.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <unistd.h>

using platform::Window;
using namespace Qt::StringLiterals;

namespace {

constexpr const char *kNotesBox = "编辑框_事务";
constexpr const char *kList = "选择列表框_任务";

void say(const QByteArray &line)
{
    // One write, unbuffered: the line is in the pipe before the change starts.
    const QByteArray out = line + '\n';
    if (::write(STDOUT_FILENO, out.constData(), size_t(out.size())) != out.size())
        std::_Exit(3);
}

QWidget *control(Window window, const char *name)
{
    QWidget *widget = platform::Control(window, name);
    if (!widget) {
        say("M no control " + QByteArray(name));
        std::_Exit(3);
    }
    return widget;
}

void click(Window window, const char *name)
{
    QTest::mouseClick(control(window, name), Qt::LeftButton);
}

class User
{
public:
    explicit User(quint32 seed) : m_random(seed) {}

    void run()
    {
        // Every task in the list, so its rows are the file's records in order.
        click(Window::Main, "单选框_全部");
        say("R");
        for (;;) {
            const int pick = int(m_random.bounded(100));
            auto *list = qobject_cast<platform::CheckList *>(control(Window::Main, kList));
            const int tasks = platform::ListCount(Window::Main, kList);
            if (pick < 40)
                note();
            else if ((pick < 60 || tasks < 3) && tasks < 40)
                addTask();
            else if (pick < 75)
                tick(list);
            else if (pick < 87)
                rename(list);
            else
                remove(list);
            QCoreApplication::processEvents();
        }
    }

private:
    QString someText(int most)
    {
        static const QString pool = u"今天明天开会买菜写信读书跑步电话日程安排复习周报abcxyz0123 ,.€"_s;
        QString text;
        const int length = 1 + int(m_random.bounded(most));
        for (int i = 0; i < length; ++i)
            text += pool.at(m_random.bounded(pool.size()));
        return text;
    }

    void note()
    {
        QWidget *box = control(Window::Main, kNotesBox);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        const int lines = 1 + int(m_random.bounded(4));
        // Now and then a long note, to meet the box's limit.
        const int most = m_random.bounded(10) == 0 ? 300 : 40;
        for (int i = 0; i < lines; ++i) {
            if (i > 0)
                QTest::keyClick(box, Qt::Key_Return);
            TypeText(box, someText(most));
        }
        // The step stores the note under the day shown, then turns the day.
        say("B note " + QByteArray::number(currentDate, 'g', 17) + ' '
            + platform::EditText(Window::Main, kNotesBox).toHex());
        click(Window::Main, m_random.bounded(2) == 0 ? "按钮_后一天" : "按钮_前一天");
        say("E");
    }

    // Answers the task name window that the button opens with `name`.
    void nameWindow(const char *button, const QByteArray &started, const QString &name)
    {
        QTimer::singleShot(0, qApp, [started, name] {
            QWidget *box = control(Window::TaskName, "编辑框1");
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            TypeText(box, name);
            say(started + platform::EditText(Window::TaskName, "编辑框1").toHex());
            click(Window::TaskName, "按钮_确定");
        });
        click(Window::Main, button);
        say("E");
    }

    void addTask() { nameWindow("按钮_添加", "B add ", someText(12)); }

    // Clicks row `row`: on its check box, or on its text, which selects it.
    void clickRow(platform::CheckList *list, int row, bool checkBox)
    {
        list->scrollTo(list->model()->index(row, 0));
        const QRect box = list->checkBoxRect(row);
        QPoint at = box.center();
        if (!checkBox)
            at = QPoint(box.right() + 20, box.center().y());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    }

    void tick(platform::CheckList *list)
    {
        const int row = int(m_random.bounded(platform::ListCount(Window::Main, kList)));
        const bool done = !platform::ListIsChecked(Window::Main, kList, row);
        say("B tick " + QByteArray::number(platform::ListItemValue(Window::Main, kList, row)) + ' '
            + (done ? "1" : "0"));
        clickRow(list, row, true);
        say("E");
    }

    void rename(platform::CheckList *list)
    {
        const int row = int(m_random.bounded(platform::ListCount(Window::Main, kList)));
        clickRow(list, row, false);
        nameWindow("按钮_编辑",
                   "B rename " + QByteArray::number(platform::ListItemValue(Window::Main, kList, row)) + ' ',
                   someText(12));
    }

    void remove(platform::CheckList *list)
    {
        const int row = int(m_random.bounded(platform::ListCount(Window::Main, kList)));
        clickRow(list, row, false);
        say("B delete " + QByteArray::number(platform::ListItemValue(Window::Main, kList, row)));
        click(Window::Main, "按钮_删除");
        say("E");
    }

    QRandomGenerator m_random;
};

}   // namespace

int main(int argc, char **argv)
{
    platform::InitFacility(argc, argv);
    if (argc < 3)
        return 2;
    platform::SetDataFolder(QString::fromLocal8Bit(argv[1]));
    // Every run starts on the same day, so the days it steps to stay near.
    platform::SetClock([] { return QDateTime(QDate(2026, 12, 11), QTime(10, 0)); });

    // No message is expected: each would be a change that did not happen.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            say("M " + box->windowTitle().toUtf8() + ' ' + box->text().toUtf8());
            std::_Exit(3);
        }
    });
    watch.start(10);

    User user(quint32(std::strtoul(argv[2], nullptr, 10)));
    QTimer::singleShot(0, qApp, [&user] { user.run(); });
    mainwin::StartProgram();
    return platform::NormalEnd();
}
