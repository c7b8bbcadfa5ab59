// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The main window as its definition builds it, and the keyboard and closing
// behaviours that the facility adds to Qt's widgets.

#include "testconfig.h"
#include "windowfixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

// Drives the main window through the platform facility, with a WindowFixture made in init before
// every test function and data row, and destroyed in cleanup, which fails the test if any window
// stays open. Each data-driven slot pairs with a _data slot that lists its rows, and loads the
// main window itself, so every row starts from a new window. Handlers are bound with
// platform::Bind, or recorded into the fixture's events with log, before loadMain. The checks
// mostly compare the order of recorded events after a key press or a close, and wait for deferred
// work with QTRY_VERIFY or PostedEventsHandled.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<WindowFixture>(); }
    // The verdict of closeAll is checked only after the fixture is reset, because a failing
    // QVERIFY returns from the slot and would otherwise skip the reset.
    void cleanup()
    {
        const bool closed = m_fixture->closeAll();
        m_fixture.reset();
        QVERIFY(closed);
    }

    void window();
    void controls_data();
    void controls();
    void focusOrder();
    void escCloses_data();
    void escCloses();
    void closeBoxStoresNoteFirst_data();
    void closeBoxStoresNoteFirst();
    void closingComesFirstAndMayKeepTheWindow_data();
    void closingComesFirstAndMayKeepTheWindow();
    void eventLoopEndsWithLastWindow();
    void enterKey_data();
    void enterKey();
    void radioArrows_data();
    void radioArrows();

private:
    // Owned by the test object, replaced by init and released by cleanup, so no handlers or events
    // carry over from one row to the next.
    std::unique_ptr<WindowFixture> m_fixture;
};

// The Tab order of the main window, starting from the control focused at load. Only these eleven
// controls may take focus, which controls() checks against each focus policy, and focusOrder walks
// the list with indices taken modulo its size.
static const QStringList kFocusOrder = {
    u"按钮_添加"_s,     u"编辑框_事务"_s,   u"选择列表框_任务"_s, u"按钮_删除"_s,
    u"按钮_编辑"_s,     u"日期框1"_s,       u"按钮_前一天"_s,     u"按钮_后一天"_s,
    u"单选框_未完成"_s, u"单选框_已完成"_s, u"单选框_全部"_s,
};

// Checks the window as built: hidden while its Created handler runs, titled, fixed in size,
// centred, with only the close box and system menu, and the first control focused with all
// contents empty.
void TestMainWindow::window()
{
    bool hiddenAtCreation = false;
    // Bound before loadMain so that it runs during creation and notes whether the widget was
    // already visible then.
    platform::Bind(Window::Main, nullptr, Event::Created,
                   [&] { hiddenAtCreation = !platform::WindowWidget(Window::Main)->isVisible(); });
    QVERIFY(m_fixture->loadMain());
    QWidget *window = platform::WindowWidget(Window::Main);
    QVERIFY(hiddenAtCreation);

    QCOMPARE(window->windowTitle(), QString::fromUtf16(testconfig::kCaption));
    QCOMPARE(window->frameGeometry().size(),
             QSize(testconfig::kMainWidth, testconfig::kMainHeight));   // no window manager here: no frame
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    // Centred with integer division: for instance, a screen 1024 wide and a window 320 wide give x
    // = (1024 - 320) / 2 = 352.
    const QRect screen = window->screen()->geometry();
    QCOMPARE(window->frameGeometry().topLeft(),
             QPoint((screen.width() - testconfig::kMainWidth) / 2,
                    (screen.height() - testconfig::kMainHeight) / 2));

    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));

    // The window background must use the same colour as the palette's button role.
    QCOMPARE(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    // The icon is rendered at 64 by 64 and must keep an alpha channel.
    const QImage icon = window->windowIcon().pixmap(64, 64).toImage();
    QCOMPARE(icon.size(), QSize(64, 64));
    QVERIFY(icon.hasAlphaChannel());

    // Focus starts on the first entry of kFocusOrder.
    QCOMPARE(QApplication::focusWidget(), m_fixture->control("按钮_添加"));

    // Initial state: empty notes box and list, the first filter checked.
    QVERIFY(platform::EditText(Window::Main, "编辑框_事务").isEmpty());
    // A selected index of -1 means no row is selected.
    QCOMPARE(platform::ListCount(Window::Main, "选择列表框_任务"), 0);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, "选择列表框_任务"), -1);
    QVERIFY(platform::IsRadioChecked(Window::Main, "单选框_未完成"));
    QVERIFY(!platform::IsRadioChecked(Window::Main, "单选框_已完成"));
    QVERIFY(!platform::IsRadioChecked(Window::Main, "单选框_全部"));
}

// One row per control, tagged with its object name, which controls() uses for the lookup. The
// place is relative to the parent widget, so the radio buttons' rectangles are in the group box's
// coordinates.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    // True where the control must use the 宋体 family at 14 pixels; the group box and its radio
    // buttons must use some other family.
    QTest::addColumn<bool>("songFont");

    const QString main = u"MainWindow"_s;
    const QString group = u"分组框1"_s;
    QTest::newRow("单选框_全部") << u"QRadioButton"_s << group << QRect(4, 78, 33, 24) << u"□√"_s << false;
    QTest::newRow("单选框_已完成") << u"QRadioButton"_s << group << QRect(4, 46, 33, 24) << u"√"_s << false;
    QTest::newRow("单选框_未完成") << u"QRadioButton"_s << group << QRect(3, 22, 33, 24) << u"□"_s << false;
    QTest::newRow("分组框1") << u"QGroupBox"_s << main << QRect(6, 190, 42, 120) << u"显示"_s << false;
    QTest::newRow("按钮_后一天") << u"QPushButton"_s << main << QRect(232, 8, 32, 24) << u"＞"_s << false;
    QTest::newRow("按钮_前一天") << u"QPushButton"_s << main << QRect(200, 8, 32, 24) << u"＜"_s << false;
    QTest::newRow("标签3") << u"QLabel"_s << main << QRect(8, 9, 40, 24) << u"日期："_s << true;
    QTest::newRow("日期框1") << u"platform::DatePicker"_s << main << QRect(54, 8, 136, 24) << QString()
                             << true;
    QTest::newRow("按钮_编辑") << u"QPushButton"_s << main << QRect(144, 337, 60, 24) << u"编辑"_s << true;
    QTest::newRow("按钮_删除") << u"QPushButton"_s << main << QRect(216, 337, 60, 24) << u"删除"_s << true;
    QTest::newRow("选择列表框_任务") << u"platform::CheckList"_s << main << QRect(54, 158, 248, 173)
                                     << QString() << true;
    QTest::newRow("标签2") << u"QLabel"_s << main << QRect(8, 158, 40, 24) << u"任务："_s << true;
    QTest::newRow("编辑框_事务") << u"platform::NoteEdit"_s << main << QRect(54, 43, 248, 109) << QString()
                                 << true;
    QTest::newRow("按钮_添加") << u"QPushButton"_s << main << QRect(72, 337, 60, 24) << u"添加"_s << true;
    QTest::newRow("标签1") << u"QLabel"_s << main << QRect(8, 38, 40, 24) << u"事务："_s << true;
}

// Checks one control against its row: class, parent, geometry, visible and enabled state, caption,
// font, whether it takes focus, and that it is never a default button.
void TestMainWindow::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, songFont);

    QVERIFY(m_fixture->loadMain());
    // The row's data tag is the control's object name.
    const QByteArray name = QTest::currentDataTag();
    QWidget *widget = m_fixture->control(name.constData());
    QVERIFY(widget);
    // The meta-object's class name is compared, so the facility's own widgets must report their
    // platform:: names.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    // The parent is matched by object name: MainWindow for direct children, the group box for the
    // radio buttons.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), place);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());

    // Only buttons, labels and group boxes have a caption compared; QAbstractButton covers both
    // the push buttons and the radio buttons.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);

    const QFont font = widget->font();
    if (songFont) {
        QCOMPARE(font.family(), u"宋体"_s);
        QCOMPARE(font.pixelSize(), 14);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        // PreferQuality is tested as one bit of the style strategy, so other strategy bits may
        // also be set.
        QCOMPARE(font.styleStrategy() & QFont::PreferQuality, QFont::PreferQuality);
    } else {
        QVERIFY(font.family() != u"宋体"_s);
    }

    // Labels and the group box never take the focus.
    QCOMPARE(widget->focusPolicy() != Qt::NoFocus, kFocusOrder.contains(QString::fromUtf8(name)));
    // Enter must never press a button.
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QVERIFY(!button->autoDefault() && !button->isDefault());
}

// Tabs twice round the window and then Backtabs once round, plus one extra step, checking every
// control the focus lands on.
void TestMainWindow::focusOrder()
{
    QVERIFY(m_fixture->loadMain());
    QWidget *window = platform::WindowWidget(Window::Main);
    QCOMPARE(QApplication::focusWidget()->objectName(), kFocusOrder.first());

    // Twice around, so the wrap from the last control is seen too.
    for (int step = 1; step <= 2 * kFocusOrder.size(); ++step) {
        // After step Tab presses the focus is on entry step % 11, so step 11 is back on the first
        // control and step 22 ends the second round there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        // The focus must never leave the main window during the walk.
        QCOMPARE(QApplication::focusWidget()->window(), window);
        QCOMPARE(QApplication::focusWidget()->objectName(), kFocusOrder.at(step % kFocusOrder.size()));
    }
    // Backtab from the first control: after step presses the index is (11 - step % 11) % 11, so
    // step 1 gives 10, the last control, step 11 gives 0, and the extra step 12 shows the wrap
    // once more at 10.
    for (int step = 1; step <= kFocusOrder.size() + 1; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        const qsizetype expected = (kFocusOrder.size() - step % kFocusOrder.size()) % kFocusOrder.size();
        QCOMPARE(QApplication::focusWidget()->objectName(), kFocusOrder.at(expected));
    }
    // The notes box does not take Tab: nothing was typed into it.
    QVERIFY(platform::EditText(Window::Main, "编辑框_事务").isEmpty());
}

// The rows cover a push button, the notes box, the date box, the list and a radio button, so Esc
// must close the window from each kind of control.
void TestMainWindow::escCloses_data()
{
    QTest::addColumn<QByteArray>("focused");
    for (const char *name : {"按钮_添加", "编辑框_事务", "日期框1", "选择列表框_任务", "单选框_已完成"})
        QTest::newRow(name) << QByteArray(name);
}

void TestMainWindow::escCloses()
{
    QFETCH(QByteArray, focused);
    // Logged before the window exists, so a destroyed record is the only event the test expects.
    m_fixture->log(Window::Main, nullptr, Event::WillBeDestroyed, u"destroyed"_s);
    QVERIFY(m_fixture->loadMain());
    QWidget *target = m_fixture->control(focused.constData());
    target->setFocus(Qt::TabFocusReason);
    // The focus may end up on a child of the control rather than on the control itself, hence the
    // ancestor check; QTRY_VERIFY waits until it arrives.
    QTRY_VERIFY(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));

    // The key goes to whichever widget actually holds the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The close is not immediate, so the test waits until the window is no longer loaded.
    QTRY_VERIFY(!platform::IsLoaded(Window::Main));
    QCOMPARE(m_fixture->events, QStringList{u"destroyed"_s});
}

void TestMainWindow::closeBoxStoresNoteFirst_data()
{
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("close box") << false;
    QTest::newRow("Esc") << true;
}

void TestMainWindow::closeBoxStoresNoteFirst()
{
    // The lost focus handler must run before the window goes, with every
    // control still there; both ways of closing take that path.
    QFETCH(bool, byEsc);
    QStringList order;
    // Records the notes text and the list's item count at the moment the notes box loses focus; a
    // count of 1 proves the list still exists then.
    platform::Bind(Window::Main, "编辑框_事务", Event::LostFocus, [&] {
        order.append(u"lost "_s + U(platform::EditText(Window::Main, "编辑框_事务")) + u" "_s
                     + QString::number(platform::ListCount(Window::Main, "选择列表框_任务")));
    });
    platform::Bind(Window::Main, nullptr, Event::WillBeDestroyed, [&] { order.append(u"destroyed"_s); });
    QVERIFY(m_fixture->loadMain());
    // One item is added, so the lost focus record must read 1.
    platform::ListAddItem(Window::Main, "选择列表框_任务", B(u"任务"_s), 1);
    QWidget *notes = m_fixture->control("编辑框_事务");
    notes->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(notes->hasFocus());
    // The typed text must appear in the lost focus record, so the notes box keeps what was typed
    // until it loses focus.
    TypeText(notes, u"便条"_s);

    if (byEsc)
        QTest::keyClick(notes, Qt::Key_Escape);
    else
        QVERIFY(!platform::WindowWidget(Window::Main)->close());   // the close box: refused now, closed later
    // Either way the window goes only later, so wait for it to unload.
    QTRY_VERIFY(!platform::IsLoaded(Window::Main));
    QCOMPARE(order, (QStringList{u"lost 便条 1"_s, u"destroyed"_s}));
}

// Three ways to close, each run once letting the close go on and once cancelling it from the
// Closing handler, for six rows.
void TestMainWindow::closingComesFirstAndMayKeepTheWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("cancel");
    for (const QString &how : {u"Esc"_s, u"close box"_s, u"request"_s}) {
        QTest::addRow("%s", qPrintable(how)) << how << false;
        QTest::addRow("%s, cancelled", qPrintable(how)) << how << true;
    }
}

void TestMainWindow::closingComesFirstAndMayKeepTheWindow()
{
    QFETCH(QString, how);
    QFETCH(bool, cancel);
    QStringList order;
    // The Closing handler records the focused widget and the notes text, then cancels the close
    // when the row asks for it.
    platform::Bind(Window::Main, nullptr, Event::Closing, [&] {
        // Every control still there, the focus still where the user left it.
        order.append(u"closing "_s + QApplication::focusWidget()->objectName() + u" "_s
                     + U(platform::EditText(Window::Main, "编辑框_事务")));
        if (cancel)
            platform::CancelClose(Window::Main);
    });
    platform::Bind(Window::Main, "编辑框_事务", Event::LostFocus, [&] { order.append(u"lost"_s); });
    platform::Bind(Window::Main, nullptr, Event::WillBeDestroyed, [&] { order.append(u"destroyed"_s); });
    QVERIFY(m_fixture->loadMain());
    QWidget *notes = m_fixture->control("编辑框_事务");
    notes->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(notes->hasFocus());
    TypeText(notes, u"便条"_s);

    if (how == u"Esc")
        QTest::keyClick(notes, Qt::Key_Escape);
    else if (how == u"close box")
        QVERIFY(!platform::WindowWidget(Window::Main)->close());
    else
        platform::RequestClose(Window::Main);
    // Closing is the first event in every row, so a non-empty list means the close has begun.
    QTRY_VERIFY(!order.isEmpty());
    if (cancel) {
        // With the close cancelled, handling every posted event makes sure no deferred close is
        // still waiting before the window is checked.
        QVERIFY(PostedEventsHandled());
        QVERIFY(platform::IsLoaded(Window::Main));
        QVERIFY(notes->hasFocus());
        QCOMPARE(order, QStringList{u"closing 编辑框_事务 便条"_s});
        // Cancelling once does not keep the window for good.
        platform::Bind(Window::Main, nullptr, Event::Closing, {});
        platform::RequestClose(Window::Main);
        QTRY_VERIFY(!platform::IsLoaded(Window::Main));
        QCOMPARE(order, (QStringList{u"closing 编辑框_事务 便条"_s, u"lost"_s, u"destroyed"_s}));
    } else {
        QTRY_VERIFY(!platform::IsLoaded(Window::Main));
        // Uncancelled, the notes box loses focus after Closing and before the window is destroyed,
        // the same order as a close after a cancel.
        QCOMPARE(order, (QStringList{u"closing 编辑框_事务 便条"_s, u"lost"_s, u"destroyed"_s}));
    }
}

// RunEventLoop must return once the last window has closed, and return at once when none is
// loaded.
void TestMainWindow::eventLoopEndsWithLastWindow()
{
    QVERIFY(m_fixture->loadMain());
    bool closedInLoop = false;
    // The timer fires from inside RunEventLoop, so Esc is pressed and the window closed while that
    // loop runs.
    QTimer::singleShot(0, qApp, [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        closedInLoop = true;
    });
    platform::RunEventLoop();   // returns only when no window is left
    // The flag proves the timer ran inside the loop before it returned.
    QVERIFY(closedInLoop);
    QVERIFY(!platform::IsLoaded(Window::Main));
    platform::RunEventLoop();   // nothing loaded: skipped, must not block
}

// notesAfter is the notes text expected after one Return: only in the notes box does it add a line
// break after "ab", and every other control must leave the text unchanged.
void TestMainWindow::enterKey_data()
{
    QTest::addColumn<QByteArray>("focused");
    QTest::addColumn<QString>("notesAfter");
    QTest::newRow("notes box") << QByteArray("编辑框_事务") << u"ab\r\n"_s;
    for (const char *name :
         {"按钮_添加", "按钮_删除", "按钮_后一天", "日期框1", "选择列表框_任务", "单选框_全部"})
        QTest::newRow(name) << QByteArray(name) << u"ab"_s;
}

void TestMainWindow::enterKey()
{
    QFETCH(QByteArray, focused);
    QFETCH(QString, notesAfter);
    // Every click, the list's double-click and the date change are logged, so any action triggered
    // by Enter would show in the fixture's events.
    for (const char *name :
         {"按钮_添加", "按钮_删除", "按钮_编辑", "按钮_前一天", "按钮_后一天", "单选框_全部"})
        m_fixture->log(Window::Main, name, Event::Click, QString::fromUtf8(name));
    m_fixture->log(Window::Main, "选择列表框_任务", Event::DoubleClick, u"double-click"_s);
    m_fixture->log(Window::Main, "日期框1", Event::DateChanged, u"date"_s);
    QVERIFY(m_fixture->loadMain());
    platform::SetEditText(Window::Main, "编辑框_事务", B(u"ab"_s));
    platform::ListAddItem(Window::Main, "选择列表框_任务", B(u"x"_s), 1);
    auto *notes = m_fixture->control<QPlainTextEdit>("编辑框_事务");
    // With the cursor at the end, line breaks typed in the notes box come after "ab".
    notes->moveCursor(QTextCursor::End);

    QWidget *target = m_fixture->control(focused.constData());
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));
    // Both keys go to the widget that was focused, and that widget must still hold the focus
    // afterwards.
    QWidget *before = QApplication::focusWidget();
    QTest::keyClick(before, Qt::Key_Return);
    // Keypad Enter, sent with KeypadModifier, must be treated like Return.
    QTest::keyClick(before, Qt::Key_Enter, Qt::KeypadModifier);
    // A close or a click asked for by a key would be done by now.
    QVERIFY(PostedEventsHandled());

    QVERIFY(platform::IsLoaded(Window::Main));
    QCOMPARE(QApplication::focusWidget(), before);
    // An empty event list means no button, list, date box or radio acted on either key.
    QCOMPARE(m_fixture->events, QStringList());
    // In the notes box each of the two keys adds a CR LF, giving "ab\r\n\r\n".
    if (focused == "编辑框_事务")
        notesAfter += u"\r\n"_s;   // the keypad's Enter too
    QCOMPARE(U(platform::EditText(Window::Main, "编辑框_事务")), notesAfter);
    // The first filter is still checked, so the keys neither moved nor clicked a radio button.
    QVERIFY(platform::IsRadioChecked(Window::Main, "单选框_未完成"));
}

// The arrows move through the three filters in the order of the radios list: Down and Right go
// forward, Up and Left go back, and both ends wrap.
void TestMainWindow::radioArrows_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("to");
    QTest::newRow("down") << QByteArray("单选框_未完成") << int(Qt::Key_Down) << QByteArray("单选框_已完成");
    QTest::newRow("right") << QByteArray("单选框_已完成") << int(Qt::Key_Right) << QByteArray("单选框_全部");
    QTest::newRow("down wraps") << QByteArray("单选框_全部") << int(Qt::Key_Down)
                                << QByteArray("单选框_未完成");
    QTest::newRow("up wraps") << QByteArray("单选框_未完成") << int(Qt::Key_Up) << QByteArray("单选框_全部");
    QTest::newRow("left") << QByteArray("单选框_全部") << int(Qt::Key_Left) << QByteArray("单选框_已完成");
}

void TestMainWindow::radioArrows()
{
    QFETCH(QByteArray, from);
    QFETCH(int, key);
    QFETCH(QByteArray, to);
    const QByteArrayList radios = {"单选框_未完成", "单选框_已完成", "单选框_全部"};
    QStringList clicks;
    for (const QByteArray &radio : radios) {
        // Each handler captures its own radio by value because the loop variable changes, then
        // records that name followed by a 1 or a 0 for each radio in order.
        platform::Bind(Window::Main, radio.constData(), Event::Click, [&clicks, radio, radios] {
            // The button is checked before its click is raised, the others clear.
            QString seen = QString::fromUtf8(radio);
            for (const QByteArray &other : radios)
                seen += platform::IsRadioChecked(Window::Main, other.constData()) ? u"1"_s : u"0"_s;
            clicks.append(seen);
        });
    }
    QVERIFY(m_fixture->loadMain());
    auto *start = m_fixture->control<QRadioButton>(from.constData());
    // Checking the radio from code must raise no Click, since the final list may hold only the
    // click caused by the arrow.
    start->setChecked(true);
    start->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(start->hasFocus());

    QTest::keyClick(start, Qt::Key(key));
    // For the down row, for example, the expected record is 单选框_已完成 followed by 010.
    QString expected = QString::fromUtf8(to);
    for (const QByteArray &radio : radios)
        expected += radio == to ? u"1"_s : u"0"_s;
    QCOMPARE(clicks, QStringList{expected});
    // The focus moves with the check to the radio the arrow reached.
    QCOMPARE(QApplication::focusWidget(), m_fixture->control(to.constData()));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
