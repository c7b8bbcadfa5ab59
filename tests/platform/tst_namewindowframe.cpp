// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The task name window as a modal window over the main window: its
// definition, and every way it closes.

#include "windowfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

// Opens the task name window modally over the loaded main window and drives it from inside the
// modal load. WhenModal takes a function that runs while the window is up, and its dereferenced
// result must be true once LoadWindow returns. Each test therefore binds or logs its handlers,
// loads the main window, arms WhenModal, and then calls LoadWindow with true, which returns only
// after the task name window has gone. The fixture is made fresh for every function and data row,
// and cleanup fails the test if any window stays open.
class TestTaskNameWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<WindowFixture>(); }
    void cleanup()
    {
        const bool closed = m_fixture->closeAll();
        m_fixture.reset();
        QVERIFY(closed);
    }

    void definition_data();
    void definition();
    void closing_data();
    void closing();
    void enterClosesNothing();

private:
    std::unique_ptr<WindowFixture> m_fixture;
};

// One row per control, tagged with its object name in the task name window; the name box has no
// caption, so its text is null.
void TestTaskNameWindow::definition_data()
{
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("标签1") << QRect(8, 16, 64, 24) << u"任务名称："_s;
    QTest::newRow("编辑框1") << QRect(75, 14, 221, 30) << QString();
    QTest::newRow("按钮_确定") << QRect(96, 55, 50, 24) << u"确定"_s;
    QTest::newRow("按钮_取消") << QRect(192, 55, 50, 24) << u"取消"_s;
}

void TestTaskNameWindow::definition()
{
    QFETCH(QRect, place);
    QFETCH(QString, text);
    // A click on the add button is logged, so any click that reaches the main window while the
    // modal window is up shows in the events.
    m_fixture->log(Window::Main, "按钮_添加", Event::Click, u"add"_s);
    QVERIFY(m_fixture->loadMain());
    bool checked = false;
    const auto driven = WhenModal([&](QWidget *window) {
        QCOMPARE(window, platform::WindowWidget(Window::TaskName));
        QCOMPARE(window->windowTitle(), u"新增任务"_s);
        // The fixed 304 by 115 frame is centred with integer division, for instance at (808, 482)
        // on a 1920 by 1080 screen.
        QCOMPARE(window->frameGeometry().size(), QSize(304, 115));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect screen = window->screen()->geometry();
        QCOMPARE(window->frameGeometry().topLeft(),
                 QPoint((screen.width() - 304) / 2, (screen.height() - 115) / 2));
        const Qt::WindowFlags flags = window->windowFlags();
        // WindowMinMaxButtonsHint covers both the minimise and the maximise button, so neither may
        // be present.
        QVERIFY((flags & Qt::WindowCloseButtonHint) && !(flags & Qt::WindowMinMaxButtonsHint));
        QVERIFY(!window->windowIcon().isNull());
        // The main window takes no input meanwhile.
        QCOMPARE(QApplication::activeModalWidget(), window);
        QWidget *add = m_fixture->control("按钮_添加");
        // The click is sent to the main window's QWindow at the button's centre, mapped into
        // window coordinates, so Qt's modal blocking applies to it.
        QTest::mouseClick(add->window()->windowHandle(), Qt::LeftButton, {},
                          add->mapTo(add->window(), add->rect().center()));
        QCOMPARE(m_fixture->events, QStringList());

        // The data tag names the control, and the second argument looks it up in the task name
        // window instead of the main window.
        QWidget *control = m_fixture->control(QTest::currentDataTag(), Window::TaskName);
        QVERIFY(control);
        QCOMPARE(control->geometry(), place);
        QCOMPARE(control->font().family(), u"宋体"_s);
        QCOMPARE(control->font().pixelSize(), 14);
        QCOMPARE(control->font().weight(), QFont::Normal);
        if (auto *label = qobject_cast<QLabel *>(control))
            QCOMPARE(label->text(), text);
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            QCOMPARE(button->text(), text);
            // Enter must never press either button.
            QVERIFY(!button->autoDefault() && !button->isDefault());
        }

        // Focus starts in the name box; Tab goes round the three.
        QCOMPARE(QApplication::focusWidget()->objectName(), u"编辑框1"_s);
        // Three Tabs take the focus from the name box to OK, to cancel, and back to the name box.
        for (const QString &next : {u"按钮_确定"_s, u"按钮_取消"_s, u"编辑框1"_s}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next);
        }
        // Backtab from the name box wraps back to the cancel button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), u"按钮_取消"_s);
        checked = true;
        // The flag is set only when every check above has passed, since a failing check returns
        // early; the close then lets LoadWindow return.
        platform::RequestClose(Window::TaskName);
    });
    platform::LoadWindow(Window::TaskName, true);
    QVERIFY(*driven);
    QVERIFY(checked);
}

void TestTaskNameWindow::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button asks to close") << u"button"_s;
    QTest::newRow("Esc") << u"esc"_s;
    QTest::newRow("close box") << u"close box"_s;
}

void TestTaskNameWindow::closing()
{
    QFETCH(QString, how);
    // What the handlers see: the created handler fills the box before the
    // window shows; the button's handler finishes before the window goes;
    // will-be-destroyed runs before the modal load returns.
    platform::Bind(Window::TaskName, nullptr, Event::Created, [&] {
        // Setting the text raises TextChanged before the created record is appended, which is why
        // "changed 旧名" comes first in the expected list.
        platform::SetEditText(Window::TaskName, "编辑框1", B(u"旧名"_s));
        m_fixture->events.append(
            u"created visible=%1"_s.arg(platform::WindowWidget(Window::TaskName)->isVisible()));
    });
    platform::Bind(Window::TaskName, "编辑框1", Event::TextChanged, [&] {
        m_fixture->events.append(u"changed "_s + U(platform::EditText(Window::TaskName, "编辑框1")));
    });
    // The OK handler asks for a close and then records that the window is still loaded, so the
    // close waits until the handler has finished.
    platform::Bind(Window::TaskName, "按钮_确定", Event::Click, [&] {
        platform::RequestClose(Window::TaskName);
        m_fixture->events.append(u"ok, still loaded=%1"_s.arg(platform::IsLoaded(Window::TaskName)));
    });
    platform::Bind(Window::TaskName, nullptr, Event::WillBeDestroyed, [&] {
        m_fixture->events.append(u"destroyed "_s + U(platform::EditText(Window::TaskName, "编辑框1")));
    });
    QVERIFY(m_fixture->loadMain());

    const auto driven = WhenModal([&](QWidget *window) {
        QWidget *box = m_fixture->control("编辑框1", Window::TaskName);
        QTRY_VERIFY(box->hasFocus());
        // Typing raises TextChanged again, giving "changed 旧名甲".
        TypeText(box, u"甲"_s);
        if (how == u"button") {
            QWidget *ok = m_fixture->control("按钮_确定", Window::TaskName);
            QTest::mouseClick(ok, Qt::LeftButton);
        } else if (how == u"esc") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // The close box refuses the close event at once; the window goes later.
            QVERIFY(!window->close());
        }
        // Recorded after the close was asked for, yet expected before destroyed, so the window
        // goes only after this function has returned.
        m_fixture->events.append(u"handler returned"_s);
    });
    platform::LoadWindow(Window::TaskName, true);
    m_fixture->events.append(u"load returned"_s);
    QVERIFY(*driven);

    // The common part of every row; only the button row adds the OK record before "handler
    // returned".
    QStringList expected{u"changed 旧名"_s, u"created visible=0"_s, u"changed 旧名甲"_s};
    if (how == u"button")
        expected << u"ok, still loaded=1"_s;
    expected << u"handler returned"_s << u"destroyed 旧名甲"_s << u"load returned"_s;
    QCOMPARE(m_fixture->events, expected);
    QVERIFY(!platform::IsLoaded(Window::TaskName));
    QVERIFY(platform::IsLoaded(Window::Main));
}

void TestTaskNameWindow::enterClosesNothing()
{
    for (const char *name : {"按钮_确定", "按钮_取消"})
        m_fixture->log(Window::TaskName, name, Event::Click, QString::fromUtf8(name));
    QVERIFY(m_fixture->loadMain());
    bool stayed = false;
    // Presses Return and keypad Enter on each of the three controls in turn; none of them may
    // click a button or close the window.
    const auto driven = WhenModal([&](QWidget *) {
        for (const char *name : {"编辑框1", "按钮_确定", "按钮_取消"}) {
            QWidget *control = m_fixture->control(name, Window::TaskName);
            control->setFocus(Qt::TabFocusReason);
            QTest::keyClick(control, Qt::Key_Return);
            QTest::keyClick(control, Qt::Key_Enter, Qt::KeypadModifier);
        }
        // A close asked for by a key would be done by now.
        QVERIFY(PostedEventsHandled());
        // Whether the window stayed is noted before the test closes it itself, so that LoadWindow
        // can return.
        stayed = platform::IsLoaded(Window::TaskName);
        platform::RequestClose(Window::TaskName);
    });
    platform::LoadWindow(Window::TaskName, true);
    QVERIFY(*driven);
    QVERIFY(stayed);
    QCOMPARE(m_fixture->events, QStringList());
}

QTEST_MAIN(TestTaskNameWindow)
#include "tst_namewindowframe.moc"
